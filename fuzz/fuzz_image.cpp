// Fuzz target: image import.  Every input goes to each reader, BMP, PCX,
// TGA, LBM and PNG, from memory (the last two hand their checked bytes to
// the imaging library's loaders).
// A reader either refuses the input or returns a working bitmap inside the
// size limits; a refusal through fail() (an image too large to create)
// arrives here as run_failed.  A PNG input is also tried with its chunk
// CRCs made right, see fix_png_crcs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/crc32.h"
#include "fuzz_common.h"
#include "imaging/png_check.h"
#include "imaging/image_readers.h"
#include "imaging/imaging.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_stdout();
    init_imaging();
    return 0;
}

// What every loaded image must be: not empty, inside the limits, every
// pixel's top byte 0.
static void check_image(const image_ptr& image, const char* reader) {
    if (!image) return;
    const int64_t w = image->width, h = image->height;
    bool sound = w >= 1 && h >= 1 && w <= max_image_side && h <= max_image_side && w * h <= max_image_pixels;
    for (int64_t i = 0; sound && i < w * h; ++i) sound = (image->pixels[static_cast<size_t>(i)] & ~rgb_mask) == 0;
    if (!sound) {
        std::fprintf(stderr, "%s returned an image of %lld x %lld that breaks the limits or the pixel layout\n",
                     reader, static_cast<long long>(w), static_cast<long long>(h));
        std::abort();
    }
}

template <typename Read>
static void try_reader(const char* reader, Read read) {
    try {
        const image_ptr image = read();
        check_image(image, reader);
    } catch (const run_failed&) {
    }
}

// Mutations break PNG chunk CRCs, and a chunk with a bad CRC is refused
// before Allegro's loader runs, so the fuzzer would hardly reach the loader
// and libpng.  Sets the CRC of every whole chunk (length, type, data, CRC
// inside the file) after the signature; false when none needed it.
static bool fix_png_crcs(std::vector<uint8_t>& png) {
    if (png.size() < 8 || std::memcmp(png.data(), png_signature, 8) != 0) return false;
    bool changed = false;
    for (size_t at = 8; png.size() - at >= 12;) {
        const uint32_t length = get_be32(&png[at]);
        if (length > png.size() - at - 12) break;
        const uint32_t crc = crc32_of(&png[at + 4], 4 + size_t(length));
        uint8_t* stored = &png[at + 8 + length];
        if (get_be32(stored) != crc) {
            put_be32(stored, crc);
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
    std::vector<uint8_t> png(bytes, bytes + size);  // exactly its size
    if (fix_png_crcs(png)) try_reader("read_png", [&] { return read_png(png.data(), png.size()); });
    std::fflush(stdout);
    return 0;
}
