#!/usr/bin/env bash
# What a USB adapter's latency and the line's rate cost, against the simulated device with its
# timing model on (11-bit frames, 40 ms erase, 52.5 us per half-word programmed):
#   1. a 128 KB image ($VARNEL_BENCH_KB) at 115200 baud, at --latency-us 0, 1000 and 16000 (an FTDI
#      adapter's timer at 1 ms, as the low-latency request sets it, and at its default 16 ms;
#      $VARNEL_BENCH_LATENCIES), each run against a fresh simulator, in $VARNEL_BENCH_PAIRS (3)
#      interleaved rounds of:
#        ours-all    varnel-loader, the dialog's job (mass erase, download, verify);
#        peer-w      stm32flash -w FILE -v, as its users run it (it erases the pages it writes);
#        ours-pages  the dialog's job erasing only the image's pages (-e --sec), as the peer does;
#      then the ratio of each round's pair (min/median/max): "as each is run" ours-all / peer-w,
#      "the same pages" ours-pages / peer-w;
#   2. the dialog's job with varnel-loader at 115200, 460800 and 921600 baud ($VARNEL_BENCH_RATES;
#      no latency) against the wire limit: the protocol bytes at 11 bits each plus the simulated
#      erase and programming time (the median of the rounds).
# It reports figures; it never fails on them. Takes about 35 minutes.
#
#   bench/flash/adapters.sh       (binaries from build/default/bin, or $VARNEL_BIN)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=${VARNEL_BIN:-$ROOT/build/default/bin}
KB=${VARNEL_BENCH_KB:-128}
LATENCIES=${VARNEL_BENCH_LATENCIES-0 1000 16000}
RATES=${VARNEL_BENCH_RATES-115200 460800 921600}
source "$ROOT/bench/flash/common.sh"

head -c $((KB * 1024)) /dev/urandom >"$WORK/image.bin"
srec_cat "$WORK/image.bin" -binary -offset 0x08000000 -o "$WORK/image.hex" -intel -obs=16
PAGES=$(page_list 0 $((KB / 2 - 1)))
median() { spread <"$1" | awk '{ print $2 }'; }

if [ -n "$LATENCIES" ]; then
  echo "$KB KB at 115200 baud, simulated flash timing, $PAIRS rounds; latency per turn:"
  printf '%-10s %9s %9s %9s   %-21s %-21s\n' latency "ours-all" "peer-w" "ours-pages" \
    "as each is run" "the same pages"
  printf '%-10s %9s %9s %9s   %-21s %-21s\n' "" "median s" "median s" "median s" \
    "min / median / max" "min / median / max"
  for latency in $LATENCIES; do
    label=lat$latency
    rounds "$label" "$WORK/image.hex" 115200 "ours-all peer-w ours-pages" --baud 115200 \
      --latency-us "$latency"
    printf '%-10s %9.2f %9.2f %9.2f   %-21s %-21s\n' \
      "$((latency / 1000)).$(printf '%03d' $((latency % 1000))) ms" \
      "$(median "$WORK/$label-ours-all.times")" "$(median "$WORK/$label-peer-w.times")" \
      "$(median "$WORK/$label-ours-pages.times")" \
      "$(pair_ratio "$label" ours-all peer-w | tr ' ' /)" \
      "$(pair_ratio "$label" ours-pages peer-w | tr ' ' /)"
  done
  echo
fi
if [ -n "$RATES" ]; then
  echo "The dialog's job with varnel-loader at higher rates (no latency) against the wire limit:"
  printf '%-10s %10s %12s %10s %12s\n' "baud" "median s" "wire bytes" "limit s" "efficiency"
  for baud in $RATES; do
    rounds "b$baud" "$WORK/image.hex" "$baud" ours-all --baud "$baud"
    a=$(median "$WORK/b$baud-ours-all.times")
    limit=$(wire_limit "$WORK/b$baud-ours-all.trace" "$baud")
    read -r bytes _ < <(trace_figures "$WORK/b$baud-ours-all.trace")
    printf '%-10s %10s %12s %10s %11s%%\n' "$baud" "$a" "$bytes" "$limit" \
      "$(awk -v a="$a" -v l="$limit" 'BEGIN { printf "%.0f", l / a * 100 }')"
  done
fi
