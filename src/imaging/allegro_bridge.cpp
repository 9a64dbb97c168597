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

using bitmap_ptr = std::unique_ptr<BITMAP, library_bitmap_deleter>;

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

// Hands the loaded bitmap to the source, which converts its rows band by
// band: the loaded bitmap is the one whole image the run holds.
bool serve_bitmap(bitmap_ptr loaded, int32_t width, int32_t height, image_source& source) {
    library_rows rows;
    const int depth = bitmap_color_depth(loaded.get());
    if (depth != 8 && depth != 24 && depth != 32) return false;
    rows.depth = depth;
    palette_pixels(rows.colours);
    rows.bitmap = std::move(loaded);
    source.width = width;
    source.height = height;
    source.rows = std::move(rows);
    return start_streaming(source);
}

}  // namespace

void library_bitmap_deleter::operator()(BITMAP* b) const { destroy_bitmap(b); }

bool read_library_rows(const library_rows& rows, const pixel_band& band) {
    const BITMAP* loaded = rows.bitmap.get();
    const int red = _rgb_r_shift_32, green = _rgb_g_shift_32, blue = _rgb_b_shift_32;
    for (int32_t i = 0; i < band.rows; ++i) {
        const uint8_t* in = loaded->line[band.top + i];
        uint32_t* out = band_row(band, i);
        if (rows.depth == 8) {
            for (int32_t x = 0; x < band.width; ++x) out[x] = rows.colours[in[x]];
        } else if (rows.depth == 32) {
            // Allegro packs its pixels its own way (headless, red at shift 0).
            const uint32_t* pixels = reinterpret_cast<const uint32_t*>(in);
            for (int32_t x = 0; x < band.width; ++x)
                out[x] = pack_pixel(pixels[x] >> red & 255, pixels[x] >> green & 255, pixels[x] >> blue & 255);
        } else {
            for (int32_t x = 0; x < band.width; ++x, in += 3) {
                const uint32_t v = uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16;
                out[x] = pack_pixel(v >> _rgb_r_shift_24 & 255, v >> _rgb_g_shift_24 & 255, v >> _rgb_b_shift_24 & 255);
            }
        }
    }
    return true;
}

bool open_lbm(const uint8_t* data, size_t size, image_source& source) {
    if (size < 12 || std::memcmp(data, "FORM", 4) != 0) return false;
    lbm_file lbm;
    if (std::memcmp(data + 8, "PBM ", 4) == 0) lbm.chunky = true;
    else if (std::memcmp(data + 8, "ILBM", 4) != 0) return false;
    if (!walk_lbm_chunks(data, size, lbm)) return false;
    std::vector<uint8_t> plain;
    uint32_t loaded_width = 0;
    if (!rewrite_lbm(lbm, plain, loaded_width)) return false;

    check_image_size(lbm.width, lbm.height);
    bitmap_ptr loaded = load_from_memory(load_lbm, plain.data(), plain.size());
    if (!loaded || bitmap_color_depth(loaded.get()) != 8 || uint32_t(loaded->w) != loaded_width ||
        uint32_t(loaded->h) != lbm.height)
        return false;
    if (!lbm.chunky && lbm.planes == 6 && (lbm.viewport_mode & camg_extra_half_brite) && lbm.colour_count <= 32)
        add_half_brite(lbm);
    set_image_palette(lbm.colours, lbm.colour_count);
    // Only the file's own width is taken: the rewrite may have widened it.
    return serve_bitmap(std::move(loaded), static_cast<int32_t>(lbm.width), static_cast<int32_t>(lbm.height),
                        source);
}

image_ptr read_lbm(const uint8_t* data, size_t size) {
    image_source source;
    if (!open_lbm(data, size, source) || !decode_whole(source)) return nullptr;
    return std::move(source.whole);
}
