// The 24-bit PCX writer: version 5, run-length coded, 8 bits per plane,
// three planes (red, green, blue) and no palette.
//
// The bytes are those the tool's PCX files have always had (the tests
// hold them).  The layout:
//   - a 128-byte header: 10, 5, 1, 8; xmin, ymin = 0; xmax = w - 1,
//     ymax = h - 1; 320 and 200 dots per inch; a 16-colour palette of 48
//     zero bytes (a true-colour file has no palette); a reserved 0; 3
//     planes; bytes per plane line = w (not rounded up to an even count);
//     palette type 1; screen size w, h; 54 bytes of zero.
//   - per scan line, top first, the line's red bytes, then its green, then
//     its blue, coded as one stream: a run of 2 to 63 equal bytes is
//     0xC0 | count followed by the byte; a single byte is written as it is
//     unless its two top bits are set, then as a run of one (0xC1, byte).
//     A run may go on from the end of one plane into the next; it is cut
//     at 63 and at the end of the scan line.
//   - no palette after the pixel data.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/byte_order.h"
#include "base/file_io.h"
#include "imaging/imaging.h"
#include "imaging/pcx_format.h"

namespace {

// Bytes past a scan line's planes that the run finder may read (and ignore).
constexpr size_t pcx_line_slack = 16;

void make_pcx_header(uint8_t (&header)[pcx_header_size], int width, int height) {
    std::memset(header, 0, sizeof header);
    header[pcx_manufacturer_at] = pcx_zsoft;
    header[pcx_version_at] = 5;  // version 3.0 and later
    header[pcx_encoding_at] = pcx_run_length;
    header[pcx_bits_at] = 8;     // bits per pixel in each plane
    put_le16(header + pcx_xmax_at, static_cast<uint32_t>(width - 1));
    put_le16(header + pcx_ymax_at, static_cast<uint32_t>(height - 1));
    put_le16(header + pcx_dpi_x_at, 320);
    put_le16(header + pcx_dpi_y_at, 200);
    // The 16-colour palette and the reserved byte stay zero.
    header[pcx_planes_at] = 3;
    put_le16(header + pcx_bytes_per_line_at, static_cast<uint32_t>(width));
    put_le16(header + pcx_palette_type_at, 1);
    put_le16(header + pcx_screen_width_at, static_cast<uint32_t>(width));
    put_le16(header + pcx_screen_height_at, static_cast<uint32_t>(height));
}

// Splits one row of working pixels into its red, green and blue planes.
void split_planes(const uint32_t* row, int width, uint8_t* planes) {
    uint8_t* red = planes;
    uint8_t* green = planes + width;
    uint8_t* blue = planes + 2 * static_cast<size_t>(width);
    for (int x = 0; x < width; ++x) {
        const uint32_t pixel = row[x];
        red[x] = static_cast<uint8_t>(pixel >> 16);
        green[x] = static_cast<uint8_t>(pixel >> 8);
        blue[x] = static_cast<uint8_t>(pixel);
    }
}

// How many bytes from p on equal p[0], at most `most` (1 to 63), found
// eight bytes at a time; p may be read up to 8 bytes past p + most.
inline size_t run_length(const uint8_t* p, size_t most) {
    const uint64_t pattern = 0x0101010101010101ull * p[0];
    size_t n = 1;
    for (;;) {
        const uint64_t differ = get_le64(p + n) ^ pattern;
        if (differ) return std::min(most, n + static_cast<size_t>(__builtin_ctzll(differ) / 8));
        n += 8;
        if (n >= most) return most;
    }
}

// One run of `run` bytes of `value`: a count byte and the value, or a byte
// alone when it is a run of one whose two top bits are clear.  Written
// without a branch on the byte: for varied pixels, whether a byte needs the
// count is a coin toss.
inline uint8_t* code_run(uint8_t value, size_t run, uint8_t* out) {
    const bool counted = run > 1 || value >= pcx_run_mark;
    out[0] = counted ? static_cast<uint8_t>(pcx_run_mark | run) : value;
    out[1] = value;
    return out + (counted ? 2 : 1);
}

#ifdef __SSE2__
// The 16 bytes of v moved down by n bytes, `fill` coming in at the top.
template <int N>
inline __m128i down(__m128i v, __m128i fill) {
    return _mm_or_si128(_mm_srli_si128(v, N), _mm_slli_si128(fill, 16 - N));
}

// The runs that start in line[at, at + 16) and end there too, coded; the
// bytes from `at` that they cover.  Each byte is compared with the next, all
// sixteen at once: a byte starts a run when it differs from the one before,
// and its run ends at the next start, found for every byte by taking the
// least of the starts above it in four steps.  Then each byte's two output
// bytes (a count and the value, or the value alone) and how many of them
// count (none for a byte inside a run) are known, and go out in turn.
inline size_t code_sixteen(const uint8_t* line, size_t at, size_t size, uint8_t*& out) {
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i sixteen = _mm_set1_epi8(16), one = _mm_set1_epi8(1), zero = _mm_setzero_si128();
    const __m128i top_bits = _mm_set1_epi8(static_cast<char>(pcx_run_mark));
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + at + 1));
    __m128i same = _mm_cmpeq_epi8(here, next);
    if (size - at == 16) same = _mm_and_si128(same, _mm_srli_si128(_mm_set1_epi8(-1), 1));  // the line's end ends every run
    const unsigned same_bits = static_cast<unsigned>(_mm_movemask_epi8(same));
    const __m128i starts = _mm_cmpeq_epi8(_mm_slli_si128(same, 1), zero);  // `at` itself starts one
    // A run that goes on past the sixteen is left for run_length.
    const unsigned start_bits = ~(same_bits << 1) & 0xFFFF;
    const unsigned covered = (same_bits & 0x8000) ? 31 - __builtin_clz(start_bits) : 16;
    // Each byte's next start (16 past the last), and so its run's length.
    __m128i ends = down<1>(_mm_or_si128(_mm_and_si128(starts, index), _mm_andnot_si128(starts, sixteen)), sixteen);
    ends = _mm_min_epu8(ends, down<1>(ends, sixteen));
    ends = _mm_min_epu8(ends, down<2>(ends, sixteen));
    ends = _mm_min_epu8(ends, down<4>(ends, sixteen));
    ends = _mm_min_epu8(ends, down<8>(ends, sixteen));
    const __m128i run = _mm_sub_epi8(ends, index);
    // Counted: runs of two or more, and bytes whose two top bits are set.
    const __m128i counted = _mm_or_si128(same, _mm_cmpeq_epi8(_mm_and_si128(here, top_bits), top_bits));
    const __m128i code = _mm_or_si128(_mm_and_si128(counted, _mm_or_si128(run, top_bits)), _mm_andnot_si128(counted, here));
    const __m128i kept = _mm_and_si128(starts, _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(covered))));
    alignas(16) uint8_t pairs[32];
    alignas(16) uint8_t lengths[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(pairs), _mm_unpacklo_epi8(code, here));
    _mm_store_si128(reinterpret_cast<__m128i*>(pairs + 16), _mm_unpackhi_epi8(code, here));
    _mm_store_si128(reinterpret_cast<__m128i*>(lengths), _mm_and_si128(kept, _mm_add_epi8(one, _mm_and_si128(counted, one))));
    // Written for every byte, kept only for a start: no branch.
