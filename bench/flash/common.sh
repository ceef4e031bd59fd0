# shellcheck shell=bash
# Shared by the flashing benchmarks (sourced, not run): the simulator's life, the two tools' runs
# and the figures of a trace and of a series of paired runs. Needs BIN, and sets WORK.
LOADER=$BIN/varnel-loader
DEVSIM=${VARNEL_DEVSIM:-$BIN/varnel-devsim}
PAIRS=${VARNEL_BENCH_PAIRS:-3}
for tool in "$LOADER" "$DEVSIM"; do
  [ -x "$tool" ] || { echo "$0: $tool is not built" >&2; exit 1; }
done
for tool in stm32flash srec_cat; do
  command -v $tool >/dev/null || { echo "$0: $tool is missing (apt-get install ${tool/srec_cat/srecord})" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/varnel-bench.XXXXXX")
SIM_PID=""
cleanup() {
  if [ -n "$SIM_PID" ] && kill -0 "$SIM_PID" 2>/dev/null; then
    kill -TERM "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

start_sim() {  # trace ("" for none), then the simulator's own words (--baud ...)
  local trace=$1
  shift
  local -a traced=()
  [ -z "$trace" ] || traced=(--trace "$trace")
  "$DEVSIM" "$@" --flash-timing "${traced[@]}" >"$WORK/sim.out" 2>"$WORK/sim.err" &
  SIM_PID=$!
  SLAVE=""
  for _ in $(seq 1 200); do
    SLAVE=$(head -n 1 "$WORK/sim.out" 2>/dev/null || true)
    [ -n "$SLAVE" ] && return 0
    sleep 0.05
  done
  echo "$0: varnel-devsim did not start" >&2
  cat "$WORK/sim.err" >&2
  exit 1
}
# The simulator's CPU (user and system seconds) and context switches (voluntary, involuntary)
# so far, read from /proc before it is stopped.
sim_cost() {
  local ticks
  ticks=$(getconf CLK_TCK)
  awk -v t="$ticks" '{ printf "%.3f %.3f ", $14 / t, $15 / t }' "/proc/$SIM_PID/stat"
  awk '/^voluntary_ctxt_switches/ { v = $2 } /^nonvoluntary_ctxt_switches/ { n = $2 }
       END { printf "%d %d\n", v, n }' "/proc/$SIM_PID/status"
}
stop_sim() {
  kill -TERM "$SIM_PID"
  wait "$SIM_PID" 2>/dev/null || true
  SIM_PID=""
}
reset_sim() {  # trace: a reset into the bootloader, taken once the trace notes it
  local before
  before=$(grep -c '^# reset' "$1" || true)
  kill -USR1 "$SIM_PID"
  for _ in $(seq 1 200); do
    [ "$(grep -c '^# reset' "$1" || true)" -gt "$before" ] && return 0
    sleep 0.01
  done
}
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# The pages an image covers, as "-e --sec" takes them: the count, then the page numbers (2 KB
# pages from 0x08000000). Arguments: first and last page of each piece.
page_list() {
  local -a pages=()
  while [ $# -ge 2 ]; do
    mapfile -t -O "${#pages[@]}" pages < <(seq "$1" "$2")
    shift 2
  done
  echo "${#pages[@]} ${pages[*]}"
}

# One run against a fresh simulator; prints its seconds. Kinds:
#   ours-all    varnel-loader, the dialog's job (-e --all: a mass erase)
#   ours-pages  the same job erasing only the image's pages (-e --sec, $PAGES)
#   peer-w      stm32flash -w FILE -v, as its users run it (it erases the pages it writes)
#   peer-ow     stm32flash -o, then -w FILE -v (a mass erase first)
# Arguments: kind tag file baud, then the simulator's words.
run_kind() {
  local kind=$1 tag=$2 file=$3 baud=$4
  shift 4
  local trace="$WORK/$tag.trace" t0 t1
  start_sim "$trace" "$@"
  t0=$(now)
  case $kind in
    ours-*)
      local -a words  # the dialog's words as the program builds them, at this run's rate
      mapfile -t words < <("$LOADER" --load-words "$SLAVE" "$file")
      words[5]=$baud
      if [ "$kind" = ours-pages ]; then
        local i
        local -a paged=()
        for i in "${!words[@]}"; do
          if [ "${words[$i]}" = --all ] && [ "${words[$((i - 1))]}" = -e ]; then
            # shellcheck disable=SC2206 # the count and the page numbers, one word each
            paged+=(--sec $PAGES)
          else
            paged+=("${words[$i]}")
          fi
        done
        words=("${paged[@]}")
      fi
      "$LOADER" "${words[@]:1}" 2>"$WORK/$tag.err" || { cat "$WORK/$tag.err" >&2; exit 1; }
      ;;
    peer-ow)
      stm32flash -m 8n1 -b "$baud" -o "$SLAVE" >"$WORK/$tag.out" 2>&1 ||
        { cat "$WORK/$tag.out" >&2; exit 1; }
      reset_sim "$trace"
      stm32flash -m 8n1 -b "$baud" -w "$file" -v "$SLAVE" >>"$WORK/$tag.out" 2>&1 ||
        { cat "$WORK/$tag.out" >&2; exit 1; }
      ;;
    peer-w)
      stm32flash -m 8n1 -b "$baud" -w "$file" -v "$SLAVE" >"$WORK/$tag.out" 2>&1 ||
        { cat "$WORK/$tag.out" >&2; exit 1; }
      ;;
  esac
  t1=$(now)
  sim_cost >"$WORK/$tag.cost"
  stop_sim
  elapsed "$t0" "$t1"
}

