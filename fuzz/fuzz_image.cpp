// Fuzz target: image import.  Every input goes to the BMP, PCX and TGA
// readers from memory, and to the LBM and PNG readers through a file in a
// scratch folder (those hand the path to the imaging library's loaders).
// A reader either refuses the input or returns a working bitmap inside the
// size limits; a refusal through fail() (an image too large to create)
// arrives here as run_failed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_common.h"
#include "imaging/image_readers.h"
#include "imaging/imaging.h"

static std::string lbm_path, png_path;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_stdout();
    init_imaging();
    const std::string& dir = make_scratch_dir();
    lbm_path = dir + "/fuzz.lbm";
    png_path = dir + "/fuzz.png";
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const byte_buffer input = copy_input(data, size);
    const uint8_t* bytes = input.data();
    try_reader("read_bmp", [&] { return read_bmp(bytes, size); });
    try_reader("read_pcx", [&] { return read_pcx(bytes, size); });
    try_reader("read_tga", [&] { return read_tga(bytes, size); });
    write_scratch_file(lbm_path, bytes, size);
    try_reader("read_lbm", [&] { return read_lbm(lbm_path.c_str(), bytes, size); });
    write_scratch_file(png_path, bytes, size);
    try_reader("read_png", [&] { return read_png(png_path.c_str(), bytes, size); });
    std::fflush(stdout);
    return 0;
}
