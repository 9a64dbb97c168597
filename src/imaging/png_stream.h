// The image data of a PNG file in memory: one zlib stream cut over a run of
// IDAT chunks, inflated into scan lines for the decoder.
//
// Two ways of reading it.  The fast one is ISA-L's inflate, straight from
// the chunks, as many lines at a time as asked.  The exact one is zlib,
// fed and drained as libpng feeds and drains it (a row at a time, its input
// in slices of 8 KiB, the stream's end checked with libpng's leniency),
// so that a damaged stream is read or refused as the libpng-based reader
// this one replaces read or refused it.  The exact way takes over when the
// fast way meets anything but a sound stream (it starts again from the
// first IDAT, reading again the lines already handed out), and from the
// start when the stream's header declares a window under 32 KiB, which
// zlib honours and ISA-L does not.
#pragma once

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// zlib's state, ended when it goes.
struct png_zlib_state {
    z_stream stream = {};
    bool open = false;
    bool ended = false;  // inflate said the stream ended
    size_t next_chunk = 0;  // the chunk after the IDAT being read
    const uint8_t* chunk_data = nullptr;  // what is left of that IDAT's data
    uint32_t chunk_left = 0;
    png_zlib_state() = default;
    png_zlib_state(const png_zlib_state&) = delete;
    png_zlib_state& operator=(const png_zlib_state&) = delete;
    ~png_zlib_state();
};

// Scan lines handed out so far, as runs of lines of one size (an
// interlaced image changes size at each pass).
struct png_line_run {
    uint32_t size, count;
};

struct png_stream {
    const uint8_t* file = nullptr;
    size_t file_size = 0;
    size_t first_idat = 0;
    std::unique_ptr<inflate_state> fast;  // null once the exact way took over
    size_t next_chunk = 0;  // the fast way's chunk after the IDAT being read
    bool ended = false;     // the fast way reached the stream's end
    std::unique_ptr<png_zlib_state> exact;
    png_line_run handed[8] = {};
    uint32_t runs = 0;
    std::vector<uint8_t> scratch;  // lines read again, data past the image
};

// Sets the stream up at the first IDAT (every chunk up to IEND already
// found inside the file) for scan lines of at most `widest` bytes, and
// reads the zlib header; false when the stream cannot start.
bool png_stream_start(png_stream& s, const uint8_t* file, size_t file_size, size_t first_idat, size_t widest);

// The next `count` scan lines of `size` bytes each (filter type included),
// one after the other from `out`.  False where the stream is refused.
bool png_stream_lines(png_stream& s, uint8_t* out, uint32_t size, uint32_t count);

// After the last line: true when the rest of the stream is as libpng
// accepts it (what it holds past the image is dropped).
bool png_stream_finish(png_stream& s);
