#include "imaging/png_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/platform.h"
#include "base/worker_pool.h"
#include "imaging/png_format.h"

png_inflater::~png_inflater() {
    if (zlib_open) inflateEnd(&zlib);
}

// Tells the thread to stop after the batch it is inflating.
static void stop_inflating(png_inflate_ahead& a) {
    {
        std::lock_guard<std::mutex> hold(a.lock);
        a.stop = true;
    }
    a.changed.notify_all();
    a.filter_wake.notify_all();
}

png_inflate_ahead::~png_inflate_ahead() {
    forget_at_exit(thread);
    forget_at_exit(filter_thread);
    stop_inflating(*this);
    if (thread.joinable()) thread.join();
    if (filter_thread.joinable()) filter_thread.join();
}

namespace {

// Lines are inflated a few hundred KiB at a time, which stay in cache from
// inflate to unfilter to pixels; each batch has bytes to spare after it.
constexpr size_t batch_bytes = 256 * 1024;
constexpr size_t batch_slack = 8;

// ------------------------------------------------------------ filters ---

// The filters that look left, for `step` bytes per pixel: the bytes to the
// left (a) and above left (c) are carried in registers from one pixel to
// the next instead of being loaded back from the line just written.  The
// line's first pixel has zeros to its left.
template <uint8_t type, size_t step>
void unfilter_left(uint8_t* x, const uint8_t* b, size_t size) {
    uint8_t a[step] = {}, c[step] = {};
    size_t i = 0;
    for (; i + step <= size; i += step)
        for (size_t k = 0; k < step; ++k) {
            uint32_t predicted;
            if constexpr (type == png_filter_sub) predicted = a[k];
            else if constexpr (type == png_filter_average) predicted = (a[k] + b[i + k]) >> 1;
            else predicted = png_paeth(a[k], b[i + k], c[k]);
            if constexpr (type == png_filter_paeth) c[k] = b[i + k];
            a[k] = static_cast<uint8_t>(x[i + k] + predicted);
            x[i + k] = a[k];
        }
}

template <size_t step>
void unfilter_left(uint8_t type, uint8_t* x, const uint8_t* b, size_t size) {
    if (type == png_filter_sub) unfilter_left<png_filter_sub, step>(x, b, size);
    else if (type == png_filter_average) unfilter_left<png_filter_average, step>(x, b, size);
    else unfilter_left<png_filter_paeth, step>(x, b, size);
}

#ifdef __SSE2__
// The same filters for pixels of 3 and 4 bytes, a pixel to a vector: the
// bytes of a pixel are undone side by side.  A pixel is loaded and stored
// as exactly its own bytes, never a byte past the line, since the next
// line's filter type follows the line, and an unfiltered line above it may
// end the buffer.
template <size_t step>
__m128i load_pixel(const uint8_t* p) {
    uint32_t v;
    if constexpr (step == 4) {
        std::memcpy(&v, p, 4);
    } else {
        // Built in a register: a store of its bytes and a load of the whole
        // would stall on the store.
        uint16_t low;
        std::memcpy(&low, p, 2);
        v = uint32_t(low) | uint32_t(p[2]) << 16;
    }
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <size_t step>
void store_pixel(uint8_t* p, __m128i v) {
    const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    if constexpr (step == 4) {
        std::memcpy(p, &bytes, 4);
    } else {
        const uint16_t low = static_cast<uint16_t>(bytes);
        std::memcpy(p, &low, 2);
        p[2] = static_cast<uint8_t>(bytes >> 16);
    }
}

// |x - y| of 16-bit lanes: the greater less the smaller.
inline __m128i distance(__m128i x, __m128i y) { return _mm_sub_epi16(_mm_max_epi16(x, y), _mm_min_epi16(x, y)); }

// x where `mask` is set, else y.
inline __m128i pick(__m128i mask, __m128i x, __m128i y) {
    return _mm_or_si128(_mm_and_si128(mask, x), _mm_andnot_si128(mask, y));
}

// A pixel's bytes in 16-bit lanes.
template <size_t step>
__m128i wide_pixel(const uint8_t* p) {
    return _mm_unpacklo_epi8(load_pixel<step>(p), _mm_setzero_si128());
}

// Paeth in 16-bit lanes, p = a + b - c: |p - a| = |b - c|, |p - b| = |a -
// c|, |p - c| = |a - (2c - b)|.  The nearest of a, b and c is added to the
// filtered bytes, in that order on ties; the bytes are added apart, which
// gives the sum's low byte and keeps the high byte 0.
inline __m128i paeth_next(__m128i a, __m128i c, __m128i up, __m128i raw) {
    const __m128i beyond_c = _mm_sub_epi16(_mm_add_epi16(c, c), up);
    const __m128i pa = distance(up, c), pb = distance(a, c), pc = distance(a, beyond_c);
    const __m128i b_or_c = pick(_mm_cmpgt_epi16(pb, pc), c, up);
    return _mm_add_epi8(raw, pick(_mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc)), b_or_c, a));
}

