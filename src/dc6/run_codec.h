// The run coding of one frame, in memory: rows of 32-bit pixels to run data
// and back.  Nothing here knows of files or of the imaging library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dc6/dc6_format.h"

// How pixels are packed in memory and laid out on disk.
struct dc6_pixel_codec {
    int red_shift, green_shift, blue_shift;  // within a 32-bit pixel
    int format;                              // dc6_pixel_format
    uint32_t transparent;                    // the transparency colour, packed
};

inline uint32_t dc6_rgb_mask(const dc6_pixel_codec& codec) {
    return 0xFFu << codec.red_shift | 0xFFu << codec.green_shift | 0xFFu << codec.blue_shift;
}

// A rectangle of an image: line pointers of the whole image (top row first)
// and the block inside it.
struct dc6_block_view {
    const uint8_t* const* lines;
    int left, top, width, height;
};

// Most bytes the run data of a width x height block takes, terminator
// included: every pixel at worst a code and its bytes, every row its 0x80.
size_t dc6_max_run_bytes(int width, int height, int format);

// Writes the block's run data, rows bottom-up, followed by the terminator,
// at `out` (at least dc6_max_run_bytes long); returns the bytes written.
size_t dc6_encode_block(const dc6_block_view& block, const dc6_pixel_codec& codec, uint8_t* out);

// An image to draw into: line pointers (top row first) and its size.
struct dc6_image_view {
    uint8_t* const* lines;
    int width, height;
};

// Draws `length` bytes of run data from `run` with the frame's left column
// at `left` and its bottom row at `bottom`; pixels outside the image are
// dropped.  `available` is how many bytes the file holds from `run` on: a
// literal run that starts inside `length` is read whole, but never past
// `available`.  Returns false, having drawn nothing of that run, when a
// literal run would go past it; *bad_offset is then its code's offset from
// `run`.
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
