# LBM inputs of the golden runs that ppmtoilbm does not write, byte by byte;
# run by make_inputs.sh.  Pixel values are chosen so that no channel is a
# multiple of 4 (a 6-bit palette would change them).
from fixture_bytes import bmhd, camg, chunk, cmap, form, write


def byterun1(row):
    """ByteRun1: repeats of 3 or more bytes as runs, the rest as literals."""
    out, i = bytearray(), 0
    while i < len(row):
        j = i
        while j < len(row) and j - i < 128 and row[j] == row[i]:
            j += 1
        if j - i >= 3:
            out += bytes([257 - (j - i), row[i]])
            i = j
            continue
        j = i
        while j < len(row) and j - i < 128 and not (j + 2 < len(row) and row[j] == row[j + 1] == row[j + 2]):
            j += 1
        out += bytes([j - i - 1]) + bytes(row[i:j])
        i = j
    return bytes(out)


def plane_rows(values, planes):
    """One row of values as `planes` bit-plane rows, each padded to 16 bits."""
    w = len(values)
    row_bytes = (w + 15) // 16 * 2
    rows = []
    for p in range(planes):
        row = bytearray(row_bytes)
        for x, v in enumerate(values):
            if v >> p & 1:
                row[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
    return rows


def body(rows, compress):
    return chunk(b"BODY", b"".join(byterun1(r) if compress else r for r in rows))


def ilbm_rows(picture, planes, mask=None):
    """Plane rows of every picture row, then its mask row when given."""
    rows = []
    for y, values in enumerate(picture):
        rows += plane_rows(values, planes)
        if mask is not None:
            rows += plane_rows(mask[y], 1)
    return rows


def palette(count, seed):
    return [((i * 37 + seed) % 256 | 1, (255 - i * 23 - seed) % 256 | 2, (i * 71 + 3 * seed) % 256 | 1)
            for i in range(count)]


# Extra-half-brite: 6 planes, CAMG 0x80, 32 colours in CMAP; indices 32-63
# are colours 0-31 halved.  Odd width compressed, word width raw, and one
# whose CMAP holds all 64 colours.
def ehb_picture(w, h):
    return [[(5 * x + 11 * y + 1) % 64 for x in range(w)] for y in range(h)]


write("ehb_odd.lbm", form(b"ILBM", bmhd(19, 4, 6), cmap(palette(32, 5)), camg(0x80),
                          body(ilbm_rows(ehb_picture(19, 4), 6), True)))
write("ehb_raw.lbm", form(b"ILBM", bmhd(16, 4, 6, compression=0), cmap(palette(32, 9)), camg(0x80),
                          body(ilbm_rows(ehb_picture(16, 4), 6), False)))
write("ehb_full_cmap.lbm", form(b"ILBM", bmhd(19, 4, 6), cmap(palette(64, 2)), camg(0x80),
                                body(ilbm_rows(ehb_picture(19, 4), 6), True)))


# PBM: one byte per pixel.  Rows of odd width are stored padded to an even
# length, or unpadded as some writers store them.
def pbm(name, w, h, compress, padded, masking=0, transparent=0):
    picture = [bytes((3 * x + 17 * y + x * y) % 256 for x in range(w)) for y in range(h)]
    rows = [r + (b"\0" if padded and w & 1 else b"") for r in picture]
    write(name, form(b"PBM ", bmhd(w, h, 8, masking=masking, compression=int(compress), transparent=transparent),
                     cmap(palette(256, 1)), body(rows, compress)))


pbm("pbm_even.lbm", 12, 5, True, True)
pbm("pbm_even_raw.lbm", 12, 5, False, True)
pbm("pbm_odd_raw.lbm", 7, 5, False, True)
pbm("pbm_odd_unpadded_raw.lbm", 7, 5, False, False)
pbm("pbm_odd_unpadded.lbm", 9, 4, True, False)
pbm("pbm_transparent.lbm", 12, 5, True, True, masking=2, transparent=21)  # pixel (1, 1)


# 32 planes: red, green, blue and alpha, 8 planes each, low bit first.
def deep32(name, w, h, alpha):
    rows = []
    for y in range(h):
        channels = [[(x * 41 + y * 7 + c * 85) % 256 | 1 for x in range(w)] for c in range(3)]
        channels.append([alpha(x, y) for x in range(w)])
        for values in channels:
            rows += plane_rows(values, 8)
    write(name, form(b"ILBM", bmhd(w, h, 32), body(rows, True)))


deep32("deep32.lbm", 13, 4, lambda x, y: (0, 1, 128, 255)[(x + y) % 4])
deep32("deep32_alpha_zero.lbm", 13, 4, lambda x, y: 0)
deep32("deep32_opaque.lbm", 13, 4, lambda x, y: 255)

# A palette shorter than the planes address: 3 planes, 5 colours, every
# index 0-7 used.
eight_indices = [[(x + 3 * y) % 8 for x in range(11)] for y in range(3)]
write("short_cmap.lbm", form(b"ILBM", bmhd(11, 3, 3), cmap(palette(5, 4)), body(ilbm_rows(eight_indices, 3), True)))
# No CMAP at all.
write("no_cmap.lbm", form(b"ILBM", bmhd(11, 3, 3), body(ilbm_rows(eight_indices, 3), True)))
# Lasso masking (3), which leaves the pixels as they are.
write("lasso.lbm", form(b"ILBM", bmhd(11, 3, 3, masking=3), cmap(palette(8, 6)),
                        body(ilbm_rows(eight_indices, 3), True)))
# A mask plane with known holes, and a transparent colour index, on the
# same 3-plane picture.
holes = [[0 if (x * y) % 5 == 1 else 1 for x in range(11)] for y in range(3)]
write("mask_holes.lbm", form(b"ILBM", bmhd(11, 3, 3, masking=1), cmap(palette(8, 6)),
                             body(ilbm_rows(eight_indices, 3, holes), True)))
write("transparent_index6.lbm", form(b"ILBM", bmhd(11, 3, 3, masking=2, transparent=6), cmap(palette(8, 6)),
                                     body(ilbm_rows(eight_indices, 3), True)))
