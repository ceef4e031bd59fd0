#!/usr/bin/env bash
# Screenshots of the dialog under a virtual X server: the idle dialog, and the dialog during a Load
# into varnel-devsim (paced at 115200 baud with flash timing, so the Load takes a few seconds).
#
#   scripts/screenshots.sh [BUILD_DIR]      (default build/default; the programs are in BUILD_DIR/bin)
#
# Writes docs/images/dialog-idle.png, dialog-loading.png, dialog-result.png and, from a second
# session with a read-protected device (varnel-devsim --rdp), dialog-protected.png. Needs xvfb, imagemagick
# and xdotool (installed with apt-get when missing and run as root); uses openbox for window frames
# when it is installed (VARNEL_SHOT_WM=none leaves it out).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
bin=$(cd "$build/bin" && pwd)
out=$root/docs/images

need=()
command -v xvfb-run >/dev/null || need+=(xvfb)
command -v import >/dev/null || need+=(imagemagick)
command -v xdotool >/dev/null || need+=(xdotool)
if ((${#need[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    apt-get install -y --no-install-recommends "${need[@]}"
  else
    echo "missing: ${need[*]} (apt-get install them)" >&2
    exit 1
  fi
fi
for program in VarnelFlashLoader varnel-devsim; do
  [[ -x $bin/$program ]] || { echo "$bin/$program is not built" >&2; exit 1; }
done
mkdir -p "$out"

work=$(mktemp -d /tmp/varnel-screens.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A 48 KB firmware image at the start of the flash.
python3 - "$work/app.hex" <<'PY'
import sys
data = bytes((i * 7 + 3) & 0xFF for i in range(48 * 1024))
def record(kind, address, payload):
    b = [len(payload), (address >> 8) & 0xFF, address & 0xFF, kind] + list(payload)
    return ":" + "".join("%02X" % x for x in b + [(-sum(b)) & 0xFF]) + "\n"
with open(sys.argv[1], "w") as f:
    f.write(record(4, 0, b"\x08\x00"))
    for at in range(0, len(data), 16):
        f.write(record(0, at & 0xFFFF, data[at:at + 16]))
    f.write(":00000001FF\n")
PY

cat > "$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -euo pipefail
bin=$1 out=$2 work=$3 mode=${4:-load}
device=()
[[ $mode == protected ]] && device=(--rdp)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

if [[ ${VARNEL_SHOT_WM:-openbox} == openbox ]] && command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 & pids+=($!)
  sleep 1
fi

"$bin/varnel-devsim" --baud 115200 --flash-timing "${device[@]}" >"$work/devsim.out" 2>"$work/devsim.err" & pids+=($!)
for _ in $(seq 50); do [[ -s $work/devsim.out ]] && break; sleep 0.1; done
export VARNEL_PORTS=$(head -n 1 "$work/devsim.out")

# The engine finds Map/ beside the program: start it from its folder.
(cd "$bin" && exec ./VarnelFlashLoader) >"$work/app.out" 2>&1 & pids+=($!)
window=
for _ in $(seq 100); do
  window=$(xdotool search --name '^Varnel Flash Loader$' 2>/dev/null | head -n 1 || true)
  [[ -n $window ]] && break
  sleep 0.1
done
[[ -n $window ]] || { echo "the dialog did not appear" >&2; cat "$work/app.out" >&2; exit 1; }
xdotool windowmove "$window" 40 40
sleep 1
# The dialog with its window frame (a box centred on the dialog falls inside it).
shot() {
  local info x y w h left=0 right=0 top=0 bottom=0 extents
  info=$(xwininfo -id "$window")
  x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
  y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
  w=$(awk '/^ *Width:/ {print $2}' <<<"$info")
  h=$(awk '/^ *Height:/ {print $2}' <<<"$info")
  extents=$(xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ' ')
  if [[ -n $extents ]]; then IFS=, read -r left right top bottom <<<"$extents"; fi
  import -window root -crop "$((w + left + right))x$((h + top + bottom))+$((x - left))+$((y - top))" +repage "$1"
}

# Idle: the dialog as it starts, the file name typed in.
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
xdotool key --window "$window" Tab
xdotool type --delay 5 "$work/app.hex"
xdotool key --window "$window" Home
sleep 0.5
if [[ $mode == protected ]]; then
  # Load into the read-protected device: the erase is refused, the box names the way out.
  xdotool key --window "$window" Tab Tab space
  for _ in $(seq 300); do
    box=$(xdotool search --name '^Load$' 2>/dev/null | head -n 1 || true)
    [[ -n $box ]] && break
    sleep 0.2
  done
  sleep 0.5
  shot "$out/dialog-protected.png"
  exit 0
fi
shot "$out/dialog-idle.png"

# During a Load: press Load (the focus is on the file name; Tab, Tab reaches Load), wait into the
# download.
xdotool key --window "$window" Tab Tab space
sleep 6
shot "$out/dialog-loading.png"

# Wait for the result box, keep it, then end.
for _ in $(seq 300); do
  box=$(xdotool search --name '^Load$' 2>/dev/null | head -n 1 || true)
  [[ -n $box ]] && break
  sleep 0.2
done
sleep 0.5
shot "$out/dialog-result.png"
SESSION
chmod +x "$work/session.sh"

xvfb-run -a -s "-screen 0 1024x768x24" "$work/session.sh" "$bin" "$out" "$work" load
xvfb-run -a -s "-screen 0 1024x768x24" "$work/session.sh" "$bin" "$out" "$work" protected
echo "screenshots in $out:"
ls -l "$out"
