// BMP files: a 14-byte file header ("BM", file size, two reserved words,
// offset of the pixel data), an info header whose first four bytes give its
// size (12 for OS/2 files; 40, 52, 56, 108 or 124 for the Windows versions,
// each extending the one before), the optional bit masks, the colour table,
// and the pixels.  Rows are stored bottom-up unless the height is negative,
// each padded to a multiple of four bytes; 8- and 4-bit images may be
// run-length coded instead (RLE8, RLE4).
//
// Alpha: the 56-byte and longer headers carry an alpha mask after the
// three colour masks, and so does BI_ALPHABITFIELDS after a 40-byte header.
// Where that mask is not 0, a 16- or 32-bit pixel whose alpha bits are all
// 0 is transparent: it comes out as the transparency colour, whatever its
// colour bits.  Many writers declare alpha and leave it 0 in every pixel;
// such a file is opaque, as one without the mask.
#include <algorithm>
#include <vector>

#include "base/byte_cursor.h"
#include "base/byte_order.h"
#include "imaging/bmp_format.h"
#include "imaging/image_readers.h"
#include "imaging/packed_pixels.h"

namespace {

struct bmp_info {
    int64_t width = 0, height = 0;  // height made positive
    bool top_down = false;
    uint32_t bits = 0, compression = bi_rgb;
    uint32_t colours_used = 0;  // 0: all that the bit depth allows
    uint32_t masks[3] = {0, 0, 0};
    bool has_masks = false;
    uint32_t alpha_mask = 0;  // 0: the header declares no alpha
    uint64_t pixel_offset = 0;
    uint64_t palette_offset = 0;
    uint32_t palette_entry = 4;  // bytes per colour-table entry: B, G, R(, 0)
};

// The headers, checked for sizes and combinations that make sense.
bool parse_headers(const uint8_t* data, size_t size, bmp_info& info) {
    if (size < bmp_info_size_at + 4 || data[0] != 'B' || data[1] != 'M') return false;
    info.pixel_offset = get_le32(data + bmp_pixel_offset_at);
    const uint32_t header_size = get_le32(data + bmp_info_size_at);
    if (header_size == bmp_os2_info_size) {
        // OS/2: no compression, 3-byte colours.
        if (size < bmp_os2_bits_at + 2) return false;
        info.width = get_le16(data + bmp_os2_width_at);
        info.height = get_le16(data + bmp_os2_height_at);
        info.bits = get_le16(data + bmp_os2_bits_at);
        info.palette_entry = 3;
        info.palette_offset = bmp_file_header_size + bmp_os2_info_size;
    } else if (header_size == 40 || header_size == 52 || header_size == 56 || header_size == 108 ||
               header_size == 124) {
        if (size < bmp_file_header_size + uint64_t(header_size)) return false;
        info.width = static_cast<int32_t>(get_le32(data + bmp_width_at));
        info.height = static_cast<int32_t>(get_le32(data + bmp_height_at));
        info.bits = get_le16(data + bmp_bits_at);
        info.compression = get_le32(data + bmp_compression_at);
        info.colours_used = get_le32(data + bmp_colours_used_at);
        info.palette_offset = bmp_file_header_size + header_size;
        if (info.compression == bi_bitfields || info.compression == bi_alphabitfields) {
            // The three colour masks end the 52-byte and longer headers; a
            // 40-byte header is followed by them (and an alpha mask).
            if (header_size == 40) info.palette_offset += info.compression == bi_bitfields ? 12 : 16;
            if (size < bmp_masks_at + 12) return false;
            for (int i = 0; i < 3; ++i) info.masks[i] = get_le32(data + bmp_masks_at + 4 * i);
            info.has_masks = true;
        }
        if (header_size >= 56 || (header_size == 40 && info.compression == bi_alphabitfields)) {
            if (size < bmp_alpha_mask_at + 4) return false;
            info.alpha_mask = get_le32(data + bmp_alpha_mask_at);
        }
    } else {
        return false;
    }
    // The pixels come after the headers and masks, inside the file.
    if (info.pixel_offset < info.palette_offset || info.pixel_offset > size) return false;
    if (info.height < 0) {
        info.top_down = true;
        info.height = -info.height;
    }
    if (info.width <= 0 || info.height == 0) return false;
    switch (info.compression) {
        case bi_rgb: return info.bits == 1 || info.bits == 4 || info.bits == 8 || info.bits == 16 ||
                            info.bits == 24 || info.bits == 32;
        case bi_rle8: return info.bits == 8;
        case bi_rle4: return info.bits == 4;
        case bi_bitfields:
        case bi_alphabitfields: return info.bits == 16 || info.bits == 32;
        default: return false;
    }
}

// The colour table of a 1-, 4- or 8-bit image into image_palette (black
// when the load begins) and colours[] (working pixels); the table lies
// between the headers and the pixels, both inside the file.  Returns the
// number of entries, 0 when there is no room for one.
uint32_t read_colour_table(const uint8_t* data, const bmp_info& info, uint32_t (&colours)[256]) {
    uint32_t count = 1u << info.bits;
    if (info.colours_used != 0 && info.colours_used < count) count = info.colours_used;
    // Some writers give fewer entries than the depth allows without saying
    // so: the table then ends where the pixels start.
    count = static_cast<uint32_t>(
        std::min<uint64_t>(count, (info.pixel_offset - info.palette_offset) / info.palette_entry));
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = data + info.palette_offset + uint64_t(i) * info.palette_entry;
        image_palette[i] = {entry[2], entry[1], entry[0]};
    }
    palette_pixels(colours);
    return count;
}

