#!/bin/sh
# Runs a Windows program under Wine, quietly and without a display, for
# ctest and the scripts: its output goes through a file, since wineserver
# keeps the reading end of a pipe open after the program ends and a reader
# waiting for the pipe's end would wait for wineserver.  The status is the
# program's.  The Wine prefix is WINEPREFIX, by default build/windows/wine
# (Wine makes it on first use).  The locale is UTF-8: in the C locale Wine
# passes non-ASCII arguments on wrongly.
#
#   tools/wine-run.sh build/windows/tilewright.exe --version
out=$(mktemp) || exit 125
export WINEDEBUG=-all LC_ALL=C.UTF-8
unset DISPLAY
: "${WINEPREFIX:=$(cd "$(dirname "$0")/.." && pwd)/build/windows/wine}"
export WINEPREFIX
wine "$@" >"$out" 2>&1 </dev/null
status=$?
cat "$out"
rm -f "$out"
exit $status
