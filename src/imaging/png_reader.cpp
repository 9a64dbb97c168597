// PNG files as image sources, on the PNG decoder: rows streamed band by
// band, or (interlaced files, whose first row needs the last pass) decoded
// whole when the source is opened.
#include "imaging/image_readers.h"

bool open_png(const uint8_t* data, size_t size, uint32_t transparent, image_source& source) {
    png_rows rows;
    switch (png_open(data, size, transparent, rows.decoder)) {
        case png_opening::damaged: return false;
        case png_opening::too_large: check_image_size(rows.decoder.width, rows.decoder.height); return false;
        case png_opening::ready: break;
    }
    const png_decoder& d = rows.decoder;
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t c = i < d.palette_entries ? d.palette[i] : 0;
        image_palette[i] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
    }
    source.width = static_cast<int32_t>(d.width);
    source.height = static_cast<int32_t>(d.height);
    const bool interlaced = d.interlaced;
    source.rows = std::move(rows);
    return interlaced ? decode_whole(source) : start_streaming(source);
}

bool read_png_rows(png_rows& rows, const pixel_band& band) {
    return png_read_rows(rows.decoder, band.pixels, band.stride, static_cast<uint32_t>(band.rows));
}

// The rows a second decoder on the same bytes reads: only inflating finds
// damage in the image data.
bool check_png_rows(const png_rows& rows) {
    png_decoder d;
    if (png_open(rows.decoder.file, rows.decoder.file_size, 0, d) != png_opening::ready) return false;
    const uint32_t band = d.interlaced ? d.height : std::max<uint32_t>(1, std::min<uint32_t>(d.height, (1u << 20) / d.width));
    std::vector<uint32_t> scratch(size_t(d.width) * band);
    for (uint32_t y = 0; y < d.height; y += band)
        if (!png_read_rows(d, scratch.data(), d.width, std::min(band, d.height - y))) return false;
    return true;
}