// Index i of a row of 4-bit indices, the first in the high nibble.
inline uint32_t nibble_at(const uint8_t* src, uint32_t i) { return (src[i >> 1] >> ((i & 1) ? 0 : 4)) & 0x0F; }

// One stored row of a 1-, 4- or 8-bit image; false on an index past the
// colour table.
bool indexed_row(const uint8_t* src, uint32_t bits, int width, const uint32_t* colours, uint32_t count,
                 uint32_t* row) {
    bool bad = false;
    if (bits == 8) {
        for (int x = 0; x < width; ++x) {
            const uint32_t i = src[x];
            bad |= i >= count;
            row[x] = colours[i];
        }
    } else if (bits == 4) {
        for (int x = 0; x < width; ++x) {
            const uint32_t i = nibble_at(src, static_cast<uint32_t>(x));
            bad |= i >= count;
            row[x] = colours[i];
        }
    } else {
        for (int x = 0; x < width; ++x) {
            const uint32_t i = (src[x >> 3] >> (7 - (x & 7))) & 1;
            bad |= i >= count;
            row[x] = colours[i];
        }
    }
    return !bad;
}

// Whether any 16- or 32-bit pixel of the rows has an alpha bit set.  The
// rows are in memory; the scan stops at the first such pixel, which in a
// sprite comes soon after its transparent background begins.
bool alpha_anywhere(const bmp_rows& rows, int64_t width, int64_t height) {
    const size_t step = rows.bits / 8;
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* src = rows.pixels + uint64_t(y) * rows.row_bytes;
        for (int64_t x = 0; x < width; ++x, src += step)
            if ((step == 4 ? get_le32(src) : get_le16(src)) & rows.alpha_mask) return true;
    }
    return false;
}

