#!/usr/bin/env python3
"""Writes the image seeds of fuzz_image that the corpus's ImageMagick and
netpbm files leave out, so that the fuzzer starts from every kind of file the
readers take: TGA raw and run-length at 15, 16, 24 and 32 bits, colour-mapped
with 15-, 16-, 24- and 32-bit maps and 16-bit indices, grey, every origin and
an image ID; PCX at 1 bit in 1 to 4 planes, 2, 4 and 8 bits, 24-bit, and
unencoded; BMP RLE4, RLE8 with deltas, 5-5-5, bit fields with and without
alpha, the OS/2 and the 52-, 56- and 108-byte headers, top-down rows; PNG of
every colour type and bit depth, interlaced (sub-byte and 16-bit pixels too),
and with tRNS (16-bit keys too).  Every file is built byte by byte here (7 x 5
pixels, odd widths so that rows are padded); pngcheck accepts every PNG.

    python3 fuzz/make_image_seeds.py fuzz/corpus/image
"""
import struct
import sys
import zlib
from pathlib import Path

W, H = 7, 5
# A few colours, pink among them, chosen per pixel by a fixed pattern.
COLOURS = [(255, 0, 255), (10, 20, 30), (200, 101, 50), (253, 254, 255),
           (0, 128, 0), (77, 66, 55), (1, 2, 3), (250, 0, 7)]


def index_at(x, y, count):
    return (x * 3 + y * 5 + (x * y) % 3) % count


def rgb_at(x, y):
    return COLOURS[index_at(x, y, len(COLOURS))]


def grey_at(x, y):
    return (x * 37 + y * 50) % 256


# --- TGA -------------------------------------------------------------------

def tga_header(kind, depth, descriptor, map_first=0, map_length=0, map_bits=0, image_id=b""):
    return struct.pack("<BBBHHBHHHHBB", len(image_id), 1 if map_length else 0, kind, map_first,
                       map_length, map_bits, 0, 0, W, H, depth, descriptor) + image_id


def alpha_at(x, y):
    """Alpha of the seeds whose alpha counts: 0 in a third of the pixels
    (under colours other than pink too), 1 to 255 elsewhere."""
    return 0 if (x + 2 * y) % 3 == 0 else (x * 40 + y * 9) % 255 + 1


