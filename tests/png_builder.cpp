/*
 * Builds PNG files in memory from raw samples, one layer at a time. Samples are packed into lines,
 * each line is filtered against the one above, the filtered lines go into a zlib stream, and that
 * stream is cut into IDAT chunks between the header and end chunks. Every layer is a separate
 * function, so a caller can replace one and keep the others. A second route to a stream spells out
 * the deflate tokens by hand instead of letting zlib choose them. State passes between functions
 * as byte vectors; nothing global is modified.
 */
#include "png_builder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "base/byte_order.h"

namespace {

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) { out.insert(out.end(), more.begin(), more.end()); }

// Samples packed as the file stores them: big-endian 16-bit, or several
// to a byte from the high bits down.
std::vector<uint8_t> pack_line(const std::vector<uint32_t>& samples, uint32_t depth) {
    // Each sample must fit in depth bits, since below 8 bits an oversized one would spill into its
    // neighbours. At depth 2 the samples 1, 2, 3 are shifted by 6, 4 and 2, giving 0x6C; the
    // unused low bits of a line's last byte stay zero.
    std::vector<uint8_t> out;
    if (depth >= 8) {
        for (uint32_t s : samples) {
            if (depth == 16) out.push_back(static_cast<uint8_t>(s >> 8));
            out.push_back(static_cast<uint8_t>(s));
        }
        return out;
    }
    uint32_t bit = 0;
    for (uint32_t s : samples) {
        if (bit % 8 == 0) out.push_back(0);
        out.back() |= static_cast<uint8_t>(s << (8 - depth - bit % 8));
        bit += depth;
    }
    return out;
}

// Ties go to a, then b, then c, the order a PNG decoder uses; another order would decode to
// different bytes.
uint8_t paeth_of(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Appends the filter type and the line filtered against the line above.
void put_filtered(std::vector<uint8_t>& out, uint8_t type, const std::vector<uint8_t>& line,
                  const std::vector<uint8_t>& above, size_t step) {
    out.push_back(type);
    for (size_t i = 0; i < line.size(); ++i) {
        // The neighbours are unfiltered bytes, step bytes back standing for the pixel to the left
        // and zero before the line's start. The line above must be at least as long as this one.
        const int a = i >= step ? line[i - step] : 0, b = above[i], c = i >= step ? above[i - step] : 0;
        const int predicted = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : paeth_of(a, b, c);
        // The difference wraps modulo 256: 5 minus a prediction of 10 is stored as 251, and the
        // decoder's addition wraps back to 5.
        out.push_back(static_cast<uint8_t>(line[i] - predicted));
    }
}

}  // namespace

uint32_t channels_of_type(uint32_t colour_type) {
    switch (colour_type) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;
    }
}

png_picture seeded_picture(uint32_t width, uint32_t height, uint32_t colour_type, uint32_t bit_depth,
                           bool interlaced, uint32_t seed) {
    png_picture p{width, height, colour_type, bit_depth, interlaced, {}};
    uint32_t state = seed * 2654435761u + 1;
    const size_t count = size_t(width) * height * channels_of_type(colour_type);
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        // The low 8 bits of the state are dropped because they repeat with short periods in a
        // generator modulo a power of two. The mask keeps the sample within bit_depth bits.
        p.samples.push_back((state >> 8) & ((1u << bit_depth) - 1));
    }
    return p;
}

