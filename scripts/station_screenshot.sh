#!/usr/bin/env bash
# A screenshot of the station window under a virtual X server, four slots in four states: a board
# flashed (remove the board), a board being flashed (paced at 115200 baud with flash timing), a
# board that failed (a refused write), and a slot waiting for its board.
#
#   scripts/station_screenshot.sh [BUILD_DIR]   (default build/default)
#
# Writes docs/images/station.png. Needs xvfb, imagemagick and xdotool (installed with apt-get when
# missing and run as root).
set -euo pipefail
need=()
command -v xvfb-run >/dev/null || need+=(xvfb)
command -v import >/dev/null || need+=(imagemagick)
command -v xdotool >/dev/null || need+=(xdotool)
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
data = bytes((i * 7 + 3) & 0xFF for i in range(32 * 1024))
def record(kind, address, payload):
    b = [len(payload), (address >> 8) & 0xFF, address & 0xFF, kind] + list(payload)
    return ":" + "".join("%02X" % x for x in b + [(-sum(b)) & 0xFF]) + "\n"
with open(sys.argv[1], "w") as f:
    f.write(record(4, 0, b"\x08\x00"))
    for at in range(0, len(data), 16):
        f.write(record(0, at & 0xFFFF, data[at:at + 16]))
    f.write(":00000001FF\n")
PY
echo 1000 >"$work/counter.txt"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -euo pipefail
bin=$1 out=$2 work=$3
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
board() {  # SLOT UID OPTIONS...: a simulated board placed on slot SLOT
  local slot=$1 uid=$2
  shift 2
  "$bin/varnel-devsim" --link "$work/slot$slot" --uid "$uid" "$@" >/dev/null 2>&1 & pids+=($!)
}
board 1 000000000000000000000001
board 2 000000000000000000000002 --baud 115200 --flash-timing
board 3 000000000000000000000003 --fault nack:31:2
# Slot 4 stays empty: waiting.
sleep 1
(cd "$bin" && exec ./VarnelFlashLoader --station --slot "$work/slot1" --slot "$work/slot2" \
  --slot "$work/slot3" --slot "$work/slot4" --report "$work/runs.jsonl" \
  -c --br 115200 -i STM32_High-density_512K -e --all -d --fn "$work/app.hex" --v \
  -s --a 0807F800 --counter "$work/counter.txt") >"$work/app.out" 2>&1 & pids+=($!)
window=
for _ in $(seq 100); do
  window=$(xdotool search --name '^Varnel Flash Loader station' 2>/dev/null | head -n 1 || true)
  [[ -n $window ]] && break
  sleep 0.1
done
[[ -n $window ]] || { echo "the station window did not appear" >&2; cat "$work/app.out" >&2; exit 1; }
xdotool windowmove "$window" 0 0 2>/dev/null || true
sleep 4
import -window "$window" "$out/station.png"
SESSION
chmod +x "$work/session.sh"

xvfb-run -a -s "-screen 0 1280x800x24" "$work/session.sh" "$bin" "$out" "$work"
echo "screenshot: $out/station.png"
