#!/usr/bin/env bash
# Screenshots of the station window under a virtual X server at 1920x1080, with 4 and with 16
# slots in mixed states: boards flashed (PASS, remove the board), boards being flashed (paced at a
# slow line), boards that failed (a refused write), a slot whose port cannot be opened, and slots
# waiting for their board. Each is also shrunk to a third (a monitor seen from a few metres) and,
# when tesseract is there, read back by OCR: the words it finds are printed.
#
#   scripts/station_screenshot.sh [BUILD_DIR]   (default build/default)
#
# Writes docs/images/station-4.png, station-16.png and their -third.png. Needs xvfb, imagemagick,
# xdotool and tesseract-ocr (installed with apt-get when missing and run as root).
set -euo pipefail
need=()
command -v xvfb-run >/dev/null || need+=(xvfb)
command -v import >/dev/null || need+=(imagemagick)
command -v xdotool >/dev/null || need+=(xdotool)
command -v tesseract >/dev/null || need+=(tesseract-ocr)
if ((${#need[@]})); then
  [[ $(id -u) -eq 0 ]] || { echo "missing: ${need[*]} (apt-get install them)" >&2; exit 1; }
  apt-get install -y --no-install-recommends "${need[@]}"
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
bin=$(cd "$build/bin" && pwd)
out=$root/docs/images
work=$(mktemp -d /tmp/varnel-station-shot.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

python3 - "$work/app.hex" <<'PY'
import sys
data = bytes((i * 7 + 3) & 0xFF for i in range(16 * 1024))
def record(kind, address, payload):
    b = [len(payload), (address >> 8) & 0xFF, address & 0xFF, kind] + list(payload)
    return ":" + "".join("%02X" % x for x in b + [(-sum(b)) & 0xFF]) + "\n"
with open(sys.argv[1], "w") as f:
    f.write(record(4, 0, b"\x08\x00"))
    for at in range(0, len(data), 16):
        f.write(record(0, at & 0xFFFF, data[at:at + 16]))
    f.write(":00000001FF\n")
PY

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
# SLOTS KINDS...: one kind a slot: pass, flash (slow), fail, port (cannot be opened), wait.
set -euo pipefail
bin=$1 out=$2 work=$3 count=$4
shift 4
kinds=("$@")
run=$work/run$count
mkdir -p "$run"
echo 1000 >"$run/counter.txt"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
slots=()
names=(A1 A2 A3 A4 B1 B2 B3 B4 C1 C2 C3 C4 D1 D2 D3 D4)
for ((i = 0; i < count; i++)); do
  path=$run/usb-FTDI_FT232R_USB_UART_A10K$((3000 + i))-if00-port0
  uid=$(printf '5354414E44%014X' "$i")
  case ${kinds[i]} in
    pass) "$bin/varnel-devsim" --link "$path" --uid "$uid" >/dev/null 2>&1 & pids+=($!) ;;
    flash) "$bin/varnel-devsim" --link "$path" --uid "$uid" --baud 9600 >/dev/null 2>&1 & pids+=($!) ;;
    fail) "$bin/varnel-devsim" --link "$path" --uid "$uid" --fault nack:31:2 >/dev/null 2>&1 & pids+=($!) ;;
    port) : >"$path" ;;  # a file, not a port: it cannot be opened as one
    wait) ;;
  esac
  slots+=(--slot "${names[i]}=$path")
done
sleep 1
(cd "$bin" && exec ./VarnelFlashLoader --station --no-sound "${slots[@]}" --report "$run/runs.jsonl" \
  -c --br 115200 -i STM32_High-density_512K -e --all -d --fn "$work/app.hex" --v \
  -s --a 0807F800 --counter "$run/counter.txt") >"$run/app.out" 2>&1 & pids+=($!)
window=
for _ in $(seq 100); do
  window=$(xdotool search --name '^Varnel Flash Loader station' 2>/dev/null | head -n 1 || true)
  [[ -n $window ]] && break
  sleep 0.1
done
[[ -n $window ]] || { echo "the station window did not appear" >&2; cat "$run/app.out" >&2; exit 1; }
xdotool windowmove "$window" 0 0 windowsize "$window" 1920 1080 2>/dev/null || true
sleep 6
import -window "$window" "$out/station-$count.png"
SESSION
chmod +x "$work/session.sh"

shoot() {  # COUNT KINDS...
  xvfb-run -a -s "-screen 0 1920x1080x24" "$work/session.sh" "$bin" "$out" "$work" "$@"
  convert "$out/station-$1.png" -resize 33.333% "$out/station-$1-third.png"
  echo "screenshot: $out/station-$1.png ($(identify -format %wx%h "$out/station-$1.png")), third:" \
    "$out/station-$1-third.png ($(identify -format %wx%h "$out/station-$1-third.png"))"
  if command -v tesseract >/dev/null; then
    # Tile by tile: the area between the window's controls and its totals, cut into the grid.
    local grid=4x4@
    (($1 == 4)) && grid=2x2@
    local tiles=$work/tiles$1
    mkdir -p "$tiles"
    convert "$out/station-$1-third.png" -crop 640x312+0+11 +repage -crop "$grid" +repage \
      "$tiles/tile-%02d.png"
    echo "OCR of the third, tile by tile:"
    for tile in "$tiles"/tile-*.png; do
      # Read as one block and as a page: each finds words the other misses beside a shape.
      printf '  %s: %s || %s\n' "$(basename "$tile" .png)" \
        "$(tesseract "$tile" - --psm 6 2>/dev/null | grep -v '^\s*$' | paste -sd '|')" \
        "$(tesseract "$tile" - --psm 3 2>/dev/null | grep -v '^\s*$' | paste -sd '|')"
    done
    echo "  totals: $(convert "$out/station-$1-third.png" -crop 640x36+0+324 +repage png:- |
      tesseract - - --psm 7 2>/dev/null | paste -sd '|')"
  fi
}
shoot 4 pass flash fail wait
shoot 16 pass flash fail wait pass pass flash fail port pass flash wait pass fail pass flash
