// The true-colour DC6 file, in file order.
//
// Every number is a 32-bit little-endian signed integer and every offset is
// counted from the start of the file:
//
//   dc6_header            24 bytes at offset 0
//   pointer table         directions * frames_per_dir offsets of 4 bytes
//   frames                each a dc6_frame_header, `length` bytes of run
//                         data and a three-byte terminator 0xEE 0xEE 0xEE
//
// Run data describes a block's rows from the bottom row up, one code byte
// at a time (see the run codes below); opaque pixels follow their literal
// code as 3 or 4 bytes in the pixel byte order, which the file does not
// record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_order.h"

constexpr int32_t dc6_version = 6;
constexpr int32_t dc6_unknown1 = 5;
constexpr int32_t dc6_unknown2 = 0;
constexpr uint8_t dc6_termination_byte = 0xEE;

struct dc6_header {
    int32_t version;         // 6
    int32_t unknown1;        // 5
    int32_t unknown2;        // 0
    uint8_t termination[4];  // 0xEE x 4 when written, only printed on reading
    int32_t directions;      // 1 for a single image
    int32_t frames_per_dir;  // frame count
};
constexpr size_t dc6_header_size = 24;
constexpr size_t dc6_pointer_size = 4;

struct dc6_frame_header {
    int32_t flip;        // 0; rows are bottom-up whatever it holds
    int32_t width;       // 1 to 256
    int32_t height;      // 1 to 256
    int32_t offset_x;    // 0
    int32_t offset_y;    // 0
    int32_t unknown2;    // 0
    int32_t next_block;  // offset of the byte after this frame's terminator
    int32_t length;      // run-data bytes, terminator not counted
};
constexpr size_t dc6_frame_header_size = 32;
constexpr size_t dc6_frame_terminator_size = 3;

// Run codes.
constexpr uint8_t dc6_code_end_of_row = 0x80;  // next row up, back to left edge
constexpr uint8_t dc6_code_skip_flag = 0x80;   // 0x81..0xFF: skip (code & 0x7F)
constexpr int dc6_max_run = 127;               // longest skip or literal run

// Blocks: an image is cut into frames of at most 256 x 256 pixels, rows of
// blocks from the top, blocks from the left.
constexpr int dc6_block_size = 256;

// Pixel byte orders; the numbering is the internal one.
enum dc6_pixel_format : int { dc6_rgb = 0, dc6_bgr, dc6_rgbz, dc6_bgrz, dc6_zrgb, dc6_zbgr };
constexpr int dc6_pixel_format_count = 6;

struct dc6_pixel_order {
    const char* name;
    int bytes;          // 3 or 4
    int red, green, blue;  // byte position of each channel within a pixel
};
constexpr dc6_pixel_order dc6_pixel_orders[dc6_pixel_format_count] = {
    {"RGB", 3, 0, 1, 2},  {"BGR", 3, 2, 1, 0},  {"RGBZ", 4, 0, 1, 2},
    {"BGRZ", 4, 2, 1, 0}, {"ZRGB", 4, 1, 2, 3}, {"ZBGR", 4, 3, 2, 1},
};

// The file's signed 32-bit numbers.
inline int32_t dc6_get32(const uint8_t* p) { return static_cast<int32_t>(get_le32(p)); }
inline void dc6_put32(uint8_t* p, int32_t value) { put_le32(p, static_cast<uint32_t>(value)); }
