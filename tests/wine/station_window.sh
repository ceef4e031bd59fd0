#!/usr/bin/env bash
# VarnelFlashLoader.exe --station under wine + Xvfb, against a fake station that prints a canned
# JSON stream (a real station would need four simulated boards on four wine COM ports): the
# driver checks the tiles' and totals' texts, pause, resume, the lot and the close; a screenshot
# of the window in mixed states is taken while the driver holds.
#
#   station_window.sh WINDOW_EXE FAKE_STATION_EXE DRIVER_EXE WORK_DIR LINES [SCREENSHOT]
#
# Every wine call is bounded by `timeout`.
set -u
window=$1 fake=$2 driver=$3 work=$4 lines=$(realpath "$5") screenshot=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../cmake/wine-run.sh
: "${WINEPREFIX:=$here/../../build/windows/wineprefix}"
export WINEPREFIX WINEDEBUG=-all

rm -rf "$work"
mkdir -p "$work"
# The window starts varnel-loader.exe from its own folder: here that is the fake station.
cp "$window" "$work/VarnelFlashLoader.exe"
cp "$fake" "$work/varnel-loader.exe"
win() { local path; path=$(realpath "$1"); echo "Z:${path//\//\\}"; }

xvfb_pid=
if [ -z "${DISPLAY:-}" ]; then
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1344x900x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  sleep 1
  # Wine's desktop takes the display it was started with: restart it on this one.
  timeout 30 wineserver -k
  timeout 30 wineserver -w
  timeout 30 wineserver -p </dev/null >/dev/null 2>&1
  timeout 120 wine wineboot </dev/null >/dev/null 2>&1
fi
trap '[ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null' EXIT

touch "$work/heard.txt"
VARNEL_WINE_TIMEOUT=200 "$wine_run" "$driver" "$(win "$work/VarnelFlashLoader.exe")" \
  "$(win "$lines")" "$(win "$work/heard.txt")" 3000 >"$work/driver.log" 2>&1 &
driver_pid=$!
for _ in $(seq 1200); do
  grep -q '^ready' "$work/driver.log" 2>/dev/null && break
  kill -0 "$driver_pid" 2>/dev/null || break
  sleep 0.1
done
geometry=$(sed -n 's/^ready \([0-9x+-]*\).*/\1/p' "$work/driver.log" | tr -d '\r')
failures=0
if [ -n "$screenshot" ] && [ -n "$geometry" ]; then
  sleep 1
  timeout 30 import -window root -crop "$geometry" +repage "$screenshot" || {
    echo "FAIL: screenshot" >&2
    failures=$((failures + 1))
  }
fi
wait "$driver_pid"
status=$?
cat "$work/driver.log"
if [ "$status" -ne 0 ]; then
  echo "FAIL: the station window driver (status $status); logs in $work" >&2
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || exit 1
echo "station window under wine: all checks passed"
