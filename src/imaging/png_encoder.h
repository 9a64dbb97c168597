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
// Each scan line has one of the five filters, chosen for each slice of
// `slice_rows` rows (the least power of two that holds 128 KiB of scan
// lines, or 256) by a trial on its first rows (png_encoder.cpp).  Each slice
// is a deflate stream of its own, ended on a byte boundary so that the next
// can follow it; an IDAT chunk holds one or more slices' streams (those that
// code short share one, png_encoder.cpp); the first carries the zlib
// header, the last the Adler-32 of all scan lines, combined from the
// slices' own.  The rows are copied into their slices as they come, and a
// slice is coded on a thread of the pool as soon as its last row is in,
// while the next rows are made and copied; its stream goes out, in order,
// once it and every slice before it are coded and its chunk is whole.
// Where the chunks are cut depends on the streams' lengths alone.  A slice's bytes depend on
// its rows alone, so the file depends on the pixels alone: not on how the
// rows are cut into bands, nor on the number of threads, nor on where the
// buffers lie in memory.  libdeflate and zlib's runs code a buffer the same
// way on every processor they run on, so the bytes are the same on every
// machine with the same versions of them.
//
//   png_encoder png;
//   png_begin(png, width, height, transparent_rgb, out);
//   png_add_band(png, rows, stride, count, out);  // as often as needed
//   png_end(png, out);
#pragma once

#include <libdeflate.h>
#include <zlib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/worker_pool.h"

// Working pixels are 0x00RRGGBB: red in bits 16-23, green 8-15, blue 0-7;
// the top byte is no part of the colour and is ignored.
constexpr int32_t png_largest_side = 65535;

// The encoder's buffers grow without filling their new bytes: every byte is
// written before it is read, and most of the room made for a stream (as
// much as deflate may write) is never written at all.  Filling it would
// touch, and so fault in, every page of it.
template <class T>
struct unfilled_allocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = unfilled_allocator<U>;
    };
    unfilled_allocator() = default;
    template <class U>
    unfilled_allocator(const unfilled_allocator<U>&) noexcept {}
    // Growing: the new elements are left as the memory holds them.
    template <class U>
    void construct(U*) noexcept {
        static_assert(std::is_trivially_default_constructible<U>::value, "only plain values are left unfilled");
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        std::allocator_traits<std::allocator<T>>::construct(*this, p, std::forward<Args>(args)...);
    }
};
using png_bytes = std::vector<uint8_t, unfilled_allocator<uint8_t>>;

// One slice of rows to code, and its part of an IDAT chunk: the zlib header
// if the slice is the image's first, and its deflate stream, whose CRC (the
// part's alone) is `crc`; the last slice's Adler-32 of all scan lines
// follows when it goes out.
struct png_slice {
    int32_t top;                // the image's row of its first
    int32_t count;              // rows in `rgb` so far
    bool first, last;           // the image's first or last rows
    png_bytes rgb;              // the row above (zeros above the image's first), then the rows: red, green,
                                // blue; once they are filtered, the runs' stream (png_encoder.cpp)
    png_bytes data;             // `coded` bytes
    size_t coded;
    uint32_t crc;    // of its data
    uint32_t adler;  // of the slice's scan lines
    uint64_t size;   // bytes of its scan lines
    std::atomic<bool> coded_all{false};  // set by the coding job as it ends
    background_job coding;  // last, so that a slice going away first waits for its coding
};

struct png_deflate_free {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using png_deflate = std::unique_ptr<libdeflate_compressor, png_deflate_free>;

struct png_zlib_coder {
    z_stream stream;  // zlib's deflate: the coders' with only runs of a byte for matches
    bool ready = false;
    ~png_zlib_coder();
};

// One coding task's compressors and buffers.
struct png_coder {
    png_deflate trial_deflate, slice_deflate;
    std::unique_ptr<png_zlib_coder> run_deflate;
    png_bytes lines;  // a slice's filtered scan lines
    png_bytes trial;  // the head of a slice, filtered and coded to choose the filter
    png_bytes fresh;  // a slice's first rows unlike the row above, after the row above the first
};

struct png_encoder {
    int32_t width = 0, height = 0;
    int32_t slice_rows = 0;
    int32_t rows_in = 0;        // rows handed in so far
    uint32_t adler = 1;         // of the scan lines of the slices gone out
    // The scan lines of each slice of a small picture that coded them short
    // (png_encoder.cpp), and whether every slice gone out did, so that the
    // streams are held back.  Like the coders, written by the slices' coding
    // jobs: declared before `slices`, which go first and wait for them.
    std::vector<std::vector<uint8_t>> kept;
    bool holding = false;
    // A ring of slices: the slice being filled at `filling`, those before
    // it, back to `oldest`, being coded, each with the coder of the pool's
    // thread that codes it (worker_slot).
    std::vector<png_coder> coders;
    std::vector<png_slice> slices;
    size_t oldest = 0, filling = 0;
    size_t slices_coding = 0;         // slices started and not yet gone out
    bool open = false;                // slices[filling] holds rows
    std::vector<uint8_t> above;       // the row above the next slice, red, green, blue
    std::vector<uint8_t> idat;        // the data of an IDAT chunk not yet gone out: slices' streams
    uint32_t idat_crc = 0;            // of `idat`
};

// Starts a file of width x height pixels (1 to 65535 each) whose
// transparency colour is `transparent_rgb`, and appends the signature, IHDR
// and tRNS.  `threads` is how many threads are to code the slices, 0 for
// every thread of the pool (worker_pool.h): the ring holds half as many
// slices again.  False, appending nothing, when a side is out of range.
bool png_begin(png_encoder& png, int32_t width, int32_t height, uint32_t transparent_rgb, std::vector<uint8_t>& out,
               int threads = 0);

// Takes the next `count` rows (the first at `rows`, each `stride` pixels
// after the one before), starts coding the slices they finish, and appends
// the IDAT chunks made whole by the slices coded so far, in order (with the
// image's last rows, every chunk left).  The rows may be reused once it returns.
// False, taking nothing, when they would pass the image's height.
bool png_add_band(png_encoder& png, const uint32_t* rows, size_t stride, int32_t count, std::vector<uint8_t>& out);

// Appends IEND.  False, appending nothing, unless every row was given.
bool png_end(png_encoder& png, std::vector<uint8_t>& out);

// The Adler-32 of bytes A then B, from that of A, that of B and B's length.
uint32_t adler32_join(uint32_t adler_a, uint32_t adler_b, uint64_t size_b);
