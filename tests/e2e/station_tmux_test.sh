#!/usr/bin/env bash
# The station's live view in a real terminal (tmux) at COLUMNS wide, three slots with
# /dev/serial/by-id-long names: a board that passes, one that fails, one slot left waiting. Each
# row of the screen must start with its slot's number, hold its state and be no wider than the
# terminal; the rows are drawn in place (three slot rows and the totals, nothing left over from
# earlier drawings).
#
#   station_tmux_test.sh LOADER DEVSIM COLUMNS [CAPTURE]
#
# CAPTURE, when given, keeps the screen as the test saw it.
set -euo pipefail
loader=$1 devsim=$2 columns=$3 capture=${4:-}
command -v tmux >/dev/null || { echo "tmux is missing (varnel.sh installs it)" >&2; exit 1; }
export LANG=C.UTF-8 LC_ALL=C.UTF-8
work=$(mktemp -d /tmp/varnel-tmux.XXXXXX)
socket=varnel-station-$$
pids=()
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

printf ':020000040800F2\n:0400000001020304F2\n:00000001FF\n' >"$work/app.hex"
echo 700 >"$work/c.txt"
by=$work/serial/by-id
mkdir -p "$by"
slot() { echo "$by/usb-FTDI_FT232R_USB_UART_A10K${1}XYZ-if00-port0-fixture-bench-left-rear"; }
"$devsim" --link "$(slot 1)" --uid 544D5558000000000000000A >/dev/null 2>&1 & pids+=($!)
"$devsim" --link "$(slot 2)" --uid 544D5558000000000000000B --fault nack:31:2 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do [[ -e $(slot 1) && -e $(slot 2) ]] && break; sleep 0.05; done

cat >"$work/run.sh" <<RUN
#!/usr/bin/env bash
cd "$work"
"$loader" --station --slot "$(slot 1)" --slot "$(slot 2)" --slot "$(slot 3)" --boards 2 \
  --report runs.jsonl -c --br 115200 -i STM32_High-density_512K -e --all -d --fn app.hex \
  -s --a 0807F800 --counter c.txt
echo "station ended \$?" >"$work/ended"
sleep 600
RUN
chmod +x "$work/run.sh"
tmux -L "$socket" -f /dev/null new-session -d -x "$columns" -y 20 "$work/run.sh"
# The station ends after its two boards (a hang is the test's time-out).
while [[ ! -e $work/ended ]]; do sleep 0.1; done
sleep 0.2
screen=$(tmux -L "$socket" capture-pane -p)
[[ -n $capture ]] && printf '%s\n' "$screen" >"$capture"
printf '%s\n' "$screen"

fail() { echo "FAIL: $*" >&2; exit 1; }
grep -q "station ended 1" "$work/ended" || fail "$(cat "$work/ended")"
rows=0
while IFS= read -r line; do
  [[ -z $line ]] && continue
  width=$(printf '%s' "$line" | wc -m)
  ((width <= columns - 1)) || fail "a row of $width characters at $columns columns: $line"
  ((++rows))
done <<<"$screen"
((rows == 4)) || fail "$rows rows on the screen, not 3 slots and the totals"
grep -qE '^1  .*ok #70[01] ' <<<"$screen" || fail "slot 1 is not ok"
grep -qE '^2  .*FAILED' <<<"$screen" || fail "slot 2 has not failed"
grep -qE '^3  .*waiting' <<<"$screen" || fail "slot 3 is not waiting"
grep -q '^boards 2, ok 1, failed 1' <<<"$screen" || fail "no totals"
# The names keep their ends when they are shortened in the middle.
grep -qE '^1  .*rear  ok' <<<"$screen" || fail "slot 1's name lost its end"
echo "ok at $columns columns"
