#!/bin/sh
# Host cost of a 512 KB download and verification through a pty, against the simulated device
# with its timing model off: our WriteBlocks + VerifyBlocks (varnel-link-bench) and the peer tool
# stm32flash (-w -v) with the same bytes, each against a fresh simulator in the same run.
# Reports wall time, the time ratio and system calls per block (strace -c -f). Never fails.
#
#   bench/link/run.sh [BUILD_DIR]     (default: build/default; needs strace and stm32flash)
set -u
BUILD=${1:-build/default}
BIN=$BUILD/bin
SIZE=524288
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

for tool in strace stm32flash; do
  command -v $tool >/dev/null || { echo "run.sh: $tool is not installed (apt-get install $tool)"; exit 0; }
done
[ -x "$BIN/varnel-devsim" ] && [ -x "$BIN/varnel-link-bench" ] ||
  { echo "run.sh: build varnel-devsim and varnel-link-bench in $BUILD first"; exit 0; }

head -c $SIZE /dev/urandom > "$WORK/image.bin"

SIM_PID=
start_sim() {
  rm -f "$WORK/sim.out"
  "$BIN/varnel-devsim" > "$WORK/sim.out" 2>"$WORK/sim.err" &
  SIM_PID=$!
  i=0
  PTY=
  while [ -z "$PTY" ] && [ $i -lt 100 ]; do
    sleep 0.05
    i=$((i + 1))
    PTY=$(head -n 1 "$WORK/sim.out" 2>/dev/null)
  done
}
stop_sim() { kill "$SIM_PID" 2>/dev/null; wait "$SIM_PID" 2>/dev/null; }

now() { date +%s.%N; }

# run PREFIX... NAME: one client against the simulator on $PTY, under an optional prefix (time, strace).
run() {
  name=$1; shift
  case $name in
    ours) "$@" "$BIN/varnel-link-bench" --port "$PTY" --file "$WORK/image.bin" --block 252 ;;
    peer) "$@" stm32flash -m 8n1 -b 115200 -w "$WORK/image.bin" -v "$PTY" ;;
  esac
}

# Wall time (best of three each).
best() { # name
  b=
  for k in 1 2 3; do
    start_sim
    t0=$(now); run "$1" env > "$WORK/$1.log" 2>&1; rc=$?; t1=$(now)
    stop_sim
    t=$(echo "$t1 - $t0" | bc)
    [ $rc -eq 0 ] || echo "$1: run $k failed (exit $rc)" >&2
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
    if [ -x /usr/bin/time ]; then
      start_sim; run "$1" /usr/bin/time -a -o "$WORK/$1.cpu" -f "%U %S" > /dev/null 2>&1; stop_sim
    fi
  done
  echo "$b"
}
T_OURS=$(best ours)
T_PEER=$(best peer)

# System calls of each client process (the simulator is not traced).
calls() { start_sim; run "$1" strace -c -f -o "$WORK/$1.strace" > /dev/null 2>&1; stop_sim
          awk '/total$/ { print $4 }' "$WORK/$1.strace"; }
C_OURS=$(calls ours)
C_PEER=$(calls peer)

# Blocks: a write and a read per block for both (ours 252 bytes per block, the peer 256).
B_OURS=$(( (SIZE + 251) / 252 * 2 ))
B_PEER=$(( SIZE / 256 * 2 ))
echo "image: $SIZE random bytes; simulator timing model off"
printf "%-28s %10s %12s %14s\n" client wall_s syscalls syscalls/block
printf "%-28s %10.3f %12s %14.2f\n" "varnel WriteBlocks+Verify" "$T_OURS" "$C_OURS" "$(echo "$C_OURS / $B_OURS" | bc -l)"
printf "%-28s %10.3f %12s %14.2f\n" "stm32flash -w -v" "$T_PEER" "$C_PEER" "$(echo "$C_PEER / $B_PEER" | bc -l)"
printf "time ratio (ours / peer): %.2f\n" "$(echo "$T_OURS / $T_PEER" | bc -l)"
# Client CPU time (user + system), best of three: what the host pays whatever the load.
cpu() { [ -s "$WORK/$1.cpu" ] && awk 'NR == 1 || $1 + $2 < b { b = $1 + $2 } END { printf "%.3f", b }' "$WORK/$1.cpu"; }
if [ -x /usr/bin/time ]; then
  printf "client CPU s (user+sys, best of three): ours %s, peer %s\n" "$(cpu ours)" "$(cpu peer)"
fi
echo "ours, per phase (last timed run):"; cat "$WORK/ours.log"
echo "top system calls, ours:"; sed -n '3,8p' "$WORK/ours.strace"
echo "top system calls, peer:"; sed -n '3,8p' "$WORK/peer.strace"
