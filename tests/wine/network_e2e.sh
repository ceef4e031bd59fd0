#!/usr/bin/env bash
# Network ports on Windows under wine: varnel-loader.exe opens rfc2217:// and socket:// ports on
# Winsock and flashes the native varnel-devsim serving on 127.0.0.1 (no COM port involved).
#
#   network_e2e.sh LOADER_EXE NATIVE_BIN_DIR WORK_DIR FIRMWARE_HEX
#
# Cases: the dialog's 30 words over RFC 2217 (the flash equals the image, RTS and DTR reached the
# device's reset wiring in the vector's order), an image full of 0xFF (telnet's IAC) over RFC 2217
# and over raw TCP, a device that drops the connection mid-write, and a refused connection.
# Every wine call is bounded by `timeout`.
set -u
loader=$1 native=$(cd "$2" && pwd) work=$3 hex=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../cmake/wine-run.sh
: "${WINEPREFIX:=$here/../../build/windows/wineprefix}"
export WINEPREFIX WINEDEBUG=-all
devsim=$native/varnel-devsim
if [ ! -x "$devsim" ]; then
  echo "missing $devsim: build the native preset first (cmake --build --preset default" \
    "--target varnel-devsim)" >&2
  exit 1
fi

rm -rf "$work"
mkdir -p "$work"
failures=0
sim_pid=
url=

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

start_sim() {  # NAME [devsim options...]: the device's URL lands in $url
  local name=$1
  shift
  "$devsim" --dump "$work/$name.flash" --trace "$work/$name.trace" "$@" \
    >"$work/$name.out" 2>"$work/$name.err" &
  sim_pid=$!
  for _ in $(seq 100); do
    url=$(head -n 1 "$work/$name.out" 2>/dev/null)
    [ -n "$url" ] && return 0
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

loader_run() {  # NAME WORDS... ; output into $work/NAME.log, exit status into $status
  local name=$1
  shift
  VARNEL_WINE_TIMEOUT=120 "$wine_run" "$loader" "$@" >"$work/$name.log" 2>&1
  status=$?
  tr -d '\r' <"$work/$name.log" >"$work/$name.txt"
}

dialog_words() {  # PORT FILE [--a ADDRESS]: the dialog's vector after word 0, as the program
  local port=$1 file=$2 word  # builds it, with the words given after the file's name
  shift 2
  "$native/varnel-loader" --load-words "$port" "$file" | tail -n +2 | while IFS= read -r word; do
    printf '%s ' "$word"
    if [ "$word" = "$file" ] && [ $# -gt 0 ]; then printf '%s ' "$@"; fi
  done
}

winpath() { local p; p=$(realpath "$1"); echo "Z:${p//\//\\}"; }

# The sample firmware as the flash holds it, and an image full of 0xFF (kept from being blank).
python3 - "$hex" "$work/sample.flash" "$work/iac.bin" "$work/iac.flash" <<'PY'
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
    elif kind == 0:
        flash[base + address - 0x08000000:base + address - 0x08000000 + count] = data
open(sys.argv[2], "wb").write(flash)
image = bytearray()
for block in range(16):
    image += b"\xff" * 255 + bytes([block])
for command in range(236, 256):
    image += bytes([0xFF, command]) * 64
image += bytes([0xFF, 0xFA, 0x2C, 0x05, 0x0C, 0xFF, 0xF0, 0xFF, 0xFF, 0x11, 0x7F, 0x00]) * 200
open(sys.argv[3], "wb").write(image)
open(sys.argv[4], "wb").write(image + b"\xff" * (512 * 1024 - len(image)))
PY

# 1. The dialog's 30 words over RFC 2217.
start_sim dialog --rfc2217 0 || exit 1
started=$(date +%s.%N)
# shellcheck disable=SC2046
loader_run dialog $(dialog_words "$url" "$(winpath "$hex")")
finished=$(date +%s.%N)
stop_sim
[ "$status" -eq 0 ] || fail "dialog: exit status $status: $(cat "$work/dialog.txt")"
grep -q 'Load completed successfully\.' "$work/dialog.txt" || fail "dialog: no success text"
cmp -s "$work/dialog.flash" "$work/sample.flash" || fail "dialog: the flash differs from the image"
lines=$(sed -n 's/^# \(RTS [01]\|DTR [01]\)$/\1/p' "$work/dialog.trace" | paste -sd ' ')
expected='DTR 1 RTS 1 RTS 1 RTS 0 DTR 1 RTS 1 RTS 0 DTR 0 RTS 1'
[ "$lines" = "$expected" ] || fail "dialog: control lines [$lines], expected [$expected]"
echo "dialog's job over rfc2217 under wine: $(awk "BEGIN { printf \"%.2f\", $finished - $started }") s (wine start included)"

# 2. 0xFF everywhere, over RFC 2217 and over raw TCP.
for kind in rfc2217 tcp; do
  start_sim "iac-$kind" "--$kind" 0 || exit 1
  # shellcheck disable=SC2046
  loader_run "iac-$kind" $(dialog_words "$url" "$(winpath "$work/iac.bin")" --a 08000000)
  stop_sim
  [ "$status" -eq 0 ] || fail "iac-$kind: exit status $status: $(cat "$work/iac-$kind.txt")"
  cmp -s "$work/iac-$kind.flash" "$work/iac.flash" || fail "iac-$kind: the flash differs"
done
echo "IAC image: $(stat -c %s "$work/iac.bin") bytes, $(python3 -c "import sys; print(open(sys.argv[1],'rb').read().count(255))" "$work/iac.bin") of them 0xFF, flashed over rfc2217 and socket"

# 3. The device drops the connection mid-write: the engine's message and the connection's cause.
start_sim drop --rfc2217 0 --fault disconnect:3000 || exit 1
where=${url#rfc2217://}
# shellcheck disable=SC2046
loader_run drop $(dialog_words "$url" "$(winpath "$work/iac.bin")" --a 08000000)
stop_sim
[ "$status" -eq 8 ] || fail "drop: exit status $status, expected 8 (write/verify)"
grep -q '^Error: ' "$work/drop.txt" || fail "drop: no error message: $(cat "$work/drop.txt")"
grep -q "^Cause: .*connection closed by $where" "$work/drop.txt" ||
  fail "drop: no 'connection closed by $where' cause: $(cat "$work/drop.txt")"

# 4. Nobody listens: the open fails with Winsock's reason.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
loader_run refused -c --pn "rfc2217://127.0.0.1:$port" -i STM32_High-density_512K
[ "$status" -eq 4 ] || fail "refused: exit status $status, expected 4 (port)"
grep -q '^Error: Cannot open the com port' "$work/refused.txt" || fail "refused: $(cat "$work/refused.txt")"
grep -qx "Cause: rfc2217://127.0.0.1:$port: Connection refused" "$work/refused.txt" ||
  fail "refused: cause: $(cat "$work/refused.txt")"

[ "$failures" -eq 0 ] || exit 1
echo "network ports under wine: all cases passed"
