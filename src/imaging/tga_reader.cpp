// TGA files: an 18-byte header, an image ID of up to 255 bytes, an optional
// colour map, then the pixels, raw (types 1, 2, 3: colour-mapped, true
// colour, grey) or run-length coded (types 9, 10, 11).  Run-length data is
// a series of packets: a byte whose top bit marks a run, whose low seven bits
// give the count less one, followed by one pixel to repeat or by count raw
// pixels.  Packets may go on from one scan line into the next.  Rows are
// stored bottom-up unless bit 5 of the descriptor byte is set, left to right
// unless bit 4 is.  True-colour pixels are B, G, R(, A) or a 16-bit
// little-endian A-5-5-5 word.
//
// Alpha: the low four bits of the descriptor count the alpha bits of a
// pixel.  A TGA 2.0 file ends in a 26-byte footer: the offset of the
// extension area, that of the developer area, and "TRUEVISION-XFILE.\0".
// The extension area (495 bytes, its size in its first two) holds at
// offset 494 the attributes type: 0 no alpha, 1 undefined alpha to be
// ignored, 2 undefined alpha to be kept, 3 alpha, 4 premultiplied alpha.
// A true-colour image of 32 bits (alpha in the fourth byte), or of 16 bits
// (alpha in the top bit), has alpha when its descriptor declares alpha bits
// and no extension area says 0, 1 or 2; a pixel whose alpha is 0 is then
// transparent and comes out as the transparency colour.  An image whose
// alpha is 0 in every pixel is opaque, as many writers leave it so.  An
// extension area that does not lie whole between the header and the footer
// is passed over, as older readers pass over all of it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byte_cursor.h"
#include "base/byte_order.h"
#include "imaging/image_readers.h"
#include "imaging/tga_format.h"
#include "imaging/packed_pixels.h"

namespace {

// One colour map entry (15/16-bit A-5-5-5, or B, G, R(, A)) as 8-bit colours.
rgb8 map_entry(const uint8_t* p, uint32_t bits) {
    if (bits <= 16) {
        const uint32_t v = get_le16(p);
        const pixel_fields f = fields_555();
        return {static_cast<uint8_t>(field_value(f.red, v)), static_cast<uint8_t>(field_value(f.green, v)),
                static_cast<uint8_t>(field_value(f.blue, v))};
    }
    return {p[2], p[1], p[0]};
}

// n stored pixels into working pixels; false on a colour index outside the
// map.
bool convert(const tga_rows& d, const uint8_t* src, uint32_t n, uint32_t* out) {
    switch (d.kind) {
        case tga_pixel_kind::bgr24:
            pack_row(out, src, n, 3, 2, 1, 0);
            return true;
        case tga_pixel_kind::bgr32:
            pack_row(out, src, n, 4, 2, 1, 0);
            return true;
        case tga_pixel_kind::bgra32:
            for (uint32_t i = 0; i < n; ++i, src += 4)
                out[i] = src[3] == 0 ? d.transparent : pack_pixel(src[2], src[1], src[0]);
            return true;
        case tga_pixel_kind::packed16:
            for (uint32_t i = 0; i < n; ++i, src += 2) out[i] = d.table[get_le16(src)];
            return true;
        case tga_pixel_kind::grey8:
            pack_row(out, src, n, 1, 0, 0, 0);
            return true;
        default: break;
    }
    // Colour-mapped: the index less the map's first index must fall inside
    // the map; the entry past its end catches the others without a branch.
    bool bad = false;
    const bool wide = d.kind == tga_pixel_kind::mapped16;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t k = (wide ? get_le16(src + 2 * i) : src[i]) - d.map_first;
        bad |= k >= d.map_length;
        out[i] = d.map[std::min(k, d.map_length)];
    }
    return !bad;
}

