// The image data of a PNG file in memory: one zlib stream cut over the
// consecutive IDAT chunks from the first, inflated and unfiltered for the
// decoder.
//
// One inflater reads it, chosen once from the stream's header: ISA-L's
// inflate for the usual 32 KiB window, zlib for a header that declares a
// smaller one, since zlib holds the stream to that window (it refuses a
// copy from further back, where the copy reaches before the output of the
// call: the batch of lines being inflated) and ISA-L does not.  It
// reads the chunks where they lie, each one checked against the end of the
// file as it is reached, and nothing is read twice.  The stream must end,
// its Adler-32 right, within the run of IDAT chunks; what it holds past the
// image is inflated and dropped, and what follows its end is not looked at.
//
// Scan lines of one size (an image that is not interlaced) are inflated
// and unfiltered a batch at a time, the batches the same whoever asks for
// how many lines; where more than one core may run, inflated on a thread
// of its own, up to 16 batches ahead of the decoder, so that inflating
// goes on while the decoder makes pixels and its caller codes the band
// before.  From the first batch that has Average or Paeth lines, which
// cost as much to undo as to inflate, the batches are unfiltered as they
// come by a thread of their own where three or more cores may run, so
// that inflating, unfiltering and the decoder's work go on side by side;
// on two cores by the inflating thread, in its cache (read from another
// core's, they cost a third more).  The batches before it, and every
// batch of other images, are unfiltered as the decoder takes them, so
// that cheap filters do not hold up a slow inflate.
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

#include "base/file_io.h"

// The inflater of one stream, reading the IDAT chunks in turn.
struct png_inflater {
    const uint8_t* file = nullptr;
    size_t file_size = 0;
    size_t next_chunk = 0;  // the chunk after the IDAT being read
    bool by_zlib = false;   // zlib, else ISA-L
    bool ended = false;     // the stream's end was reached, its Adler-32 right
    inflate_state isal;
    z_stream zlib = {};
    bool zlib_open = false;
    png_inflater() = default;
    png_inflater(const png_inflater&) = delete;
    png_inflater& operator=(const png_inflater&) = delete;
    ~png_inflater();
};

// Room for lines to be inflated into, and the bytes past them that may be
// read: not cleared when made, so that each page is first touched where
// lines are inflated into it (on the inflating thread, when there is one),
// and only as far as the image's lines reach.
struct png_line_room {
    std::unique_ptr<uint8_t[], malloc_deleter> bytes;
    size_t size = 0;
    uint8_t* data() const { return bytes.get(); }
};

// The inflater on a thread of its own: batches of lines inflated into
// `slots` in turn, each handed to the decoder and given back, `inflated`,
// `produced` and `taken` counting them on.  A batch whose inflate met
// trouble is the last; after the image's lines the thread reads the rest
// of the stream (`tail_sound` when it ended right).  The decoder unfilters
// the batches before `unfiltered_from`, against its own copy of the last
// line of the batch before (`decoder_above`); from that batch on, the
// filter thread or, on two cores, the inflating thread unfilters them,
// starting from the decoder's last line once it has undone the batch
// before (`decoder_unfiltered`).  A batch inflated is handed to the
// decoder once unfiltered by one of those threads, else as soon as it is
// inflated.  The threads stop when told or when their work is done.
struct png_inflate_ahead {
    png_inflater reader;
    uint32_t line_size = 0, lines = 0, batch_lines = 0, batches = 0, filter_step = 0;
    std::vector<uint8_t> zeros;  // the line above the first
    struct slot {
        uint8_t* bytes = nullptr;  // in slot_room
        uint32_t lines = 0;
        uint32_t sound = 0;  // lines unfiltered before one of an unknown filter type
        bool unfiltered = false;  // by the inflating or the filter thread; else by the decoder, once it takes the slot
        bool trouble = false;
    };
    static constexpr uint32_t slot_count = 16;
    slot slots[slot_count];  // 4 MiB of lines: more than a band of 256 rows of most images
    png_line_room slot_room;  // the slots' lines, in one block
    png_line_room tail;  // what the stream holds past the image
    std::mutex lock;
    std::condition_variable changed;
    uint64_t inflated = 0, produced = 0, taken = 0;
    bool stop = false, done = false, tail_sound = false;
    static constexpr uint64_t no_batch = ~uint64_t(0);
    uint64_t unfiltered_from = no_batch;  // the first batch with costly filters, once found
    uint64_t decoder_unfiltered = 0;
    std::vector<uint8_t> decoder_above;
    // The filter thread, when one was started: it waits (`filter_wake`)
    // for the first batch with costly filters, and ends once the inflating
    // thread hands on no more batches (`lines_over`) without one.
    bool filter_thread_started = false, lines_over = false;
    std::condition_variable filter_wake;
    std::vector<uint8_t> filter_above;  // the last line of the batch before, unfiltered by the filter thread or on two cores
    std::thread filter_thread;
    std::thread thread;
    ~png_inflate_ahead();
};

