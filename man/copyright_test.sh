#!/bin/sh
# The package's copyright file is in Debian's machine-readable form and
# carries, word for word, the licence of the file LICENSE.
# usage: copyright_test.sh source-dir
set -u
src=$1
licence=$src/LICENSE copyright=$src/cmake/debian/copyright
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vek-copyright.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright does not start with the format line"
grep -qx 'Files: \*' "$copyright" || fail "copyright has no paragraph for every file"
grep -qx 'License: Expat' "$copyright" || fail "copyright does not name the licence Expat"
grep -q 'LICENSE' "$copyright" || fail "copyright does not name the file LICENSE"
head -n 1 "$licence" | grep -qx 'MIT License' || fail "LICENSE is not the MIT licence"
grep -q '^Copyright (c) 2026 The VEK developers$' "$licence" || fail "LICENSE lacks the copyright line"

# The licence's paragraph: the lines after the stand-alone "License: Expat",
# each without its leading blank, a "." standing for an empty line.  It must
# be LICENSE from its permission grant on, the words joined the same way.
words() { tr -s ' \n' '\n\n' | grep -v '^$'; }
awk 'p && /^[^ ]/ { exit } p { sub(/^ /, ""); if ($0 == ".") $0 = ""; print } /^License: Expat$/ { n++; if (n == 2) p = 1 }' \
  "$copyright" | words >"$tmp/copyright"
sed -n '/^Permission is hereby granted/,$p' "$licence" | words >"$tmp/licence"
if [ ! -s "$tmp/copyright" ]; then
  fail "copyright has no licence text"
elif ! cmp -s "$tmp/copyright" "$tmp/licence"; then
  fail "the licence text in copyright differs from LICENSE:"
  diff "$tmp/licence" "$tmp/copyright"
fi
[ $status -eq 0 ] && echo "copyright and LICENSE agree"
exit $status
