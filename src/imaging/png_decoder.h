// A PNG decoder working on the file's bytes in memory (read or mapped):
// png_open checks the chunks and the header, png_read_rows then inflates
// and unfilters the image data and hands out rows of working pixels
// (0x00RRGGBB), as many at a time as the caller asks.  It knows nothing of
// files, the console or the run's state.
//
// Every colour type and bit depth is read.  16-bit samples keep their high
// byte; grey levels of 1, 2 and 4 bits are scaled to 0..255; a palette
// index past the palette is black.  gAMA and the other colour chunks are
// not applied: pixels are the stored values.  Alpha: a pixel whose alpha
// is 0 (colour types 4 and 6, a palette entry given alpha 0 by tRNS, a grey
// or RGB value equal to tRNS's key) comes out as the transparency colour
// given to png_open; any other alpha leaves the stored colour, opaque.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/file_io.h"
#include "imaging/png_stream.h"

// How the stored samples of a pixel become a working pixel.
enum class png_samples : uint32_t {
    indexed,  // grey of 1 to 8 bits or a palette index: one lookup
    grey16,
    grey_alpha8,
    grey_alpha16,
    rgb8,
    rgb16,
    rgb_alpha8,
    rgb_alpha16,
};

// Where an interlace pass lies in the decoder's copy of the passes: its
// scan lines, each its filter type and then its bytes.
struct png_pass_lines {
    size_t start = 0;
    uint32_t scan = 0;  // bytes of one scan line, the filter type included
    uint32_t pixels = 0, lines = 0;
};

struct png_decoder {
    // The header, once png_open has checked it.
    uint32_t width = 0, height = 0;
    uint32_t bit_depth = 0, colour_type = 0;
    bool interlaced = false;  // Adam7
    // The first PLTE's entries, 0x00RRGGBB (any colour type may carry one).
    uint32_t palette[256] = {};
    uint32_t palette_entries = 0;

    // The decoder's own state.
    png_samples samples = png_samples::indexed;
    uint32_t bits_per_pixel = 0;
    uint32_t filter_step = 0;  // bytes from a byte to the one left of it: a whole pixel, at least 1
    uint32_t transparent = 0;  // what a transparent pixel becomes
    uint32_t lookup[256] = {};  // indexed: the working pixel of each value
    // tRNS for 16-bit grey and for RGB: the samples of the transparent
    // colour, as put_pixels packs them, or a value no pixel packs to.
    uint64_t key = ~uint64_t(0);

    const uint8_t* file = nullptr;
    size_t file_size = 0;
    size_t first_idat = 0;
    png_stream stream;
    bool failed = false;  // the data was refused: nothing more is read
    uint32_t next_row = 0;
    std::vector<uint8_t> lines;  // zeros, a scan line's bytes: its size, and the line above each pass's first
    // Interlaced: every pass inflated and unfiltered at the file's own
    // depth (a bit a pixel for a 1-bit image) when the first row is asked
    // for, each row then put together from the passes that hold pixels of
    // it.
    std::unique_ptr<uint8_t[], malloc_deleter> passes;
    png_pass_lines pass[7];
};

enum class png_opening {
    ready,
    damaged,    // not a PNG file, or one that breaks its format
    too_large,  // sound chunks, but an image over the working image's limits (width and height set)
};

// Checks the file, in one walk over its chunks from the signature to
// IEND: each chunk inside the file, the CRC of each critical one, the
// order of the chunks; then IHDR against the working image's limits, then
// the header's values.  The image data itself is checked as png_read_rows
// inflates it.  `bytes` must stay valid while the decoder reads.
png_opening png_open(const uint8_t* bytes, size_t size, uint32_t transparent_rgb, png_decoder& decoder);

// Decodes the next `count` rows into `rows`, `stride` pixels from one row
// to the next.  The call that reads the last row (for an interlaced image,
// the first call) also reads the data to the stream's end and its
// checksum.  False when the data turns out damaged (a deflate error, an
// unknown filter, data ending early or a wrong checksum), or when more
// rows are asked for than are left.
bool png_read_rows(png_decoder& decoder, uint32_t* rows, size_t stride, uint32_t count);
