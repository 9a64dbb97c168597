// A band: rows of an image, full width, in working pixels (0x00RRGGBB).
// Sources hand bands to sinks top to bottom; on the streaming routes a band
// is one row of blocks (at most 256 rows), so that no route holds a whole
// image where its format does not force it.
#pragma once

#include <cstddef>
#include <cstdint>

struct pixel_band {
    uint32_t* pixels;  // the band's top row
    size_t stride;     // pixels from one row to the next
    int32_t width;     // the image's width
    int32_t top;       // image row of the band's top row
    int32_t rows;      // rows in this band
};

inline uint32_t* band_row(const pixel_band& band, int32_t row) {
    return band.pixels + static_cast<size_t>(row) * band.stride;
}

// Rows [row, row + rows) of a band, as a band of their own.
inline pixel_band band_part(const pixel_band& band, int32_t row, int32_t rows) {
    return {band_row(band, row), band.stride, band.width, band.top + row, rows};
}

// Rows in a band on the streaming routes: one row of DC6 blocks.
constexpr int32_t stream_band_rows = 256;

// For tests only: every source then serves its image as one band of the
// full height, through the same fallback a format that cannot stream takes,
// so that the outputs of both ways can be compared.
void force_full_height_bands(bool on);
bool full_height_bands_forced();
