#!/bin/sh
# Runs a Windows program under Wine, quietly and without a display, for
# ctest, the scripts and the test suite's tool (tools/wine-tilewright.sh),
# and gives back its standard output, its standard error and its exit
# status.  The output goes through files: wineserver keeps open a pipe it
# inherits, so a reader waiting for the pipe's end would wait for
# wineserver.  The Wine prefix is WINEPREFIX, by default build/windows/wine
# (Wine makes it on first use).  The locale is UTF-8: in the C locale Wine
# passes non-ASCII arguments on wrongly.
#
# Where TILEWRIGHT_WINE_RETRIES names a log, the program is one that prints
# something on every run (tilewright prints its banner, or the help; a test
# program its results), so a run with no standard output at all is Wine's
# own failure: it is run once more, at most 5 times in all the runs that
# share the log, one line there for each retry (folder, exit status,
# arguments, what Wine said on standard error).  Past that the run gives
# what it gave.
#
#   tools/wine-run.sh build/windows/tilewright.exe --version
set -u
out=$(mktemp) && err=$(mktemp) || exit 125
trap 'rm -f "$out" "$err"' EXIT
export WINEDEBUG=-all LC_ALL=C.UTF-8
unset DISPLAY
: "${WINEPREFIX:=$(cd "$(dirname "$0")/.." && pwd)/build/windows/wine}"
export WINEPREFIX
log=${TILEWRIGHT_WINE_RETRIES:-}
while :; do
  wine "$@" >"$out" 2>"$err" </dev/null
  status=$?
  [ -s "$out" ] || [ -z "$log" ] && break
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
