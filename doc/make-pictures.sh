#!/usr/bin/env bash
# Makes the README's pictures from the tool's own output, in one command:
#
#   bash doc/make-pictures.sh        # from anywhere; rewrites doc/*.png
#
# doc/sprite.png  examples/sprite.bmp as the tool rebuilds it: to DC6 and
#                 back to PCX, then PCX to PNG with netpbm.
# doc/blocks.png  the same sprite at twice its size (640 x 480), through the
#                 same round trip, with the frame grid drawn over it.  The
#                 grid comes from the frame sizes in the reader's report, the
#                 codes of the first coded row from the DC6 file's bytes.
# The PNGs are written by netpbm's pnmtopng, which puts no date in them, so
# that running this again on the same tool gives the same files.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/ensure-packages.sh" build pictures
build="$root/build/pictures"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTILEWRIGHT_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target tilewright >/dev/null
tool="$build/tilewright"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# The sample sprite, rebuilt from its DC6 file.
cp "$root/examples/sprite.bmp" sprite.bmp
"$tool" sprite.bmp >/dev/null
"$tool" sprite.dc6 >/dev/null
pcxtoppm sprite_NEW.pcx | pnmtopng -compression 9 >"$root/doc/sprite.png"

# Twice the size, so that the image spans several blocks both ways.
bmptopnm -quiet sprite.bmp | pnmenlarge 2 | ppmtobmp -bpp 24 >big.bmp 2>/dev/null
"$tool" big.bmp >/dev/null
"$tool" big.dc6 >read.log
pcxtoppm big_NEW.pcx >big.ppm

# Frame sizes in file order, from the reader's report ("   width      = 256").
awk '/^frame/ {n++} /^   width / {w[n] = $3} /^   height / {h[n] = $3}
     END {for (i = 1; i <= n; i++) print w[i], h[i]}' read.log >frames.txt

# The blocks, placed as the reader places them: blocks from the left, a
# frame narrower than 256 ends its row of blocks.  Each gets its outline,
# its number and an arrow up its left side for the order of its rows.
draw=()
x=0 y=0 k=0
while read -r w h; do
  x1=$((x + w - 1)) y1=$((y + h - 1))
  draw+=(-stroke white -strokewidth 3 -fill none -draw "rectangle $x,$y $x1,$y1")
  draw+=(-stroke none -fill '#000000a0' -draw "rectangle $((x + 6)),$((y + 6)) $((x + 124)),$((y + 44))")
  draw+=(-fill white -pointsize 15 -annotate "+$((x + 12))+$((y + 22))" "frame $k"
         -pointsize 12 -annotate "+$((x + 12))+$((y + 38))" "$w x $h")
  ax=$((x + 20))
  draw+=(-stroke white -strokewidth 3 -draw "line $ax,$((y1 - 12)) $ax,$((y + 64))"
         -stroke none -fill white -draw "polygon $((ax - 8)),$((y + 66)) $((ax + 8)),$((y + 66)) $ax,$((y + 52))")
  draw+=(-fill white -pointsize 11 -annotate "+$((ax + 8))+$((y1 - 8))" "row 1")
  k=$((k + 1))
  if [ "$w" -lt 256 ]; then x=0 y=$((y + h)); else x=$((x + 256)); fi
done <frames.txt
read -r width height < <(pamfile big.ppm | awk '{print $4, $6}')

# Frame 0's first coded row is the bottom row of the top-left block: its
# codes, read from the run data after the frame header that table entry 0
# points to (run.sh's default byte order, 3 bytes a pixel).
first="$(od -An -tu4 -j24 -N4 big.dc6 | tr -d ' ')"
codes="$(od -An -v -tu1 -j$((first + 32)) -N1024 big.dc6 | tr -s ' ' '\n' | awk 'NF {
  b[n++] = $1 } END {
  i = 0
  while (i < n) {
    c = b[i++]
    if (c == 128) { out = out sprintf("80 end of row"); break }
    if (c > 128) out = out sprintf("%02X skip %d,  ", c, c - 128)
    else { out = out sprintf("%02X %d pixels (%d bytes),  ", c, c, 3 * c); i += 3 * c }
  }
  print out }')"
# Row 1 of frame 0 marked in yellow, just above the grid line under it.
draw+=(-stroke yellow -strokewidth 3 -draw "line 0,252 252,252" -stroke none -fill yellow
       -pointsize 11 -annotate "+28+247" "row 1")

convert big.ppm -font "$font" "${draw[@]}" \
  -background white -gravity south -splice 0x66 -gravity northwest -stroke none -fill black -pointsize 13 \
  -annotate "+8+$((height + 6))" "$width x $height pixels -> $k frames: blocks of 256 x 256 from the top-left, rows of blocks from the top." \
  -annotate "+8+$((height + 25))" "Inside each frame the pixel rows are coded from the bottom row (row 1) up." \
  -annotate "+8+$((height + 44))" "Frame 0, row 1 (yellow): $codes" \
  ppm:- | pnmtopng -compression 9 >"$root/doc/blocks.png"
echo "wrote doc/sprite.png and doc/blocks.png ($k frames)"
