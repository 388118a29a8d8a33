#!/usr/bin/env bash
# Three roll-forward benchmarks, each against a reference measured in the same
# run, interleaved:
# 1. the program's own cost per entry: a 1,000,000-entry log rolled forward with a
#    record manager that does nothing, against xxd over the same file (goal: at
#    most 0.15);
# 2. the progress line on a terminal: the same roll forward with its output on a
#    terminal (script), against the same run piped into cat (goal: at most 1.3),
#    with two references that explain the figure: the same bytes written by cat
#    through script, and script with nothing to carry;
# 3. with the stand-in record manager: a 100,000-operation workload rolled forward
#    onto its backup, against the kvn workload run that made it (goal: at most 1.3).
#   bench/rollforward.sh [ENTRIES] [OPERATIONS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
entries=${1:-1000000}
operations=${2:-100000}
runs=${3:-5}
. bench/lib.sh

build/bench/bench_make_log "$entries" "$tree/logs/bench.log"
noop="scripts/sandbox-run --env LD_LIBRARY_PATH=/opt/tamsel/bench/noop '$tree' /work sh -c 'exec tamsel bench.dat'"
done_text="$entries entries have been processed "$'\r\n'"Operation successful "$'\n\n'
expect_tail "$noop" "$done_text"
pair "$runs" noop "$noop >/dev/null" xxd "exec xxd '$tree/logs/bench.log' >/dev/null"
echo "1. no-op record manager, $entries entries"
echo "   tamsel roll forward: ${noop_wall} s median, peak memory ${noop_rss} KiB"
echo "   xxd:                 ${xxd_wall} s median"
echo "   ratio tamsel/xxd: $(ratio "$noop_wall" "$xxd_wall") (goal: at most 0.15)"

# script(1) gives the run a terminal of its own and copies what it shows to cat.
terminal="script -qefc \"$noop\" /dev/null"
expect_tail "$terminal" "${done_text//$'\n'/$'\r\n'}"
# A tenth of a second each, and script's own waits make them vary: three times
# as many rounds as the others.
pair "$((runs * 3))" terminal "$terminal | cat >/dev/null" piped "$noop | cat >/dev/null"
# What the terminal itself costs: the very same bytes carried by script and cat.
bash -c "$noop" >"$tree/rollforward.out"
pair "$runs" bytes "script -qefc \"cat '$tree/rollforward.out'\" /dev/null | cat >/dev/null" \
  pipedagain "$noop | cat >/dev/null"
# And what script costs by itself, with nothing to carry: its own share of the
# terminal run's time.
pair "$runs" scriptonly "script -qefc true /dev/null | cat >/dev/null" nothing "true | cat >/dev/null"
echo "2. the same roll forward, standard output a terminal or a pipe"
echo "   on a terminal: ${terminal_wall} s median"
echo "   into a pipe:   ${piped_wall} s median"
echo "   ratio terminal/pipe: $(ratio "$terminal_wall" "$piped_wall") (goal: at most 1.3)"
echo "   its $(stat -c %s "$tree/rollforward.out") bytes alone through the terminal: ${bytes_wall} s" \
  "median; ratio (pipe + those)/pipe: $(ratio "$(awk -v a="$pipedagain_wall" -v b="$bytes_wall" \
  'BEGIN { print a + b }')" "$pipedagain_wall")"
script_cost=$(awk -v a="$scriptonly_wall" -v b="$nothing_wall" 'BEGIN { printf "%.4f", a - b }')
echo "   script by itself, with no output: ${script_cost} s more than without it," \
  "$(ratio "$script_cost" "$piped_wall") of the time into a pipe"

# The workload and the roll forward each start from the same empty data file.
build/kvn create "$tree/work/empty.dat"
workload() {
  rm -f "$tree/work/cust.dat" "$tree/work/cust.dat-"* "$tree/logs/cust.log"
  cp "$tree/work/empty.dat" "$tree/work/cust.dat"
  build/kvn workload "$tree/work/cust.dat" --log "$tree/logs/cust.log" --ops "$operations" --seed 7
}
restore_and_roll() {
  build/kvn restore "$tree/work/empty.dat" "$tree/work/cust.dat"
  scripts/sandbox-run "$tree" /work tamsel cust.dat
}
export -f workload restore_and_roll
export tree operations
owner=$(workload | sed -n 's/^owner //p' | tail -n 1)
expected=$(build/kvn dump "$tree/work/cust.dat" ${owner:+--owner "$owner"})
pair "$runs" roll "restore_and_roll" workload "workload"
restore_and_roll >/dev/null
actual=$(build/kvn dump "$tree/work/cust.dat" ${owner:+--owner "$owner"})
[ "$expected" = "$actual" ] || bench_fail "the rolled-forward data file differs from the original"
echo "3. stand-in record manager, $operations operations"
echo "   tamsel roll forward: ${roll_wall} s median, peak memory ${roll_rss} KiB"
echo "   kvn workload:        ${workload_wall} s median, peak memory ${workload_rss} KiB"
echo "   ratio tamsel/workload: $(ratio "$roll_wall" "$workload_wall") (goal: at most 1.3)"
