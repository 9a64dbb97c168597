// PCX files: a 128-byte header, then each scan line run-length coded on its
// own: a byte of the form 11nnnnnn repeats the next byte nnnnnn times, any
// other byte stands for itself.  A scan line holds the planes one after the
// other, each bytes-per-line long (often padded past the image's width).
// 8-bit single-plane images keep a 256-colour palette after a 0x0C byte at
// the very end of the file; images of up to 16 colours (1, 2 or 4 bits,
// packed or in up to four 1-bit planes) use the 16 entries in the header;
// 8-bit three-plane images are true colour, red, green and blue planes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "imaging/image_readers.h"

namespace {

constexpr size_t header_size = 128;
constexpr size_t vga_palette_size = 769;  // 0x0C and 256 x R, G, B

struct pcx_info {
    int64_t width, height;
    uint32_t bits, planes, bytes_per_line;
    bool compressed;
};

// One scan line of line.size() bytes from in; a run that would cross the
// line's end is cut there.  False when the data ends first.
bool read_scan_line(byte_cursor& in, std::vector<uint8_t>& line, bool compressed) {
    const size_t total = line.size();
    if (!compressed) {
        const uint8_t* src = take_bytes(in, total);
        if (!src) return false;
        std::memcpy(line.data(), src, total);
        return true;
    }
    const uint8_t* p = in.data + in.pos;
    const uint8_t* const end = in.data + in.size;
    uint8_t* out = line.data();
    size_t i = 0;
    while (i < total) {
        if (p == end) return false;
        const uint8_t b = *p++;
        if ((b & 0xC0) != 0xC0) {
            out[i++] = b;
            continue;
        }
        if (p == end) return false;
        const size_t n = std::min<size_t>(b & 0x3F, total - i);
        std::memset(out + i, *p++, n);
        i += n;
    }
    in.pos = static_cast<size_t>(p - in.data);
    return true;
}

// Passes over one scan line of `total` bytes as read_scan_line reads it,
// without keeping its bytes.  False when the data ends first.
bool skip_scan_line(byte_cursor& in, size_t total, bool compressed) {
    if (!compressed) return take_bytes(in, total) != nullptr;
    const uint8_t* p = in.data + in.pos;
    const uint8_t* const end = in.data + in.size;
    size_t i = 0;
    while (i < total) {
        if (p == end) return false;
        const uint8_t b = *p++;
        if ((b & 0xC0) != 0xC0) {
            ++i;
            continue;
        }
        if (p == end) return false;
        ++p;
        i += std::min<size_t>(b & 0x3F, total - i);
    }
    in.pos = static_cast<size_t>(p - in.data);
    return true;
}

// Pixel x of a scan line of 1-, 2- or 4-bit planes: the planes' fields put
// together, the first plane lowest.
inline uint32_t planar_index(const uint8_t* line, const pcx_rows& info, uint32_t x) {
    const uint32_t bit = x * info.bits;
    const uint32_t shift = 8 - info.bits - (bit & 7);
    const uint32_t field = (1u << info.bits) - 1;
    uint32_t index = 0;
    for (uint32_t p = 0; p < info.planes; ++p)
        index |= ((line[p * info.bytes_per_line + (bit >> 3)] >> shift) & field) << (p * info.bits);
    return index;
}

}  // namespace

bool open_pcx(const uint8_t* data, size_t size, image_source& source) {
    if (size < header_size || data[0] != 0x0A || data[2] > 1) return false;
    const uint32_t xmin = get_le16(data + 4), ymin = get_le16(data + 6);
    const uint32_t xmax = get_le16(data + 8), ymax = get_le16(data + 10);
    if (xmax < xmin || ymax < ymin) return false;
    pcx_info info = {int64_t(xmax) - xmin + 1, int64_t(ymax) - ymin + 1, data[3], data[65], get_le16(data + 66),
                     data[2] == 1};

    const bool true_colour = info.bits == 8 && info.planes == 3;
    const bool vga = info.bits == 8 && info.planes == 1;
    const bool header_colours = (info.bits == 1 && info.planes >= 1 && info.planes <= 4) ||
                                ((info.bits == 2 || info.bits == 4) && info.planes == 1);
    if (!true_colour && !vga && !header_colours) return false;
    if (uint64_t(info.bytes_per_line) * 8 < uint64_t(info.width) * info.bits) return false;

    // The colours, exact 8-bit values.
    pcx_rows rows;
    size_t data_end = size;
    std::memset(image_palette, 0, sizeof image_palette);
    if (vga) {
        if (size < header_size + vga_palette_size || data[size - vga_palette_size] != 0x0C) return false;
        data_end = size - vga_palette_size;
        const uint8_t* p = data + data_end + 1;
        for (int i = 0; i < 256; ++i, p += 3) image_palette[i] = {p[0], p[1], p[2]};
    } else if (header_colours) {
        const uint8_t* p = data + 16;
        for (int i = 0; i < 16; ++i, p += 3) image_palette[i] = {p[0], p[1], p[2]};
        // Two-colour files often leave the header palette empty: black on white.
        if (info.bits * info.planes == 1 && std::memcmp(data + 16, data + 19, 3) == 0) {
            image_palette[0] = {0, 0, 0};
            image_palette[1] = {255, 255, 255};
        }
    }
    palette_pixels(rows.colours);

    // Each line's run codes give at most 63 bytes per byte of file, so a
    // file this short cannot hold that many lines: refuse before allocating.
    const uint64_t line_bytes = uint64_t(info.planes) * info.bytes_per_line;
    const uint64_t least_per_line = info.compressed ? (line_bytes + 62) / 63 : line_bytes;
    if ((data_end - header_size) / least_per_line < uint64_t(info.height)) return false;
    check_image_size(info.width, info.height);

    rows.in = make_cursor(data, data_end);
    rows.in.pos = header_size;
    rows.bits = info.bits;
    rows.planes = info.planes;
    rows.bytes_per_line = info.bytes_per_line;
    rows.compressed = info.compressed;
    rows.true_colour = true_colour;
    rows.vga = vga;
    rows.line.resize(line_bytes);
    source.width = static_cast<int32_t>(info.width);
    source.height = static_cast<int32_t>(info.height);
    source.rows = std::move(rows);
    return start_streaming(source);
}

bool read_pcx_rows(pcx_rows& rows, const pixel_band& band) {
    const uint8_t* l = rows.line.data();
    const uint32_t w = static_cast<uint32_t>(band.width), bpl = rows.bytes_per_line;
    for (int32_t i = 0; i < band.rows; ++i) {
        if (!read_scan_line(rows.in, rows.line, rows.compressed)) return false;
        uint32_t* row = band_row(band, i);
        if (rows.true_colour) {
            pack_planes(row, l, l + bpl, l + 2 * bpl, w);
        } else if (rows.vga) {
            for (uint32_t x = 0; x < w; ++x) row[x] = rows.colours[l[x]];
        } else {
            for (uint32_t x = 0; x < w; ++x) row[x] = rows.colours[planar_index(l, rows, x)];
        }
    }
    return true;
}

bool check_pcx_rows(const pcx_rows& rows, int32_t height) {
    byte_cursor in = rows.in;
    for (int32_t y = 0; y < height; ++y)
        if (!skip_scan_line(in, rows.line.size(), rows.compressed)) return false;
    return true;
}

image_ptr read_pcx(const uint8_t* data, size_t size) {
    image_source source;
    if (!open_pcx(data, size, source) || !decode_whole(source)) return nullptr;
    return std::move(source.whole);
}
