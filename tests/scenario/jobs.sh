#!/usr/bin/env bash
# List runs on worker processes (--jobs=N) with the stand-in record manager:
#   jobs.sh SCENARIO BUILD_DIR
# compare: a table of list runs, each run with --jobs=1 and with --jobs=4 from
#   the same restored data files: standard output, standard error, the status
#   and every data file (kvn dump) must be the same.
# stops: --jobs=4 runs stopped at random moments, for STOP_SECONDS (20 by
#   default): every data file is complete or named as stopped or not started,
#   and after restoring and rolling forward the named ones, each equals the
#   state of an uninterrupted run.
# killed: a worker killed with SIGKILL: the other data files complete, the
#   killed one is named on standard error, and the status is 1.
# lost-report: $TMPDIR cannot take the waiting reports: every data file is still
#   rolled forward to its end, a report that was lost is replaced by its line on
#   standard error, and the status is 1.
set -euo pipefail
export LC_ALL=C
scenario=$1
build=$(cd "$2" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
kvn=$build/kvn

tree=$(mktemp -d)
trap '[ -n "${KEEP_TREE:-}" ] || rm -rf "$tree"' EXIT
mkdir -p "$tree/KLOG" "$tree/logs" "$tree/work" "$tree/backups" "$tree/tmp"

fail() {
  echo "FAIL (jobs $scenario): $*" >&2
  exit 1
}

# configure NAME [LOG]: a data file \WORK\NAME.DAT with its log (\LOGS\NAME.LOG
# unless LOG names another) in the configuration file.
configure() {
  local log=${2:-$1}
  printf '\\WORK\\%s.DAT=\\LOGS\\%s.LOG\r\n' "${1^^}" "${log^^}" >>"$tree/KLOG/KLOG.CFG"
}

# workload NAME OPS SEED [LOG]: an empty data file, its backup, and the log of a
# workload on it without its owner changes (in logs/LOG.log, NAME by default).
workload() {
  local name=$1 log=${4:-$1}
  "$kvn" create "$tree/work/$name.dat"
  "$kvn" backup "$tree/work/$name.dat" "$tree/backups/$name.dat"
  "$kvn" workload "$tree/work/$name.dat" --log "$tree/made.log" --ops "$2" --seed "$3" >/dev/null
  "$build/bench/bench_without_owner" "$tree/made.log" "$tree/logs/$log.log" >/dev/null
  rm "$tree/made.log"
}

# restore_all: every data file that has a backup put back in place.
restore_all() {
  local backup
  for backup in "$tree"/backups/*.dat; do
    "$kvn" restore "$backup" "$tree/work/$(basename "$backup")"
  done
}

# dump_all: the records of every data file with a backup, or that it is missing.
dump_all() {
  local backup name
  for backup in "$tree"/backups/*.dat; do
    name=$(basename "$backup")
    echo "== $name"
    "$kvn" dump "$tree/work/$name" $([ "$name" != o.dat ] || echo --owner pw) 2>&1 || echo missing
  done
}

# run_tamsel NAME INPUT ARGS...: one run in the sandbox, INPUT its standard input;
# its standard output, standard error and status in $tree/NAME.{out,err,status}.
run_tamsel() {
  local name=$1 input=$2 status=0
  shift 2
  "$top/scripts/sandbox-run" --build "$build" --env TMPDIR=/tmp "$tree" /work tamsel "$@" \
    <"$input" >"$tree/$name.out" 2>"$tree/$name.err" || status=$?
  echo "$status" >"$tree/$name.status"
}

# start_tamsel ARGS...: a run in the background; $sandbox is its process id.
start_tamsel() {
  "$top/scripts/sandbox-run" --build "$build" --env TMPDIR=/tmp "$tree" /work tamsel "$@" \
    </dev/null >"$tree/run.out" 2>"$tree/run.err" &
  sandbox=$!
}

sandbox_over() {
  local state=
  read -r _ _ state _ <"/proc/$sandbox/stat" 2>/dev/null || true
  [ -z "$state" ] || [ "$state" = Z ]
}

# descendants PID: every process below PID.
descendants() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

# program: the tamsel process of the run started last, which coordinates it.
program() {
  local pid
  for pid in $(descendants "$sandbox"); do
    [[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" == */tamsel ]] || continue
    echo "$pid"
    return 0
  done
}

