#!/usr/bin/env bash
# The listing forms of a log of 1,000,000 entries (45 data bytes, a 10-byte key,
# operations 2, 3 and 4), each paired with the full listing (/l) in the same
# sandbox, measured in the same run, interleaved:
#   --json to /dev/null: goal a ratio of at most 2.0, peak memory below 8 MiB;
#   --stats: goal a ratio of at most 0.4;
#   /l with a filter that matches nothing (--contains-hex of 6 bytes that the
#   log does not hold): goal a ratio of at most 0.5.
# For scale, the fastest pass over the log, /l with /b: past its end, paired
# with the full listing too.
#   bench/json_stats.sh [ENTRIES] [RUNS]
# BENCH_BUILD names the build to use (build/ by default).
set -euo pipefail
cd "$(dirname "$0")/.."
entries=${1:-1000000}
runs=${2:-5}
. bench/lib.sh
"$build/bench/bench_make_log" "$entries" "$tree/logs/bench.log"

listing=$(sandboxed tamsel bench.dat /l)
json=$(sandboxed tamsel bench.dat --json)
stats=$(sandboxed tamsel bench.dat --stats)
absent=ffffffffffff
filtered=$(sandboxed tamsel bench.dat /l "--contains-hex=$absent")
last_lines="$entries entries have been processed "$'\r\n'"Operation successful "$'\n\n'
json_end="{\"end\": \"clean\", \"entries\": $entries, \"error\": null, \"message\": null, \"offset\": null}"$'\n'

# Each form once with its output kept and checked; the timed runs of the
# listing and of --json write to /dev/null, and must write as many bytes.
check_listed() { ends_in "$1" "$last_lines" || bench_fail "the listing ends in [$(shows_end "$1")]"; }
timed listed "$listing"
check_jsoned() {
  ends_in "$1" "$json_end" || bench_fail "the JSON ends in [$(shows_end "$1")]"
  [ "$(wc -l <"$1")" -eq $((entries + 2)) ] || bench_fail "the JSON holds $(wc -l <"$1") lines"
}
timed jsoned "$json"
rm -f "$tree/listed.out" "$tree/jsoned.out"
check_full() { [ "$full_written" = "$listed_written" ]; }
check_json() { [ "$json_written" = "$jsoned_written" ]; }
check_stats() {
  ends_in "$1" "$last_lines" && grep -q "^ total  *$entries  *100.0%" "$1" ||
    bench_fail "the statistics are not those of $entries entries: $(head -c 800 "$1")"
}
# Nothing matches: the page header, then at once the count of every entry read.
check_filtered() {
  ends_in "$1" "$last_lines" && [ "$(grep -c '^----' "$1")" -eq 1 ] &&
    [ "$(wc -l <"$1")" -eq 14 ] || bench_fail "the filter matched: $(head -c 800 "$1")"
}
pair "$runs" json "$json >/dev/null" full "$listing >/dev/null"
json_vs_full=$json_ratio
json_full_wall=$full_wall
pair "$runs" stats "$stats" full "$listing >/dev/null"
stats_full_wall=$full_wall
pair "$runs" filtered "$filtered" full "$listing >/dev/null"
filtered_full_wall=$full_wall
# For scale: the fastest pass over the log there was, /l with /b: past its end,
# which measures the entries' lengths and nothing else.
passed=$(sandboxed tamsel bench.dat /l "/b:$((entries + 1))")
check_passed() {
  ends_in "$1" "The log ends after entry $entries, before the begin entry $((entries + 1))"$'\n'"Operation successful "$'\n\n' ||
    bench_fail "the pass ends in [$(shows_end "$1")]"
}
pair "$runs" passed "$passed" full "$listing >/dev/null"

echo "log: $entries entries, $(stat -c %s "$tree/logs/bench.log") bytes"
echo "--json:   ${json_wall} s median, peak memory ${json_rss} KiB; whole listing ${json_full_wall} s"
echo "ratio --json/listing: ${json_vs_full} (median of $runs rounds; goal: at most 2.0, memory below 8192 KiB)"
echo "--stats:  ${stats_wall} s median, peak memory ${stats_rss} KiB; whole listing ${stats_full_wall} s"
echo "ratio --stats/listing: ${stats_ratio} (median of $runs rounds; goal: at most 0.4)"
echo "filter matching nothing (--contains-hex=$absent): ${filtered_wall} s median; whole listing ${filtered_full_wall} s"
echo "ratio filter/listing: ${filtered_ratio} (median of $runs rounds; goal: at most 0.5)"
echo "for scale, /l /b:$((entries + 1)): ${passed_wall} s median; whole listing ${full_wall} s; ratio ${passed_ratio}"
