// The imaging layer's shared parts: the working image, the palette of each
// image load and the packing of stored pixels, and the PCX and PNG sinks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/file_io.h"
#include "base/pixel_band.h"
#include "base/run_state.h"
#include "imaging/image_limits.h"
#include "imaging/png_encoder.h"

// Working pixels in one block of memory, not initialised.
using pixel_buffer = std::unique_ptr<uint32_t[], malloc_deleter>;

// A whole image of working pixels, rows from the top with no gap between
// them.  The pixels are not initialised when it is made.
struct pixel_image {
    int32_t width = 0, height = 0;
    pixel_buffer pixels;
};
using image_ptr = std::unique_ptr<pixel_image>;

inline uint32_t* image_row(pixel_image* image, int64_t y) {
    return image->pixels.get() + static_cast<size_t>(y) * static_cast<size_t>(image->width);
}
inline const uint32_t* image_row(const pixel_image* image, int64_t y) {
    return image->pixels.get() + static_cast<size_t>(y) * static_cast<size_t>(image->width);
}

// The palette filled by each image load (open_image_bytes), exact 8-bit
// channels; the readers of palette images map their indices through it.
struct rgb8 {
    uint8_t red, green, blue;
};
extern rgb8 image_palette[256];

// image_palette as working pixels, so that an index maps with one lookup.
inline void palette_pixels(uint32_t (&out)[256]) {
    for (int i = 0; i < 256; ++i) out[i] = pack_pixel(image_palette[i].red, image_palette[i].green, image_palette[i].blue);
}

// Working pixels from `count` stored pixels `step` bytes apart, with red,
// green and blue at the given byte offsets (grey: all three the same).
inline void pack_row(uint32_t* out, const uint8_t* src, size_t count, size_t step, int red_at, int green_at,
                     int blue_at) {
    for (size_t i = 0; i < count; ++i, src += step) out[i] = pack_pixel(src[red_at], src[green_at], src[blue_at]);
}

// The same from three planes of `count` bytes each.
inline void pack_planes(uint32_t* out, const uint8_t* red, const uint8_t* green, const uint8_t* blue, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = pack_pixel(red[i], green[i], blue[i]);
}

// False when an image of that size is empty or over the limits;
// check_image_size then fails with "can't create internal truecolor image".
bool image_size_allowed(int64_t width, int64_t height);
void check_image_size(int64_t width, int64_t height);

// A new working image, pixels not initialised; fails with "can't create
// internal truecolor image" when it is empty, over the limits or cannot be
// allocated.
image_ptr create_working_image(int64_t width, int64_t height);

// Room for `rows` rows of `width` working pixels (a band, or a whole image),
// or the run ends with "can't create internal truecolor image".
pixel_buffer allocate_pixel_rows(int64_t width, int64_t rows);

// Every pixel of the image set to `pixel`.
void fill_image(pixel_image* image, uint32_t pixel);

// The PCX sink: a 24-bit PCX (3 planes, no palette) written band by band;
// every failure ends the run with "can't save %s: %s".  Each scan line is coded
// on its own: a band's lines are coded in pieces on the pool's threads,
// each piece into its own part of a buffer, and written in order by a pool
// thread while the next band is made and coded.
struct pcx_coded_band {
    std::unique_ptr<uint8_t[], malloc_deleter> bytes;  // piece i at i * piece_room
    size_t capacity = 0;
    std::vector<size_t> piece_sizes;
};
struct pcx_sink {
    output_file out;
    int32_t width = 0;
    std::vector<uint8_t> planes;  // one scan line split into its planes, for each thread
    pcx_coded_band coded[2];      // the band being coded and the one being written
    int coding = 0;
    band_writing writing;      // declared last: finished before the buffers go
};
void open_pcx_sink(pcx_sink& sink, const char* path, int32_t width, int32_t height);
void write_pcx_band(pcx_sink& sink, const pixel_band& band);
// Writes what is left and puts the file in place.
void close_pcx_sink(pcx_sink& sink);

// The PNG sink: an 8-bit RGB PNG whose tRNS chunk makes the transparency
// colour transparent (png_encoder.h), written band by band; every failure
// ends the run with "can't save %s: %s", as the PCX sink's do.  Bands may
// hold any number of rows; together they must cover the image.
struct png_sink {
    output_file out;
    png_encoder png;
    std::vector<uint8_t> coded;  // the encoder's bytes, written after each band
    background_job sending;      // what is written, sent on to the disk
    bool began_sound = false;    // png_begin's answer, on `beginning`
    background_job beginning;    // last: finished before the encoder goes
};
// The encoder's file begun on a thread of the pool (its buffers made there)
// while the caller draws its first band, then the output opened and what
// the encoder began written to it.  `transparent` is the transparency
// colour as a working pixel.
void begin_png_sink(png_sink& sink, int32_t width, int32_t height, uint32_t transparent);
void open_begun_png_sink(png_sink& sink, const char* path);
void write_png_band(png_sink& sink, const pixel_band& band);
void close_png_sink(png_sink& sink);
