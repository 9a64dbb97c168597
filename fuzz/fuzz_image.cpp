// Fuzz target: image import.  Every input goes to each reader, BMP, PCX,
// TGA, LBM and PNG, from memory, and to the LBM and PNG decoders on their
// own, band by band (the PNG decoder in bands of a height the input's size
// chooses).
// The PNG decoder's rows are the same with the filters undone by SSE2 and
// by the plain loops.
// A reader either refuses the input or gives a working image inside the
// size limits; a refusal through fail() (an image too large to create)
// arrives here as run_failed.  Every input a reader takes is also read
// band by band, as the routes stream it, and must give the whole image's
// pixels.  A PNG input is also tried with its chunk CRCs made right, see
// fix_png_crcs.
#include <algorithm>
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
#include "imaging/image_readers.h"
#include "imaging/imaging.h"
#include "imaging/lbm_decoder.h"
#include "imaging/png_decoder.h"
#include "imaging/png_format.h"
#include "imaging/png_stream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_stdout();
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

// Mutations break PNG chunk CRCs, and a chunk with a bad CRC is refused
// before its data is looked at, so the fuzzer would hardly reach the
// decoder's inflate and filters.  Sets the CRC of every whole chunk (length, type, data, CRC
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

// Our LBM decoder, band after band into one buffer as a streaming caller
// reads it.  Its open checks the whole body, so once a file is open every
// row must decode.
static void try_lbm_decoder(const uint8_t* data, size_t size) {
    lbm_decoder d;
    if (!lbm_open(data, size, 0xFF00FF, d)) return;
    const uint32_t band = std::max<uint32_t>(1, std::min<uint32_t>(d.height, (1u << 20) / d.width));
    std::vector<uint32_t> rows(size_t(d.width) * band);
    for (uint32_t y = 0; y < d.height; y += band) {
        if (!lbm_read_rows(d, rows.data(), d.width, std::min(band, d.height - y))) {
            std::fprintf(stderr, "lbm_read_rows refused row %u of a file lbm_open accepted\n", y);
            std::abort();
        }
    }
}

// What our PNG decoder made of a file, band after band into one buffer:
// how many rows it gave before it refused the file (all, for a sound one),
// and a hash of their pixels.  Every pixel it hands out has its top byte 0.
struct png_decoded {
    uint32_t rows = 0;
    uint64_t hash = 14695981039346656037ull;
    bool operator==(const png_decoded& other) const { return rows == other.rows && hash == other.hash; }
};
static png_decoded decode_png(const uint8_t* data, size_t size) {
    png_decoded made;
    png_decoder d;
    if (png_open(data, size, 0xFF00FF, d) != png_opening::ready) return made;
    const uint32_t band = std::min<uint32_t>(d.height, 1 + size % 256);
    std::vector<uint32_t> rows(size_t(d.width) * band);
    for (uint32_t y = 0; y < d.height; y += band) {
        const uint32_t count = std::min(band, d.height - y);
        if (!png_read_rows(d, rows.data(), d.width, count)) return made;
        for (size_t i = 0; i < size_t(d.width) * count; ++i) {
            if (rows[i] & ~rgb_mask) {
                std::fprintf(stderr, "png_read_rows handed out pixel %08X in row %zu\n", rows[i], y + i / d.width);
                std::abort();
            }
            made.hash = (made.hash ^ rows[i]) * 1099511628211ull;
        }
        made.rows += count;
    }
    return made;
}

// Our PNG decoder, with the filters of 3- and 4-byte pixels undone by SSE2
// and by the plain loops: the same rows, refused at the same place.
static void try_png_decoder(const uint8_t* data, size_t size) {
    const png_decoded by_vectors = decode_png(data, size);
    png_use_vector_filters(false);
    const png_decoded by_loops = decode_png(data, size);
    png_use_vector_filters(true);
    if (!(by_vectors == by_loops)) {
        std::fprintf(stderr, "the PNG decoder gave %u rows with vector filters, %u with plain loops, or other pixels\n",
                     by_vectors.rows, by_loops.rows);
        std::abort();
    }
}

// The reader `extension` chooses, decoding the image whole and then as a
// streaming source, band after band: a file the whole decoding reads must
// stream to the same pixels.  (Both share the open step and the row reader,
// so a file that one refuses the other refuses too; what streaming adds is
// the state carried from band to band.)  First the facts of the file's
// first bytes, as a run of several files reads them from its header.
static void try_reader(const char* extension, const uint8_t* data, size_t size) {
    read_image_head(extension, data, std::min(size, image_head_bytes));
    try {
        const image_ptr whole = read_image(extension, data, size, 0xFF00FF);
        if (!whole) return;
        check_image(whole, extension);
        image_source source;
        bool streamed = open_image_bytes(extension, data, size, 0xFF00FF, source);
        std::vector<uint32_t> pixels;
        while (streamed && source.next_row < source.height) {
            pixel_band band;
            streamed = next_band(source, band);
            for (int32_t y = 0; streamed && y < band.rows; ++y)
                pixels.insert(pixels.end(), band_row(band, y), band_row(band, y) + band.width);
        }
        const bool same = streamed && source.width == whole->width && source.height == whole->height &&
                          std::equal(pixels.begin(), pixels.end(), whole->pixels.get());
        if (!same) {
            std::fprintf(stderr, "%s: streamed bands differ from the whole image\n", extension);
            std::abort();
        }
    } catch (const run_failed&) {
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const byte_buffer input = copy_input(data, size);
    const uint8_t* bytes = input.data();
    for (const char* extension : {".bmp", ".pcx", ".tga", ".lbm", ".png"}) try_reader(extension, bytes, size);
    try_lbm_decoder(bytes, size);
    try_png_decoder(bytes, size);
    std::vector<uint8_t> png(bytes, bytes + size);  // exactly its size
    if (fix_png_crcs(png)) {
        const uint8_t* fixed = png.data();
        try_reader(".png", fixed, png.size());
        try_png_decoder(fixed, png.size());
    }
    std::fflush(stdout);
    return 0;
}
