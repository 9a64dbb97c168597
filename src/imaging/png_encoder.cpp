// The streaming PNG encoder (see png_encoder.h).
//
// How the slices are coded was chosen by measurement on sprite sheets,
// drawn art scaled up smoothly, pixel art blown up by pixel repetition and
// photographs (bench/png_bench.cpp, bench/README.md).  No one filter suits
// them all: unfiltered rows suit noise drawn from a palette and blown-up
// pixel art, whose repeats deflate finds a row back; Up suits rows repeated
// or smoothly scaled; Paeth and Average drawn art; the usual per-row choice
// (least sum of absolute values over all five filters) lies between.  So the
// first eighth of each slice's rows is filtered each way, coded quickly, and
// the slice is filtered the way that gave the fewest bytes; in blown-up
// pixel art, rows equal to the row above are filtered Up and the trial is
// of the others alone.  libdeflate at level 6 then codes it: smaller than
// zlib at any level up to 9 in half its time; and a pure function of its
// input, not of where its buffers lie in memory, so a picture gives the
// same bytes on every run.  Filtered noise
// (photographs) codes shorter as zlib's runs alone, matches only a byte
// back: where they code the slice's first part shorter, they code the
// whole slice too and the shorter stream is kept (code_slice).  libdeflate
// ends every stream with a final block; the final bit of a slice that is
// not the last is cleared, and empty blocks end it on a byte boundary.  A
// small picture that codes very short is coded again as one stream
// (code_whole), which saves the slices' own codes and their start with no
// earlier bytes.
#include "imaging/png_encoder.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstring>
#include <new>
#include <stdexcept>

#include <isa-l/igzip_lib.h>

#include "base/byte_order.h"
#include "base/crc32.h"
#include "base/platform.h"
#include "base/worker_pool.h"
#include "imaging/png_format.h"

namespace {

// libdeflate's levels: of the trial that chooses a slice's filter, and of
// the slice itself.
constexpr int trial_level = 1;
constexpr int slice_level = 6;
// The trial codes the first rows of a slice, this part of them (at least one).
constexpr int32_t trial_part = 8;
int32_t trial_rows(int32_t rows) { return std::max<int32_t>(1, rows / trial_part); }
// Unfiltered rows and Up are judged again at slice_level where the best way
// codes the first rows into less than this part of their bytes at
// trial_level, and they into at most this many times its bytes.
constexpr size_t repeats_short = 16;
constexpr size_t repeats_close = 2;
// A slice where at least this part of the rows equal the row above is
// taken for blown-up pixel art.
constexpr int32_t repeats_part = 2;
// zlib's runs against libdeflate on a slice's first part: runs alone code
// the slice below this ratio, libdeflate alone from 1 up.
constexpr double runs_clearly_fewer = 0.9;
// zlib's window and memory for runs: 8 KiB (a shorter one slides, and
// clears zlib's hash table, too often) and blocks of 16384 codes.
constexpr int run_window_bits = 13;
constexpr int run_memory_level = 8;
constexpr size_t slice_least_bytes = size_t(128) << 10;
// An IDAT chunk holds the streams of consecutive slices until it holds at
// least this many bytes: a slice that codes shorter shares its chunk (12
// bytes a chunk saved on pictures that code short), a longer one that
// starts a chunk goes out as a chunk of its own, straight from its buffer.
constexpr size_t idat_least = size_t(64) << 10;
// In a picture of at most this many bytes of scan lines, a slice that codes
// its scan lines into at most a part `whole_short` of their bytes keeps
// them, and holds its stream back; where every slice does, the picture's
// scan lines are coded again as one stream at `whole_level`, and the
// shorter kept.  A slice's stream starts with no earlier bytes to refer to
// and carries its own Huffman codes: on pictures that code very short
// (pixel art, flat colours) these cost up to a twentieth of the file.  On
// such scan lines zlib's lazy matching of level 9 codes 3 to 10% shorter
// than libdeflate's level 6; with its search cut from 4096 earlier places
// to `whole_chain`, in about twice libdeflate 6's time (level 9 as it is
// took up to 10 times; libdeflate's level 8 codes about as short as zlib's
// level 7, 2 to 3% longer than this).
constexpr size_t whole_most = size_t(2) << 20;
constexpr size_t whole_short = 16;
constexpr int whole_level = 9;
constexpr int whole_chain = 512;
// The most rows in a slice; rows copied into slices by one task.
constexpr int32_t slice_most_rows = 256;
constexpr int32_t rows_per_copy = 4;
// A slice holds less than twice slice_least_bytes of scan lines, or one row,
// so that an IDAT chunk (shorter slices' streams and one more) stays far
// below the longest a chunk may be.
static_assert(idat_least + 2 * slice_least_bytes + 3 * size_t(png_largest_side) + 1 < png_longest_chunk / 2,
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

// ------------------------------------------------------------- filters ---

// The ways a slice's rows are filtered: every row with one of the five
// filters (the PNG filter types 0 to 4), or each row with the one whose
// bytes have the least sum of absolute values.
constexpr int filter_each_row = 5;
constexpr int filter_ways = 6;

// One row of working pixels as red, green, blue.
void unpack_row(const uint32_t* row, int32_t width, uint8_t* out) {
    for (int32_t x = 0; x < width; ++x, out += 3) {
        out[0] = static_cast<uint8_t>(row[x] >> 16);
        out[1] = static_cast<uint8_t>(row[x] >> 8);
        out[2] = static_cast<uint8_t>(row[x]);
    }
}

// The mean of two bytes, rounded down, without leaving 8 bits.
uint8_t byte_mean(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a & b) + ((a ^ b) >> 1)); }

