// The PCX file layout as the reader checks it, the writer writes it and the
// header facts read it, in file order: the 128-byte header (offsets below),
// the run-length coded scan lines, and at the very end of an 8-bit
// single-plane file a 0x0C byte and a 256-colour palette.  Numbers are
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t pcx_manufacturer_at = 0, pcx_version_at = 1, pcx_encoding_at = 2, pcx_bits_at = 3;
// The image's first and last column and row, inclusive.
constexpr size_t pcx_xmin_at = 4, pcx_ymin_at = 6, pcx_xmax_at = 8, pcx_ymax_at = 10;
constexpr size_t pcx_dpi_x_at = 12, pcx_dpi_y_at = 14;
constexpr size_t pcx_colours_at = 16;  // 16 entries of R, G, B, for images of up to 16 colours
constexpr size_t pcx_planes_at = 65, pcx_bytes_per_line_at = 66, pcx_palette_type_at = 68;
constexpr size_t pcx_screen_width_at = 70, pcx_screen_height_at = 72;
constexpr size_t pcx_header_size = 128;

constexpr uint8_t pcx_zsoft = 0x0A;      // the manufacturer byte
constexpr uint8_t pcx_run_length = 1;    // the encoding byte; 0: uncoded
// In the scan lines a byte with both top bits set is a run code: its low six
// bits count the copies of the byte after it; any other byte stands for
// itself.
constexpr uint8_t pcx_run_mark = 0xC0;
constexpr uint8_t pcx_run_count = 0x3F;
constexpr int pcx_longest_run = 63;
constexpr uint8_t pcx_vga_mark = 0x0C;   // before the 256-colour palette
constexpr size_t pcx_vga_palette_size = 769;  // the mark and 256 x R, G, B
