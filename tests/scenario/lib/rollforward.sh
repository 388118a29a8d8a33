# The roll-forward scenarios' library: a tree with one data file, cust.dat,
# and its log, made with the stand-in record manager (kvn); tamsel run on it in
# a sandbox whose root is the tree; its whole output, exit status and data file
# checked.
# shellcheck shell=bash
# The variables it sets are for the scenarios, the ones it reads are theirs.
# shellcheck disable=SC2034,SC2154
# shellcheck source=tests/scenario/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/KLOG" "$tree/logs" "$tree/work"
printf '\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\r\n' >"$tree/KLOG/KLOG.CFG"
data=$tree/work/cust.dat
log=$tree/logs/cust.log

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
  "${sandboxed[@]}" "${sandbox_env[@]}" "$tree" /work tamsel "$@" \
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
  "${sandboxed[@]}" "${sandbox_env[@]}" "$tree" /work tamsel "$@" \
    </dev/null >"$tree/out" 2>"$tree/err" &
  sandbox=$!
}

# wait_for FILE WHAT [or-end] : waits up to 10 s for FILE to appear, or with
# or-end also for the sandbox started last to end (the caller then tells a run
# that ended first by its status); fails with WHAT.
wait_for() {
  if [ -n "${3:-}" ]; then
    wait_until 10 "$2" exists_or_over "$1"
  else
    wait_until 10 "$2" test -e "$1"
  fi
}
exists_or_over() { [ -e "$1" ] || sandbox_over; }

# wait_for_program: until the program of the sandbox started last runs, with
# its pid in $program; false, with $program empty, when on a busy machine the
# whole run was over before it was seen.
wait_for_program() {
  wait_until 30 "tamsel did not start" program_or_over
  [ -n "$program" ]
}
program_or_over() {
  program=$(program)
  [ -n "$program" ] || sandbox_over
}

# apply SCRIPT-LINES... : carries out the lines through the record manager, logged.
apply() { printf '%s\n' "$@" | "$kvn" apply "$data" --log "$log" ${owner:+--owner "$owner"}; }

owner=