// Each pixel waits on the one to its left (a), so the steps from a to the
// next a are kept few; what depends only on the line above is worked out
// beside them.
template <uint8_t type, size_t step>
void unfilter_pixels(uint8_t* x, const uint8_t* b, size_t size) {
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi8(-1);
    if constexpr (type == png_filter_sub) {
        __m128i a = zero;
        for (size_t i = 0; i + step <= size; i += step) {
            a = _mm_add_epi8(load_pixel<step>(x + i), a);
            store_pixel<step>(x + i, a);
        }
    } else if constexpr (type == png_filter_average) {
        // The mean of a and b rounded down is ~avg(~a, ~b), avg rounding
        // up; so ~a, kept in place of a, is avg(~a, ~b) - x.
        __m128i not_a = ones;
        for (size_t i = 0; i + step <= size; i += step) {
            const __m128i not_b = _mm_xor_si128(load_pixel<step>(b + i), ones);
            not_a = _mm_sub_epi8(_mm_avg_epu8(not_a, not_b), load_pixel<step>(x + i));
            store_pixel<step>(x + i, _mm_xor_si128(not_a, ones));
        }
    } else {
        __m128i a = zero, c = zero;
        for (size_t i = 0; i + step <= size; i += step) {
            const __m128i up = wide_pixel<step>(b + i);
            a = paeth_next(a, c, up, wide_pixel<step>(x + i));
            c = up;
            store_pixel<step>(x + i, _mm_packus_epi16(a, zero));
        }
    }
}

// Two Paeth lines at once, the second a pixel behind the first, so that
// the pixel above it has just been undone: the low half of each vector
// works on the first line, the high half on the second, and the two
// chains of left neighbours run side by side.  `size` is a whole number
// of pixels, at least one.
template <size_t step>
void unfilter_paeth_pair(uint8_t* x0, uint8_t* x1, const uint8_t* b, size_t size) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;  // halves: a pixel of each line, and the pixels above them
    // Pixel i of the first line, i - 1 of the second; zeros stand for a
    // pixel that is not there (the second line's before its first, which
    // then comes out as zeros, the pixels to its left and above left).
    const auto next_pair = [&](__m128i first_raw, __m128i first_up, __m128i second_raw) {
        const __m128i up = _mm_unpacklo_epi64(first_up, a);
        a = paeth_next(a, c, up, _mm_unpacklo_epi64(first_raw, second_raw));
        c = up;
        return _mm_packus_epi16(a, zero);  // the first line's pixel in bytes 0-3, the second's in 4-7
    };
    store_pixel<step>(x0, next_pair(wide_pixel<step>(x0), wide_pixel<step>(b), zero));
    for (size_t i = step; i < size; i += step) {
        const __m128i both = next_pair(wide_pixel<step>(x0 + i), wide_pixel<step>(b + i), wide_pixel<step>(x1 + i - step));
        store_pixel<step>(x0 + i, both);
        store_pixel<step>(x1 + i - step, _mm_srli_si128(both, 4));
    }
    store_pixel<step>(x1 + size - step, _mm_srli_si128(next_pair(zero, zero, wide_pixel<step>(x1 + size - step)), 4));
}

template <size_t step>
void unfilter_pixels(uint8_t type, uint8_t* x, const uint8_t* b, size_t size) {
    if (type == png_filter_sub) unfilter_pixels<png_filter_sub, step>(x, b, size);
    else if (type == png_filter_average) unfilter_pixels<png_filter_average, step>(x, b, size);
    else unfilter_pixels<png_filter_paeth, step>(x, b, size);
}
#endif

