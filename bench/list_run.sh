#!/usr/bin/env bash
# A list run that grows tenfold should take about ten times as long. Two sandbox
# trees, one of SMALL and one of LARGE data files: the configuration file names
# each data file and its log in upper case (\WORK\F000001.DAT=\LOGS\F000001.LOG),
# the logs are on disk in lower case (/logs/f000001.log) and hold only a header,
# and a list file names every data file. `tamsel @files.lst /l` runs in each tree
# in turn (small, large, small, large, ...), after one warm-up run of each; every
# run must succeed and print one "Operation successful" per data file. Prints the
# median times and the ratio large/small. Goal: at most 12 for 1,000 and 10,000.
# Then counts the system calls of the run over SMALL data files (strace -c -f,
# the sandbox and output writes included) beyond those of a run over an empty
# list in the same tree, and prints them per data file. Goal: at most 8.
#   bench/list_run.sh [SMALL] [LARGE] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
small=${1:-1000}
large=${2:-10000}
runs=${3:-5}

fail() {
  echo "list_run: $*" >&2
  exit 1
}

scripts/setup
scripts/build build >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The log header as printf escapes, so that each log is written without a fork.
build/bench/bench_make_log 0 "$work/header.log"
header=$(od -An -v -tx1 "$work/header.log" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//; s/ /\\x/g; s/^/\\x/')

# make_tree DIR N: the sandbox root of a run over N data files.
make_tree() {
  local dir=$1 n=$2 i name
  mkdir -p "$dir/KLOG" "$dir/logs" "$dir/work"
  {
    for ((i = 1; i <= n; i++)); do
      printf -v name 'F%06d' "$i"
      printf '\\WORK\\%s.DAT=\\LOGS\\%s.LOG\r\n' "$name" "$name"
    done
  } >"$dir/KLOG/KLOG.CFG"
  {
    for ((i = 1; i <= n; i++)); do printf 'f%06d.dat\r\n' "$i"; done
  } >"$dir/work/files.lst"
  for ((i = 1; i <= n; i++)); do
    printf -v name 'f%06d' "$i"
    # shellcheck disable=SC2059
    printf "$header" >"$dir/logs/$name.log"
  done
}

make_tree "$work/small" "$small"
made=$EPOCHREALTIME
make_tree "$work/large" "$large"
: >"$work/small/work/none.lst"

# run_once TREE N: one run; its wall time in seconds in $wall and its peak
# memory in KiB in $rss. A run that fails or lists other than N data files ends
# the benchmark.
run_once() {
  local tree=$1 n=$2 start end status successes
  start=$EPOCHREALTIME
  status=0
  /usr/bin/time -o "$work/time" -f '%M' \
    scripts/sandbox-run "$tree" /work tamsel @files.lst /l >"$work/out" 2>"$work/err" || status=$?
  end=$EPOCHREALTIME
  [ "$status" -eq 0 ] ||
    fail "the run over $n data files ended with status $status; its output ends: $(tail -c 300 "$work/out")"
  [ ! -s "$work/err" ] || fail "the run over $n data files wrote to standard error: $(head -c 500 "$work/err")"
  successes=$(grep -c '^Operation successful' "$work/out" || true)
  [ "$successes" -eq "$n" ] || fail "the run over $n data files listed $successes of them successfully"
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
  rss=$(tail -n 1 "$work/time")
}

median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

small_times=()
large_times=()
peak=0
run_once "$work/small" "$small"
run_once "$work/large" "$large"
for _ in $(seq "$runs"); do
  run_once "$work/small" "$small"
  small_times+=("$wall")
  run_once "$work/large" "$large"
  large_times+=("$wall")
  [ "$rss" -gt "$peak" ] && peak=$rss
done
small_wall=$(median "${small_times[@]}")
large_wall=$(median "${large_times[@]}")
echo "list run of $small data files: $small_wall s median"
echo "list run of $large data files: $large_wall s median, peak memory $peak KiB"
echo "ratio $large/$small: $(awk -v a="$large_wall" -v b="$small_wall" 'BEGIN { printf "%.2f", a / b }') (goal: at most 12)"

# calls LIST: the system calls of one sandboxed run over LIST in the small tree,
# which must succeed with one "Operation successful" per data file listed.
calls() {
  local command listed successes
  command=$(scripts/sandbox-run --print "$work/small" /work tamsel "@$1" /l)
  strace -f -c -o "$work/strace" bash -c "set -o pipefail; $command >'$work/out'" ||
    fail "the run over @$1 failed under strace"
  listed=$(grep -c . "$work/small/work/$1" || true)
  successes=$(grep -c '^Operation successful' "$work/out" || true)
  [ "$successes" -eq "$listed" ] || fail "the run over @$1 listed $successes of $listed data files"
  awk '$NF == "total" { print $4; found = 1 } END { if (!found) exit 1 }' "$work/strace" ||
    fail "strace printed no total"
}
command -v strace >/dev/null || fail "strace is missing: run scripts/setup"
# The caches of names and of the configuration file trust only what had not
# changed for a second when it was read.
sleep "$(awk -v made="$made" -v now="$EPOCHREALTIME" 'BEGIN { w = made + 1.1 - now; print (w > 0 ? w : 0) }')"
with=$(calls files.lst)
without=$(calls none.lst)
echo "system calls per data file over $small: $(awk -v a="$with" -v b="$without" -v n="$small" 'BEGIN { printf "%.2f", (a - b) / n }') ($with in all, $without without data files; goal: at most 8)"
