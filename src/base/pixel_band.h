// The working pixel, and the band: rows of an image, full width, in working
// pixels.  Sources hand bands to sinks top to bottom; on the streaming
// routes a band is one row of blocks (at most 256 rows), so that no route
// holds a whole image where its format does not force it.
#pragma once

#include <cstddef>
#include <cstdint>

// The working pixel: 0x00RRGGBB, red in bits 16-23, green in 8-15, blue in
// 0-7, the top byte 0.  Every reader, writer and the run codec use it.
inline uint32_t pack_pixel(uint32_t red, uint32_t green, uint32_t blue) { return red << 16 | green << 8 | blue; }
constexpr uint32_t rgb_mask = 0x00FFFFFF;  // the bits that hold the colour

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

// Rows of a band that one task of the pool reads or codes: some 32768
// pixels' worth, so that a task is worth its hand-over at any width.
inline int32_t rows_per_task(int32_t width) { return width > 0 && 32768 / width > 1 ? 32768 / width : 1; }

// Rows in a band on the streaming routes: one row of DC6 blocks.
constexpr int32_t stream_band_rows = 256;

// For tests only: every source then serves its image as one band of the
// full height, through the same fallback that a DC6 file whose frames draw
// outside their rows of blocks takes, so that the outputs of both ways can
// be compared.
void force_full_height_bands(bool on);
bool full_height_bands_forced();
