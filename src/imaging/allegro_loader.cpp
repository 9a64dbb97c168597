// LBM and PNG: Allegro's loaders decode the pixels, our code reads the
// palette and checks each file first.
//
// Allegro keeps palettes in 6 bits per channel, so an 8-bit image's colours
// are taken here from the file itself (LBM: CMAP, PNG: PLTE) and every
// index is mapped through them.  Allegro is handed the bytes already read
// and checked (through an anonymous in-memory file), never the path again,
// so what it decodes is exactly what was checked.
//
// Allegro 4.4.3.1's LBM loader follows its own reading of IFF:
//   - it does not clamp ByteRun1 runs to the row: a run past the row end
//     writes past its line buffer;
//   - a chunky (PBM) row of odd width is padded to an even count and copied
//     whole, one byte past the row, so the last row writes past the bitmap;
//   - an ILBM row whose byte count is padded sets the padding's bits in
//     pixels past the row end (in the next row, past the bitmap on the last);
//   - it copies every CMAP entry into the 256-entry palette, however many;
//   - after CMAP it skips neither the remainder of a length that is not a
//     multiple of 3 nor the pad byte of an odd length, so a 7-colour CMAP
//     (21 bytes and a pad byte, as netpbm writes it) makes it read the next
//     chunk out of step and fail, after skipping up to 4 GB word by word;
//   - it takes the mask plane of a masked ILBM as image data.
// So an LBM file is walked here as IFF and its BODY is scanned row by row
// (runs only, no pixels), and Allegro gets a plain rewrite of it: BMHD,
// an even-length CMAP of at most 256 entries and the BODY rows without the
// mask plane, the width widened where needed so that every byte Allegro
// draws lies inside its bitmap.  The rewritten width only adds columns on
// the right, which are not copied.
//
// Its PNG loader does not check its bitmap allocation and multiplies width
// by height by bytes per pixel in int; the dimensions in IHDR are checked
// against the working image's limits before it runs.  It also leaks its
// bitmap when libpng stops on damage found while reading the rows, so the
// chunk structure and CRCs are checked first.
#include <allegro.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <loadpng.h>

#include "imaging/image_readers.h"

namespace {

uint32_t get_be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t get_be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void put_be16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    put_be16(out, v >> 16);
    put_be16(out, v & 0xFFFF);
}
void put_id(std::vector<uint8_t>& out, const char* id) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id[i]));
}

using path_loader = BITMAP* (*)(const char* path, RGB* palette);

