// The PNG file layout, as the reader checks it and the encoder writes it:
// the 8-byte signature, then chunks, IHDR first and IEND last.  A chunk is
// a 4-byte big-endian length, a 4-byte type, the data, and the CRC-32 of
// type and data.  Numbers are big-endian.
#pragma once

#include <isa-l/crc.h>

#include <cstddef>
#include <cstdint>

constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Length, type and CRC around a chunk's data.
constexpr size_t png_chunk_overhead = 12;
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

// The CRC-32 of chunks (reflected polynomial 0xEDB88320, as in zlib and
// gzip): `crc` is that of the bytes before, 0 at the start of a chunk's type.
inline uint32_t png_crc(uint32_t crc, const uint8_t* data, size_t size) { return crc32_gzip_refl(crc, data, size); }
