// LBM: Allegro's loader decodes the pixels, our code reads the palette and
// checks each file first.
//
// Allegro keeps palettes in 6 bits per channel, so an 8-bit image's colours
// are taken here from the file itself (CMAP) and every index is mapped
// through them.  Allegro is handed the bytes already read
// and checked (through an anonymous in-memory file), never the path again,
// so what it decodes is exactly what was checked.
#include <allegro.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/platform.h"
#include "imaging/image_readers.h"
#include "imaging/lbm_check.h"

namespace {

static int allegro_errno_value;

}  // namespace

void init_imaging() {
    // No display is needed: nothing is ever drawn, the library only
    // provides its LBM loader.
    if (install_allegro(SYSTEM_NONE, &allegro_errno_value, atexit) != 0)
        fail("error : can't init a 640*480 video mode of 32 or 24 bpp\n");
    set_color_depth(32);
    set_color_conversion(COLORCONV_NONE);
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
