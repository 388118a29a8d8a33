#!/usr/bin/env bash
# The data file was lost and no backup restored: the record manager cannot
# open it, nothing is applied and nothing is closed.
set -euo pipefail
# shellcheck source=tests/scenario/lib/rollforward.sh
source "$(dirname "$0")/lib/rollforward.sh"

"$kvn" create "$data"
apply "insert 01"
rm -f "$data"
expected_err=$(refused_line open 0 "at the open" 12)
run_tamsel cust.dat </dev/null
expect "$banner$start$count0$(refused 0 12)"$'\n\n' 1
[ ! -e "$data" ] || fail "a data file was made"
echo "ok ($scenario)"
