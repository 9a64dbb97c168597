#!/usr/bin/env bash
# Makes the LBM inputs of the golden runs: pictures drawn in code (python3),
# turned into ILBM files by netpbm's ppmtoilbm, and the kinds ppmtoilbm
# cannot write (PBM, extra-half-brite, 32 planes, short palettes, lasso
# masking) byte by byte by crafted.py.  Running it again gives the same
# bytes.  Run from anywhere; it writes into this folder.
set -euo pipefail
cd "$(dirname "$0")"
# fixture_bytes.py is in tests/; no byte-code left in the tree.
export PYTHONPATH="$(cd ../.. && pwd)" PYTHONDONTWRITEBYTECODE=1
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp" <<'PY'
import random, sys
out = sys.argv[1]
from fixture_bytes import write_ppm
# For n planes: 2^n colours whose channels are not multiples of 4, on an odd
# width, every colour used (pixel i has colour 7 * i mod 2^n).
widths = {1: 9, 2: 11, 3: 13, 4: 17, 5: 23, 6: 33, 7: 37, 8: 41}
for n, w in widths.items():
    count = 1 << n
    colours = [((i * 53 + 1) % 256, (255 - i * 29) % 256, (i * 97 + 2) % 256) for i in range(count)]
    h = max(5, (count + w - 1) // w + 1)
    write_ppm(f"{out}/planes{n}.ppm", w, h, lambda x, y, c=colours, k=count, w=w: c[(7 * (y * w + x)) % k])
# Widths that end a plane row on, just after and just before a 16-bit word,
# and one wider than a DC6 block.
four = [(1, 2, 3), (250, 5, 129), (66, 130, 199), (255, 255, 254)]
for w, h in ((1, 4), (16, 3), (15, 2), (300, 2)):
    write_ppm(f"{out}/width{w}.ppm", w, h, lambda x, y: four[(x + 3 * y) % 4])
# More than 256 colours: HAM and deep files.
random.seed(3)
write_ppm(f"{out}/many.ppm", 29, 11, lambda x, y: (random.randrange(256), random.randrange(256), random.randrange(256)))
PY
# A mask of the many-colour picture for ppmtoilbm -maskfile, where black
# (1) is opaque: a diagonal band opaque, the rest transparent.
python3 - "$tmp" <<'PY'
import sys
w, h = 29, 11
rows = [" ".join("1" if 0 <= x - 2 * y < 6 else "0" for x in range(w)) for y in range(h)]
open(f"{sys.argv[1]}/mask.pbm", "w").write("P1\n%d %d\n%s\n" % (w, h, "\n".join(rows)))
PY
pnmcut -left 0 -top 0 -width 13 -height 5 "$tmp/planes3.ppm" > "$tmp/eight.ppm"
pbmmake -gray 13 5 > "$tmp/mask13.pbm"
for n in 1 2 3 4 5 6 7 8; do
  ppmtoilbm -maxplanes 8 -fixplanes "$n" "$tmp/planes$n.ppm" > "planes${n}.lbm" 2>/dev/null
  ppmtoilbm -maxplanes 8 -fixplanes "$n" -nocompress "$tmp/planes$n.ppm" > "planes${n}_raw.lbm" 2>/dev/null
done
for w in 1 16 15 300; do
  ppmtoilbm "$tmp/width$w.ppm" > "width${w}.lbm" 2>/dev/null
done
ppmtoilbm -nocompress "$tmp/width15.ppm" > width15_raw.lbm 2>/dev/null
ppmtoilbm -ham6 "$tmp/many.ppm" > ham6.lbm 2>/dev/null
ppmtoilbm -ham6 -nocompress "$tmp/many.ppm" > ham6_raw.lbm 2>/dev/null
ppmtoilbm -ham8 "$tmp/many.ppm" > ham8.lbm 2>/dev/null
ppmtoilbm -hamforce "$tmp/eight.ppm" > ham6_few.lbm 2>/dev/null
ppmtoilbm -24force "$tmp/many.ppm" > deep24.lbm 2>/dev/null
ppmtoilbm -24force -nocompress "$tmp/many.ppm" > deep24_raw.lbm 2>/dev/null
ppmtoilbm -24if "$tmp/many.ppm" > deep24_if.lbm 2>/dev/null
ppmtoilbm -24force "$tmp/eight.ppm" > deep24_few.lbm 2>/dev/null
ppmtoilbm -dcforce "$tmp/many.ppm" > direct15.lbm 2>/dev/null
ppmtoilbm -maxplanes 16 -fixplanes 10 "$tmp/many.ppm" > planes10.lbm 2>/dev/null
# Masking 1 (a mask plane after each row's planes) and 2 (a transparent
# colour index); ppmtoilbm writes masks for palette, HAM and deep files.
ppmtoilbm -maskfile "$tmp/mask13.pbm" "$tmp/eight.ppm" > mask_plane.lbm 2>/dev/null
ppmtoilbm -maskfile "$tmp/mask13.pbm" -nocompress "$tmp/eight.ppm" > mask_plane_raw.lbm 2>/dev/null
ppmtoilbm -ham6 -maskfile "$tmp/mask.pbm" "$tmp/many.ppm" > mask_ham6.lbm 2>/dev/null
ppmtoilbm -24force -maskfile "$tmp/mask.pbm" "$tmp/many.ppm" > mask_deep24.lbm 2>/dev/null
ppmtoilbm -transparent rgb:36/e2/63 "$tmp/eight.ppm" > transparent_index.lbm 2>/dev/null
python3 crafted.py
