#!/bin/sh
# Each manual page must format without a single complaint from either
# formatter that man(1) may use: mandoc's linter at warning level and
# groff with all warnings on.
# usage: lint_test.sh page...
status=0
for page in "$@"; do
  if command -v mandoc >/dev/null 2>&1; then
    out=$(mandoc -T lint -W warning "$page" 2>&1)
    if [ $? -ne 0 ] || [ -n "$out" ]; then
      echo "FAIL mandoc lint: $page"; echo "$out"; status=1
    fi
  else
    echo "note: mandoc not installed, mandoc lint skipped for $page"
  fi
  if command -v groff >/dev/null 2>&1; then
    out=$(groff -ww -z -mdoc "$page" 2>&1)
    if [ $? -ne 0 ] || [ -n "$out" ]; then
      echo "FAIL groff -ww: $page"; echo "$out"; status=1
    fi
    # Every page carries the sections a reader looks for.
    text=$(groff -mdoc -Tutf8 -P-cbou "$page" 2>/dev/null)
    for section in NAME SYNOPSIS DESCRIPTION 'KEY FILE' 'CONTINUATION FILE' 'ENCIPHERED FILE' \
                   ENVIRONMENT FILES 'EXIT STATUS' EXAMPLES 'SEE ALSO' 'SECURITY CONSIDERATIONS'; do
      if ! printf '%s\n' "$text" | grep -qx "$section"; then
        echo "FAIL $page: no section $section"; status=1
      fi
    done
    # A path macro left without its argument renders as "~".
    if printf '%s\n' "$text" | grep -n '~'; then
      echo "FAIL $page: an empty path in the rendered page (above)"; status=1
    fi
  else
    echo "FAIL: groff not installed"; status=1
  fi
done
[ $status -eq 0 ] && echo "all $# pages clean"
exit $status