// The `size` bytes of a row filtered with PNG filter `type` against the row
// above it (`up`, zeros above the image's first), the pixel to the left 3
// bytes back (zeros left of the first).
void filter_bytes(int type, const uint8_t* row, const uint8_t* up, size_t size, uint8_t* out) {
    const size_t first = std::min<size_t>(3, size);
    switch (type) {
        case png_filter_none: std::memcpy(out, row, size); break;
        case png_filter_sub:
            std::memcpy(out, row, first);
            for (size_t i = 3; i < size; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - 3]);
            break;
        case png_filter_up:
            for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(row[i] - up[i]);
            break;
        case png_filter_average:
            for (size_t i = 0; i < first; ++i) out[i] = static_cast<uint8_t>(row[i] - (up[i] >> 1));
            for (size_t i = 3; i < size; ++i) out[i] = static_cast<uint8_t>(row[i] - byte_mean(row[i - 3], up[i]));
            break;
        default:  // Paeth
            for (size_t i = 0; i < first; ++i) out[i] = static_cast<uint8_t>(row[i] - up[i]);
            for (size_t i = 3; i < size; ++i)
                out[i] = static_cast<uint8_t>(row[i] - png_paeth(row[i - 3], up[i], up[i - 3]));
    }
}

// The sum of a filtered row's bytes taken as signed: at most 128 for each
// of 3 x 65535, so 32 bits hold it.
uint64_t absolute_sum(const uint8_t* bytes, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum += static_cast<uint32_t>(std::abs(static_cast<int8_t>(bytes[i])));
    return sum;
}

// `count` rows of `rgb` (each after the row above it, the first after a
// row above the slice) as scan lines filtered the way `way`, but where
// `repeats_up`, a row equal to the row above with Up: all zeros.  Returns
// the end.  `spare` holds one row's bytes.
uint8_t* filter_rows(int way, const uint8_t* rgb, int32_t count, size_t size, uint8_t* out, uint8_t* spare,
                     bool repeats_up = false) {
    for (int32_t y = 0; y < count; ++y) {
        const uint8_t* up = rgb + size * static_cast<size_t>(y);
        const uint8_t* row = up + size;
        int type = way;
        if (repeats_up && std::memcmp(row, up, size) == 0) {
            type = png_filter_up;
            std::memset(out + 1, 0, size);
        } else if (way == filter_each_row) {
            // Each filter's bytes go where the best so far does not lie:
            // the scan line's place or the spare row.
            uint8_t *best = out + 1, *trying = spare;
            uint64_t least = UINT64_MAX;
            for (int t = png_filter_none; t <= png_filter_paeth; ++t) {
                filter_bytes(t, row, up, size, trying);
                const uint64_t sum = absolute_sum(trying, size);
                if (sum < least) least = sum, type = t, std::swap(best, trying);
            }
            if (best != out + 1) std::memcpy(out + 1, best, size);
        } else {
            filter_bytes(type, row, up, size, out + 1);
        }
        *out = static_cast<uint8_t>(type);
        out += size + 1;
    }
    return out;
}

// ------------------------------------------------------------- deflate ---

// Deflates `size` bytes into `buffer` from `at` on, which grows to hold the
// most libdeflate may write; returns where the stream ends.  The 16 bytes
// after it are zeros, which bit_walk may read past the stream's last bit.
size_t deflate_lines(libdeflate_compressor* coder, const uint8_t* lines, size_t size, png_bytes& buffer, size_t at) {
    const size_t most = libdeflate_deflate_compress_bound(coder, size);
    buffer.resize(std::max(buffer.size(), at + most + 16));
    const size_t coded = libdeflate_deflate_compress(coder, lines, size, buffer.data() + at, most);
    if (coded == 0) throw std::runtime_error("libdeflate found no room for its stream");
    std::memset(buffer.data() + at + coded, 0, 16);
    return at + coded;
}

// ------------------------------------------------- deflate block walk ---