bool vector_filters = true;  // png_use_vector_filters

// Two lines of `size` bytes, one after the other, both Paeth, of 3- or
// 4-byte pixels: undone together, true; false (nothing done) for others.
bool unfiltered_as_pair(uint8_t* line, uint8_t* next, const uint8_t* above, size_t size, size_t step) {
#ifdef __SSE2__
    if (!vector_filters || line[0] != png_filter_paeth || next[0] != png_filter_paeth) return false;
    if (step == 3) unfilter_paeth_pair<3>(line + 1, next + 1, above, size);
    else if (step == 4) unfilter_paeth_pair<4>(line + 1, next + 1, above, size);
    else return false;
    return true;
#else
    return false;
#endif
}

// Undoes the filter of one scan line of `size` bytes in place, against the
// unfiltered line above it; false for an unknown filter type.  A line of
// pixels under 8 bits filters byte by byte; otherwise its size is a whole
// number of pixels.
bool unfilter_line(uint8_t type, uint8_t* x, const uint8_t* b, size_t size, size_t step) {
    if (type == png_filter_none) return true;
    if (type == png_filter_up) {
        for (size_t i = 0; i < size; ++i) x[i] = static_cast<uint8_t>(x[i] + b[i]);
        return true;
    }
    if (type > png_filter_paeth) return false;
#ifdef __SSE2__
    if (vector_filters && (step == 3 || step == 4)) {
        if (step == 3) unfilter_pixels<3>(type, x, b, size);
        else unfilter_pixels<4>(type, x, b, size);
        return true;
    }
#endif
    switch (step) {
        case 1: unfilter_left<1>(type, x, b, size); break;
        case 2: unfilter_left<2>(type, x, b, size); break;
        case 3: unfilter_left<3>(type, x, b, size); break;
        case 4: unfilter_left<4>(type, x, b, size); break;
        case 6: unfilter_left<6>(type, x, b, size); break;
        default: unfilter_left<8>(type, x, b, size); break;
    }
    return true;
}

// A batch of the stream's lines unfiltered against `above`, which then
// holds the batch's last line for the next; returns the sound lines.
uint32_t unfilter_batch(uint8_t* lines, uint32_t count, uint32_t line_size, std::vector<uint8_t>& above,
                        uint32_t step) {
    const uint32_t sound = png_unfilter_lines(lines, count, line_size, above.data(), step);
    std::memcpy(above.data(), lines + size_t(count - 1) * line_size + 1, line_size - 1);
    return sound;
}

// ------------------------------------------------------------- stream ---

// Room for `size` bytes and the slack after them; false when it can't be
// had.
bool make_room(png_line_room& room, size_t size) {
    room.bytes.reset(static_cast<uint8_t*>(std::malloc(size + batch_slack)));
    room.size = room.bytes ? size : 0;
    return room.bytes != nullptr;
}

// `lines` of `line_size` bytes inflated into the room: the bytes after
// them, which a reader of the last line may load, are cleared.
void end_lines(uint8_t* room, uint32_t lines, uint32_t line_size) {
    std::memset(room + size_t(lines) * line_size, 0, batch_slack);
}

// The IDAT chunk at `at`, inside the file; false for any other chunk or
// one that runs past the end.
bool idat_at(const uint8_t* file, size_t size, size_t at, png_chunk& chunk) {
    return png_chunk_at(file, size, at, chunk) && png_is_type(chunk, "IDAT");
}

// The zlib header's window code (log2 of the window less 8), read from the
// first IDAT on (the header may itself be cut over IDAT chunks), or -1
// when the header is missing or not one PNG allows.
int zlib_window(const uint8_t* file, size_t size, size_t first_idat) {
    uint8_t header[2];
    png_chunk chunk;
    bool in_chunk = false;
    uint32_t next = 0;  // the next byte of the chunk's data
    size_t at = first_idat;
    for (uint8_t& byte : header) {
        while (!in_chunk || next == chunk.length) {
            if (!idat_at(file, size, at, chunk)) return -1;
            at = png_after(chunk);
            next = 0;
            in_chunk = true;
        }
        byte = chunk.data[next++];
    }
    if ((header[0] & 0x0F) != png_zlib_deflate || header[0] >> 4 > png_zlib_largest_window ||
        (uint32_t(header[0]) << 8 | header[1]) % 31 != 0 || (header[1] & png_zlib_dictionary_flag) != 0)
        return -1;
    return header[0] >> 4;
}

