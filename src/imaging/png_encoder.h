// A streaming PNG encoder: rows of working pixels go in a band at a time
// and the bytes of the file come out, so that no whole image is held.  It
// knows nothing of files or the console; the caller writes what each call
// appends to `out` and may then clear it.
//
// The file: the signature; IHDR, 8-bit RGB, non-interlaced; tRNS naming
// the transparency colour, so that editors and browsers open every pixel of
// that colour as fully transparent, while a reader that ignores tRNS sees
// the pixels exactly as given; IDAT chunks; IEND.  Nothing else.
//
// Every scan line has the Sub filter.  The rows are coded in slices of
// `slice_rows` rows, the least power of two that holds 128 KiB of scan
// lines, or 256.  Each slice is a deflate
// stream of its own, ended on a byte boundary so that the next can follow
// it, and goes out as one IDAT chunk; the first carries the zlib header,
// the last the Adler-32 of all scan lines, combined from the slices' own.
// The slices of a band are coded on several threads at once.  Rows that do
// not finish a slice are copied and wait for the next band, so the bytes
// depend on the pixels alone: not on how the rows are cut into bands, nor
// on the number of threads.  (Only on one machine, though: ISA-L picks its
// code by the processor's instruction sets, and its variants need not give
// the same deflate stream.)
//
//   png_encoder png;
//   png_begin(png, width, height, transparent_rgb, out);
//   png_add_band(png, rows, stride, count, out);  // as often as needed
//   png_end(png, out);
#pragma once

#include <isa-l/igzip_lib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Working pixels are 0x00RRGGBB: red in bits 16-23, green 8-15, blue 0-7;
// the top byte is no part of the colour and is ignored.
constexpr int32_t png_largest_side = 65535;

// One slice of rows to code, and its IDAT chunk: length, type, the zlib
// header if the slice is the image's first, and its deflate stream; the
// CRC goes on from `crc`, after the Adler-32 if the slice is the last.
struct png_slice {
    const uint32_t* rows;
    size_t stride;  // pixels from one row to the next
    int32_t count;
    bool first, last;           // the image's first or last rows
    std::vector<uint8_t> data;  // the chunk's first `coded` bytes
    size_t coded;
    uint32_t crc;    // of the chunk's type and data so far
    uint32_t adler;  // of the slice's scan lines
    uint64_t size;   // bytes of its scan lines
};

// One coding task's deflate stream and buffers.
struct png_coder {
    isal_zstream stream;
    std::vector<uint8_t> level_buffer;
    std::vector<uint8_t> lines;  // a slice's filtered scan lines
    std::vector<uint8_t> trial;  // the head of a slice, coded to choose the window
};

struct png_encoder {
    int32_t width = 0, height = 0;
    int32_t slice_rows = 0;
    int32_t rows_in = 0;       // rows handed in so far, waiting ones included
    int32_t waiting_rows = 0;  // rows of the unfinished slice, copied into `waiting`
    uint32_t adler = 1;        // of the scan lines of the slices gone out
    std::vector<uint32_t> waiting;
    std::vector<png_coder> coders;  // one for each task coding a round's slices
    std::vector<png_slice> slices;  // of the round being coded
    size_t queued = 0;              // slices of the round
};

// Starts a file of width x height pixels (1 to 65535 each) whose
// transparency colour is `transparent_rgb`, and appends the signature, IHDR
// and tRNS.  `threads` is how many threads may code at once, 0 for every
// thread of the pool (worker_pool.h).  False, appending nothing, when a
// side is out of range.
bool png_begin(png_encoder& png, int32_t width, int32_t height, uint32_t transparent_rgb, std::vector<uint8_t>& out,
               int threads = 0);

// Takes the next `count` rows (the first at `rows`, each `stride` pixels
// after the one before) and appends the IDAT chunks of the slices they
// finish.  False, taking nothing, when they would pass the image's height.
bool png_add_band(png_encoder& png, const uint32_t* rows, size_t stride, int32_t count, std::vector<uint8_t>& out);

// Appends IEND.  False, appending nothing, unless every row was given.
bool png_end(png_encoder& png, std::vector<uint8_t>& out);

// The Adler-32 of bytes A then B, from that of A, that of B and B's length.
uint32_t adler32_join(uint32_t adler_a, uint32_t adler_b, uint64_t size_b);
