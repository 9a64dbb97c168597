// LBM and PNG: Allegro's loaders decode the pixels, our code reads the
// palette and checks each file first.
//
// Allegro keeps palettes in 6 bits per channel, so an 8-bit image's colours
// are taken here from the file itself (LBM: CMAP, PNG: PLTE) and every
// index is mapped through them.  Allegro is handed the bytes already read
// and checked (through an anonymous in-memory file), never the path again,
// so what it decodes is exactly what was checked.
#include <allegro.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <loadpng.h>

#include "base/platform.h"
#include "imaging/image_readers.h"
#include "imaging/lbm_check.h"
#include "imaging/png_check.h"

namespace {

static int allegro_errno_value;

}  // namespace

void init_imaging() {
    // No display is needed: nothing is ever drawn, the library only
    // provides its LBM and PNG loaders.
    if (install_allegro(SYSTEM_NONE, &allegro_errno_value, atexit) != 0)
        fail("error : can't init a 640*480 video mode of 32 or 24 bpp\n");
    set_color_depth(32);
    set_color_conversion(COLORCONV_NONE);
    register_png_file_type();
    _png_screen_gamma = 0.0;  // stored values, no gamma correction
}

namespace {

struct bitmap_deleter {
    void operator()(BITMAP* b) const { destroy_bitmap(b); }
};
using bitmap_ptr = std::unique_ptr<BITMAP, bitmap_deleter>;

using path_loader = BITMAP* (*)(const char* path, RGB* palette);

// Runs an Allegro loader on bytes in memory, through a file in memory that
// the loader opens by path.
bitmap_ptr load_from_memory(path_loader loader, const uint8_t* data, size_t size) {
    memory_file file;
    if (!open_memory_file(data, size, file)) return nullptr;
    PALETTE ignored = {};  // Allegro's 6-bit copy of the palette
    bitmap_ptr loaded(loader(file.path, ignored));
    close_memory_file(file);
    return loaded;
}

void set_image_palette(const rgb8* colours, int count) {
    for (int i = 0; i < 256; ++i) image_palette[i] = i < count ? colours[i] : rgb8{0, 0, 0};
}

// Copies an 8-bit Allegro bitmap's left `width` columns into a working
// image, each index through image_palette.
void copy_indexed(const BITMAP* loaded, int width, pixel_image* image) {
    uint32_t colour_of[256];
    palette_pixels(colour_of);
    for (int y = 0; y < image->height; ++y) {
        const uint8_t* in = loaded->line[y];
        uint32_t* out = image_row(image, y);
        for (int x = 0; x < width; ++x) out[x] = colour_of[in[x]];
    }
}

// Copies a 24- or 32-bit Allegro bitmap into a working image; Allegro packs
// its pixels its own way (headless, red at shift 0).
void copy_true_colour(BITMAP* loaded, pixel_image* image) {
    const int depth = bitmap_color_depth(loaded);
    const int red = _rgb_r_shift_32, green = _rgb_g_shift_32, blue = _rgb_b_shift_32;
    for (int y = 0; y < image->height; ++y) {
        uint32_t* out = image_row(image, y);
        if (depth == 32) {
            const uint32_t* in = reinterpret_cast<const uint32_t*>(loaded->line[y]);
            for (int x = 0; x < image->width; ++x)
                out[x] = pack_pixel(in[x] >> red & 255, in[x] >> green & 255, in[x] >> blue & 255);
        } else {
            const uint8_t* in = loaded->line[y];
            for (int x = 0; x < image->width; ++x, in += 3) {
                const uint32_t v = uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16;
                out[x] = pack_pixel(v >> _rgb_r_shift_24 & 255, v >> _rgb_g_shift_24 & 255, v >> _rgb_b_shift_24 & 255);
            }
        }
    }
}

// Allegro's PNG loader writes through its bitmap without checking that it
// was allocated: make sure a block of that size can be had right now.
bool allegro_bitmap_fits(uint32_t width, uint32_t height) {
    const size_t bytes = size_t(width) * height * 4 + size_t(height) * sizeof(void*) + sizeof(BITMAP);
    void* probe = std::malloc(bytes);
    std::free(probe);
    return probe != nullptr;
}

}  // namespace

image_ptr read_lbm(const uint8_t* data, size_t size) {
    if (size < 12 || std::memcmp(data, "FORM", 4) != 0) return nullptr;
    lbm_file lbm;
    if (std::memcmp(data + 8, "PBM ", 4) == 0) lbm.chunky = true;
    else if (std::memcmp(data + 8, "ILBM", 4) != 0) return nullptr;
    if (!walk_lbm_chunks(data, size, lbm)) return nullptr;
    std::vector<uint8_t> plain;
    uint32_t loaded_width = 0;
    if (!rewrite_lbm(lbm, plain, loaded_width)) return nullptr;

    image_ptr image = create_working_image(lbm.width, lbm.height);
    bitmap_ptr loaded = load_from_memory(load_lbm, plain.data(), plain.size());
    if (!loaded || bitmap_color_depth(loaded.get()) != 8 || uint32_t(loaded->w) != loaded_width ||
        uint32_t(loaded->h) != lbm.height)
        return nullptr;
    if (!lbm.chunky && lbm.planes == 6 && (lbm.viewport_mode & camg_extra_half_brite) && lbm.colour_count <= 32)
        add_half_brite(lbm);
    set_image_palette(lbm.colours, lbm.colour_count);
    copy_indexed(loaded.get(), static_cast<int>(lbm.width), image.get());
    return image;
}

image_ptr read_png(const uint8_t* data, size_t size) {
    png_file png;
    if (!scan_png(data, size, png) || png.width == 0 || png.height == 0) return nullptr;
    image_ptr image = create_working_image(png.width, png.height);
    if (!allegro_bitmap_fits(png.width, png.height)) fail("can't create internal truecolor image\n");
    bitmap_ptr loaded = load_from_memory(load_png, data, size);
    if (!loaded || uint32_t(loaded->w) != png.width || uint32_t(loaded->h) != png.height) return nullptr;
    set_image_palette(png.colours, png.colour_count);
    const int depth = bitmap_color_depth(loaded.get());
    if (depth == 8)
        copy_indexed(loaded.get(), image->width, image.get());
    else if (depth == 24 || depth == 32)
        copy_true_colour(loaded.get(), image.get());
    else
        return nullptr;
    return image;
}
