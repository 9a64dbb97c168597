// The streaming PNG encoder (see png_encoder.h).
//
// How the slices are coded was chosen by measurement on sprite sheets and
// drawn art (bench/png_bench.cpp, bench/README.md): ISA-L's igzip at
// level 1 is several times faster than zlib at any level, and the Sub filter
// gives the smallest files of the fixed filters at no cost worth a per-row
// choice.  On noisy or photographic content igzip's fast matcher takes far
// matches of 3 or 4 bytes that cost more than the literals they replace;
// there a 256-byte window gives 10% smaller files, while drawn art with
// repeated shapes needs the whole 32 KiB window.  So the first sixteenth of
// each slice is coded with both, and the slice with the one that did better:
// on the pictures measured this gives the same sizes as coding each slice
// both ways and keeping the shorter, in little more than the time of one.
#include "imaging/png_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "base/byte_order.h"
#include "base/crc32.h"
#include "base/worker_pool.h"
#include "imaging/png_format.h"

namespace {

constexpr uint32_t png_level = 1;
constexpr uint16_t long_window_bits = 15;  // 32 KiB
constexpr uint16_t short_window_bits = 8;  // 256 bytes
constexpr size_t slice_least_bytes = size_t(128) << 10;
// Rows per round of coding: slices are joined and written out after each.
constexpr int32_t round_rows = 256;
// A slice holds less than twice slice_least_bytes of scan lines, or one row,
// so that its IDAT chunk stays far below the longest a chunk may be.
static_assert(2 * slice_least_bytes + 3 * size_t(png_largest_side) + 1 < png_longest_chunk / 2,
              "slices fit a chunk");

size_t line_bytes(int32_t width) { return 1 + 3 * static_cast<size_t>(width); }

// A chunk is opened with its length and type, its data appended to `out`,
// and closed with the CRC of what follows the length.
size_t open_chunk(std::vector<uint8_t>& out, const char (&type)[5], uint32_t length) {
    append_be32(out, length);
    const size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    return at;
}
void close_chunk(std::vector<uint8_t>& out, size_t at) { append_be32(out, crc32_of(out.data() + at, out.size() - at)); }

// One row of working pixels as a scan line with the Sub filter: the filter
// type, then red, green and blue of each pixel less those of the pixel to
// its left (none left of the first).  Returns the end.
uint8_t* sub_filter_row(const uint32_t* row, int32_t width, uint8_t* out) {
    *out++ = png_filter_sub;
    uint32_t left = 0;
    for (int32_t x = 0; x < width; ++x, out += 3) {
        const uint32_t pixel = row[x];
        out[0] = static_cast<uint8_t>((pixel >> 16) - (left >> 16));
        out[1] = static_cast<uint8_t>((pixel >> 8) - (left >> 8));
        out[2] = static_cast<uint8_t>(pixel - left);
        left = pixel;
    }
    return out;
}

// Deflates `size` bytes into `buffer` from `at` on as one stream: ended on
// a byte boundary (a full flush) or, for the image's last slice, with the
// final block.  Returns where the stream ends; the buffer only grows, so
// that its bytes are not cleared again for every slice.
size_t deflate_lines(png_coder& c, const uint8_t* lines, size_t size, bool last, uint16_t window_bits,
                     std::vector<uint8_t>& buffer, size_t at) {
    isal_zstream& s = c.stream;
    isal_deflate_init(&s);
    s.level = png_level;
    s.level_buf = c.level_buffer.data();
    s.level_buf_size = static_cast<uint32_t>(c.level_buffer.size());
    s.hist_bits = window_bits;
    s.end_of_stream = last;
    s.flush = last ? NO_FLUSH : FULL_FLUSH;
    s.next_in = const_cast<uint8_t*>(lines);
    s.avail_in = static_cast<uint32_t>(size);
    // Stored blocks bound what deflate adds to its input.
    buffer.resize(std::max(buffer.size(), at + size + size / 1024 + 256));
    s.next_out = buffer.data() + at;
    s.avail_out = static_cast<uint32_t>(buffer.size() - at);
    while (true) {
        if (isal_deflate(&s) != COMP_OK) throw std::runtime_error("igzip refused its settings");
        const bool done = last ? s.internal_state.state == ZSTATE_END : s.avail_in == 0 && s.avail_out > 0;
        if (done) return at + s.total_out;
        buffer.resize(2 * buffer.size());
        s.next_out = buffer.data() + at + s.total_out;
        s.avail_out = static_cast<uint32_t>(buffer.size() - at - s.total_out);
    }
}

void code_slice(const png_encoder& png, png_coder& c, png_slice& slice) {
    uint8_t* end = c.lines.data();
    for (int32_t y = 0; y < slice.count; ++y) end = sub_filter_row(slice.rows + y * slice.stride, png.width, end);
    slice.size = static_cast<uint64_t>(end - c.lines.data());
    slice.adler = isal_adler32(1, c.lines.data(), slice.size);
    // The window is chosen on the slice's first sixteenth: the long one,
    // unless that leaves more than an eighth of it and the short one does
    // better.  (A thirty-second already chose wrongly on the sheet.)
    const size_t head = slice.size / 16;
    uint16_t window_bits = long_window_bits;
    const size_t long_size = deflate_lines(c, c.lines.data(), head, false, long_window_bits, c.trial, 0);
    if (long_size > head / 8 && deflate_lines(c, c.lines.data(), head, false, short_window_bits, c.trial, 0) < long_size)
        window_bits = short_window_bits;

    const size_t start = 8 + (slice.first ? sizeof png_zlib_header : 0);
    slice.coded = deflate_lines(c, c.lines.data(), slice.size, slice.last, window_bits, slice.data, start);
    uint8_t* chunk = slice.data.data();
    put_be32(chunk, static_cast<uint32_t>(slice.coded - 8 + (slice.last ? 4 : 0)));
    std::memcpy(chunk + 4, "IDAT", 4);
    if (slice.first) std::memcpy(chunk + 8, png_zlib_header, sizeof png_zlib_header);
    slice.crc = crc32_of(chunk + 4, slice.coded - 4);
}

// Codes the queued slices on the pool's threads, a task for each coder
// taking slices until none is left, then appends their chunks in order.
// What a task throws comes back from parallel_for.
void code_round(png_encoder& png, std::vector<uint8_t>& out) {
    if (png.queued == 0) return;
    std::atomic<size_t> next{0};
    const int64_t tasks = static_cast<int64_t>(std::min(png.coders.size(), png.queued));
    parallel_for(tasks, [&](int64_t t) {
        for (size_t i; (i = next.fetch_add(1)) < png.queued;) code_slice(png, png.coders[t], png.slices[i]);
    });

    // The chunks were made on the threads; the last rows' takes the Adler-32
    // of all the scan lines.
    for (size_t i = 0; i < png.queued; ++i) {
        const png_slice& slice = png.slices[i];
        out.insert(out.end(), slice.data.data(), slice.data.data() + slice.coded);
        png.adler = adler32_join(png.adler, slice.adler, slice.size);
        uint32_t crc = slice.crc;
        if (slice.last) {
            uint8_t adler[4];
            put_be32(adler, png.adler);
            out.insert(out.end(), adler, adler + 4);
            crc = crc32_of(adler, 4, crc);
        }
        append_be32(out, crc);
    }
}

// Queues the next slice of the round: `count` rows from `rows`.
void add_slice(png_encoder& png, const uint32_t* rows, size_t stride, int32_t count) {
    if (png.queued == png.slices.size()) png.slices.emplace_back();
    png_slice& slice = png.slices[png.queued++];
    slice.rows = rows;
    slice.stride = stride;
    slice.count = count;
    slice.first = png.rows_in == count;
    slice.last = png.rows_in == png.height;
}

}  // namespace