struct png_stream {
    // One of the two is set: the inflater on this thread or on its own.
    std::unique_ptr<png_inflater> inflater;
    std::unique_ptr<png_inflate_ahead> ahead;
    uint32_t line_size = 0, filter_step = 0;
    uint32_t lines_left = 0;  // scan lines not yet inflated (this thread)
    png_line_room lines;  // the batch in hand (this thread)
    uint32_t batch_lines = 0, batch_next = 0;  // its lines, and those already handed out
    uint32_t batch_sound = 0;  // its lines before one of an unknown filter type
    std::vector<uint8_t> above;  // the last line of the batch before, where this thread unfilters
    uint32_t slot_line = 0;  // lines of the slot in hand already handed out (thread)
};

// How many scan lines of `size` bytes are inflated at a time: a few
// hundred KiB, which stay in cache from inflate to unfilter to pixels.
uint32_t png_lines_per_batch(uint32_t size);

// Undoes the filters of `count` scan lines of `line_size` bytes (the
// filter type first) in place, the first against `above` (the unfiltered
// line before it, line_size - 1 bytes), `step` bytes from a byte to the
// one left of it (a whole pixel, at least 1); returns how many were sound
// before one of an unknown filter type (count when all were).
uint32_t png_unfilter_lines(uint8_t* lines, uint32_t count, uint32_t line_size, const uint8_t* above, uint32_t step);

// For tests only: false undoes the filters of 3- and 4-byte pixels with the
// plain loops where SSE2 would undo them, so that both ways can be compared
// (true again by default).  Call it between runs.
void png_use_vector_filters(bool on);

// Sets the stream up at the first IDAT (every chunk up to IEND already
// found inside the file) and reads the zlib header; false when the stream
// cannot start.  `lines` scan lines of `line_size` bytes, filter type
// included, are then read with png_stream_lines, unfiltered (`filter_step`
// as png_unfilter_lines takes it), and inflated ahead, on a thread of their own,
// when `threads` is 2 or more: from the first batch that has Average or
// Paeth lines on, each batch is then unfiltered by a thread of its own (3
// or more threads) or by the inflating thread while in its cache (2), and
// the lines before it, and those of other images, are left to the decoder.  With `lines` 0 the
// data is read with png_stream_read, as it is.
bool png_stream_start(png_stream& s, const uint8_t* file, size_t file_size, size_t first_idat, uint32_t line_size,
                      uint32_t lines, uint32_t filter_step, unsigned threads);

// Up to `want` of the next scan lines, unfiltered (each still after its
// filter type), one after the other from the pointer returned, which stays
// good until the next call and must not be written to (the next batch is
// unfiltered against its last line); `got` says how many.  Null where the
// stream is refused, or at a line of an unknown filter type.  Each line is
// followed by at least 8 bytes that may be read.
const uint8_t* png_stream_lines(png_stream& s, uint32_t want, uint32_t& got);

// The next `size` bytes of the data into out[0, size); false where the
// stream is refused or ends first.
bool png_stream_read(png_stream& s, uint8_t* out, size_t size);

// After the image's data: true when the stream goes on to its end, its
// Adler-32 right, within the run of IDAT chunks (what it holds past the
// image is dropped).
bool png_stream_finish(png_stream& s);
