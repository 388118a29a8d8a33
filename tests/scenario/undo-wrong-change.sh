#!/usr/bin/env bash
# A good history, then a wrong batch logged after it. Rolled forward from the
# backup with /e: at the last good entry, the data file is as it was before
# the batch. And for any end entry, the roll forward gives what the roll
# forward of the log cut right after that entry gives: a transaction that the
# end entry cuts is undone, as one that a cut log leaves open is.
set -euo pipefail
# shellcheck source=tests/scenario/lib/rollforward.sh
source "$(dirname "$0")/lib/rollforward.sh"

printf '\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG \\WORK\\CUT.DAT=\\LOGS\\CUT.LOG\r\n' >"$tree/KLOG/KLOG.CFG"
cut=$tree/work/cut.dat
cut_log=$tree/logs/cut.log
printf -v cut_start '\ncut.dat roll forward in progress\naccording to \\LOGS\\CUT.LOG\n\n'
"$kvn" create "$data"
backup
# Entries 1-3, 4-8 (a transaction), 9-10, 11-15 (one that aborts), 16-17,
# 18-21 (a transaction), 22.
apply "insert 0a01" "insert 0a02" "insert 0a03"
apply "begin" "insert 0b04" "update 1 b1b1" "delete 2" "end"
apply "update 3 c3" "insert 0c05"
apply "begin" "insert 0d06" "update 3 d3d3" "delete 1" "abort"
apply "insert 0e07" "delete 5"
apply "begin" "update 4 f4" "insert 0f08" "end"
apply "update 7 a7a7a7"
good=$(log_entries)
[ "$good" -eq 22 ] || fail "the good history logged $good entries, not 22"
dump >"$tree/good.txt"
# The wrong batch: entries 23-27 (a transaction of deletes), 28-30.
apply "begin" "delete 1" "delete 3" "delete 4" "end"
apply "delete 6" "update 7 dead" "insert 0bad"
! cmp -s "$tree/good.txt" <(dump) || fail "the wrong batch changed nothing"

lose_and_restore
run_tamsel cust.dat "/e:$good" </dev/null
set_counts "$good"
expect "$banner$start$counts$success" 0
cmp -s "$tree/good.txt" <(dump) || fail "/e:$good does not give the state before the wrong batch"

# Where each entry of the log ends, read from its lengths: ends[K] is the
# offset of the byte after entry K (ends[0], the header's end), ops[K] its
# operation. The log is small, so its bytes are taken in one go.
bytes=($(od -An -v -tu1 "$log"))
[ "${bytes[*]:0:4}" = "75 76 79 71" ] || fail "the log does not start with KLOG"
u16() { echo $((bytes[$1] | bytes[$1 + 1] << 8)); }
ends=(40)
ops=(-)
while ((ends[-1] < ${#bytes[@]})); do
  at=${ends[-1]}
  ops+=("$(u16 "$at")")
  at=$((at + 22 + $(u16 $((at + 20)))))  # the head and its skipped block
  at=$((at + 2 + $(u16 "$at")))           # the data
  key=$(u16 "$at")
  ((key < 0x8000)) || key=0               # a negative key length: no key
  at=$((at + 2 + key + 2))                # the key and the trailing bytes
  ((at <= ${#bytes[@]})) || fail "the log ends in part of entry ${#ops[@]}"
  ends+=("$at")
done
last=$((${#ends[@]} - 1))
[ "${ops[*]:1}" = "2 2 2 19 2 3 4 20 3 2 19 2 3 4 21 2 4 19 3 2 20 3 19 4 4 4 20 4 3 2" ] ||
  fail "the log holds operations ${ops[*]:1}"
[ "$last" -eq "$(log_entries)" ] || fail "$last entries read from the lengths, the listing counts $(log_entries)"

# Entries after the end entry are never read: behind the last good entry,
# a log cut in the middle of an entry.
head -c $((ends[good] + 10)) "$log" >"$cut_log"
"$kvn" restore "$tree/cust.bak" "$cut"
run_tamsel cut.dat "/E:$good" </dev/null
expect "$banner$cut_start$counts$success" 0
cmp -s "$tree/good.txt" <("$kvn" dump "$cut") || fail "a damaged tail after the end entry changed the roll forward"

# Each line: the end entry as given, and the entry that began the
# transaction it cuts (- for none). Past the log's end, the whole log is the cut.
while read -r -u 3 option begun; do
  n=$((10#${option#/?:}))
  reached=$((n < last ? n : last))
  lose_and_restore
  run_tamsel cust.dat "$option" </dev/null
  set_counts "$reached"
  note=
  [ "$begun" = - ] || note="Stopped after entry $n: the transaction begun at entry $begun is undone"$'\n'
  ((n <= last)) || note="The log ends after entry $last, before the end entry $n"$'\n'
  expect "$banner$start$counts$note$success" 0
  head -c "${ends[reached]}" "$log" >"$cut_log"
  "$kvn" restore "$tree/cust.bak" "$cut"
  run_tamsel cut.dat </dev/null
  expect "$banner$cut_start$counts$success" 0
  cmp -s <("$kvn" dump "$cut") <(dump) || fail "$option differs from the log cut after entry $reached"
done 3<<'EOF'
/e:1 -
/e:4 4
/E:0006 4
/e:8 -
/e:9 -
/e:13 11
/e:15 -
/e:25 23
/e:30 -
/e:31 -
/e:9223372036854775807 -
EOF
echo "ok ($scenario)"
