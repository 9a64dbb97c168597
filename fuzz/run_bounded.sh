#!/usr/bin/env bash
# Bounded, reproducible fuzz runs of the three targets, for CI: a fixed number of
# runs from a fixed seed, starting from the checked-in seeds and every test
# fixture.  Any finding (sanitizer report, crash, leak, timeout, running out
# of memory) stops the run with status 1 and leaves the input under
# <build>/fuzz-run/<target>/artifacts/.  The time cap only guards against a
# much slower machine; a normal run ends on its run count.
#
#   bash fuzz/run_bounded.sh <fuzz build folder>
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
work="$build/fuzz-run"
rm -rf "$work"

fuzz() {
  local target="$1" runs="$2"
  shift 2
  local dir="$work/$target"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  echo "fuzz: $target, $runs runs from seed 1"
  # New inputs go to the scratch corpus (the first folder), never into the
  # checked-in seeds.
  if ! "$build/fuzz/$target" -runs="$runs" -seed=1 -max_total_time=150 -timeout=10 -rss_limit_mb=2048 \
      -max_len=16384 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
      "$dir/corpus" "$@" >"$dir/log" 2>&1; then
    tail -n 60 "$dir/log"
    echo "fuzz: $target found a fault; input kept in $dir/artifacts/"
    exit 1
  fi
  grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb))' "$dir/log" | sed 's/^/   /'
  echo "fuzz: $target passed: no findings in $(awk '/^Done/ {print $2}' "$dir/log") runs"
}

fuzz fuzz_dc6 80000 "$root/fuzz/corpus/dc6" "$root/tests/fixtures"
# tests/golden/lbm: an LBM file of every kind the LBM reader reads or refuses.
fuzz fuzz_image 150000 "$root/fuzz/corpus/image" "$root/tests/fixtures" "$root/tests/golden/lbm"
# Each run of the encoder target codes a picture three times: far fewer runs.
fuzz fuzz_png_encoder 600 "$root/fuzz/corpus/png_encoder"
