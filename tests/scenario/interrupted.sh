#!/usr/bin/env bash
# A stop in the middle of a long roll forward (SIGTERM here: a job that a
# script starts in the background ignores SIGINT): the entry in progress
# completes, the open transaction is aborted and the data file closed, so it
# opens cleanly; restoring the backup and rolling forward again gets back
# everything, as if the first try had never been made.
set -euo pipefail
# shellcheck source=tests/scenario/lib/rollforward.sh
source "$(dirname "$0")/lib/rollforward.sh"

"$kvn" create "$data"
backup
for ((t = 0; t < 40; t++)); do
  echo begin
  seq $((t * 1500)) $((t * 1500 + 1499)) | xargs printf 'insert %08x\n'
  echo end
done | "$kvn" apply "$data" --log "$log"
apply "update 7 ff" "delete 9"
dump >"$tree/before.txt"
n=$(log_entries)
# On a busy machine the whole run may be over before the signal comes: then
# it is tried again, a few times.
for ((try = 1; ; try++)); do
  lose_and_restore
  status=0
  start_tamsel cust.dat
  # Once the record manager has opened the data file, the signal comes,
  # sent to the sandbox's script, which hands it on.
  wait_for "$data-wal" "tamsel did not open the data file" or-end
  kill -TERM "$sandbox"
  wait "$sandbox" || status=$?
  [ "$status" -eq 0 ] && ((try < 5)) || break
done
[ "$status" -eq 143 ] || fail "status $status, expected 143"
[ "$(cat "$tree/err")" = "tamsel: interrupted: cust.dat is rolled forward only in part; restore its backup before you roll forward again" ] ||
  fail "standard error: $(cat "$tree/err")"
[ ! -e "$data-wal" ] || fail "the data file was not closed"
dump >"$tree/part.txt" || fail "the interrupted data file does not open"
! cmp -s "$tree/before.txt" "$tree/part.txt" || fail "the roll forward was not interrupted"
lose_and_restore
run_tamsel cust.dat </dev/null
set_counts "$n"
expect "$banner$start$counts$success" 0
cmp -s "$tree/before.txt" <(dump) || fail "the rolled-forward data file differs"
echo "ok ($scenario)"
