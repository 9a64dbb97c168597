// Drawing one frame's run data: 0x80 moves up a row and back to the left
// edge, 0x81..0xFF skip pixels, 0x01..0x7F are literal runs of that many
// pixels, 0x00 is an empty literal run.
#include "dc6/run_codec.h"

namespace {

template <int Bytes, int Red, int Green, int Blue>
bool decode_rows(const uint8_t* run, size_t length, size_t available, const dc6_image_view& image, int64_t left,
                 int64_t bottom, const dc6_pixel_codec& codec, size_t* bad_offset) {
    const int rs = codec.red_shift, gs = codec.green_shift, bs = codec.blue_shift;
    // Positions are 64-bit: a file of skips alone cannot move them far
    // enough to wrap.
    int64_t col = left, row = bottom;
    size_t at = 0;
    while (at < length) {
        const uint8_t code = run[at++];
        if (code == dc6_code_end_of_row) {
            --row;
            col = left;
        } else if (code > dc6_code_skip_flag) {
            col += code - dc6_code_skip_flag;
        } else if (code > 0) {
            const size_t bytes = static_cast<size_t>(code) * Bytes;
            if (bytes > available - at) {
                if (bad_offset) *bad_offset = at - 1;
                return false;
            }
            const uint8_t* src = run + at;
            if (row >= 0 && row < image.height) {
                uint32_t* dst = reinterpret_cast<uint32_t*>(image.lines[row]);
                const int64_t first = col < 0 ? -col : 0;
                const int64_t last = col + code > image.width ? image.width - col : code;
                for (int64_t i = first; i < last; ++i) {
                    const uint8_t* px = src + i * Bytes;
                    dst[col + i] = uint32_t(px[Red]) << rs | uint32_t(px[Green]) << gs | uint32_t(px[Blue]) << bs;
                }
            }
            col += code;
            at += bytes;
        }
    }
    return true;
}

}  // namespace

bool dc6_decode_frame(const uint8_t* run, size_t length, size_t available, const dc6_image_view& image, int64_t left,
                      int64_t bottom, const dc6_pixel_codec& codec, size_t* bad_offset) {
    if (length > available) length = available;
    switch (codec.format) {
        case dc6_rgb: return decode_rows<3, 0, 1, 2>(run, length, available, image, left, bottom, codec, bad_offset);
        case dc6_bgr: return decode_rows<3, 2, 1, 0>(run, length, available, image, left, bottom, codec, bad_offset);
        case dc6_rgbz: return decode_rows<4, 0, 1, 2>(run, length, available, image, left, bottom, codec, bad_offset);
        case dc6_bgrz: return decode_rows<4, 2, 1, 0>(run, length, available, image, left, bottom, codec, bad_offset);
        case dc6_zrgb: return decode_rows<4, 1, 2, 3>(run, length, available, image, left, bottom, codec, bad_offset);
        default: return decode_rows<4, 3, 2, 1>(run, length, available, image, left, bottom, codec, bad_offset);
    }
}