// Runs an Allegro loader on bytes in memory: they go into an anonymous file
// whose /proc path the loader opens.
bitmap_ptr load_from_memory(path_loader loader, const uint8_t* data, size_t size) {
    const int fd = memfd_create("tilewright-image", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = write(fd, data + done, size - done);
        if (wrote <= 0) {
            close(fd);
            return nullptr;
        }
        done += static_cast<size_t>(wrote);
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    PALETTE ignored = {};  // Allegro's 6-bit copy of the palette
    bitmap_ptr loaded(loader(path, ignored));
    close(fd);
    return loaded;
}

void set_image_palette(const rgb8* colours, int count) {
    for (int i = 0; i < 256; ++i) image_palette[i] = i < count ? colours[i] : rgb8{0, 0, 0};
}

// Copies an 8-bit Allegro bitmap's left `width` columns into a working
// bitmap, each index through image_palette.
void copy_indexed(const BITMAP* loaded, int width, BITMAP* image) {
    uint32_t colour_of[256];
    palette_pixels(colour_of);
    for (int y = 0; y < image->h; ++y) {
        const uint8_t* in = loaded->line[y];
        uint32_t* out = image_row(image, y);
        for (int x = 0; x < width; ++x) out[x] = colour_of[in[x]];
    }
}

// ---------------------------------------------------------------- LBM ---

// What the walk of an IFF ILBM or PBM file finds.
struct lbm_file {
    bool chunky = false;  // "PBM ": one byte per pixel; else bit planes
    uint32_t width = 0, height = 0;
    int planes = 0, masking = 0, compression = 0;
    uint32_t viewport_mode = 0;  // CAMG, Amiga display flags
    const uint8_t* body = nullptr;
    size_t body_size = 0;
    rgb8 colours[256];
    int colour_count = 0;
};

constexpr int lbm_has_mask = 1;  // masking: a mask plane follows each row's planes
// CAMG flags that change what an index means.
constexpr uint32_t camg_hold_and_modify = 0x800;  // HAM: pixels modify the previous colour
constexpr uint32_t camg_extra_half_brite = 0x80;  // EHB: indices 32-63 are 0-31 at half brightness

// Walks the chunks after FORM and the form type: BMHD, the first CMAP and
// the first BODY.  Every chunk up to the last one needed must fit the file;
// what follows them is not looked at.
bool walk_lbm_chunks(const uint8_t* data, size_t size, lbm_file& lbm) {
    bool have_header = false, have_colours = false;
    size_t at = 12;
    while (!(have_header && have_colours && lbm.body)) {
        if (size - at < 8) return false;
        const uint8_t* id = data + at;
        const uint32_t length = get_be32(data + at + 4);
        if (length > size - at - 8) return false;
        const uint8_t* chunk = data + at + 8;
        if (std::memcmp(id, "BMHD", 4) == 0 && !have_header) {
            if (length < 20) return false;
            lbm.width = get_be16(chunk);
            lbm.height = get_be16(chunk + 2);
            lbm.planes = chunk[8];
            lbm.masking = chunk[9];
            lbm.compression = chunk[10];
            have_header = true;
        } else if (std::memcmp(id, "CMAP", 4) == 0 && !have_colours) {
            lbm.colour_count = static_cast<int>(std::min<uint32_t>(length / 3, 256));
            for (int i = 0; i < lbm.colour_count; ++i)
                lbm.colours[i] = {chunk[3 * i], chunk[3 * i + 1], chunk[3 * i + 2]};
            have_colours = true;
        } else if (std::memcmp(id, "CAMG", 4) == 0 && length >= 4) {
            lbm.viewport_mode = get_be32(chunk);
        } else if (std::memcmp(id, "BODY", 4) == 0 && !lbm.body) {
            lbm.body = chunk;
            lbm.body_size = length;
        }
        // Chunks are padded to an even length; the pad byte of the file's
        // last chunk may be missing.
        at += 8 + size_t(length) + (length & 1);
        if (at > size) at = size;
    }
    return true;
}

// Scans one plane row of `row_bytes` decoded bytes starting at `at` in the
// body; on success `at` is past it.  A ByteRun1 run must end inside the row
// and its bytes must be in the body.
bool scan_plane_row(const lbm_file& lbm, size_t row_bytes, size_t& at) {
    const size_t end = lbm.body_size;
    if (lbm.compression == 0) {
        if (end - at < row_bytes) return false;
        at += row_bytes;
        return true;
    }
    size_t filled = 0;
    while (filled < row_bytes) {
        if (at >= end) return false;
        const uint8_t code = lbm.body[at++];
        if (code == 128) continue;  // no operation
        const size_t count = code < 128 ? size_t(code) + 1 : 257 - size_t(code);
        const size_t stored = code < 128 ? count : 1;
        if (count > row_bytes - filled || stored > end - at) return false;
        filled += count;
        at += stored;
    }
    return true;
}

// Collects the BODY rows for Allegro: each row's plane rows of
// `row_bytes` decoded bytes, the first `kept_planes` of `stored_planes`
// kept, and a pad byte added to each row when `add_pad` is set.
bool copy_body_rows(const lbm_file& lbm, size_t row_bytes, bool add_pad, int stored_planes, int kept_planes,
                    std::vector<uint8_t>& body) {
    body.clear();
    size_t at = 0;
    for (uint32_t y = 0; y < lbm.height; ++y) {
        for (int plane = 0; plane < stored_planes; ++plane) {
            const size_t start = at;
            if (!scan_plane_row(lbm, row_bytes, at)) return false;
            if (plane < kept_planes) body.insert(body.end(), lbm.body + start, lbm.body + at);
        }
        // ByteRun1: code 0 is a literal of one byte.
        if (add_pad && lbm.compression == 1) body.push_back(0);
        if (add_pad) body.push_back(0);
    }
    return true;
}

// Checks the file and writes the plain IFF file that Allegro is given.
// The width stored there is `loaded_width`.
bool rewrite_lbm(const lbm_file& lbm, std::vector<uint8_t>& out, uint32_t& loaded_width) {
    if (lbm.width == 0 || lbm.height == 0 || lbm.compression > 1) return false;
    if (!lbm.chunky && (lbm.planes < 1 || lbm.planes > 8)) return false;
    // A HAM picture's pixels are not palette indices: Allegro would show
    // its control bits as colours.
    if (!lbm.chunky && (lbm.viewport_mode & camg_hold_and_modify)) return false;
    // Decoded bytes per plane row, padded to an even count.
    size_t row_bytes;
    if (lbm.chunky) {
        row_bytes = lbm.width + (lbm.width & 1);
        loaded_width = static_cast<uint32_t>(row_bytes);  // the pad byte lands in the bitmap
    } else {
        const uint32_t used = (lbm.width + 7) / 8;
        row_bytes = used + (used & 1);
        // With a pad byte, Allegro draws the last used byte whole and one
        // pixel of the pad: 8 * used + 1 columns hold both.
        loaded_width = (used & 1) ? 8 * used + 1 : lbm.width;
    }
    if (loaded_width > 65535) return false;
    const int stored_planes = lbm.chunky ? 1 : lbm.planes + (lbm.masking == lbm_has_mask ? 1 : 0);
    const int kept_planes = lbm.chunky ? 1 : lbm.planes;
    std::vector<uint8_t> body;
    // Chunky rows of odd width are padded to an even count by Allegro's
    // reading; netpbm reads them unpadded.  A file that does not scan one
    // way is tried the other, and Allegro gets its rows padded.
    if (!copy_body_rows(lbm, row_bytes, false, stored_planes, kept_planes, body) &&
        !(lbm.chunky && (lbm.width & 1) && copy_body_rows(lbm, lbm.width, true, stored_planes, kept_planes, body)))
        return false;
    const int colours = lbm.colour_count + (lbm.colour_count & 1);  // an even CMAP length
    out.clear();
    put_id(out, "FORM");
    put_be32(out, static_cast<uint32_t>(4 + 28 + 8 + 3 * colours + 8 + body.size() + (body.size() & 1)));
    put_id(out, lbm.chunky ? "PBM " : "ILBM");
    put_id(out, "BMHD");
    put_be32(out, 20);
    put_be16(out, loaded_width);
    put_be16(out, lbm.height);
    put_be32(out, 0);  // position
    out.push_back(static_cast<uint8_t>(lbm.chunky ? 8 : lbm.planes));
    out.push_back(0);  // no mask
    out.push_back(static_cast<uint8_t>(lbm.compression));
    out.push_back(0);
    put_be16(out, 0);  // transparent colour
    out.push_back(1);  // aspect
    out.push_back(1);
    put_be16(out, loaded_width);
    put_be16(out, lbm.height);
    put_id(out, "CMAP");
    put_be32(out, static_cast<uint32_t>(3 * colours));
    for (int i = 0; i < colours; ++i) {
        const rgb8 c = i < lbm.colour_count ? lbm.colours[i] : rgb8{0, 0, 0};
        out.insert(out.end(), {c.red, c.green, c.blue});
    }
    put_id(out, "BODY");
    put_be32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() & 1) out.push_back(0);
    return true;
}

