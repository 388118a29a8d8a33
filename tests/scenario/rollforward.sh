#!/usr/bin/env bash
# One roll-forward scenario with the stand-in record manager:
#   rollforward.sh SCENARIO BUILD_DIR
# Each makes changes to a data file with logging, loses the file, restores its
# backup, rolls it forward with tamsel in a sandbox whose root is a fresh tree,
# and checks tamsel's whole output, its exit status and the data file.
set -euo pipefail
# The sandbox passes the locale on; the banner's byte is checked as the C locale has it.
export LC_ALL=C
scenario=$1
build=$(cd "$2" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
kvn=$build/kvn

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/KLOG" "$tree/logs" "$tree/work"
printf '\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\r\n' >"$tree/KLOG/KLOG.CFG"
data=$tree/work/cust.dat
log=$tree/logs/cust.log

fail() {
  echo "FAIL ($scenario): $*" >&2
  exit 1
}


# What tamsel wrote to standard error, with the process ids that may vary as
# PID and, with $any_entry set, the entry of a refusal as N.
shown_err() {
  local entry=
  [ -z "${any_entry:-}" ] || entry='s/ at entry [0-9]* / at entry N /'
  sed -e 's/(process [0-9]*, /(process PID, /' -e "${entry:-s/^//}" "$tree/err"
}
# The line on standard error beside message 7: the data file cust.dat, the
# operation's name and code, where, and the status.
refused_line() {
  printf 'tamsel: %s (/work/%s): the record manager refused %s (operation %d) %s with status %d' \
    "${5:-cust.dat}" "${5:-cust.dat}" "$1" "$2" "$3" "$4"
}
locked_line='tamsel: cannot open \LOGS\CUST.LOG (/logs/cust.log): another process holds it locked (process PID, '

# run_tamsel ARGS... : runs tamsel in the sandbox on the caller's standard input;
# sets out (standard output, byte for byte) and status. Standard error must
# be $expected_err, empty unless the caller sets it for this one run.
run_tamsel() {
  status=0
  "$top/scripts/sandbox-run" --build "$build" "${sandbox_env[@]}" "$tree" /work tamsel "$@" \
    >"$tree/out" 2>"$tree/err" ||
    status=$?
  out=$(cat "$tree/out"; echo x)
  out=${out%x}
  [ "$(shown_err)" = "${expected_err:-}" ] ||
    fail "tamsel wrote to standard error: $(cat "$tree/err")"
  expected_err=
}

expect() {
  local expected=$1 expected_status=$2
  if [ "$out" != "$expected" ]; then
    diff <(printf '%s' "$expected" | od -c) <(printf '%s' "$out" | od -c) | head -20 >&2
    fail "unexpected output"
  fi
  [ "$status" -eq "$expected_status" ] || fail "status $status, expected $expected_status"
}

# The banner, byte for byte, as the C++ tests read it too.
banner=$(cat "$top/tests/texts/banner"; echo x)
banner=${banner%x}
printf -v start '\ncust.dat roll forward in progress\naccording to \\LOGS\\CUST.LOG\n\n'
printf -v success 'Operation successful \n\n'
printf -v prompt '*** Invalid owner, enter correct owner: '
printf -v count0 '0 entries have been processed \r\n'
# Message 7 for operation $1 and status $2.
refused() { printf 'Korvane error: Operation code: %3d bStatus code: %3d\n\n' "$1" "$2"; }

# The progress lines and the final count of a roll forward of N entries, in
# the variable counts.
set_counts() {
  local n=$1 k
  counts=
  for ((k = 0; k < n; k += 10)); do counts+="$k entries have been processed "$'\r'; done
  counts+="$n entries have been processed "$'\r\n'
}

# The number of entries in the log, as its listing counts them.
log_entries() {
  run_tamsel cust.dat /l </dev/null
  [ "$status" -eq 0 ] || fail "the log does not list cleanly"
  tr '\r' '\n' <"$tree/out" | sed -n 's/^\([0-9]*\) entries have been processed $/\1/p' | tail -n 1
}

dump() { "$kvn" dump "$data" "$@"; }

backup() { "$kvn" backup "$data" "$tree/cust.bak"; }

# The backup put back in the data file's place. A -wal left beside the file by a
# run cut short would be read into a plain copy (scenario stale-wal): kvn
# restore removes the old file's companions with it.
lose_and_restore() { "$kvn" restore "$tree/cust.bak" "$data"; }

# start_tamsel ARGS... : starts tamsel in the sandbox in the background, output to
# $tree/out and $tree/err; sets sandbox (the sandbox's process id).
start_tamsel() {
  "$top/scripts/sandbox-run" --build "$build" "${sandbox_env[@]}" "$tree" /work tamsel "$@" \
    </dev/null >"$tree/out" 2>"$tree/err" &
  sandbox=$!
}

# The program itself, inside the sandbox started last (the script's bwrap's
# child); empty until it runs.
program_pid() {
  local child pid=
  for child in $(cat "/proc/$sandbox/task/$sandbox/children" 2>/dev/null); do
    [ "$(cat "/proc/$child/comm" 2>/dev/null)" = bwrap ] || continue
    read -r pid _ <"/proc/$child/task/$child/children" 2>/dev/null || true
  done
  echo "$pid"
}

# sandbox_over: true once the sandbox started last has ended (bash may have
# reaped it already; its status still waits for `wait`).
sandbox_over() {
  local state=
  read -r _ _ state _ <"/proc/$sandbox/stat" 2>/dev/null || true
  [ -z "$state" ] || [ "$state" = Z ]
}

# wait_for FILE WHAT [or-end] : waits up to 10 s for FILE to appear, or with
# or-end also for the sandbox started last to end; fails with WHAT.
wait_for() {
  for ((i = 0; i < 1000; i++)); do
    [ ! -e "$1" ] || return 0
    [ -z "${3:-}" ] || ! sandbox_over || return 0
    sleep 0.01
  done
  fail "$2"
}

# apply SCRIPT-LINES... : carries out the lines through the record manager, logged.
apply() { printf '%s\n' "$@" | "$kvn" apply "$data" --log "$log" ${owner:+--owner "$owner"}; }

owner=
sandbox_env=()
case "$scenario" in
  workload | unfinished)
    # A long random history: transactions that end and that abort, updates,
    # deletes, an owner change; with --unfinished it stops inside a transaction
    # as a crash would, and the roll forward must abort what the log left open.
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
    ;;

  owner)
    # A data file with an owner name: a wrong name typed at the prompt stops it
    # untouched; the right one typed there, or given with /o:, rolls it forward.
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
    ;;

  missing)
    # The data file was lost and no backup restored: the record manager cannot
    # open it, nothing is applied and nothing is closed.
    "$kvn" create "$data"
    apply "insert 01"
    rm -f "$data"
    expected_err=$(refused_line open 0 "at the open" 12)
    run_tamsel cust.dat </dev/null
    expect "$banner$start$count0$(refused 0 12)"$'\n\n' 1
    [ ! -e "$data" ] || fail "a data file was made"
    ;;

  refusal)
    # The restored file lacks a record that the log updates: the record manager
    # refuses the repositioning at the third entry, inside a transaction, which
    # is aborted; the data file is closed and no success is reported.
    "$kvn" create "$data"
    printf '%s\n' "insert 11" "insert 22" | "$kvn" apply "$data" --log "$tree/setup.log"
    backup
    apply "begin" "update 1 aa" "update 2 bb" "end" "insert 33"
    lose_and_restore
    printf '%s\n' "delete 2" | "$kvn" apply "$data" --log "$tree/sabotage.log"
    dump >"$tree/before.txt"
    expected_err=$(refused_line get-by-position 23 "at entry 3" 4)
    run_tamsel cust.dat </dev/null
    expect "$banner$start""0 entries have been processed "$'\r'"2 entries have been processed "$'\r\n'"$(refused 23 4)"$'\n\n' 1
    cmp -s "$tree/before.txt" <(dump) || fail "the aborted transaction left changes behind"
    [ ! -e "$data-wal" ] || fail "the data file was not closed"
    ;;

  closed-output)
    # Standard output is a pipe that nobody reads any more: the output is lost,
    # but the whole log is still applied and the data file closed; standard
    # error says why the run failed, once, and the status is 1. The log is long
    # enough for the output to be written out before the end.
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
    "$top/scripts/sandbox-run" --build "$build" "$tree" /work tamsel cust.dat </dev/null >&5 2>"$tree/err" ||
      status=$?
    exec 5>&-
    [ "$status" -eq 1 ] || fail "status $status, expected 1"
    [ "$(cat "$tree/err")" = "tamsel: standard output: Broken pipe" ] ||
      fail "standard error: $(cat "$tree/err")"
    cmp -s "$tree/before.txt" <(dump) || fail "the rolled-forward data file differs"
    [ ! -e "$data-wal" ] || fail "the data file was not closed"
    ;;

  interrupted)
    # A stop in the middle of a long roll forward (SIGTERM here: a job that a
    # script starts in the background ignores SIGINT): the entry in progress
    # completes, the open transaction is aborted and the data file closed, so it
    # opens cleanly; restoring the backup and rolling forward again gets back
    # everything, as if the first try had never been made.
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
    ;;

  killed)
    # The machine dies in the middle of a roll forward (SIGKILL at a random
    # moment, as many times as the time allows): the data file still opens, with
    # the owner name in force at that moment, and restoring the backup and
    # rolling forward again gives exactly the uninterrupted result.
    "$kvn" create "$data"
    backup
    "$kvn" workload "$data" --log "$log" --ops 5000 --seed 23 >"$tree/owners"
    owners=("" $(sed -n 's/^owner //p' "$tree/owners"))
    [ ${#owners[@]} -ge 2 ] || fail "the workload set no owner name"
    last_owner=${owners[-1]}
    dump --owner "$last_owner" >"$tree/before.txt"
    set_counts "$(log_entries)"
    # wait_for_program: until the program of the sandbox started last runs, with
    # its pid in $program; false, with $program empty, when on a busy machine the
    # whole run was over before it was seen.
    wait_for_program() {
      local end=$((SECONDS + 30))
      while ((SECONDS < end)); do
        program=$(program_pid)
        [[ "$(readlink "/proc/${program:-0}/exe" 2>/dev/null)" != */tamsel ]] || return 0
        if sandbox_over; then
          program=
          return 1
        fi
        sleep 0.001
      done
      fail "tamsel did not start"
    }
    # How long a whole roll forward takes here, once it runs: the kills fall within it.
    lose_and_restore
    start_tamsel cust.dat
    wait_for_program || true
    started=$(date +%s%N)
    wait "$sandbox" || fail "the uninterrupted roll forward failed"
    span=$((($(date +%s%N) - started) / 1000000 + 1))
    RANDOM=7
    kills=0
    late=0
    deadline=$((SECONDS + 20))
    while ((SECONDS < deadline && kills < 40)); do
      lose_and_restore
      start_tamsel cust.dat
      delay=$((RANDOM % span))
      if wait_for_program; then
        sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
        kill -KILL "$program" 2>/dev/null || true
      fi
      status=0
      wait "$sandbox" || status=$?
      if [ "$status" -eq 0 ]; then
        late=$((late + 1))  # it had finished: no kill point
      else
        kills=$((kills + 1))
        opened=
        for name in "${owners[@]}"; do
          if "$kvn" dump "$data" ${name:+--owner "$name"} >/dev/null 2>&1; then
            opened=yes
            break
          fi
        done
        [ -n "$opened" ] || fail "kill point $kills: the data file does not open"
      fi
      lose_and_restore
      run_tamsel cust.dat </dev/null
      expect "$banner$start$counts$success" 0
      cmp -s "$tree/before.txt" <(dump --owner "$last_owner") ||
        fail "kill point $kills: rolled forward again, the data file differs"
    done
    [ "$kills" -ge 5 ] || fail "only $kills kill points ($late runs ended first)"
    echo "kill points survived: $kills (runs that ended before the kill: $late; a whole run: $span ms)"
    ;;

  concurrent)
    # One log, one process: a second roll forward, or kvn appending to the log,
    # while tamsel holds it gets message 2 or fails, and changes nothing; tamsel
    # while kvn holds the log likewise. Two roll forwards of two data files at
    # once do not disturb each other.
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
    for ((i = 0; i < 1000; i++)); do
      ! grep -q "$log_lock" /proc/locks || break
      sleep 0.01
    done
    grep -q "$log_lock" /proc/locks || fail "kvn does not hold the log"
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
    "$top/scripts/sandbox-run" --build "$build" "$tree" /work tamsel item.dat </dev/null \
      >"$tree/item.out" 2>&1 &
    second=$!
    run_tamsel cust.dat </dev/null
    wait "$second" || fail "the roll forward of item.dat failed: $(cat "$tree/item.out")"
    set_counts 5
    expect "$banner$start$counts$success" 0
    cmp -s "$tree/before.txt" <(dump) || fail "cust.dat differs"
    cmp -s "$tree/item-before.txt" <("$kvn" dump "$item") || fail "item.dat differs"
    ;;

  stale-wal)
    # A run cut short leaves its -wal beside the data file. A plain copy of the
    # backup put in the file's place is not the backup: SQLite reads the stale
    # log into it, here with the owner name that run set, and the roll forward
    # is refused. kvn restore removes the old file's companions, and the roll
    # forward gets everything back.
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
    ;;

  replaced)
    # Another libkvncalls.so found first serves every call in place of the one
    # beside the program: this one accepts everything and does nothing.
    "$kvn" create "$data"
    backup
    apply "insert 01" "begin" "insert 02" "end"
    lose_and_restore
    sandbox_env=(--env LD_LIBRARY_PATH=/opt/tamsel/bench/noop)
    run_tamsel cust.dat </dev/null
    set_counts 4
    expect "$banner$start$counts$success" 0
    cmp -s "$data" "$tree/cust.bak" || fail "the data file was changed"
    ;;

  two-roll-forwards)
    # Two configuration entries lead to one data file (here through a link),
    # each with a log of its own. While one roll forward has the data file open,
    # the other is refused at the open and changes nothing; the first ends with
    # exactly its own log applied.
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
    program=$(program_pid)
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
    ;;

  restore-race)
    # kvn restore started while a roll forward starts: the roll forward either
    # opens the restored file or holds the data file, so that the restore is
    # refused; never do both succeed with the roll forward applied to a file
    # that the restore then replaced. Random delays for RACE_SECONDS (20 by
    # default; more for a longer run).
    "$kvn" create "$data"
    backup
    { echo begin; seq 0 19997 | xargs printf 'insert %08x\n'; echo end; } |
      "$kvn" apply "$data" --log "$log"
    dump >"$tree/before.txt"
    set_counts "$(log_entries)"
    RANDOM=$$
    runs=0
    declare -A outcomes=()
    deadline=$((SECONDS + ${RACE_SECONDS:-20}))
    while ((SECONDS < deadline || runs < 10)); do
      lose_and_restore
      start_tamsel cust.dat
      delay=$((RANDOM % 31))
      sleep "0.$(printf '%03d' "$delay")"
      restored=0
      "$kvn" restore "$tree/cust.bak" "$data" 2>"$tree/restore.err" || restored=$?
      status=0
      wait "$sandbox" || status=$?
      out=$(cat "$tree/out"; echo x)
      out=${out%x}
      runs=$((runs + 1))
      if [ "$status" -eq 0 ]; then
        [ "$out" = "$banner$start$counts$success" ] || fail "run $runs: unexpected output"
        # Whatever the restore did, the data file holds the roll forward.
        cmp -s "$tree/before.txt" <(dump) ||
          fail "run $runs (delay $delay ms): both succeeded, the roll forward is lost (restore: $restored)"
      else
        [ "$restored" -eq 0 ] || fail "run $runs: both failed"
      fi
      [ "$restored" -eq 0 ] || grep -q "(status 10)" "$tree/restore.err" ||
        fail "run $runs: restore: $(cat "$tree/restore.err")"
      outcomes["tamsel $status, restore $restored"]=$((${outcomes["tamsel $status, restore $restored"]:-0} + 1))
    done
    for k in "${!outcomes[@]}"; do echo "$k: ${outcomes[$k]} runs"; done
    ;;

  full-disk)
    # The data file on a disk that fills. Inside the transaction: the refused
    # commit is the one message, since the record manager has already rolled
    # the transaction back and the abort finds nothing left to do. At the close:
    # the data file cannot take in its -wal, and the close says so instead of a
    # success; the -wal holds the work, and any open and close with room enough
    # (kvn dump here) folds it in.
    "$kvn" create "$tree/full.dat"
    "$kvn" backup "$tree/full.dat" "$tree/cust.bak"
    record=$(printf 'a%.0s' $(seq 990) | xxd -p | tr -d '\n')
    { echo begin; for ((i = 0; i < 200; i++)); do printf 'insert %s%08x\n' "$record" "$i"; done; echo end; } |
      "$kvn" apply "$tree/full.dat" --log "$log"
    "$kvn" dump "$tree/full.dat" >"$tree/before.txt"
    "$kvn" dump "$tree/cust.bak" >"$tree/backup.txt"
    # on_small_disk BYTES : restores the backup in /work, a disk of BYTES bytes,
    # rolls it forward there and keeps what is left in /work in $tree/kept.
    on_small_disk() {
      rm -rf "$tree/kept"
      mkdir "$tree/kept"
      status=0
      "$top/scripts/sandbox-run" --build "$build" --small-disk /work "$1" "$tree" /work sh -c \
        'kvn restore /cust.bak cust.dat && tamsel cust.dat </dev/null >/out 2>/err; s=$?; cp -p /work/* /kept/; exit $s' ||
        status=$?
      out=$(cat "$tree/out"; echo x)
      out=${out%x}
      [ "$(any_entry=1 shown_err)" = "$expected_err" ] ||
        fail "tamsel wrote to standard error: $(cat "$tree/err")"
    }
    expected_err=$(refused_line end 20 "at entry N" 16)
    on_small_disk 170000
    set_counts 201
    expect "$banner$start$counts$(refused 20 16)"$'\n\n' 1
    [ "$(ls "$tree/kept")" = cust.dat ] || fail "the data file was not closed: $(ls "$tree/kept")"
    cmp -s "$tree/backup.txt" <("$kvn" dump "$tree/kept/cust.dat") || fail "the refused transaction left changes"
    expected_err=$(refused_line close 1 "at the end of the log" 16)
    on_small_disk 400000
    set_counts 202
    expect "$banner$start$counts$(refused 1 16)"$'\n\n' 1
    # The -shm only indexes the -wal; it may stay or go.
    [ "$(ls "$tree/kept" | grep -v -- -shm)" = "$(printf 'cust.dat\ncust.dat-wal')" ] ||
      fail "kept: $(ls "$tree/kept")"
    cmp -s "$tree/before.txt" <("$kvn" dump "$tree/kept/cust.dat") || fail "the -wal does not hold the roll forward"
    [ "$(ls "$tree/kept")" = cust.dat ] || fail "the -wal was not folded in: $(ls "$tree/kept")"
    ;;

  find-wrong-batch)
    # A long history, then a wrong batch: a transaction that deletes three
    # records. Found with the statistics and the filters, as a user would find
    # it, and undone with /e: at the entry before its begin.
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
    ;;

  undo-wrong-change)
    # A good history, then a wrong batch logged after it. Rolled forward from the
    # backup with /e: at the last good entry, the data file is as it was before
    # the batch. And for any end entry, the roll forward gives what the roll
    # forward of the log cut right after that entry gives: a transaction that the
    # end entry cuts is undone, as one that a cut log leaves open is.
    printf '\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG \\WORK\\CUT.DAT=\\LOGS\\CUT.LOG\r\n' >"$tree/KLOG/KLOG.CFG"
    cut=$tree/work/cut.dat
    cut_log=$tree/logs/cut.log
    printf -v cut_start '\ncut.dat roll forward in progress\naccording to \\LOGS\\CUT.LOG\n\n'
    "$kvn" create "$data"
    backup
    # Entries 1-3, 4-8 (a transaction), 9-10, 11-15 (one that aborts), 16-17,
    # 18-21 (a transaction), 22.
    apply "insert 0a01" "insert 0a02" "insert 0a03"
    apply "begin" "insert 0b04" "update 1 b1b1" "delete 2" "end"
    apply "update 3 c3" "insert 0c05"
    apply "begin" "insert 0d06" "update 3 d3d3" "delete 1" "abort"
    apply "insert 0e07" "delete 5"
    apply "begin" "update 4 f4" "insert 0f08" "end"
    apply "update 7 a7a7a7"
    good=$(log_entries)
    [ "$good" -eq 22 ] || fail "the good history logged $good entries, not 22"
    dump >"$tree/good.txt"
    # The wrong batch: entries 23-27 (a transaction of deletes), 28-30.
    apply "begin" "delete 1" "delete 3" "delete 4" "end"
    apply "delete 6" "update 7 dead" "insert 0bad"
    ! cmp -s "$tree/good.txt" <(dump) || fail "the wrong batch changed nothing"

    lose_and_restore
    run_tamsel cust.dat "/e:$good" </dev/null
    set_counts "$good"
    expect "$banner$start$counts$success" 0
    cmp -s "$tree/good.txt" <(dump) || fail "/e:$good does not give the state before the wrong batch"

    # Where each entry of the log ends, read from its lengths: ends[K] is the
    # offset of the byte after entry K (ends[0], the header's end), ops[K] its
    # operation. The log is small, so its bytes are taken in one go.
    bytes=($(od -An -v -tu1 "$log"))
    [ "${bytes[*]:0:4}" = "75 76 79 71" ] || fail "the log does not start with KLOG"
    u16() { echo $((bytes[$1] | bytes[$1 + 1] << 8)); }
    ends=(40)
    ops=(-)
    while ((ends[-1] < ${#bytes[@]})); do
      at=${ends[-1]}
      ops+=("$(u16 "$at")")
      at=$((at + 22 + $(u16 $((at + 20)))))  # the head and its skipped block
      at=$((at + 2 + $(u16 "$at")))           # the data
      key=$(u16 "$at")
      ((key < 0x8000)) || key=0               # a negative key length: no key
      at=$((at + 2 + key + 2))                # the key and the trailing bytes
      ((at <= ${#bytes[@]})) || fail "the log ends in part of entry ${#ops[@]}"
      ends+=("$at")
    done
    last=$((${#ends[@]} - 1))
    [ "${ops[*]:1}" = "2 2 2 19 2 3 4 20 3 2 19 2 3 4 21 2 4 19 3 2 20 3 19 4 4 4 20 4 3 2" ] ||
      fail "the log holds operations ${ops[*]:1}"
    [ "$last" -eq "$(log_entries)" ] || fail "$last entries read from the lengths, the listing counts $(log_entries)"

    # Entries after the end entry are never read: behind the last good entry,
    # a log cut in the middle of an entry.
    head -c $((ends[good] + 10)) "$log" >"$cut_log"
    "$kvn" restore "$tree/cust.bak" "$cut"
    run_tamsel cut.dat "/E:$good" </dev/null
    expect "$banner$cut_start$counts$success" 0
    cmp -s "$tree/good.txt" <("$kvn" dump "$cut") || fail "a damaged tail after the end entry changed the roll forward"

    # Each line: the end entry as given, and the entry that began the
    # transaction it cuts (- for none). Past the log's end, the whole log is the cut.
    while read -r -u 3 option begun; do
      n=$((10#${option#/?:}))
      reached=$((n < last ? n : last))
      lose_and_restore
      run_tamsel cust.dat "$option" </dev/null
      set_counts "$reached"
      note=
      [ "$begun" = - ] || note="Stopped after entry $n: the transaction begun at entry $begun is undone"$'\n'
      ((n <= last)) || note="The log ends after entry $last, before the end entry $n"$'\n'
      expect "$banner$start$counts$note$success" 0
      head -c "${ends[reached]}" "$log" >"$cut_log"
      "$kvn" restore "$tree/cust.bak" "$cut"
      run_tamsel cut.dat </dev/null
      expect "$banner$cut_start$counts$success" 0
      cmp -s <("$kvn" dump "$cut") <(dump) || fail "$option differs from the log cut after entry $reached"
    done 3<<'EOF'
/e:1 -
/e:4 4
/E:0006 4
/e:8 -
/e:9 -
/e:13 11
/e:15 -
/e:25 23
/e:30 -
/e:31 -
/e:9223372036854775807 -
EOF
    ;;

  *)
    fail "no such scenario"
    ;;
esac
echo "ok ($scenario)"
