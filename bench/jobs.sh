#!/usr/bin/env bash
# A site's recovery on worker processes. FILES data files, each with a log of a
# kvn workload of ENTRIES operations (inserts, updates, deletes, transactions)
# copied without its owner changes (each would cost a password hash that tells
# nothing about the workers), are rolled forward from empty backups by
# `tamsel @files.lst --jobs=N`, with the stand-in as shipped (WAL,
# synchronous=NORMAL); every data file is restored before each run, untimed.
# Every run must print one "Operation successful" per data file and leave every
# data file with the records its workload made.
#   --jobs=8 against --jobs=1 in the same run: goal at most 0.3 on a machine
#   of 8 cores or more (on fewer, the table only);
#   --jobs=1 against the run without the option: goal at most 1.02;
#   the medians of 1, 2, 4, 8 and 16 jobs, with the machine's core count;
#   for scale, 8 list runs side by side, each over an eighth of the files,
#   which shows what the machine's disk allows.
#   bench/jobs.sh [FILES] [ENTRIES] [RUNS]
# BENCH_BUILD names the build to use (build/ by default).
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-100}
entries=${2:-4200}
runs=${3:-5}
. bench/lib.sh

cores=$(nproc)
kvn=$build/kvn
: >"$tree/KLOG/KLOG.CFG"
: >"$tree/work/files.lst"
"$kvn" create "$tree/work/empty.dat"
names=()
for ((i = 1; i <= files; i++)); do
  printf -v name 'f%03d' "$i"
  names+=("$name")
  printf '\\WORK\\%s.DAT=\\LOGS\\%s.LOG\r\n' "${name^^}" "${name^^}" >>"$tree/KLOG/KLOG.CFG"
  printf '%s.dat\r\n' "$name" >>"$tree/work/files.lst"
done

# make_file NAME: the workload's data file and its log without owner changes;
# the records it left, in NAME.expected.
make_file() {
  local name=$1 owner
  cp "$tree/work/empty.dat" "$tree/work/$name.dat"
  "$kvn" workload "$tree/work/$name.dat" --log "$tree/logs/$name.made" --ops "$entries" \
    --seed "${name#f}" >"$tree/$name.made.out"
  owner=$(sed -n 's/^owner //p' "$tree/$name.made.out" | tail -n 1)
  "$kvn" dump "$tree/work/$name.dat" ${owner:+--owner "$owner"} | cksum >"$tree/$name.expected"
  "$build/bench/bench_without_owner" "$tree/logs/$name.made" "$tree/logs/$name.log" >/dev/null
  rm "$tree/logs/$name.made"
}
export -f make_file
export tree kvn build entries
printf '%s\n' "${names[@]}" | xargs -P "$cores" -I{} bash -c 'make_file {}' ||
  bench_fail "the workloads could not be made"

restore_all() {
  local name
  for name in "${names[@]}"; do "$kvn" restore "$tree/work/empty.dat" "$tree/work/$name.dat"; done
}

# check_run FILE: the output of a run, and every data file after it.
check_run() {
  local name
  [ "$(grep -c '^Operation successful $' "$1")" = "$files" ] || return 1
  for name in "${names[@]}"; do
    cmp -s "$tree/$name.expected" <("$kvn" dump "$tree/work/$name.dat" | cksum) || return 1
  done
}

runner() {
  local label=$1
  shift
  eval "before_$label() { restore_all; }"
  eval "check_$label() { check_run \"\$1\"; }"
  declare -g "cmd_$label=$(sandboxed tamsel @files.lst "$@")"
}
runner plain
for n in 1 2 4 8 16; do runner "jobs$n" "--jobs=$n"; done

# For scale, what the machine allows: 8 list runs side by side, each over an
# eighth of the files, without the option; each must succeed for each of its
# files, and every data file must be right after them.
side_cmd=""
for ((k = 0; k < 8; k++)); do
  awk -v k=$k 'NR % 8 == k' "$tree/work/files.lst" >"$tree/work/part$k.lst"
  side_cmd+="$(sandboxed tamsel "@part$k.lst") >'$tree/part$k.out' & pids+=(\$!); "
done
side_cmd+='for p in "${pids[@]}"; do wait "$p" || exit 1; done; cat '"'$tree'"'/part?.out'
before_side() { restore_all; }
check_side() { check_run "$1"; }

pair "$runs" jobs8 "$cmd_jobs8" jobs1 "$cmd_jobs1"
ratio8=$jobs8_ratio
wall1=$jobs1_wall
wall8=$jobs8_wall
pair "$runs" jobs1 "$cmd_jobs1" plain "$cmd_plain"
ratio1=$jobs1_ratio
pair "$runs" side "$side_cmd" jobs8 "$cmd_jobs8"
side_vs_jobs8=$side_ratio
for n in 2 4 16; do
  declare -g -a "jobs${n}_times=()"
  declare -g "jobs${n}_rss=0"
  for _ in $(seq "$runs"); do timed "jobs$n" "$(eval echo "\$cmd_jobs$n")"; done
  times_var="jobs${n}_times[@]"
  declare -g "jobs${n}_wall=$(median "${!times_var}")"
done

echo "$files data files, logs of $entries operations each; $cores cores; medians of $runs runs"
printf '%-8s %10s %12s\n' jobs seconds 'of --jobs=1'
for n in 1 2 4 8 16; do
  case $n in
    1) wall=$wall1 ;;
    8) wall=$wall8 ;;
    *) wall_var="jobs${n}_wall" && wall=${!wall_var} ;;
  esac
  printf '%-8s %10s %12s\n' "$n" "$wall" "$(ratio "$wall" "$wall1")"
done
if [ "$cores" -ge 8 ]; then
  echo "ratio --jobs=8 / --jobs=1: $ratio8 (median of $runs rounds; goal: at most 0.3)"
else
  echo "ratio --jobs=8 / --jobs=1: $ratio8 (fewer than 8 cores: no goal)"
fi
echo "ratio --jobs=1 / without the option: $ratio1 (median of $runs rounds; goal: at most 1.02)"
echo "for scale, 8 list runs side by side: ${side_wall} s median, $(ratio "$side_wall" "$wall1") of --jobs=1;" \
  "side by side / --jobs=8: $side_vs_jobs8 (median of $runs rounds)"
