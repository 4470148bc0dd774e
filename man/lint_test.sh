#!/bin/sh
# Each manual page must format without a single complaint from either
# formatter that man(1) may use: mandoc's linter at warning level and
# groff with all warnings on.
# usage: lint_test.sh page...
status=0
npages=$#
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
    # A program's page (section 1) and the page of the file formats
    # (section 5) each have their own.
    text=$(groff -mdoc -Tutf8 -P-cbou "$page" 2>/dev/null)
    case $(sed -n 's/^\.Dt [^ ]* \([0-9]\).*/\1/p' "$page") in
      1) set -- NAME SYNOPSIS DESCRIPTION 'KEY FILE' 'CONTINUATION FILE' 'ENCIPHERED FILE' \
                ENVIRONMENT FILES 'EXIT STATUS' EXAMPLES 'SEE ALSO' 'SECURITY CONSIDERATIONS' ;;
      5) set -- NAME DESCRIPTION 'CONTINUATION FILE' 'ENCIPHERED FILE' 'KEY PREPARATION' GENERATORS \
                KEYSTREAM 'CHAIN OF BLOCKS' EXAMPLES 'SEE ALSO' 'SECURITY CONSIDERATIONS' ;;
      *) echo "FAIL $page: no section number 1 or 5 in its .Dt line"; status=1; set -- ;;
    esac
    for section in "$@"; do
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
[ $status -eq 0 ] && echo "all $npages pages clean"
exit $status