// The next IDAT of the run as the inflater's input; false when the chunk
// after the one read is not an IDAT (the data is cut there).
bool next_input(png_inflater& r) {
    png_chunk chunk;
    if (!idat_at(r.file, r.file_size, r.next_chunk, chunk)) return false;
    r.next_chunk = png_after(chunk);
    if (r.by_zlib) {
        r.zlib.next_in = const_cast<Bytef*>(chunk.data);  // zlib only reads through next_in
        r.zlib.avail_in = chunk.length;
    } else {
        r.isal.next_in = const_cast<uint8_t*>(chunk.data);  // and so does ISA-L
        r.isal.avail_in = chunk.length;
    }
    return true;
}

// The inflater at the first IDAT, past the zlib header; false when the
// header is missing or wrong.  ISA-L is given the deflate data after the
// header and checks the Adler-32; zlib reads the header itself.
bool start_inflater(png_inflater& r, const uint8_t* file, size_t size, size_t first_idat) {
    const int window = zlib_window(file, size, first_idat);
    if (window < 0) return false;
    r.file = file;
    r.file_size = size;
    r.next_chunk = first_idat;
    r.by_zlib = window != png_zlib_largest_window;
    if (r.by_zlib) {
        if (inflateInit2(&r.zlib, 0) != Z_OK) return false;  // 0: the header's window
        r.zlib_open = true;
        return true;
    }
    isal_inflate_init(&r.isal);
    r.isal.crc_flag = ISAL_ZLIB_NO_HDR_VER;
    for (int skipped = 0; skipped < 2; ++skipped) {
        while (r.isal.avail_in == 0)
            if (!next_input(r)) return false;
        ++r.isal.next_in;
        --r.isal.avail_in;
    }
    return true;
}

enum class inflated { full, ended, trouble };

// Inflates into out[0, size), at most 4 GiB less one: full, or the stream
// ended first (its checksum right), or trouble: an error, or the run of
// IDAT chunks ending first.
inflated inflate_part(png_inflater& r, uint8_t* out, uint32_t size) {
    if (r.by_zlib) {
        z_stream& z = r.zlib;
        z.next_out = out;
        z.avail_out = size;
        while (z.avail_out > 0) {
            if (r.ended) return inflated::ended;
            while (z.avail_in == 0)
                if (!next_input(r)) return inflated::trouble;
            const int status = inflate(&z, Z_NO_FLUSH);
            if (status == Z_STREAM_END) r.ended = true;
            else if (status != Z_OK) return inflated::trouble;
        }
        return inflated::full;
    }
    inflate_state& f = r.isal;
    f.next_out = out;
    f.avail_out = size;
    while (f.avail_out > 0) {
        if (r.ended) return inflated::ended;
        if (isal_inflate(&f) < 0) return inflated::trouble;
        if (f.block_state == ISAL_BLOCK_FINISH) r.ended = true;
        // Short of output and not at the end: it needs the next chunk.
        else if (f.avail_out > 0 && (f.avail_in != 0 || !next_input(r))) return inflated::trouble;
    }
    return inflated::full;
}

inflated inflate_into(png_inflater& r, uint8_t* out, size_t size) {
    constexpr size_t part = size_t(1) << 30;
    for (; size > part; out += part, size -= part)
        if (const inflated how = inflate_part(r, out, part); how != inflated::full) return how;
    return inflate_part(r, out, static_cast<uint32_t>(size));
}

// Inflates the rest of the stream into `scratch`, dropped: true when it
// ends right.
bool inflate_to_end(png_inflater& r, const png_line_room& scratch) {
    inflated how;
    do how = inflate_into(r, scratch.data(), scratch.size);
    while (how == inflated::full);
    return how == inflated::ended;
}

// True when some of the lines use the filters that cost most to undo,
// Average and Paeth, whose every byte waits on the one to its left and
// on a sum or a choice: from such a batch on, an image's lines are best
// undone off the decoder's thread, in the inflating thread's cache on two
// cores, or by the filter thread on three or more.  Sub, Up and none cost
// little next to the inflate, and are left to the decoder, which the
// inflating thread would otherwise hold up on an image that inflates
// slowly.
bool costly_filters(const uint8_t* lines, uint32_t count, uint32_t line_size) {
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t type = lines[size_t(k) * line_size];
        if (type == png_filter_average || type == png_filter_paeth) return true;
    }
    return false;
}

