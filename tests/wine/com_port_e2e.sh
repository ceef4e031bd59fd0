#!/usr/bin/env bash
# End to end on Windows under wine: varnel-loader.exe flashes the native varnel-devsim through a
# real wine COM port. COM7 is mapped once to a fixed symlink, which each simulated device points
# at its own pseudo-terminal (--link). Wine's process gets the pty line shim (LD_PRELOAD), so the
# modem-line and parity calls the loader makes succeed as on a UART, and their sequence is logged.
#
#   com_port_e2e.sh LOADER_EXE NATIVE_BIN_DIR WORK_DIR FIRMWARE_HEX
#
# Cases: the dialog's 30 words (flash equals the image, control lines in the vector's order),
# --list-ports (COM7 and COM150 from SERIALCOMM), a verify failure (--corrupt-byte), a silent
# device, and port 150 named \\.\COM150 at a rate the device cannot follow and at 256000, which
# wine's driver turns into 38400 (refused at the open with the cause).
# Every wine call is bounded by `timeout`.
set -u
loader=$1 native=$(cd "$2" && pwd) work=$3 hex=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../cmake/wine-run.sh
: "${WINEPREFIX:=$here/../../build/windows/wineprefix}"
export WINEPREFIX WINEDEBUG=-all
devsim=$native/varnel-devsim
shim=$native/varnel_pty_line_shim.so
if [ ! -x "$devsim" ] || [ ! -f "$shim" ]; then
  echo "missing $devsim or $shim: build the native preset first" \
    "(cmake --build --preset default --target varnel-devsim varnel_pty_line_shim)" >&2
  exit 1
fi

rm -rf "$work"
mkdir -p "$work"
link=$work/com7
failures=0
sim_pid=

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

start_sim() {  # NAME [devsim options...]
  local name=$1
  shift
  rm -f "$work/$name.out"
  "$devsim" --link "$link" --dump "$work/$name.flash" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  sim_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/$name.out" ] && [ -L "$link" ] && return 0
    sleep 0.05
  done
  fail "$name: varnel-devsim did not start"
  return 1
}

stop_sim() {
  [ -n "$sim_pid" ] || return 0
  kill -TERM "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  sim_pid=
}
trap 'stop_sim' EXIT

loader_run() {  # NAME WORDS... ; stdout+stderr into $work/NAME.log, exit status into $status
  local name=$1
  shift
  rm -f "$work/$name.lines"
  VARNEL_LINE_LOG=$work/$name.lines LD_PRELOAD=$shim VARNEL_WINE_TIMEOUT=120 \
    "$wine_run" "$loader" "$@" >"$work/$name.log" 2>&1
  status=$?
}

dialog_words() {  # PORT FILE: the dialog's vector after word 0, as the program builds it
  "$native/varnel-loader" --load-words "$1" "$2" | tail -n +2 | tr '\n' ' '
}

# The firmware as wine sees it (drive Z: is the root folder).
win_hex="Z:${hex//\//\\}"

# A display for the dialog case, before wine restarts, so wine's desktop uses it.
xvfb_pid=
if [ -n "${VARNEL_DIALOG:-}" ] && [ -z "${DISPLAY:-}" ]; then
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  sleep 1
fi
trap 'stop_sim; [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null' EXIT

# Map COM7 to the symlink and restart wine, so its mount manager creates the COM port and lists
# it under HARDWARE\DEVICEMAP\SERIALCOMM. A device is running meanwhile, so the link resolves.
start_sim map || exit 1
timeout 60 wine reg add 'HKLM\Software\Wine\Ports' /v COM7 /d "$link" /f >/dev/null 2>&1 ||
  fail "wine reg add COM7"
# COM150: a port number above 99, named as --list-ports prints it.
timeout 60 wine reg add 'HKLM\Software\Wine\Ports' /v COM150 /d "$link" /f >/dev/null 2>&1 ||
  fail "wine reg add COM150"
timeout 30 wineserver -k
timeout 30 wineserver -w
timeout 30 wineserver -p </dev/null >/dev/null 2>&1
timeout 120 wine wineboot </dev/null >/dev/null 2>&1
# Wine's mount manager lists the port under SERIALCOMM a moment after the boot.
listed=
for _ in $(seq 30); do
  if [ "$(timeout 30 wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null | tr -d '\r' |
    grep -Ec 'REG_SZ +COM(7|150)$')" -eq 2 ]; then
    listed=yes
    break
  fi
  sleep 1
done
[ -n "$listed" ] || fail "SERIALCOMM does not list COM7 and COM150 as REG_SZ values"
stop_sim

# 1. The port table lists COM7 as \\.\COM7.
start_sim ports || exit 1
loader_run ports --list-ports
grep -Eq '^COM7 +\\\\\.\\COM7' "$work/ports.log" || fail "--list-ports lacks COM7: $(cat "$work/ports.log")"
grep -Eq '^COM150 +\\\\\.\\COM150' "$work/ports.log" || fail "--list-ports lacks COM150: $(cat "$work/ports.log")"
stop_sim

