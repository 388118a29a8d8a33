#!/usr/bin/env bash
# Lists a log of 1,000,000 entries (45 data bytes, a 10-byte key, operations 2,
# 3 and 4) to /dev/null and compares the time with xxd over the same file, both
# in the same sandbox, measured in the same run, interleaved. Goal: a ratio of
# at most 0.09, peak memory below 10 MiB. Then lists only the last 100 entries
# (/b:) and compares that with the whole listing. Goal: a ratio of at most 0.25.
#   bench/listing.sh [ENTRIES] [RUNS]
# BENCH_BUILD names the build to use (build/ by default).
set -euo pipefail
cd "$(dirname "$0")/.."
entries=${1:-1000000}
runs=${2:-5}
. bench/lib.sh
"$build/bench/bench_make_log" "$entries" "$tree/logs/bench.log"

listing=$(sandboxed tamsel bench.dat /l)
dump=$(sandboxed xxd /logs/bench.log)
last_lines="$entries entries have been processed "$'\r\n'"Operation successful "$'\n\n'

# The whole listing and xxd's dump, each once with its output kept: the listing
# ends in its last lines, and the slice below must be its last blocks. The
# timed runs write theirs to /dev/null, since keeping 250 MB anywhere costs more
# time than the listing itself takes; each must write as many bytes as these.
check_listed() { ends_in "$1" "$last_lines" || bench_fail "the listing ends in [$(shows_end "$1")]"; }
timed listed "$listing"
xxd_reference "$dump"
check_tamsel() { [ "$tamsel_written" = "$listed_written" ]; }
check_full() { [ "$full_written" = "$listed_written" ]; }
pair "$runs" tamsel "$listing >/dev/null" xxd "$dump >/dev/null"

# The slice: the page header, then the whole listing's blocks from entry $first
# to its end, byte for byte. Its first run is compared with the whole listing,
# every timed one with that first run.
first=$((entries > 100 ? entries - 99 : 1))
slice=$(sandboxed tamsel bench.dat /l "/b:$first")
check_sliced() {
  local header dashes head_size block
  ends_in "$1" "$last_lines" || bench_fail "the slice ends in [$(shows_end "$1")]"
  # The page header ends in its line of dashes.
  header=$(grep -abm1 -- '^-----' "$1") || bench_fail "the slice has no page header"
  dashes=${header#*:}
  head_size=$((${header%%:*} + ${#dashes} + 1))
  block=$(tail -c +$((head_size + 1)) "$1" | head -n 1)
  [[ "$block" =~ ^\ *$first\  ]] || bench_fail "the slice's first block is not entry $first: $block"
  cmp -s "$1" <(head -c "$head_size" "$tree/listed.out"
    tail -c $(($(stat -c %s "$1") - head_size)) "$tree/listed.out") ||
    bench_fail "the slice is not the page header and the last blocks of the whole listing"
}
timed sliced "$slice"
rm -f "$tree/listed.out"
check_slice() { cmp -s "$1" "$tree/sliced.out"; }
pair "$runs" slice "$slice" full "$listing >/dev/null"

echo "log: $entries entries, $(stat -c %s "$tree/logs/bench.log") bytes"
echo "tamsel listing: ${tamsel_wall} s median, peak memory ${tamsel_rss} KiB"
echo "xxd:            ${xxd_wall} s median"
echo "ratio tamsel/xxd: ${tamsel_ratio} (median of $runs rounds; goal: at most 0.09)"
echo "listing from entry $first: ${slice_wall} s median, peak memory ${slice_rss} KiB"
echo "whole listing:             ${full_wall} s median"
echo "ratio slice/whole: ${slice_ratio} (median of $runs rounds; goal: at most 0.25)"
[ "$tamsel_rss" -lt 10240 ] || bench_fail "peak memory ${tamsel_rss} KiB, goal below 10 MiB"
