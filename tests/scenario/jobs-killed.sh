#!/usr/bin/env bash
# A worker killed with SIGKILL: the other data files complete, the killed one
# is named on standard error, and the status is 1.
set -euo pipefail
# shellcheck source=tests/scenario/lib/jobs.sh
source "$(dirname "$0")/lib/jobs.sh"

ten_files_and_reference
# has_data_file PID: whether the worker PID has a data file open, which it has
# from its open to its close, before it reports the data file done.
has_data_file() { find "/proc/$1/fd" -lname '*/work/f*.dat' 2>/dev/null | grep -q .; }
# victim_or_over: true with a worker in $victim that is stopped (SIGSTOP) with
# its data file open, so that the kill finds it so too; or with $victim empty
# once the run has ended (tried again then). A worker that closed its data
# file between the look and the stop goes on, and is looked at again.
victim_or_over() {
  local pid
  victim=
  for pid in $(workers); do
    has_data_file "$pid" || continue
    kill -STOP "$pid" 2>/dev/null || continue
    if has_data_file "$pid"; then
      victim=$pid
      return 0
    fi
    kill -CONT "$pid" 2>/dev/null || true
  done
  sandbox_over
}
for ((try = 1; ; try++)); do
  restore_all
  start_tamsel @all.lst --jobs=4
  # A worker that has its data file open is killed, as soon as there is one:
  # the run lasts a second or so, and the output of a list run on workers
  # comes only as each data file is done, so waiting for its progress lines
  # first leaves too little of the run on a busy machine.
  # A worker holds its data file open only while it rolls it forward: looked
  # for again at once.
  wait_step=0 wait_until 30 "no worker opened its data file" victim_or_over
  [ -n "$victim" ] && kill -KILL "$victim" 2>/dev/null && break
  wait "$sandbox" || true
  ((try < 5)) || fail "the run was always over before a worker could be killed"
done
status=0
wait "$sandbox" || status=$?
[ "$status" = 1 ] || fail "status $status after a worker was killed, expected 1"
killed=$(sed -n 's/^tamsel: the worker process that handled \(.*\) was killed by signal 9 (Killed) after entry [0-9]* was applied; whether the call in flight was applied cannot be known: restore \1 and roll it forward again$/\1/p' "$tree/run.err")
[ -n "$killed" ] || fail "no line names the killed data file: $(cat "$tree/run.err")"
[ "$(wc -l <"$tree/run.err")" = 1 ] || fail "more on standard error: $(cat "$tree/run.err")"
[ "$(grep -c '^Operation successful $' "$tree/run.out")" = 9 ] ||
  fail "the other data files did not all complete"
# Every other data file is complete; the killed one, restored and rolled
# forward again, is too.
"$kvn" restore "$tree/backups/$killed" "$tree/work/$killed"
printf '%s\n' "$killed" >"$tree/work/again.lst"
run_tamsel again /dev/null @again.lst --jobs=4
[ "$(cat "$tree/again.status")" = 0 ] || fail "the killed data file did not roll forward again"
dump_all >"$tree/after.dump"
cmp -s "$tree/reference.dump" "$tree/after.dump" || fail "a data file differs"
