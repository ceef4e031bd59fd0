#!/usr/bin/env bash
# Flashing benchmark against the simulated device with its timing model on (115200 baud,
# 11-bit frames, 40 ms erase, 52.5 us per half-word programmed):
#   1. the dialog's job (mass erase, download, verify) of a 512 KB image with varnel-loader;
#   2. the same image with stm32flash: -o (erase), then -w FILE -v;
#   3. both tools on a sparse file: two 1 KB pieces 256 KB apart.
# For each run it reports the time, the protocol bytes on the wire, the erase units and the bytes
# programmed (all from the simulator's trace), and the wire limit: those bytes at 11 bits each
# plus the simulated erase (40 ms per unit) and programming time (52.5 us per half-word).
# It reports figures; it never fails on them.
#
#   bench/flash/run.sh            (binaries from build/default/bin, or $VARNEL_BIN)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=${VARNEL_BIN:-$ROOT/build/default/bin}
LOADER=$BIN/varnel-loader
DEVSIM=$BIN/varnel-devsim
BAUD=115200
for tool in "$LOADER" "$DEVSIM"; do
  [ -x "$tool" ] || { echo "run.sh: $tool is not built" >&2; exit 1; }
done
for tool in stm32flash srec_cat; do
  command -v $tool >/dev/null || { echo "run.sh: $tool is missing (apt-get install ${tool/srec_cat/srecord})" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/varnel-bench.XXXXXX")
SIM_PID=""
cleanup() {
  if [ -n "$SIM_PID" ] && kill -0 "$SIM_PID" 2>/dev/null; then
    kill -TERM "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# Images: 512 KB of varied bytes, and two 1 KB pieces 256 KB apart.
head -c $((512 * 1024)) /dev/urandom >"$WORK/full.bin"
srec_cat "$WORK/full.bin" -binary -offset 0x08000000 -o "$WORK/full.hex" -intel -obs=16
head -c 1024 /dev/urandom >"$WORK/a.bin"
head -c 1024 /dev/urandom >"$WORK/b.bin"
srec_cat "$WORK/a.bin" -binary -offset 0x08000000 "$WORK/b.bin" -binary -offset 0x08040000 \
  -o "$WORK/sparse.hex" -intel -obs=16

start_sim() {  # $1: trace file
  "$DEVSIM" --baud $BAUD --flash-timing --trace "$1" >"$WORK/sim.out" 2>"$WORK/sim.err" &
  SIM_PID=$!
  SLAVE=""
  for _ in $(seq 1 200); do
    SLAVE=$(head -n 1 "$WORK/sim.out" 2>/dev/null || true)
    [ -n "$SLAVE" ] && return 0
    sleep 0.05
  done
  echo "run.sh: varnel-devsim did not start" >&2
  cat "$WORK/sim.err" >&2
  exit 1
}
stop_sim() {
  kill -TERM "$SIM_PID"
  wait "$SIM_PID" 2>/dev/null || true
  SIM_PID=""
}
reset_sim() {  # a reset into the bootloader, taken once the trace notes it
  local before
  before=$(grep -c '^# reset' "$1" || true)
  kill -USR1 "$SIM_PID"
  for _ in $(seq 1 200); do
    [ "$(grep -c '^# reset' "$1" || true)" -gt "$before" ] && return 0
    sleep 0.01
  done
}
now() { date +%s.%N; }

# What a trace shows: the wire bytes in both directions, the erase units (a global or mass
# erase counts one, a page list counts its pages; 40 ms each) and the bytes programmed by WRITE
# MEMORY (52.5 us per half-word).
trace_figures() {
  awk '
    function hex(s,   i, n, c) {
      n = 0
      for (i = 1; i <= length(s); i++) { c = index("0123456789ABCDEF", substr(s, i, 1)) - 1; n = n * 16 + c }
      return n
    }
    $2 == "H>" || $2 == "D>" { bytes += NF - 2 }
    $2 != "H>" { next }
    erase == 1 { erase = 0; if ($3 == "FF") units += 1; else units += hex($3) + 1; next }
    xerase == 1 { xerase = 0; n = hex($3) * 256 + hex($4); if (n >= 65520) units += 1; else units += n + 1; next }
    write == 1 { write = 2; next }
    write == 2 { write = 0; programmed += hex($3) + 1; next }
    $3 == "43" && $4 == "BC" { erase = 1 }
    $3 == "44" && $4 == "BB" { xerase = 1 }
    $3 == "31" && $4 == "CE" { write = 1 }
    END { printf "%d %d %d\n", bytes, units, programmed }' "$1"
}

report() {  # name seconds trace
  local name=$1 seconds=$2 bytes units programmed
  read -r bytes units programmed < <(trace_figures "$3")
  awk -v name="$name" -v t="$seconds" -v b="$bytes" -v baud=$BAUD -v u="$units" -v p="$programmed" '
    BEGIN {
      limit = b * 11 / baud + u * 0.040 + p / 2 * 52.5e-6
      printf "%-30s %7.2f s  wire %7d bytes  erase units %3d  programmed %6d bytes  limit %7.2f s  %+6.2f%%\n",
             name, t, b, u, p, limit, (t / limit - 1) * 100
    }' | tee -a "$WORK/report.txt"
}

run_ours() {  # name file
  local trace="$WORK/ours-$1.trace" t0 t1
  start_sim "$trace"
  t0=$(now)
  local -a words  # the dialog's words as the program builds them, at this run's rate
  mapfile -t words < <("$LOADER" --load-words "$SLAVE" "$2")
  words[5]=$BAUD
  "$LOADER" "${words[@]:1}" 2>"$WORK/ours-$1.err" || { cat "$WORK/ours-$1.err" >&2; exit 1; }
  t1=$(now)
  stop_sim
  grep -E '^  ' "$WORK/ours-$1.err" | sed 's/^/    /' >&2 || true
  report "varnel-loader ($1)" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" "$trace"
}

run_peer() {  # name file
  local trace="$WORK/peer-$1.trace" t0 t1
  start_sim "$trace"
  t0=$(now)
  stm32flash -m 8n1 -b $BAUD -o "$SLAVE" >"$WORK/peer-$1.out" 2>&1 ||
    { cat "$WORK/peer-$1.out" >&2; exit 1; }
  reset_sim "$trace"
  stm32flash -m 8n1 -b $BAUD -w "$2" -v "$SLAVE" >>"$WORK/peer-$1.out" 2>&1 ||
    { cat "$WORK/peer-$1.out" >&2; exit 1; }
  t1=$(now)
  stop_sim
  report "stm32flash -o; -w -v ($1)" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
    "$trace"
}

echo "Flashing benchmark: $BAUD baud, 11-bit frames, simulated flash timing" >&2
run_ours full "$WORK/full.hex"
run_peer full "$WORK/full.hex"
run_ours sparse "$WORK/sparse.hex"
run_peer sparse "$WORK/sparse.hex"
echo >&2
cat "$WORK/report.txt"
