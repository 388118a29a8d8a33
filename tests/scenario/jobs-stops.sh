#!/usr/bin/env bash
# --jobs=4 runs stopped at random moments, for STOP_SECONDS (20 by default):
# every data file is complete or named as stopped or not started, and after
# restoring and rolling forward the named ones, each equals the state of an
# uninterrupted run.
set -euo pipefail
# shellcheck source=tests/scenario/lib/jobs.sh
source "$(dirname "$0")/lib/jobs.sh"

ten_files_and_reference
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
