#!/usr/bin/env bash
# One log, one process: a second roll forward, or kvn appending to the log,
# while tamsel holds it gets message 2 or fails, and changes nothing; tamsel
# while kvn holds the log likewise. Two roll forwards of two data files at
# once do not disturb each other.
set -euo pipefail
# shellcheck source=tests/scenario/lib/rollforward.sh
source "$(dirname "$0")/lib/rollforward.sh"

printf '\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG \\WORK\\ITEM.DAT=\\LOGS\\ITEM.LOG\r\n' >"$tree/KLOG/KLOG.CFG"
item=$tree/work/item.dat
"$kvn" create "$data"
"$kvn" create "$item"
backup
"$kvn" backup "$item" "$tree/item.bak"
apply "insert 01" "begin" "insert 02" "update 1 aa" "end"
printf '%s\n' "insert 0a" "insert 0b" "delete 1" | "$kvn" apply "$item" --log "$tree/logs/item.log"
snapshot() { cat "$data" "$log" | md5sum; }
before=$(snapshot)
# tamsel holds the log, its record manager paused at the first entry.
rm -f "$tree/paused" "$tree/resume"
sandbox_env=(--env LD_LIBRARY_PATH=/opt/tamsel/tests/scripted --env KVN_PAUSE_AT=2)
start_tamsel cust.dat
first=$sandbox
wait_for "$tree/paused" "the first roll forward did not start"
sandbox_env=()
expected_err="${locked_line}tamsel), as a roll forward or listing of it does"
run_tamsel cust.dat </dev/null
expect "$banner"$'\n'"$count0"$'Unable to open \\LOGS\\CUST.LOG Resource temporarily unavailable\n\n\n' 1
! printf 'insert 03\n' | "$kvn" apply "$data" --log "$log" 2>"$tree/kvn.err" ||
  fail "kvn appended to a log that tamsel holds"
grep -q "locked" "$tree/kvn.err" || fail "kvn: $(cat "$tree/kvn.err")"
[ "$(snapshot)" = "$before" ] || fail "the data file or the log changed"
touch "$tree/resume"
wait "$first" || fail "the first roll forward failed"

# kvn holds the log while it waits for its script.
mkfifo "$tree/script"
"$kvn" apply "$data" --log "$log" <"$tree/script" &
kvn_pid=$!
exec 6>"$tree/script"
# Looked for in the table of locks: trying the lock would race with kvn's own.
# The log's inode tells its lock from those that kvn takes on the data file.
log_lock="FLOCK *ADVISORY *WRITE $kvn_pid [0-9a-f]*:[0-9a-f]*:$(stat -c %i "$log") "
wait_until 10 "kvn does not hold the log" grep -q "$log_lock" /proc/locks
expected_err="${locked_line}kvn), as a roll forward or listing of it does"
run_tamsel cust.dat </dev/null
expect "$banner"$'\n'"$count0"$'Unable to open \\LOGS\\CUST.LOG Resource temporarily unavailable\n\n\n' 1
exec 6>&-
wait "$kvn_pid" || fail "kvn apply failed"
[ "$(snapshot)" = "$before" ] || fail "the data file or the log changed"

# Two data files rolled forward at once.
dump >"$tree/before.txt"
"$kvn" dump "$item" >"$tree/item-before.txt"
lose_and_restore
"$kvn" restore "$tree/item.bak" "$item"
"${sandboxed[@]}" "$tree" /work tamsel item.dat </dev/null \
  >"$tree/item.out" 2>&1 &
second=$!
run_tamsel cust.dat </dev/null
wait "$second" || fail "the roll forward of item.dat failed: $(cat "$tree/item.out")"
set_counts 5
expect "$banner$start$counts$success" 0
cmp -s "$tree/before.txt" <(dump) || fail "cust.dat differs"
cmp -s "$tree/item-before.txt" <("$kvn" dump "$item") || fail "item.dat differs"
echo "ok ($scenario)"
