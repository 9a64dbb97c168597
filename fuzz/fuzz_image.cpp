// Fuzz target: image import.  Every input goes to each reader, BMP, PCX,
// TGA, LBM and PNG, from memory (the last two hand their checked bytes to
// the imaging library's loaders), and to the PNG decoder, in bands of a
// height the input's size chooses.
// A reader either refuses the input or returns a working bitmap inside the
// size limits; a refusal through fail() (an image too large to create)
// arrives here as run_failed.  A PNG input is also tried with its chunk
// CRCs made right, see fix_png_crcs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "imaging/image_readers.h"
#include "imaging/imaging.h"
#include "imaging/png_decoder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_stdout();
    init_imaging();
    return 0;
}

// What every loaded image must be: 32 bits, not empty, inside the limits.
static void check_image(const bitmap_ptr& image, const char* reader) {
    if (!image) return;
    const int64_t w = image->w, h = image->h;
    if (bitmap_color_depth(image.get()) != 32 || w < 1 || h < 1 || w > max_image_side || h > max_image_side ||
        w * h > max_image_pixels) {
        std::fprintf(stderr, "%s returned a bitmap of %lld x %lld at %d bits\n", reader, static_cast<long long>(w),
                     static_cast<long long>(h), bitmap_color_depth(image.get()));
        std::abort();
    }
}

template <typename Read>
static void try_reader(const char* reader, Read read) {
    try {
        const bitmap_ptr image = read();
        check_image(image, reader);
    } catch (const run_failed&) {
    }
}

// The PNG decoder: opened, then read band by band (all rows at once when
// interlaced) into one band buffer, whose first column is summed so that
// the rows are used.
static void try_png_decoder(const uint8_t* bytes, size_t size) {
    png_decoder decoder;
    if (png_open(bytes, size, 0xFF00FF, decoder) != png_opening::ready) return;
    const uint32_t band = decoder.interlaced ? decoder.height : std::min<uint32_t>(decoder.height, 1 + size % 256);
    std::unique_ptr<uint32_t[], malloc_deleter> rows(
        static_cast<uint32_t*>(std::malloc(size_t(decoder.width) * band * sizeof(uint32_t))));
    if (!rows) std::abort();
    uint32_t sum = 0;
    for (uint32_t y = 0; y < decoder.height; y += band) {
        const uint32_t count = std::min(band, decoder.height - y);
        if (!png_read_rows(decoder, rows.get(), decoder.width, count)) return;
        for (uint32_t i = 0; i < count; ++i) sum += rows[size_t(i) * decoder.width];
    }
    if (sum == 0x12345678) std::fputc(' ', stdout);  // the rows are used
}

static uint32_t get_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The CRC-32 of a PNG chunk's type and data (polynomial 0xEDB88320).
static uint32_t chunk_crc(const uint8_t* p, size_t size) {
    static uint32_t table[256];
    if (!table[1])
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Mutations break PNG chunk CRCs, and a chunk with a bad CRC is refused
// before Allegro's loader runs, so the fuzzer would hardly reach the loader
// and libpng.  Sets the CRC of every whole chunk (length, type, data, CRC
// inside the file) after the signature; false when none needed it.
static bool fix_png_crcs(std::vector<uint8_t>& png) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0) return false;
    bool changed = false;
    for (size_t at = 8; png.size() - at >= 12;) {
        const uint32_t length = get_be32(&png[at]);
        if (length > png.size() - at - 12) break;
        const uint32_t crc = chunk_crc(&png[at + 4], 4 + size_t(length));
        uint8_t* stored = &png[at + 8 + length];
        if (get_be32(stored) != crc) {
            for (int b = 0; b < 4; ++b) stored[b] = static_cast<uint8_t>(crc >> (24 - 8 * b));
            changed = true;
        }
        at += 12 + size_t(length);
    }
    return changed;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const byte_buffer input = copy_input(data, size);
    const uint8_t* bytes = input.data();
    try_reader("read_bmp", [&] { return read_bmp(bytes, size); });
    try_reader("read_pcx", [&] { return read_pcx(bytes, size); });
    try_reader("read_tga", [&] { return read_tga(bytes, size); });
    try_reader("read_lbm", [&] { return read_lbm(bytes, size); });
    try_reader("read_png", [&] { return read_png(bytes, size); });
    try_png_decoder(bytes, size);
    std::vector<uint8_t> png(bytes, bytes + size);  // exactly its size
    if (fix_png_crcs(png)) {
        try_reader("read_png", [&] { return read_png(png.data(), png.size()); });
        try_png_decoder(png.data(), png.size());
    }
    std::fflush(stdout);
    return 0;
}
