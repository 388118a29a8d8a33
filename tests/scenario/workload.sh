#!/usr/bin/env bash
# A long random history: transactions that end and that abort, updates,
# deletes, an owner change; with --unfinished it stops inside a transaction
# as a crash would, and the roll forward must abort what the log left open.
set -euo pipefail
# shellcheck source=tests/scenario/lib/rollforward.sh
source "$(dirname "$0")/lib/rollforward.sh"

"$kvn" create "$data"
backup
flags=()
[ "$scenario" = unfinished ] && flags=(--unfinished)
owner=$("$kvn" workload "$data" --log "$log" --ops 10000 --seed 11 "${flags[@]}" |
  sed -n 's/^owner //p' | tail -n 1)
[ -n "$owner" ] || fail "the workload set no owner name"
dump --owner "$owner" >"$tree/before.txt"
[ -s "$tree/before.txt" ] || fail "the workload left no records"
n=$(log_entries)
[ "$n" -ge 10000 ] || fail "the log holds only $n entries"
lose_and_restore
[ -z "$(dump)" ] || fail "the backup is not empty"
run_tamsel cust.dat </dev/null
set_counts "$n"
expect "$banner$start$counts$success" 0
dump --owner "$owner" >"$tree/after.txt"
cmp -s "$tree/before.txt" "$tree/after.txt" || fail "the rolled-forward data file differs"
if [ "$scenario" = unfinished ]; then
  # Work goes on after the crash, logged to the same log; a later loss must
  # get that work back too, not abort it with the crashed transaction.
  apply "insert c0ffee" "begin" "insert 0dd5" "end"
  dump --owner "$owner" >"$tree/before.txt"
  set_counts "$(log_entries)"
  lose_and_restore
  run_tamsel cust.dat </dev/null
  expect "$banner$start$counts$success" 0
  cmp -s "$tree/before.txt" <(dump --owner "$owner") || fail "the work after the crash was lost"
fi
echo "ok ($scenario)"
