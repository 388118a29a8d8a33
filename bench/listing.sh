#!/usr/bin/env bash
# Lists a log of 1,000,000 entries (45 data bytes, a 10-byte key, operations 2,
# 3 and 4) to /dev/null and compares the time with xxd over the same file,
# measured in the same run, interleaved. Goal: a ratio of at most 0.09, peak
# memory below 10 MiB. Then lists only the last 100 entries (/b:) and compares
# that with the whole listing. Goal: a ratio of at most 0.25.
#   bench/listing.sh [ENTRIES] [RUNS]
# BENCH_BUILD names the build to use (build/ by default).
set -euo pipefail
cd "$(dirname "$0")/.."
entries=${1:-1000000}
runs=${2:-5}
. bench/lib.sh
"$build/bench/bench_make_log" "$entries" "$tree/logs/bench.log"

# The sandbox's command lines, so that each run times bwrap and the program,
# not the script that puts the sandbox together.
sandboxed() { scripts/sandbox-run --print --build "$build" "$tree" /work "$@"; }
listing=$(sandboxed tamsel bench.dat /l)
last_lines="$entries entries have been processed "$'\r\n'"Operation successful "$'\n\n'
expect_tail "$listing" "$last_lines"
pair "$runs" tamsel "$listing >/dev/null" xxd "exec xxd '$tree/logs/bench.log' >/dev/null"

# The slice: the page header, then the whole listing's blocks from entry $first
# to its end, byte for byte.
first=$((entries > 100 ? entries - 99 : 1))
slice=$(sandboxed tamsel bench.dat /l "/b:$first")
expect_tail "$slice" "$last_lines"
bash -c "$slice" >"$tree/slice.out" || bench_fail "'$slice' failed"
# The page header ends in its line of dashes.
header=$(grep -abm1 -- '^-----' "$tree/slice.out") || bench_fail "the slice has no page header"
dashes=${header#*:}
head_size=$((${header%%:*} + ${#dashes} + 1))
block=$(tail -c +$((head_size + 1)) "$tree/slice.out" | head -n 1)
[[ "$block" =~ ^\ *$first\  ]] || bench_fail "the slice's first block is not entry $first: $block"
# A byte at a time up to the header's end, so that tail gets all of the rest.
bash -c "$listing" | {
  dd bs=1 count="$head_size" status=none >"$tree/full.head"
  tail -c $(($(stat -c %s "$tree/slice.out") - head_size)) >"$tree/full.tail"
} || bench_fail "'$listing' failed"
cmp -s "$tree/slice.out" <(cat "$tree/full.head" "$tree/full.tail") ||
  bench_fail "the slice is not the page header and the last blocks of the whole listing"
pair "$runs" slice "$slice >/dev/null" full "$listing >/dev/null"

echo "log: $entries entries, $(stat -c %s "$tree/logs/bench.log") bytes"
echo "tamsel listing: ${tamsel_wall} s median, peak memory ${tamsel_rss} KiB"
echo "xxd:            ${xxd_wall} s median"
echo "ratio tamsel/xxd: $(ratio "$tamsel_wall" "$xxd_wall") (goal: at most 0.09)"
echo "listing from entry $first: ${slice_wall} s median, peak memory ${slice_rss} KiB"
echo "whole listing:             ${full_wall} s median"
echo "ratio slice/whole: $(ratio "$slice_wall" "$full_wall") (goal: at most 0.25)"
[ "$tamsel_rss" -lt 10240 ] || bench_fail "peak memory ${tamsel_rss} KiB, goal below 10 MiB"
