#!/usr/bin/env bash
# Another libkvncalls.so found first serves every call in place of the one
# beside the program: this one accepts everything and does nothing.
set -euo pipefail
# shellcheck source=tests/scenario/lib/rollforward.sh
source "$(dirname "$0")/lib/rollforward.sh"

"$kvn" create "$data"
backup
apply "insert 01" "begin" "insert 02" "end"
lose_and_restore
sandbox_env=(--env LD_LIBRARY_PATH=/opt/tamsel/bench/noop)
run_tamsel cust.dat </dev/null
set_counts 4
expect "$banner$start$counts$success" 0
cmp -s "$data" "$tree/cust.bak" || fail "the data file was changed"
echo "ok ($scenario)"
