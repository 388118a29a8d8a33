# The library of the list runs on worker processes (--jobs=N): a tree with
# several data files and their logs, made with the stand-in record manager
# (kvn); tamsel run on it in a sandbox whose root is the tree.
# shellcheck shell=bash
# The variables it sets are for the scenarios, the ones it reads are theirs.
# shellcheck disable=SC2034,SC2154
fail_prefix="jobs "
# shellcheck source=tests/scenario/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

tree=$(mktemp -d)
trap '[ -n "${KEEP_TREE:-}" ] || rm -rf "$tree"' EXIT
mkdir -p "$tree/KLOG" "$tree/logs" "$tree/work" "$tree/backups" "$tree/tmp"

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
  "${sandboxed[@]}" --env TMPDIR=/tmp "$tree" /work tamsel "$@" \
    <"$input" >"$tree/$name.out" 2>"$tree/$name.err" || status=$?
  echo "$status" >"$tree/$name.status"
}

# start_tamsel ARGS...: a run in the background; $sandbox is its process id.
start_tamsel() {
  "${sandboxed[@]}" --env TMPDIR=/tmp "$tree" /work tamsel "$@" \
    </dev/null >"$tree/run.out" 2>"$tree/run.err" &
  sandbox=$!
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

# ten_files_and_reference: ten data files f1.dat ... f10.dat listed in all.lst,
# restored and rolled forward uninterrupted once with --jobs=4; their records
# in $tree/reference.dump.
ten_files_and_reference() {
  local i names=()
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
}

# wait_for_progress N: until the workers run and N progress lines have come,
# or the run ended (the caller tells that by its status): a signal that came
# before the program caught signals would end the sandbox instead.
wait_for_progress() {
  wait_until 30 "the run made no progress" progress_or_over "$1"
}
progress_or_over() {
  sandbox_over && return 0
  [ -n "$(workers)" ] && [ -e "$tree/run.out" ] &&
    [ "$(tr '\r' '\n' <"$tree/run.out" | grep -c 'entries have been processed')" -ge "$1" ]
}