uint32_t adler32_join(uint32_t adler_a, uint32_t adler_b, uint64_t size_b) {
    // The low half of an Adler-32 is 1 + the sum of the bytes, the high half
    // the sum of the low half after each byte, both modulo 65521: B's bytes
    // after A's add A's low half - 1 to each of B's len(B) running sums.
    constexpr uint64_t m = 65521;
    const uint64_t low_a = adler_a & 0xFFFF, high_a = adler_a >> 16;
    const uint64_t low_b = adler_b & 0xFFFF, high_b = adler_b >> 16;
    const uint64_t low = (low_a + low_b + m - 1) % m;
    const uint64_t high = (high_a + high_b + (size_b % m) * ((low_a + m - 1) % m)) % m;
    return static_cast<uint32_t>(high << 16 | low);
}

bool png_begin(png_encoder& png, int32_t width, int32_t height, uint32_t transparent_rgb, std::vector<uint8_t>& out,
               int threads) {
    if (width < 1 || height < 1 || width > png_largest_side || height > png_largest_side) return false;
    png = png_encoder();
    png.width = width;
    png.height = height;
    png.slice_rows = 1;
    while (png.slice_rows < round_rows && png.slice_rows * line_bytes(width) < slice_least_bytes) png.slice_rows *= 2;
    png.waiting.resize(static_cast<size_t>(png.slice_rows) * static_cast<size_t>(width));

    // No more threads than slices in a round, or in the image.
    const int32_t slices = std::min(round_rows, height + png.slice_rows - 1) / png.slice_rows;
    if (threads <= 0) threads = static_cast<int>(pool_threads());
    png.coders.resize(static_cast<size_t>(std::min(threads, slices)));
    for (png_coder& c : png.coders) {
        c.level_buffer.resize(ISAL_DEF_LVL1_DEFAULT);
        c.lines.resize(static_cast<size_t>(png.slice_rows) * line_bytes(width));
    }

    out.insert(out.end(), png_signature, png_signature + sizeof png_signature);
    size_t at = open_chunk(out, "IHDR", png_ihdr_size);
    append_be32(out, static_cast<uint32_t>(width));
    append_be32(out, static_cast<uint32_t>(height));
    const uint8_t ihdr_rest[5] = {8, png_colour_rgb, 0, 0, 0};  // 8 bits, deflate, filters per line, no interlace
    out.insert(out.end(), ihdr_rest, ihdr_rest + sizeof ihdr_rest);
    close_chunk(out, at);
    // tRNS for RGB: the one transparent colour, 16 bits a channel.
    at = open_chunk(out, "tRNS", png_rgb_key_size);
    const uint8_t key[png_rgb_key_size] = {0, uint8_t(transparent_rgb >> 16), 0, uint8_t(transparent_rgb >> 8), 0,
                            uint8_t(transparent_rgb)};
    out.insert(out.end(), key, key + sizeof key);
    close_chunk(out, at);
    return true;
}

