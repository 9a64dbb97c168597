#include "imaging/png_stream.h"

#include <algorithm>
#include <system_error>

#include "base/platform.h"
#include "base/worker_pool.h"
#include "imaging/png_format.h"

png_zlib_state::~png_zlib_state() {
    if (open) inflateEnd(&stream);
}

// Tells the thread to stop after the batch it is inflating.
static void stop_inflating(png_inflate_ahead& a) {
    {
        std::lock_guard<std::mutex> hold(a.lock);
        a.stop = true;
    }
    a.changed.notify_all();
}

png_inflate_ahead::~png_inflate_ahead() {
    forget_at_exit(thread);
    stop_inflating(*this);
    if (thread.joinable()) thread.join();
}

namespace {

// How libpng reads the stream: IDAT data 8 KiB at a time, and once the
// image is out, what follows 1 KiB of output at a time.
constexpr uInt libpng_slice = 8192;
constexpr uInt libpng_drain = 1024;

// Lines are inflated a few hundred KiB at a time, which stay in cache from
// inflate to unfilter to pixels; each batch has bytes to spare after it.
constexpr size_t batch_bytes = 256 * 1024;
constexpr size_t batch_slack = 8;

uint32_t lines_per_batch(uint32_t size) { return std::max<uint32_t>(1, static_cast<uint32_t>(batch_bytes / size)); }

// ------------------------------------------------------------ fast way ---

// The input moves to the next IDAT chunk of the run; false when the chunk
// after the last one read is not an IDAT.
bool fast_next_chunk(png_fast_reader& r) {
    png_chunk chunk;
    if (!png_chunk_at(r.file, r.file_size, r.next_chunk, chunk) || !png_is_type(chunk, "IDAT")) return false;
    r.next_chunk = png_after(chunk);
    r.state.next_in = const_cast<uint8_t*>(chunk.data);  // ISA-L only reads through next_in
    r.state.avail_in = chunk.length;
    return true;
}

// Sets the reader up at the first IDAT and reads the zlib header, which
// may itself be cut over IDAT chunks; the header's window code, or -1 when
// the header is missing or not one PNG allows.
int start_fast(png_fast_reader& r, const uint8_t* file, size_t file_size, size_t first_idat) {
    isal_inflate_init(&r.state);
    r.state.crc_flag = ISAL_ZLIB_NO_HDR_VER;  // the header is read here, the Adler-32 checked by ISA-L
    r.file = file;
    r.file_size = file_size;
    r.next_chunk = first_idat;
    uint8_t header[2];
    for (uint8_t& byte : header) {
        while (r.state.avail_in == 0)
            if (!fast_next_chunk(r)) return -1;
        byte = *r.state.next_in++;
        --r.state.avail_in;
    }
    if ((header[0] & 0x0F) != png_zlib_deflate || header[0] >> 4 > png_zlib_largest_window ||
        (uint32_t(header[0]) << 8 | header[1]) % 31 != 0 || (header[1] & png_zlib_dictionary_flag) != 0)
        return -1;
    return header[0] >> 4;
}

enum class inflated { full, ended, trouble };

// Inflates into out[0, size): full, or the stream ended first (its checksum
// right), or trouble: an error, or the run of IDAT chunks ending first.
inflated fast_inflate(png_fast_reader& r, uint8_t* out, size_t size) {
    inflate_state& f = r.state;
    f.next_out = out;
    f.avail_out = static_cast<uint32_t>(size);
    while (f.avail_out > 0) {
        if (r.ended) return inflated::ended;
        if (isal_inflate(&f) < 0) return inflated::trouble;
        if (f.block_state == ISAL_BLOCK_FINISH) r.ended = true;
        // Short of output and not at the end: it needs the next chunk.
        else if (f.avail_out > 0 && (f.avail_in != 0 || !fast_next_chunk(r))) return inflated::trouble;
    }
    return inflated::full;
}

// The thread that inflates ahead: batches into the slots in turn, each
// once the decoder has given it back, then the rest of the stream.
void inflate_ahead(png_inflate_ahead* a) {
    constexpr uint64_t slot_count = sizeof a->slots / sizeof a->slots[0];
    uint32_t left = a->lines;
    for (uint64_t k = 0; left > 0; ++k) {
        png_inflate_ahead::slot& s = a->slots[k % slot_count];
        {
            std::unique_lock<std::mutex> hold(a->lock);
            a->changed.wait(hold, [&] { return a->stop || a->produced - a->taken < slot_count; });
            if (a->stop) return;
        }
        const uint32_t n = std::min(a->batch_lines, left);
        const bool full = fast_inflate(a->reader, s.bytes.data(), size_t(n) * a->line_size) == inflated::full;
        {
            std::lock_guard<std::mutex> hold(a->lock);
            s.lines = n;
            s.trouble = !full;
            ++a->produced;
            a->done = !full;
        }
        a->changed.notify_all();
        if (!full) return;
        left -= n;
    }
    inflated how = inflated::full;
    while (how == inflated::full) {
        {
            std::lock_guard<std::mutex> hold(a->lock);
            if (a->stop) return;
        }
        how = fast_inflate(a->reader, a->tail.data(), a->tail.size());
    }
    {
        std::lock_guard<std::mutex> hold(a->lock);
        a->tail_sound = how == inflated::ended;
        a->done = true;
    }
    a->changed.notify_all();
}

// Up to `want` lines from the batch in hand, the one before given back
// once all its lines were handed out; false when the thread met trouble
// there.
bool lines_ahead(png_stream& s, uint32_t want, uint8_t*& out, uint32_t& got) {
    png_inflate_ahead& a = *s.ahead;
    constexpr uint64_t slot_count = sizeof a.slots / sizeof a.slots[0];
    std::unique_lock<std::mutex> hold(a.lock);
    if (s.slot_line > 0 && s.slot_line == a.slots[a.taken % slot_count].lines) {
        ++a.taken;
        s.slot_line = 0;
        a.changed.notify_all();
    }
    a.changed.wait(hold, [&] { return a.produced > a.taken; });
    png_inflate_ahead::slot& slot = a.slots[a.taken % slot_count];
    if (slot.trouble) return false;
    got = std::min(want, slot.lines - s.slot_line);
    out = slot.bytes.data() + size_t(s.slot_line) * a.line_size;
    s.slot_line += got;
    return true;
}

// ----------------------------------------------------------- exact way ---

// The next slice of IDAT data for zlib, from the chunk being read or the
// next one; false when the chunk after it is not an IDAT, which libpng
// calls too little image data.
bool exact_next_slice(png_stream& s) {
    png_zlib_state& z = *s.exact;
    while (z.chunk_left == 0) {
        png_chunk chunk;
        if (!png_chunk_at(s.file, s.file_size, z.next_chunk, chunk) || !png_is_type(chunk, "IDAT")) return false;
        z.next_chunk = png_after(chunk);
        z.chunk_data = chunk.data;
        z.chunk_left = chunk.length;
    }
    const uInt slice = std::min<uint32_t>(libpng_slice, z.chunk_left);
    z.stream.next_in = const_cast<Bytef*>(z.chunk_data);  // zlib only reads through next_in
    z.stream.avail_in = slice;
    z.chunk_data += slice;
    z.chunk_left -= slice;
    return true;
}

// One scan line into out[0, size), as libpng reads a row: inflate until it
// is full, more IDAT data whenever the input runs dry; any error stops.
bool exact_line(png_stream& s, uint8_t* out, uint32_t size) {
    png_zlib_state& z = *s.exact;
    if (z.ended) return false;  // the stream ended before the image
    z.stream.next_out = out;
    uInt left = size;
    do {
        if (z.stream.avail_in == 0 && !exact_next_slice(s)) return false;
        z.stream.avail_out = left;
        const int status = inflate(&z.stream, Z_NO_FLUSH);
        left = z.stream.avail_out;
        if (status == Z_STREAM_END) {
            z.ended = true;
            break;
        }
        if (status != Z_OK) return false;
    } while (left > 0);
    return left == 0;
}

// What follows the last row, as libpng reads it: inflate on into a small
// buffer while the stream yields bytes, until it ends; an error is only
// worth a warning here, and so is a stream that stops yielding bytes
// before its end, but running out of IDAT data while it still yields them
// is too little image data.
bool exact_finish(png_stream& s) {
    png_zlib_state& z = *s.exact;
    if (z.ended) return true;
    uint8_t drain[libpng_drain];
    uInt drained = 0;
    do {
        if (z.stream.avail_in == 0 && !exact_next_slice(s)) return false;
        z.stream.next_out = drain;
        z.stream.avail_out = libpng_drain;
        const int status = inflate(&z.stream, Z_NO_FLUSH);
        drained += libpng_drain - z.stream.avail_out;
        if (status != Z_OK) return true;  // the end, or an error libpng lets pass
    } while (drained > 0);
    return true;
}

// The exact way from the first IDAT on: zlib with the window the stream's
// header declares (libpng's choice), and the lines handed out so far read
// again as libpng would have read them.
bool go_exact(png_stream& s) {
    s.fast.reset();
    s.ahead.reset();
    s.exact = std::make_unique<png_zlib_state>();
    if (inflateInit2(&s.exact->stream, 0) != Z_OK) return false;
    s.exact->open = true;
    s.exact->next_chunk = s.first_idat;
    for (uint32_t r = 0; r < s.runs; ++r)
        for (uint32_t i = 0; i < s.handed[r].count; ++i)
            if (!exact_line(s, s.lines.data(), s.handed[r].size)) return false;
    return true;
}

void note_lines(png_stream& s, uint32_t size, uint32_t count) {
    if (s.runs > 0 && s.handed[s.runs - 1].size == size) s.handed[s.runs - 1].count += count;
    else if (s.runs < sizeof s.handed / sizeof s.handed[0]) s.handed[s.runs++] = {size, count};
}

// The fast way on a thread of its own, its reader set up and past the
// header; false (nothing started) when no thread can be had.
bool start_ahead(png_stream& s, uint32_t line_size, uint32_t lines) {
    auto a = std::make_unique<png_inflate_ahead>();
    if (start_fast(a->reader, s.file, s.file_size, s.first_idat) != png_zlib_largest_window) return false;
    a->line_size = line_size;
    a->lines = lines;
    a->batch_lines = lines_per_batch(line_size);
    // Only the slots the image's batches reach are ever filled.
    const uint32_t batches = (lines + a->batch_lines - 1) / a->batch_lines;
    for (uint32_t k = 0; k < batches && k < sizeof a->slots / sizeof a->slots[0]; ++k)
        a->slots[k].bytes.assign(size_t(a->batch_lines) * line_size + batch_slack, 0);
    a->tail.assign(batch_bytes, 0);
    const ending_signals_blocked held;
    try {
        a->thread = std::thread(inflate_ahead, a.get());
    } catch (const std::system_error&) {
        return false;
    }
    png_inflate_ahead* ahead = a.get();
    join_at_exit(a->thread, [ahead] { stop_inflating(*ahead); });
    s.ahead = std::move(a);
    return true;
}

}  // namespace

