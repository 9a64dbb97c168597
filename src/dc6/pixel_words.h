// Moving one pixel between a 32-bit working pixel and its 3 or 4 bytes in a
// DC6 file with whole-word loads and stores.  A disk word holds the pixel's
// bytes in file order, first byte lowest; red, green and blue sit at the
// byte positions of the pixel order, the other bytes are zero.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "dc6/run_codec.h"

// Where the channels sit in a working pixel: any layout, read from the codec...
struct any_layout {
    int red, green, blue;
    explicit any_layout(const dc6_pixel_codec& c) : red(c.red_shift), green(c.green_shift), blue(c.blue_shift) {}
};
// ...or the usual one (red 16, green 8, blue 0), known when compiling so
// that a BGR pixel is its working pixel's low three bytes.
struct usual_layout {
    static constexpr int red = 16, green = 8, blue = 0;
    explicit usual_layout(const dc6_pixel_codec&) {}
};
inline bool is_usual_layout(const dc6_pixel_codec& c) {
    return c.red_shift == 16 && c.green_shift == 8 && c.blue_shift == 0;
}

// Calls fn(order) with `order` a std::integral_constant holding the format,
// so that fn can take its byte positions from dc6_pixel_orders when
// compiling and each order gets its own copy of the inner loop.  Any other
// value is taken as the last order, ZBGR.
template <typename Fn>
inline auto with_pixel_order(int format, Fn&& fn) {
    switch (format) {
        case dc6_rgb: return fn(std::integral_constant<int, dc6_rgb>{});
        case dc6_bgr: return fn(std::integral_constant<int, dc6_bgr>{});
        case dc6_rgbz: return fn(std::integral_constant<int, dc6_rgbz>{});
        case dc6_bgrz: return fn(std::integral_constant<int, dc6_bgrz>{});
        case dc6_zrgb: return fn(std::integral_constant<int, dc6_zrgb>{});
        default: return fn(std::integral_constant<int, dc6_zbgr>{});
    }
}

template <int Red, int Green, int Blue, typename Layout>
inline uint32_t to_disk_word(uint32_t pixel, const Layout& layout) {
    return (pixel >> layout.red & 0xFF) << (8 * Red) | (pixel >> layout.green & 0xFF) << (8 * Green) |
           (pixel >> layout.blue & 0xFF) << (8 * Blue);
}

template <int Red, int Green, int Blue, typename Layout>
inline uint32_t from_disk_word(uint32_t word, const Layout& layout) {
    return (word >> (8 * Red) & 0xFF) << layout.red | (word >> (8 * Green) & 0xFF) << layout.green |
           (word >> (8 * Blue) & 0xFF) << layout.blue;
}

// Four bytes at `at`, first byte lowest, whatever the machine's byte order.
inline void store_disk_word(uint8_t* at, uint32_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(at, &word, 4);
#else
    at[0] = uint8_t(word), at[1] = uint8_t(word >> 8), at[2] = uint8_t(word >> 16), at[3] = uint8_t(word >> 24);
#endif
}
inline uint32_t load_disk_word(const uint8_t* at) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
#else
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
#endif
}
