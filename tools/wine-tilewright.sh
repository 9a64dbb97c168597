#!/bin/sh
# The test suite's tool when it tests the Windows build: tilewright.exe
# (TILEWRIGHT_WINDOWS_EXE) run under Wine by tools/wine-run.sh with the
# arguments given, Wine's own failures run again as the log
# TILEWRIGHT_WINE_RETRIES counts them.  tools/test-windows.sh links it into
# a folder as `tilewright`, names it in TILEWRIGHT_WINDOWS_TOOL and sets
# Wine's environment.
set -u
exe=${TILEWRIGHT_WINDOWS_EXE:?names tilewright.exe}
: "${TILEWRIGHT_WINE_RETRIES:?names the log of retries}"
exec "$(dirname "$(readlink -f "$0")")/wine-run.sh" "$exe" "$@"
