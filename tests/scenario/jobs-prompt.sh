#!/usr/bin/env bash
# While the owner prompt of the first data file waits for its line, the other
# worker goes on: every data file after it is rolled forward, though their
# reports, more than a pipe between the processes holds, wait. Once the line
# is typed, the report is the one of the run in one process; where those
# reports cannot wait, the data files are rolled forward all the same.
set -euo pipefail
# shellcheck source=tests/scenario/lib/jobs.sh
source "$(dirname "$0")/lib/jobs.sh"

# The data file whose owner name is asked for.
"$kvn" create "$tree/work/o.dat" --owner pw
"$kvn" backup "$tree/work/o.dat" "$tree/backups/o.dat"
"$kvn" workload "$tree/work/o.dat" --log "$tree/made.log" --ops 300 --seed 7 --owner pw >/dev/null
"$build/bench/bench_without_owner" "$tree/made.log" "$tree/logs/o.log" >/dev/null
rm "$tree/made.log"
configure o
# Twenty data files with one workload each, of 20,000 operations: about 70 KB
# of report each, 1.4 MB in all, for the one worker that handles them.
workload f1 20000 3
names=(o.dat)
for i in $(seq 1 20); do
  [ "$i" = 1 ] || {
    cp "$tree/backups/f1.dat" "$tree/backups/f$i.dat"
    cp "$tree/logs/f1.log" "$tree/logs/f$i.log"
  }
  configure "f$i"
  names+=("f$i.dat")
done
printf '%s\n' "${names[@]}" >"$tree/work/all.lst"
printf 'pw\n' >"$tree/pw"

restore_all
run_tamsel one "$tree/pw" @all.lst --jobs=1
[ "$(cat "$tree/one.status")" = 0 ] || fail "the run in one process failed: $(cat "$tree/one.err")"
dump_all >"$tree/one.dump"
rolled_size=$(stat -c %s "$tree/work/f1.dat")

# The owner name comes through a pipe that the test keeps open and writes to
# only once every other data file is done. A data file is looked at without
# an open, which the roll forward's own exclusive open would meet: it is done
# once it has the size that the run in one process left and no write-ahead
# log beside it (the last close folds it in). What it holds is compared once
# the run has ended.
all_rolled_forward() {
  sandbox_over && fail "the run ended before its owner name was typed"
  local i
  for i in $(seq 1 20); do
    [ ! -e "$tree/work/f$i.dat-wal" ] &&
      [ "$(stat -c %s "$tree/work/f$i.dat")" = "$rolled_size" ] || return 1
  done
}
# run_at_the_prompt NAME TMPDIR: the run on two workers, the owner name typed
# once the others are done; its output, status and data files in $tree/NAME.*.
run_at_the_prompt() {
  local name=$1 status=0
  restore_all
  rm -f "$tree/typed"
  mkfifo "$tree/typed"
  exec 3<>"$tree/typed"
  "${sandboxed[@]}" --env "TMPDIR=$2" "$tree" /work tamsel @all.lst --jobs=2 \
    <"$tree/typed" >"$tree/$name.out" 2>"$tree/$name.err" 3>&- &
  sandbox=$!
  wait_until 60 "$name: the data files after the prompt were not rolled forward while it waited" \
    all_rolled_forward
  printf 'pw\n' >&3
  exec 3>&-
  wait "$sandbox" || status=$?
  echo "$status" >"$tree/$name.status"
  dump_all >"$tree/$name.dump"
}
run_at_the_prompt two /tmp
expect_same one two

# Where the reports that wait cannot be kept, the data files are rolled
# forward to their end all the same: each report lost is one line on standard
# error instead, and the status is 1.
run_at_the_prompt lost /nowhere
[ "$(cat "$tree/lost.status")" = 1 ] || fail "lost: status $(cat "$tree/lost.status"), expected 1"
cmp -s "$tree/one.dump" "$tree/lost.dump" || fail "lost: the data files are not those of the run in one process"
# The $ of $TMPDIR is the line's own.
# shellcheck disable=SC2016
lost=$(sed -n 's/^tamsel: the report of \(.*\) could not be kept in \$TMPDIR (No such file or directory); the data file was handled to its end all the same$/\1/p' "$tree/lost.err")
[ -n "$lost" ] || fail "lost: no report was lost: $(cat "$tree/lost.err")"
[ "$(wc -l <"$tree/lost.err")" = "$(wc -l <<<"$lost")" ] ||
  fail "lost: more on standard error: $(cat "$tree/lost.err")"
[ "$(grep -c '^Operation successful $' "$tree/lost.out")" = $((21 - $(wc -l <<<"$lost"))) ] ||
  fail "lost: the reports that were kept are not whole"
