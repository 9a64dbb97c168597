/*
 * Steps through a PNG in memory by its chunk lengths, inflating nothing; size and palette are
 * stored on the way, so a false return can leave png partly filled.
 */
#include "imaging/png_check.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "base/crc32.h"

bool scan_png(const uint8_t* data, size_t size, png_file& png) {
    if (size < 8 || std::memcmp(data, png_signature, 8) != 0) return false;
    size_t at = 8;
    bool first = true;
    while (true) {
        // Length, type and CRC take 12 bytes; at never passes size, so the subtraction cannot
        // wrap.
        if (size - at < 12) return false;
        const uint32_t length = get_be32(data + at);
        const uint8_t* type = data + at + 4;
        if (length > 0x7FFFFFFF || length > size - at - 12) return false;
        const uint8_t* chunk = type + 4;
        const bool critical = (type[0] & 0x20) == 0;
        if (critical && crc32_of(type, 4 + size_t(length)) != get_be32(chunk + length)) return false;
        if (first) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return false;
            png.width = get_be32(chunk);
            png.height = get_be32(chunk + 4);
            first = false;
        } else if (std::memcmp(type, "PLTE", 4) == 0 && png.colour_count == 0) {
            // The cap keeps the loop inside colours; a length of 7 gives 2 entries, the odd byte
            // ignored.
            png.colour_count = static_cast<int>(std::min<uint32_t>(length / 3, 256));
            for (int i = 0; i < png.colour_count; ++i)
                png.colours[i] = {chunk[3 * i], chunk[3 * i + 1], chunk[3 * i + 2]};
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            return true;
        }
        // After IHDR at 8 with 13 data bytes, the next chunk is at 33.
        at += 12 + size_t(length);
    }
}
