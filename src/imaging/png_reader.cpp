// PNG files as image sources, on the PNG decoder: rows streamed band by
// band (an interlaced file's from its passes, held at the file's own
// depth once the first band is asked for).
#include "imaging/image_readers.h"

bool open_png(const uint8_t* data, size_t size, uint32_t transparent, image_source& source) {
    png_rows rows;
    switch (png_open(data, size, transparent, rows.decoder)) {
        case png_opening::damaged: return false;
        case png_opening::too_large: check_image_size(rows.decoder.width, rows.decoder.height); return false;
        case png_opening::ready: break;
    }
    const png_decoder& d = rows.decoder;
    set_image_palette(d.palette, d.palette_entries);
    const uint32_t width = d.width, height = d.height;
    return serve_rows(source, width, height, std::move(rows));
}

bool read_png_rows(png_rows& rows, const pixel_band& band) {
    return png_read_rows(rows.decoder, band.pixels, band.stride, static_cast<uint32_t>(band.rows));
}

// The rows a second decoder on the same bytes reads: only inflating finds
// damage in the image data.
bool check_png_rows(const png_rows& rows) {
    png_decoder d;
    if (png_open(rows.decoder.file, rows.decoder.file_size, 0, d) != png_opening::ready) return false;
    const uint32_t band = std::max<uint32_t>(1, std::min<uint32_t>(d.height, (1u << 20) / d.width));
    std::vector<uint32_t> scratch(size_t(d.width) * band);
    for (uint32_t y = 0; y < d.height; y += band)
        if (!png_read_rows(d, scratch.data(), d.width, std::min(band, d.height - y))) return false;
    return true;
}
