#!/usr/bin/env bash
# Tests the Windows program that tools/build-windows.sh wrote
# (build/windows/tilewright.exe) under Wine, headless: every test of the
# Linux suite that runs the tool runs it (the golden runs, the PNG, page-set,
# damaged-file and safe-output tests, ...), then the Windows platform's own
# unit tests, where tools/build-windows.sh --tests built them.  Ends with
# the counts: passed, failed, skipped (each with its reason) and the runs
# retried.
#
#   bash tools/test-windows.sh      # after bash tools/build-windows.sh
#
# The Linux suite (build/test, built here if need be) takes the Windows
# program as its tool through TILEWRIGHT_WINDOWS_TOOL (see
# tests/test_support.h), a link called tilewright to tools/wine-tilewright.sh.
# A test that runs no tool tests only the Linux build and is not counted;
# a test that cannot apply on Windows skips there, saying why.  A run with no
# standard output at all is Wine's failure and is run once more, at most 5
# times in all (tools/wine-run.sh): any other failure fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
started=$SECONDS
out="$root/build/windows"
exe="$out/tilewright.exe"
if [ ! -f "$exe" ]; then
  echo "windows: no $exe: run tools/build-windows.sh first"
  exit 1
fi
bash "$root/tools/ensure-packages.sh" build test windows

cmake -S "$root" -B "$root/build/test" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/test" -j"$jobs" >"$out/linux-suite-build.log" 2>&1 ||
  { tail -30 "$out/linux-suite-build.log"; echo "windows: the Linux test suite did not build"; exit 1; }

work="$out/test"
rm -rf "$work"
mkdir -p "$work/bin"
ln -s "$root/tools/wine-tilewright.sh" "$work/bin/tilewright"
: >"$work/results"
: >"$work/retries"
export WINEPREFIX="$out/wine" WINEDEBUG=-all LC_ALL=C.UTF-8
unset DISPLAY
export TILEWRIGHT_WINDOWS_EXE="$exe" TILEWRIGHT_WINDOWS_TOOL="$work/bin/tilewright"
export TILEWRIGHT_TEST_RESULTS="$work/results" TILEWRIGHT_WINE_RETRIES="$work/retries"

# One wineserver for every run, kept until the end (otherwise each run
# that finds none starts one, about half a second; one still running for
# the prefix serves as well), and one prefix, made once.  Neither may hold
# this script's output open: their output goes to files.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i </dev/null >"$out/wineboot.log" 2>&1 || { cat "$out/wineboot.log"; exit 1; }
fi

# Each ctest's listing: one line a test, its verdict in its last words.
# "failed", "skipped" or "passed" of those lines, counted.
verdicts() {
  awk '/Test +#[0-9]+: / {
         if ($0 ~ /\*\*\*Skipped/) s++; else if ($0 ~ / Passed +[0-9.]+ sec/) p++; else f++
       } END {printf "%d %d %d\n", p, f, s}' "$1"
}

status=0
echo "windows: the Linux suite's tests of the tool, against tilewright.exe under Wine"
ctest --test-dir "$root/build/test" -j"$jobs" --output-on-failure >"$work/suite.log" 2>&1 || status=1
# Passed: the tests that ran the tool and passed; failed, every test that
# failed (also one that ended before it could record its result).
read -r _ failed skipped < <(verdicts "$work/suite.log")
passed="$(awk -F'\t' '$1 == "passed" && $3 > 0' "$work/results" | wc -l)"
read -r cases failed_cases < <(awk -F'\t' '$2 == "GoldenRuns.EveryCaseGivesTheReferenceResult" {print $5, $6}' \
  "$work/results")
native="$(awk -F'\t' '$1 == "passed" && $3 == 0' "$work/results" | wc -l)"
runs="$(awk -F'\t' '{n += $3} END {print n + 0}' "$work/results")"
if [ "$(wc -l <"$work/results")" -eq 0 ] || [ -z "${cases:-}" ]; then
  echo "windows: the suite recorded no result (see $work/suite.log)"
  tail -20 "$work/suite.log"
  status=1
fi
((failed == 0)) || tail -40 "$work/suite.log"
echo "windows: suite: $passed passed, $failed failed, $skipped skipped, in $runs runs of tilewright.exe" \
  "($native tests that run no tool not counted); golden runs: $((${cases:-0} - ${failed_cases:-0})) of ${cases:-0}" \
  "cases the same, CR LF line ends"
awk -F'\t' '$1 == "skipped" {print "windows: skipped " $2 ": " $4}' "$work/results"

# The Windows platform's own unit tests, built by tools/build-windows.sh
# --tests; their ctest runs them under Wine (tools/wine-run.sh).
program="$out/program"
if ctest --test-dir "$program" -N 2>/dev/null | grep -q 'Total Tests: [1-9]'; then
  echo "windows: the Windows platform's unit tests, under Wine"
  ctest --test-dir "$program" -j"$jobs" --output-on-failure >"$work/platform.log" 2>&1 || status=1
  read -r unit_passed unit_failed unit_skipped < <(verdicts "$work/platform.log")
  ((unit_failed == 0)) || tail -40 "$work/platform.log"
  echo "windows: platform: $unit_passed passed, $unit_failed failed, $unit_skipped skipped"
  passed=$((passed + unit_passed)) failed=$((failed + unit_failed)) skipped=$((skipped + unit_skipped))
else
  echo "windows: no Windows platform unit tests were built (tools/build-windows.sh --tests builds them)"
  status=1
fi

retried="$(wc -l <"$work/retries")"
echo "windows: $retried runs retried that gave no output at all (Wine's failures; at most 5)"
sed 's/^/windows: retried: /' "$work/retries"
((status == 0 || failed > 0)) || failed=1  # a ctest that failed without a failed test
echo "windows: every step in $((SECONDS - started)) s"
echo "windows: $passed passed, $failed failed, $skipped skipped"
((failed == 0))
