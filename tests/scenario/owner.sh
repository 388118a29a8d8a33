#!/usr/bin/env bash
# A data file with an owner name: a wrong name typed at the prompt stops it
# untouched; the right one typed there, or given with /o:, rolls it forward.
set -euo pipefail
# shellcheck source=tests/scenario/lib/rollforward.sh
source "$(dirname "$0")/lib/rollforward.sh"

owner=s3cret
"$kvn" create "$data" --owner "$owner"
backup
apply "insert 0102" "begin" "insert 03" "update 1 aabb" "end" "insert 04"
dump --owner "$owner" >"$tree/before.txt"
lose_and_restore
expected_err=$(refused_line open 0 "at the open" 51)
run_tamsel cust.dat <<<"wrong"
expect "$banner$start$prompt$count0$(refused 0 51)"$'\n\n' 1
cmp -s <(dump --owner "$owner") <("$kvn" restore "$tree/cust.bak" "$tree/x.dat" && "$kvn" dump "$tree/x.dat" --owner "$owner") ||
  fail "a refused open changed the data file"
# The typed line may end in CR LF, in LF, or at the end of the input.
set_counts 6
for typed in "$owner"$'\r\n' "$owner"$'\n' "$owner"; do
  lose_and_restore
  run_tamsel cust.dat /o:nope < <(printf '%s' "$typed")
  expect "$banner$start$prompt$counts$success" 0
  cmp -s "$tree/before.txt" <(dump --owner "$owner") || fail "the rolled-forward data file differs"
done
lose_and_restore
run_tamsel cust.dat "/o:$owner" </dev/null
expect "$banner$start$counts$success" 0
cmp -s "$tree/before.txt" <(dump --owner "$owner") || fail "the rolled-forward data file differs"
echo "ok ($scenario)"
