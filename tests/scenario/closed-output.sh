#!/usr/bin/env bash
# Standard output is a pipe that nobody reads any more: the output is lost,
# but the whole log is still applied and the data file closed; standard
# error says why the run failed, once, and the status is 1. The log is long
# enough for the output to be written out before the end.
set -euo pipefail
# shellcheck source=tests/scenario/lib/rollforward.sh
source "$(dirname "$0")/lib/rollforward.sh"

"$kvn" create "$data"
backup
{ echo begin; seq 0 24999 | xargs printf 'insert %08x\n'; echo end; } |
  "$kvn" apply "$data" --log "$log"
apply "update 7 ff" "delete 9"
dump >"$tree/before.txt"
lose_and_restore
mkfifo "$tree/pipe"
exec 4<>"$tree/pipe" 5>"$tree/pipe" 4<&-
status=0
"${sandboxed[@]}" "$tree" /work tamsel cust.dat </dev/null >&5 2>"$tree/err" ||
  status=$?
exec 5>&-
[ "$status" -eq 1 ] || fail "status $status, expected 1"
[ "$(cat "$tree/err")" = "tamsel: standard output: Broken pipe" ] ||
  fail "standard error: $(cat "$tree/err")"
cmp -s "$tree/before.txt" <(dump) || fail "the rolled-forward data file differs"
[ ! -e "$data-wal" ] || fail "the data file was not closed"
echo "ok ($scenario)"
