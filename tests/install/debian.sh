#!/usr/bin/env bash
# debian.sh version|packages|lintian|apt|site BUILD_DIR SOURCE_DIR
#   version:  debian/changelog and the manual pages carry the version of the
#             CMake project.
#   packages: dpkg-buildpackage -b, without the tests (this build runs them), in a
#             scratch copy of the source tree, which stays clean; the packages go
#             to BUILD_DIR/debian-packages for the checks below, and their fields
#             and contents are checked.
#   lintian:  lintian finds no error and no warning in either package.
#   apt:      both packages installed by apt in a sandbox whose root is a throwaway
#             overlay of the machine's own, and the whole job done there with the
#             installed programs.
#   site:     the same with tamsel alone and a site's own record manager, as the
#             README says: a package made by equivs that provides kvncalls, and
#             the library (here the stand-in's) in /usr/local/lib.
set -euo pipefail
check=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
case "$check" in version | packages) name=install.$check ;; *) name=install.packages-$check ;; esac
fail() {
  echo "FAIL ($name): $*" >&2
  exit 1
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no CMAKE_PROJECT_VERSION in the build"
arch=$(dpkg --print-architecture)
packages=$build/debian-packages
program=tamsel_${version}_$arch.deb
standin=tamsel-kvn_${version}_$arch.deb
jobs=${JOBS:-$(nproc)}

# sandbox [--ro-bind HOST INSIDE]... COMMAND [ARG]... : runs the command as root
# in the project's sandbox over a throwaway overlay of the machine's root,
# without a network, with the packages in /packages and this folder in /test.
sandbox() {
  local binds=()
  while [ "$1" = --ro-bind ]; do
    binds+=("$1" "$2" "$3")
    shift 3
  done
  "$source/scripts/sandbox-run" --overlay --ro-bind "$packages" /packages --ro-bind "$here" /test \
    "${binds[@]}" --env DEBIAN_FRONTEND=noninteractive --env HOME=/root / / "$@"
}

need_packages() {
  [ -f "$packages/$program" ] && [ -f "$packages/$standin" ] ||
    fail "no packages in $packages: install.packages makes them"
}

# apt and the overlay of the root need root; as another user these checks are
# skipped (status 77), and said so.
need_root() {
  [ "$(id -u)" -eq 0 ] || {
    echo "skipped ($name): installing packages needs root"
    exit 77
  }
}

case "$check" in
  version)
    changelog=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
    [ "$changelog" = "$version" ] ||
      fail "debian/changelog is at $changelog, CMakeLists.txt at $version"
    for page in tamsel.1 kvn.1; do
      grep -q "^\.TH .* \"tamsel $version\" " "$source/man/$page" ||
        fail "man/$page does not say tamsel $version: $(head -n 1 "$source/man/$page")"
    done
    ;;

  packages)
    rm -rf "$packages"
    # The source tree without its build folders; dpkg-buildpackage writes into
    # the tree and puts the packages beside it.
    mkdir "$scratch/source"
    for entry in "$source"/* "$source"/.[!.]*; do
      [ -e "$entry" ] && [ "${entry##*/}" != .git ] && [ ! -e "$entry/CMakeCache.txt" ] || continue
      cp -a "$entry" "$scratch/source/"
    done
    (cd "$scratch/source" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
      dpkg-buildpackage -b -us -uc -Pnocheck >"$scratch/build.log" 2>&1) ||
      fail "dpkg-buildpackage: $(tail -n 20 "$scratch/build.log")"
    mkdir "$packages"
    mv "$scratch"/*.deb "$scratch"/*.changes "$scratch"/*.buildinfo "$packages/"
    chmod 755 "$packages"
    for deb in "$program" "$standin" "tamsel-dbgsym_${version}_$arch.deb" \
      "tamsel-kvn-dbgsym_${version}_$arch.deb"; do
      [ -f "$packages/$deb" ] || fail "no $deb among $(cd "$packages" && ls)"
    done

    field() { dpkg-deb -f "$packages/$1" "$2"; }
    # dpkg-shlibdeps finds the interface that tamsel is linked against in the
    # stand-in's symbols file: the stand-in or any provider of kvncalls.
    [[ "$(field "$program" Depends)" == *"tamsel-kvn (>= "*") | kvncalls"* ]] ||
      fail "tamsel Depends: $(field "$program" Depends)"
    for dep in libc6 libstdc++6; do
      [[ "$(field "$program" Depends)" == *"$dep ("* ]] || fail "tamsel does not depend on $dep"
    done
    [ "$(field "$standin" Provides)" = kvncalls ] || fail "tamsel-kvn Provides: $(field "$standin" Provides)"
    [ "$(field "$standin" Conflicts)" = kvncalls ] || fail "tamsel-kvn Conflicts: $(field "$standin" Conflicts)"
    for dep in libsqlite3-0 libsodium23; do
      [[ "$(field "$standin" Depends)" == *"$dep ("* ]] || fail "tamsel-kvn does not depend on $dep"
    done
    [[ "$(field "$standin" Depends)" != *kvncalls* ]] || fail "tamsel-kvn depends on itself"
    [ "$(field "$program" Description | head -n 1)" != "$(field "$standin" Description | head -n 1)" ] ||
      fail "both packages have the summary $(field "$program" Description | head -n 1)"

    # Each file in its package, and nothing else.
    contents() { dpkg-deb -c "$packages/$1" | awk '$1 !~ /^d/ {print $NF}' | sort | tr '\n' ' '; }
    doc=./usr/share/doc
    [ "$(contents "$program")" = "./usr/bin/tamsel $doc/tamsel/README.md.gz $doc/tamsel/changelog.gz $doc/tamsel/copyright $doc/tamsel/examples/KLOG.CFG $doc/tamsel/examples/daily.lst $doc/tamsel/examples/first-try.sh ./usr/share/man/man1/tamsel.1.gz " ] ||
      fail "tamsel holds: $(contents "$program")"
    libdir=./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    [ "$(contents "$standin")" = "./usr/bin/kvn $libdir/libkvncalls.so $doc/tamsel-kvn/changelog.gz $doc/tamsel-kvn/copyright ./usr/share/lintian/overrides/tamsel-kvn ./usr/share/man/man1/kvn.1.gz " ] ||
      fail "tamsel-kvn holds: $(contents "$standin")"
    ;;

  lintian)
    need_packages
    status=0
    lintian --fail-on error,warning "$packages/tamsel_${version}_$arch.changes" >"$scratch/lintian.txt" \
      2>"$scratch/lintian.err" || status=$?
    cat "$scratch/lintian.txt"
    # As root, lintian says that it would rather not run as root.
    grep -v '^running with root privileges' "$scratch/lintian.err" >&2 || true
    [ "$status" -eq 0 ] || fail "lintian ended with status $status"
    ! grep -q '^[EW]:' "$scratch/lintian.txt" || fail "lintian reports errors or warnings"
    ;;

  apt)
    need_packages
    need_root
    sandbox bash -euo pipefail -c '
      apt-get install -y -q "$@" >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; exit 1; }
      bash /test/mission.sh kvn "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libkvncalls.so"
    ' apt "/packages/$program" "/packages/$standin" || fail "the installed packages"
    ;;

  site)
    need_packages
    need_root
    # The README's lines for a site's own record manager.
    mkdir "$scratch/site"
    cd "$scratch/site"
    cat >kvncalls-site <<'EOF'
Package: kvncalls-site
Version: 1.0
Provides: kvncalls
Description: site's own record manager library for tamsel
 libkvncalls.so comes with the site's record manager.
EOF
    equivs-build kvncalls-site >"$scratch/equivs.log" 2>&1 || fail "equivs-build: $(tail -n 20 "$scratch/equivs.log")"
    # The site's library: the stand-in's, taken from its package.
    dpkg-deb -x "$packages/$standin" "$scratch/standin"
    sandbox --ro-bind "$scratch/site" /site --ro-bind "$scratch/standin" /opt/standin \
      bash -euo pipefail -c '
      cd /site
      apt-get install -y -q ./kvncalls-site_1.0_all.deb /packages/tamsel_*.deb >/tmp/apt.log 2>&1 ||
        { cat /tmp/apt.log; exit 1; }
      if dpkg-query -W -f="\${Status}" tamsel-kvn 2>/dev/null | grep -qx "install ok installed"; then
        echo "apt installed the stand-in" >&2; exit 1
      fi
      if tamsel --version >/dev/null 2>&1; then
        echo "tamsel ran before the site put its library in place" >&2; exit 1
      fi
      cp /opt/standin/usr/lib/*/libkvncalls.so /usr/local/lib/ && ldconfig
      # The stand-in cannot come in beside the site'"'"'s record manager.
      apt-get install -s "/packages/$1" 2>&1 | grep -q "^Remv kvncalls-site" ||
        { echo "the stand-in would be installed beside kvncalls-site" >&2; exit 1; }
      bash /test/mission.sh /opt/standin/usr/bin/kvn /usr/local/lib/libkvncalls.so
    ' site "$standin" || fail "tamsel with a site's record manager"
    ;;

  *) fail "no such check" ;;
esac
echo "ok ($name)"
