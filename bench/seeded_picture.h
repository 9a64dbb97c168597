// The seeded pictures of the benchmarks: a sprite sheet about 40% pink
// (FF00FF, the default transparency colour) in runs of 1 to several hundred
// pixels, or an opaque picture with none.  Opaque pixels follow a gradient
// with a little noise, as drawn sprites do, so that run-length coding finds
// few long runs.  A noisy sheet has the sheet's runs, its opaque pixels each
// a colour drawn at random from one fixed palette of 256 (dithered or
// textured sprites): no filter predicts them, so they show how much a PNG
// writer loses by filtering where it should not.  Every row is drawn from its own seed, so a picture is the
// same whatever order its rows are drawn in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "seeded_runs.h"

struct picture {
    bool sheet;
    bool indexed;  // palette indices instead of red, green, blue
    int width, height;
    uint64_t seed;
    bool noisy = false;  // opaque pixels drawn from the noise palette
};

// Colour i of the noisy sheet's palette: spread over the cube, never pink.
inline void noise_colour(uint32_t i, uint8_t* rgb) {
    uint64_t state = 0x5EED0000ull + i;
    const uint64_t r = next_random(state);
    rgb[0] = static_cast<uint8_t>(r), rgb[1] = static_cast<uint8_t>(r >> 8), rgb[2] = static_cast<uint8_t>(r >> 16);
    if (rgb[0] == 255 && rgb[1] == 0 && rgb[2] == 255) rgb[1] = 1;
}

// One row, top row 0, as red, green, blue triples (or one index a pixel).
inline void draw_row(const picture& pic, int y, std::vector<uint8_t>& row) {
    uint64_t state = pic.seed * 0x100000001B3ull + static_cast<uint64_t>(y);
    bool opaque = !pic.sheet || (next_random(state) & 1);
    const int bytes = pic.indexed ? 1 : 3;
    row.assign(static_cast<size_t>(pic.width) * bytes, 0);
    for (int x = 0; x < pic.width;) {
        // Skips average 134 pixels, opaque runs 201: 40% transparent.
        const int n = pic.sheet ? run_length(state, opaque ? 600 : 400) : pic.width;
        const int end = x + n < pic.width ? x + n : pic.width;
        for (; x < end; ++x) {
            uint8_t* p = &row[static_cast<size_t>(x) * bytes];
            const uint32_t noise = static_cast<uint32_t>(next_random(state));
            if (pic.indexed) {
                p[0] = opaque ? static_cast<uint8_t>(1 + ((x >> 2) + (y >> 2) + (noise & 7)) % 255) : 0;
                continue;
            }
            if (!opaque) {
                p[0] = 255, p[1] = 0, p[2] = 255;
                continue;
            }
            if (pic.noisy) {
                noise_colour(noise & 255, p);
                continue;
            }
            p[0] = static_cast<uint8_t>((x >> 3) + (noise & 7));
            p[1] = static_cast<uint8_t>(((y >> 3) + (noise >> 3 & 7)) % 255);  // never 255...
            p[2] = static_cast<uint8_t>(((x + y) >> 4) + (noise >> 6 & 7));
            if (p[0] == 255 && p[1] == 0 && p[2] == 255) p[1] = 1;  // ...and never pink
        }
        opaque = !opaque;
    }
}
