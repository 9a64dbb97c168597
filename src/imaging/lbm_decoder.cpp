#include "imaging/lbm_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/byte_order.h"
#include "base/pixel_band.h"

namespace {

int32_t signed16_at(const uint8_t* p) { return static_cast<int16_t>(get_be16(p)); }

lbm_bitmap_header parse_bitmap_header(const uint8_t* p) {
    lbm_bitmap_header h;
    h.width = get_be16(p + lbm_width_at);
    h.height = get_be16(p + lbm_height_at);
    h.x = signed16_at(p + lbm_x_at);
    h.y = signed16_at(p + lbm_y_at);
    h.planes = p[lbm_planes_at];
    h.masking = p[lbm_masking_at];
    h.compression = p[lbm_compression_at];
    h.pad = p[lbm_pad_at];
    h.transparent_index = get_be16(p + lbm_transparent_index_at);
    h.x_aspect = p[lbm_x_aspect_at];
    h.y_aspect = p[lbm_y_aspect_at];
    h.page_width = signed16_at(p + lbm_page_width_at);
    h.page_height = signed16_at(p + lbm_page_height_at);
    return h;
}

// What the walk of the chunks finds.
struct lbm_chunks {
    const uint8_t* header = nullptr;  // BMHD's data
    const uint8_t* colours = nullptr; // CMAP's data
    uint32_t colours_size = 0;
    uint32_t display_flags = 0;       // CAMG
    const uint8_t* body = nullptr;
    uint32_t body_size = 0;
};

// Walks the chunks after the form type up to the first BMHD, CMAP and BODY
// (later ones are not looked at) or to the end of the form.  Every chunk on
// the way must lie inside the file and the form; the pad byte of the last
// one may be missing.
bool walk_chunks(const uint8_t* data, size_t size, lbm_chunks& found) {
    const size_t end = std::min<size_t>(size, lbm_chunk_head_size + get_be32(data + lbm_chunk_length_at));
    size_t at = lbm_first_chunk_at;
    while (!(found.header && found.colours && found.body)) {
        if (at > end || end - at < lbm_chunk_head_size) return at >= end && found.header && found.body;
        const uint8_t* id = data + at;
        const uint32_t length = get_be32(data + at + lbm_chunk_length_at);
        if (length > end - at - lbm_chunk_head_size) return false;
        const uint8_t* chunk = data + at + lbm_chunk_head_size;
        if (std::memcmp(id, "BMHD", 4) == 0 && !found.header) {
            if (length < lbm_bitmap_header_size) return false;
            found.header = chunk;
        } else if (std::memcmp(id, "CMAP", 4) == 0 && !found.colours) {
            found.colours = chunk;
            found.colours_size = length;
        } else if (std::memcmp(id, "CAMG", 4) == 0 && length >= 4) {
            found.display_flags = get_be32(chunk);
        } else if (std::memcmp(id, "BODY", 4) == 0 && !found.body) {
            found.body = chunk;
            found.body_size = length;
        }
        at += lbm_chunk_head_size + size_t(length) + (length & 1);
    }
    return true;
}

// The next plane row of `count` decoded bytes into out (or only walked past
// when out is null).  A ByteRun1 run must end inside the row.
bool read_plane_row(byte_cursor& in, uint32_t compression, uint8_t* out, size_t count) {
    if (compression == lbm_compression_none) {
        const uint8_t* src = take_bytes(in, count);
        if (!src) return false;
        if (out) std::memcpy(out, src, count);
        return true;
    }
    size_t filled = 0;
    while (filled < count) {
        uint32_t code;
        if (!take_u8(in, code)) return false;
        if (code == 128) continue;
        const size_t n = code < 128 ? code + 1 : 257 - code;
        const uint8_t* src = take_bytes(in, code < 128 ? n : 1);
        if (!src || n > count - filled) return false;
        if (out) {
            if (code < 128) std::memcpy(out + filled, src, n);
            else std::memset(out + filled, *src, n);
        }
        filled += n;
    }
    return true;
}

// Walks every row of the body from its start; with `alpha` set, also tells
// whether any alpha plane (planes 24 to 31) has a bit set inside the width.
bool check_body(lbm_decoder& d, bool* alpha) {
    byte_cursor in = d.body;
    std::vector<uint8_t> row(alpha ? d.plane_row_bytes : 0);
    const uint32_t used_bytes = (d.width + 7) / 8;
    const uint8_t last_mask = static_cast<uint8_t>(0xFF00 >> (d.width - 8 * (used_bytes - 1)));
    for (uint32_t y = 0; y < d.height; ++y) {
        for (uint32_t p = 0; p < d.stored_planes; ++p) {
            const bool look = alpha && p >= 24 && p < 32;
            if (!read_plane_row(in, d.header.compression, look ? row.data() : nullptr, d.plane_row_bytes))
                return false;
            if (look && !*alpha) {
                row[used_bytes - 1] &= last_mask;
                *alpha = std::any_of(row.begin(), row.begin() + used_bytes, [](uint8_t b) { return b != 0; });
            }
        }
    }
    return true;
}

void read_palette(const lbm_chunks& found, bool half_brite, uint32_t (&palette)[256]) {
    const uint32_t count = std::min<uint32_t>(found.colours_size / 3, 256);
    std::fill(palette, palette + 256, 0u);  // entries past CMAP's end are black
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* c = found.colours + 3 * i;
        palette[i] = pack_pixel(c[0], c[1], c[2]);
    }
    // Extra-half-brite: a CMAP of at most 32 entries, the next 32 halved.
    if (half_brite && count <= 32)
        for (uint32_t i = 0; i < 32; ++i) palette[32 + i] = (palette[i] >> 1) & 0x7F7F7F;
}

