// Run coding of one block, rows bottom-up:
//   transparent pixels before an opaque one  -> skips of at most 127 (0x81..0xFF)
//   opaque pixels                            -> literal runs of at most 127 (0x01..0x7F)
//                                               followed by their pixels
//   the rest of the row, transparent or not  -> 0x80
// then the terminator 0xEE 0xEE 0xEE.
#include <cstring>

#include "dc6/run_codec.h"

size_t dc6_max_run_bytes(int width, int height, int format) {
    const size_t per_pixel = 1 + static_cast<size_t>(dc6_pixel_orders[format].bytes);
    return static_cast<size_t>(height) * (static_cast<size_t>(width) * per_pixel + 1) + dc6_frame_terminator_size;
}

namespace {

// One template instance per byte order keeps the channel positions constant
// in the inner loop.
template <int Bytes, int Red, int Green, int Blue>
size_t encode_rows(const dc6_block_view& block, const dc6_pixel_codec& codec, uint8_t* out) {
    const uint32_t mask = dc6_rgb_mask(codec);
    const uint32_t key = codec.transparent & mask;
    const int rs = codec.red_shift, gs = codec.green_shift, bs = codec.blue_shift;
    const int width = block.width;
    uint8_t* o = out;
    for (int row = block.height - 1; row >= 0; --row) {
        const uint32_t* p = reinterpret_cast<const uint32_t*>(block.lines[block.top + row]) + block.left;
        int col = 0;
        for (;;) {
            int start = col;
            while (col < width && (p[col] & mask) == key) ++col;
            if (col == width) break;  // the row's end covers what is left
            for (int n = col - start; n > 0; n -= dc6_max_run) *o++ = static_cast<uint8_t>(0x80 + (n < dc6_max_run ? n : dc6_max_run));
            start = col;
            while (col < width && (p[col] & mask) != key) ++col;
            for (int x = start; x < col;) {
                const int n = col - x < dc6_max_run ? col - x : dc6_max_run;
                *o++ = static_cast<uint8_t>(n);
                for (const int end = x + n; x < end; ++x, o += Bytes) {
                    const uint32_t v = p[x];
                    if (Bytes == 4) std::memset(o, 0, 4);
                    o[Red] = static_cast<uint8_t>(v >> rs);
                    o[Green] = static_cast<uint8_t>(v >> gs);
                    o[Blue] = static_cast<uint8_t>(v >> bs);
                }
            }
        }
        *o++ = dc6_code_end_of_row;
    }
    for (size_t i = 0; i < dc6_frame_terminator_size; ++i) *o++ = dc6_termination_byte;
    return static_cast<size_t>(o - out);
}

}  // namespace

size_t dc6_encode_block(const dc6_block_view& block, const dc6_pixel_codec& codec, uint8_t* out) {
    switch (codec.format) {
        case dc6_rgb: return encode_rows<3, 0, 1, 2>(block, codec, out);
        case dc6_bgr: return encode_rows<3, 2, 1, 0>(block, codec, out);
        case dc6_rgbz: return encode_rows<4, 0, 1, 2>(block, codec, out);
        case dc6_bgrz: return encode_rows<4, 2, 1, 0>(block, codec, out);
        case dc6_zrgb: return encode_rows<4, 1, 2, 3>(block, codec, out);
        default: return encode_rows<4, 3, 2, 1>(block, codec, out);
    }
}
