#!/usr/bin/env bash
# The database ledger on Windows under wine: varnel-loader.exe loads libpq.dll (one built from
# Debian's PostgreSQL source by scripts/libpq_windows.sh) and keeps its serial numbers and records
# in a PostgreSQL server of this test's own on 127.0.0.1, flashing the native varnel-devsim over
# RFC 2217.
#
#   pg_ledger_e2e.sh LOADER_EXE NATIVE_BIN_DIR WORK_DIR FIRMWARE_HEX LIBPQ_DLL
#
# Cases: no libpq.dll to load, and VARNEL_LIBPQ naming no full path (class 9 before anything is
# sent, never another ledger); a counter created; a run that takes a number and keeps its record
# in the database; the same board again (it keeps its number); a station of two slots on the same
# database; the database stopped (class 9, nothing sent). Every wine call is bounded by `timeout`.
set -u
loader=$(realpath "$1") native=$(cd "$2" && pwd) work=$3 hex=$(realpath "$4") libpq=$(realpath "$5")
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../cmake/wine-run.sh
: "${WINEPREFIX:=$here/../../build/windows/wineprefix}"
export WINEPREFIX WINEDEBUG=-all
devsim=$native/varnel-devsim
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
for needed in "$devsim" "$pg_bin/initdb" "$pg_bin/pg_ctl" "$libpq"; do
  [ -e "$needed" ] || { echo "missing $needed" >&2; exit 1; }
