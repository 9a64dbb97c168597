// The PNG file layout, as the reader checks it and the encoder writes it:
// the 8-byte signature, then chunks, IHDR first and IEND last.  A chunk is
// a 4-byte big-endian length, a 4-byte type, the data, and the CRC-32 of
// type and data (crc32_of).  Numbers are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A chunk's length must stay below 2^31.
constexpr uint32_t png_longest_chunk = 0x7FFFFFFF;

// IHDR: width, height, bit depth, colour type, compression method, filter
// method, interlace method.
constexpr uint32_t png_ihdr_size = 13;
constexpr uint8_t png_colour_rgb = 2;  // red, green, blue, no palette, no alpha

// Each scan line of the image data starts with its filter type.
constexpr uint8_t png_filter_sub = 1;  // each byte less the same byte of the pixel to its left

// The image data is one zlib stream cut over the IDAT chunks: a 2-byte
// header (deflate, 32 KiB window, fastest level), deflate blocks, and the
// big-endian Adler-32 of the scan lines.
constexpr uint8_t png_zlib_header[2] = {0x78, 0x01};