// Uncompressed rows: the colour table and the rows checked against the
// file, then the state that finds each row by its offset.
bool open_uncompressed(const uint8_t* data, size_t size, const bmp_info& info, uint32_t transparent,
                       image_source& source) {
    bmp_rows rows;
    rows.colour_count = 0;
    if (info.bits <= 8 && (rows.colour_count = read_colour_table(data, info, rows.colours)) == 0) return false;
    rows.row_bytes = (uint64_t(info.width) * info.bits + 31) / 32 * 4;
    // Every row must be in the file before an image is made for them.
    if ((size - info.pixel_offset) / rows.row_bytes < uint64_t(info.height)) return false;
    check_image_size(info.width, info.height);

    rows.fields = fields_555();
    if (info.has_masks) rows.fields = make_fields(info.masks[0], info.masks[1], info.masks[2]);
    else if (info.bits == 32) rows.fields = make_fields(0xFF0000, 0x00FF00, 0x0000FF);
    if (info.bits == 16) rows.table = table_16(rows.fields);
    rows.plain_32 =
        rows.fields.red.mask == 0xFF0000 && rows.fields.green.mask == 0x00FF00 && rows.fields.blue.mask == 0xFF;
    rows.pixels = data + info.pixel_offset;
    rows.bits = info.bits;
    rows.top_down = info.top_down;
    rows.alpha_mask = info.bits == 16 || info.bits == 32 ? info.alpha_mask : 0;
    if (rows.alpha_mask && !alpha_anywhere(rows, info.width, info.height)) rows.alpha_mask = 0;
    rows.transparent = transparent;
    if (rows.alpha_mask && info.bits == 16) make_alpha_transparent(rows.table, rows.alpha_mask, transparent);
    return serve_rows(source, info.width, info.height, std::move(rows));
}

// RLE8 / RLE4: pairs of bytes.  A non-zero count repeats the second byte's
// colour (RLE4: its two nibbles in turn) count times.  A zero count is an
// escape: 0 ends the line, 1 ends the image, 2 is followed by a rightward and
// an upward move, and 3..255 start that many literal pixels, padded to a
// 16-bit boundary.  Pixels never reached keep colour 0.  Moves must stay
// inside the image and pixels may only start on one of its lines; a run
// longer than the rest of its line is cut at the line's end (ImageMagick
// writes its rows' padding as a run of colour 0 past the width).
//
// The stream is walked whole when the file is opened, to check it, so that
// a damaged stream is refused before any output is made, and to note where
// each stored line's codes begin.  Lines are then decoded one by one from
// there, in any order: a few bytes can claim 16384 x 16384, and only the
// band being served is ever held, never the picture.  The walk touches only
// the stream.
//
// From `in`, at column x of stored line r: with `line` (line r's working
// pixels), line r drawn, the walk ending where that line does; without,
// the whole stream checked and each line's start noted in `starts` (h
// entries, zero-filled).
bool walk_run_length(byte_cursor in, int64_t x, int64_t r, const bmp_rows& rows, int64_t w, int64_t h,
                     uint32_t* line, bmp_line_start* starts) {
    const bool four_bit = rows.bits == 4;
    const uint32_t count = rows.colour_count;
    const auto begin_line = [&] {
        if (starts && r < h) starts[r] = {static_cast<uint32_t>(in.pos), static_cast<uint32_t>(x)};
    };
    begin_line();
    for (;;) {
        const uint8_t* pair = take_bytes(in, 2);
        if (!pair) break;
        const uint32_t n = pair[0], value = pair[1];
        if (n > 0) {
            if (r >= h) return false;
            const uint32_t first = four_bit ? value >> 4 : value;
            const uint32_t second = four_bit ? value & 0x0F : value;
            if (first >= count || (n > 1 && second >= count)) return false;
            const uint32_t kept = static_cast<uint32_t>(std::min<int64_t>(n, w - x));
            if (line)
                for (uint32_t i = 0; i < kept; ++i) line[x + i] = rows.colours[(i & 1) ? second : first];
            x += kept;
        } else if (value == 0) {
            if (line) return true;
            x = 0;
            if (++r > h) return false;
            begin_line();
        } else if (value == 1) {
            return true;
        } else if (value == 2) {
            const uint8_t* move = take_bytes(in, 2);
            if (!move || x + move[0] > w || r + move[1] > h) return false;
            x += move[0];
            if (move[1] != 0) {
                if (line) return true;
                r += move[1];
                begin_line();
            }
        } else {
            const uint32_t bytes = four_bit ? (value + 1) / 2 : value;
            const uint8_t* src = take_bytes(in, bytes + (bytes & 1));
            if (!src || r >= h) return false;
            const uint32_t kept = static_cast<uint32_t>(std::min<int64_t>(value, w - x));
            for (uint32_t i = 0; i < kept; ++i) {
                const uint32_t c = four_bit ? nibble_at(src, i) : src[i];
                if (c >= count) return false;
                if (line) line[x + i] = rows.colours[c];
            }
            x += kept;
        }
    }
    // Some writers leave out the end-of-image code after the last line's end.
    return line || (r == h && x == 0);
}