# workers: the worker processes of the run started last: the children of its
# tamsel process.
workers() {
  local pid
  pid=$(program)
  [ -z "$pid" ] || cat /proc/"$pid"/task/*/children 2>/dev/null
}

# expect_same A B: the two runs printed the same and left the same data files.
expect_same() {
  local what
  for what in out err status dump; do
    cmp -s "$tree/$1.$what" "$tree/$2.$what" || {
      diff <(od -c "$tree/$1.$what") <(od -c "$tree/$2.$what") | head -20 >&2 || true
      fail "$1: --jobs=4 gives another $what than --jobs=1"
    }
  done
}

case "$scenario" in
  compare)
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
      "$top/scripts/sandbox-run" --build "$build" "$tree" /work tamsel @listing.lst /l \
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
    ;;

  stops | killed)
    names=()
    for i in 1 2 3 4 5 6 7 8 9 10; do
      workload "f$i" 3000 "$i"
      configure "f$i"
      names+=("f$i.dat")
    done
    printf '%s\n' "${names[@]}" >"$tree/work/all.lst"
    restore_all
    run_tamsel reference /dev/null @all.lst --jobs=4
    [ "$(cat "$tree/reference.status")" = 0 ] || fail "the uninterrupted run failed"
    dump_all >"$tree/reference.dump"
    # wait_for_progress N: until the workers run and N progress lines have
    # come, or the run ended: a signal that came before the program caught
    # signals would end the sandbox instead.
    wait_for_progress() {
      local end=$((SECONDS + 30))
      while ((SECONDS < end)); do
        if [ -n "$(workers)" ] && [ -e "$tree/run.out" ] &&
          [ "$(tr '\r' '\n' <"$tree/run.out" | grep -c 'entries have been processed')" -ge "$1" ]; then
          return 0
        fi
        ! sandbox_over || return 0
        sleep 0.005
      done
      fail "the run made no progress"
    }
    if [ "$scenario" = killed ]; then
      for ((try = 1; ; try++)); do
        restore_all
        start_tamsel @all.lst --jobs=4
        # Once a few files are under way, a worker that has its data file open
        # is killed.
        wait_for_progress 50
        victim=
        until [ -n "$victim" ] || sandbox_over; do
          for pid in $(workers); do
            if find "/proc/$pid/fd" -lname '*/work/f*.dat' 2>/dev/null | grep -q .; then
              victim=$pid
              break
            fi
          done
        done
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
      exit 0
    fi
    seconds=${STOP_SECONDS:-20}
    end=$((SECONDS + seconds))
    rounds=0
    while ((SECONDS < end)); do
      rounds=$((rounds + 1))
      restore_all
      start_tamsel @all.lst --jobs=4
      wait_for_progress $((RANDOM % 1200))
      signal=$(((RANDOM % 3 == 0) ? 1 : (RANDOM % 2 == 0 ? 2 : 15)))
      # To the program alone, or to it and its workers, as to its process
      # group. Not through the sandbox's script, whose wait a signal would cut
      # short with a status of its own when the program has just ended.
      coordinator=$(program)
      if ((RANDOM % 2 == 0)); then
        for pid in $(workers); do kill -"$signal" "$pid" 2>/dev/null || true; done
      fi
      [ -z "$coordinator" ] || kill -"$signal" "$coordinator" 2>/dev/null || true
      status=0
      wait "$sandbox" || status=$?
      [ "$status" = 0 ] || [ "$status" = $((128 + signal)) ] ||
        fail "status $status after signal $signal: $(cat "$tree/run.err")"
      # Each line on standard error names data files to roll forward again.
      again=()
      while IFS= read -r line; do
        case "$line" in
          "tamsel: interrupted: "*" is rolled forward only in part, up to entry "*)
            name=${line#tamsel: interrupted: }
            again+=("${name%% *}")
            ;;
          "tamsel: interrupted: "*" was not changed")
            name=${line#tamsel: interrupted: }
            again+=("${name%% *}")
            ;;
          "tamsel: interrupted: these listed data files were not started: "*)
            again+=(${line#tamsel: interrupted: these listed data files were not started: })
            ;;
          *) fail "unexpected line on standard error: $line" ;;
        esac
      done <"$tree/run.err"
      [ "$status" = 0 ] || [ ${#again[@]} -gt 0 ] || fail "a stopped run (status $status, signal $signal) names no data file"
      # Every data file not named is complete.
      done_count=$(grep -c '^Operation successful $' "$tree/run.out" || true)
      [ $((done_count + ${#again[@]})) = 10 ] ||
        fail "$done_count complete and ${#again[@]} named, of 10: $(cat "$tree/run.err")"
      if [ ${#again[@]} -gt 0 ]; then
        for name in "${again[@]}"; do
          "$kvn" restore "$tree/backups/$name" "$tree/work/$name"
        done
        printf '%s\n' "${again[@]}" >"$tree/work/again.lst"
        run_tamsel again /dev/null @again.lst --jobs=4
        [ "$(cat "$tree/again.status")" = 0 ] || fail "the named data files did not roll forward"
      fi
      dump_all >"$tree/after.dump"
      cmp -s "$tree/reference.dump" "$tree/after.dump" ||
        fail "a data file differs after signal $signal: $(cat "$tree/run.err")"
    done
    echo "jobs stops: $rounds rounds in $seconds s"
    ;;

  lost-report)
    # A long listing first, then large ones on the other worker, whose reports
    # must wait beyond what memory keeps, in $TMPDIR, a folder that does not
    # exist: each report that cannot wait is replaced by its line on standard
    # error, the others come whole and in order, and the status is 1.
    "$build/bench/bench_make_log" 400000 "$tree/logs/big.log"
    configure big
    list=(big.dat)
    for i in 1 2 3 4; do
      "$build/bench/bench_make_log" 30000 "$tree/logs/l$i.log"
      configure "l$i"
      list+=("l$i.dat")
    done
    printf '%s\n' "${list[@]}" >"$tree/work/lost.lst"
    status=0
    "$top/scripts/sandbox-run" --build "$build" --env TMPDIR=/nowhere "$tree" /work tamsel \
      @lost.lst /l --jobs=2 </dev/null >"$tree/lost.out" 2>"$tree/lost.err" || status=$?
    [ "$status" = 1 ] || fail "status $status, expected 1"
    lost=$(sed -n 's/^tamsel: the report of \(.*\) could not be kept in \$TMPDIR (No such file or directory); the data file was handled to its end all the same$/\1/p' "$tree/lost.err")
    [ -n "$lost" ] || fail "no report was lost: $(cat "$tree/lost.err")"
    [ "$(wc -l <"$tree/lost.err")" = "$(wc -l <<<"$lost")" ] ||
      fail "more on standard error: $(cat "$tree/lost.err")"
    for name in $lost; do
      ! grep -aq "$name" "$tree/lost.out" || fail "the lost report of $name was printed in part"
    done
    for name in "${list[@]}"; do
      grep -qx "$name" <<<"$lost" || grep -aq "$name" "$tree/lost.out" ||
        fail "the report of $name is missing"
    done
    [ "$(grep -c '^Operation successful $' "$tree/lost.out")" = $((5 - $(wc -l <<<"$lost"))) ] ||
      fail "a report that was kept is not whole"
    ;;

  *)
    fail "no such scenario"
    ;;
esac
