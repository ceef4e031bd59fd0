#!/usr/bin/env bash
# The RAM flasher against the ROM path, with the simulator's timing model on (--flash-timing;
# --baud line paces the ROM path at the host's rate): erase + write + verify of 64 KB and 128 KB
# (512 KB with FULL=1)
#   - stm32flash at 115200: -o, then -w FILE -v (ROM bootloader, read-back verify);
#   - the flasher at 115200, at 921600 and at 2000000 (loaded at 115200, CRC verify).
# Prints seconds and the ratio to stm32flash. It reports figures; it never fails on them.
#   bench/flash/flasher.sh        (binaries from build/default/bin, or $VARNEL_BIN)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=${VARNEL_BIN:-$ROOT/build/default/bin}
DEVSIM=$BIN/varnel-devsim
PATHTOOL=$BIN/flasher_path
for tool in "$DEVSIM" "$PATHTOOL"; do
  [ -x "$tool" ] || { echo "flasher.sh: $tool is not built" >&2; exit 1; }
done
command -v stm32flash >/dev/null || { echo "flasher.sh: stm32flash is missing" >&2; exit 1; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/varnel-flasher.XXXXXX")
SIM_PID=""
cleanup() {
  if [ -n "$SIM_PID" ] && kill -0 "$SIM_PID" 2>/dev/null; then
    kill -TERM "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

start_sim() {
  "$DEVSIM" --baud line --flash-timing >"$WORK/sim.out" 2>"$WORK/sim.err" &
  SIM_PID=$!
  SLAVE=""
  for _ in $(seq 1 200); do
    SLAVE=$(head -n 1 "$WORK/sim.out" 2>/dev/null || true)
    [ -n "$SLAVE" ] && return 0
    sleep 0.05
  done
  echo "flasher.sh: varnel-devsim did not start" >&2
  exit 1
}
stop_sim() {
  kill -TERM "$SIM_PID"
  wait "$SIM_PID" 2>/dev/null || true
  SIM_PID=""
}
now() { date +%s.%N; }

sizes="64 128"
[ "${FULL:-0}" = 1 ] && sizes="64 128 512"
printf "%-8s %-28s %8s %8s\n" size path seconds ratio
for kb in $sizes; do
  head -c $((kb * 1024)) /dev/urandom >"$WORK/img.bin"
  start_sim
  t0=$(now)
  stm32flash -m 8n1 -b 115200 -o "$SLAVE" >/dev/null 2>&1
  stm32flash -m 8n1 -b 115200 -w "$WORK/img.bin" -v "$SLAVE" >/dev/null 2>&1
  t1=$(now)
  stop_sim
  base=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  printf "%-8s %-28s %8.2f %8.2f\n" "${kb}K" "stm32flash 115200" "$base" 1
  for rate in 115200 921600 2000000; do
    start_sim
    t=$("$PATHTOOL" "$SLAVE" "$WORK/img.bin" "$rate")
    stop_sim
    printf "%-8s %-28s %8.2f %8.2f\n" "${kb}K" "flasher --br $rate" "$t" \
      "$(awk -v a="$t" -v b="$base" 'BEGIN { print a / b }')"
  done
done
