// Fuzz target: the PNG encoder.  The input describes a small picture and
// how to hand it over; the picture is encoded three times, each in other
// bands and on another number of threads, and must give the same bytes
// each time.  Those bytes are then read back two ways and must give the
// picture's pixels: by the tool's own PNG decoder, band by band, and by
// zlib's inflate with the scan lines unfiltered here, after a check of the
// file's layout (signature, IHDR, tRNS, IDATs, IEND, every CRC right).
//
//   bytes 0-1   width, 1 to 2048 (little-endian, modulo)
//   bytes 2-3   height, 1 to 1024, less where width x height would pass 2^18
//   bytes 4-6   the transparency colour, red, green, blue
//   byte 7      the pool's threads (1 to 3) and the encoder's (0 to 3) for the
//               second and third encodings
//   byte 8      seed of the band heights and strides
//   then        the pixels, as commands of an opcode byte and its bytes,
//               repeated from the first once they run out:
//                 op & 3 == 0  a run of one colour (3 bytes)
//                 op & 3 == 1  a run of the transparency colour
//                 op & 3 == 2  a run copied from the row above
//                 op & 3 == 3  a run of noise (1 byte of seed)
//               then one byte of length: the run is 1 + that + 256 x (op >> 5)
//               pixels; bits 2-4 of op go into the top byte of its pixels,
//               which the encoder ignores.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "base/pixel_band.h"
#include "base/worker_pool.h"
#include "fuzz_common.h"
#include "imaging/png_decoder.h"
#include "imaging/png_encoder.h"
#include "imaging/png_format.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_stdout();
    return 0;
}

