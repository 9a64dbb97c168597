// PNG files: the walk of their chunks before the imaging library's loader
// sees them.
//
// Allegro's PNG loader does not check its bitmap allocation and multiplies width
// by height by bytes per pixel in int; the dimensions in IHDR are checked
// against the working image's limits before it runs.  It also leaks its
// bitmap when libpng stops on damage found while reading the rows, so the
// chunk structure and CRCs are checked first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/imaging.h"
#include "imaging/png_format.h"

struct png_file {
    uint32_t width = 0, height = 0;
    rgb8 colours[256];
    int colour_count = 0;
};

// Walks the chunks from IHDR to IEND: each must fit the file and the
// critical ones (type starting upper case) must pass their CRC, as libpng
// requires; IHDR gives the size, the first PLTE the colours.  A file that
// fails here would make libpng stop with an error after the loader has
// allocated its bitmap, which it then never frees.
bool scan_png(const uint8_t* data, size_t size, png_file& png);