std::vector<uint8_t> png_chunk_bytes(const std::string& type, const std::vector<uint8_t>& data) {
    if (type.size() != 4) throw std::invalid_argument("chunk type " + type);
    // The 12 extra bytes are the length, type and CRC, 4 each, so an empty chunk still takes 12
    // bytes.
    std::vector<uint8_t> out(12 + data.size());
    put_be32(out.data(), static_cast<uint32_t>(data.size()));
    for (size_t i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(type[i]);
    std::copy(data.begin(), data.end(), out.begin() + 8);
    // The CRC covers type and data but not the length field, hence the start at byte 4.
    const uLong crc = crc32(0, out.data() + 4, static_cast<uInt>(4 + data.size()));
    put_be32(out.data() + 8 + data.size(), static_cast<uint32_t>(crc));
    return out;
}

std::vector<uint8_t> png_ihdr_bytes(uint32_t width, uint32_t height, uint32_t bit_depth, uint32_t colour_type,
                                    uint32_t interlace, uint32_t compression, uint32_t filter) {
    std::vector<uint8_t> data;
    append_be32(data, width);
    append_be32(data, height);
    // The file's order differs from the parameters': interlace comes last, after compression and
    // filter. Values are narrowed to a byte without being checked.
    for (uint32_t v : {bit_depth, colour_type, compression, filter, interlace}) data.push_back(static_cast<uint8_t>(v));
    return png_chunk_bytes("IHDR", data);
}

std::vector<uint8_t> png_scan_lines(const png_picture& p, uint8_t (*filter_of)(uint32_t line)) {
    struct pass {
        uint32_t x0, y0, dx, dy;
    };
    // The seven Adam7 passes, as first column, first row and the steps between; a picture that is
    // not interlaced is one pass over every pixel.
    const std::vector<pass> passes = p.interlaced ? std::vector<pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                                                      {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                                                                      {0, 1, 1, 2}}
                                                  : std::vector<pass>{{0, 0, 1, 1}};
    const uint32_t channels = channels_of_type(p.colour_type);
    // The filter's distance to the left pixel is in whole bytes and at least 1: 16-bit RGB gives
    // 6, while 1-bit grey would give 0.
    const size_t step = std::max<size_t>(1, channels * p.bit_depth / 8);
    std::vector<uint8_t> out;
    for (const pass& s : passes) {
        std::vector<uint8_t> above;
        uint32_t k = 0;
        for (uint32_t y = s.y0; y < p.height; y += s.dy) {
            std::vector<uint32_t> samples;
            for (uint32_t x = s.x0; x < p.width; x += s.dx)
                for (uint32_t c = 0; c < channels; ++c)
                    samples.push_back(p.samples[(size_t(y) * p.width + x) * channels + c]);
            if (samples.empty()) break;  // an empty pass has no lines
            const std::vector<uint8_t> line = pack_line(samples, p.bit_depth);
            // Each pass is filtered as an image of its own, so its first line sees zeros above;
            // the line number k restarts too.
            if (above.empty()) above.assign(line.size(), 0);
            put_filtered(out, filter_of ? filter_of(k) : static_cast<uint8_t>(k % 5), line, above, step);
            ++k;
            above = line;
        }
    }
    return out;
}

std::vector<uint8_t> zlib_stream(const std::vector<uint8_t>& raw, int level) {
    // On entry size is the room available, on return the bytes used, so the buffer is trimmed
    // afterwards.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

std::vector<uint8_t> png_file_of_stream(const std::vector<uint8_t>& ihdr, const std::vector<uint8_t>& stream,
                                        const png_parts& parts) {
    static const std::vector<uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> out;
    out.reserve(256 + stream.size());
    append(out, signature);
    append(out, ihdr);
    for (const auto& c : parts.before) append(out, c);
    // Kept at 1 or more so that the loop advances. An empty stream still gets one empty IDAT; a
    // 10-byte stream with idat_size 4 gives chunks of 4, 4 and 2.
    const size_t piece = parts.idat_size ? parts.idat_size : std::max<size_t>(stream.size(), 1);
    for (size_t at = 0; at < stream.size() || at == 0; at += piece)
        append(out, png_chunk_bytes("IDAT", std::vector<uint8_t>(stream.begin() + at,
                                                                  stream.begin() + std::min(stream.size(), at + piece))));
    for (const auto& c : parts.after) append(out, c);
    append(out, png_chunk_bytes("IEND", {}));
    return out;
}

std::vector<uint8_t> png_file(const png_picture& p, const png_parts& parts) {
    return png_file_of_stream(png_ihdr_bytes(p.width, p.height, p.bit_depth, p.colour_type, p.interlaced ? 1 : 0),
                              zlib_stream(png_scan_lines(p)), parts);
}

std::vector<uint8_t> plte_chunk(const std::vector<uint32_t>& entries) {
    std::vector<uint8_t> data;
    for (uint32_t e : entries)
        for (int shift : {16, 8, 0}) data.push_back(static_cast<uint8_t>(e >> shift));
    return png_chunk_bytes("PLTE", data);
}

std::vector<uint8_t> trns_key_chunk(const std::vector<uint32_t>& samples) {
    std::vector<uint8_t> data;
    // Two bytes per sample whatever the bit depth, so 5 becomes 00 05.
    for (uint32_t s : samples) {
        data.push_back(static_cast<uint8_t>(s >> 8));
        data.push_back(static_cast<uint8_t>(s));
    }
    return png_chunk_bytes("tRNS", data);
}

namespace {

// Between calls, bits holds the count (0 to 7) pending bits of an unfinished byte. Deflate stores
// Huffman codes high bit first but plain numbers low bit first, hence the two ways in.
struct bit_writer {
    std::vector<uint8_t> out;
    uint32_t bits = 0, count = 0;
    void put(uint32_t value, uint32_t n) {  // the low bit first
        for (uint32_t i = 0; i < n; ++i) {
            bits |= (value >> i & 1) << count;
            if (++count == 8) {
                out.push_back(static_cast<uint8_t>(bits));
                bits = count = 0;
            }
        }
    }
    void code(uint32_t value, uint32_t n) {  // a Huffman code, its high bit first
        for (uint32_t i = n; i-- > 0;) put(value >> i & 1, 1);
    }
    void flush() {
        if (count) out.push_back(static_cast<uint8_t>(bits));
        bits = count = 0;
    }
};

void fixed_symbol(bit_writer& w, uint32_t symbol) {
    if (symbol < 144) w.code(0x30 + symbol, 8);
    else if (symbol < 256) w.code(0x190 + symbol - 144, 9);
    else if (symbol < 280) w.code(symbol - 256, 7);
    else w.code(0xC0 + symbol - 280, 8);
}

// RFC 1951's length and distance codes: the first value of each code and
// its count of extra bits.
constexpr uint32_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint32_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint32_t distance_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

}  // namespace

// A token is its literals, then a copy if its length is not zero. Precondition for a copy: length
// 3 to 258 and distance 1 to 32768, or the table searches find no valid code.
std::vector<uint8_t> fixed_huffman_stream(const std::vector<deflate_token>& tokens, uint32_t window_code) {
    bit_writer w;
    const uint32_t cmf = window_code << 4 | 8;
    // The second byte makes the header a multiple of 31: window_code 7 gives 0x78, then 0x01. It
    // is at most 31, so the dictionary flag stays clear.
    w.out = {static_cast<uint8_t>(cmf), static_cast<uint8_t>(31 - (cmf << 8) % 31)};
    w.put(1, 1);  // the last block
    w.put(1, 2);  // fixed Huffman codes
    std::vector<uint8_t> made;
    for (const deflate_token& t : tokens) {
        for (uint8_t v : t.literals) fixed_symbol(w, v);
        made.insert(made.end(), t.literals.begin(), t.literals.end());
        if (t.length == 0) continue;
        // Searching from the top gives 258 its own code rather than 227 plus extra bits. Length 20
        // stops at base 19, index 12: symbol 269, then 1 in two extra bits.
        uint32_t l = 28;
        while (length_base[l] > t.length) --l;
        fixed_symbol(w, 257 + l);
        w.put(t.length - length_base[l], length_extra[l]);
        uint32_t d = 29;
        while (distance_base[d] > t.distance) --d;
        w.code(d, 5);
        // Distance 6 stops at base 5, index 4, leaving 1 in a single extra bit.
        w.put(t.distance - distance_base[d], d < 2 ? 0 : d / 2 - 1);
        // Copying byte by byte lets a copy overlap its own output: distance 1 repeats the last
        // byte. A distance reaching before the start makes at() throw.
        for (uint32_t i = 0; i < t.length; ++i) made.push_back(made.at(made.size() - t.distance));
    }
    fixed_symbol(w, 256);
    w.flush();
    // The checksum is of the uncompressed bytes, which is why the copies are replayed into made.
    // It follows the flush because it must start on a byte boundary, high byte first.
    const uint32_t adler = static_cast<uint32_t>(adler32(1, made.data(), static_cast<uInt>(made.size())));
    for (int shift = 24; shift >= 0; shift -= 8) w.out.push_back(static_cast<uint8_t>(adler >> shift));
    return w.out;
}
