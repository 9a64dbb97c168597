// The run coding of one frame, in memory: rows of 32-bit pixels to run data
// and back.  Nothing here knows of files, image formats or the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/pixel_band.h"
#include "dc6/dc6_format.h"

// Pixels are working pixels (base/pixel_band.h); only their colour bits,
// rgb_mask, take part in coding.

// How pixels are laid out on disk and which colour is left out.
struct dc6_pixel_codec {
    int format;            // dc6_pixel_format
    uint32_t transparent;  // the transparency colour as a working pixel
};

// A block of working pixels: its top-left pixel and the distance in pixels
// from one row to the next.
struct dc6_block_view {
    const uint32_t* pixels;
    size_t stride;
    int width, height;
};

// Most bytes the run data of a width x height block takes, terminator
// included: every pixel at worst a code and its bytes, every row its 0x80.
size_t dc6_max_run_bytes(int width, int height, int format);

// Writes the block's run data, rows bottom-up, followed by the terminator,
// at `out` (at least dc6_max_run_bytes long); returns the bytes written.
size_t dc6_encode_block(const dc6_block_view& block, const dc6_pixel_codec& codec, uint8_t* out);

// An image (or a band of one) to draw into: its top row, the distance in
// pixels from one row to the next, and its size.
struct dc6_image_view {
    uint32_t* pixels;
    size_t stride;
    int64_t width, height;
};

// Draws `length` bytes of run data from `run` with the frame's left column
// at `left` and its bottom row at `bottom`, both in the view's pixels;
// pixels outside the view are dropped.  `available` is how many bytes the
// file holds from `run` on: a literal run that starts inside `length` is
// read whole, but never past `available`.  Returns false, having drawn
// nothing of that run, when a literal run would go past it; *bad_offset is
// then its code's offset from `run`.
bool dc6_decode_frame(const uint8_t* run, size_t length, size_t available, const dc6_image_view& image, int64_t left,
                      int64_t bottom, const dc6_pixel_codec& codec, size_t* bad_offset);

// True when `length` bytes of run data parse exactly as the rows of a
// width x height block whose pixels take `pixel_bytes` bytes (3 or 4): the
// codes end at `length`, each of the `height` rows ends with its own 0x80
// and nothing follows the top one, and no skip or literal run reaches past
// `width`.  Every frame a writer makes parses so with its own pixel size;
// read with the other size, its pixel bytes are taken for codes and it
// almost never does.
bool dc6_run_data_fits(const uint8_t* run, size_t length, int width, int height, int pixel_bytes);

// What a frame's run data does, found from its codes alone: whether the
// decoder would read it whole (and if not, the offset of the literal run's
// code that goes past `available`), which rows its pixels land on, counted
// up from the frame's bottom row, and how far right they reach, counted
// from its left edge; and how much of it is painted without a gap: the
// rows from the bottom up, in turn, that are each ended by 0x80 and
// painted from their left edge, and the fewest pixels any of them paints
// from there before its first skip.  The run is taken as dc6_decode_frame
// takes it.
struct dc6_run_scan {
    bool sound;
    size_t bad_offset;
    bool paints;                // some literal run holds a pixel
    int64_t lowest, highest;    // row ends before the first and the last such run
    int64_t rightmost;          // the last column any pixel lands on
    int64_t solid_rows;         // rows painted from the left edge, from the bottom up
    int64_t solid_width;        // pixels each of them paints at least before a gap
};
dc6_run_scan dc6_scan_run(const uint8_t* run, size_t length, size_t available, int format);
