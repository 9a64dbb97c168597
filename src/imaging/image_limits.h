// The largest working image: the limits every reader checks a header
// against before it allocates.
#pragma once

#include <cstdint>

// At most 16384 x 16384 pixels (a fuzzing build sets a lower cap).
#ifndef TILEWRIGHT_MAX_PIXELS
#define TILEWRIGHT_MAX_PIXELS 268435456
#endif
constexpr int64_t max_image_pixels = TILEWRIGHT_MAX_PIXELS;
constexpr int64_t max_image_side = 65535;  // what a PCX file can hold
