# Shared by the benchmark scripts: the build, a sandbox tree, and timing of
# whole commands. Sourced from the project's top directory. Every timed command
# must succeed and every run's output must be right, or the benchmark stops
# with an error and prints no ratio.

# The build that is made and run, in $build: build/, unless BENCH_BUILD names
# another folder; the scripts take every program from $build.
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

# sandboxed PROGRAM [ARG]... : the command line that runs PROGRAM in the sandbox
# of $tree, with /work its current directory; the programs of $build are on its
# PATH, under /opt/tamsel. A benchmark runs both sides of a pair this way, so
# that both pay the same start-up, and times bwrap and the program, not the
# script that puts the sandbox together.
# Options of scripts/sandbox-run may come first (--env NAME=VALUE).
sandboxed() {
  local options=()
  while [ "${1:-}" = --env ]; do
    options+=("$1" "$2")
    shift 2
  done
  scripts/sandbox-run --print --build "$build" "${options[@]}" "$tree" /work "$@"
}

# timed NAME CMD : runs the shell command CMD once, with pipefail (a pipeline
# fails when any command in it fails, not only when its last one does) and with
# standard input /dev/null; its standard output goes to $tree/NAME.out, unless
# CMD sends it elsewhere. Appends the wall time (seconds) to NAME_times, keeps
# the largest peak resident set (KiB) in NAME_rss, and sets NAME_written to the
# bytes that CMD and everything it started wrote, wherever to (the kernel's
# count, so also of output sent to /dev/null). The function before_NAME, if
# there is one, runs first, untimed. Then check_NAME FILE must accept the
# output: every timed run is checked. A command that fails, writes to standard
# error, or whose output is refused stops the benchmark.
timed() {
  local name=$1 cmd=$2 out=$tree/$1.out record=$tree/$1.time err=$tree/$1.err
  local start end rss before after
  declare -F "check_$name" >/dev/null || bench_fail "$name: nothing checks its output"
  if declare -F "before_$name" >/dev/null; then
    "before_$name" || bench_fail "$name: getting ready for '$cmd' failed"
  fi
  written_so_far before
  # Read from the shell itself: a date process in between would be timed too.
  start=${EPOCHREALTIME//[!0-9]/}
  /usr/bin/time -o "$record" -f '%x %M' bash -o pipefail -c "$cmd" </dev/null >"$out" 2>"$err" ||
    bench_fail "$name: '$cmd' failed with status $(tail -n 1 "$record" | cut -d' ' -f1):" \
      "$(tail -n 3 "$err")"
  end=${EPOCHREALTIME//[!0-9]/}
  written_so_far after
  # Less what time wrote: its record.
  declare -g "${name}_written=$((after - before - $(stat -c %s "$record")))"
  [ ! -s "$err" ] || bench_fail "$name: '$cmd' wrote to standard error: $(head -c 500 "$err")"
  rss=$(tail -n 1 "$record" | cut -d' ' -f2)
  local -n times=${name}_times peak=${name}_rss
  times+=("$(awk -v us=$((end - start)) 'BEGIN { printf "%.4f", us / 1e6 }')")
  [ "${peak:-0}" -ge "$rss" ] || peak=$rss
  "check_$name" "$out" || bench_fail "$name: '$cmd' ran, but its output is not what it should be"
}

# written_so_far NAME : sets NAME to the bytes that this shell and every child
# it has waited for have written, as the kernel counts them (children count
# theirs of their own children likewise). Builtins only: a child or a write of
# its own would be counted too.
written_so_far() {
  local -n into=$1
  local key value
  while read -r key value; do [ "$key" != wchar: ] || into=$value; done </proc/$$/io
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# pair RUNS NAME_A CMD_A NAME_B CMD_B : one warm-up run of each, then RUNS rounds
# of A then B, so that the machine's noise hits both alike. Sets NAME_wall (the
# median in seconds) and NAME_rss (the largest peak, KiB) for both, and
# NAME_A_ratio to the median of the rounds' ratios A/B: a round that the noise
# slowed down on one side moves it no more than any other round.
pair() {
  local runs=$1 a=$2 cmdA=$3 b=$4 cmdB=$5 i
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
  local ratios=()
  for i in "${!ta[@]}"; do ratios+=("$(ratio "${ta[i]}" "${tb[i]}")"); done
  declare -g "${a}_wall=$(median "${ta[@]}")" "${b}_wall=$(median "${tb[@]}")"
  declare -g "${a}_ratio=$(median "${ratios[@]}")"
}

# xxd_reference CMD : runs xxd's dump CMD once with its output kept, which
# must not be empty, and has every timed run named xxd write as many bytes.
xxd_reference() {
  check_dumped() { [ -s "$1" ]; }
  timed dumped "$1"
  rm -f "$tree/dumped.out"
  check_xxd() { [ "$xxd_written" = "$dumped_written" ]; }
}

# ends_in FILE TEXT : whether the last bytes of FILE are TEXT.
ends_in() { cmp -s <(tail -c "${#2}" "$1") <(printf '%s' "$2"); }

# shows_end FILE : the last bytes of FILE, for a message.
shows_end() { tail -c 80 "$1" | od -An -c | tr -s ' \n' ' '; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else exit 1 }' ||
  bench_fail "no reference time"; }