def tga_pixel(x, y, depth, alpha=False):
    r, g, b = rgb_at(x, y)
    a = alpha_at(x, y) if alpha else 0x80
    if depth in (15, 16):
        return struct.pack("<H", (0x8000 if depth == 16 and a else 0) | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
    return bytes([b, g, r]) + (bytes([a]) if depth == 32 else b"")


def tga_rows(pixel, descriptor):
    """Rows in the file's order for the descriptor's origin."""
    ys = range(H) if descriptor & 0x20 else range(H - 1, -1, -1)
    xs = range(W - 1, -1, -1) if descriptor & 0x10 else range(W)
    return [b"".join(pixel(x, y) for x in xs) for y in ys]


def tga_rle(pixels, size):
    """Run-length packets over the whole image: runs of equal pixels, raw
    packets between, packets crossing scan lines."""
    cells = [pixels[i:i + size] for i in range(0, len(pixels), size)]
    out, i = b"", 0
    while i < len(cells):
        run = 1
        while i + run < len(cells) and run < 128 and cells[i + run] == cells[i]:
            run += 1
        if run > 1:
            out += bytes([0x80 | (run - 1)]) + cells[i]
            i += run
            continue
        raw = 1
        while i + raw < len(cells) and raw < 128 and cells[i + raw] != cells[i + raw - 1]:
            raw += 1
        out += bytes([raw - 1]) + b"".join(cells[i:i + raw])
        i += raw
    return out


def tga_true(depth, rle=False, descriptor=0, image_id=b"", alpha=False):
    data = b"".join(tga_rows(lambda x, y: tga_pixel(x, y, depth, alpha), descriptor))
    size = (depth + 7) // 8
    alpha_bits = {16: 1, 32: 8}.get(depth, 0)
    return (tga_header(10 if rle else 2, depth, descriptor | alpha_bits, image_id=image_id) +
            (tga_rle(data, size) if rle else data))


def tga_extension(tga, attributes):
    """A TGA 2.0 extension area (495 bytes, the attributes type at 494) and
    the footer that points at it."""
    area = struct.pack("<H", 495) + bytes(492) + bytes([attributes])
    return tga + area + struct.pack("<II", len(tga), 0) + b"TRUEVISION-XFILE.\0"


def tga_mapped(map_bits, index_bits=8, rle=False, map_first=0):
    entries = b"".join(tga_pixel_of(c, map_bits) for c in COLOURS)
    size = index_bits // 8
    data = b"".join(tga_rows(lambda x, y: (map_first + index_at(x, y, len(COLOURS))).to_bytes(size, "little"), 0))
    return (tga_header(9 if rle else 1, index_bits, 0, map_first, len(COLOURS), map_bits) + entries +
            (tga_rle(data, size) if rle else data))


def tga_pixel_of(c, depth):
    r, g, b = c
    if depth in (15, 16):
        return struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
    return bytes([b, g, r]) + (b"\xff" if depth == 32 else b"")


def tga_grey(rle=False):
    data = b"".join(tga_rows(lambda x, y: bytes([grey_at(x, y)]), 0))
    return tga_header(11 if rle else 3, 8, 0) + (tga_rle(data, 1) if rle else data)


# --- PCX -------------------------------------------------------------------

def pcx_encode(line):
    out, i = b"", 0
    while i < len(line):
        run = 1
        while i + run < len(line) and run < 63 and line[i + run] == line[i]:
            run += 1
        if run > 1 or line[i] >= 0xC0:
            out += bytes([0xC0 | run, line[i]])
        else:
            out += bytes([line[i]])
        i += run
    return out


def pcx_file(bits, planes, encoded=True):
    colours = 1 << (bits * planes) if bits < 8 else 256
    bytes_per_line = (W * bits + 7) // 8
    bytes_per_line += bytes_per_line & 1  # even, as the format asks
    palette16 = b"".join(bytes(COLOURS[i % len(COLOURS)]) for i in range(16))
    header = struct.pack("<BBBBHHHHHH", 0x0A, 5, 1 if encoded else 0, bits, 0, 0, W - 1, H - 1, 72, 72)
    header += palette16 + bytes([0, planes]) + struct.pack("<HH", bytes_per_line, 1) + bytes(58)
    body = b""
    for y in range(H):
        line = b""
        if bits == 8 and planes == 3:
            for p in range(3):
                line += bytes(rgb_at(x, y)[p] for x in range(W)) + bytes(bytes_per_line - W)
        else:
            index = [index_at(x, y, min(colours, len(COLOURS))) for x in range(W)]
            for p in range(planes):
                row = bytearray(bytes_per_line)
                for x in range(W):
                    field = (index[x] >> (p * bits)) & ((1 << bits) - 1)
                    bit = x * bits
                    row[bit >> 3] |= field << (8 - bits - (bit & 7))
                line += bytes(row)
        body += pcx_encode(line) if encoded else line
    if bits == 8 and planes == 1:
        body += b"\x0c" + b"".join(bytes(COLOURS[i % len(COLOURS)]) for i in range(256))
    return header + body


# --- BMP -------------------------------------------------------------------

def bmp_file(header_size, bits, compression, pixels, table=(), masks=(), height=H):
    info = struct.pack("<IiiHHIIiiII", header_size, W, height, 1, bits, compression, len(pixels), 2835, 2835,
                       len(table), 0)
    if header_size == 12:
        info = struct.pack("<IHHHH", 12, W, height, 1, bits)
    elif header_size > 40:
        info += b"".join(struct.pack("<I", m) for m in masks) + bytes(header_size - 40 - 4 * len(masks))
    else:
        info += b"".join(struct.pack("<I", m) for m in masks)
    entry = 3 if header_size == 12 else 4
    colours = b"".join(bytes([c[2], c[1], c[0]]) + bytes(entry - 3) for c in table)
    offset = 14 + len(info) + len(colours)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + colours + pixels


def bmp_rows(pixel, bits, top_down=False):
    stride = (W * bits + 31) // 32 * 4
    rows = b""
    for y in (range(H) if top_down else range(H - 1, -1, -1)):
        row = pixel(y)
        rows += row + bytes(stride - len(row))
    return rows


def packed_row(y, bits):
    """A row of 1-, 4- or 8-bit indices into the first 1 << bits colours."""
    row = bytearray((W * bits + 7) // 8)
    for x in range(W):
        i = index_at(x, y, min(1 << bits, len(COLOURS)))
        bit = x * bits
        row[bit >> 3] |= i << (8 - bits - (bit & 7))
    return bytes(row)


def field_row(y, masks, size):
    """A row of 16- or 32-bit pixels with the colours scaled into the masks,
    and alpha_at into a fourth mask if there is one."""
    out = b""
    for x in range(W):
        v = 0
        for c, m in zip(rgb_at(x, y) + (alpha_at(x, y),), masks):
            shift = (m & -m).bit_length() - 1
            top = m >> shift
            v |= (c * top // 255) << shift
        out += v.to_bytes(size, "little")
    return out


def bmp_rle4():
    stream = b""
    for y in range(H - 1, -1, -1):
        a, b = index_at(0, y, 8), index_at(1, y, 8)
        stream += bytes([4, a << 4 | b])                          # a b a b
        stream += bytes([0, 3, index_at(4, y, 8) << 4 | index_at(5, y, 8), index_at(6, y, 8) << 4])
        stream += b"\x00\x00"                                     # end of line
    return bmp_file(40, 4, 2, stream + b"\x00\x01", COLOURS)


def bmp_rle8_deltas():
    """RLE8 whose deltas move along a line and skip rows: the bottom line
    has a gap of 2, then a delta of 1 across and 2 up passes over rows 1 and
    2 and enters row 3 part way; the top line ends the bitmap early."""
    stream = bytes([3, 1, 0, 2, 2, 0, 2, 2]) + b"\x00\x00"        # 3 x c1, gap of 2, 2 x c2
    stream += bytes([0, 2, 1, 2])                                   # to x 1 of row 3
    stream += bytes([0, 3, 4, 5, 6, 0, 3, 7]) + b"\x00\x00"        # literal c4 c5 c6, 3 x c7
    stream += bytes([4, 3])                                         # row 4: 4 x c3, then the end
    return bmp_file(40, 8, 1, stream + b"\x00\x01", COLOURS)


# --- PNG -------------------------------------------------------------------

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_samples(x, y, colour_type, depth):
    top = (1 << depth) - 1
    if colour_type == 3:
        return [index_at(x, y, min(1 << depth, len(COLOURS)))]
    if colour_type in (0, 4):
        grey = [grey_at(x, y) * top // 255]
        return grey + ([(x * 40 + y * 9) % 256 * top // 255] if colour_type == 4 else [])
    rgb = [c * top // 255 for c in rgb_at(x, y)]
    return rgb + ([(x * 40 + y * 9) % 256 * top // 255] if colour_type == 6 else [])


def png_row(xs, y, colour_type, depth):
    bits = b""
    if depth < 8:
        row = bytearray((len(xs) * depth + 7) // 8)
        for i, x in enumerate(xs):
            bit = i * depth
            row[bit >> 3] |= png_samples(x, y, colour_type, depth)[0] << (8 - depth - (bit & 7))
        return bytes(row)
    for x in xs:
        for s in png_samples(x, y, colour_type, depth):
            bits += s.to_bytes(depth // 8, "big")
    return bits


# Adam7: (first x, first y, step x, step y) of each pass.
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png_file(colour_type, depth, interlaced=False, trns=None):
    raw = b""
    passes = ADAM7 if interlaced else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        xs = list(range(x0, W, dx))
        if not xs:
            continue
        for y in range(y0, H, dy):
            raw += b"\x00" + png_row(xs, y, colour_type, depth)
    ihdr = struct.pack(">IIBBBBB", W, H, depth, colour_type, 0, 0, 1 if interlaced else 0)
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr)
    if colour_type == 3:
        out += png_chunk(b"PLTE", b"".join(bytes(c) for c in COLOURS[:min(1 << depth, len(COLOURS))]))
    if trns is not None:
        out += png_chunk(b"tRNS", trns)
    return out + png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b"")


def seeds():
    s = {}
    for depth in (15, 16, 32):
        s[f"tga{depth}.tga"] = tga_true(depth)
    for depth in (15, 16):
        s[f"tga{depth}_rle.tga"] = tga_true(depth, rle=True)
    for descriptor, name in ((0x20, "top_left"), (0x10, "bottom_right"), (0x30, "top_right")):
        s[f"tga24_{name}.tga"] = tga_true(24, descriptor=descriptor)
    s["tga24_rle_top_left.tga"] = tga_true(24, rle=True, descriptor=0x20)
    s["tga24_image_id.tga"] = tga_true(24, image_id=b"made by make_image_seeds.py")
    for bits in (15, 16, 32):
        s[f"tga8_map{bits}.tga"] = tga_mapped(bits)
    s["tga8_map16_rle.tga"] = tga_mapped(16, rle=True)
    s["tga16_index_map24.tga"] = tga_mapped(24, index_bits=16, map_first=3)
    s["tga8_gray_rle.tga"] = tga_grey(rle=True)

    for planes in (1, 2, 3, 4):
        s[f"pcx1_planes{planes}.pcx"] = pcx_file(1, planes)
    s["pcx2.pcx"] = pcx_file(2, 1)
    s["pcx4.pcx"] = pcx_file(4, 1)
    s["pcx8_vga.pcx"] = pcx_file(8, 1)
    s["pcx24_planes.pcx"] = pcx_file(8, 3)
    s["pcx8_unencoded.pcx"] = pcx_file(8, 1, encoded=False)

    s["bmp4_rle.bmp"] = bmp_rle4()
    s["bmp8_rle_deltas.bmp"] = bmp_rle8_deltas()
    s["bmp16_555.bmp"] = bmp_file(40, 16, 0, bmp_rows(lambda y: field_row(y, (0x7C00, 0x03E0, 0x001F), 2), 16))
    masks565 = (0xF800, 0x07E0, 0x001F)
    s["bmp16_565_v3.bmp"] = bmp_file(40, 16, 3, bmp_rows(lambda y: field_row(y, masks565, 2), 16), masks=masks565)
    odd = (0x3FF00000, 0x000FFC00, 0x000003FF)  # 10 bits a channel
    s["bmp32_fields_101010.bmp"] = bmp_file(56, 32, 3, bmp_rows(lambda y: field_row(y, odd, 4), 32),
                                            masks=odd + (0xC0000000,))
    s["bmp32_alpha_fields.bmp"] = bmp_file(40, 32, 6, bmp_rows(lambda y: field_row(y, odd, 4), 32),
                                           masks=odd + (0xC0000000,))
    s["bmp24_v4_108.bmp"] = bmp_file(108, 24, 0, bmp_rows(lambda y: b"".join(bytes(rgb_at(x, y)[::-1])
                                                                             for x in range(W)), 24))
    # Alpha that counts: 0 in a third of the pixels.
    rgba = (0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    s["bmp32_v5_alpha.bmp"] = bmp_file(124, 32, 3, bmp_rows(lambda y: field_row(y, rgba, 4), 32), masks=rgba)
    s["bmp32_v4_rgb_alpha.bmp"] = bmp_file(108, 32, 0, bmp_rows(lambda y: field_row(y, rgba, 4), 32),
                                           masks=(0, 0, 0, 0xFF000000))
    low_alpha = (0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF)
    s["bmp32_alphabitfields_alpha.bmp"] = bmp_file(40, 32, 6, bmp_rows(lambda y: field_row(y, low_alpha, 4), 32),
                                                   masks=low_alpha)
    argb4444 = (0x0F00, 0x00F0, 0x000F, 0xF000)
    s["bmp16_v3_4444_alpha.bmp"] = bmp_file(56, 16, 3, bmp_rows(lambda y: field_row(y, argb4444, 2), 16),
                                            masks=argb4444)
    s["tga32_alpha.tga"] = tga_true(32, alpha=True)
    s["tga32_alpha_rle_top_left.tga"] = tga_true(32, rle=True, descriptor=0x20, alpha=True)
    s["tga16_alpha_rle.tga"] = tga_true(16, rle=True, alpha=True)
    s["tga32_alpha_ext3.tga"] = tga_extension(tga_true(32, alpha=True), 3)
    s["tga32_alpha_ext0.tga"] = tga_extension(tga_true(32, alpha=True), 0)
    s["bmp16_444_52.bmp"] = bmp_file(52, 16, 3, bmp_rows(lambda y: field_row(y, (0xF00, 0x0F0, 0x00F), 2), 16),
                                     masks=(0xF00, 0x0F0, 0x00F))
    s["bmp8_os2.bmp"] = bmp_file(12, 8, 0, bmp_rows(lambda y: packed_row(y, 8), 8), COLOURS)
    s["bmp8_top_down.bmp"] = bmp_file(40, 8, 0, bmp_rows(lambda y: packed_row(y, 8), 8, top_down=True), COLOURS,
                                      height=-H)
    s["bmp1_two_colours.bmp"] = bmp_file(40, 1, 0, bmp_rows(lambda y: packed_row(y, 1), 1), COLOURS[:2])

    for depth in (1, 2, 4, 16):
        s[f"png_gray{depth}.png"] = png_file(0, depth)
    for depth in (1, 2, 4):
        s[f"png_palette{depth}.png"] = png_file(3, depth)
    s["png_gray_alpha8.png"] = png_file(4, 8)
    s["png_gray_alpha16.png"] = png_file(4, 16)
    s["png_rgba16.png"] = png_file(6, 16)
    s["png_palette_interlaced.png"] = png_file(3, 8, interlaced=True)
    s["png_gray_alpha_interlaced.png"] = png_file(4, 8, interlaced=True)
    s["png_palette_trns.png"] = png_file(3, 8, trns=bytes([0, 128, 255]))
    s["png_rgb_trns.png"] = png_file(2, 8, trns=struct.pack(">HHH", 255, 0, 255))
    s["png_gray_trns.png"] = png_file(0, 8, trns=struct.pack(">H", grey_at(0, 0)))
    # Keys compared at 16 bits, and interlaced rows of sub-byte and 16-bit
    # pixels.
    s["png_gray16_trns.png"] = png_file(0, 16, trns=struct.pack(">H", png_samples(0, 0, 0, 16)[0]))
    s["png_rgb16_trns.png"] = png_file(2, 16, trns=struct.pack(">HHH", *png_samples(0, 0, 2, 16)))
    s["png_gray2_interlaced.png"] = png_file(0, 2, interlaced=True)
    s["png_rgb16_interlaced.png"] = png_file(2, 16, interlaced=True)
    s["png_rgba8_interlaced.png"] = png_file(6, 8, interlaced=True)
    return s


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_image_seeds.py <folder>")
    folder = Path(sys.argv[1])
    for name, data in seeds().items():
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
