#!/bin/sh
# Installs the build into a fresh temporary prefix and checks that what was
# installed works on its own: the three programs are in the binary
# directory and run, a file goes through the installed commands and comes
# back byte for byte, and man finds and renders the installed pages.
# usage: install_test.sh build-dir bindir mandir   (bindir, mandir relative)
set -u
build=$1 bindir=$2 mandir=$3

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vek-install.XXXXXX") || exit 1
sock="vekinst$$"
cleanup() {
  command -v tmux >/dev/null 2>&1 && tmux -L "$sock" kill-server 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 2' HUP INT TERM

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

prefix=$tmp/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi

bin=$prefix/$bindir
man1=$prefix/$mandir/man1
man5=$prefix/$mandir/man5
for f in "$bin/VEKP" "$bin/VEKN" "$bin/VekU"; do
  [ -x "$f" ] && pass "installed $f" || fail "$f missing or not executable"
done
# The pages go in compressed, as the platform keeps them, and nothing
# uncompressed beside them.
for f in "$man1/VEKP.1.gz" "$man1/VEKN.1.gz" "$man1/VekU.1.gz" "$man5/vek.5.gz"; do
  [ -f "$f" ] && gzip -t "$f" 2>/dev/null && pass "installed $f" || fail "$f missing or not gzip"
done
for f in "$man1/VEKP.1" "$man1/VEKN.1" "$man1/VekU.1" "$man5/vek.5"; do
  [ -e "$f" ] && fail "$f installed uncompressed"
done
docdir=$prefix/share/doc/vek
[ -f "$docdir/changelog.gz" ] && [ -f "$docdir/copyright" ] && pass "installed changelog and copyright" ||
  fail "changelog.gz or copyright missing from $docdir"
[ $failures -eq 0 ] || exit 1

# The installed programs must need nothing from the build tree.
for f in "$bin/VEKP" "$bin/VEKN" "$bin/VekU"; do
  if command -v ldd >/dev/null 2>&1 && ldd "$f" | grep -q 'not found'; then
    fail "$f has unresolved libraries: $(ldd "$f" | grep 'not found')"
  fi
  if command -v readelf >/dev/null 2>&1 && readelf -d "$f" | grep -E 'RPATH|RUNPATH' | grep -q "$build"; then
    fail "$f still points into the build tree"
  fi
done

work=$tmp/work
mkdir "$work" && cd "$work" || exit 1

# No argument: banner and usage on the error stream, status 1, no output.
"$bin/VEKP" >out.txt 2>err.txt </dev/null
st=$?
[ $st -eq 1 ] && pass "VEKP without arguments: status 1" || fail "VEKP without arguments: status $st, want 1"
grep -qF 'usage: VEKP key [D/I] [<infile] [>outfile]' err.txt && pass "VEKP usage line" || fail "VEKP usage missing: $(cat err.txt)"
[ -s out.txt ] && fail "VEKP without arguments wrote to standard output"
"$bin/VEKN" >out.txt 2>err.txt
st=$?
[ $st -eq 1 ] && pass "VEKN without arguments: status 1" || fail "VEKN without arguments: status $st, want 1"
grep -qF 'usage: VEKN key [infile outfile [D]]' err.txt && pass "VEKN usage line" || fail "VEKN usage missing: $(cat err.txt)"

# Initialise VEK.CON, encipher with VEKN, decipher with VEKN and with VEKP.
# The plain file is odd-sized and spans several blocks.
head -c 50001 /dev/urandom >plain || exit 1
"$bin/VEKN" 'install test key' >log.txt 2>&1
st=$?
[ $st -eq 6 ] && pass "VEKN key alone: status 6" || fail "VEKN key alone: status $st, want 6: $(cat log.txt)"
[ "$(wc -c <VEK.CON)" -eq 18 ] && pass "VEK.CON is 18 bytes" || fail "VEK.CON not 18 bytes"
cp VEK.CON con.before

"$bin/VEKN" 'install test key' plain enc >log.txt 2>&1
st=$?
[ $st -eq 0 ] && pass "VEKN encipher: status 0" || fail "VEKN encipher: status $st: $(cat log.txt)"
[ "$(wc -c <enc)" -eq 50019 ] && pass "enciphered file is 18 bytes longer" || fail "enciphered file has $(wc -c <enc) bytes, want 50019"
head -c 18 enc | cmp -s - con.before && pass "first record is the old VEK.CON" || fail "first record differs from VEK.CON"
cmp -s VEK.CON con.before && fail "VEK.CON did not move on after the encipherment"
tail -c +19 enc | cmp -s - plain && fail "body equals the plain data"

"$bin/VEKN" 'install test key' enc back D >log.txt 2>&1
st=$?
[ $st -eq 0 ] && pass "VEKN decipher: status 0" || fail "VEKN decipher: status $st: $(cat log.txt)"
cmp -s plain back && pass "VEKN round trip gives the data back" || fail "VEKN round trip differs"

"$bin/VEKP" 'install test key' D <enc >back2 2>log.txt
st=$?
[ $st -eq 0 ] && pass "VEKP decipher: status 0" || fail "VEKP decipher: status $st: $(cat log.txt)"
cmp -s plain back2 && pass "VEKN output deciphers with VEKP" || fail "VEKP deciphers VEKN output wrongly"

# VekU needs a terminal; run the installed program on one and quit it.
if command -v tmux >/dev/null 2>&1; then
  # The pane's shell records VekU's exit status in a file when it ends.
  tmux -L "$sock" -f /dev/null new-session -d -x 80 -y 25 -s vek \
    "cd '$work' && '$bin/VekU'; echo \$? >'$tmp/vekustatus'"
  pane() { tmux -L "$sock" capture-pane -p -t vek 2>/dev/null; }
  waitfor() {  # text, seconds
    n=0
    while [ $n -lt $(($2 * 10)) ]; do
      pane | grep -qF "$1" && return 0
      sleep 0.1; n=$((n + 1))
    done
    return 1
  }
  if waitfor 'Input a key of 0 to 72 characters' 20; then
    pass "VekU shows its key prompt"
    tmux -L "$sock" send-keys -t vek F2
    if waitfor 'Do you wish to Quit the program ?' 10; then
      tmux -L "$sock" send-keys -t vek y
      n=0
      while [ $n -lt 100 ] && [ ! -s "$tmp/vekustatus" ]; do
        sleep 0.1; n=$((n + 1))
      done
      st=$(cat "$tmp/vekustatus" 2>/dev/null)
      [ "$st" = 0 ] && pass "VekU quits with status 0" || fail "VekU after quitting: status '$st'"
    else
      fail "VekU did not ask the quit question after F2"; pane
    fi
  else
    fail "VekU did not show its key prompt"; pane
  fi
else
  echo "note: tmux not installed, the installed VekU was not run"
fi

# man finds the installed pages by name under the prefix and renders each
# one without a warning.
for entry in VEKP.1 VEKN.1 VekU.1 vek.5; do
  page=${entry%.*} section=${entry#*.}
  file=$prefix/$mandir/man$section/$entry.gz
  found=$(MANPATH="$prefix/$mandir" man -w "$section" "$page" 2>/dev/null)
  [ "$found" = "$file" ] && pass "man -w $section $page finds the installed page" ||
    fail "man -w $section $page gives '$found', want $file"
  MANWIDTH=80 man --warnings -l "$file" >"$tmp/$page.txt" 2>"$tmp/$page.err"
  st=$?
  if [ $st -ne 0 ] || [ -s "$tmp/$page.err" ]; then
    fail "man -l $page: status $st"; cat "$tmp/$page.err"
  elif grep -q '^DESCRIPTION' "$tmp/$page.txt" && grep -q '^EXAMPLES' "$tmp/$page.txt"; then
    pass "man -l $page renders"
  else
    fail "man -l $page: rendered page lacks its sections"
  fi
done

[ $failures -eq 0 ] && echo "install test passed" && exit 0
echo "$failures failures"
exit 1
