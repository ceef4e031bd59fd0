#!/usr/bin/env bash
# Flashes a firmware file with the dialog's command vector through varnel-loader.
#
#   scripts/flash.sh [--port PORT] [FILE]
#
# FILE defaults to examples/sample_firmware.hex. With --port (a port number of
# `varnel-loader --list-ports`, or a device path such as /dev/ttyUSB0) the real device on that
# port is flashed. Without it a simulated device (varnel-devsim) is started on a
# pseudo-terminal, flashed, stopped, and its dumped flash is compared with the image.
# The exit status is the loader's (0 success, 2 a routine file could not be loaded, 1 or
# 3-9 the class of a failure, as varnel-loader --help lists them); a simulated flash that does
# not hold the image after a successful run gives 1.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${VARNEL_BIN:-$ROOT/build/default/bin}
LOADER=$BIN/varnel-loader
DEVSIM=$BIN/varnel-devsim
TARGET=STM32_High-density_512K

PORT=""
FILE=""
while [ $# -gt 0 ]; do
  case "$1" in
    --port) [ $# -ge 2 ] || { echo "flash.sh: --port needs a value" >&2; exit 1; }
            PORT=$2; shift 2 ;;
    --port=*) PORT=${1#--port=}; shift ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "flash.sh: unknown option $1" >&2; exit 1 ;;
    *) [ -z "$FILE" ] || { echo "flash.sh: one file only" >&2; exit 1; }
       FILE=$1; shift ;;
  esac
done
FILE=${FILE:-$ROOT/examples/sample_firmware.hex}
[ -x "$LOADER" ] || { echo "flash.sh: $LOADER is not built (./varnel.sh flash builds it)" >&2; exit 1; }

run_loader() {
  local port=$1
  local -a words
  # The dialog's words, as the program itself builds them (the first is the name "load").
  mapfile -t words < <("$LOADER" --load-words "$port" "$FILE")
  "$LOADER" "${words[@]:1}"
}

if [ -n "$PORT" ]; then
  echo "Flashing $FILE into the device on $PORT" >&2
  set +e
  run_loader "$PORT"
  status=$?
  set -e
  exit $status
fi

[ -x "$DEVSIM" ] || { echo "flash.sh: $DEVSIM is not built" >&2; exit 1; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/varnel-flash.XXXXXX")
SIM_PID=""
cleanup() {
  if [ -n "$SIM_PID" ] && kill -0 "$SIM_PID" 2>/dev/null; then
    kill -TERM "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

"$DEVSIM" --baud 115200 --flash-timing --dump "$WORK/flash.bin" >"$WORK/sim.out" 2>"$WORK/sim.err" &
SIM_PID=$!
SLAVE=""
for _ in $(seq 1 200); do
  SLAVE=$(head -n 1 "$WORK/sim.out" 2>/dev/null || true)
  [ -n "$SLAVE" ] && break
  kill -0 "$SIM_PID" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$SLAVE" ]; then
  echo "flash.sh: the simulated device did not start:" >&2
  cat "$WORK/sim.err" >&2
  exit 1
fi
echo "Simulated device on $SLAVE; flashing $FILE" >&2

set +e
run_loader "$SLAVE"
status=$?
set -e

kill -TERM "$SIM_PID"
wait "$SIM_PID" 2>/dev/null || true
SIM_PID=""
[ $status -eq 0 ] || exit $status

# The flash must hold the image inside the map (512 KB from 0x08000000) and be erased elsewhere.
if ! command -v srec_cat >/dev/null; then
  echo "flash.sh: srec_cat (package srecord) is missing; the dumped flash was not compared" >&2
  exit $status
fi
case "${FILE,,}" in
  *.hex) format=(-intel) ;;
  *.s19) format=() ;;
  *.bin) format=(-binary -offset 0) ;;  # the vector has no load address: a raw file lies at 0
  *) format=(-intel) ;;
esac
srec_cat "$FILE" "${format[@]}" -crop 0x08000000 0x08080000 -offset -0x08000000 \
  -fill 0xFF 0 0x80000 -o "$WORK/expected.bin" -binary
if cmp -s "$WORK/expected.bin" "$WORK/flash.bin"; then
  echo "The simulated device's flash holds the image (512 KB compared)." >&2
else
  echo "flash.sh: the simulated device's flash differs from the image:" >&2
  cmp "$WORK/expected.bin" "$WORK/flash.bin" | head -n 5 >&2 || true
  exit 1
fi
exit $status