bool png_add_band(png_encoder& png, const uint32_t* rows, size_t stride, int32_t count, std::vector<uint8_t>& out) {
    if (count < 0 || count > png.height - png.rows_in) return false;
    const int32_t per_slice = png.slice_rows;
    const size_t width = static_cast<size_t>(png.width);
    auto take = [&](int32_t n) {
        rows += n * stride;
        count -= n;
        png.rows_in += n;
    };
    while (count > 0) {
        png.queued = 0;
        if (png.waiting_rows > 0) {
            const int32_t n = std::min(count, per_slice - png.waiting_rows);
            for (int32_t y = 0; y < n; ++y)
                std::memcpy(&png.waiting[(png.waiting_rows + y) * width], rows + y * stride, width * 4);
            png.waiting_rows += n;
            take(n);
            if (png.waiting_rows < per_slice && png.rows_in < png.height) return true;
            add_slice(png, png.waiting.data(), width, png.waiting_rows);
            png.waiting_rows = 0;
        }
        // Whole slices straight from the band, and the image's last rows.
        while (png.queued < size_t(round_rows / per_slice) && count > 0 &&
               (count >= per_slice || count == png.height - png.rows_in)) {
            const int32_t n = std::min(count, per_slice);
            const uint32_t* first = rows;
            take(n);
            add_slice(png, first, stride, n);
        }
        code_round(png, out);
        // The first rows of a slice this band does not finish wait for the next.
        if (count > 0 && count < per_slice && count < png.height - png.rows_in) {
            for (int32_t y = 0; y < count; ++y) std::memcpy(&png.waiting[y * width], rows + y * stride, width * 4);
            png.waiting_rows = count;
            take(count);
        }
    }
    return true;
}

bool png_end(png_encoder& png, std::vector<uint8_t>& out) {
    if (png.rows_in != png.height) return false;
    close_chunk(out, open_chunk(out, "IEND", 0));
    return true;
}