// The stream checked whole and its lines' starts noted, then served band
// by band like uncompressed rows.
bool open_run_length(const uint8_t* data, size_t size, const bmp_info& info, image_source& source) {
    bmp_rows rows;
    rows.bits = info.bits;
    rows.top_down = info.top_down;
    rows.alpha_mask = 0;
    rows.run_length = true;
    rows.file = make_cursor(data, size);
    rows.colour_count = read_colour_table(data, info, rows.colours);
    if (rows.colour_count == 0) return false;
    byte_cursor in = rows.file;
    if (!seek_to(in, info.pixel_offset)) return false;
    // The lines' starts are noted for a height the tool can take; for any
    // other the stream is still checked first, so that a damaged one is
    // refused as such rather than as too large.
    const bool noted = info.height <= max_image_side;
    if (noted) rows.line_starts.assign(static_cast<size_t>(info.height), {0, 0});
    if (!walk_run_length(in, 0, 0, rows, info.width, info.height, nullptr, noted ? rows.line_starts.data() : nullptr))
        return false;
    check_image_size(info.width, info.height);
    return serve_rows(source, info.width, info.height, std::move(rows));
}

// Stored line r of a run-length image: colour 0 where no code reaches.
bool read_run_length_line(const bmp_rows& rows, int64_t width, int64_t height, int64_t r, uint32_t* line) {
    std::fill_n(line, static_cast<size_t>(width), rows.colours[0]);
    const bmp_line_start start = rows.line_starts[static_cast<size_t>(r)];
    if (start.at == 0) return true;
    byte_cursor in = rows.file;
    return seek_to(in, start.at) && walk_run_length(in, start.x, r, rows, width, height, line, nullptr);
}

}  // namespace

bool read_bmp_rows(const bmp_rows& rows, int32_t height, const pixel_band& band) {
    const size_t w = static_cast<size_t>(band.width);
    for (int32_t i = 0; i < band.rows; ++i) {
        const int64_t y = band.top + i;
        if (rows.run_length) {
            if (!read_run_length_line(rows, band.width, height, rows.top_down ? y : height - 1 - y, band_row(band, i)))
                return false;
            continue;
        }
        const uint8_t* src = rows.pixels + uint64_t(rows.top_down ? y : height - 1 - y) * rows.row_bytes;
        uint32_t* row = band_row(band, i);
        switch (rows.bits) {
            case 24:
                pack_row(row, src, w, 3, 2, 1, 0);
                break;
            case 32:
                if (rows.alpha_mask) {
                    for (size_t x = 0; x < w; ++x, src += 4) {
                        const uint32_t v = get_le32(src);
                        row[x] = (v & rows.alpha_mask) == 0 ? rows.transparent
                                 : rows.plain_32           ? v & rgb_mask
                                                           : unpack_fields(rows.fields, v);
                    }
                } else if (rows.plain_32) {
                    pack_row(row, src, w, 4, 2, 1, 0);
                } else {
                    for (size_t x = 0; x < w; ++x, src += 4) row[x] = unpack_fields(rows.fields, get_le32(src));
                }
                break;
            case 16:
                for (size_t x = 0; x < w; ++x, src += 2) row[x] = rows.table[get_le16(src)];
                break;
            default:
                if (!indexed_row(src, rows.bits, band.width, rows.colours, rows.colour_count, row)) return false;
        }
    }
    return true;
}

bool open_bmp(const uint8_t* data, size_t size, uint32_t transparent, image_source& source) {
    bmp_info info;
    if (!parse_headers(data, size, info)) return false;
    if (info.compression == bi_rle8 || info.compression == bi_rle4) return open_run_length(data, size, info, source);
    return open_uncompressed(data, size, info, transparent, source);
}