// One row of run-length packets from `at`, which is left where the next
// row begins; a packet may run on into the next row.  With no `row`, the
// packets are only walked: literal pixels are checked where they can be
// wrong (colour-mapped indices, into `scratch`), not converted.
bool read_packed_row(const tga_rows& d, tga_row_start& at, uint32_t* row, uint32_t width, uint32_t* scratch) {
    byte_cursor in = d.in;
    if (!seek_to(in, at.at)) return false;
    const bool mapped = d.kind == tga_pixel_kind::mapped8 || d.kind == tga_pixel_kind::mapped16;
    uint32_t x = 0;
    while (x < width) {
        if (at.packet_left == 0) {
            uint32_t head;
            if (!take_u8(in, head)) return false;
            at.packet_left = (head & 0x7F) + 1;
            at.packet_repeat = (head & 0x80) != 0;
            if (at.packet_repeat) {
                const uint8_t* src = take_bytes(in, d.bytes);
                if (!src || !convert(d, src, 1, &at.packet_value)) return false;
            }
        }
        const uint32_t n = std::min(at.packet_left, width - x);
        if (at.packet_repeat) {
            if (row) std::fill_n(row + x, n, at.packet_value);
        } else {
            const uint8_t* src = take_bytes(in, size_t(n) * d.bytes);
            if (!src) return false;
            if (row ? !convert(d, src, n, row + x) : mapped && !convert(d, src, n, scratch)) return false;
        }
        x += n;
        at.packet_left -= n;
    }
    at.at = static_cast<uint32_t>(in.pos);
    return true;
}

// The header's pixel description into a decoder, the colour map read;
// false for what this reader does not know or a map past the file's end.
bool set_up_decoder(byte_cursor& in, const uint8_t* header, tga_rows& d) {
    const uint32_t map_type = header[tga_map_type_at], type = header[tga_type_at] & ~tga_run_length;
    const uint32_t depth = header[tga_depth_at], map_bits = header[tga_map_bits_at];
    d.map_first = get_le16(header + tga_map_first_at);
    const uint32_t map_length = get_le16(header + tga_map_length_at);
    if (map_type > 1) return false;
    // A true-colour or grey image may carry a map it does not use: skipped,
    // whatever its entries.
    std::vector<rgb8> entries;
    if (map_type == 1) {
        const uint32_t entry_bytes = (map_bits + 7) / 8;
        const uint8_t* p = take_bytes(in, size_t(map_length) * entry_bytes);
        if (!p) return false;
        if (type == 1) {
            if (map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32) return false;
            entries.resize(map_length);
            for (uint32_t i = 0; i < map_length; ++i) entries[i] = map_entry(p + i * entry_bytes, map_bits);
        }
    }
    d.bytes = (depth + 7) / 8;
    if (type == 1) {
        if (map_type != 1 || map_length == 0 || (depth != 8 && depth != 16)) return false;
        d.kind = depth == 8 ? tga_pixel_kind::mapped8 : tga_pixel_kind::mapped16;
        d.map_length = map_length;
        d.map.resize(map_length + 1, pack_pixel(0, 0, 0));
        for (uint32_t i = 0; i < map_length; ++i) d.map[i] = pack_pixel(entries[i].red, entries[i].green, entries[i].blue);
        for (uint32_t i = 0; i < 256; ++i)
            if (i - d.map_first < map_length) image_palette[i] = entries[i - d.map_first];
        return true;
    }
    if (type == 2) {
        if (depth == 15 || depth == 16) {
            d.kind = tga_pixel_kind::packed16;
            d.table = table_16(fields_555());
        } else if (depth == 24 || depth == 32) {
            d.kind = depth == 24 ? tga_pixel_kind::bgr24 : tga_pixel_kind::bgr32;
        } else {
            return false;
        }
        return true;
    }
    if (type == 3 && depth == 8) {
        d.kind = tga_pixel_kind::grey8;
        for (int i = 0; i < 256; ++i) image_palette[i] = {uint8_t(i), uint8_t(i), uint8_t(i)};
        return true;
    }
    return false;
}

// Whether the file lets its descriptor's alpha bits stand: true unless a
// TGA 2.0 extension area says the alpha is absent or to be ignored.
bool extension_allows_alpha(const uint8_t* data, size_t size) {
    if (size < tga_header_size + tga_footer_size ||
        std::memcmp(data + size - sizeof tga_signature, tga_signature, sizeof tga_signature) != 0)
        return true;
    const uint64_t at = get_le32(data + size - tga_footer_size);
    const uint64_t end = size - tga_footer_size;
    if (at < tga_header_size || at > end || end - at < tga_extension_size || get_le16(data + at) < tga_extension_size)
        return true;
    return data[at + tga_attributes_at] > 2;
}

