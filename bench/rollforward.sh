#!/usr/bin/env bash
# Three roll-forward benchmarks, each against a reference measured in the same
# run, interleaved, both sides in the same sandbox:
# 1. the program's own cost per entry: a 1,000,000-entry log rolled forward with a
#    record manager that does nothing, against xxd over the same file (goal: at
#    most 0.15);
# 2. the progress line on a terminal: the same roll forward with its output on a
#    terminal (script), against the same run piped into cat (goal: at most 1.3),
#    with two references that explain the figure: the same bytes written by cat
#    through script, and script with nothing to carry;
# 3. with the stand-in record manager: a 100,000-operation workload rolled forward
#    onto its backup, against the kvn workload run that made it (goal: at most 1.3).
# bench/stand_in.sh measures the stand-in against SQLite itself.
#   bench/rollforward.sh [ENTRIES] [OPERATIONS] [RUNS]
# BENCH_BUILD names the build to use (build/ by default).
set -euo pipefail
cd "$(dirname "$0")/.."
entries=${1:-1000000}
operations=${2:-100000}
runs=${3:-5}
. bench/lib.sh

"$build/bench/bench_make_log" "$entries" "$tree/logs/bench.log"
noop=$(sandboxed --env LD_LIBRARY_PATH=/opt/tamsel/bench/noop tamsel bench.dat)
dump=$(sandboxed xxd /logs/bench.log)
done_text="$entries entries have been processed "$'\r\n'"Operation successful "$'\n\n'
# Each once with its output kept; the timed runs write theirs to /dev/null, as
# many bytes as these.
check_rolled() { ends_in "$1" "$done_text" || bench_fail "the roll forward ends in [$(shows_end "$1")]"; }
timed rolled "$noop"
xxd_reference "$dump"
check_noop() { [ "$noop_written" = "$rolled_written" ]; }
pair "$runs" noop "$noop >/dev/null" xxd "$dump >/dev/null"
echo "1. no-op record manager, $entries entries"
echo "   tamsel roll forward: ${noop_wall} s median, peak memory ${noop_rss} KiB"
echo "   xxd:                 ${xxd_wall} s median"
echo "   ratio tamsel/xxd: ${noop_ratio} (median of $runs rounds; goal: at most 0.15)"

# script(1) gives the run a terminal of its own and copies what it shows to cat.
# Both sides keep their 3.6 MB, each run's checked.
terminal="script -qefc \"$noop\" /dev/null"
check_terminal() { ends_in "$1" "${done_text//$'\n'/$'\r\n'}"; }
check_piped() { ends_in "$1" "$done_text"; }
# A tenth of a second each, and script's own waits make them vary: three times
# as many rounds as the others.
pair "$((runs * 3))" terminal "$terminal | cat" piped "$noop | cat"
# What the terminal itself costs: the very same bytes carried by script and cat.
cp "$tree/rolled.out" "$tree/rollforward.out"
check_bytes() { check_terminal "$1"; }
check_pipedagain() { check_piped "$1"; }
pair "$runs" bytes "script -qefc \"cat '$tree/rollforward.out'\" /dev/null | cat" \
  pipedagain "$noop | cat"
# And what script costs by itself, with nothing to carry: its own share of the
# terminal run's time.
check_scriptonly() { [ ! -s "$1" ]; }
check_nothing() { [ ! -s "$1" ]; }
pair "$runs" scriptonly "script -qefc true /dev/null | cat" nothing "true | cat"
echo "2. the same roll forward, standard output a terminal or a pipe"
echo "   on a terminal: ${terminal_wall} s median"
echo "   into a pipe:   ${piped_wall} s median"
echo "   ratio terminal/pipe: ${terminal_ratio} (median of $((runs * 3)) rounds; goal: at most 1.3)"
echo "   its $(stat -c %s "$tree/rollforward.out") bytes alone through the terminal: ${bytes_wall} s" \
  "median; ratio (pipe + those)/pipe: $(ratio "$(awk -v a="$pipedagain_wall" -v b="$bytes_wall" \
  'BEGIN { print a + b }')" "$pipedagain_wall")"
script_cost=$(awk -v a="$scriptonly_wall" -v b="$nothing_wall" 'BEGIN { printf "%.4f", a - b }')
echo "   script by itself, with no output: ${script_cost} s more than without it," \
  "$(ratio "$script_cost" "$piped_wall") of the time into a pipe"

# The workload and the roll forward each start from the same empty data file,
# put in place before the clock starts.
"$build/kvn" create "$tree/work/empty.dat"
before_workload() {
  rm -f "$tree/work/cust.dat" "$tree/work/cust.dat-"* "$tree/logs/cust.log"
  cp "$tree/work/empty.dat" "$tree/work/cust.dat"
}
before_roll() { "$build/kvn" restore "$tree/work/empty.dat" "$tree/work/cust.dat"; }
workload=$(sandboxed kvn workload cust.dat --log /logs/cust.log --ops "$operations" --seed 7)
roll=$(sandboxed tamsel cust.dat)
# The data file that the workload made, as kvn dump lists it: every run of
# either side must leave the same.
contents() { "$build/kvn" dump "$tree/work/cust.dat" ${owner:+--owner "$owner"} | cksum; }
before_made() { before_workload; }
check_made() { owner=$(sed -n 's/^owner //p' "$1" | tail -n 1); }
timed made "$workload"
expected=$(contents)
check_workload() { cmp -s "$1" "$tree/made.out" && [ "$(contents)" = "$expected" ]; }
check_roll() {
  ends_in "$1" "Operation successful "$'\n\n' && [ "$(contents)" = "$expected" ] ||
    bench_fail "the rolled-forward data file differs from the original"
}
pair "$runs" roll "$roll" workload "$workload"
echo "3. stand-in record manager, $operations operations"
echo "   tamsel roll forward: ${roll_wall} s median, peak memory ${roll_rss} KiB"
echo "   kvn workload:        ${workload_wall} s median, peak memory ${workload_rss} KiB"
echo "   ratio tamsel/workload: ${roll_ratio} (median of $runs rounds; goal: at most 1.3)"
