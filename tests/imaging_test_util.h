// Helpers of the imaging tests: external converters, binary PPM files and
// comparing working bitmaps with plain RGB pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/imaging.h"

// An image as 8-bit red, green, blue triples, row by row from the top.
struct rgb_image {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// Runs a shell command; true when it exits 0.  Its output goes nowhere.
bool run_command(const std::string& command);

// Reads a binary PPM (P6, maxval 255, as netpbm and ImageMagick write it);
// throws on anything else.
rgb_image read_ppm(const std::string& path);
void write_ppm(const std::string& path, const rgb_image& image);

// The working bitmap's pixels as RGB triples.
rgb_image bitmap_pixels(const BITMAP* image);
