#include "imaging/lbm_check.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"

static void append_be16(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t bytes[2];
    put_be16(bytes, v);
    out.insert(out.end(), bytes, bytes + 2);
}
static void append_be32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t bytes[4];
    put_be32(bytes, v);
    out.insert(out.end(), bytes, bytes + 4);
}
static void append_id(std::vector<uint8_t>& out, const char* id) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id[i]));
}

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
static bool scan_plane_row(const lbm_file& lbm, size_t row_bytes, size_t& at) {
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
static bool copy_body_rows(const lbm_file& lbm, size_t row_bytes, bool add_pad, int stored_planes, int kept_planes,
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
    append_id(out, "FORM");
    append_be32(out, static_cast<uint32_t>(4 + 28 + 8 + 3 * colours + 8 + body.size() + (body.size() & 1)));
    append_id(out, lbm.chunky ? "PBM " : "ILBM");
    append_id(out, "BMHD");
    append_be32(out, 20);
    append_be16(out, loaded_width);
    append_be16(out, lbm.height);
    append_be32(out, 0);  // position
    out.push_back(static_cast<uint8_t>(lbm.chunky ? 8 : lbm.planes));
    out.push_back(0);  // no mask
    out.push_back(static_cast<uint8_t>(lbm.compression));
    out.push_back(0);
    append_be16(out, 0);  // transparent colour
    out.push_back(1);  // aspect
    out.push_back(1);
    append_be16(out, loaded_width);
    append_be16(out, lbm.height);
    append_id(out, "CMAP");
    append_be32(out, static_cast<uint32_t>(3 * colours));
    for (int i = 0; i < colours; ++i) {
        const rgb8 c = i < lbm.colour_count ? lbm.colours[i] : rgb8{0, 0, 0};
        out.insert(out.end(), {c.red, c.green, c.blue});
    }
    append_id(out, "BODY");
    append_be32(out, static_cast<uint32_t>(body.size()));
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
