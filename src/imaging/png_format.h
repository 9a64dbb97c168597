// The PNG file layout, as the decoder checks it and the encoder writes it,
// in file order: the 8-byte signature, then chunks, IHDR first and IEND
// last.  A chunk is a 4-byte length, a 4-byte type, the data, and the
// CRC-32 of type and data (crc32_of).  Numbers are big-endian.  A type's
// first letter in upper case marks a critical chunk, which a reader must
// know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/byte_order.h"

inline constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Length, type and CRC around a chunk's data.
constexpr size_t png_chunk_overhead = 12;
// A chunk's length must stay below 2^31.
constexpr uint32_t png_longest_chunk = 0x7FFFFFFF;

// One chunk of a file in memory, found to lie inside it.
struct png_chunk {
    size_t at = 0;  // offset of its length field
    uint32_t length = 0;
    const uint8_t* type = nullptr;
    const uint8_t* data = nullptr;
};

// The chunk at `at`, or false when its length and CRC fields are not all
// in the file, or its length is over 2^31 - 1 or runs past the file.
inline bool png_chunk_at(const uint8_t* file, size_t size, size_t at, png_chunk& chunk) {
    if (at > size || size - at < png_chunk_overhead) return false;
    chunk.at = at;
    chunk.length = get_be32(file + at);
    chunk.type = file + at + 4;
    chunk.data = file + at + 8;
    return chunk.length <= png_longest_chunk && chunk.length <= size - at - png_chunk_overhead;
}
inline size_t png_after(const png_chunk& chunk) { return chunk.at + png_chunk_overhead + chunk.length; }
inline bool png_is_type(const png_chunk& chunk, const char* name) {
    return chunk.type[0] == name[0] && chunk.type[1] == name[1] && chunk.type[2] == name[2] && chunk.type[3] == name[3];
}

// IHDR: width, height (4 bytes each), bit depth, colour type, compression
// method, filter method, interlace method (1 byte each).
constexpr uint32_t png_ihdr_size = 13;
constexpr uint8_t png_colour_grey = 0;
constexpr uint8_t png_colour_rgb = 2;  // red, green, blue, no palette, no alpha
constexpr uint8_t png_colour_palette = 3;
constexpr uint8_t png_colour_grey_alpha = 4;
constexpr uint8_t png_colour_rgb_alpha = 6;
constexpr uint8_t png_interlace_adam7 = 1;

// Samples in a pixel of a colour type: red, green and blue; grey and
// alpha; all four; or one grey value or palette index.
inline uint32_t png_channels(uint32_t colour) {
    switch (colour) {
        case png_colour_rgb: return 3;
        case png_colour_grey_alpha: return 2;
        case png_colour_rgb_alpha: return 4;
        default: return 1;
    }
}

// PLTE: up to 256 entries of red, green, blue.
constexpr uint32_t png_most_palette_entries = 256;

// tRNS: for a palette, one alpha byte per entry (at most one per entry);
// for grey, one 2-byte sample; for RGB, three.  Pixels equal to that sample
// at the image's bit depth are transparent.
constexpr uint32_t png_grey_key_size = 2;
constexpr uint32_t png_rgb_key_size = 6;

// The image data is one zlib stream cut over consecutive IDAT chunks: a
// 2-byte header, deflate blocks, and the big-endian Adler-32 of the scan
// lines.  Header: method 8 (deflate) in the low nibble of the first byte,
// log2 of the window less 8 (at most 7) in its high nibble; the two bytes
// as a big-endian number divisible by 31; bit 5 of the second set when a
// preset dictionary follows, which PNG does not allow.  The encoder writes
// deflate, a 32 KiB window, the fastest level.
constexpr uint32_t png_zlib_deflate = 8;
constexpr uint32_t png_zlib_largest_window = 7;
constexpr uint32_t png_zlib_dictionary_flag = 0x20;
constexpr uint8_t png_zlib_header[2] = {0x78, 0x01};

// Each scan line starts with its filter type; each byte is coded against
// the bytes of the same channel to its left (a), above (b) and above left
// (c), all zero outside the image or its interlace pass.
constexpr uint8_t png_filter_none = 0;
constexpr uint8_t png_filter_sub = 1;      // x - a
constexpr uint8_t png_filter_up = 2;       // x - b
constexpr uint8_t png_filter_average = 3;  // x - (a + b) / 2
constexpr uint8_t png_filter_paeth = 4;    // x - whichever of a, b, c is nearest a + b - c

// Paeth's predictor: of a, b and c, the nearest to a + b - c, in that
// order on ties.  Its distances from them are |b - c|, |a - c| and
// |a + b - 2c|; in 16 bits, so that the compiler codes 8 of them at once.
inline uint8_t png_paeth(int16_t a, int16_t b, int16_t c) {
    const int16_t to_a = static_cast<int16_t>(std::abs(b - c));
    const int16_t to_b = static_cast<int16_t>(std::abs(a - c));
    const int16_t to_c = static_cast<int16_t>(std::abs(a + b - c - c));
    return static_cast<uint8_t>(to_a <= to_b && to_a <= to_c ? a : to_b <= to_c ? b : c);
}

// Adam7 interlacing: seven passes, each the pixels at (x0 + i * dx,
// y0 + j * dy), stored one after the other, each with its own filtering.
struct png_pass {
    uint32_t x0, y0, dx, dy;
};
constexpr png_pass png_adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