// Whether any of the first `pixels` stored pixels has a non-zero alpha
// (`mask` of its last byte): raw pixels looked at in place, packets walked
// from `in` as far as they are whole (the decoder refuses the rest).
bool alpha_anywhere(byte_cursor in, const tga_rows& d, uint64_t pixels, uint8_t mask) {
    const size_t last = d.bytes - 1;
    for (uint64_t left = pixels; left > 0;) {
        uint64_t count = left;
        bool repeat = false;
        if (d.packed) {
            uint32_t head;
            if (!take_u8(in, head)) return false;
            count = std::min<uint64_t>(left, (head & 0x7F) + 1);
            repeat = (head & 0x80) != 0;
        }
        const uint64_t stored = repeat ? 1 : count;
        const uint8_t* p = take_bytes(in, stored * d.bytes);
        if (!p) return false;
        for (uint64_t i = 0; i < stored; ++i)
            if (p[i * d.bytes + last] & mask) return true;
        left -= count;
    }
    return false;
}

// A 32- or 16-bit true-colour decoder made to turn pixels of alpha 0 into
// `transparent`, when the file declares alpha that is not 0 everywhere.
void apply_alpha(const uint8_t* data, size_t size, const uint8_t* header, uint64_t pixels, uint32_t transparent,
                 tga_rows& d) {
    const bool declared = (header[tga_descriptor_at] & tga_alpha_bits) != 0 && extension_allows_alpha(data, size);
    const bool wide = d.kind == tga_pixel_kind::bgr32;
    const bool packed16 = d.kind == tga_pixel_kind::packed16 && header[tga_depth_at] == 16;
    if (!declared || !(wide || packed16) || !alpha_anywhere(d.in, d, pixels, wide ? 0xFF : 0x80)) return;
    d.transparent = transparent;
    if (wide) {
        d.kind = tga_pixel_kind::bgra32;
        return;
    }
    make_alpha_transparent(d.table, 0x8000, transparent);
}

// Packets are walked through once when the file is opened (and so
// checked), and where each stored row begins is noted, so that rows can be
// read in any order, band by band, several at once, from either end: rows
// stored bottom-up arrive last row first, and the picture is never held
// whole.
bool note_row_starts(tga_rows& d, uint32_t width, uint32_t height) {
    std::vector<uint32_t> scratch(width);
    d.row_starts.resize(height);
    tga_row_start at = {static_cast<uint32_t>(d.in.pos), 0, 0, 0};
    for (uint32_t r = 0; r < height; ++r) {
        d.row_starts[r] = at;
        if (!read_packed_row(d, at, nullptr, width, scratch.data())) return false;
    }
    // A packet running on past the last pixel is damage.
    return at.packet_left == 0;
}

}  // namespace

bool open_tga(const uint8_t* data, size_t size, uint32_t transparent, image_source& source) {
    byte_cursor in = make_cursor(data, size);
    const uint8_t* header = take_bytes(in, tga_header_size);
    if (!header || !take_bytes(in, header[tga_id_length_at])) return false;  // header, image ID
    const uint32_t type = header[tga_type_at];
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) return false;
    const uint32_t width = get_le16(header + tga_width_at), height = get_le16(header + tga_height_at);
    if (width == 0 || height == 0) return false;
    tga_rows d;
    d.packed = tga_is_run_length(type);
    d.top_down = (header[tga_descriptor_at] & tga_top_down) != 0;
    d.right_to_left = (header[tga_descriptor_at] & tga_right_to_left) != 0;
    if (!set_up_decoder(in, header, d)) return false;

    // Raw pixels must all be in the file; a packet of up to 128 pixels takes
    // at least two bytes.  Checked before the image is made.
    const uint64_t pixels = uint64_t(width) * height;
    if (d.packed ? pixels > uint64_t(bytes_left(in)) * 64 : pixels * d.bytes > bytes_left(in)) return false;
    check_image_size(width, height);

    d.in = in;
    apply_alpha(data, size, header, pixels, transparent, d);
    if (d.packed && !note_row_starts(d, width, height)) return false;
    return serve_rows(source, width, height, std::move(d));
}

bool read_tga_rows(const tga_rows& d, int32_t height, const pixel_band& band) {
    const uint32_t width = static_cast<uint32_t>(band.width);
    for (int32_t i = 0; i < band.rows; ++i) {
        const int32_t y = band.top + i;
        const int32_t stored = d.top_down ? y : height - 1 - y;
        uint32_t* row = band_row(band, i);
        if (d.packed) {
            tga_row_start at = d.row_starts[static_cast<size_t>(stored)];
            if (!read_packed_row(d, at, row, width, nullptr)) return false;
        } else {
            const uint8_t* src = d.in.data + d.in.pos + size_t(stored) * width * d.bytes;
            if (!convert(d, src, width, row)) return false;
        }
        if (d.right_to_left) std::reverse(row, row + width);
    }
    return true;
}
