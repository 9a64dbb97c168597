// PCX files: a 128-byte header, then each scan line run-length coded on its
// own: a byte of the form 11nnnnnn repeats the next byte nnnnnn times, any
// other byte stands for itself.  A scan line holds the planes one after the
// other, each bytes-per-line long (often padded past the image's width).
// 8-bit single-plane images keep a 256-colour palette after a 0x0C byte at
// the very end of the file; images of up to 16 colours (1, 2 or 4 bits,
// packed or in up to four 1-bit planes) use the 16 entries in the header;
// 8-bit three-plane images are true colour, red, green and blue planes.
#include <algorithm>
#include <cstring>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/byte_order.h"
#include "base/worker_pool.h"
#include "imaging/image_readers.h"
#include "imaging/pcx_format.h"

namespace {

// One scan line of `total` bytes from `in` into `out`, or passed over when
// `out` is null; a run that would cross the line's end is cut there.  False
// when the data ends first.
bool read_scan_line(byte_cursor& in, uint8_t* out, size_t total, bool compressed) {
    if (!compressed) {
        const uint8_t* src = take_bytes(in, total);
        if (!src) return false;
        if (out) std::memcpy(out, src, total);
        return true;
    }
    const uint8_t* p = in.data + in.pos;
    const uint8_t* const end = in.data + in.size;
    size_t i = 0;
    while (i < total) {
        if (p == end) return false;
        const uint8_t b = *p++;
        if ((b & pcx_run_mark) != pcx_run_mark) {
            if (out) out[i] = b;
            ++i;
            continue;
        }
        if (p == end) return false;
        const size_t n = std::min<size_t>(b & pcx_run_count, total - i);
        if (out) std::memset(out + i, *p, n);
        ++p;
        i += n;
    }
    in.pos = static_cast<size_t>(p - in.data);
    return true;
}

// Where each scan line's codes start.  Walking the codes is serial by
// nature (a byte is a count or a value by what came before it), but two
// things make it fast.  The byte after any byte below 0xC0 starts a code,
// whatever came before (that byte was a code of its own or the value of a
// run), so the data is cut into pieces at such bytes, a few for each of the
// pool's threads.  And in a run of bytes 0xC0 or above that starts a code,
// codes and values alternate, so the codes among 64 bytes are found all at
// once from which of them are 0xC0 or above.  What each 64 bytes stand for
// is added up on the pool's threads; then, on those sums, the 64 bytes in
// which each line ends are found, and only their codes are walked one by
// one.  This gives the lines a walk from the top gives as long as no run
// crosses the end of a line (every encoder cuts its runs there); the first
// that does, or data that ends first, has the whole walked from the top.
constexpr size_t code_block = 64;
constexpr uint16_t block_starts_code = 0x8000;  // its first byte starts a code (else it is a run's value)

struct code_piece {
    size_t from = 0, to = 0;        // `from` starts a code
    std::vector<uint16_t> blocks;  // what each 64 bytes from `from` stand for, with block_starts_code
    uint64_t tail = 0;              // the same for the bytes after the last whole block
    bool tail_starts = true;
};

#ifdef __SSE2__
// The 16 bytes of a vector set to 0xFF where the bits of `bits` are set.
inline __m128i bytes_of_bits(uint32_t bits) {
    const __m128i select = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    const __m128i spread = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(bits)),
                                              _mm_set1_epi8(static_cast<char>(bits >> 8)));
    return _mm_cmpeq_epi8(_mm_and_si128(spread, select), select);
}

// What the codes that start in the 64 bytes at p stand for; `starts`: p[0]
// starts a code, then whether p[64] does.
uint32_t add_up_block(const uint8_t* p, bool& starts) {
    const __m128i top = _mm_set1_epi8(static_cast<char>(pcx_run_mark));
    __m128i lanes[4];
    uint64_t high = 0;  // bytes 0xC0 or above
    for (int i = 0; i < 4; ++i) {
        lanes[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(lanes[i], top), top)));
        high |= uint64_t(bits) << (16 * i);
    }
    // Each run of high bytes left once byte 0 is taken out if it is a
    // value starts a code; its codes are at even distances from its start.
    const uint64_t even = 0x5555555555555555ull;
    const uint64_t value_0 = starts ? 0 : 1;
    const uint64_t runs = high & ~value_0;
    const uint64_t run_starts = runs & ~(runs << 1);
    const uint64_t from_even = runs & ~(runs + (run_starts & even));  // the runs that start at even bytes
    const uint64_t counts = (from_even & even) | (runs & ~from_even & ~even);
    const uint64_t singles = ~high & ~(counts << 1 | value_0);
    const __m128i six_bits = _mm_set1_epi8(pcx_run_count), one = _mm_set1_epi8(1), zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (int i = 0; i < 4; ++i) {
        const __m128i run_bytes = _mm_and_si128(bytes_of_bits(uint32_t(counts >> (16 * i))), _mm_and_si128(lanes[i], six_bits));
        const __m128i single_bytes = _mm_and_si128(bytes_of_bits(uint32_t(singles >> (16 * i))), one);
        sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_or_si128(run_bytes, single_bytes), zero));
    }
    starts = (counts >> 63) == 0;
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum)));
}
#endif

