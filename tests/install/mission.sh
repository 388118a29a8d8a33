#!/usr/bin/env bash
# mission.sh KVN LIBRARY
# Run as root in a sandbox whose root is a throwaway copy of the machine's, with
# tamsel installed from its package: the whole job as a user does it, with the
# configuration file in /KLOG. The data file is made, backed up and changed with
# logging by KVN, lost, restored and rolled forward by the installed tamsel, and
# must then dump as it did before the loss. tamsel must load LIBRARY.
set -euo pipefail
kvn=$1 library=$2
fail() {
  echo "FAIL (mission): $*" >&2
  exit 1
}

found=$(ldd /usr/bin/tamsel | awk '$1 == "libkvncalls.so" { print $3 == "not" ? "no libkvncalls.so" : $3 }')
[ "$(realpath -q "$found")" = "$(realpath "$library")" ] || fail "tamsel loads $found, not $library"

mkdir -p /KLOG /logs /work
printf '\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\r\n' >/KLOG/KLOG.CFG
cd /work
"$kvn" create cust.dat
"$kvn" backup cust.dat /tmp/cust.bak
printf '%s\n' "insert 01" "begin" "insert 02" "update 1 aa" "end" "insert 03" "delete 2" |
  "$kvn" apply cust.dat --log /logs/cust.log
"$kvn" dump cust.dat >/tmp/before.txt
rm cust.dat
"$kvn" restore /tmp/cust.bak cust.dat
status=0
tamsel cust.dat >/tmp/out.txt 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "tamsel ended with status $status: $(cat /tmp/out.txt)"
grep -q '^Operation successful' /tmp/out.txt || fail "no success: $(cat /tmp/out.txt)"
"$kvn" dump cust.dat | cmp -s /tmp/before.txt - || fail "the rolled-forward data file differs"