// Where the last block of a deflate stream starts and where the stream
// ends, in bits: found by reading every block's codes without inflating
// (no match is copied, no byte written).  The stream is libdeflate's own, in
// a buffer with at least 16 bytes after it; anything it would not write
// still ends in an exception, never a read past that.
struct bit_walk {
    const uint8_t* data;
    uint64_t at;     // bits read
    uint64_t limit;  // bits in the stream
    uint64_t peek() const {
        return get_le64(data + at / 8) >> (at % 8);
    }
    uint32_t take(int n) {
        const uint32_t value = static_cast<uint32_t>(peek() & ((uint64_t(1) << n) - 1));
        at += static_cast<uint64_t>(n);
        return value;
    }
};

// A Huffman code for reading: a table on the next 10 bits for the shorter
// codes (symbol << 4 | length), and the counts and symbols in code order
// for the longer.
constexpr int walk_fast_bits = 10;
struct walk_code {
    uint16_t fast[1 << walk_fast_bits];
    uint16_t count[16];
    uint16_t symbols[288];
};

void build_walk_code(walk_code& code, const uint8_t* lengths, int n) {
    std::memset(code.fast, 0, sizeof code.fast);
    std::memset(code.count, 0, sizeof code.count);
    for (int s = 0; s < n; ++s) code.count[lengths[s]]++;
    code.count[0] = 0;
    uint16_t offset[16], next[16];
    offset[1] = 0, next[1] = 0;
    for (int length = 1; length < 15; ++length) {
        offset[length + 1] = static_cast<uint16_t>(offset[length] + code.count[length]);
        next[length + 1] = static_cast<uint16_t>((next[length] + code.count[length]) << 1);
    }
    for (int s = 0; s < n; ++s) {
        const int length = lengths[s];
        if (length == 0) continue;
        code.symbols[offset[length]++] = static_cast<uint16_t>(s);
        const uint32_t value = next[length]++;
        if (length > walk_fast_bits) continue;
        uint32_t reversed = 0;  // codes are sent from their top bit
        for (int i = 0; i < length; ++i) reversed |= ((value >> i) & 1) << (length - 1 - i);
        for (uint32_t r = reversed; r < (1u << walk_fast_bits); r += 1u << length)
            code.fast[r] = static_cast<uint16_t>(s << 4 | length);
    }
}

int read_symbol(bit_walk& walk, const walk_code& code) {
    const uint64_t bits = walk.peek();
    if (const uint16_t entry = code.fast[bits & ((1u << walk_fast_bits) - 1)]) {
        walk.at += entry & 15;
        return entry >> 4;
    }
    int value = 0, first = 0, index = 0;
    for (int length = 1; length <= 15; ++length) {
        value |= static_cast<int>((bits >> (length - 1)) & 1);
        if (value - first < code.count[length]) {
            walk.at += static_cast<uint64_t>(length);
            return code.symbols[index + value - first];
        }
        index += code.count[length];
        first = (first + code.count[length]) << 1;
        value <<= 1;
    }
    throw std::runtime_error("libdeflate wrote a code that is no code");
}

// The extra bits after each length symbol (257 to 285) and distance symbol.
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                        7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the code lengths' code.
constexpr uint8_t length_code_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The two codes of a dynamic block, from its header.
void read_dynamic_codes(bit_walk& walk, walk_code& literals, walk_code& distances) {
    const int literal_count = static_cast<int>(walk.take(5)) + 257;
    const int distance_count = static_cast<int>(walk.take(5)) + 1;
    const int length_code_count = static_cast<int>(walk.take(4)) + 4;
    uint8_t lengths[288 + 32] = {};
    for (int i = 0; i < length_code_count; ++i) lengths[length_code_order[i]] = static_cast<uint8_t>(walk.take(3));
    walk_code length_code;
    build_walk_code(length_code, lengths, 19);
    std::memset(lengths, 0, sizeof lengths);
    for (int i = 0; i < literal_count + distance_count;) {
        const int symbol = read_symbol(walk, length_code);
        int repeat = 1;
        uint8_t length = static_cast<uint8_t>(symbol);
        if (symbol == 16) {
            if (i == 0) throw std::runtime_error("libdeflate repeated no code length");
            length = lengths[i - 1], repeat = 3 + static_cast<int>(walk.take(2));
        } else if (symbol == 17) {
            length = 0, repeat = 3 + static_cast<int>(walk.take(3));
        } else if (symbol == 18) {
            length = 0, repeat = 11 + static_cast<int>(walk.take(7));
        }
        if (i + repeat > literal_count + distance_count) throw std::runtime_error("libdeflate gave too many code lengths");
        std::memset(lengths + i, length, static_cast<size_t>(repeat));
        i += repeat;
    }
    build_walk_code(literals, lengths, literal_count);
    build_walk_code(distances, lengths + literal_count, distance_count);
}

struct stream_bounds {
    uint64_t last_block, end;  // bits
};

