#!/usr/bin/env bash
# The machine dies in the middle of a roll forward (SIGKILL at a random
# moment, as many times as the time allows): the data file still opens, with
# the owner name in force at that moment, and restoring the backup and
# rolling forward again gives exactly the uninterrupted result.
set -euo pipefail
# shellcheck source=tests/scenario/lib/rollforward.sh
source "$(dirname "$0")/lib/rollforward.sh"

"$kvn" create "$data"
backup
"$kvn" workload "$data" --log "$log" --ops 5000 --seed 23 >"$tree/owners"
owners=("" $(sed -n 's/^owner //p' "$tree/owners"))
[ ${#owners[@]} -ge 2 ] || fail "the workload set no owner name"
last_owner=${owners[-1]}
dump --owner "$last_owner" >"$tree/before.txt"
set_counts "$(log_entries)"
# How long a whole roll forward takes here, once it runs: the kills fall within it.
lose_and_restore
start_tamsel cust.dat
wait_for_program || true
started=$(date +%s%N)
wait "$sandbox" || fail "the uninterrupted roll forward failed"
span=$((($(date +%s%N) - started) / 1000000 + 1))
RANDOM=7
kills=0
late=0
deadline=$((SECONDS + 20))
while ((SECONDS < deadline && kills < 40)); do
  lose_and_restore
  start_tamsel cust.dat
  delay=$((RANDOM % span))
  if wait_for_program; then
    sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
    kill -KILL "$program" 2>/dev/null || true
  fi
  status=0
  wait "$sandbox" || status=$?
  if [ "$status" -eq 0 ]; then
    late=$((late + 1))  # it had finished: no kill point
  else
    kills=$((kills + 1))
    opened=
    for name in "${owners[@]}"; do
      if "$kvn" dump "$data" ${name:+--owner "$name"} >/dev/null 2>&1; then
        opened=yes
        break
      fi
    done
    [ -n "$opened" ] || fail "kill point $kills: the data file does not open"
  fi
  lose_and_restore
  run_tamsel cust.dat </dev/null
  expect "$banner$start$counts$success" 0
  cmp -s "$tree/before.txt" <(dump --owner "$last_owner") ||
    fail "kill point $kills: rolled forward again, the data file differs"
done
[ "$kills" -ge 5 ] || fail "only $kills kill points ($late runs ended first)"
echo "kill points survived: $kills (runs that ended before the kill: $late; a whole run: $span ms)"
echo "ok ($scenario)"