// What the codes that start in [p, end) stand for, one code at a time; a
// run's count may be the last byte.
uint64_t add_up_codes(const uint8_t* p, const uint8_t* end, bool& starts) {
    uint64_t bytes = 0;
    for (; p < end; ++p) {
        if (!starts) {
            starts = true;
            continue;
        }
        const bool run = *p >= pcx_run_mark;
        bytes += run ? *p & pcx_run_count : 1;
        starts = !run;
    }
    return bytes;
}

void add_up_piece(const uint8_t* data, code_piece& piece) {
    bool starts = true;
    size_t at = piece.from;
    for (uint16_t& block : piece.blocks) {
        const uint16_t flag = starts ? block_starts_code : 0;
#ifdef __SSE2__
        block = static_cast<uint16_t>(add_up_block(data + at, starts) | flag);
#else
        block = static_cast<uint16_t>(add_up_codes(data + at, data + at + code_block, starts) | flag);
#endif
        at += code_block;
    }
    piece.tail_starts = starts;
    piece.tail = add_up_codes(data + at, data + piece.to, starts);
}

// Walks codes from p until they have stood for `target` bytes (counted in
// `done`): the code that reaches it ends a line, the next starts one.
// False when a run crosses it or the data ends first.
bool walk_to(const uint8_t*& p, const uint8_t* end, uint64_t& done, uint64_t target) {
    while (done < target) {
        if (p == end) return false;
        const uint8_t b = *p;
        if (b >= pcx_run_mark && end - p < 2) return false;
        done += b >= pcx_run_mark ? b & pcx_run_count : 1;
        p += b >= pcx_run_mark ? 2 : 1;
    }
    return done == target;
}

bool find_lines_in_pieces(const pcx_rows& rows, uint64_t line_bytes, uint64_t lines, std::vector<size_t>& starts) {
    constexpr size_t least_piece = size_t(1) << 18;
    const uint8_t* data = rows.in.data;
    const uint8_t* const end = data + rows.in.size;
    const size_t first = rows.in.pos, size = rows.in.size - first;
    const size_t wanted = std::max<size_t>(1, std::min<size_t>(size / least_piece, 4 * size_t(pool_threads())));
    std::vector<code_piece> pieces(1);
    pieces[0].from = first;
    for (size_t c = 1; c < wanted; ++c) {
        size_t at = first + c * (size / wanted);
        const size_t limit = first + (c + 1) * (size / wanted);
        while (at < limit && data[at - 1] >= pcx_run_mark) ++at;
        if (at == limit) continue;  // no byte below 0xC0 in the whole piece: joined to the one before
        pieces.back().to = at;
        pieces.emplace_back();
        pieces.back().from = at;
    }
    pieces.back().to = rows.in.size;
    for (code_piece& piece : pieces) piece.blocks.resize((piece.to - piece.from) / code_block);
    parallel_for(static_cast<int64_t>(pieces.size()), [&](int64_t c) { add_up_piece(data, pieces[c]); });

    // The blocks in order, each with the decoded bytes before it: the line
    // ends that fall in a block are found by walking its codes.
    starts[0] = first;
    uint64_t line = 1, done = 0;
    const auto find_ends = [&](size_t begin, bool begins_code, uint64_t bytes) {
        if (line >= lines || line * line_bytes > done + bytes) {
            done += bytes;
            return true;
        }
        const uint8_t* p = data + begin + (begins_code ? 0 : 1);
        uint64_t walked = done;
        for (; line < lines && line * line_bytes <= done + bytes; ++line) {
            if (!walk_to(p, end, walked, line * line_bytes)) return false;
            starts[line] = static_cast<size_t>(p - data);
        }
        done += bytes;
        return true;
    };
    for (const code_piece& piece : pieces) {
        size_t at = piece.from;
        for (const uint16_t block : piece.blocks) {
            if (!find_ends(at, block & block_starts_code, block & ~block_starts_code)) return false;
            at += code_block;
        }
        if (!find_ends(at, piece.tail_starts, piece.tail)) return false;
    }
    // The last line must end inside the data too.
    const uint8_t* p = data + starts[lines - 1];
    uint64_t walked = 0;
    return line == lines && walk_to(p, end, walked, line_bytes);
}

// Every scan line's start, or false when the data ends before the last.
bool find_scan_lines(pcx_rows& rows, uint64_t line_bytes, uint64_t lines) {
    rows.line_starts.assign(lines, 0);
    if (!rows.compressed) {
        for (uint64_t y = 0; y < lines; ++y) rows.line_starts[y] = rows.in.pos + y * line_bytes;
        return true;
    }
    if (find_lines_in_pieces(rows, line_bytes, lines, rows.line_starts)) return true;
    byte_cursor in = rows.in;
    for (uint64_t y = 0; y < lines; ++y) {
        rows.line_starts[y] = in.pos;
        if (!read_scan_line(in, nullptr, line_bytes, rows.compressed)) return false;
    }
    return true;
}