// Extra-half-brite: colours 32-63 are colours 0-31 with every channel
// halved (a CMAP holds only the first 32).
void add_half_brite(lbm_file& lbm) {
    for (int i = lbm.colour_count; i < 32; ++i) lbm.colours[i] = {0, 0, 0};
    for (int i = 0; i < 32; ++i) {
        const rgb8 c = lbm.colours[i];
        lbm.colours[32 + i] = {static_cast<uint8_t>(c.red >> 1), static_cast<uint8_t>(c.green >> 1),
                               static_cast<uint8_t>(c.blue >> 1)};
    }
    lbm.colour_count = 64;
}

// ---------------------------------------------------------------- PNG ---

struct png_file {
    uint32_t width = 0, height = 0;
    rgb8 colours[256];
    int colour_count = 0;
};

constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The CRC-32 of PNG chunks (polynomial 0xEDB88320).
uint32_t png_crc(const uint8_t* data, size_t size) {
    static uint32_t table[256];
    if (!table[1]) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Walks the chunks from IHDR to IEND: each must fit the file and the
// critical ones (type starting upper case) must pass their CRC, as libpng
// requires; IHDR gives the size, the first PLTE the colours.  A file that
// fails here would make libpng stop with an error after Allegro has
// allocated its bitmap, which Allegro then never frees.
bool scan_png(const uint8_t* data, size_t size, png_file& png) {
    if (size < 8 || std::memcmp(data, png_signature, 8) != 0) return false;
    size_t at = 8;
    bool first = true;
    while (true) {
        if (size - at < 12) return false;
        const uint32_t length = get_be32(data + at);
        const uint8_t* type = data + at + 4;
        if (length > 0x7FFFFFFF || length > size - at - 12) return false;
        const uint8_t* chunk = type + 4;
        const bool critical = (type[0] & 0x20) == 0;
        if (critical && png_crc(type, 4 + size_t(length)) != get_be32(chunk + length)) return false;
        if (first) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return false;
            png.width = get_be32(chunk);
            png.height = get_be32(chunk + 4);
            first = false;
        } else if (std::memcmp(type, "PLTE", 4) == 0 && png.colour_count == 0) {
            png.colour_count = static_cast<int>(std::min<uint32_t>(length / 3, 256));
            for (int i = 0; i < png.colour_count; ++i)
                png.colours[i] = {chunk[3 * i], chunk[3 * i + 1], chunk[3 * i + 2]};
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            return true;
        }
        at += 12 + size_t(length);
    }
}

