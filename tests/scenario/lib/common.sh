# Shared by every scenario: the arguments, the sandbox tree, the failure, the
# runs in the sandbox and the waits for an event with a deadline.
#   tests/scenario/SCENARIO-FILE.sh NAME BUILD_DIR
# shellcheck shell=bash
# The variables it sets are for the scenarios, the ones it reads are theirs.
# shellcheck disable=SC2034,SC2154
# The sandbox passes the locale on; the banner's byte is checked as the C locale has it.
export LC_ALL=C
scenario=$1
build=$(cd "$2" && pwd)
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
kvn=$build/kvn

fail() {
  echo "FAIL (${fail_prefix:-}$scenario): $*" >&2
  exit 1
}

# scripts/sandbox-run with this build: "${sandboxed[@]}" ARGS... . Not a
# function, so that a run started in the background is the script itself, and
# a signal sent to $! reaches the script that hands it on.
sandboxed=("$top/scripts/sandbox-run" --build "$build")

# sandbox_over: true once the sandbox started last ($sandbox) has ended (bash
# may have reaped it already; its status still waits for `wait`).
sandbox_over() {
  local state=
  read -r _ _ state _ 2>/dev/null <"/proc/$sandbox/stat" || true
  [ -z "$state" ] || [ "$state" = Z ]
}

# wait_until SECONDS WHAT COMMAND... : until COMMAND succeeds, checked again
# each few milliseconds, or at once again with wait_step=0 for an event that
# lasts only a moment; fails with WHAT once SECONDS have passed. Each caller's
# COMMAND names the event it waits for, and whether the sandbox's end counts.
wait_until() {
  local limit=$1 what=$2 end step=${wait_step:-0.005}
  shift 2
  end=$((${EPOCHREALTIME/./} + limit * 1000000))
  until "$@"; do
    ((${EPOCHREALTIME/./} < end)) || fail "$what"
    [ "$step" = 0 ] || sleep "$step"
  done
}

# descendants PID: every process below PID.
descendants() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

# program: the tamsel process of the sandbox started last; empty until it runs.
program() {
  local pid
  for pid in $(descendants "$sandbox"); do
    [[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" == */tamsel ]] || continue
    echo "$pid"
    return 0
  done
}
