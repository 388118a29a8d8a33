#!/usr/bin/env bash
# The data file on a disk that fills. Inside the transaction: the refused
# commit is the one message, since the record manager has already rolled
# the transaction back and the abort finds nothing left to do. At the close:
# the data file cannot take in its -wal, and the close says so instead of a
# success; the -wal holds the work, and any open and close with room enough
# (kvn dump here) folds it in.
set -euo pipefail
# shellcheck source=tests/scenario/lib/rollforward.sh
source "$(dirname "$0")/lib/rollforward.sh"

"$kvn" create "$tree/full.dat"
"$kvn" backup "$tree/full.dat" "$tree/cust.bak"
record=$(printf 'a%.0s' $(seq 990) | xxd -p | tr -d '\n')
{ echo begin; for ((i = 0; i < 200; i++)); do printf 'insert %s%08x\n' "$record" "$i"; done; echo end; } |
  "$kvn" apply "$tree/full.dat" --log "$log"
"$kvn" dump "$tree/full.dat" >"$tree/before.txt"
"$kvn" dump "$tree/cust.bak" >"$tree/backup.txt"
# on_small_disk BYTES : restores the backup in /work, a disk of BYTES bytes,
# rolls it forward there and keeps what is left in /work in $tree/kept.
on_small_disk() {
  rm -rf "$tree/kept"
  mkdir "$tree/kept"
  status=0
  "${sandboxed[@]}" --small-disk /work "$1" "$tree" /work sh -c \
    'kvn restore /cust.bak cust.dat && tamsel cust.dat </dev/null >/out 2>/err; s=$?; cp -p /work/* /kept/; exit $s' ||
    status=$?
  out=$(cat "$tree/out"; echo x)
  out=${out%x}
  [ "$(any_entry=1 shown_err)" = "$expected_err" ] ||
    fail "tamsel wrote to standard error: $(cat "$tree/err")"
}
expected_err=$(refused_line end 20 "at entry N" 16)
on_small_disk 170000
set_counts 201
expect "$banner$start$counts$(refused 20 16)"$'\n\n' 1
[ "$(ls "$tree/kept")" = cust.dat ] || fail "the data file was not closed: $(ls "$tree/kept")"
cmp -s "$tree/backup.txt" <("$kvn" dump "$tree/kept/cust.dat") || fail "the refused transaction left changes"
expected_err=$(refused_line close 1 "at the end of the log" 16)
on_small_disk 400000
set_counts 202
expect "$banner$start$counts$(refused 1 16)"$'\n\n' 1
# The -shm only indexes the -wal; it may stay or go.
[ "$(ls "$tree/kept" | grep -v -- -shm)" = "$(printf 'cust.dat\ncust.dat-wal')" ] ||
  fail "kept: $(ls "$tree/kept")"
cmp -s "$tree/before.txt" <("$kvn" dump "$tree/kept/cust.dat") || fail "the -wal does not hold the roll forward"
[ "$(ls "$tree/kept")" = cust.dat ] || fail "the -wal was not folded in: $(ls "$tree/kept")"
echo "ok ($scenario)"
