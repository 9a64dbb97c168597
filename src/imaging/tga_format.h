// The TGA file layout as the reader checks it and the header facts read it,
// in file order: the 18-byte header (offsets below), an image ID of as many
// bytes as its first byte says, an optional colour map, the pixels, and in
// a TGA 2.0 file an extension area and a 26-byte footer.  Numbers are
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t tga_id_length_at = 0, tga_map_type_at = 1, tga_type_at = 2;
constexpr size_t tga_map_first_at = 3, tga_map_length_at = 5, tga_map_bits_at = 7;
constexpr size_t tga_width_at = 12, tga_height_at = 14, tga_depth_at = 16, tga_descriptor_at = 17;
constexpr size_t tga_header_size = 18;

// Image types 1, 2 and 3 (colour-mapped, true colour, grey) raw; with 8
// added, run-length coded.
constexpr uint32_t tga_run_length = 8;
inline bool tga_is_run_length(uint32_t type) { return type >= 9 && type <= 11; }

// The descriptor byte: the count of alpha bits of a pixel, then the row
// order bits.
constexpr uint8_t tga_alpha_bits = 0x0F, tga_right_to_left = 0x10, tga_top_down = 0x20;

// The footer: the offsets of the extension area and of the developer area,
// then the signature; the extension area holds its own size in its first
// two bytes and the attributes type at tga_attributes_at.
constexpr size_t tga_footer_size = 26;
constexpr size_t tga_extension_size = 495;
constexpr size_t tga_attributes_at = 494;
inline constexpr char tga_signature[18] = "TRUEVISION-XFILE.";  // with its terminating 0
