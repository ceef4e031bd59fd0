#!/usr/bin/env bash
# Flashing benchmark against the simulated device with its timing model on (115200 baud, 11-bit
# frames, 40 ms erase, 52.5 us per half-word programmed), on a 512 KB image ($VARNEL_BENCH_KB) and on a sparse file
# (two 1 KB pieces 256 KB apart). The runs:
#   ours-all    varnel-loader, the dialog's job (mass erase, download, verify);
#   ours-pages  the same job erasing only the image's pages (-e --sec);
#   peer-w      stm32flash -w FILE -v, as its users run it (it erases the pages it writes, and the
#               whole flash with one mass erase when the image covers it all);
#   peer-ow     stm32flash -o, then -w FILE -v (512 KB only: a mass erase first, as ours-all).
# Each is run $VARNEL_BENCH_PAIRS times (3), interleaved (A B C D A B C D ...), each against a fresh
# simulator. It reports each run's time (min/median/max), and from the last run's trace the
# protocol bytes, the erase units, the bytes programmed and the wire limit (those bytes at 11 bits
# each plus 40 ms per erase unit and 52.5 us per half-word), then the ratio of each pairing per
# round (min/median/max):
#   512 KB  as each is run, one mass erase each     ours-all / peer-w
#           ours page by page, the peer's mass erase  ours-pages / peer-w
#           the peer in two runs (-o; -w -v)          ours-all / peer-ow
#   sparse  as each is run                          ours-all / peer-w
#           the image's pages (the peer fills the span between the pieces) ours-pages / peer-w
# It reports figures; it never fails on them. Takes about 30 minutes.
#
#   bench/flash/run.sh            (binaries from build/default/bin, or $VARNEL_BIN)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=${VARNEL_BIN:-$ROOT/build/default/bin}
BAUD=115200
KB=${VARNEL_BENCH_KB:-512}  # the full image's size
source "$ROOT/bench/flash/common.sh"

head -c $((KB * 1024)) /dev/urandom >"$WORK/full.bin"
srec_cat "$WORK/full.bin" -binary -offset 0x08000000 -o "$WORK/full.hex" -intel -obs=16
head -c 1024 /dev/urandom >"$WORK/a.bin"
head -c 1024 /dev/urandom >"$WORK/b.bin"
srec_cat "$WORK/a.bin" -binary -offset 0x08000000 "$WORK/b.bin" -binary -offset 0x08040000 \
  -o "$WORK/sparse.hex" -intel -obs=16

report() {  # label kind
  local bytes units programmed tmin t tmax limit
  read -r bytes units programmed < <(trace_figures "$WORK/$1-$2.trace")
  read -r tmin t tmax < <(spread <"$WORK/$1-$2.times")
  limit=$(wire_limit "$WORK/$1-$2.trace" $BAUD)
  awk -v n="$1 $2" -v a="$tmin" -v t="$t" -v z="$tmax" -v b="$bytes" -v u="$units" \
    -v p="$programmed" -v l="$limit" 'BEGIN {
      printf "%-18s %8.2f %8.2f %8.2f  %8d %5d %7d %8.2f  %+6.2f%%\n", n, a, t, z, b, u, p, l, (t / l - 1) * 100 }'
}
pairing() {  # label kindA kindB name
  local low mid high
  read -r low mid high < <(pair_ratio "$1" "$2" "$3")
  printf '%-8s %-58s %6.3f %6.3f %6.3f\n' "$1" "$4 ($2 / $3)" "$low" "$mid" "$high"
}

echo "Flashing benchmark: $BAUD baud, 11-bit frames, simulated flash timing, $PAIRS rounds" >&2
PAGES=$(page_list 0 $((KB / 2 - 1)))
rounds full "$WORK/full.hex" $BAUD "ours-all peer-w ours-pages peer-ow" --baud $BAUD
PAGES=$(page_list 0 0 128 128)
rounds sparse "$WORK/sparse.hex" $BAUD "ours-all peer-w ours-pages" --baud $BAUD
echo >&2
printf '%-18s %8s %8s %8s  %8s %5s %7s %8s  %7s
' run "min s" "median" "max s" wire erase \
  program "limit s" "over"
for kind in ours-all peer-w ours-pages peer-ow; do report full $kind; done
for kind in ours-all peer-w ours-pages; do report sparse $kind; done
echo
printf '%-8s %-58s %6s %6s %6s\n' image pairing min median max
pairing full ours-all peer-w "as each is run, one mass erase each"
pairing full ours-pages peer-w "ours page by page"
pairing full ours-all peer-ow "the peer in two runs"
pairing sparse ours-all peer-w "as each is run"
pairing sparse ours-pages peer-w "the image's pages"
