// The image data of a PNG file in memory: one zlib stream cut over a run of
// IDAT chunks, inflated into scan lines for the decoder.
//
// Two ways of reading it.  The fast one is ISA-L's inflate, straight from
// the chunks, a batch of lines at a time; where more than one core may run,
// it runs on a thread of its own, up to 16 batches ahead of the decoder, so
// that inflating goes on while the decoder unfilters and while its caller
// codes the band before.  The exact one is zlib,
// fed and drained as libpng feeds and drains it (a row at a time, its input
// in slices of 8 KiB, the stream's end checked with libpng's leniency), so
// that a damaged stream is read or refused as the libpng-based reader this
// one replaces read or refused it.  The exact way takes over when the fast
// way meets anything but a sound stream (it starts again from the first
// IDAT, reading again the lines already handed out), and from the start
// when the stream's header declares a window under 32 KiB, which zlib
// honours and ISA-L does not.  Either way the lines are the same.
#pragma once

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// ISA-L's inflate reading the IDAT chunks where they lie.
struct png_fast_reader {
    inflate_state state;
    const uint8_t* file = nullptr;
    size_t file_size = 0;
    size_t next_chunk = 0;  // the chunk after the IDAT being read
    bool ended = false;     // the stream's end was reached, checksum right
};

// The fast way on a thread of its own: batches of lines inflated into
// `slots` in turn, each handed to the decoder and given back, `produced`
// and `taken` counting them on.  A batch whose inflate met trouble is the
// last; after the image's lines the thread reads the rest of the stream
// (`tail_sound` when it ended right).  It stops when told or when the
// stream is done.
struct png_inflate_ahead {
    png_fast_reader reader;
    uint32_t line_size = 0, lines = 0, batch_lines = 0;
    struct slot {
        std::vector<uint8_t> bytes;
        uint32_t lines = 0;
        bool trouble = false;
    };
    slot slots[16];  // 4 MiB of lines: more than a band of 256 rows of most images
    std::vector<uint8_t> tail;  // what the stream holds past the image
    std::mutex lock;
    std::condition_variable changed;
    uint64_t produced = 0, taken = 0;
    bool stop = false, done = false, tail_sound = false;
    std::thread thread;
    ~png_inflate_ahead();
};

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
    // One of the three is set: the fast way on this thread or on its own,
    // or the exact way.
    std::unique_ptr<png_fast_reader> fast;
    std::unique_ptr<png_inflate_ahead> ahead;
    std::unique_ptr<png_zlib_state> exact;
    uint32_t slot_line = 0;  // lines of the batch in hand already handed out
    png_line_run handed[8] = {};
    uint32_t runs = 0;
    std::vector<uint8_t> lines;  // the batch in hand, when not a slot's
};

// Sets the stream up at the first IDAT (every chunk up to IEND already
// found inside the file) for scan lines of at most `line_size` bytes,
// filter type included, and reads the zlib header; false when the stream
// cannot start.  `lines` lines of `line_size` bytes to come, all alike (0
// when they are not: an interlaced image), may be inflated ahead on a
// thread of their own when `threads` is 2 or more.
bool png_stream_start(png_stream& s, const uint8_t* file, size_t file_size, size_t first_idat, uint32_t line_size,
                      uint32_t lines, unsigned threads);

// Up to `want` of the next scan lines of `size` bytes each, one after the
// other from the pointer returned, which stays good (and may be written
// to) until the next call; `got` says how many.  Null where the stream is
// refused.  Each line is followed by at least 8 bytes that may be read.
uint8_t* png_stream_lines(png_stream& s, uint32_t size, uint32_t want, uint32_t& got);

// After the last line: true when the rest of the stream is as libpng
// accepts it (what it holds past the image is dropped).
bool png_stream_finish(png_stream& s);
