#!/usr/bin/env bash
# A long listing first, then large ones on the other worker, whose reports
# must wait beyond what memory keeps, in $TMPDIR, a folder that does not
# exist: each report that cannot wait is replaced by its line on standard
# error, the others come whole and in order, and the status is 1.
set -euo pipefail
# shellcheck source=tests/scenario/lib/jobs.sh
source "$(dirname "$0")/lib/jobs.sh"

"$build/bench/bench_make_log" 400000 "$tree/logs/big.log"
configure big
list=(big.dat)
for i in 1 2 3 4; do
  "$build/bench/bench_make_log" 30000 "$tree/logs/l$i.log"
  configure "l$i"
  list+=("l$i.dat")
done
printf '%s\n' "${list[@]}" >"$tree/work/lost.lst"
status=0
"${sandboxed[@]}" --env TMPDIR=/nowhere "$tree" /work tamsel \
  @lost.lst /l --jobs=2 </dev/null >"$tree/lost.out" 2>"$tree/lost.err" || status=$?
[ "$status" = 1 ] || fail "status $status, expected 1"
# The $ of $TMPDIR is the line's own.
# shellcheck disable=SC2016
lost=$(sed -n 's/^tamsel: the report of \(.*\) could not be kept in \$TMPDIR (No such file or directory); the data file was handled to its end all the same$/\1/p' "$tree/lost.err")
[ -n "$lost" ] || fail "no report was lost: $(cat "$tree/lost.err")"
[ "$(wc -l <"$tree/lost.err")" = "$(wc -l <<<"$lost")" ] ||
  fail "more on standard error: $(cat "$tree/lost.err")"
for name in $lost; do
  ! grep -aq "$name" "$tree/lost.out" || fail "the lost report of $name was printed in part"
done
for name in "${list[@]}"; do
  grep -qx "$name" <<<"$lost" || grep -aq "$name" "$tree/lost.out" ||
    fail "the report of $name is missing"
done
[ "$(grep -c '^Operation successful $' "$tree/lost.out")" = $((5 - $(wc -l <<<"$lost"))) ] ||
  fail "a report that was kept is not whole"
