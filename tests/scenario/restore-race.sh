#!/usr/bin/env bash
# kvn restore started while a roll forward starts: the roll forward either
# opens the restored file or holds the data file, so that the restore is
# refused; never do both succeed with the roll forward applied to a file
# that the restore then replaced. Random delays for RACE_SECONDS (20 by
# default; more for a longer run).
set -euo pipefail
# shellcheck source=tests/scenario/lib/rollforward.sh
source "$(dirname "$0")/lib/rollforward.sh"

"$kvn" create "$data"
backup
{ echo begin; seq 0 19997 | xargs printf 'insert %08x\n'; echo end; } |
  "$kvn" apply "$data" --log "$log"
dump >"$tree/before.txt"
set_counts "$(log_entries)"
RANDOM=$$
runs=0
declare -A outcomes=()
deadline=$((SECONDS + ${RACE_SECONDS:-20}))
while ((SECONDS < deadline || runs < 10)); do
  lose_and_restore
  start_tamsel cust.dat
  delay=$((RANDOM % 31))
  sleep "0.$(printf '%03d' "$delay")"
  restored=0
  "$kvn" restore "$tree/cust.bak" "$data" 2>"$tree/restore.err" || restored=$?
  status=0
  wait "$sandbox" || status=$?
  out=$(cat "$tree/out"; echo x)
  out=${out%x}
  runs=$((runs + 1))
  if [ "$status" -eq 0 ]; then
    [ "$out" = "$banner$start$counts$success" ] || fail "run $runs: unexpected output"
    # Whatever the restore did, the data file holds the roll forward.
    cmp -s "$tree/before.txt" <(dump) ||
      fail "run $runs (delay $delay ms): both succeeded, the roll forward is lost (restore: $restored)"
  else
    [ "$restored" -eq 0 ] || fail "run $runs: both failed"
  fi
  [ "$restored" -eq 0 ] || grep -q "(status 10)" "$tree/restore.err" ||
    fail "run $runs: restore: $(cat "$tree/restore.err")"
  outcomes["tamsel $status, restore $restored"]=$((${outcomes["tamsel $status, restore $restored"]:-0} + 1))
done
for k in "${!outcomes[@]}"; do echo "$k: ${outcomes[$k]} runs"; done
echo "ok ($scenario)"
