// LBM files as image sources, on the LBM decoder.  Its open walks every row
// of the BODY, so a damaged file is refused before any row is handed out;
// the rows are then decoded band by band.  Transparent pixels (a mask
// plane, a transparent colour index, a 32-plane alpha of 0) come out as
// the caller's transparent pixel.
#include "imaging/image_readers.h"

bool open_lbm(const uint8_t* data, size_t size, uint32_t transparent, image_source& source) {
    lbm_rows rows;
    if (!lbm_open(data, size, transparent, rows.decoder)) return false;
    const lbm_decoder& d = rows.decoder;
    check_image_size(d.width, d.height);
    set_image_palette(d.palette, 256);
    const uint32_t width = d.width, height = d.height;
    return serve_rows(source, width, height, std::move(rows));
}

bool read_lbm_rows(lbm_rows& rows, const pixel_band& band) {
    return lbm_read_rows(rows.decoder, band.pixels, band.stride, static_cast<uint32_t>(band.rows));
}
