// Decoders of whole image files held in memory.  Each returns a new working
// bitmap with the file's exact colours, or null when the file is damaged or
// not of its type; image_palette receives an 8-bit file's palette.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/imaging.h"

image_ptr read_bmp(const uint8_t* data, size_t size);
image_ptr read_pcx(const uint8_t* data, size_t size);
image_ptr read_tga(const uint8_t* data, size_t size);
// LBM and PNG: checked here, decoded by Allegro's loaders from the checked
// bytes.
image_ptr read_lbm(const uint8_t* data, size_t size);
image_ptr read_png(const uint8_t* data, size_t size);