bool png_stream_start(png_stream& s, const uint8_t* file, size_t file_size, size_t first_idat, uint32_t line_size,
                      uint32_t lines, unsigned threads) {
    s = png_stream{};
    s.file = file;
    s.file_size = file_size;
    s.first_idat = first_idat;
    s.lines.assign(std::max<size_t>(batch_bytes, line_size) + batch_slack, 0);
    s.fast = std::make_unique<png_fast_reader>();
    const int window = start_fast(*s.fast, file, file_size, first_idat);
    if (window < 0) return false;
    if (window != png_zlib_largest_window) return go_exact(s);
    // A thread pays only when there is more than one batch to inflate: the
    // first is waited for in any case.
    if (threads >= 2 && lines > lines_per_batch(line_size) && start_ahead(s, line_size, lines)) s.fast.reset();
    return true;
}

uint8_t* png_stream_lines(png_stream& s, uint32_t size, uint32_t want, uint32_t& got) {
    got = 0;
    uint8_t* out = s.lines.data();
    if (s.ahead) {
        if (lines_ahead(s, want, out, got)) {
            note_lines(s, size, got);
            return out;
        }
        if (!go_exact(s)) return nullptr;
    }
    const uint32_t n = std::min(want, lines_per_batch(size));
    if (s.fast && fast_inflate(*s.fast, out, size_t(n) * size) != inflated::full && !go_exact(s)) return nullptr;
    if (s.exact)
        for (uint32_t i = 0; i < n; ++i)
            if (!exact_line(s, out + size_t(i) * size, size)) return nullptr;
    got = n;
    note_lines(s, size, n);
    return out;
}

bool png_stream_finish(png_stream& s) {
    if (s.ahead) {
        png_inflate_ahead& a = *s.ahead;
        bool sound;
        {
            std::unique_lock<std::mutex> hold(a.lock);
            a.changed.wait(hold, [&] { return a.done; });
            sound = a.tail_sound;
        }
        if (sound) return true;
        if (!go_exact(s)) return false;
    }
    if (s.fast) {
        inflated how;
        do how = fast_inflate(*s.fast, s.lines.data(), s.lines.size() - batch_slack);
        while (how == inflated::full);
        if (how == inflated::ended) return true;
        if (!go_exact(s)) return false;
    }
    return exact_finish(s);
}
