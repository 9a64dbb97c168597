// LBM and PNG: Allegro's loaders decode the pixels, our code reads the
// palette and checks each file first.
//
// Allegro keeps palettes in 6 bits per channel, so an 8-bit image's colours
// are taken here from the file itself (LBM: CMAP, PNG: PLTE) and every
// index is mapped through them.  Allegro is handed the bytes already read
// and checked (through an anonymous in-memory file), never the path again,
// so what it decodes is exactly what was checked.
#include <allegro.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <loadpng.h>

#include "imaging/image_readers.h"
#include "imaging/lbm_check.h"
#include "imaging/png_check.h"

namespace {

using path_loader = BITMAP* (*)(const char* path, RGB* palette);

// Runs an Allegro loader on bytes in memory: they go into an anonymous file
// whose /proc path the loader opens.
bitmap_ptr load_from_memory(path_loader loader, const uint8_t* data, size_t size) {
    const int fd = memfd_create("tilewright-image", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = write(fd, data + done, size - done);
        if (wrote <= 0) {
            close(fd);
            return nullptr;
        }
        done += static_cast<size_t>(wrote);
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    PALETTE ignored = {};  // Allegro's 6-bit copy of the palette
    bitmap_ptr loaded(loader(path, ignored));
    close(fd);
    return loaded;
}

void set_image_palette(const rgb8* colours, int count) {
    for (int i = 0; i < 256; ++i) image_palette[i] = i < count ? colours[i] : rgb8{0, 0, 0};
}

// Copies an 8-bit Allegro bitmap's left `width` columns into a working
// bitmap, each index through image_palette.
void copy_indexed(const BITMAP* loaded, int width, BITMAP* image) {
    uint32_t colour_of[256];
    palette_pixels(colour_of);
    for (int y = 0; y < image->h; ++y) {
        const uint8_t* in = loaded->line[y];
        uint32_t* out = image_row(image, y);
        for (int x = 0; x < width; ++x) out[x] = colour_of[in[x]];
    }
}

// Copies a 24- or 32-bit Allegro bitmap into a working bitmap.
void copy_true_colour(BITMAP* loaded, BITMAP* image) {
    const int depth = bitmap_color_depth(loaded);
    for (int y = 0; y < image->h; ++y) {
        uint32_t* out = image_row(image, y);
        if (depth == 32) {
            const uint32_t* in = reinterpret_cast<const uint32_t*>(loaded->line[y]);
            const uint32_t mask = rgb_mask();
            for (int x = 0; x < image->w; ++x) out[x] = in[x] & mask;
        } else {
            const uint8_t* in = loaded->line[y];
            for (int x = 0; x < image->w; ++x, in += 3) {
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

bitmap_ptr read_lbm(const uint8_t* data, size_t size) {
    if (size < 12 || std::memcmp(data, "FORM", 4) != 0) return nullptr;
    lbm_file lbm;
    if (std::memcmp(data + 8, "PBM ", 4) == 0) lbm.chunky = true;
    else if (std::memcmp(data + 8, "ILBM", 4) != 0) return nullptr;
    if (!walk_lbm_chunks(data, size, lbm)) return nullptr;
    std::vector<uint8_t> plain;
    uint32_t loaded_width = 0;
    if (!rewrite_lbm(lbm, plain, loaded_width)) return nullptr;

    bitmap_ptr image = create_working_bitmap(lbm.width, lbm.height);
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

bitmap_ptr read_png(const uint8_t* data, size_t size) {
    png_file png;
    if (!scan_png(data, size, png) || png.width == 0 || png.height == 0) return nullptr;
    bitmap_ptr image = create_working_bitmap(png.width, png.height);
    if (!allegro_bitmap_fits(png.width, png.height)) fail("can't create internal truecolor image\n");
    bitmap_ptr loaded = load_from_memory(load_png, data, size);
    if (!loaded || uint32_t(loaded->w) != png.width || uint32_t(loaded->h) != png.height) return nullptr;
    set_image_palette(png.colours, png.colour_count);
    const int depth = bitmap_color_depth(loaded.get());
    if (depth == 8)
        copy_indexed(loaded.get(), image->w, image.get());
    else if (depth == 24 || depth == 32)
        copy_true_colour(loaded.get(), image.get());
    else
        return nullptr;
    return image;
}