// Pixel x of a scan line of 1-, 2- or 4-bit planes: the planes' fields put
// together, the first plane lowest.
inline uint32_t planar_index(const uint8_t* line, const pcx_rows& info, uint32_t x) {
    const uint32_t bit = x * info.bits;
    const uint32_t shift = 8 - info.bits - (bit & 7);
    const uint32_t field = (1u << info.bits) - 1;
    uint32_t index = 0;
    for (uint32_t p = 0; p < info.planes; ++p)
        index |= ((line[p * info.bytes_per_line + (bit >> 3)] >> shift) & field) << (p * info.bits);
    return index;
}

}  // namespace

bool open_pcx(const uint8_t* data, size_t size, image_source& source) {
    if (size < pcx_header_size || data[pcx_manufacturer_at] != pcx_zsoft || data[pcx_encoding_at] > pcx_run_length)
        return false;
    const uint32_t xmin = get_le16(data + pcx_xmin_at), ymin = get_le16(data + pcx_ymin_at);
    const uint32_t xmax = get_le16(data + pcx_xmax_at), ymax = get_le16(data + pcx_ymax_at);
    if (xmax < xmin || ymax < ymin) return false;
    const int64_t width = int64_t(xmax) - xmin + 1, height = int64_t(ymax) - ymin + 1;
    pcx_rows rows;
    rows.bits = data[pcx_bits_at];
    rows.planes = data[pcx_planes_at];
    rows.bytes_per_line = get_le16(data + pcx_bytes_per_line_at);
    rows.compressed = data[pcx_encoding_at] == pcx_run_length;

    const bool true_colour = rows.bits == 8 && rows.planes == 3;
    const bool vga = rows.bits == 8 && rows.planes == 1;
    const bool header_colours = (rows.bits == 1 && rows.planes >= 1 && rows.planes <= 4) ||
                                ((rows.bits == 2 || rows.bits == 4) && rows.planes == 1);
    if (!true_colour && !vga && !header_colours) return false;
    if (uint64_t(rows.bytes_per_line) * 8 < uint64_t(width) * rows.bits) return false;

    // The colours, exact 8-bit values.
    size_t data_end = size;
    if (vga) {
        if (size < pcx_header_size + pcx_vga_palette_size || data[size - pcx_vga_palette_size] != pcx_vga_mark)
            return false;
        data_end = size - pcx_vga_palette_size;
        const uint8_t* p = data + data_end + 1;
        for (int i = 0; i < 256; ++i, p += 3) image_palette[i] = {p[0], p[1], p[2]};
    } else if (header_colours) {
        const uint8_t* p = data + pcx_colours_at;
        for (int i = 0; i < 16; ++i, p += 3) image_palette[i] = {p[0], p[1], p[2]};
        // Two-colour files often leave the header palette empty: black on white.
        if (rows.bits * rows.planes == 1 && std::memcmp(data + pcx_colours_at, data + pcx_colours_at + 3, 3) == 0) {
            image_palette[0] = {0, 0, 0};
            image_palette[1] = {255, 255, 255};
        }
    }
    palette_pixels(rows.colours);

    // Each line's run codes give at most 63 bytes per byte of file, so a
    // file this short cannot hold that many lines: refuse before allocating.
    const uint64_t line_bytes = uint64_t(rows.planes) * rows.bytes_per_line;
    const uint64_t least_per_line = rows.compressed ? (line_bytes + pcx_longest_run - 1) / pcx_longest_run : line_bytes;
    if ((data_end - pcx_header_size) / least_per_line < uint64_t(height)) return false;
    check_image_size(width, height);

    rows.in = make_cursor(data, data_end);
    rows.in.pos = pcx_header_size;
    rows.true_colour = true_colour;
    rows.vga = vga;
    if (!find_scan_lines(rows, line_bytes, static_cast<uint64_t>(height))) return false;
    // Had here, not on the pool's threads (see worker_slot).
    rows.lines.resize(static_cast<size_t>(line_bytes) * pool_threads());
    return serve_rows(source, width, height, std::move(rows));
}

bool read_pcx_rows(pcx_rows& rows, const pixel_band& band) {
    const uint32_t w = static_cast<uint32_t>(band.width), bpl = rows.bytes_per_line;
    const size_t line_size = size_t(rows.planes) * bpl;
    uint8_t* const line = rows.lines.data() + line_size * worker_slot();
    const uint8_t* l = line;
    for (int32_t i = 0; i < band.rows; ++i) {
        byte_cursor in = rows.in;
        in.pos = rows.line_starts[static_cast<size_t>(band.top + i)];
        if (!read_scan_line(in, line, line_size, rows.compressed)) return false;
        uint32_t* row = band_row(band, i);
        if (rows.true_colour) {
            pack_planes(row, l, l + bpl, l + 2 * bpl, w);
        } else if (rows.vga) {
            for (uint32_t x = 0; x < w; ++x) row[x] = rows.colours[l[x]];
        } else {
            for (uint32_t x = 0; x < w; ++x) row[x] = rows.colours[planar_index(l, rows, x)];
        }
    }
    return true;
}
