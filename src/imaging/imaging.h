// The imaging environment: Allegro started headless, the working pixel
// layout, the working image and image import.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/run_state.h"
#include "imaging/image_limits.h"

// The working image of the run (32 bits per pixel), or null.
extern BITMAP* internal_image;
// The palette of the last 8-bit image loaded, exact 8-bit channels.
struct rgb8 {
    uint8_t red, green, blue;
};
extern rgb8 image_palette[256];

// Where red, green and blue sit in a 32-bit working pixel, as Allegro packs
// them; settled once by init_imaging.
struct pixel_layout {
    int red_shift, green_shift, blue_shift;
};
extern pixel_layout working_layout;

inline uint32_t pack_pixel(uint32_t red, uint32_t green, uint32_t blue) {
    return red << working_layout.red_shift | green << working_layout.green_shift | blue << working_layout.blue_shift;
}
inline uint32_t rgb_mask() { return pack_pixel(0xFF, 0xFF, 0xFF); }

// image_palette as working pixels, so that an index maps with one lookup.
inline void palette_pixels(uint32_t (&out)[256]) {
    for (int i = 0; i < 256; ++i) out[i] = pack_pixel(image_palette[i].red, image_palette[i].green, image_palette[i].blue);
}

// Working pixels from `count` stored pixels `step` bytes apart, with red,
// green and blue at the given byte offsets (grey: all three the same).  The
// layout is copied first: stores through `out` could otherwise alias it and
// force a reload per pixel.
inline void pack_row(uint32_t* out, const uint8_t* src, size_t count, size_t step, int red_at, int green_at,
                     int blue_at) {
    const pixel_layout layout = working_layout;
    for (size_t i = 0; i < count; ++i, src += step)
        out[i] = uint32_t(src[red_at]) << layout.red_shift | uint32_t(src[green_at]) << layout.green_shift |
                 uint32_t(src[blue_at]) << layout.blue_shift;
}

// The same from three planes of `count` bytes each.
inline void pack_planes(uint32_t* out, const uint8_t* red, const uint8_t* green, const uint8_t* blue, size_t count) {
    const pixel_layout layout = working_layout;
    for (size_t i = 0; i < count; ++i)
        out[i] = uint32_t(red[i]) << layout.red_shift | uint32_t(green[i]) << layout.green_shift |
                 uint32_t(blue[i]) << layout.blue_shift;
}
inline uint32_t* image_row(BITMAP* image, int y) { return reinterpret_cast<uint32_t*>(image->line[y]); }
inline const uint32_t* image_row(const BITMAP* image, int y) {
    return reinterpret_cast<const uint32_t*>(image->line[y]);
}

struct bitmap_deleter {
    void operator()(BITMAP* b) const { destroy_bitmap(b); }
};
using bitmap_ptr = std::unique_ptr<BITMAP, bitmap_deleter>;

// Starts Allegro without a display and settles the pixel layout.
void init_imaging();

// A new 32-bit working bitmap, pixels not initialised; fails with "can't
// create internal truecolor image" when it is empty, over the limits or
// cannot be allocated.
bitmap_ptr create_working_bitmap(int64_t width, int64_t height);

void fill_image(BITMAP* image, rgbz_color color);
void release_internal_image();

// Loading an image file, the reader chosen by its extension.
enum class load_status { loaded, missing, damaged };
load_status load_image_file(const char* path, bitmap_ptr& out);

// internal_image = the image at path; fails with "can't load %s".
void import_image(const char* path);

// Saves a working bitmap as a 24-bit PCX (3 planes, no palette); fails with
// "can't save %s".
void save_pcx_file(const char* path, const BITMAP* image);
