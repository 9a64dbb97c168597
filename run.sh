#!/usr/bin/env bash
# Builds tilewright and runs it: with no arguments on the bundled sample
# (examples/sprite.bmp to DC6 and back to PCX), else on the arguments given.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
bash "$root/tools/ensure-packages.sh" build
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DTILEWRIGHT_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j"$(nproc)" >/dev/null
tool="$root/build/release/tilewright"
if (($#)); then
  exec "$tool" "$@"
fi
"$tool" "$root/examples/sprite.bmp"
"$tool" "$root/examples/sprite.dc6"
echo
echo "wrote examples/sprite.dc6 and examples/sprite_NEW.pcx"
