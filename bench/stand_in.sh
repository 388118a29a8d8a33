#!/usr/bin/env bash
# The stand-in record manager against SQLite's own floor. A kvn workload of
# 200,000 operations makes a log, which is copied without its owner changes (a
# roll forward must hash each owner name again, 80 ms apiece, which tells
# nothing about the record manager). That log is rolled forward by tamsel into
# an empty data file, against bench_sqlite_floor applying the same log straight
# through SQLite's prepared statements, with the stand-in's own settings and
# statements (kvn/data_file_sql.h), to the same empty file; both in the same
# sandbox, interleaved, the empty file put in place before each run, untimed.
# Every run must leave the records that the workload made. Goal: a ratio of at
# most 1.1.
#   bench/stand_in.sh [OPERATIONS] [RUNS]
# BENCH_BUILD names the build to use (build/ by default).
set -euo pipefail
cd "$(dirname "$0")/.."
operations=${1:-200000}
runs=${2:-5}
. bench/lib.sh

"$build/kvn" create "$tree/work/empty.dat"
cp "$tree/work/empty.dat" "$tree/work/cust.dat"
"$build/kvn" workload "$tree/work/cust.dat" --log "$tree/logs/made.log" --ops "$operations" \
  --seed 7 >"$tree/made.out"
owner=$(sed -n 's/^owner //p' "$tree/made.out" | tail -n 1)
contents() { "$build/kvn" dump "$tree/work/cust.dat" ${owner:+--owner "$owner"} | cksum; }
expected=$(contents)
# The copy of the log sets no owner name, so neither do the runs.
owner=
summary=$("$build/bench/bench_without_owner" "$tree/logs/made.log" "$tree/logs/cust.log")

before_roll() { "$build/kvn" restore "$tree/work/empty.dat" "$tree/work/cust.dat"; }
before_floor() { before_roll; }
check_roll() {
  ends_in "$1" "Operation successful "$'\n\n' && [ "$(contents)" = "$expected" ] ||
    bench_fail "the rolled-forward data file differs from the workload's"
}
check_floor() {
  grep -qx '[0-9]* entries applied' "$1" && [ "$(contents)" = "$expected" ] ||
    bench_fail "the data file that bench_sqlite_floor made differs from the workload's"
}
pair "$runs" roll "$(sandboxed tamsel cust.dat)" \
  floor "$(sandboxed /opt/tamsel/bench/bench_sqlite_floor /work/cust.dat /logs/cust.log)"

echo "log of $operations operations: $summary"
echo "tamsel roll forward into the stand-in: ${roll_wall} s median, peak memory ${roll_rss} KiB"
echo "the same log through SQLite alone:     ${floor_wall} s median, peak memory ${floor_rss} KiB"
echo "ratio tamsel/SQLite: ${roll_ratio} (median of $runs rounds; goal: at most 1.1)"
