#!/usr/bin/env bash
# The station window killed (SIGKILL: no handler of its own runs) ends the station it started:
# the station's standard input, a pipe from the window, closes, and on Linux the station is sent
# SIGTERM as its parent dies. No orphan goes on holding the slots.
#   station_window_killed.sh WINDOW_PROGRAM WORK_DIR
set -u
window=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
QT_QPA_PLATFORM=offscreen "$window" --station --no-sound --slot "bench=$work/no-port" \
  -c --br 115200 -i STM32_High-density_512K >"$work/window.out" 2>"$work/window.err" &
window_pid=$!
station=
for _ in $(seq 200); do
  station=$(pgrep -P "$window_pid" -f -- '--station --json --end-with-input' | head -n 1)
  [ -n "$station" ] && break
  sleep 0.05
done
if [ -z "$station" ]; then
  kill -KILL "$window_pid" 2>/dev/null
  echo "FAIL: the window started no station: $(cat "$work/window.err")" >&2
  exit 1
fi
kill -KILL "$window_pid"
wait "$window_pid" 2>/dev/null
for _ in $(seq 200); do
  kill -0 "$station" 2>/dev/null || { echo "the station (pid $station) ended with its window"; exit 0; }
  sleep 0.05
done
kill -KILL "$station" 2>/dev/null
echo "FAIL: the station (pid $station) still ran 10 s after its window was killed" >&2
exit 1