# 2. The dialog's 30 words through COM7: success, the flash equals the image, and the control
#    lines moved as the vector says (the opening with --co ON raises both first).
start_sim flash || exit 1
started=$(date +%s.%N)
# shellcheck disable=SC2046
loader_run flash $(dialog_words 7 "$win_hex")
finished=$(date +%s.%N)
stop_sim
[ "$status" -eq 0 ] || fail "flash: exit status $status: $(cat "$work/flash.log")"
grep -q 'Load completed successfully\.' "$work/flash.log" || fail "flash: no success text"
python3 - "$hex" "$work/flash.flash" <<'PY' || fail "flash: the device's flash differs from the image"
import sys
flash = bytearray(b"\xff" * 512 * 1024)
base = 0
for line in open(sys.argv[1]):
    line = line.strip()
    if not line.startswith(":"):
        continue
    raw = bytes.fromhex(line[1:])
    count, address, kind, data = raw[0], int.from_bytes(raw[1:3], "big"), raw[3], raw[4:4 + raw[0]]
    if kind == 4:
        base = int.from_bytes(data, "big") << 16
    elif kind == 2:
        base = int.from_bytes(data, "big") << 4
    elif kind == 0:
        at = base + address - 0x08000000
        flash[at:at + count] = data
dump = open(sys.argv[2], "rb").read()
sys.exit(0 if dump == bytes(flash) else 1)
PY
expected_lines=$'DTR 1\nRTS 1\nRTS 0\nRTS 1\nRTS 0\nDTR 0\nRTS 1'
actual_lines=$(cat "$work/flash.lines" 2>/dev/null)
[ "$actual_lines" = "$expected_lines" ] ||
  fail "flash: control lines were [${actual_lines//$'\n'/, }], expected [${expected_lines//$'\n'/, }]"
bytes=$(python3 -c "import sys; print(sum(int(l[1:3],16) for l in open(sys.argv[1]) if l[7:9]=='00'))" "$hex")
echo "flash through COM7: $bytes bytes in $(awk "BEGIN { printf \"%.2f\", $finished - $started }") s (wine start included)"

# 3. Failures give the engine's message and the exit status of their class: a byte that does not
#    verify (8, write or verification failed), and a device that never answers the activation (5).
run_failure() {  # NAME STATUS MESSAGE DEVSIM-OPTIONS...
  local name=$1 expected=$2 message=$3
  shift 3
  start_sim "$name" "$@" || return
  # shellcheck disable=SC2046
  loader_run "$name" $(dialog_words 7 "$win_hex")
  stop_sim
  [ "$status" -eq "$expected" ] || fail "$name: exit status $status, expected $expected"
  tr -d '\r' <"$work/$name.log" | grep -Fq -- "Error: $message" ||
    fail "$name: no 'Error: $message' in: $(cat "$work/$name.log")"
}
run_failure corrupt 8 "Some pages may be write protected." --corrupt-byte 08000ABC
run_failure silent 5 "No response from the target, the boot loader cannot be started." \
  --fault silence:init:all

# 3b. Port 150 by its device name, at a rate without a termios constant: the simulator reads the
#     rate wine set on the pty (its trace names it); above the rate the device follows, the run
#     fails.
rate_run() {  # NAME BAUD EXPECTED-STATUS
  local name=$1 baud=$2 expected=$3 words
  start_sim "$name" --baud line --max-baud 300000 --trace "$work/$name.trace" || return
  words=$(dialog_words '\\.\COM150' "$win_hex")
  # shellcheck disable=SC2086
  loader_run "$name" ${words/--br 115200/--br $baud}
  stop_sim
  [ "$status" -eq "$expected" ] || fail "$name: exit status $status, expected $expected: $(cat "$work/$name.log")"
  grep -q "^# host line $baud baud" "$work/$name.trace" ||
    fail "$name: the device did not see $baud baud: $(grep '^# host' "$work/$name.trace")"
  echo "$name: --pn \\\\.\\COM150 --br $baud: exit status $status; $(grep -m1 '^# host line' "$work/$name.trace")"
}
rate_run rate460k 460800 5
# Wine's serial driver takes only the fixed rates and sets 38400 for any other without an error:
# the read-back refuses it, and the run ends at the open with the cause, not at another rate.
start_sim rate256k --baud line --trace "$work/rate256k.trace" || exit 1
words=$(dialog_words '\\.\COM150' "$win_hex")
# shellcheck disable=SC2086
loader_run rate256k ${words/--br 115200/--br 256000}
stop_sim
[ "$status" -eq 4 ] || fail "rate256k: exit status $status, expected 4"
tr -d '\r' <"$work/rate256k.log" | grep -Eq '^Cause: .*COM150: the driver set [0-9]+ baud for 256000' ||
  fail "rate256k: no cause naming the rate the driver set: $(cat "$work/rate256k.log")"
grep -q '^H>' "$work/rate256k.trace" && fail "rate256k: bytes went out at a rate other than asked"
echo "rate256k: $(tr -d '\r' <"$work/rate256k.log" | grep '^Cause:')"

