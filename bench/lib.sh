# Shared by the benchmark scripts: the build, a sandbox tree, and timing of
# whole commands with /usr/bin/time. Sourced from the project's top directory.
scripts/setup
scripts/build build >/dev/null

# A fresh sandbox root, removed at exit, in $tree: the configuration file names
# \WORK\BENCH.DAT (log \LOGS\BENCH.LOG) and \WORK\CUST.DAT (log \LOGS\CUST.LOG).
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/KLOG" "$tree/logs" "$tree/work"
printf '\\WORK\\BENCH.DAT=\\LOGS\\BENCH.LOG\r\n\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\r\n' \
  >"$tree/KLOG/KLOG.CFG"

# measure NAME RUNS CMD... : runs CMD RUNS times (after one warm-up run) and sets
# NAME_wall (median seconds) and NAME_rss (largest peak resident set, KiB).
measure() {
  local name=$1 runs=$2
  shift 2
  local times=() peak=0 out wall rss record
  record=$(mktemp)
  "$@" >/dev/null 2>&1 || true
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$record" -f '%e %M' "$@" >/dev/null 2>&1 || true
    out=$(tail -n 1 "$record")
    wall=${out% *}
    rss=${out#* }
    times+=("$wall")
    [ "$rss" -gt "$peak" ] && peak=$rss
  done
  rm -f "$record"
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  printf -v "${name}_wall" '%s' "$median"
  printf -v "${name}_rss" '%s' "$peak"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }'; }
