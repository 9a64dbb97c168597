// Working pixels from packed 16-bit and masked 32-bit file pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/byte_cursor.h"
#include "imaging/imaging.h"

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
