// LBM and PNG through Allegro's loaders, copied into a working bitmap.
#include <allegro.h>

#include "imaging/image_readers.h"

static bitmap_ptr load_through_allegro(const char* path) {
    PALETTE palette;
    bitmap_ptr loaded(load_bitmap(path, palette));
    if (!loaded) return nullptr;
    const int depth = bitmap_color_depth(loaded.get());
    for (int i = 0; i < 256; ++i)
        image_palette[i] = {static_cast<uint8_t>(_rgb_scale_6[palette[i].r]),
                            static_cast<uint8_t>(_rgb_scale_6[palette[i].g]),
                            static_cast<uint8_t>(_rgb_scale_6[palette[i].b])};
    bitmap_ptr image = create_working_bitmap(loaded->w, loaded->h);
    for (int y = 0; y < loaded->h; ++y) {
        uint32_t* row = image_row(image.get(), y);
        for (int x = 0; x < loaded->w; ++x) {
            const int c = getpixel(loaded.get(), x, y);
            if (depth == 8)
                row[x] = pack_pixel(image_palette[c].red, image_palette[c].green, image_palette[c].blue);
            else
                row[x] = pack_pixel(getr_depth(depth, c), getg_depth(depth, c), getb_depth(depth, c));
        }
    }
    return image;
}

bitmap_ptr read_lbm(const char* path, const uint8_t*, size_t) { return load_through_allegro(path); }
bitmap_ptr read_png(const char* path, const uint8_t*, size_t) { return load_through_allegro(path); }

// Until the format's own reader lands, these go through Allegro as well.
