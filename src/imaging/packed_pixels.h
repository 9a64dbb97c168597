// Working pixels from packed 16-bit and masked 32-bit file pixels, and the
// scaling of narrow colour fields to 8 bits.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/imaging.h"

// A colour field of max + 1 levels brought to 0..255, rounded to nearest.
inline uint32_t scale_to_8(uint32_t v, uint32_t max) {
    return max == 255 ? v : static_cast<uint32_t>((uint64_t(v) * 255 + max / 2) / max);
}

// One channel of a packed pixel: where it sits and how wide it is.  A zero
// mask gives a channel that is always 0.
struct channel_field {
    uint32_t mask;
    int shift;
    uint32_t max;  // mask >> shift
};

inline channel_field make_field(uint32_t mask) {
    channel_field f = {mask, 0, 0};
    if (mask == 0) return f;
    while (!((mask >> f.shift) & 1)) ++f.shift;
    f.max = mask >> f.shift;
    return f;
}

inline uint32_t field_value(const channel_field& f, uint32_t pixel) {
    if (f.max == 0) return 0;
    return scale_to_8((pixel & f.mask) >> f.shift, f.max);
}

struct pixel_fields {
    channel_field red, green, blue;
};

inline pixel_fields make_fields(uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask) {
    return {make_field(red_mask), make_field(green_mask), make_field(blue_mask)};
}

// The 5-5-5 layout of 15/16-bit BMP and TGA pixels (the top bit unused).
inline pixel_fields fields_555() { return make_fields(0x7C00, 0x03E0, 0x001F); }

inline uint32_t unpack_fields(const pixel_fields& f, uint32_t pixel) {
    return pack_pixel(field_value(f.red, pixel), field_value(f.green, pixel), field_value(f.blue, pixel));
}

// Every 16-bit value's working pixel, so that a row converts by one lookup
// per pixel.
inline std::vector<uint32_t> table_16(const pixel_fields& f) {
    std::vector<uint32_t> table(65536);
    for (uint32_t v = 0; v < 65536; ++v) table[v] = unpack_fields(f, v);
    return table;
}

// Every 16-bit value whose alpha bits (`alpha_mask`) are all 0 looks up the
// transparent pixel instead of its colour.
inline void make_alpha_transparent(std::vector<uint32_t>& table, uint32_t alpha_mask, uint32_t transparent) {
    for (uint32_t v = 0; v < table.size(); ++v)
        if ((v & alpha_mask) == 0) table[v] = transparent;
}
