// Run coding of one block, rows bottom-up:
//   transparent pixels before an opaque one  -> skips of at most 127 (0x81..0xFF)
//   opaque pixels                            -> literal runs of at most 127 (0x01..0x7F)
//                                               followed by their pixels
//   the rest of the row, transparent or not  -> 0x80
// then the terminator 0xEE 0xEE 0xEE.
#include <cstddef>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "dc6/pixel_words.h"
#include "dc6/run_codec.h"

size_t dc6_max_run_bytes(int width, int height, int format) {
    const size_t per_pixel = 1 + static_cast<size_t>(dc6_pixel_orders[format].bytes);
    return static_cast<size_t>(height) * (static_cast<size_t>(width) * per_pixel + 1) + dc6_frame_terminator_size;
}

namespace {

// The first pixel from p on that is transparent (Transparent false) or
// opaque (Transparent true), or end.  Four pixels are judged at a time where
// the machine has SSE2; runs are mostly tens to hundreds of pixels long.
template <bool Transparent>
const uint32_t* find_change(const uint32_t* p, const uint32_t* end, uint32_t mask, uint32_t key) {
#ifdef __SSE2__
    const __m128i masks = _mm_set1_epi32(static_cast<int>(mask)), keys = _mm_set1_epi32(static_cast<int>(key));
    for (; end - p >= 4; p += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int transparent =
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(pixels, masks), keys)));
        const int changed = Transparent ? ~transparent & 0xF : transparent;
        if (changed) return p + __builtin_ctz(static_cast<unsigned>(changed));
    }
#endif
    while (p < end && ((*p & mask) == key) == Transparent) ++p;
    return p;
}

// One template instance per byte order keeps the channel positions constant in the inner loop.  Each pixel goes
// out as one 4-byte store, also in the 3-byte orders: the byte past the
// pixel is always written again afterwards (by the next pixel, a code, or at
// the latest the row's 0x80), and the buffer holds that 0x80.
template <int Bytes, int Red, int Green, int Blue>
size_t encode_rows(const dc6_block_view& block, const dc6_pixel_codec& codec, uint8_t* out) {
    const uint32_t mask = rgb_mask;
    const uint32_t key = codec.transparent & mask;
    uint8_t* o = out;
    for (int row = block.height - 1; row >= 0; --row) {
        const uint32_t* p = block.pixels + static_cast<size_t>(row) * block.stride;
        const uint32_t* const end = p + block.width;
        for (;;) {
            const uint32_t* opaque = find_change<true>(p, end, mask, key);
            if (opaque == end) break;  // the row's end covers what is left
            for (ptrdiff_t n = opaque - p; n > 0; n -= dc6_max_run)
                *o++ = static_cast<uint8_t>(dc6_code_skip_flag + (n < dc6_max_run ? n : dc6_max_run));
            p = opaque;
            const uint32_t* const stop = find_change<false>(p, end, mask, key);
            while (p < stop) {
                const ptrdiff_t n = stop - p < dc6_max_run ? stop - p : dc6_max_run;
                *o++ = static_cast<uint8_t>(n);
                for (const uint32_t* const last = p + n; p < last; ++p, o += Bytes)
                    store_disk_word(o, to_disk_word<Red, Green, Blue>(*p));
            }
        }
        *o++ = dc6_code_end_of_row;
    }
    for (size_t i = 0; i < dc6_frame_terminator_size; ++i) *o++ = dc6_termination_byte;
    return static_cast<size_t>(o - out);
}

}  // namespace

size_t dc6_encode_block(const dc6_block_view& block, const dc6_pixel_codec& codec, uint8_t* out) {
    return with_pixel_order(codec.format, [&](auto format) {
        constexpr dc6_pixel_order o = dc6_pixel_orders[decltype(format)::value];
        return encode_rows<o.bytes, o.red, o.green, o.blue>(block, codec, out);
    });
}
