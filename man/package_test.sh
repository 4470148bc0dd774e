#!/bin/sh
# Builds the Debian package with CPack, installs it into this machine with
# dpkg, runs the installed programs, and removes the package again.  It
# changes the real system, so it runs only as root with dpkg present, and
# removes the package on every way out once it has installed it.
# usage: package_test.sh build-dir        (exit 77: skipped)
set -u
build=$1

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the package test installs into the system and needs root"
  exit 77
fi
for tool in dpkg dpkg-deb cpack; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "skipped: $tool not installed"
    exit 77
  fi
done
# Two runs at once (two build trees tested side by side) would install and
# remove the one package under each other: they take turns.
if command -v flock >/dev/null 2>&1; then
  exec 9>/tmp/vek-package-test.lock
  if ! flock -w 240 9; then
    echo "FAIL: another package test holds /tmp/vek-package-test.lock"
    exit 1
  fi
fi
if dpkg-query -W -f='${Status}' vek 2>/dev/null | grep -q 'ok installed'; then
  echo "skipped: a package vek is installed already; the test leaves it alone"
  exit 77
fi
if [ ! -f "$build/CPackConfig.cmake" ]; then
  echo "FAIL: $build/CPackConfig.cmake missing (packaging not included in the build)"
  exit 1
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vek-package.XXXXXX") || exit 1
installed=0
cleanup() {
  if [ $installed -eq 1 ]; then
    dpkg -r vek >/dev/null 2>&1 || echo "WARNING: dpkg -r vek failed in clean-up"
    dpkg -P vek >/dev/null 2>&1
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 2' HUP INT TERM

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  echo "FAIL: cpack -G DEB"
  exit 1
fi
deb=$(ls "$tmp"/out/vek_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
  cat "$tmp/cpack.log"
  echo "FAIL: no vek_*.deb made"
  exit 1
fi
pass "built $(basename "$deb")"

# The control data: name, maintainer and the ncurses run-time libraries.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vek ] && pass "Package: vek" || fail "Package: $(field Package)"
[ "$(field Maintainer)" = 'VEK developers <vek@example.invalid>' ] && pass "Maintainer" ||
  fail "Maintainer: $(field Maintainer)"
[ -n "$(field Description)" ] && pass "Description present" || fail "no Description"
depends=$(field Depends)
for lib in libncursesw6 libtinfo6 libc6; do
  printf '%s\n' "$depends" | tr ',' '\n' | grep -q "^ *$lib\( \|$\)" && pass "Depends on $lib" ||
    fail "Depends lacks $lib: $depends"
done

# The contents: the programs and pages and nothing else.
dpkg-deb -c "$deb" | awk '{print $NF}' | grep -v '/$' | sort >"$tmp/files"
for f in ./usr/bin/VEKP ./usr/bin/VEKN ./usr/bin/VekU \
         ./usr/share/man/man1/VEKP.1.gz ./usr/share/man/man1/VEKN.1.gz ./usr/share/man/man1/VekU.1.gz \
         ./usr/share/man/man5/vek.5.gz \
         ./usr/share/doc/vek/changelog.gz ./usr/share/doc/vek/copyright; do
  grep -qx "$f" "$tmp/files" && pass "package holds $f" || fail "package lacks $f"
done
extra=$(grep -v -e '^\./usr/bin/VEK[PN]$' -e '^\./usr/bin/VekU$' -e '^\./usr/share/man/man[15]/' \
                -e '^\./usr/share/doc/vek/' "$tmp/files")
[ -z "$extra" ] && pass "no other files" || fail "unexpected files in the package: $extra"

# The change log names the version the package has.
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/vek/changelog.gz | gzip -dc | head -n 1 >"$tmp/changelog1"
grep -q "^vek ($(field Version)) " "$tmp/changelog1" && pass "changelog starts at version $(field Version)" ||
  fail "changelog's first entry is not version $(field Version): $(cat "$tmp/changelog1")"

# Debian's own checker finds no error and no warning.
if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error,warning "$deb" >"$tmp/lintian.log" 2>&1
  st=$?
  if [ $st -eq 0 ] && ! grep -q '^[EW]:' "$tmp/lintian.log"; then
    pass "lintian: no errors or warnings"
  else
    cat "$tmp/lintian.log"; fail "lintian (status $st)"
  fi
else
  echo "note: lintian not installed, the package was not checked with it"
fi
[ $failures -eq 0 ] || exit 1

# Install, use, remove.
installed=1
if dpkg -i "$deb" >"$tmp/dpkg-i.log" 2>&1; then
  pass "dpkg -i"
else
  cat "$tmp/dpkg-i.log"; fail "dpkg -i"
fi
dpkg-query -W -f='${Status}' vek 2>/dev/null | grep -q 'install ok installed' &&
  pass "dpkg reports vek installed" || fail "vek not installed after dpkg -i"

mkdir "$tmp/work" && cd "$tmp/work" || exit 1
/usr/bin/VEKP >/dev/null 2>err.txt </dev/null
st=$?
[ $st -eq 1 ] && grep -qF 'usage: VEKP' err.txt && pass "installed VEKP prints its usage, status 1" ||
  fail "installed VEKP without arguments: status $st"
printf 'package test data\n' >plain
if /usr/bin/VEKN pkgkey >/dev/null 2>&1; [ $? -eq 6 ] &&
   /usr/bin/VEKP pkgkey <plain >enc 2>/dev/null && /usr/bin/VEKN pkgkey enc back D >/dev/null 2>&1 &&
   cmp -s plain back; then
  pass "installed VEKP and VEKN round trip"
else
  fail "installed VEKP/VEKN round trip"
fi
cd / || exit 1
MANWIDTH=80 man --warnings -l /usr/share/man/man1/VekU.1.gz >/dev/null 2>"$tmp/man.err" && [ ! -s "$tmp/man.err" ] &&
  pass "installed VekU page renders" || fail "installed VekU page: $(cat "$tmp/man.err")"
[ "$(man -w 5 vek 2>/dev/null)" = /usr/share/man/man5/vek.5.gz ] && pass "man -w 5 vek finds the format page" ||
  fail "man -w 5 vek gives '$(man -w 5 vek 2>&1)'"

if dpkg -r vek >"$tmp/dpkg-r.log" 2>&1; then
  pass "dpkg -r"
  installed=0
else
  cat "$tmp/dpkg-r.log"; fail "dpkg -r"
fi
for f in /usr/bin/VEKP /usr/bin/VEKN /usr/bin/VekU /usr/share/man/man1/VEKP.1.gz \
         /usr/share/man/man1/VEKN.1.gz /usr/share/man/man1/VekU.1.gz /usr/share/man/man5/vek.5.gz /usr/share/doc/vek; do
  [ -e "$f" ] && fail "$f left behind after dpkg -r"
done
dpkg-query -W -f='${Status}' vek 2>/dev/null | grep -q 'ok installed' &&
  fail "dpkg still reports vek installed"

[ $failures -eq 0 ] && echo "package test passed" && exit 0
echo "$failures failures"
exit 1