stream_bounds walk_blocks(const uint8_t* data, size_t size) {
    bit_walk walk = {data, 0, uint64_t(size) * 8};
    walk_code literals, distances;
    while (walk.at + 3 <= walk.limit) {
        const uint64_t start = walk.at;
        const bool final = walk.take(1);
        const uint32_t type = walk.take(2);
        if (type == 0) {  // stored: to a byte boundary, its length and the complement, the bytes
            walk.at = (walk.at + 7) / 8 * 8;
            if (walk.at + 32 > walk.limit) break;
            const uint64_t length = walk.take(16);
            walk.at += 16 + length * 8;
        } else if (type < 3) {
            if (type == 1) {  // the fixed codes
                uint8_t lengths[288 + 32];
                std::memset(lengths, 8, 144), std::memset(lengths + 144, 9, 112), std::memset(lengths + 256, 7, 24);
                std::memset(lengths + 280, 8, 8), std::memset(lengths + 288, 5, 32);
                build_walk_code(literals, lengths, 288);
                build_walk_code(distances, lengths + 288, 30);
            } else {
                read_dynamic_codes(walk, literals, distances);
            }
            for (int symbol; walk.at <= walk.limit && (symbol = read_symbol(walk, literals)) != 256;) {
                if (symbol < 256) continue;
                if (symbol > 285) throw std::runtime_error("libdeflate wrote a length that is none");
                walk.at += length_extra[symbol - 257];
                const int distance = read_symbol(walk, distances);
                if (distance > 29) throw std::runtime_error("libdeflate wrote a distance that is none");
                walk.at += distance_extra[distance];
            }
        } else {
            break;
        }
        if (walk.at > walk.limit) break;
        if (final) return {start, walk.at};
    }
    throw std::runtime_error("libdeflate's stream did not end");
}

