#!/usr/bin/env bash
# What one simulated board costs the machine: the dialog's job of a 64 KB image ($VARNEL_BENCH_KB)
# with varnel-loader at 115200 baud ($VARNEL_BENCH_BAUD) against varnel-devsim --flash-timing, and the simulator's CPU
# (user, system) and context switches (voluntary, involuntary) per board, read from /proc when the
# job has ended; the writes to the pty are the trace's D> lines.
#
# Given two simulator programs (an older build first), it runs them in $VARNEL_BENCH_PAIRS (3)
# interleaved rounds (A B A B ...) and compares their traces' timing: the job's time, the sum of
# the answer times (from a turn's last host byte read to its answer's last byte written) and, turn
# by turn, the ratio new / old of the answer time (min/median/max over the turns of 10 ms or more:
# a READ MEMORY answer or a programmed block). It reports figures; it never fails on them.
#
#   bench/flash/sim_cost.sh [DEVSIM [DEVSIM]]   (default: build/default/bin/varnel-devsim)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=${VARNEL_BIN:-$ROOT/build/default/bin}
KB=${VARNEL_BENCH_KB:-64}
BAUD=${VARNEL_BENCH_BAUD:-115200}
SIMS=("$@")
[ ${#SIMS[@]} -gt 0 ] || SIMS=("$BIN/varnel-devsim")
source "$ROOT/bench/flash/common.sh"

head -c $((KB * 1024)) /dev/urandom >"$WORK/image.bin"
srec_cat "$WORK/image.bin" -binary -offset 0x08000000 -o "$WORK/image.hex" -intel -obs=16

# A trace's turns: for each, the time from its last host byte read to its answer's last byte.
answers() {
  awk '$2 != "H>" && $2 != "D>" { next }
       { split($1, t, "."); s = t[1] + t[2] / 1e6 }
       $2 == "H>" { if (d != "") { print d - h; d = "" } h = s }
       $2 == "D>" { d = s }
       END { if (d != "") print d - h }' "$1"
}
span() { awk '$2 == "H>" || $2 == "D>" { split($1, t, "."); s = t[1] + t[2] / 1e6; if (a == "") a = s; z = s }
              END { printf "%.3f\n", z - a }' "$1"; }

for round in $(seq 1 "$PAIRS"); do
  for i in "${!SIMS[@]}"; do
    t=$(DEVSIM=${SIMS[$i]} run_kind ours-all "sim$i" "$WORK/image.hex" "$BAUD" --baud "$BAUD")
    read -r user sys vcs ivcs <"$WORK/sim$i.cost"
    writes=$(grep -c ' D>' "$WORK/sim$i.trace" || true)
    echo "$t $user $sys $vcs $ivcs $writes $(span "$WORK/sim$i.trace")" >>"$WORK/sim$i.rows"
    answers "$WORK/sim$i.trace" >"$WORK/sim$i-r$round.answers"
    echo "  round $round: ${SIMS[$i]}: $t s" >&2
  done
done

col() { awk -v c="$2" '{ print $c }' "$1" | spread | awk '{ print $2 }'; }
echo "The dialog's job, $KB KB at $BAUD baud, --flash-timing; the simulator per board (median of $PAIRS):"
printf '%-40s %8s %8s %8s %9s %9s %8s\n' simulator "job s" "user s" "sys s" "vol. cs" "invol. cs" writes
for i in "${!SIMS[@]}"; do
  printf '%-40s %8.2f %8.2f %8.2f %9.0f %9.0f %8.0f\n' "$(basename "$(dirname "${SIMS[$i]}")")/$(basename "${SIMS[$i]}")" \
    "$(col "$WORK/sim$i.rows" 1)" "$(col "$WORK/sim$i.rows" 2)" "$(col "$WORK/sim$i.rows" 3)" \
    "$(col "$WORK/sim$i.rows" 4)" "$(col "$WORK/sim$i.rows" 5)" "$(col "$WORK/sim$i.rows" 6)"
done
[ ${#SIMS[@]} -eq 2 ] || exit 0
echo
echo "Timing, second / first, per round:"
printf '%-6s %8s %8s %12s %12s %24s\n' round turns "job" "trace span" "answers sum" "long turns min/med/max"
for round in $(seq 1 "$PAIRS"); do
  a="$WORK/sim0-r$round.answers"
  b="$WORK/sim1-r$round.answers"
  job=$(paste <(sed -n "${round}p" "$WORK/sim0.rows") <(sed -n "${round}p" "$WORK/sim1.rows") |
    awk '{ printf "%.4f %.4f", $8 / $1, $14 / $7 }')
  sums=$(paste "$a" "$b" | awk '{ x += $1; y += $2 } END { printf "%.4f", y / x }')
  long=$(paste "$a" "$b" | awk '$1 >= 0.010 { print $2 / $1 }' | spread | tr ' ' /)
  # shellcheck disable=SC2086 # the job's two ratios
  printf '%-6s %8s %8s %12s %12s %24s\n' "$round" "$(wc -l <"$a")/$(wc -l <"$b")" $job "$sums" "$long"
done
