#!/bin/sh
# The test suite's tool when it tests the Windows build: runs
# tilewright.exe (TILEWRIGHT_WINDOWS_EXE) under Wine with the arguments
# given, and gives back its standard output, its standard error and its
# exit status.  tools/test-windows.sh links it into a folder as
# `tilewright`, names it in TILEWRIGHT_WINDOWS_TOOL and sets Wine's
# environment (WINEPREFIX, WINEDEBUG, LC_ALL, no DISPLAY).
#
# The output goes through files: wineserver keeps open a pipe it inherits,
# so a reader of the pipe would wait for its end until wineserver exits.
#
# The tool prints something on every run (its banner, or the help), so a
# run with no standard output at all is Wine's own failure: it is run once
# more, at most 5 times in all the runs that share the log
# TILEWRIGHT_WINE_RETRIES, one line there for each retry (folder, exit
# status, arguments, what Wine said on standard error).  Past that the run
# gives what it gave, and the test fails.
set -u
exe=${TILEWRIGHT_WINDOWS_EXE:?names tilewright.exe}
log=${TILEWRIGHT_WINE_RETRIES:?names the log of retries}
out=$(mktemp) && err=$(mktemp) || exit 125
trap 'rm -f "$out" "$err"' EXIT
while :; do
  wine "$exe" "$@" >"$out" 2>"$err"
  status=$?
  [ -s "$out" ] && break
  # The log is locked while it is counted and written: runs go on at once.
  retried=$(
    flock 9
    if [ "$(wc -l <"$log")" -lt 5 ]; then
      printf '%s\t%s\t%s\t%s\n' "$PWD" "$status" "$*" "$(tr '\n\t' '  ' <"$err")" >&9
      echo yes
    fi
  ) 9>>"$log"
  [ "$retried" = yes ] || break
done
cat "$out"
cat "$err" >&2
exit "$status"