done
# The program's own folder must hold no libpq.dll: the first case is a system without one.
[ ! -e "$(dirname "$loader")/libpq.dll" ] || { echo "libpq.dll beside $loader" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
failures=0
sims=()
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
winpath() { local p; p=$(realpath "$1"); echo "Z:${p//\//\\}"; }

# The server: initdb and pg_ctl into the work folder, as "nobody" under root (it refuses root).
pg_dir=$work/pg
mkdir -p "$pg_dir"
as=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$pg_dir"
  as=(runuser -u nobody --)
fi
pg_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
pg_ctl() {
  (cd / && "${as[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w -t 30 \
    -o "-c listen_addresses=127.0.0.1 -p $pg_port -c unix_socket_directories=$pg_dir -c fsync=off" \
    "$@" >/dev/null 2>&1)
}
(cd / && "${as[@]}" "$pg_bin/initdb" -D "$pg_dir/data" -U varnel -A trust --no-sync -E UTF8 \
  --locale=C >"$work/initdb.log" 2>&1) || { cat "$work/initdb.log" >&2; exit 1; }
pg_ctl start || { echo "PostgreSQL did not start" >&2; exit 1; }
url=postgresql://varnel@127.0.0.1:$pg_port/postgres

cleanup() {
  for pid in "${sims[@]}"; do kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  pg_ctl -m fast stop
}
trap cleanup EXIT

start_sim() {  # NAME UID: the device's URL lands in $port
  local name=$1 uid=$2
  "$devsim" --rfc2217 0 --uid "$uid" --dump "$work/$name.flash" --trace "$work/$name.trace" \
    >"$work/$name.out" 2>"$work/$name.err" &
  sims+=($!)
  for _ in $(seq 100); do
    port=$(head -n 1 "$work/$name.out" 2>/dev/null)
    [ -n "$port" ] && return 0
    sleep 0.05
  done
  fail "$name: varnel-devsim did not start"
  return 1
}
sent_bytes() { grep -c ' H> ' "$work/$1.trace" 2>/dev/null || true; }

loader_run() {  # NAME WORDS...: output into $work/NAME.txt, exit status into $status
  local name=$1
  shift
  VARNEL_WINE_TIMEOUT=120 "$wine_run" "$loader" "$@" >"$work/$name.log" 2>&1
  status=$?
  tr -d '\r' <"$work/$name.log" >"$work/$name.txt"
}
hexfile=$(winpath "$hex")
flash_words() {  # PORT: a production run's words, the serial number at 0x0807F800 (u32le)
  echo -c --pn "$1" --br 115200 --reset dialog -i STM32_High-density_512K -e --all -d \
    --fn "$hexfile" --v -s --a 0807F800 --counter "$url"
}
number_on() {  # NAME: the serial number in the simulated flash, little-endian at 0x7F800
  python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); print(int.from_bytes(d[0x7F800:0x7F804], "little"))' \
    "$work/$1.flash"
}

start_sim board1 0123456789ABCDEF01234567 || exit 1
board1=$port

# 1. No libpq.dll anywhere the program looks: refused before anything is sent.
unset VARNEL_LIBPQ
# shellcheck disable=SC2046
loader_run nolib --report "$url" $(flash_words "$board1")
[ "$status" -eq 9 ] || fail "nolib: exit status $status, expected 9: $(cat "$work/nolib.txt")"
grep -q '^Cause: the PostgreSQL client library libpq.dll could not be loaded' "$work/nolib.txt" ||
  fail "nolib: no cause naming libpq.dll: $(cat "$work/nolib.txt")"
grep -q 'VARNEL_LIBPQ' "$work/nolib.txt" || fail "nolib: no hint of VARNEL_LIBPQ"
[ "$(sent_bytes board1)" -eq 0 ] || fail "nolib: $(sent_bytes board1) bytes reached the device"

# 2. VARNEL_LIBPQ must name a full path (a relative one would be looked up anywhere).
VARNEL_LIBPQ=libpq.dll loader_run relative --numbers "$url"
[ "$status" -eq 9 ] || fail "relative: exit status $status, expected 9"
grep -q 'it takes the full path of libpq.dll' "$work/relative.txt" ||
  fail "relative: $(cat "$work/relative.txt")"

export VARNEL_LIBPQ
VARNEL_LIBPQ=$(winpath "$libpq")

# 3. The counter, created by its own command.
loader_run create --numbers "$url" --create --first 5000
[ "$status" -eq 0 ] || fail "create: exit status $status: $(cat "$work/create.txt")"

# 4. A board flashed with a number from the database, its record in the same database; then the
# same board again: it keeps its number.
for round in 1 2; do
  # shellcheck disable=SC2046
  loader_run "run$round" --report "$url" $(flash_words "$board1")
  [ "$status" -eq 0 ] || fail "run$round: exit status $status: $(cat "$work/run$round.txt")"
  grep -qx 'Serial number 5000 written at 0x0807F800.' "$work/run$round.txt" ||
    fail "run$round: $(grep -i serial "$work/run$round.txt")"
done

# 5. A station of two slots (the first board and a second one) on the same database.
start_sim board2 89ABCDEF0123456789ABCDEF || exit 1
board2=$port
# shellcheck disable=SC2046
loader_run station --station --boards 2 --station-name bench-pc --report "$url" \
  --slot "a=$board1" --slot "b=$board2" $(flash_words PORT | sed 's/--pn PORT //')
[ "$status" -eq 0 ] || fail "station: exit status $status: $(tail -n 5 "$work/station.txt")"

# The numbers and the records as the database has them.
loader_run numbers --numbers "$url" --json
python3 - "$work/numbers.txt" <<'PY' || fail "numbers: $(cat "$work/numbers.txt")"
import json, sys
listing = json.loads(open(sys.argv[1]).read())
rows = listing["numbers"]
spent = {row["number"]: row["board"] for row in rows if row["state"] == "spent"}
assert sorted(spent.values()) == ["0123456789ABCDEF01234567", "89ABCDEF0123456789ABCDEF"], rows
assert spent[5000] == "0123456789ABCDEF01234567", rows
assert listing["totals"]["taken"] == 0 and listing["totals"]["writing"] == 0, listing["totals"]
PY
loader_run summary --summary "$url" --json
python3 - "$work/summary.txt" <<'PY' || fail "summary: $(cat "$work/summary.txt")"
import json, sys
summary = json.loads(open(sys.argv[1]).read())
assert summary["runs"] == 4 and summary["succeeded"] == 4 and summary["boards"] == 2, summary
assert summary["numbers_on_two_boards"] == [], summary
PY

# 6. The database stopped: the run fails before anything is sent, with libpq's reason.
pg_ctl -m fast stop
before=$(sent_bytes board1)
# shellcheck disable=SC2046
loader_run down --report "$url" $(flash_words "$board1")
[ "$status" -eq 9 ] || fail "down: exit status $status, expected 9: $(cat "$work/down.txt")"
grep -q "^Cause: .*127.0.0.1" "$work/down.txt" || fail "down: cause: $(cat "$work/down.txt")"
[ "$(sent_bytes board1)" -eq "$before" ] || fail "down: bytes reached the device"
pg_ctl start || fail "PostgreSQL did not start again"

for pid in "${sims[@]}"; do kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
sims=()
[ "$(number_on board1)" -eq 5000 ] || fail "board1 holds $(number_on board1), expected 5000"
[ "$failures" -eq 0 ] || exit 1
echo "database ledger under wine: all cases passed"
