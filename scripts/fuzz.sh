#!/usr/bin/env bash
# The fuzz targets (preset "fuzz", build/fuzz): builds them, runs each for a bounded time with its
# corpus starting from the seeds in fuzz/corpus/<target>/ (none: from nothing), and prints each
# target's executions and coverage from libFuzzer's final stats. A crash, a leak, undefined
# behaviour or a failed check of a target stops the script with its log; the input that did it
# stays in build/fuzz/runs/<target>/findings/ (keep it in fuzz/regressions/ with a unit test that
# replays it). The targets are those fuzz/CMakeLists.txt lists.
#   scripts/fuzz.sh [SECONDS]       seconds per target (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}

source scripts/need_install.sh
need_install clang-14 libclang-rt-14-dev

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target varnel_fuzz

runs=build/fuzz/runs
rm -rf "$runs"
report=()
while read -r name program; do
  mkdir -p "$runs/$name/corpus" "$runs/$name/findings"
  seeds=fuzz/corpus/$name
  [ -d "$seeds" ] || { mkdir -p "$runs/$name/seeds"; seeds=$runs/$name/seeds; }
  log=$runs/$name/log
  start=$SECONDS
  # The new inputs go to the first folder; the committed seeds stay as they are.
  if ! "$program" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$runs/$name/findings/" "$runs/$name/corpus" "$seeds" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$name: FAILED after $((SECONDS - start)) s; the input is in $runs/$name/findings/" >&2
    exit 1
  fi
  final_stat() { sed -n "s/^stat::$1: *//p" "$log"; }
  # The last status line: "#RUNS DONE cov: C ft: F corp: N/SIZE ...".
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")
  corp=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$done_line")
  echo "== $name ($((SECONDS - start)) s, seeds: $(find "$seeds" -type f | wc -l)) =="
  echo "$done_line"
  grep '^stat::' "$log"
  report+=("$(printf '%-14s %12s %9s %7s %7s %7s' "$name" "$(final_stat number_of_executed_units)" \
    "$(final_stat average_exec_per_sec)" "${cov:-?}" "${ft:-?}" "${corp:-?}")")
done <build/fuzz/fuzz_targets.txt

[ ${#report[@]} -gt 0 ] || { echo "no fuzz targets in build/fuzz/fuzz_targets.txt" >&2; exit 1; }
printf '%-14s %12s %9s %7s %7s %7s\n' target executions exec/s cov ft corpus
printf '%s\n' "${report[@]}"
