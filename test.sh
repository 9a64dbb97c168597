#!/usr/bin/env bash
# Installs what is missing, builds tilewright and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
bash "$root/tools/ensure-packages.sh" g++ make cmake pkg-config liballegro4-dev libloadpng4-dev \
  libgtest-dev netpbm imagemagick
jobs="$(nproc)"
cmake -S "$root" -B "$root/build/test" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/test" -j"$jobs"
ctest --test-dir "$root/build/test" --output-on-failure -j"$jobs"