// Byte k of spread_bits[b] is bit 7 - k of b (pixel k of a plane byte),
// so that the bits of 8 planes at 8 pixels gather in 8 lookups.
constexpr std::array<uint64_t, 256> make_spread_bits() {
    std::array<uint64_t, 256> table{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t k = 0; k < 8; ++k) table[b] |= uint64_t(b >> (7 - k) & 1) << (8 * k);
    return table;
}
constexpr std::array<uint64_t, 256> spread_bits = make_spread_bits();

// Each pixel's value from the plane rows: bit x of plane p is bit p of
// pixel x.  Planes go 8 at a time, each group making one byte of the value.
void gather_values(const lbm_decoder& d, uint32_t* values) {
    std::fill(values, values + d.width, 0u);
    const uint32_t used_bytes = (d.width + 7) / 8;
    for (uint32_t group = 0; group * 8 < d.value_planes; ++group) {
        const uint32_t planes = std::min(8u, d.value_planes - group * 8);
        const uint8_t* first = d.plane_rows.data() + size_t(group) * 8 * d.plane_row_bytes;
        for (uint32_t i = 0; i < used_bytes; ++i) {
            uint64_t bits = 0;
            for (uint32_t p = 0; p < planes; ++p) bits |= spread_bits[first[size_t(p) * d.plane_row_bytes + i]] << p;
            const uint32_t pixels = std::min(8u, d.width - 8 * i);
            for (uint32_t k = 0; k < pixels; ++k) values[8 * i + k] |= uint32_t(bits >> (8 * k) & 0xFF) << (8 * group);
        }
    }
}

// Hold-and-modify: each pixel changes one channel of the one on its left.
void hold_and_modify(const lbm_decoder& d, const uint32_t* values, uint32_t* out) {
    const uint32_t bits = d.ham_bits;
    const uint32_t data_mask = (1u << bits) - 1;
    const uint32_t keep = 0xFF >> bits;  // a channel's low bits that stay
    uint32_t colour = d.palette[0];
    for (uint32_t x = 0; x < d.width; ++x) {
        const uint32_t data = values[x] & data_mask;
        const uint32_t high = data << (8 - bits);
        switch (values[x] >> bits) {
            case 0: colour = d.palette[data]; break;
            case 1: colour = (colour & ~0xFFu) | (colour & keep) | high; break;
            case 2: colour = (colour & ~0xFF0000u) | (colour & keep << 16) | high << 16; break;
            default: colour = (colour & ~0xFF00u) | (colour & keep << 8) | high << 8; break;
        }
        out[x] = colour;
    }
}

