// Drawing one frame's run data: 0x80 moves up a row and back to the left
// edge, 0x81..0xFF skip pixels, 0x01..0x7F are literal runs of that many
// pixels, 0x00 is an empty literal run.
#include <algorithm>

#include "dc6/pixel_words.h"
#include "dc6/run_codec.h"

namespace {

// Each pixel is read with one 4-byte load, also in the 3-byte orders as long
// as the byte after the run is still in the file; else the run's last pixel
// is read byte by byte.
template <int Bytes, int Red, int Green, int Blue>
bool decode_rows(const uint8_t* run, size_t length, size_t available, const dc6_image_view& image, int64_t left,
                 int64_t bottom, size_t* bad_offset) {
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
            const int64_t first = col < 0 ? -col : 0;  // pixels of the run inside the row
            const int64_t last = col + code > image.width ? image.width - col : code;
            if (row >= 0 && row < image.height && first < last) {
                uint32_t* dst = image.pixels + static_cast<size_t>(row) * image.stride + (col + first);
                const uint8_t* src = run + at;
                const int64_t whole = Bytes == 4 || bytes < available - at ? last : (last < code ? last : code - 1);
                int64_t i = first;
                for (; i < whole; ++i)
                    dst[i - first] = from_disk_word<Red, Green, Blue>(load_disk_word(src + i * Bytes));
                for (; i < last; ++i) {
                    const uint8_t* px = src + i * Bytes;
                    const uint32_t word = uint32_t(px[0]) | uint32_t(px[1]) << 8 | uint32_t(px[2]) << 16;
                    dst[i - first] = from_disk_word<Red, Green, Blue>(word);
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
    return with_pixel_order(codec.format, [&](auto format) {
        constexpr dc6_pixel_order o = dc6_pixel_orders[decltype(format)::value];
        return decode_rows<o.bytes, o.red, o.green, o.blue>(run, length, available, image, left, bottom, bad_offset);
    });
}

bool dc6_run_data_fits(const uint8_t* run, size_t length, int width, int height, int pixel_bytes) {
    int rows = 0, col = 0;
    size_t at = 0;
    while (at < length) {
        const uint8_t code = run[at++];
        if (rows == height) return false;  // a code above the top row
        if (code == dc6_code_end_of_row) {
            ++rows;
            col = 0;
            continue;
        }
        const int pixels = code < dc6_code_skip_flag ? code : code - dc6_code_skip_flag;  // literal or skipped
        if (pixels > width - col) return false;
        col += pixels;
        if (code < dc6_code_skip_flag) {
            const size_t bytes = static_cast<size_t>(pixels) * static_cast<size_t>(pixel_bytes);
            if (bytes > length - at) return false;
            at += bytes;
        }
    }
    return rows == height;
}

// The scan reads each code where the one before says, past the pixel bytes
// between them: on a file not yet in the cache every code would wait for a
// line of its own from memory, one after another.  The lines some way
// ahead are asked for as the scan goes (`asked`: the first not asked for),
// so that they come in side by side.
static void ask_ahead(const uint8_t* run, size_t at, size_t length, size_t& asked) {
#if defined(__GNUC__)
    constexpr size_t line = 64, ahead = 2048;
    const size_t until = std::min(length, at + ahead);
    for (; asked < until; asked += line) __builtin_prefetch(run + asked);
#else
    (void)run, (void)at, (void)length, (void)asked;
#endif
}

dc6_run_scan dc6_scan_run(const uint8_t* run, size_t length, size_t available, int format) {
    if (length > available) length = available;
    const size_t pixel_bytes = static_cast<size_t>(dc6_pixel_orders[format].bytes);
    dc6_run_scan scan = {true, 0, false, 0, 0, 0, 0, INT64_MAX};
    int64_t rows_up = 0, col = 0;
    // Pixels of this row painted from its left edge, until a gap.
    int64_t lead = 0;
    bool gapless = true;
    size_t at = 0, asked = 0;
    while (at < length) {
        ask_ahead(run, at, length, asked);
        const uint8_t code = run[at++];
        if (code == dc6_code_end_of_row) {
            if (scan.solid_rows == rows_up && lead > 0) {
                ++scan.solid_rows;
                scan.solid_width = std::min(scan.solid_width, lead);
            }
            ++rows_up;
            col = lead = 0;
            gapless = true;
        } else if (code > dc6_code_skip_flag) {
            col += code - dc6_code_skip_flag;
            gapless = false;
        } else if (code > 0) {
            const size_t bytes = static_cast<size_t>(code) * pixel_bytes;
            if (bytes > available - at) {
                scan.sound = false;
                scan.bad_offset = at - 1;
                return scan;
            }
            if (!scan.paints) scan.lowest = rows_up;
            scan.paints = true;
            scan.highest = rows_up;
            col += code;
            scan.rightmost = std::max(scan.rightmost, col - 1);
            if (gapless) lead += code;
            at += bytes;
        }
    }
    if (scan.solid_rows == 0) scan.solid_width = 0;
    return scan;
}
