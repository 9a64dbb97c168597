#!/usr/bin/env bash
# Installs what is missing, builds tilewright and runs the whole test suite.
# Every step ends with a line saying what passed; the last line gives the
# time each step took.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
jobs="$(nproc)"
times=()
step_start=$SECONDS
took() {
  times+=("$1 $((SECONDS - step_start)) s")
  step_start=$SECONDS
}

bash "$root/tools/ensure-packages.sh" build test
echo "packages: every package of the build and test groups is installed"
took "packages"

cmake -S "$root" -B "$root/build/test" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/test" -j"$jobs"
ctest --test-dir "$root/build/test" --output-on-failure -j"$jobs"
took "build and suite"

# The plain tool under valgrind on every DC6 and image seed and test fixture: reads
# of uninitialised memory, and memory errors inside libdeflate, ISA-L and
# zlib, which the sanitizer builds cannot see.
bash "$root/fuzz/valgrind_sweep.sh" "$root/build/test/tilewright" "$root/fuzz/corpus/dc6" "$root/fuzz/corpus/image" \
  "$root/tests/fixtures" "$root/tests/golden/lbm"
took "valgrind"

# The three fuzz targets, a bounded and reproducible run of each (see
# fuzz/run_bounded.sh); before the sanitizer suite, so that the suite's
# summary comes last but for the times.
cmake -S "$root" -B "$root/build/fuzz" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTILEWRIGHT_FUZZ=ON >/dev/null
cmake --build "$root/build/fuzz" -j"$jobs" --target fuzz_dc6 fuzz_image fuzz_png_encoder
bash "$root/fuzz/run_bounded.sh" "$root/build/fuzz"
took "fuzz build and runs"

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang): the tool that the tests run is the sanitized one too.  Any report
# ends that process with status 86, which no test expects, leaks included.
cmake -S "$root" -B "$root/build/sanitize" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTILEWRIGHT_SANITIZE=ON >/dev/null
cmake --build "$root/build/sanitize" -j"$jobs"
ASAN_OPTIONS="exitcode=86:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=86" \
  ctest --test-dir "$root/build/sanitize" --output-on-failure -j"$jobs"
took "sanitizer build and suite"

# The threaded parts under ThreadSanitizer (clang): the pool, the PNG
# decoder's read-ahead and the encoder on the pool, streaming every route
# in the tests' own process, and the sanitized tool run on every route on
# a large picture, on a full disk, stopped by signals, with inputs cut
# under it, and reading sound and damaged PNG files on one core, two and
# all (the inflating and the filter thread).  Any report ends that process
# with status 86.  The one race the design expects is suppressed, with its
# reason, in tests/thread_sanitizer.supp.  ThreadsAtExit counts the
# process's threads, among which the sanitizer keeps one of its own: it
# runs in the other builds only.  Suppressions name functions, so the
# reports must be symbolized: llvm-symbolizer (llvm-14) is named outright.
cmake -S "$root" -B "$root/build/tsan" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTILEWRIGHT_THREAD_SANITIZE=ON >/dev/null
cmake --build "$root/build/tsan" -j"$jobs"
TSAN_OPTIONS="exitcode=86:halt_on_error=1:die_after_fork=0:external_symbolizer_path=/usr/bin/llvm-symbolizer-14:suppressions=$root/tests/thread_sanitizer.supp" \
  ctest --test-dir "$root/build/tsan" --output-on-failure -j"$jobs" \
  -R '^(WorkerPool|Streaming|PngDecoder|PngImport|PngEncoder|PngSink|LargePicture|FullDisk|InterruptedRun|CutInput)\.'
took "thread sanitizer build and threaded tests"

printf -v summary '%s, ' "${times[@]}"
echo "test.sh: every step passed in $SECONDS s (${summary%, })"