# 3b. A production run: --report appends the record (one JSON line), --json prints the same
#     record on stdout, and -s stamps the counter file's number (the file locked by LockFileEx).
start_sim report --uid 0123456789ABCDEF01234567 || exit 1
echo 41 >"$work/serial.txt"
rm -f "$work/runs.jsonl"
win_work="Z:${work//\//\\}"
VARNEL_WINE_TIMEOUT=120 LD_PRELOAD=$shim "$wine_run" "$loader" --json --report "$win_work\\runs.jsonl" \
  -c --pn 7 --br 115200 -i STM32_High-density_512K -e --all -d --fn "$win_hex" --v \
  -s --a 0807F800 --counter "$win_work\\serial.txt" >"$work/report.out" 2>"$work/report.err"
status=$?
stop_sim
[ "$status" -eq 0 ] || fail "report: exit status $status: $(cat "$work/report.err")"
[ "$(tr -d '\r\n' <"$work/serial.txt")" = 42 ] || fail "report: counter file holds $(cat "$work/serial.txt")"
python3 - "$work/runs.jsonl" "$work/report.out" "$work/report.flash" <<'PY' || fail "report: $(cat "$work/report.out")"
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
assert len(lines) == 1, lines
record = json.loads(lines[0])
printed = json.loads(open(sys.argv[2], encoding="utf-8").read())
assert printed == record, (printed, record)
assert record["result"] == "ok" and record["exit_status"] == 0, record
assert record["unique_id"] == "0123456789ABCDEF01234567", record
assert record["port"]["number"] == 7 and record["port"]["path"] == "\\\\.\\COM7", record["port"]
assert record["stamp"]["value"] == 41 and record["stamp"]["written"], record["stamp"]
assert len(record["image"]["sha256"]) == 64, record["image"]
dump = open(sys.argv[3], "rb").read()
assert dump[0x7F800:0x7F804] == (41).to_bytes(4, "little"), dump[0x7F800:0x7F804]
PY

# 4. The native dialog under wine + Xvfb (when the caller names it): the driver picks COM7, types
#    the file, clicks Load and reads the result box; a failed Load shows the engine's text. A
#    screenshot of the idle dialog is taken while the driver holds.
run_dialog() {  # NAME EXPECTED [devsim options...]
  local name=$1 expected=$2
  shift 2
  start_sim "$name" "$@" || return
  LD_PRELOAD=$shim VARNEL_LINE_LOG=$work/$name.lines VARNEL_WINE_TIMEOUT=200 \
    "$wine_run" "$VARNEL_DIALOG_DRIVER" "$VARNEL_DIALOG" 7 "$win_hex" "$expected" 3000 \
    >"$work/$name.log" 2>&1 &
  local driver=$!
  for _ in $(seq 600); do
    grep -q '^ready' "$work/$name.log" 2>/dev/null && break
    kill -0 "$driver" 2>/dev/null || break
    sleep 0.1
  done
  local geometry
  geometry=$(sed -n 's/^ready \([0-9x+-]*\).*/\1/p' "$work/$name.log" | tr -d '\r')
  if [ -n "${VARNEL_SCREENSHOT:-}" ] && [ -n "$geometry" ] && [ "$name" = dialog ]; then
    sleep 1
    timeout 30 import -window root -crop "$geometry" +repage "$VARNEL_SCREENSHOT" ||
      fail "screenshot"
  fi
  wait "$driver"
  local driver_status=$?
  stop_sim
  [ "$driver_status" -eq 0 ] || fail "$name: the dialog driver failed: $(cat "$work/$name.log")"
  cat "$work/$name.log"
}
if [ -n "${VARNEL_DIALOG:-}" ] && [ -n "${VARNEL_DIALOG_DRIVER:-}" ]; then
  run_dialog dialog "Load completed successfully."
  [ "$failures" -ne 0 ] || python3 - "$hex" "$work/dialog.flash" <<'PY' || fail "dialog: flash differs"
import sys
flash = bytearray(b"\xff" * 512 * 1024)
base = 0
for line in open(sys.argv[1]):
    raw = bytes.fromhex(line.strip()[1:])
    if raw[3] == 4:
        base = int.from_bytes(raw[4:6], "big") << 16
    elif raw[3] == 0:
        at = base + int.from_bytes(raw[1:3], "big") - 0x08000000
        flash[at:at + raw[0]] = raw[4:4 + raw[0]]
sys.exit(0 if open(sys.argv[2], "rb").read() == bytes(flash) else 1)
PY
  # The cause goes under the message in the system's box.
  run_dialog dialog-silent $'Error: No response from the target, the boot loader cannot be started.\nPlease verify the boot mode configuration, reset your device and try again.\n\nCause: activation (0x7F): time-out waiting for the answer to the wake byte (0 of 1 bytes); no answer to a second 0x7F either' \
    --fault silence:init:all
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s); logs in $work" >&2
  exit 1
fi
echo "COM7 end to end: all cases passed"
