#!/usr/bin/env bash
# Two roll-forward benchmarks, each against a reference measured in the same run:
# 1. the program's own cost per entry: a 1,000,000-entry log rolled forward with a
#    record manager that does nothing, against xxd over the same file (goal: at
#    most 0.15);
# 2. with the stand-in record manager: a 100,000-operation workload rolled forward
#    onto its backup, against the kvn workload run that made it (goal: at most 1.3).
#   bench/rollforward.sh [ENTRIES] [OPERATIONS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
entries=${1:-1000000}
operations=${2:-100000}
runs=${3:-5}
. bench/lib.sh

build/bench/bench_make_log "$entries" "$tree/logs/bench.log"
measure noop "$runs" scripts/sandbox-run --env LD_LIBRARY_PATH=/opt/tamsel/bench/noop \
  "$tree" /work sh -c 'exec tamsel bench.dat >/dev/null'
measure xxd "$runs" xxd "$tree/logs/bench.log"
echo "1. no-op record manager, $entries entries"
echo "   tamsel roll forward: ${noop_wall} s median, peak memory ${noop_rss} KiB"
echo "   xxd:                 ${xxd_wall} s median"
echo "   ratio tamsel/xxd: $(ratio "$noop_wall" "$xxd_wall") (goal: at most 0.15)"

# The workload and the roll forward each start from the same empty data file.
build/kvn create "$tree/work/empty.dat"
workload() {
  rm -f "$tree/work/cust.dat" "$tree/logs/cust.log"
  cp "$tree/work/empty.dat" "$tree/work/cust.dat"
  build/kvn workload "$tree/work/cust.dat" --log "$tree/logs/cust.log" --ops "$operations" --seed 7
}
restore_and_roll() {
  cp "$tree/work/empty.dat" "$tree/work/cust.dat"
  scripts/sandbox-run "$tree" /work tamsel cust.dat
}
export -f workload restore_and_roll
export tree operations
measure workload "$runs" bash -c workload
owner=$(workload | sed -n 's/^owner //p' | tail -n 1)
expected=$(build/kvn dump "$tree/work/cust.dat" ${owner:+--owner "$owner"})
measure roll "$runs" bash -c restore_and_roll
restore_and_roll >/dev/null
actual=$(build/kvn dump "$tree/work/cust.dat" ${owner:+--owner "$owner"})
[ "$expected" = "$actual" ] || { echo "the rolled-forward data file differs from the original" >&2; exit 1; }
echo "2. stand-in record manager, $operations operations"
echo "   tamsel roll forward: ${roll_wall} s median, peak memory ${roll_rss} KiB"
echo "   kvn workload:        ${workload_wall} s median, peak memory ${workload_rss} KiB"
echo "   ratio tamsel/workload: $(ratio "$roll_wall" "$workload_wall") (goal: at most 1.3)"
