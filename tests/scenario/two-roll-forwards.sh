#!/usr/bin/env bash
# Two configuration entries lead to one data file (here through a link),
# each with a log of its own. While one roll forward has the data file open,
# the other is refused at the open and changes nothing; the first ends with
# exactly its own log applied.
set -euo pipefail
# shellcheck source=tests/scenario/lib/rollforward.sh
source "$(dirname "$0")/lib/rollforward.sh"

printf '\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG \\WORK\\ALIAS.DAT=\\LOGS\\ALIAS.LOG\r\n' >"$tree/KLOG/KLOG.CFG"
"$kvn" create "$data"
backup
# Outside transactions, so that nothing but the open can keep the second out.
seq 0 9999 | xargs printf 'insert %08x\n' | "$kvn" apply "$data" --log "$log"
dump >"$tree/before.txt"
n=$(log_entries)
lose_and_restore
printf '%s\n' "insert a1a5" "insert a1a5" | "$kvn" apply "$data" --log "$tree/logs/alias.log"
lose_and_restore
ln -s cust.dat "$tree/work/alias.dat"
start_tamsel cust.dat
first=$sandbox
wait_for "$data-wal" "the first roll forward did not open the data file"
program=$(program)
[ -n "$program" ] || fail "tamsel did not start"
# Held still with the data file open, so that the second run surely meets it.
kill -STOP "$program" 2>/dev/null || fail "the first roll forward ended before it was held"
expected_err=$(refused_line open 0 "at the open" 10 alias.dat)
run_tamsel alias.dat </dev/null
kill -CONT "$program"
printf -v alias_start '\nalias.dat roll forward in progress\naccording to \\LOGS\\ALIAS.LOG\n\n'
expect "$banner$alias_start$count0$(refused 0 10)"$'\n\n' 1
status=0
wait "$first" || status=$?
out=$(cat "$tree/out"; echo x)
out=${out%x}
set_counts "$n"
expect "$banner$start$counts$success" 0
cmp -s "$tree/before.txt" <(dump) || fail "the data file holds more than its own log"
echo "ok ($scenario)"
