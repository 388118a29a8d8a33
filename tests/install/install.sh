#!/usr/bin/env bash
# install.sh prefix|without-stand-in|manuals BUILD_DIR [SOURCE_DIR]
#   prefix:   cmake --install into a scratch prefix; the installed programs make a
#             data file, log changes, lose it, restore it and roll it forward.
#   without-stand-in: configured with TAMSEL_STAND_IN=OFF where neither SQLite,
#             libsodium nor GoogleTest may be found; tamsel alone is built and
#             installed, and runs with the library the dynamic linker finds.
set -euo pipefail
check=$1
build=$(cd "$2" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL (install.$check): $*" >&2
  exit 1
}
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$libdir" ] || fail "no CMAKE_INSTALL_LIBDIR in the build"

# roll_forward BIN_DIR_INSIDE HOST_ROOT_OF_IT : the whole mission with the
# programs found at HOST_ROOT_OF_IT/BIN_DIR_INSIDE (bound into the sandbox as
# /opt/installed), and the data in a tree of its own.
roll_forward() {
  local bindir=$1 installed=$2
  local tree=$scratch/tree
  rm -rf "$tree"
  mkdir -p "$tree/KLOG" "$tree/logs" "$tree/work" "$tree/opt/installed"
  printf '\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\r\n' >"$tree/KLOG/KLOG.CFG"
  local kvn=$installed/$bindir/kvn data=$tree/work/cust.dat
  "$kvn" create "$data"
  cp "$data" "$scratch/cust.bak"
  printf '%s\n' "insert 01" "begin" "insert 02" "update 1 aa" "end" "insert 03" "delete 2" |
    "$kvn" apply "$data" --log "$tree/logs/cust.log"
  "$kvn" dump "$data" >"$scratch/before.txt"
  rm -f "$data" "$data"-*
  cp "$scratch/cust.bak" "$data"
  local out
  out=$("$top/scripts/sandbox-run" --build "$build" --ro-bind "$installed" /opt/installed \
    --env PATH=/usr/bin "$tree" /work "/opt/installed/$bindir/tamsel" cust.dat) ||
    fail "tamsel failed: $out"
  case "$out" in *"Operation successful"*) ;; *) fail "no success: $out" ;; esac
  cmp -s "$scratch/before.txt" <("$kvn" dump "$data") || fail "the rolled-forward data file differs"
}

# The library that `program` loads: the one in `expected_dir`.
expect_library() {
  local program=$1 expected_dir=$2 found
  found=$(env -u LD_LIBRARY_PATH ldd "$program" | sed -n 's/^\s*libkvncalls.so => \(\S*\).*/\1/p')
  [ "$(realpath "$(dirname "$found")")" = "$(realpath "$expected_dir")" ] || fail "$program loads '$found', not from $expected_dir"
}

case "$check" in
  prefix)
    prefix=$scratch/prefix
    cmake --install "$build" --prefix "$prefix" >/dev/null
    for f in bin/tamsel bin/kvn "$libdir/libkvncalls.so" share/man/man1/tamsel.1 share/man/man1/kvn.1; do
      [ -e "$prefix/$f" ] || fail "$f is not installed"
    done
    [ -z "$(find "$prefix" -path '*stub*')" ] || fail "the stub was installed"
    expect_library "$prefix/bin/tamsel" "$prefix/$libdir"
    expect_library "$prefix/bin/kvn" "$prefix/$libdir"
    # No run path, in the build tree or installed, holds an empty entry: the
    # dynamic linker would look in the current directory for it.
    for f in "$build/tamsel" "$build/kvn" "$build/libkvncalls.so" \
      "$prefix/bin/tamsel" "$prefix/bin/kvn" "$prefix/$libdir/libkvncalls.so"; do
      runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
      case ":$runpath:" in
        *::*) [ -z "$runpath" ] || fail "$f has the run path '$runpath', with an empty entry" ;;
      esac
    done
    roll_forward bin "$prefix"
    ;;

  without-stand-in)
    source=$(cd "$3" && pwd)
    alone=$scratch/build
    cmake -S "$source" -B "$alone" -DCMAKE_BUILD_TYPE=Release -DTAMSEL_STAND_IN=OFF \
      -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
      >"$scratch/configure.log" 2>&1 || fail "configure: $(tail -5 "$scratch/configure.log")"
    cmake --build "$alone" -j "$("$source/scripts/jobs")" --target tamsel >"$scratch/build.log" 2>&1 ||
      fail "build: $(tail -5 "$scratch/build.log")"
    prefix=$scratch/prefix
    cmake --install "$alone" --prefix "$prefix" >/dev/null
    installed=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
    [ "$installed" = "./bin/tamsel ./share/man/man1/tamsel.1 " ] || fail "installed: $installed"
    # With no record manager library where the dynamic linker looks, it cannot start;
    # with one there, it runs.
    ! env -u LD_LIBRARY_PATH "$prefix/bin/tamsel" --version >/dev/null 2>&1 ||
      fail "tamsel started without a record manager library"
    [ "$(LD_LIBRARY_PATH=$build/bench/noop "$prefix/bin/tamsel" --version)" = "tamsel $(
      sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")" ] ||
      fail "tamsel does not run with the site's library"
    ;;

  manuals)
    # Both pages in the ordinary format, without a single warning.
    source=$(cd "$3" && pwd)
    for page in tamsel.1 kvn.1; do
      warnings=$(groff -t -man -ww -z "$source/man/$page" 2>&1) || fail "groff failed on $page"
      [ -z "$warnings" ] || fail "$page: $warnings"
    done
    ;;

  *) fail "no such check" ;;
esac
echo "ok (install.$check)"
