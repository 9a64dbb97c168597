#!/usr/bin/env bash
# Writes the PNG seeds of fuzz_image into fuzz/corpus/image (or the folder
# given): 7 x 5 pictures in every colour type and bit depth, interlaced
# ones, tRNS of each kind and alpha, all by netpbm's pnmtopng (-force keeps
# the type it is given; it writes no date, so the files come out the same
# each time).  The tests read them as fixtures too.
#
#   bash fuzz/make_png_seeds.sh [folder]
set -euo pipefail
out=${1:-"$(cd "$(dirname "$0")" && pwd)/corpus/image"}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
# Pictures of 7 x 5: grey and colour ramps of 8 and 16 bits (low bytes that
# differ from the high ones), pictures of 2, 4, 13 and 35 colours, an alpha
# ramp from 0.
pgmramp -lr 7 5 >"$tmp/grey.pgm"
pgmramp -lr -maxval 65535 7 5 >"$tmp/grey16.pgm"
pgmramp -tb -maxval 65535 7 5 >"$tmp/alpha16.pgm"
pgmramp -tb 7 5 >"$tmp/alpha.pgm"
pgmramp -diagonal -maxval 65535 7 5 >"$tmp/diag16.pgm"
rgb3toppm "$tmp/grey16.pgm" "$tmp/alpha16.pgm" "$tmp/diag16.pgm" >"$tmp/colour16.ppm"
pnmdepth 255 "$tmp/colour16.ppm" >"$tmp/colour.ppm"
for n in 2 4 13 40; do pnmquant $n "$tmp/colour.ppm" 2>/dev/null >"$tmp/colours$n.ppm"; done
# The colour of a picture's top left pixel, as pnmtopng -transparent takes it.
top_left() { pnmcut 0 0 1 1 "$1" | ppmtoppm | tail -c 3 | od -An -tx1 | awk '{print "rgb:" $1 "/" $2 "/" $3}'; }
for bits in 1 2 4 8; do
  pnmdepth $(((1 << bits) - 1)) "$tmp/grey.pgm" | pnmtopng -force >"$out/png_grey$bits.png"
done
pnmtopng -force "$tmp/grey16.pgm" >"$out/png_grey16.png"
pnmtopng -force "$tmp/colour.ppm" >"$out/png_rgb8.png"
pnmtopng -force "$tmp/colour16.ppm" >"$out/png_rgb16.png"
pnmtopng "$tmp/colours2.ppm" >"$out/png_palette1.png"
pnmtopng "$tmp/colours4.ppm" >"$out/png_palette2.png"
pnmtopng "$tmp/colours13.ppm" >"$out/png_palette4.png"
pnmtopng "$tmp/colours40.ppm" >"$out/png_palette8.png"
pnmtopng -force -alpha "$tmp/alpha.pgm" "$tmp/grey.pgm" >"$out/png_grey_alpha8.png"
pnmtopng -force -alpha "$tmp/alpha16.pgm" "$tmp/grey16.pgm" >"$out/png_grey_alpha16.png"
pnmtopng -force -alpha "$tmp/alpha.pgm" "$tmp/colour.ppm" >"$out/png_rgba8.png"
pnmtopng -force -alpha "$tmp/alpha16.pgm" "$tmp/colour16.ppm" >"$out/png_rgba16.png"
pnmtopng -force -interlace -alpha "$tmp/alpha.pgm" "$tmp/colour.ppm" >"$out/png_rgba8_interlaced.png"
pnmtopng -interlace "$tmp/colours13.ppm" >"$out/png_palette4_interlaced.png"
pnmdepth 3 "$tmp/grey.pgm" | pnmtopng -force -interlace >"$out/png_grey2_interlaced.png"
pnmtopng -force -interlace "$tmp/colour16.ppm" >"$out/png_rgb16_interlaced.png"
# tRNS: a palette entry, a grey key, an 8-bit and a 16-bit RGB key, each the
# top left pixel's colour.
pnmtopng -transparent="$(top_left "$tmp/colours13.ppm")" "$tmp/colours13.ppm" >"$out/png_palette4_trns.png"
pnmtopng -force -transparent=rgb:00/00/00 "$tmp/grey.pgm" >"$out/png_grey8_key.png"
pnmtopng -force -transparent="$(top_left "$tmp/colour.ppm")" "$tmp/colour.ppm" >"$out/png_rgb8_key.png"
pnmtopng -force -transparent=rgb:00/00/00 "$tmp/colour16.ppm" >"$out/png_rgb16_key.png"
