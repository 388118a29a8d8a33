#!/usr/bin/env bash
# A run cut short leaves its -wal beside the data file. A plain copy of the
# backup put in the file's place is not the backup: SQLite reads the stale
# log into it, here with the owner name that run set, and the roll forward
# is refused. kvn restore removes the old file's companions, and the roll
# forward gets everything back.
set -euo pipefail
# shellcheck source=tests/scenario/lib/rollforward.sh
source "$(dirname "$0")/lib/rollforward.sh"

"$kvn" create "$data"
backup
owner=$("$kvn" workload "$data" --log "$log" --ops 1500 --seed 3 --unfinished |
  sed -n 's/^owner //p' | tail -n 1)
[ -n "$owner" ] || fail "the workload set no owner name"
[ -e "$data-wal" ] || fail "the run cut short left no -wal"
# Opening the file would fold its log in: the state it holds is read from a
# copy of both, and the companions are kept to be put back.
mkdir "$tree/crashed" "$tree/stale"
cp "$data" "$data-wal" "$tree/crashed/"
cp "$data-wal" "$data-shm" "$tree/stale/"
"$kvn" dump "$tree/crashed/cust.dat" --owner "$owner" >"$tree/before.txt"
[ -s "$tree/before.txt" ] || fail "the workload left no records"

cp "$tree/cust.bak" "$data"
expected_err="tamsel: no owner name could be read for 'cust.dat': the input ended and none was given; give it with /o:NAME"$'\n'$(refused_line open 0 "at the open" 51)
run_tamsel cust.dat </dev/null
expect "$banner$start$prompt$count0$(refused 0 51)"$'\n\n' 1

cp "$tree/stale/"* "$tree/work/"
[ "$(ls "$tree/work")" = "$(printf 'cust.dat\ncust.dat-shm\ncust.dat-wal')" ] ||
  fail "the stale companions are not back: $(ls "$tree/work")"
lose_and_restore
[ "$(ls "$tree/work")" = cust.dat ] || fail "kvn restore left $(ls "$tree/work")"
cmp -s "$data" "$tree/cust.bak" || fail "the restored file is not the backup"
set_counts "$(log_entries)"
run_tamsel cust.dat </dev/null
expect "$banner$start$counts$success" 0
cmp -s "$tree/before.txt" <(dump --owner "$owner") || fail "the rolled-forward data file differs"
echo "ok ($scenario)"
