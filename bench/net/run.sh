#!/usr/bin/env bash
# The dialog's job (reset into the bootloader, mass erase, download, verify, restart) of a 128 KB
# image against the simulated device with its timing model on (115200 baud, 11-bit frames, flash
# times), over four lines:
#   pty          varnel-devsim on a pseudo-terminal (the reference)
#   rfc2217      varnel-devsim --rfc2217 on loopback (RFC 2217 session, settings, RTS/DTR)
#   ser2net      Debian's ser2net (telnet(rfc2217) accepter) in front of the pty, its defaults
#   ser2net-nodelay  the same with "options: chardelay: false" (the README's configuration):
#                ser2net otherwise holds each answer for its character delay
#   rfc2217+5ms  the rfc2217 line through varnel-delay-relay, 5 ms each way
# The pty and rfc2217 runs alternate, ROUNDS times each (default 3); the report gives each run,
# the median of each line and the network's cost against the pty. It reports figures; it never
# fails on them.
#
#   bench/net/run.sh [ROUNDS]     (binaries from build/default/bin, or $VARNEL_BIN)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=${VARNEL_BIN:-$ROOT/build/default/bin}
ROUNDS=${1:-3}
LOADER=$BIN/varnel-loader
DEVSIM=$BIN/varnel-devsim
RELAY=$BIN/varnel-delay-relay
SHIM=$BIN/varnel_pty_line_shim.so
for tool in "$LOADER" "$DEVSIM" "$RELAY" "$SHIM"; do
  [ -e "$tool" ] || { echo "run.sh: $tool is not built (cmake --build --preset default --target varnel-loader varnel-devsim varnel-delay-relay varnel_pty_line_shim)" >&2; exit 1; }
done
SER2NET=$(command -v ser2net || echo /usr/sbin/ser2net)
[ -x "$SER2NET" ] || { echo "run.sh: ser2net is missing (apt-get install ser2net)" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/varnel-netbench.XXXXXX")
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
head -c $((128 * 1024)) /dev/urandom >"$WORK/image.bin"

first_line() {  # FILE: waits for the program's first line of output
  for _ in $(seq 1 200); do
    [ -s "$1" ] && { head -n 1 "$1"; return 0; }
    sleep 0.05
  done
  echo "run.sh: no output in $1" >&2
  exit 1
}
start_sim() {  # DEVSIM-OPTIONS...: the device's pty or URL in $PORT
  "$DEVSIM" --baud 115200 --flash-timing "$@" >"$WORK/sim.out" 2>"$WORK/sim.err" &
  PIDS+=($!)
  PORT=$(first_line "$WORK/sim.out")
}
stop_all() {
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  PIDS=()
  rm -f "$WORK/sim.out" "$WORK/relay.out"
}
job() {  # PORT: the dialog's job; prints its seconds
  local start end
  start=$(date +%s.%N)
  local -a words  # the dialog's words as the program builds them, the .bin placed by --a
  mapfile -t words < <("$LOADER" --load-words "$1" "$WORK/image.bin")
  words=("${words[@]:1:22}" --a 08000000 "${words[@]:23}")
  "$LOADER" "${words[@]}" 2>"$WORK/loader.err" ||
    { echo "run.sh: the job failed on $1:" >&2; cat "$WORK/loader.err" >&2; exit 1; }
  end=$(date +%s.%N)
  awk "BEGIN { printf \"%.3f\", $end - $start }"
}
run_line() {  # LINE: one job on a fresh device behind that line
  case $1 in
    pty) start_sim ;;
    rfc2217) start_sim --rfc2217 0 ;;
    ser2net | ser2net-nodelay)
      start_sim
      local port
      port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
      printf 'connection: &bench\n    accepter: telnet(rfc2217),tcp,127.0.0.1,%s\n    connector: serialdev,%s,115200e81,local\n' \
        "$port" "$PORT" >"$WORK/ser2net.yaml"
      [ "$1" = ser2net ] || printf '    options:\n      chardelay: false\n' >>"$WORK/ser2net.yaml"
      LD_PRELOAD=$SHIM "$SER2NET" -n -d -u -c "$WORK/ser2net.yaml" -P "$WORK/ser2net.pid" \
        >"$WORK/ser2net.log" 2>&1 &
      PIDS+=($!)
      for _ in $(seq 1 200); do
        grep -q "$(printf '0100007F:%04X .* 0A ' "$port")" /proc/net/tcp && break
        sleep 0.05
      done
      PORT=rfc2217://127.0.0.1:$port
      ;;
    rfc2217+5ms)
      start_sim --rfc2217 0
      "$RELAY" "${PORT##*:}" 5000 >"$WORK/relay.out" &
      PIDS+=($!)
      PORT=rfc2217://127.0.0.1:$(first_line "$WORK/relay.out")
      ;;
  esac
  job "$PORT"
  stop_all
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "The dialog's job, 128 KB at 115200 baud with flash timing ($(nproc) cores; load $(cut -d' ' -f1 /proc/loadavg))"
: >"$WORK/pty.times"
: >"$WORK/rfc2217.times"
for round in $(seq 1 "$ROUNDS"); do
  for line in pty rfc2217; do
    t=$(run_line $line)
    echo "$t" >>"$WORK/$line.times"
    printf '  round %d  %-12s %8.3f s\n' "$round" "$line" "$t"
  done
done
ser2net_t=$(run_line ser2net)
nodelay_t=$(run_line ser2net-nodelay)
delayed_t=$(run_line rfc2217+5ms)
pty_m=$(median <"$WORK/pty.times")
net_m=$(median <"$WORK/rfc2217.times")
echo
printf '| line | time per 128 KB (median) | against the pty |\n|---|---|---|\n'
printf '| pty | %.3f s | |\n' "$pty_m"
printf '| rfc2217 (loopback) | %.3f s | %+.2f %% |\n' "$net_m" "$(awk "BEGIN { print ($net_m / $pty_m - 1) * 100 }")"
printf '| ser2net (pty behind it, one run) | %.3f s | %+.2f %% |\n' "$ser2net_t" "$(awk "BEGIN { print ($ser2net_t / $pty_m - 1) * 100 }")"
printf '| ser2net, chardelay: false (one run) | %.3f s | %+.2f %% |\n' "$nodelay_t" "$(awk "BEGIN { print ($nodelay_t / $pty_m - 1) * 100 }")"
printf '| rfc2217 + 5 ms each way (one run) | %.3f s | %+.2f %% |\n' "$delayed_t" "$(awk "BEGIN { print ($delayed_t / $pty_m - 1) * 100 }")"