// Makes the deflate stream in `buffer` from `at` to `end` one that the next
// slice's stream may follow: the final bit of its last block cleared, and
// empty blocks after that block to end it on a byte boundary.  Where the
// stream ends on an even bit, as many empty blocks of the fixed codes as
// reach the boundary (0 to 3 of 10 bits: not final, type 1, the 7 zero
// bits of the end-of-block code); otherwise one empty stored block (3 to
// 10 bits to the boundary, then its length 0 and the length's complement).
// Returns the new end.
size_t continue_stream(png_bytes& buffer, size_t at, size_t end) {
    const stream_bounds bounds = walk_blocks(buffer.data() + at, end - at);
    buffer[at + bounds.last_block / 8] &= static_cast<uint8_t>(~(1u << (bounds.last_block % 8)));
    const uint64_t stream_end = bounds.end;
    const uint64_t fixed_blocks = stream_end % 2 == 0 ? (8 - stream_end % 8) % 8 / 2 : 0;
    const uint64_t blocks_end = stream_end % 2 == 0 ? stream_end + 10 * fixed_blocks : (stream_end + 3 + 7) / 8 * 8;
    const size_t next = at + static_cast<size_t>(blocks_end / 8);
    buffer.resize(std::max(buffer.size(), next + 4));
    // Every bit after the stream's last is zero but each fixed block's type bit.
    if (stream_end % 8) buffer[at + stream_end / 8] &= static_cast<uint8_t>((1u << (stream_end % 8)) - 1);
    for (size_t i = at + static_cast<size_t>((stream_end + 7) / 8); i < next; ++i) buffer[i] = 0;
    for (uint64_t k = 0; k < fixed_blocks; ++k) {
        const uint64_t type_bit = stream_end + 10 * k + 1;
        buffer[at + type_bit / 8] |= static_cast<uint8_t>(1u << (type_bit % 8));
    }
    if (stream_end % 2 == 0) return next;
    const uint8_t empty_stored[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(buffer.data() + next, empty_stored, 4);
    return next + 4;
}

// zlib's deflate of `size` bytes with matches only a byte back (runs), into
// `buffer` from `at` on: ended with an empty stored block, on a byte
// boundary, unless `last`.  Returns where the stream ends.
size_t deflate_runs(png_zlib_coder& runs, const uint8_t* lines, size_t size, bool last, png_bytes& buffer, size_t at) {
    z_stream& z = runs.stream;
    if (!runs.ready) {
        z = {};
        // Runs look one byte back.
        if (deflateInit2(&z, 1, Z_DEFLATED, -run_window_bits, run_memory_level, Z_RLE) != Z_OK) throw std::bad_alloc();
        runs.ready = true;
    } else if (deflateReset(&z) != Z_OK) {
        throw std::runtime_error("zlib refused to start a stream again");
    }
    const size_t most = deflateBound(&z, static_cast<uLong>(size)) + 16;
    buffer.resize(std::max(buffer.size(), at + most));
    z.next_in = const_cast<uint8_t*>(lines);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = buffer.data() + at;
    z.avail_out = static_cast<uInt>(most);
    const int result = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    if (result != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) throw std::runtime_error("zlib found no room for its stream");
    return at + (most - z.avail_out);
}

// The way of filtering that codes the first part of the slice's rows (in
// `rgb`, after the row above them) into the fewest bytes, the lowest such of
// equals, and its bytes at slice_level (unknown for unfiltered rows, which
// never take runs).  Every way is coded at trial_level.  Level 1 keeps one
// earlier place for each string, and so misses repeats a few rows back: in
// blown-up pixel art, unfiltered rows and Up code shorter at slice_level
// than it judges.  So where the best way codes very short at trial_level,
// unfiltered rows and Up, if they came close, are judged again with it at
// slice_level.  Unfiltered rows and the per-row choice are tried first:
// where the per-row choice leaves every row unfiltered (noise, which every
// filter makes larger), the single filters are not tried.
struct filter_choice {
    int way;
    size_t head_coded;  // bytes of the first part's stream at slice_level
};
filter_choice choose_filter(png_coder& c, const uint8_t* rgb, int32_t head, size_t size) {
    const size_t head_bytes = static_cast<size_t>(head) * (size + 1);
    uint8_t* const lines = c.lines.data();
    const auto code_head = [&](int way, libdeflate_compressor* coder) {
        filter_rows(way, rgb, head, size, lines, lines + head_bytes);
        return deflate_lines(coder, lines, head_bytes, c.trial, 0);
    };
    constexpr int trial_order[filter_ways] = {png_filter_none, filter_each_row, png_filter_sub, png_filter_up,
                                              png_filter_average, png_filter_paeth};
    size_t quick[filter_ways];
    int best = png_filter_none;
    for (const int way : trial_order) {
        quick[way] = code_head(way, c.trial_deflate.get());
        if (quick[way] < quick[best] || (quick[way] == quick[best] && way < best)) best = way;
        if (way == filter_each_row) {
            bool all_unfiltered = true;
            for (int32_t y = 0; y < head && all_unfiltered; ++y)
                all_unfiltered = lines[static_cast<size_t>(y) * (size + 1)] == png_filter_none;
            if (all_unfiltered) return {png_filter_none, 0};
        }
    }
    filter_choice choice = {best, best == png_filter_none ? 0 : code_head(best, c.slice_deflate.get())};
    if (quick[best] * repeats_short >= head_bytes) return choice;
    for (const int rival : {png_filter_none, png_filter_up}) {
        if (rival == best || quick[rival] > repeats_close * quick[best]) continue;
        if (choice.head_coded == 0) choice.head_coded = code_head(best, c.slice_deflate.get());
        const size_t coded = code_head(rival, c.slice_deflate.get());
        if (coded < choice.head_coded || (coded == choice.head_coded && rival < choice.way)) choice = {rival, coded};
    }
    return choice;
}

// The way of filtering the rows of blown-up pixel art that are unlike the
// row above (`head` of them in `rgb`, after the row above the first) that
// codes them into the fewest bytes at slice_level, the first such of
// equals: unfiltered, each row's own colours repeated and those of the row
// K rows up, which level 1 misses; the per-row choice, the colours' edges;
// or Up.  (Sub, Average and Paeth, tried too, made no file smaller.)
filter_choice choose_fresh_filter(png_coder& c, const uint8_t* rgb, int32_t head, size_t size) {
    const size_t head_bytes = static_cast<size_t>(head) * (size + 1);
    uint8_t* const lines = c.lines.data();
    filter_choice choice = {png_filter_none, SIZE_MAX};
    for (const int way : {int(png_filter_none), filter_each_row, int(png_filter_up)}) {
        filter_rows(way, rgb, head, size, lines, lines + head_bytes);
        const size_t coded = deflate_lines(c.slice_deflate.get(), lines, head_bytes, c.trial, 0);
        if (coded < choice.head_coded) choice = {way, coded};
    }
    return choice;
}

// A coder's compressors and buffers, made as the file is begun, or by the
// first slice it codes.
void make_coder(const png_encoder& png, png_coder& c) {
    c.trial_deflate.reset(libdeflate_alloc_compressor(trial_level));
    c.slice_deflate.reset(libdeflate_alloc_compressor(slice_level));
    c.run_deflate = std::make_unique<png_zlib_coder>();
    if (!c.trial_deflate || !c.slice_deflate) throw std::bad_alloc();
    // A slice's lines, and room for a spare row after a trial's.
    c.lines.resize(static_cast<size_t>(png.slice_rows + 1) * line_bytes(png.width));
}

void code_slice(png_encoder& png, png_coder& c, png_slice& slice) {
    if (!c.slice_deflate) make_coder(png, c);
    const size_t size = 3 * static_cast<size_t>(png.width);
    const uint8_t* const rgb = slice.rgb.data();
    // Pixel art blown up K times repeats each row K times exactly (smoothly
    // scaled pictures and photographs almost never do): where at least half
    // the slice's rows equal the row above, those are filtered Up, all
    // zeros, which deflate codes in a few bits, and the filter of the others
    // is chosen by a trial on the first of them alone, taken in turn into
    // `c.fresh` (each one's row above equals the one before it, so that they
    // filter there as in place).
    const int32_t sample_most = trial_rows(slice.count);
    c.fresh.resize(std::max(c.fresh.size(), size * static_cast<size_t>(sample_most + 1)));
    int32_t fresh = 0;
    for (int32_t y = 1; y <= slice.count; ++y) {
        const uint8_t* row = rgb + size * static_cast<size_t>(y);
        if (std::memcmp(row, row - size, size) == 0) continue;
        if (fresh == 0) std::memcpy(c.fresh.data(), row - size, size);
        if (fresh < sample_most) std::memcpy(c.fresh.data() + size * static_cast<size_t>(fresh + 1), row, size);
        fresh++;
    }
    const bool blown_up = (slice.count - fresh) * repeats_part >= slice.count;
    filter_choice choice = {png_filter_none, 0};  // a slice of one row repeated: every way gives zeros
    if (!blown_up) choice = choose_filter(c, rgb, sample_most, size);
    else if (fresh > 0) choice = choose_fresh_filter(c, c.fresh.data(), std::min(fresh, sample_most), size);
    const int way = choice.way;
    // The spare row for the per-row choice is the trial buffer's.
    c.trial.resize(std::max(c.trial.size(), size));
    uint8_t* const lines = c.lines.data();
    const uint8_t* lines_end = filter_rows(way, rgb, slice.count, size, lines, c.trial.data(), blown_up);
    slice.size = static_cast<uint64_t>(lines_end - lines);
    slice.adler = isal_adler32(1, lines, slice.size);

    // Where the residuals are noise, matches further back than a byte cost
    // more than they save, and zlib's runs alone code filtered rows into
    // fewer bytes than libdeflate.  Both code the slice's first part (the
    // trial's libdeflate bytes): libdeflate alone codes the slice where runs
    // coded that part no shorter (coding such slices both ways saved under
    // 0.1% of drawn art's bytes for a tenth of its time), runs alone where
    // they coded it clearly shorter; between, both code the whole slice and
    // the shorter stream is kept.
    const size_t start = slice.first ? sizeof png_zlib_header : 0;
    bool try_runs = false, try_matches = true;
    if (way != png_filter_none && !blown_up) {
        const size_t head = static_cast<size_t>(sample_most) * (size + 1);
        const double runs_head = static_cast<double>(deflate_runs(*c.run_deflate, lines, head, false, c.trial, 0));
        const double matches_head = static_cast<double>(choice.head_coded);
        try_runs = runs_head < matches_head;
        try_matches = runs_head >= runs_clearly_fewer * matches_head;
    }
    size_t by_runs = SIZE_MAX, by_matches = SIZE_MAX;  // bytes of the deflate stream
    // The slice's unpacked rows are filtered into its lines: their buffer
    // takes the runs' stream.
    if (try_runs) by_runs = deflate_runs(*c.run_deflate, lines, slice.size, slice.last, slice.rgb, 0);
    if (try_matches) {
        by_matches = deflate_lines(c.slice_deflate.get(), lines, slice.size, slice.data, start);
        if (!slice.last) by_matches = continue_stream(slice.data, start, by_matches);
        by_matches -= start;
    }
    if (!png.kept.empty() && std::min(by_runs, by_matches) * whole_short <= slice.size)
        png.kept[static_cast<size_t>(slice.top / png.slice_rows)].assign(lines, lines + slice.size);
    if (by_runs < by_matches) {
        slice.data.resize(std::max(slice.data.size(), start + by_runs));
        std::memcpy(slice.data.data() + start, slice.rgb.data(), by_runs);
        slice.coded = start + by_runs;
    } else {
        slice.coded = start + by_matches;
    }
    if (slice.first) std::memcpy(slice.data.data(), png_zlib_header, sizeof png_zlib_header);
    slice.crc = crc32_of(slice.data.data(), slice.coded);
}

// An IDAT chunk of `size` bytes whose CRC alone is `crc`.
void put_idat(std::vector<uint8_t>& out, const uint8_t* data, size_t size, uint32_t crc) {
    static const uint32_t type_crc = crc32_of(reinterpret_cast<const uint8_t*>("IDAT"), 4);
    append_be32(out, static_cast<uint32_t>(size));
    out.insert(out.end(), {'I', 'D', 'A', 'T'});
    out.insert(out.end(), data, data + size);
    append_be32(out, static_cast<uint32_t>(crc32_combine(type_crc, crc, static_cast<z_off_t>(size))));
}

// The picture's scan lines, kept by every slice, coded again as one
// stream, which takes the place of the slices' streams (all in `idat`,
// with the zlib header and the Adler-32) if shorter.
void code_whole(png_encoder& png) {
    size_t lines = 0;
    for (const std::vector<uint8_t>& part : png.kept) lines += part.size();
    png_zlib_coder coder;
    z_stream& z = coder.stream;
    z = {};
    // A raw stream with the 32 KiB window the zlib header names.
    if (deflateInit2(&z, whole_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    coder.ready = true;
    // Level 9's lengths: a match of 32 bytes cuts the search to a quarter;
    // the next place is tried for a longer one whatever the match, and the
    // search stops at the longest.
    if (deflateTune(&z, 32, 258, 258, whole_chain) != Z_OK) throw std::runtime_error("zlib refused its settings");
    const size_t most = deflateBound(&z, static_cast<uLong>(lines));
    png_bytes whole(sizeof png_zlib_header + most + 4);
    std::memcpy(whole.data(), png_zlib_header, sizeof png_zlib_header);
    z.next_out = whole.data() + sizeof png_zlib_header;
    z.avail_out = static_cast<uInt>(most);
    // The slices' lines in turn, as one input: zlib matches across them as
    // it would in one buffer.
    for (size_t k = 0; k < png.kept.size(); ++k) {
        z.next_in = png.kept[k].data();
        z.avail_in = static_cast<uInt>(png.kept[k].size());
        const int flush = k + 1 == png.kept.size() ? Z_FINISH : Z_NO_FLUSH;
        if (deflate(&z, flush) != (flush == Z_FINISH ? Z_STREAM_END : Z_OK) || z.avail_in != 0)
            throw std::runtime_error("zlib found no room for its stream");
    }
    png.kept.clear();
    const size_t end = sizeof png_zlib_header + (most - z.avail_out);
    if (end + 4 >= png.idat.size()) return;
    put_be32(whole.data() + end, png.adler);
    png.idat.assign(whole.data(), whole.data() + end + 4);
    png.idat_crc = crc32_of(png.idat.data(), png.idat.size());
}

// The oldest slice being coded, once it is: its chunk appended, the last
// rows' with the Adler-32 of all the scan lines.  What its coding threw
// comes from here.
void retire_oldest(png_encoder& png, std::vector<uint8_t>& out) {
    png_slice& slice = png.slices[png.oldest];
    // While it is coded elsewhere, the slices after it that no thread has
    // taken yet are coded here.
    for (size_t k = 1; k < png.slices_coding && !slice.coded_all.load(std::memory_order_acquire); ++k)
        run_background_here(png.slices[(png.oldest + k) % png.slices.size()].coding);
    finish_background(slice.coding);
    png.adler = adler32_join(png.adler, slice.adler, slice.size);
    uint32_t crc = slice.crc;
    if (slice.last) {
        slice.data.resize(std::max(slice.data.size(), slice.coded + 4));
        put_be32(slice.data.data() + slice.coded, png.adler);
        crc = crc32_of(slice.data.data() + slice.coded, 4, crc);
        slice.coded += 4;
    }
    const uint8_t* data = slice.data.data();
    const size_t size = slice.coded;
    // Streams are held back while every slice so far kept its scan lines.
    if (png.holding && png.kept[static_cast<size_t>(slice.top / png.slice_rows)].empty()) png.holding = false;
    const bool hold = png.holding;
    if (png.idat.empty() && size >= idat_least && !hold) {
        put_idat(out, data, size, crc);
    } else {
        png.idat_crc = png.idat.empty() ? crc : static_cast<uint32_t>(crc32_combine(png.idat_crc, crc, static_cast<z_off_t>(size)));
        png.idat.insert(png.idat.end(), data, data + size);
        if (slice.last && hold) code_whole(png);
        if ((png.idat.size() >= idat_least && !hold) || slice.last) {
            put_idat(out, png.idat.data(), png.idat.size(), png.idat_crc);
            png.idat.clear();
        }
    }
    png.oldest = (png.oldest + 1) % png.slices.size();
    png.slices_coding--;
}

// Opens the next slice of the ring, once the slice that held its place has
// gone out, with the row above it (zeros at the image's top).
png_slice& open_slice(png_encoder& png, std::vector<uint8_t>& out) {
    if (png.slices_coding == png.slices.size()) retire_oldest(png, out);
    const size_t size = 3 * static_cast<size_t>(png.width);
    png_slice& slice = png.slices[png.filling];
    if (png.rows_in == 0) std::memset(slice.rgb.data(), 0, size);
    else std::memcpy(slice.rgb.data(), png.above.data(), size);
    slice.count = 0;
    slice.top = png.rows_in;
    slice.first = png.rows_in == 0;
    slice.last = false;
    png.open = true;
    return slice;
}

// Starts coding the slice being filled on a thread of the pool, its last
// row kept first as the row above the next (code_slice codes over it).
void start_coding(png_encoder& png) {
    png_slice& slice = png.slices[png.filling];
    const size_t size = 3 * static_cast<size_t>(png.width);
    const uint8_t* bottom = slice.rgb.data() + size * static_cast<size_t>(slice.count);
    std::memcpy(png.above.data(), bottom, size);
    slice.coded_all.store(false, std::memory_order_relaxed);
    start_background(slice.coding, [&png, &slice] {
        code_slice(png, png.coders[worker_slot()], slice);
        slice.coded_all.store(true, std::memory_order_release);
    });
    png.filling = (png.filling + 1) % png.slices.size();
    png.slices_coding++;
    png.open = false;
}

}  // namespace

png_zlib_coder::~png_zlib_coder() {
    if (ready) deflateEnd(&stream);
}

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
    // A file left unfinished may still have slices being coded: each slice
    // waits for its coding as it goes, before the coders it uses go.
    png.slices.clear();
    png = png_encoder();
    png.width = width;
    png.height = height;
    png.slice_rows = 1;
    while (png.slice_rows < slice_most_rows && png.slice_rows * line_bytes(width) < slice_least_bytes) png.slice_rows *= 2;

    // The ring holds half as many slices again as there are threads (no more
    // than the image has): slices go out in order, so a thread that has
    // coded one finds the next ready while an older one is still coded,
    // rather than wait with it.  Twice as many gained little more and held
    // more memory than the bound of the largest sheets allows.  The coders
    // are the threads' own: no more are made than code at once.
    const int32_t slices = (height + png.slice_rows - 1) / png.slice_rows;
    if (threads <= 0) threads = static_cast<int>(pool_threads());
    const size_t ring = static_cast<size_t>(std::min(threads + threads / 2, slices));
    png.coders.resize(pool_threads());
    // Where most threads of the pool will code, the coders are made here,
    // while the picture is still read: made by the first slice each codes,
    // they were all allocated at once on the coding's critical path, queued
    // on the process's lock on its memory map.  A picture of fewer slices
    // (a small one, where making them all was a tenth of its run) has its
    // coders made by the slices, so that it makes only those that code.
    if (2 * static_cast<size_t>(slices) >= png.coders.size())
        for (png_coder& c : png.coders) make_coder(png, c);
    png.slices = std::vector<png_slice>(ring);
    png.above.resize(3 * static_cast<size_t>(width));
    png.holding = static_cast<size_t>(height) * line_bytes(width) <= whole_most;
    if (png.holding) png.kept.resize(static_cast<size_t>(slices));
    // The slices' rows are made here, with room for the longest stream of
    // runs of their lines (deflate_runs), so that they are never made again,
    // and their pages faulted in here, a slice in one call: the file is begun
    // while the picture is still read, and the first rows copied in find
    // their pages ready.  (Made at once on several threads, the slices
    // queued on the process's lock on its memory map.)
    const size_t rgb_bytes = 3 * static_cast<size_t>(width) * static_cast<size_t>(png.slice_rows + 1);
    const size_t runs_bytes = deflateBound(nullptr, static_cast<uLong>(png.slice_rows * line_bytes(width))) + 16;
    for (png_slice& slice : png.slices) {
        slice.coding.after_ranges = true;
        slice.rgb.reserve(std::max(rgb_bytes, runs_bytes));
        slice.rgb.resize(rgb_bytes);
        fault_in_block(slice.rgb.data(), rgb_bytes);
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
    const size_t size = 3 * static_cast<size_t>(png.width);
    while (count > 0) {
        // The rows into the slice being filled, copied on the pool's threads
        // (those not coding), and the slice coded once whole.
        png_slice& slice = png.open ? png.slices[png.filling] : open_slice(png, out);
        const int32_t n = std::min(count, png.slice_rows - slice.count);
        uint8_t* to = slice.rgb.data() + size * static_cast<size_t>(slice.count + 1);
        parallel_for((n + rows_per_copy - 1) / rows_per_copy, [&](int64_t t) {
            const int32_t end = std::min(n, static_cast<int32_t>(t + 1) * rows_per_copy);
            for (int32_t y = static_cast<int32_t>(t) * rows_per_copy; y < end; ++y)
                unpack_row(rows + static_cast<size_t>(y) * stride, png.width, to + size * static_cast<size_t>(y));
        });
        slice.count += n;
        rows += static_cast<size_t>(n) * stride;
        count -= n;
        png.rows_in += n;
        slice.last = png.rows_in == png.height;
        if (slice.count == png.slice_rows || slice.last) start_coding(png);
    }
    // The chunks of the slices coded so far go out; at the image's end, all.
    while (png.slices_coding > 0 && (png.rows_in == png.height || png.slices[png.oldest].coded_all.load(std::memory_order_acquire)))
        retire_oldest(png, out);
    return true;
}

bool png_end(png_encoder& png, std::vector<uint8_t>& out) {
    if (png.rows_in != png.height) return false;
    close_chunk(out, open_chunk(out, "IEND", 0));
    return true;
}
