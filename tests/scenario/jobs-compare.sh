#!/usr/bin/env bash
# A table of list runs, each run with --jobs=1 and with --jobs=4 from the same
# restored data files: standard output, standard error, the status and every
# data file (kvn dump) must be the same.
set -euo pipefail
# shellcheck source=tests/scenario/lib/jobs.sh
source "$(dirname "$0")/lib/jobs.sh"

for i in 1 2 3 4 5; do
  workload "f$i" 1500 "$i"
  configure "f$i"
done
# Two data files with one log.
workload g1 800 31 shared
cp "$tree/backups/g1.dat" "$tree/backups/g2.dat"
configure g1 shared
configure g2 shared
# A damaged log: its last entry cut short.
workload d 900 41
truncate -s -7 "$tree/logs/d.log"
configure d
# A refused call in the middle: the restored file lacks a record that the
# log updates inside a transaction.
"$kvn" create "$tree/work/r.dat"
printf '%s\n' "insert 11" "insert 22" | "$kvn" apply "$tree/work/r.dat" --log "$tree/setup.log"
"$kvn" backup "$tree/work/r.dat" "$tree/r.bak"
printf '%s\n' begin "update 1 aa" "update 2 bb" end "insert 33" |
  "$kvn" apply "$tree/work/r.dat" --log "$tree/logs/r.log"
"$kvn" restore "$tree/r.bak" "$tree/work/r.dat"
printf '%s\n' "delete 2" | "$kvn" apply "$tree/work/r.dat" --log "$tree/sabotage.log"
"$kvn" backup "$tree/work/r.dat" "$tree/backups/r.dat"
configure r
# A data file that is missing: its log is there, the file is not.
workload m 300 51
rm "$tree/backups/m.dat" "$tree/work/m.dat"
configure m
# A data file whose owner name is asked for.
"$kvn" create "$tree/work/o.dat" --owner pw
"$kvn" backup "$tree/work/o.dat" "$tree/backups/o.dat"
"$kvn" workload "$tree/work/o.dat" --log "$tree/made.log" --ops 700 --seed 61 --owner pw \
  >/dev/null
"$build/bench/bench_without_owner" "$tree/made.log" "$tree/logs/o.log" >/dev/null
configure o
# Large logs for the listings: their reports wait in temporary files.
for i in 1 2 3 4 5; do
  "$build/bench/bench_make_log" 30000 "$tree/logs/l$i.log"
  configure "l$i"
done
printf 'pw\n' >"$tree/pw"
printf 'pw\nwrong\n' >"$tree/pw-wrong"
# name|list file contents|arguments after the list|standard input
cases=(
  "twice|f1.dat f2.dat f1.dat ./f2.dat ../work/f2.dat f3.dat||/dev/null"
  "shared-log|g1.dat f3.dat g2.dat f4.dat||/dev/null"
  "unconfigured|f1.dat nope.dat f2.dat nix.dat||/dev/null"
  "damaged|f1.dat d.dat f2.dat||/dev/null"
  "refused|f3.dat r.dat f4.dat||/dev/null"
  "missing|f1.dat m.dat f5.dat||/dev/null"
  "owner|f1.dat f2.dat o.dat f3.dat f4.dat||$tree/pw"
  "owner-wrong|f1.dat f2.dat o.dat f3.dat o.dat f4.dat||$tree/pw-wrong"
  "owner-given|f1.dat o.dat f2.dat|/o:pw|/dev/null"
  "listing|l1.dat l2.dat l3.dat l4.dat l5.dat f1.dat|/l|/dev/null"
  "json|l1.dat f1.dat nope.dat d.dat l2.dat|--json|/dev/null"
  "filter|f1.dat f2.dat nope.dat d.dat|/l --op=insert,delete|/dev/null"
  "all-files||/a|$tree/pw"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name list options input <<<"$entry"
  args=("@$name.lst")
  if [ "$options" = /a ]; then args=(/a); else printf '%s\n' "$list" >"$tree/work/$name.lst"; fi
  # shellcheck disable=SC2206
  [ -z "$options" ] || [ "$options" = /a ] || args+=($options)
  for jobs in 1 4; do
    restore_all
    run_tamsel "$name-$jobs" "$input" "${args[@]}" "--jobs=$jobs"
    dump_all >"$tree/$name-$jobs.dump"
  done
  [ -s "$tree/$name-1.out" ] || fail "$name: no output"
  expect_same "$name-1" "$name-4"
done
# A listing whose reader goes away ends quietly as a run in one process does.
for jobs in 1 4; do
  set +o pipefail
  "${sandboxed[@]}" "$tree" /work tamsel @listing.lst /l \
    "--jobs=$jobs" </dev/null 2>"$tree/gone-$jobs.err" | head -c 100000 >"$tree/gone-$jobs.out"
  echo "${PIPESTATUS[0]}" >"$tree/gone-$jobs.status"
  set -o pipefail
  echo >"$tree/gone-$jobs.dump"
done
[ "$(cat "$tree/gone-1.status")" = 141 ] || fail "gone: status $(cat "$tree/gone-1.status")"
expect_same gone-1 gone-4
# The run without the option is the run with --jobs=1.
restore_all
run_tamsel plain /dev/null @twice.lst
dump_all >"$tree/plain.dump"
expect_same plain twice-1
