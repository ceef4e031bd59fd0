#!/usr/bin/env bash
# The RAM flasher ("-F") against the ROM path, with the simulator's timing model on
# (--flash-timing: 40 ms per erase, 52.5 us per half-word; --baud line: the ROM path paced at
# the rate the host set, the flasher's line at the rate its USART runs at). For 64 KB and 128 KB
# (and 512 KB with FULL=1), the dialog's job (mass erase, download, verify):
#   - stm32flash at 115200: -o, then -w FILE -v (ROM bootloader, verify by reading back);
#   - varnel-loader, ROM path, 115200;
#   - varnel-loader -F at 115200, -F --br 921600, -F --br 2000000 (loaded at 115200, CRC verify);
# and -Cmp of the same image, ROM path against -F --br 921600.
# Prints seconds and the ratio to stm32flash (to the ROM path for -Cmp). It never fails on them.
#   bench/flash/flasher.sh        (binaries from build/default/bin, or $VARNEL_BIN)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=${VARNEL_BIN:-$ROOT/build/default/bin}
source "$ROOT/bench/flash/common.sh"

start_sim_line() {  # [--load FILE]: no trace, the ROM path paced at the host's rate
  start_sim "" --baud line "$@"
}
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }
row() {  # size name seconds base
  printf "%-6s %-34s %8.2f %7.3f\n" "$1" "$2" "$3" "$(awk -v a="$3" -v b="$4" 'BEGIN { print a / b }')"
}
loader() {  # words after -i ...
  local connect=(-c --pn "$SLAVE" --br 115200 --co ON -i STM32_High-density_512K)
  "$LOADER" "${connect[@]}" "$@" >/dev/null 2>"$WORK/loader.err" || { cat "$WORK/loader.err" >&2; exit 1; }
}
timed_loader() {  # words...
  start_sim_line
  local t0 t1
  t0=$(now)
  loader "$@"
  t1=$(now)
  stop_sim
  seconds "$t0" "$t1"
}

sizes="64 128"
[ "${FULL:-0}" = 1 ] && sizes="64 128 512"
printf "%-6s %-34s %8s %7s\n" size path seconds ratio
for kb in $sizes; do
  head -c $((kb * 1024)) /dev/urandom >"$WORK/img.bin"
  srec_cat "$WORK/img.bin" -binary -offset 0x08000000 -o "$WORK/img.hex" -intel -obs=16
  start_sim_line
  t0=$(now)
  stm32flash -m 8n1 -b 115200 -o "$SLAVE" >/dev/null 2>&1
  stm32flash -m 8n1 -b 115200 -w "$WORK/img.bin" -v "$SLAVE" >/dev/null 2>&1
  t1=$(now)
  stop_sim
  base=$(seconds "$t0" "$t1")
  row "${kb}K" "stm32flash -o; -w -v, 115200" "$base" "$base"
  job=(-e --all -d --fn "$WORK/img.hex" --v)
  row "${kb}K" "varnel-loader ROM path, 115200" "$(timed_loader "${job[@]}")" "$base"
  row "${kb}K" "varnel-loader -F, 115200" "$(timed_loader -F "${job[@]}")" "$base"
  for rate in 921600 2000000; do
    row "${kb}K" "varnel-loader -F --br $rate" "$(timed_loader -F --br $rate "${job[@]}")" "$base"
  done
  # -Cmp of a flash that holds the image.
  cp "$WORK/img.bin" "$WORK/flash.bin"
  start_sim_line --load "$WORK/flash.bin"
  t0=$(now); loader -Cmp --fn "$WORK/img.hex"; t1=$(now)
  stop_sim
  cmp=$(seconds "$t0" "$t1")
  row "${kb}K" "-Cmp, ROM path, 115200" "$cmp" "$cmp"
  start_sim_line --load "$WORK/flash.bin"
  t0=$(now); loader -F --br 921600 -Cmp --fn "$WORK/img.hex"; t1=$(now)
  stop_sim
  row "${kb}K" "-Cmp, -F --br 921600" "$(seconds "$t0" "$t1")" "$cmp"
done
