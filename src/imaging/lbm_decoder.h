// IFF pictures (LBM files): ILBM bit planes and PBM chunky pixels, decoded
// from bytes in memory into rows of working pixels (0x00RRGGBB), a few
// rows at a time.  Knows nothing of files, the console or the run state.
//
// File layout, big-endian throughout: "FORM", the size of what follows,
// the form type ("ILBM" or "PBM "), then chunks: a four-letter id, a
// 32-bit length, the data, and a pad byte when the length is odd.  Read
// here: BMHD (the bitmap header), CMAP (the palette, 3 bytes an entry),
// CAMG (Amiga display flags) and BODY (the pixels).
//
// BODY holds the rows from the top.  An ILBM row is one plane row per bit
// plane, lowest bit first, then the mask plane's row when BMHD's masking is
// 1; each plane row is (width + 15) / 16 * 2 bytes, one bit a pixel from
// the high bit of the first byte.  A PBM row is one index byte a pixel,
// padded to an even length (some writers leave the pad out; such files are
// read too).  With ByteRun1 compression every plane row is coded on its
// own: a code n of 0 to 127 is followed by n + 1 literal bytes, 129 to 255
// by one byte repeated 257 - n times, and 128 does nothing.
//
// What the pixels mean:
//   1 to 8 planes     an index into CMAP; entries past its end are black;
//   6 planes, CAMG extra-half-brite, at most 32 CMAP entries
//                     indices 32 to 63 are entries 0 to 31 with every
//                     channel halved;
//   6 or 8 planes, CAMG hold-and-modify
//                     the top two bits say: 0 an index into CMAP (the low
//                     4 or 6 bits), 1 modify blue, 2 red, 3 green: the low
//                     bits replace the top 4 or 6 bits of that channel of
//                     the pixel on the left, whose other bits stay; the
//                     pixel left of a row is CMAP entry 0;
//   24 planes         red, green, blue, 8 planes each (no CMAP needed);
//   32 planes         the same and alpha;
//   PBM               an index into CMAP.
// Transparent pixels come out as the caller's transparency colour: a mask
// plane bit of 0; with masking 2, an index (a HAM pixel's whole value)
// equal to BMHD's transparent colour; in a 32-plane picture, alpha 0,
// unless alpha is 0 everywhere (a channel left zeroed), when every pixel
// is opaque.  Lasso masking (3) and masking 0 change nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/byte_cursor.h"

// Where the form type and the chunks are: the file is itself a chunk,
// "FORM" and the size of what follows, and each chunk starts with its id
// and its length.
constexpr size_t lbm_form_type_at = 8, lbm_first_chunk_at = 12;
constexpr size_t lbm_chunk_length_at = 4, lbm_chunk_head_size = 8;

// BMHD's 20 bytes, in file order: the offsets of its fields in the chunk's
// data (one byte for planes to pad and for the aspect, else two), and the
// fields as read.
constexpr size_t lbm_width_at = 0, lbm_height_at = 2, lbm_x_at = 4, lbm_y_at = 6;
constexpr size_t lbm_planes_at = 8, lbm_masking_at = 9, lbm_compression_at = 10, lbm_pad_at = 11;
constexpr size_t lbm_transparent_index_at = 12, lbm_x_aspect_at = 14, lbm_y_aspect_at = 15;
constexpr size_t lbm_page_width_at = 16, lbm_page_height_at = 18;
constexpr uint32_t lbm_bitmap_header_size = 20;
struct lbm_bitmap_header {
    uint32_t width, height;
    int32_t x, y;                     // position on a screen, unused
    uint32_t planes;
    uint32_t masking;                 // lbm_masking_*
    uint32_t compression;             // lbm_compression_*
    uint32_t pad;
    uint32_t transparent_index;       // with lbm_masking_transparent_index
    uint32_t x_aspect, y_aspect;
    int32_t page_width, page_height;
};

enum : uint32_t {
    lbm_masking_none = 0,
    lbm_masking_plane = 1,
    lbm_masking_transparent_index = 2,
    lbm_masking_lasso = 3,
};
enum : uint32_t { lbm_compression_none = 0, lbm_compression_byterun1 = 1 };

// CAMG flags that change what a pixel value means.
constexpr uint32_t lbm_camg_extra_half_brite = 0x80;
constexpr uint32_t lbm_camg_hold_and_modify = 0x800;

// How a pixel's value becomes a colour.
enum lbm_kind : uint32_t { lbm_indexed, lbm_hold_and_modify, lbm_deep, lbm_chunky };

struct lbm_decoder {
    lbm_bitmap_header header;
    uint32_t width, height;
    uint32_t kind;            // lbm_kind
    uint32_t value_planes;    // planes that make a pixel's value
    uint32_t stored_planes;   // plane rows stored per row, the mask's included
    uint32_t plane_row_bytes; // decoded bytes of one plane row
    uint32_t ham_bits;        // data bits of a HAM pixel: 4 or 6
    bool mask_plane;          // the last stored plane is a mask
    bool index_mask;          // pixels of the transparent index are transparent
    bool alpha;               // 32 planes with an alpha that is not 0 everywhere
    uint32_t transparent_rgb; // what transparent pixels come out as
    uint32_t palette[256];    // CMAP (and half-brite) as working pixels
    byte_cursor body;         // the BODY data; pos is the next row's start
    uint32_t next_row;
    std::vector<uint8_t> plane_rows;  // one row's decoded plane rows
    std::vector<uint32_t> values;     // one row's pixel values
};

// Walks the chunks and checks the header and the whole BODY (every row's
// runs, without drawing); false for a file that is not an LBM picture this
// decoder reads, or is damaged.  `transparent_rgb` is 0x00RRGGBB.
bool lbm_open(const uint8_t* data, size_t size, uint32_t transparent_rgb, lbm_decoder& decoder);

// Decodes the next `count` rows into rows, rows + stride, ... (stride in
// pixels, each row `width` pixels); false when the data is damaged or
// fewer rows are left.
bool lbm_read_rows(lbm_decoder& decoder, uint32_t* rows, size_t stride, uint32_t count);
