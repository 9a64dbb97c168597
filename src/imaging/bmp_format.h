// The BMP file layout as the reader checks it and the header facts read it,
// in file order, as offsets from the start of the file: the 14-byte file
// header ("BM", file size, two reserved words, offset of the pixel data),
// then the info header, whose first four bytes give its size: 12 for OS/2
// files, with 16-bit width, height and bit count; 40, 52, 56, 108 or 124
// for the Windows versions, with 32-bit width and height, each extending
// the one before.  Numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t bmp_pixel_offset_at = 10;
constexpr size_t bmp_file_header_size = 14;
constexpr size_t bmp_info_size_at = 14;

// The OS/2 info header.
constexpr uint32_t bmp_os2_info_size = 12;
constexpr size_t bmp_os2_width_at = 18, bmp_os2_height_at = 20, bmp_os2_bits_at = 24;

// The Windows info header: a negative height means rows stored top-down.
constexpr size_t bmp_width_at = 18, bmp_height_at = 22, bmp_bits_at = 28, bmp_compression_at = 30;
constexpr size_t bmp_colours_used_at = 46;
// The three colour masks, then the alpha mask: they end the 52-byte and
// longer headers, and follow a 40-byte header, at the same place.
constexpr size_t bmp_masks_at = 54, bmp_alpha_mask_at = 66;

enum : uint32_t { bi_rgb = 0, bi_rle8 = 1, bi_rle4 = 2, bi_bitfields = 3, bi_alphabitfields = 6 };