// Waits until the decoder has unfiltered the `batches` before the first
// batch unfiltered ahead of it, and copies its last line into
// filter_above; false when told to stop.  The decoder leaves that line
// alone from then on: every later batch comes to it unfiltered.
bool take_decoder_above(png_inflate_ahead& a, std::unique_lock<std::mutex>& hold, std::condition_variable& wake,
                        uint64_t batches) {
    wake.wait(hold, [&] { return a.stop || a.decoder_unfiltered >= batches; });
    if (a.stop) return false;
    a.filter_above = a.decoder_above;
    return true;
}

// The thread that inflates ahead: batches into the slots in turn, each
// once the decoder has given it back, then the rest of the stream.  From
// the first batch with costly filters on, every batch is unfiltered by
// the filter thread, or here, while in cache, when there is none; the
// decoder unfilters the batches before it.  A line of an unknown filter
// type ends its batch's sound lines, and the work of the thread that
// found it.
void inflate_ahead(png_inflate_ahead* a) {
    uint32_t left = a->lines;
    bool costly = false, here = false;
    // The line above the batch: zeros, then the last of the batch before,
    // which stays in its slot until this thread fills that slot again.
    const uint8_t* above = a->zeros.data();
    const auto lines_over = [a] {
        {
            std::lock_guard<std::mutex> hold(a->lock);
            a->lines_over = true;
        }
        a->filter_wake.notify_all();
    };
    for (uint64_t k = 0; left > 0; ++k) {
        png_inflate_ahead::slot& s = a->slots[k % a->slot_count];
        {
            std::unique_lock<std::mutex> hold(a->lock);
            a->changed.wait(hold, [&] { return a->stop || a->inflated - a->taken < a->slot_count; });
            if (a->stop) return;
        }
        const uint32_t n = std::min(a->batch_lines, left);
        const bool full = inflate_into(a->reader, s.bytes, size_t(n) * a->line_size) == inflated::full;
        end_lines(s.bytes, n, a->line_size);
        if (!costly && full && costly_filters(s.bytes, n, a->line_size)) {
            costly = true;
            here = !a->filter_thread_started;
            std::unique_lock<std::mutex> hold(a->lock);
            a->unfiltered_from = k;
            a->filter_wake.notify_all();
            if (here && k > 0) {
                if (!take_decoder_above(*a, hold, a->changed, k)) return;
                above = a->filter_above.data();
            }
        }
        const bool by_filter_thread = costly && !here;
        const uint32_t sound = full && here ? png_unfilter_lines(s.bytes, n, a->line_size, above, a->filter_step) : n;
        above = s.bytes + size_t(n - 1) * a->line_size + 1;
        {
            std::lock_guard<std::mutex> hold(a->lock);
            s.lines = n;
            s.sound = sound;
            s.unfiltered = here;
            s.trouble = !full;
            ++a->inflated;
            if (!by_filter_thread) {
                ++a->produced;
                a->done = !full || sound < n;
            }
        }
        if (by_filter_thread) a->filter_wake.notify_all();
        else a->changed.notify_all();
        if (!full || sound < n) return lines_over();
        left -= n;
    }
    lines_over();
    inflated how = inflated::full;
    while (how == inflated::full) {
        {
            std::lock_guard<std::mutex> hold(a->lock);
            if (a->stop) return;
        }
        how = inflate_into(a->reader, a->tail.data(), a->tail.size);
    }
    {
        std::lock_guard<std::mutex> hold(a->lock);
        a->tail_sound = how == inflated::ended;
        a->done = true;
    }
    a->changed.notify_all();
}

