# Shared by the benchmark scripts: the build, a sandbox tree, and timing of
# whole commands. Sourced from the project's top directory. Every timed command
# must succeed and every checked output must be right, or the benchmark stops
# with an error and prints no ratio.

# The build that is made and run, in $build: build/, unless BENCH_BUILD names
# another folder (bench/listing.sh takes its programs from $build).
build=${BENCH_BUILD:-build}
scripts/setup
scripts/build "$build" >/dev/null

# A fresh sandbox root, removed at exit, in $tree: the configuration file names
# \WORK\BENCH.DAT (log \LOGS\BENCH.LOG) and \WORK\CUST.DAT (log \LOGS\CUST.LOG).
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/KLOG" "$tree/logs" "$tree/work"
printf '\\WORK\\BENCH.DAT=\\LOGS\\BENCH.LOG\r\n\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\r\n' \
  >"$tree/KLOG/KLOG.CFG"

bench_fail() {
  echo "benchmark failed: $*" >&2
  exit 1
}

# timed NAME CMD : runs the shell command CMD once; appends its wall time
# (seconds) to NAME_times and keeps the largest peak resident set (KiB) in
# NAME_rss. A command that fails stops the benchmark.
timed() {
  local name=$1 cmd=$2 record start end rss
  record=$(mktemp)
  # Read from the shell itself: a date process in between would be timed too.
  start=${EPOCHREALTIME//[!0-9]/}
  /usr/bin/time -o "$record" -f '%x %M' bash -c "$cmd" >/dev/null 2>"$record.err" ||
    bench_fail "$name: '$cmd' failed: $(tail -n 3 "$record.err")"
  end=${EPOCHREALTIME//[!0-9]/}
  rss=$(tail -n 1 "$record" | cut -d' ' -f2)
  rm -f "$record" "$record.err"
  local -n times=${name}_times peak=${name}_rss
  times+=("$(awk -v us=$((end - start)) 'BEGIN { printf "%.4f", us / 1e6 }')")
  [ "${peak:-0}" -ge "$rss" ] || peak=$rss
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# pair RUNS NAME_A CMD_A NAME_B CMD_B : one warm-up run of each, then RUNS rounds
# of A then B, so that the machine's noise hits both alike; sets NAME_wall (the
# median in seconds) and NAME_rss (the largest peak, KiB) for both.
pair() {
  local runs=$1 a=$2 cmdA=$3 b=$4 cmdB=$5
  declare -g -a "${a}_times=()" "${b}_times=()"
  declare -g "${a}_rss=0" "${b}_rss=0"
  timed "$a" "$cmdA"
  timed "$b" "$cmdB"
  declare -g -a "${a}_times=()" "${b}_times=()"
  for _ in $(seq "$runs"); do
    timed "$a" "$cmdA"
    timed "$b" "$cmdB"
  done
  local -n ta=${a}_times tb=${b}_times
  declare -g "${a}_wall=$(median "${ta[@]}")" "${b}_wall=$(median "${tb[@]}")"
}

# expect_tail CMD TEXT : the last bytes that CMD writes are TEXT, or the
# benchmark stops: a command that runs but does the wrong thing gets no ratio.
expect_tail() {
  local got
  got=$(bash -c "$1" | tail -c "${#2}" | od -An -c) || bench_fail "'$1' failed"
  [ "$got" = "$(printf '%s' "$2" | od -An -c)" ] ||
    bench_fail "'$1' ends in [$got], expected [$(printf '%s' "$2" | od -An -c)]"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else exit 1 }' ||
  bench_fail "no reference time"; }