# What a trace shows: the wire bytes in both directions, the erase units (a global or mass erase
# counts one, a page list counts its pages; 40 ms each) and the bytes programmed by WRITE MEMORY
# (52.5 us per half-word).
trace_figures() {
  awk '
    function hex(s,   i, n, c) {
      n = 0
      for (i = 1; i <= length(s); i++) { c = index("0123456789ABCDEF", substr(s, i, 1)) - 1; n = n * 16 + c }
      return n
    }
    $2 == "H>" || $2 == "D>" { bytes += NF - 2 }
    $2 != "H>" { next }
    erase == 1 { erase = 0; if ($3 == "FF") units += 1; else units += hex($3) + 1; next }
    xerase == 1 { xerase = 0; n = hex($3) * 256 + hex($4); if (n >= 65520) units += 1; else units += n + 1; next }
    write == 1 { write = 2; next }
    write == 2 { write = 0; programmed += hex($3) + 1; next }
    $3 == "43" && $4 == "BC" { erase = 1 }
    $3 == "44" && $4 == "BB" { xerase = 1 }
    $3 == "31" && $4 == "CE" { write = 1 }
    END { printf "%d %d %d\n", bytes, units, programmed }' "$1"
}
# The wire limit of a trace at a rate: its bytes at 11 bits, 40 ms per erase unit, 52.5 us per
# half-word programmed.
wire_limit() {  # trace baud
  local bytes units programmed
  read -r bytes units programmed < <(trace_figures "$1")
  awk -v b="$bytes" -v u="$units" -v p="$programmed" -v baud="$2" \
    'BEGIN { printf "%.2f\n", b * 11 / baud + u * 0.040 + p / 2 * 52.5e-6 }'
}

# min, median and max of the numbers on standard input.
spread() {
  sort -g | awk '{ v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%.3f %.3f %.3f\n", v[1], m, v[NR] }'
}

# Runs the kinds in turn, $PAIRS rounds (A B A B ...), each against a fresh simulator: the times
# go to $WORK/LABEL-KIND.times, the last round's trace stays as $WORK/LABEL-KIND.trace. Arguments:
# label file baud "kinds" then the simulator's words.
rounds() {
  local label=$1 file=$2 baud=$3 kinds=$4 round kind t
  shift 4
  for round in $(seq 1 "$PAIRS"); do
    for kind in $kinds; do
      t=$(run_kind "$kind" "$label-$kind" "$file" "$baud" "$@")
      echo "$t" >>"$WORK/$label-$kind.times"
      echo "  $label round $round: $kind $t s" >&2
    done
  done
}
# The ratio A / B of each round's pair: min, median, max.
pair_ratio() {  # label kindA kindB
  paste "$WORK/$1-$2.times" "$WORK/$1-$3.times" | awk '{ print $1 / $2 }' | spread
}