namespace {

[[noreturn]] void fault(const char* what, long long a = 0, long long b = 0) {
    std::fprintf(stderr, "png encoder: ");
    std::fprintf(stderr, what, a, b);
    std::fprintf(stderr, "\n");
    std::abort();
}

// xorshift64*: the band heights, the strides and the noise.
struct random_bits {
    uint64_t state;
    uint32_t next() {
        state ^= state >> 12, state ^= state << 25, state ^= state >> 27;
        return static_cast<uint32_t>((state * 0x2545F4914F6CDD1Dull) >> 32);
    }
};

struct picture {
    int32_t width = 0, height = 0;
    uint32_t key = 0;  // the transparency colour
    std::vector<uint32_t> pixels;  // width x height, top byte not always 0
};

picture make_picture(const uint8_t* data, size_t size) {
    picture p;
    p.width = 1 + static_cast<int32_t>(get_le16(data) % 2048);
    p.height = 1 + static_cast<int32_t>(get_le16(data + 2) % 1024);
    p.height = std::min(p.height, std::max(1, (1 << 18) / p.width));
    p.key = pack_pixel(data[4], data[5], data[6]);
    p.pixels.assign(size_t(p.width) * p.height, 0);
    const uint8_t* program = data + 9;
    const size_t program_size = size - 9;
    size_t at = 0;
    auto next = [&]() -> uint8_t {
        if (program_size == 0) return 0;
        if (at == program_size) at = 0;
        return program[at++];
    };
    const size_t total = p.pixels.size();
    for (size_t i = 0; i < total;) {
        const uint8_t op = next();
        uint32_t colour = 0;
        random_bits noise = {0};
        if ((op & 3) == 0) colour = pack_pixel(next(), next(), next());
        if ((op & 3) == 1) colour = p.key;
        if ((op & 3) == 3) noise.state = 0x9E3779B97F4A7C15ull ^ next();
        const size_t run = 1 + next() + 256 * size_t(op >> 5);
        const uint32_t top = uint32_t(op & 0x1C) << 24;
        for (size_t end = std::min(total, i + run); i < end; ++i) {
            uint32_t v = colour;
            if ((op & 3) == 2) v = i >= size_t(p.width) ? p.pixels[i - p.width] & rgb_mask : 0;
            if ((op & 3) == 3) v = noise.next() & rgb_mask;
            p.pixels[i] = v | top;
        }
    }
    return p;
}

// The picture encoded: in bands of random heights (0 to `tallest` rows,
// `tallest` 0 for one band of all rows), each row `pad` pixels past the
// width, on `threads` coding threads.  Before the last rows, png_end and
// a band past the end must be refused and append nothing.
std::vector<uint8_t> encode(const picture& p, random_bits& cuts, int32_t tallest, size_t pad, int threads) {
    const size_t stride = size_t(p.width) + pad;
    std::vector<uint32_t> rows(stride * p.height, 0xA5A5A5A5u);
    for (int32_t y = 0; y < p.height; ++y)
        std::copy_n(&p.pixels[size_t(y) * p.width], p.width, &rows[size_t(y) * stride]);
    std::vector<uint8_t> out;
    png_encoder png;
    if (!png_begin(png, p.width, p.height, p.key, out, threads)) fault("png_begin refused %lld x %lld", p.width, p.height);
    for (int32_t y = 0; y < p.height;) {
        const int32_t left = p.height - y;
        const int32_t count = tallest == 0 ? left : std::min<int32_t>(left, cuts.next() % (tallest + 1));
        const size_t before = out.size();
        if (png_end(png, out) || out.size() != before) fault("png_end took a file %lld rows short", left);
        if (png_add_band(png, rows.data(), stride, left + 1, out) || out.size() != before)
            fault("png_add_band took %lld rows where %lld were left", left + 1, left);
        if (!png_add_band(png, &rows[size_t(y) * stride], stride, count, out)) fault("png_add_band refused %lld rows", count);
        y += count;
    }
    if (!png_end(png, out)) fault("png_end refused a whole picture");
    return out;
}

// The pixel the decoder gives for a picture's pixel, with `clear` its
// transparency colour.
uint32_t decoded(const picture& p, size_t i, uint32_t clear) {
    const uint32_t v = p.pixels[i] & rgb_mask;
    return v == p.key ? clear : v;
}

void read_back_by_decoder(const picture& p, const std::vector<uint8_t>& file, random_bits& cuts) {
    const uint32_t clear = p.key ^ 0x00FFFFFF;
    png_decoder d;
    if (png_open(file.data(), file.size(), clear, d) != png_opening::ready) fault("the decoder refused the file");
    if (int64_t(d.width) != p.width || int64_t(d.height) != p.height) fault("the decoder read %lld x %lld", d.width, d.height);
    std::vector<uint32_t> rows;
    for (uint32_t y = 0; y < d.height;) {
        const uint32_t count = std::min<uint32_t>(d.height - y, 1 + cuts.next() % 300);
        rows.assign(size_t(count) * d.width, 0);
        if (!png_read_rows(d, rows.data(), d.width, count)) fault("the decoder refused row %lld", y);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i] != decoded(p, size_t(y) * d.width + i, clear))
                fault("the decoder read pixel %lld as %06llX", size_t(y) * d.width + i, rows[i]);
        y += count;
    }
}

uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The file's chunks checked one by one, its image data inflated by zlib
// and unfiltered: the picture's colours, row by row.
void read_back_by_zlib(const picture& p, const std::vector<uint8_t>& file) {
    const uint8_t* f = file.data();
    size_t at = sizeof png_signature;
    if (file.size() < at || std::memcmp(f, png_signature, at) != 0) fault("no signature");
    std::vector<uint8_t> idat;
    int chunks = 0;
    bool ended = false;
    while (!ended) {
        if (file.size() - at < png_chunk_overhead) fault("a chunk cut at byte %lld", at);
        const uint32_t length = get_be32(f + at);
        if (length > file.size() - at - png_chunk_overhead) fault("chunk at %lld runs past the end", at);
        const uint8_t* type = f + at + 4;
        const uint8_t* body = f + at + 8;
        if (crc32(crc32(0, nullptr, 0), type, 4 + length) != get_be32(body + length)) fault("wrong CRC at %lld", at);
        const bool idat_chunk = std::memcmp(type, "IDAT", 4) == 0;
        if (chunks == 0) {
            const uint8_t rest[5] = {8, png_colour_rgb, 0, 0, 0};
            if (std::memcmp(type, "IHDR", 4) != 0 || length != png_ihdr_size || get_be32(body) != uint32_t(p.width) ||
                get_be32(body + 4) != uint32_t(p.height) || std::memcmp(body + 8, rest, 5) != 0)
                fault("IHDR wrong");
        } else if (chunks == 1) {
            const uint8_t key[6] = {0, uint8_t(p.key >> 16), 0, uint8_t(p.key >> 8), 0, uint8_t(p.key)};
            if (std::memcmp(type, "tRNS", 4) != 0 || length != 6 || std::memcmp(body, key, 6) != 0) fault("tRNS wrong");
        } else if (idat_chunk) {
            idat.insert(idat.end(), body, body + length);
        } else if (std::memcmp(type, "IEND", 4) == 0 && length == 0 && chunks > 2) {
            ended = true;
        } else {
            fault("an unexpected chunk at %lld", at);
        }
        at += png_chunk_overhead + length;
        ++chunks;
    }
    if (at != file.size()) fault("%lld bytes after IEND", file.size() - at);

    const size_t line = 1 + 3 * size_t(p.width);
    std::vector<uint8_t> lines(line * p.height + 1);
    z_stream z = {};
    if (inflateInit(&z) != Z_OK) fault("inflateInit");
    z.next_in = idat.data();
    z.avail_in = static_cast<uInt>(idat.size());
    z.next_out = lines.data();
    z.avail_out = static_cast<uInt>(lines.size());
    const int status = inflate(&z, Z_FINISH);
    const size_t out = lines.size() - z.avail_out, left = z.avail_in;
    inflateEnd(&z);
    if (status != Z_STREAM_END) fault("zlib's inflate ended with %lld after %lld bytes", status, out);
    if (out != line * p.height || left != 0) fault("zlib inflated %lld bytes, %lld left over", out, left);

    std::vector<uint8_t> above(line - 1, 0);
    for (int32_t y = 0; y < p.height; ++y) {
        uint8_t* x = &lines[line * y + 1];
        const uint8_t type = x[-1];
        for (size_t i = 0; i < line - 1; ++i) {
            const int a = i >= 3 ? x[i - 3] : 0, b = above[i], c = i >= 3 ? above[i - 3] : 0;
            switch (type) {
                case png_filter_none: break;
                case png_filter_sub: x[i] = uint8_t(x[i] + a); break;
                case png_filter_up: x[i] = uint8_t(x[i] + b); break;
                case png_filter_average: x[i] = uint8_t(x[i] + ((a + b) >> 1)); break;
                case png_filter_paeth: x[i] = uint8_t(x[i] + paeth(a, b, c)); break;
                default: fault("filter type %lld in row %lld", type, y);
            }
        }
        for (int32_t i = 0; i < p.width; ++i)
            if (pack_pixel(x[3 * i], x[3 * i + 1], x[3 * i + 2]) != (p.pixels[size_t(y) * p.width + i] & rgb_mask))
                fault("zlib's pixel %lld of row %lld differs", i, y);
        std::copy_n(x, line - 1, above.begin());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    const picture p = make_picture(data, size);
    random_bits cuts = {0x243F6A8885A308D3ull ^ (uint64_t(data[8]) << 32 | size)};
    set_pool_threads(1 + data[7] % 3);
    const int threads = data[7] / 3 % 4;
    // One band of every row on every thread; bands of up to 40 rows padded
    // out; bands of up to 300 rows, another padding, on one thread.
    const std::vector<uint8_t> whole = encode(p, cuts, 0, 0, 0);
    const std::vector<uint8_t> banded = encode(p, cuts, 40, 1 + data[8] % 7, threads);
    const std::vector<uint8_t> single = encode(p, cuts, 300, data[8] % 3, 1);
    if (banded != whole || single != whole) fault("bytes differ with the bands (%lld and %lld bytes)", banded.size(), whole.size());
    read_back_by_decoder(p, whole, cuts);
    read_back_by_zlib(p, whole);
    std::fflush(stdout);
    return 0;
}