#pragma GCC unroll 16
    for (unsigned i = 0; i < 16; ++i) {
        std::memcpy(out, pairs + 2 * i, 2);
        out += lengths[i];
    }
    return covered;
}
#endif

// Codes one scan line's planes (size bytes, then pcx_line_slack readable
// bytes) at out; returns the end.  At most 2 bytes out for each byte in, and
// 2 more bytes past the end may be written over.
uint8_t* code_scan_line(const uint8_t* line, size_t size, uint8_t* out) {
    size_t at = 0;
    while (at < size) {
#ifdef __SSE2__
        if (size - at >= 16) {
            const size_t covered = code_sixteen(line, at, size, out);
            at += covered;
            if (covered == 16) continue;
        }
#endif
        const size_t run = run_length(line + at, std::min<size_t>(pcx_longest_run, size - at));
        out = code_run(line[at], run, out);
        at += run;
    }
    return out;
}

// The most bytes a piece of scan lines can take, and the 2 the coder may
// write past its end.
size_t piece_room(int32_t width) {
    return static_cast<size_t>(rows_per_task(width)) * 6 * static_cast<size_t>(width) + 2;
}

// Up to 256 rows: coded on the pool's threads, then their writing started.
void write_pcx_rows(pcx_sink& sink, const pixel_band& band) {
    const size_t line_size = 3 * static_cast<size_t>(sink.width);
    const int32_t per_piece = rows_per_task(sink.width);
    const int64_t pieces = (band.rows + per_piece - 1) / per_piece;
    pcx_coded_band& coded = sink.coded[sink.coding];
    // Had here, not on the pool's threads (see worker_slot).
    const size_t room = piece_room(sink.width);
    if (coded.capacity < static_cast<size_t>(pieces) * room) {
        coded.bytes.reset(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(pieces) * room)));
        if (!coded.bytes) fail("can't save %s: %s\n", sink.out.path.c_str(), std::strerror(ENOMEM));
        coded.capacity = static_cast<size_t>(pieces) * room;
    }
    coded.piece_sizes.resize(static_cast<size_t>(pieces));
    parallel_for(pieces, [&](int64_t i) {
        uint8_t* planes = sink.planes.data() + worker_slot() * (line_size + pcx_line_slack);
        uint8_t* const start = coded.bytes.get() + static_cast<size_t>(i) * room;
        uint8_t* out = start;
        const int32_t last = std::min(band.rows, static_cast<int32_t>(i + 1) * per_piece);
        for (int32_t y = static_cast<int32_t>(i) * per_piece; y < last; ++y) {
            split_planes(band_row(band, y), band.width, planes);
            out = code_scan_line(planes, line_size, out);
        }
        coded.piece_sizes[static_cast<size_t>(i)] = static_cast<size_t>(out - start);
    });
    wait_for_band_written(sink.out, sink.writing);
    output_file& out = sink.out;
    write_band_behind(out, sink.writing, [&out, &coded, room] {
        for (size_t i = 0; i < coded.piece_sizes.size(); ++i)
            write_output_noting(out, coded.bytes.get() + i * room, coded.piece_sizes[i]);
    });
    sink.coding ^= 1;
}

}  // namespace

void open_pcx_sink(pcx_sink& sink, const char* path, int32_t width, int32_t height) {
    open_output(sink.out, path, "can't save %s: %s\n", "can't save %s: %s\n");
    uint8_t header[pcx_header_size];
    make_pcx_header(header, width, height);
    write_output(sink.out, header, sizeof header);
    sink.width = width;
    // Zero-filled: the run finder reads the slack, whose bytes take no part.
    sink.planes.assign((3 * static_cast<size_t>(width) + pcx_line_slack) * pool_threads(), 0);
}

void write_pcx_band(pcx_sink& sink, const pixel_band& band) {
    for (int32_t y = 0; y < band.rows; y += stream_band_rows)
        write_pcx_rows(sink, band_part(band, y, std::min(stream_band_rows, band.rows - y)));
}

void close_pcx_sink(pcx_sink& sink) {
    finish_band_writing(sink.out, sink.writing);
    close_output(sink.out);
}
