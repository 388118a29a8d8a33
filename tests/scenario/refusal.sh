#!/usr/bin/env bash
# The restored file lacks a record that the log updates: the record manager
# refuses the repositioning at the third entry, inside a transaction, which
# is aborted; the data file is closed and no success is reported.
set -euo pipefail
# shellcheck source=tests/scenario/lib/rollforward.sh
source "$(dirname "$0")/lib/rollforward.sh"

"$kvn" create "$data"
printf '%s\n' "insert 11" "insert 22" | "$kvn" apply "$data" --log "$tree/setup.log"
backup
apply "begin" "update 1 aa" "update 2 bb" "end" "insert 33"
lose_and_restore
printf '%s\n' "delete 2" | "$kvn" apply "$data" --log "$tree/sabotage.log"
dump >"$tree/before.txt"
expected_err=$(refused_line get-by-position 23 "at entry 3" 4)
run_tamsel cust.dat </dev/null
expect "$banner$start""0 entries have been processed "$'\r'"2 entries have been processed "$'\r\n'"$(refused 23 4)"$'\n\n' 1
cmp -s "$tree/before.txt" <(dump) || fail "the aborted transaction left changes behind"
[ ! -e "$data-wal" ] || fail "the data file was not closed"
echo "ok ($scenario)"
