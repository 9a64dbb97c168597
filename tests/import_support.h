// Helpers of the imaging tests: decoding files through our readers, reading
// them back through netpbm and ImageMagick, binary PPM files, and
// building small files byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/imaging.h"

struct rgb_image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, rows from the top
    bool operator==(const rgb_image& o) const {
        return width == o.width && height == o.height && pixels == o.pixels;
    }
};

// The reader chosen by the name's extension (bmp, pcx, tga, lbm, png) on
// bytes, transparent pixels coming out as `transparent`.
image_ptr decode_bytes(const std::string& extension, const std::vector<uint8_t>& bytes,
                       uint32_t transparent = 0xFF00FF);
// A working image's pixels as 0xRRGGBB.
rgb_image to_rgb(const pixel_image* image);
// Reads a binary PPM (P6, maxval 255, as netpbm and ImageMagick write it);
// throws on anything else.
rgb_image read_ppm(const std::string& path);
// Our reader's result for a file, or an image of width 0 when it refused.
rgb_image import_with_ours(const std::string& path);
// What netpbm's bmptopnm / pcxtoppm / tgatoppm reads from the file, as 8-bit.
rgb_image import_with_netpbm(const std::string& path);
// What ImageMagick reads from the file.
rgb_image import_with_imagemagick(const std::string& path);

void put8(std::vector<uint8_t>& out, uint32_t v);

struct colour {
    uint8_t r, g, b;
};

// A BMP file: file header, an info header of header_size bytes (masks in it
// from 52 bytes on, after it for 40), colour table, pixel data.
std::vector<uint8_t> bmp_file(int header_size, int32_t width, int32_t height, int bits, uint32_t compression,
                              const std::vector<colour>& table, const std::vector<uint8_t>& pixels,
                              const std::vector<uint32_t>& masks = {});
// A TGA file: header, no image ID, the colour map, the pixel data.
std::vector<uint8_t> tga_file(int type, int width, int height, int depth, int descriptor,
                              const std::vector<uint8_t>& data, int map_first = 0, int map_length = 0,
                              int map_bits = 0, const std::vector<uint8_t>& map = {});
// A 0xRRGGBB picture as rows of text for test failure messages.
std::string describe(const rgb_image& image);

// A seeded picture with pink runs (transparent) between opaque runs.
image_ptr seeded_picture(int w, int h, uint32_t seed);
// A page's file name: base + "_dir%03i_page%03i" + tail.
std::string page_name(const char* base, int d, int p, const char* tail = ".pcx");
