#!/usr/bin/env bash
# A long history, then a wrong batch: a transaction that deletes three
# records. Found with the statistics and the filters, as a user would find
# it, and undone with /e: at the entry before its begin.
set -euo pipefail
# shellcheck source=tests/scenario/lib/rollforward.sh
source "$(dirname "$0")/lib/rollforward.sh"

command -v jq >/dev/null || fail "jq is missing: run scripts/setup"
"$kvn" create "$data"
backup
owner=$("$kvn" workload "$data" --log "$log" --ops 2000 --seed 31 | sed -n 's/^owner //p' | tail -n 1)
dump --owner "$owner" >"$tree/good.txt"
good=$(log_entries)
mapfile -t victims < <(head -n 3 "$tree/good.txt" | cut -d' ' -f1)
[ "${#victims[@]}" -eq 3 ] || fail "the history left fewer than 3 records"
apply "begin" "delete ${victims[0]}" "delete ${victims[1]}" "delete ${victims[2]}" "end"
! cmp -s "$tree/good.txt" <(dump --owner "$owner") || fail "the wrong batch changed nothing"

# A look at the whole log: its transactions and its deletes.
run_tamsel cust.dat --stats --json </dev/null
[ "$status" -eq 0 ] || fail "--stats --json ended with status $status"
entries=$(jq -r '.entries' "$tree/out")
[ "$entries" -eq $((good + 5)) ] || fail "--stats counts $entries entries, not $((good + 5))"
jq -e '.transactions.open == 0 and .end.end == "clean"' "$tree/out" >/dev/null ||
  fail "--stats: $(cat "$tree/out")"
# The last deletes, and the transaction they lie in.
run_tamsel cust.dat --op=delete --json </dev/null
begin=$(jq -r 'select(.entry) | .transaction' "$tree/out" | tail -n 1)
[ "$begin" -eq $((good + 1)) ] || fail "the last delete lies in transaction $begin, not $((good + 1))"
# That transaction whole: its begin, the three deletes and its end.
run_tamsel cust.dat --transaction="$begin" --json </dev/null
[ "$(jq -r 'select(.entry) | .name' "$tree/out" | tr '\n' ' ')" = "begin delete delete delete end " ] ||
  fail "transaction $begin holds $(jq -r 'select(.entry) | .name' "$tree/out" | tr '\n' ' ')"
# The changes of the first deleted record: the wrong delete is its last one.
position=$(jq -r 'select(.name == "delete") | .position' "$tree/out" | head -n 1)
run_tamsel cust.dat --position="$position" --json </dev/null
[ "$(jq -r 'select(.entry) | .entry' "$tree/out" | tail -n 1)" -eq $((begin + 1)) ] ||
  fail "the changes of record $position do not end with the wrong delete"

lose_and_restore
run_tamsel cust.dat "/e:$((begin - 1))" </dev/null
set_counts $((begin - 1))
expect "$banner$start$counts$success" 0
cmp -s "$tree/good.txt" <(dump --owner "$owner") ||
  fail "/e:$((begin - 1)) does not give the state before the wrong batch"
echo "ok ($scenario)"
