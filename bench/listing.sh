#!/usr/bin/env bash
# Lists a log of 1,000,000 entries (45 data bytes, a 10-byte key, operations 2,
# 3 and 4) to /dev/null and compares the time with xxd over the same file,
# measured in the same run, interleaved. Goal: a ratio of at most 0.09, peak
# memory below 10 MiB.
#   bench/listing.sh [ENTRIES] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
entries=${1:-1000000}
runs=${2:-5}
. bench/lib.sh
build/bench/bench_make_log "$entries" "$tree/logs/bench.log"

listing="scripts/sandbox-run '$tree' /work sh -c 'exec tamsel bench.dat /l'"
expect_tail "$listing" "$entries entries have been processed "$'\r\n'"Operation successful "$'\n\n'
pair "$runs" tamsel "$listing >/dev/null" xxd "exec xxd '$tree/logs/bench.log' >/dev/null"
echo "log: $entries entries, $(stat -c %s "$tree/logs/bench.log") bytes"
echo "tamsel listing: ${tamsel_wall} s median, peak memory ${tamsel_rss} KiB"
echo "xxd:            ${xxd_wall} s median"
echo "ratio tamsel/xxd: $(ratio "$tamsel_wall" "$xxd_wall") (goal: at most 0.09)"
[ "$tamsel_rss" -lt 10240 ] || bench_fail "peak memory ${tamsel_rss} KiB, goal below 10 MiB"
