# The bytes of the files the fixture scripts make: binary PPM pictures (for
# netpbm and ImageMagick to turn into other formats), the IFF chunks of LBM
# files, and PNG chunks.  Imported by the scripts in tests/fixtures/lbm_png
# and tests/golden/lbm, which put this folder on PYTHONPATH.
import struct
import zlib


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def write_ppm(path, w, h, pixel):
    """A binary PPM (P6, maxval 255) whose pixel (x, y) is pixel(x, y), an (r, g, b)."""
    data = bytearray(b"P6\n%d %d\n255\n" % (w, h))
    for y in range(h):
        for x in range(w):
            data += bytes(pixel(x, y))
    write(path, data)


# --- IFF (LBM): big-endian, chunks padded to an even length -----------------

def chunk(cid, data):
    return cid + struct.pack(">I", len(data)) + data + (b"\0" if len(data) & 1 else b"")


def bmhd(w, h, planes, masking=0, compression=1, transparent=0):
    return chunk(b"BMHD", struct.pack(">HHhhBBBBHBBhh", w, h, 0, 0, planes, masking, compression, 0, transparent,
                                      1, 1, w, h))


def cmap(colours):
    return chunk(b"CMAP", b"".join(bytes(c) for c in colours))


def camg(flags):
    return chunk(b"CAMG", struct.pack(">I", flags))


def form(kind, *chunks):
    data = kind + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(data)) + data


# --- PNG ---------------------------------------------------------------------

def png_chunk(ctype, data):
    return struct.pack(">I", len(data)) + ctype + data + struct.pack(">I", zlib.crc32(ctype + data))