// Copies a 24- or 32-bit Allegro bitmap into a working bitmap.
void copy_true_colour(BITMAP* loaded, BITMAP* image) {
    const int depth = bitmap_color_depth(loaded);
    for (int y = 0; y < image->h; ++y) {
        uint32_t* out = image_row(image, y);
        if (depth == 32) {
            const uint32_t* in = reinterpret_cast<const uint32_t*>(loaded->line[y]);
            const uint32_t mask = rgb_mask();
            for (int x = 0; x < image->w; ++x) out[x] = in[x] & mask;
        } else {
            const uint8_t* in = loaded->line[y];
            for (int x = 0; x < image->w; ++x, in += 3) {
                const uint32_t v = uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16;
                out[x] = pack_pixel(v >> _rgb_r_shift_24 & 255, v >> _rgb_g_shift_24 & 255, v >> _rgb_b_shift_24 & 255);
            }
        }
    }
}

// Allegro's PNG loader writes through its bitmap without checking that it
// was allocated: make sure a block of that size can be had right now.
bool allegro_bitmap_fits(uint32_t width, uint32_t height) {
    const size_t bytes = size_t(width) * height * 4 + size_t(height) * sizeof(void*) + sizeof(BITMAP);
    void* probe = std::malloc(bytes);
    std::free(probe);
    return probe != nullptr;
}

}  // namespace

bitmap_ptr read_lbm(const uint8_t* data, size_t size) {
    if (size < 12 || std::memcmp(data, "FORM", 4) != 0) return nullptr;
    lbm_file lbm;
    if (std::memcmp(data + 8, "PBM ", 4) == 0) lbm.chunky = true;
    else if (std::memcmp(data + 8, "ILBM", 4) != 0) return nullptr;
    if (!walk_lbm_chunks(data, size, lbm)) return nullptr;
    std::vector<uint8_t> plain;
    uint32_t loaded_width = 0;
    if (!rewrite_lbm(lbm, plain, loaded_width)) return nullptr;

    bitmap_ptr image = create_working_bitmap(lbm.width, lbm.height);
    bitmap_ptr loaded = load_from_memory(load_lbm, plain.data(), plain.size());
    if (!loaded || bitmap_color_depth(loaded.get()) != 8 || uint32_t(loaded->w) != loaded_width ||
        uint32_t(loaded->h) != lbm.height)
        return nullptr;
    if (!lbm.chunky && lbm.planes == 6 && (lbm.viewport_mode & camg_extra_half_brite) && lbm.colour_count <= 32)
        add_half_brite(lbm);
    set_image_palette(lbm.colours, lbm.colour_count);
    copy_indexed(loaded.get(), static_cast<int>(lbm.width), image.get());
    return image;
}

bitmap_ptr read_png(const uint8_t* data, size_t size) {
    png_file png;
    if (!scan_png(data, size, png) || png.width == 0 || png.height == 0) return nullptr;
    bitmap_ptr image = create_working_bitmap(png.width, png.height);
    if (!allegro_bitmap_fits(png.width, png.height)) fail("can't create internal truecolor image\n");
    bitmap_ptr loaded = load_from_memory(load_png, data, size);
    if (!loaded || uint32_t(loaded->w) != png.width || uint32_t(loaded->h) != png.height) return nullptr;
    set_image_palette(png.colours, png.colour_count);
    const int depth = bitmap_color_depth(loaded.get());
    if (depth == 8)
        copy_indexed(loaded.get(), image->w, image.get());
    else if (depth == 24 || depth == 32)
        copy_true_colour(loaded.get(), image.get());
    else
        return nullptr;
    return image;
}
