#!/bin/sh
# A first roll forward without root: a folder of your own stands for the root
# of the drive (--root), with the stand-in record manager's kvn.
#   sh first-try.sh [FOLDER]      (default: ./tamsel-site, which must not exist)
set -eu
site=${1:-$PWD/tamsel-site}
case $site in /*) ;; *) site=$PWD/$site ;; esac
mkdir "$site"
mkdir -p "$site/KLOG" "$site/data" "$site/logs"
printf '%s\r\n' '\DATA\CUST.DAT=\LOGS\CUST.LOG' >"$site/KLOG/KLOG.CFG"
cd "$site/data"
kvn create cust.dat
kvn backup cust.dat ../cust.bak
printf '%s\n' 'insert 01' 'begin' 'insert 02' 'update 1 aa' 'end' 'insert 03' 'delete 2' |
  kvn apply cust.dat --log "$site/logs/cust.log"
kvn dump cust.dat >../before.txt
rm cust.dat                                   # the loss
kvn restore ../cust.bak cust.dat
tamsel cust.dat --root="$site"
kvn dump cust.dat | cmp - ../before.txt && echo "cust.dat is back, identical"
tamsel cust.dat /l --root="$site" | head -n 12