// The filter thread: from the first batch with costly filters on, each
// batch inflated is unfiltered against the last line of the one before
// (kept here, since the slot that held it may be filled again meanwhile;
// for the first, the decoder's, once it has undone the batch before) and
// handed to the decoder; it ends once the inflating thread hands on no
// more batches without such a batch, and after a batch of trouble or of
// a line of an unknown filter type.
void filter_ahead(png_inflate_ahead* a) {
    uint64_t first;
    {
        std::unique_lock<std::mutex> hold(a->lock);
        a->filter_wake.wait(hold, [&] { return a->stop || a->unfiltered_from != a->no_batch || a->lines_over; });
        first = a->unfiltered_from;
        if (a->stop || first == a->no_batch || !take_decoder_above(*a, hold, a->filter_wake, first)) return;
    }
    for (uint64_t k = first; k < a->batches; ++k) {
        png_inflate_ahead::slot& s = a->slots[k % a->slot_count];
        uint32_t n;
        bool trouble;
        {
            std::unique_lock<std::mutex> hold(a->lock);
            a->filter_wake.wait(hold, [&] { return a->stop || a->inflated > k; });
            if (a->stop) return;
            n = s.lines;
            trouble = s.trouble;
        }
        // The slot is this thread's until it is handed on.
        const uint32_t sound = trouble ? 0 : unfilter_batch(s.bytes, n, a->line_size, a->filter_above, a->filter_step);
        {
            std::lock_guard<std::mutex> hold(a->lock);
            s.sound = sound;
            s.unfiltered = true;
            ++a->produced;
            if (trouble || sound < n) a->done = true;
        }
        a->changed.notify_all();
        if (trouble || sound < n) return;
    }
}

// Up to `want` lines from the batch in hand, the one before given back
// once all its lines were handed out; false when the thread met trouble
// there.
bool lines_ahead(png_stream& s, uint32_t want, uint8_t*& out, uint32_t& got) {
    png_inflate_ahead& a = *s.ahead;
    std::unique_lock<std::mutex> hold(a.lock);
    if (s.slot_line > 0 && s.slot_line == a.slots[a.taken % a.slot_count].lines) {
        ++a.taken;
        s.slot_line = 0;
        a.changed.notify_all();
    }
    a.changed.wait(hold, [&] { return a.produced > a.taken; });
    png_inflate_ahead::slot& slot = a.slots[a.taken % a.slot_count];
    if (slot.trouble) return false;
    if (!slot.unfiltered) {
        // The thread leaves the slot alone until it is given back.
        hold.unlock();
        slot.sound = unfilter_batch(slot.bytes, slot.lines, a.line_size, a.decoder_above, a.filter_step);
        hold.lock();
        slot.unfiltered = true;
        // The batch after it may wait for its last line.
        if (++a.decoder_unfiltered == a.unfiltered_from) {
            a.filter_wake.notify_all();
            a.changed.notify_all();
        }
    }
    if (s.slot_line == slot.sound) return false;
    got = std::min(want, slot.sound - s.slot_line);
    out = slot.bytes + size_t(s.slot_line) * a.line_size;
    s.slot_line += got;
    return true;
}

// The inflater on a thread of its own, set up and past the header; false
// (nothing started) when no thread can be had.
bool start_ahead(png_stream& s, const uint8_t* file, size_t size, size_t first_idat, uint32_t line_size,
                 uint32_t lines, uint32_t filter_step, unsigned threads) {
    auto a = std::make_unique<png_inflate_ahead>();
    if (!start_inflater(a->reader, file, size, first_idat)) return false;
    a->line_size = line_size;
    a->lines = lines;
    a->filter_step = filter_step;
    a->zeros.assign(line_size, 0);
    a->batch_lines = png_lines_per_batch(line_size);
    // Only the slots the image's batches reach are ever filled.
    a->batches = (lines + a->batch_lines - 1) / a->batch_lines;
    // One large block for the slots, each a whole number of cache lines:
    // on 4 KiB pages, the inflating thread faulted each page in as it
    // first inflated into it.
    const size_t slot_size = (size_t(a->batch_lines) * line_size + batch_slack + 63) / 64 * 64;
    const uint32_t slots_used = std::min(a->batches, a->slot_count);
    a->slot_room.bytes.reset(static_cast<uint8_t*>(allocate_large_block(slots_used * slot_size)));
    if (!a->slot_room.bytes) return false;
    a->slot_room.size = slots_used * slot_size;
    for (uint32_t k = 0; k < slots_used; ++k) a->slots[k].bytes = a->slot_room.data() + k * slot_size;
    if (!make_room(a->tail, batch_bytes)) return false;
    // The threads allocate nothing, but would be given a heap of their own.
    share_one_heap();
    const ending_signals_blocked held;
    png_inflate_ahead* ahead = a.get();
    // The filter thread first, so that the inflating thread knows from
    // its start whether there is one; without it the inflating thread
    // unfilters.
    a->decoder_above.assign(line_size, 0);
    a->filter_above.assign(line_size, 0);
    if (threads >= 3) {
        try {
            a->filter_thread = std::thread(filter_ahead, ahead);
            a->filter_thread_started = true;
            join_at_exit(a->filter_thread, [ahead] { stop_inflating(*ahead); });
        } catch (const std::system_error&) {
        }
    }
    try {
        a->thread = std::thread(inflate_ahead, ahead);
    } catch (const std::system_error&) {
        return false;
    }
    join_at_exit(a->thread, [ahead] { stop_inflating(*ahead); });
    s.ahead = std::move(a);
    return true;
}

}  // namespace

