// Moving one pixel between a 32-bit working pixel and its 3 or 4 bytes in a
// DC6 file with whole-word loads and stores.  A disk word holds the pixel's
// bytes in file order, first byte lowest; red, green and blue sit at the
// byte positions of the pixel order, the other bytes are zero.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "dc6/run_codec.h"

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

// A working pixel (red 16, green 8, blue 0) as a disk word and back; in BGR
// and BGRZ the disk word is the working pixel itself.
template <int Red, int Green, int Blue>
inline uint32_t to_disk_word(uint32_t pixel) {
    return (pixel >> 16 & 0xFF) << (8 * Red) | (pixel >> 8 & 0xFF) << (8 * Green) | (pixel & 0xFF) << (8 * Blue);
}

template <int Red, int Green, int Blue>
inline uint32_t from_disk_word(uint32_t word) {
    return (word >> (8 * Red) & 0xFF) << 16 | (word >> (8 * Green) & 0xFF) << 8 | (word >> (8 * Blue) & 0xFF);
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