// The working pixels of the row now in plane_rows.
void convert_row(lbm_decoder& d, uint32_t* out) {
    uint32_t* values = d.values.data();
    if (d.kind == lbm_chunky) {
        for (uint32_t x = 0; x < d.width; ++x) values[x] = d.plane_rows[x];
    } else {
        gather_values(d, values);
    }
    if (d.kind == lbm_hold_and_modify) {
        hold_and_modify(d, values, out);
    } else if (d.kind == lbm_deep) {
        for (uint32_t x = 0; x < d.width; ++x) {
            const uint32_t v = values[x];
            out[x] = pack_pixel(v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF);
            if (d.alpha && (v >> 24) == 0) out[x] = d.transparent_rgb;
        }
    } else {
        for (uint32_t x = 0; x < d.width; ++x) out[x] = d.palette[values[x] & 0xFF];
    }
    if (d.index_mask)
        for (uint32_t x = 0; x < d.width; ++x)
            if (values[x] == d.header.transparent_index) out[x] = d.transparent_rgb;
    if (d.mask_plane) {
        const uint8_t* mask = d.plane_rows.data() + size_t(d.stored_planes - 1) * d.plane_row_bytes;
        for (uint32_t x = 0; x < d.width; ++x)
            if (!(mask[x >> 3] >> (7 - (x & 7)) & 1)) out[x] = d.transparent_rgb;
    }
}

}  // namespace

bool lbm_open(const uint8_t* data, size_t size, uint32_t transparent_rgb, lbm_decoder& d) {
    if (size < lbm_first_chunk_at || std::memcmp(data, "FORM", 4) != 0) return false;
    const bool chunky = std::memcmp(data + lbm_form_type_at, "PBM ", 4) == 0;
    if (!chunky && std::memcmp(data + lbm_form_type_at, "ILBM", 4) != 0) return false;
    lbm_chunks found;
    if (!walk_chunks(data, size, found)) return false;
    d.header = parse_bitmap_header(found.header);
    const lbm_bitmap_header& h = d.header;
    if (h.width == 0 || h.height == 0 || h.compression > lbm_compression_byterun1) return false;
    d.width = h.width;
    d.height = h.height;
    d.transparent_rgb = transparent_rgb;
    d.next_row = 0;
    d.ham_bits = 0;
    d.alpha = false;

    const bool ham = !chunky && (found.display_flags & lbm_camg_hold_and_modify);
    if (chunky) {
        d.kind = lbm_chunky;
        d.value_planes = 8;
    } else if (ham) {
        if (h.planes != 6 && h.planes != 8) return false;
        d.kind = lbm_hold_and_modify;
        d.ham_bits = h.planes - 2;
    } else if (h.planes == 24 || h.planes == 32) {
        d.kind = lbm_deep;
    } else if (h.planes >= 1 && h.planes <= 8) {
        d.kind = lbm_indexed;
    } else {
        return false;
    }
    // Pictures of palette indices need their palette.
    if (d.kind != lbm_deep && !found.colours) return false;
    if (!chunky) d.value_planes = h.planes;
    d.mask_plane = !chunky && h.masking == lbm_masking_plane;
    d.index_mask = d.kind != lbm_deep && h.masking == lbm_masking_transparent_index;
    d.stored_planes = chunky ? 1 : d.value_planes + (d.mask_plane ? 1 : 0);
    read_palette(found, !chunky && h.planes == 6 && (found.display_flags & lbm_camg_extra_half_brite), d.palette);

    d.body = make_cursor(found.body, found.body_size);
    // PBM rows are padded to an even length; a file whose body does not
    // read that way is read with unpadded rows.
    d.plane_row_bytes = chunky ? d.width + (d.width & 1) : (d.width + 15) / 16 * 2;
    bool* alpha = h.planes == 32 && d.kind == lbm_deep ? &d.alpha : nullptr;
    if (!check_body(d, alpha)) {
        if (!(chunky && (d.width & 1))) return false;
        d.plane_row_bytes = d.width;
        if (!check_body(d, nullptr)) return false;
    }
    d.plane_rows.assign(size_t(d.stored_planes) * d.plane_row_bytes, 0);
    d.values.assign(d.width, 0);
    return true;
}

bool lbm_read_rows(lbm_decoder& d, uint32_t* rows, size_t stride, uint32_t count) {
    if (count > d.height - d.next_row) return false;
    for (uint32_t r = 0; r < count; ++r) {
        for (uint32_t p = 0; p < d.stored_planes; ++p)
            if (!read_plane_row(d.body, d.header.compression, d.plane_rows.data() + size_t(p) * d.plane_row_bytes,
                                d.plane_row_bytes))
                return false;
        convert_row(d, rows + r * stride);
        ++d.next_row;
    }
    return true;
}
