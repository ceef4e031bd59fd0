#!/usr/bin/env bash
# Times varnel-image conversions of a 32 MB Intel HEX file (and the same image as S-records)
# against srec_cat doing the same conversions, in one run. Reports MB/s of text, the ratio to
# srec_cat and peak memory. Reports only; it never fails on slow figures.
#
#   bench/image/run.sh [BUILD_DIR] [HEX_MB]     (default: build/default, 32)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/default}
HEX_MB=${2:-32}
BIN_DIR=$BUILD/bin
for p in "$BIN_DIR/varnel-image" "$BIN_DIR/image_bench"; do
  [ -x "$p" ] || { echo "run.sh: $p is missing; build the targets varnel-image and image_bench" >&2; exit 1; }
done
command -v srec_cat >/dev/null || { echo "run.sh: srec_cat is missing (apt-get install srecord)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "run.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/varnel-image-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

echo "== in-process readers and writers (image_bench) =="
"$BIN_DIR/image_bench" --dir "$WORK" --hex-mb "$HEX_MB" --runs 3
echo

# measure NAME INPUT CMD...: three runs; keeps the best processor time (user + system, which a
# busy machine disturbs least), the best wall time, and the peak resident set of the run with the
# best processor time.
measure() {
  local name=$1 input=$2; shift 2
  local best_cpu="" best_wall="" best_rss=""
  for _ in 1 2 3; do
    /usr/bin/time -v -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/err.txt" || {
      echo "run.sh: $name failed: $(cat "$WORK/err.txt")" >&2; exit 1; }
    local wall cpu rss
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$WORK/time.txt")
    cpu=$(awk -F': ' '/User time|System time/ {s+=$2} END {print s}' "$WORK/time.txt")
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/time.txt")
    if [ -z "$best_cpu" ] || awk -v a="$cpu" -v b="$best_cpu" 'BEGIN{exit !(a<b)}'; then best_cpu=$cpu; best_rss=$rss; fi
    if [ -z "$best_wall" ] || awk -v a="$wall" -v b="$best_wall" 'BEGIN{exit !(a<b)}'; then best_wall=$wall; fi
  done
  local size
  size=$(stat -c %s "$input")
  RESULT_CPU=$best_cpu
  RESULT_WALL=$best_wall
  RESULT_RSS=$best_rss
  awk -v n="$name" -v s="$size" -v c="$best_cpu" -v w="$best_wall" -v r="$best_rss" \
    'BEGIN{ printf "%-38s cpu %6.3f s (%7.1f MB/s of input)  wall %6.3f s (%7.1f MB/s)  peak %6.1f MB\n",
            n, c, (s/1048576)/(c>0?c:0.001), w, (s/1048576)/(w>0?w:0.001), r/1024 }'
}

# compare NAME: the ratio of the last two measurements (ours first, then srec_cat's).
compare() {
  awk -v n="$1" -v oc="$OURS_CPU" -v ow="$OURS_WALL" -v sc="$RESULT_CPU" -v sw="$RESULT_WALL" \
    'BEGIN{ printf "  -> %s: varnel-image %.1fx faster than srec_cat in processor time, %.1fx in wall time\n",
            n, sc/(oc>0?oc:0.001), sw/(ow>0?ow:0.001) }'
}

ours() {  # NAME INPUT CMD...: measure and keep the figures as ours
  measure "$@"
  OURS_CPU=$RESULT_CPU; OURS_WALL=$RESULT_WALL; OURS_RSS=$RESULT_RSS
}

HEX=$WORK/big.hex S19=$WORK/big.s19
HEX_SIZE=$(stat -c %s "$HEX")
BIN_SIZE=$(stat -c %s "$WORK/big.bin")
echo "== whole conversions (best of 3; big.hex $((HEX_SIZE / 1048576)) MB, $BIN_SIZE decoded bytes) =="

echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"

ours "varnel-image convert big.hex big.bin" "$HEX" "$BIN_DIR/varnel-image" convert "$HEX" "$WORK/ours.bin"
measure "srec_cat big.hex -> binary" "$HEX" srec_cat "$HEX" -intel -o "$WORK/srec.bin" -binary
compare "hex -> bin"
cmp -s "$WORK/ours.bin" "$WORK/srec.bin" && echo "     outputs identical" || echo "     OUTPUTS DIFFER"
LIMIT=$(( (HEX_SIZE + 2 * BIN_SIZE) / 1024 ))
awk -v r="$OURS_RSS" -v l="$LIMIT" 'BEGIN{ printf "     peak %.1f MB; limit file + 2 x decoded = %.1f MB: %s\n\n", r/1024, l/1024, (r<=l ? "within" : "OVER") }'

ours "varnel-image convert big.hex big.s19" "$HEX" "$BIN_DIR/varnel-image" convert "$HEX" "$WORK/ours.s19"
measure "srec_cat big.hex -> S-records" "$HEX" srec_cat "$HEX" -intel -o "$WORK/srec.s19" -motorola
compare "hex -> s19"
echo

ours "varnel-image convert big.s19 big.bin" "$S19" "$BIN_DIR/varnel-image" convert "$S19" "$WORK/ours2.bin"
measure "srec_cat big.s19 -> binary" "$S19" srec_cat "$S19" -motorola -o "$WORK/srec2.bin" -binary
compare "s19 -> bin"
cmp -s "$WORK/ours2.bin" "$WORK/srec2.bin" && echo "     outputs identical" || echo "     OUTPUTS DIFFER"
echo

ours "varnel-image convert big.bin big.hex" "$WORK/big.bin" "$BIN_DIR/varnel-image" convert "$WORK/big.bin" "$WORK/ours.hex"
measure "srec_cat big.bin -> Intel HEX" "$WORK/big.bin" srec_cat "$WORK/big.bin" -binary -o "$WORK/srec.hex" -intel -obs=32
compare "bin -> hex"
