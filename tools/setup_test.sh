#!/bin/sh
# The README's set-up section and .ci/run must not drift apart: the section
# shows exactly two commands, and they are, byte for byte, the two that
# .ci/run runs.  Also checks that the package script refuses what it does
# not know before it installs anything.
# usage: setup_test.sh source-dir
set -u
src=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vek-setup.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# The set-up section's code lines: indented by four blanks, up to the next
# section.
awk '/^## /{insection = ($0 == "## Set-up on a fresh machine")} insection && /^    /{sub(/^    /, ""); print}' \
  "$src/README.md" >"$tmp/setup.lines"
n=$(wc -l <"$tmp/setup.lines")
[ "$n" -eq 2 ] && pass "the set-up section shows two commands" || fail "the set-up section shows $n commands"

# The command assigned to the variable in .ci/run, quotes removed.
cicommand() { sed -n "s/^$1='\\(.*\\)'\$/\\1/p" "$src/.ci/run"; }
programs=$(cicommand readme_programs)
tests=$(cicommand readme_tests)
[ "$(sed -n 1p "$tmp/setup.lines")" = "$programs" ] && pass "first command as .ci/run runs it" ||
  fail "first command differs: README '$(sed -n 1p "$tmp/setup.lines")', .ci/run '$programs'"
[ "$(sed -n 2p "$tmp/setup.lines")" = "$tests" ] && pass "second command as .ci/run runs it" ||
  fail "second command differs: README '$(sed -n 2p "$tmp/setup.lines")', .ci/run '$tests'"

# .ci/run runs both, the first up to the start of VekU.
grep -qx 'eval "$readme_tests"' "$src/.ci/run" && pass ".ci/run runs the second command" ||
  fail ".ci/run does not run the second command"
grep -qx 'eval "${readme_programs%"$startveku"}"' "$src/.ci/run" && pass ".ci/run runs the first command" ||
  fail ".ci/run does not run the first command"
case "$programs" in
  'sh tools/install-packages programs && '*' && ./build/interactive/VekU') pass "the first installs, builds and starts VekU" ;;
  *) fail "the first command does not install the programs' packages and end by starting VekU" ;;
esac
case "$tests" in
  'sh tools/install-packages tests && '*'ctest --test-dir build'*) pass "the second installs, builds and runs ctest" ;;
  *) fail "the second command does not install the tests' packages and end with ctest" ;;
esac

# Neither names a package of one release only (a versioned compiler or
# run-time library), where a generic name serves.
if grep -E '^(programs|tests|fuzz)=' "$src/tools/install-packages" | grep -E -- '-[0-9]+(-dev)?( |"|$)'; then
  fail "a release-versioned package name in tools/install-packages (above)"
else
  pass "no release-versioned package names"
fi

sh "$src/tools/install-packages" nonsense >/dev/null 2>"$tmp/usage.err"
st=$?
[ $st -eq 2 ] && grep -q '^usage: sh tools/install-packages programs|tests|fuzz' "$tmp/usage.err" &&
  pass "an unknown set is refused with the usage" || fail "unknown set: status $st: $(cat "$tmp/usage.err")"

[ $failures -eq 0 ] && echo "set-up commands agree" && exit 0
echo "$failures failures"
exit 1