uint32_t png_unfilter_lines(uint8_t* lines, uint32_t count, uint32_t line_size, const uint8_t* above, uint32_t step) {
    const size_t bytes = line_size - 1;
    for (uint32_t k = 0; k < count; ++k) {
        uint8_t* line = lines + size_t(k) * line_size;
        if (k + 1 < count && unfiltered_as_pair(line, line + line_size, above, bytes, step)) {
            above = line + line_size + 1;
            ++k;
            continue;
        }
        if (!unfilter_line(line[0], line + 1, above, bytes, step)) return k;
        above = line + 1;
    }
    return count;
}

void png_use_vector_filters(bool on) { vector_filters = on; }

uint32_t png_lines_per_batch(uint32_t size) {
    return std::max<uint32_t>(1, static_cast<uint32_t>(batch_bytes / std::max<uint32_t>(1, size)));
}

bool png_stream_start(png_stream& s, const uint8_t* file, size_t file_size, size_t first_idat, uint32_t line_size,
                      uint32_t lines, uint32_t filter_step, unsigned threads) {
    s = png_stream{};
    s.line_size = line_size;
    s.lines_left = lines;
    s.filter_step = filter_step;
    s.above.assign(line_size, 0);
    // A thread pays only when there is more than one batch to inflate: the
    // first is waited for in any case.
    if (threads >= 2 && lines > png_lines_per_batch(line_size) &&
        start_ahead(s, file, file_size, first_idat, line_size, lines, filter_step, threads))
        return true;
    s.inflater = std::make_unique<png_inflater>();
    if (!start_inflater(*s.inflater, file, file_size, first_idat)) return false;
    const size_t batch = lines > 0 ? size_t(std::min(lines, png_lines_per_batch(line_size))) * line_size : 0;
    return make_room(s.lines, std::max(batch, batch_bytes));
}

const uint8_t* png_stream_lines(png_stream& s, uint32_t want, uint32_t& got) {
    got = 0;
    uint8_t* out = s.lines.data();
    if (s.ahead) return lines_ahead(s, want, out, got) ? out : nullptr;
    if (s.batch_next == s.batch_lines) {
        const uint32_t n = std::min(s.lines_left, png_lines_per_batch(s.line_size));
        if (n == 0 || inflate_into(*s.inflater, out, size_t(n) * s.line_size) != inflated::full) return nullptr;
        end_lines(s.lines.data(), n, s.line_size);
        s.batch_sound = unfilter_batch(out, n, s.line_size, s.above, s.filter_step);
        s.lines_left -= n;
        s.batch_lines = n;
        s.batch_next = 0;
    }
    if (s.batch_next == s.batch_sound) return nullptr;
    got = std::min(want, s.batch_sound - s.batch_next);
    out += size_t(s.batch_next) * s.line_size;
    s.batch_next += got;
    return out;
}

bool png_stream_read(png_stream& s, uint8_t* out, size_t size) {
    return s.inflater && inflate_into(*s.inflater, out, size) == inflated::full;
}

bool png_stream_finish(png_stream& s) {
    if (s.ahead) {
        png_inflate_ahead& a = *s.ahead;
        std::unique_lock<std::mutex> hold(a.lock);
        a.changed.wait(hold, [&] { return a.done; });
        return a.tail_sound;
    }
    return s.inflater && inflate_to_end(*s.inflater, s.lines);
}
