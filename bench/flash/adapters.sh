#!/usr/bin/env bash
# What a USB adapter's latency and the line's rate cost, against the simulated device with its
# timing model on (11-bit frames, 40 ms erase, 52.5 us per half-word programmed):
#   1. the dialog's job (mass erase, download, verify) of a 128 KB image at 115200 baud with
#      varnel-loader, and the same with stm32flash (-o, then -w FILE -v) on the same simulator
#      in the same run, at --latency-us 0, 1000 and 16000 (an FTDI adapter's timer at 1 ms, as
#      the low-latency request sets it, and at its default 16 ms): our time / the peer's;
#   2. the same job with varnel-loader at 460800 and 921600 baud (no latency) against the wire
#      limit: the protocol bytes at 11 bits each plus the simulated erase and programming time.
# It reports figures; it never fails on them. Takes about five minutes.
#
#   bench/flash/adapters.sh       (binaries from build/default/bin, or $VARNEL_BIN)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=${VARNEL_BIN:-$ROOT/build/default/bin}
LOADER=$BIN/varnel-loader
DEVSIM=$BIN/varnel-devsim
KB=${VARNEL_BENCH_KB:-128}
for tool in "$LOADER" "$DEVSIM"; do
  [ -x "$tool" ] || { echo "adapters.sh: $tool is not built" >&2; exit 1; }
done
for tool in stm32flash srec_cat; do
  command -v $tool >/dev/null || { echo "adapters.sh: $tool is missing (apt-get install ${tool/srec_cat/srecord})" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/varnel-adapters.XXXXXX")
SIM_PID=""
cleanup() {
  if [ -n "$SIM_PID" ] && kill -0 "$SIM_PID" 2>/dev/null; then
    kill -TERM "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

head -c $((KB * 1024)) /dev/urandom >"$WORK/image.bin"
srec_cat "$WORK/image.bin" -binary -offset 0x08000000 -o "$WORK/image.hex" -intel -obs=16

start_sim() {  # trace baud latency-us
  "$DEVSIM" --baud "$2" --latency-us "$3" --flash-timing --trace "$1" >"$WORK/sim.out" 2>"$WORK/sim.err" &
  SIM_PID=$!
  SLAVE=""
  for _ in $(seq 1 200); do
    SLAVE=$(head -n 1 "$WORK/sim.out" 2>/dev/null || true)
    [ -n "$SLAVE" ] && return 0
    sleep 0.05
  done
  echo "adapters.sh: varnel-devsim did not start" >&2
  cat "$WORK/sim.err" >&2
  exit 1
}
stop_sim() {
  kill -TERM "$SIM_PID"
  wait "$SIM_PID" 2>/dev/null || true
  SIM_PID=""
}
reset_sim() {  # trace: a reset into the bootloader, taken once the trace notes it
  local before
  before=$(grep -c '^# reset' "$1" || true)
  kill -USR1 "$SIM_PID"
  for _ in $(seq 1 200); do
    [ "$(grep -c '^# reset' "$1" || true)" -gt "$before" ] && return 0
    sleep 0.01
  done
}
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# The wire limit of a trace at a rate: bytes both ways at 11 bits, 40 ms per erase unit, 52.5 us
# per half-word programmed.
wire_limit() {  # trace baud
  awk -v baud="$2" '
    function hex(s,   i, n, c) {
      n = 0
      for (i = 1; i <= length(s); i++) { c = index("0123456789ABCDEF", substr(s, i, 1)) - 1; n = n * 16 + c }
      return n
    }
    $2 == "H>" || $2 == "D>" { bytes += NF - 2 }
    $2 != "H>" { next }
    erase == 1 { erase = 0; if ($3 == "FF") units += 1; else units += hex($3) + 1; next }
    write == 1 { write = 2; next }
    write == 2 { write = 0; programmed += hex($3) + 1; next }
    $3 == "43" && $4 == "BC" { erase = 1 }
    $3 == "31" && $4 == "CE" { write = 1 }
    END { printf "%.2f %d\n", bytes * 11 / baud + units * 0.040 + programmed / 2 * 52.5e-6, bytes }' "$1"
}

ours() {  # tag baud latency-us: prints the seconds
  local trace="$WORK/ours-$1.trace" t0 t1
  start_sim "$trace" "$2" "$3"
  t0=$(now)
  local -a words  # the dialog's words as the program builds them, at this run's rate
  mapfile -t words < <("$LOADER" --load-words "$SLAVE" "$WORK/image.hex")
  words[5]=$2
  "$LOADER" "${words[@]:1}" 2>"$WORK/ours-$1.err" || { cat "$WORK/ours-$1.err" >&2; exit 1; }
  t1=$(now)
  stop_sim
  elapsed "$t0" "$t1"
}

peer() {  # tag baud latency-us: prints the seconds
  local trace="$WORK/peer-$1.trace" t0 t1
  start_sim "$trace" "$2" "$3"
  t0=$(now)
  stm32flash -m 8n1 -b "$2" -o "$SLAVE" >"$WORK/peer-$1.out" 2>&1 ||
    { cat "$WORK/peer-$1.out" >&2; exit 1; }
  reset_sim "$trace"
  stm32flash -m 8n1 -b "$2" -w "$WORK/image.hex" -v "$SLAVE" >>"$WORK/peer-$1.out" 2>&1 ||
    { cat "$WORK/peer-$1.out" >&2; exit 1; }
  t1=$(now)
  stop_sim
  elapsed "$t0" "$t1"
}

echo "The dialog's job, $KB KB at 115200 baud, simulated flash timing; latency per turn:"
printf '%-12s %12s %12s %14s\n' "latency" "ours s" "peer s" "ours / peer"
for latency in 0 1000 16000; do
  a=$(ours "lat$latency" 115200 $latency)
  b=$(peer "lat$latency" 115200 $latency)
  printf '%-12s %12s %12s %14s\n' "$((latency / 1000)).$(printf '%03d' $((latency % 1000))) ms" \
    "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"
done
echo
echo "The same job with varnel-loader at higher rates (no latency) against the wire limit:"
printf '%-10s %10s %12s %10s %12s\n' "baud" "ours s" "wire bytes" "limit s" "efficiency"
for baud in 115200 460800 921600; do
  a=$(ours "b$baud" $baud 0)
  read -r limit bytes < <(wire_limit "$WORK/ours-b$baud.trace" $baud)
  printf '%-10s %10s %12s %10s %11s%%\n' "$baud" "$a" "$bytes" "$limit" \
    "$(awk -v a="$a" -v l="$limit" 'BEGIN { printf "%.0f", l / a * 100 }')"
done
