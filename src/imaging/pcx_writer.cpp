// The 24-bit PCX writer: version 5, run-length coded, 8 bits per plane,
// three planes (red, green, blue) and no palette.
//
// The bytes are exactly those Allegro 4.4's save_pcx wrote for a
// true-colour bitmap (the tests hold them); only the speed and the checking
// of every write differ.  The layout:
//   - a 128-byte header: 10, 5, 1, 8; xmin, ymin = 0; xmax = w - 1,
//     ymax = h - 1; 320 and 200 dots per inch; a 16-colour palette of 48
//     bytes (taken from the current palette, here always black, so zero);
//     a reserved 0; 3 planes; bytes per plane line = w (not rounded up to
//     an even count); palette type 1; screen size w, h; 54 bytes of zero.
//   - per scan line, top first, the line's red bytes, then its green, then
//     its blue, coded as one stream: a run of 2 to 63 equal bytes is
//     0xC0 | count followed by the byte; a single byte is written as it is
//     unless its two top bits are set, then as a run of one (0xC1, byte).
//     A run may go on from the end of one plane into the next; it is cut
//     at 63 and at the end of the scan line.
//   - no palette after the pixel data.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "base/file_io.h"
#include "imaging/imaging.h"

namespace {

constexpr int pcx_header_size = 128;
constexpr int pcx_longest_run = 63;
// Scan lines are coded into one buffer and written when it holds this much.
constexpr size_t pcx_band_bytes = size_t(1) << 20;

void make_pcx_header(uint8_t (&header)[pcx_header_size], int width, int height) {
    std::memset(header, 0, sizeof header);
    header[0] = 10;  // manufacturer: ZSoft
    header[1] = 5;   // version 3.0 and later
    header[2] = 1;   // run-length coding
    header[3] = 8;   // bits per pixel in each plane
    put_le16(header + 8, static_cast<uint32_t>(width - 1));
    put_le16(header + 10, static_cast<uint32_t>(height - 1));
    put_le16(header + 12, 320);
    put_le16(header + 14, 200);
    // 16 + 48: the 16-colour palette stays zero; 64: reserved.
    header[65] = 3;
    put_le16(header + 66, static_cast<uint32_t>(width));
    put_le16(header + 68, 1);
    put_le16(header + 70, static_cast<uint32_t>(width));
    put_le16(header + 72, static_cast<uint32_t>(height));
}

// Splits one row of working pixels into its red, green and blue planes.
void split_planes(const uint32_t* row, int width, uint8_t* planes) {
    uint8_t* red = planes;
    uint8_t* green = planes + width;
    uint8_t* blue = planes + 2 * static_cast<size_t>(width);
    for (int x = 0; x < width; ++x) {
        const uint32_t pixel = row[x];
        red[x] = static_cast<uint8_t>(pixel >> 16);
        green[x] = static_cast<uint8_t>(pixel >> 8);
        blue[x] = static_cast<uint8_t>(pixel);
    }
}

// Codes one scan line's planes (size bytes) at out; returns the end.  At
// most 2 bytes out for each byte in.
uint8_t* code_scan_line(const uint8_t* line, size_t size, uint8_t* out) {
    size_t at = 0;
    while (at < size) {
        const uint8_t value = line[at];
        const size_t longest = std::min<size_t>(pcx_longest_run, size - at);
        size_t run = 1;
        while (run < longest && line[at + run] == value) ++run;
        // Written without a branch on the byte: for varied pixels, whether a
        // byte needs the escape is a coin toss.
        const bool counted = run > 1 || value >= 0xC0;
        out[0] = counted ? static_cast<uint8_t>(0xC0 | run) : value;
        out[1] = value;
        out += counted ? 2 : 1;
        at += run;
    }
    return out;
}

}  // namespace

void open_pcx_sink(pcx_sink& sink, const char* path, int32_t width, int32_t height) {
    open_output(sink.out, path, "can't save %s: %s\n", "can't save %s: %s\n");
    uint8_t header[pcx_header_size];
    make_pcx_header(header, width, height);
    write_output(sink.out, header, sizeof header);
    const size_t line_size = 3 * static_cast<size_t>(width);
    sink.planes.resize(line_size);
    sink.coded.resize(std::max(pcx_band_bytes, 2 * line_size));
    sink.coded_size = 0;
}

void write_pcx_band(pcx_sink& sink, const pixel_band& band) {
    const size_t line_size = sink.planes.size();
    const size_t coded_line_max = 2 * line_size;
    for (int32_t y = 0; y < band.rows; ++y) {
        if (sink.coded.size() - sink.coded_size < coded_line_max) {
            write_output(sink.out, sink.coded.data(), sink.coded_size);
            sink.coded_size = 0;
        }
        split_planes(band_row(band, y), band.width, sink.planes.data());
        const uint8_t* end = code_scan_line(sink.planes.data(), line_size, sink.coded.data() + sink.coded_size);
        sink.coded_size = static_cast<size_t>(end - sink.coded.data());
    }
}

void close_pcx_sink(pcx_sink& sink) {
    write_output(sink.out, sink.coded.data(), sink.coded_size);
    close_output(sink.out);
}

void save_pcx_file(const char* path, const pixel_image* image) {
    pcx_sink sink;
    open_pcx_sink(sink, path, image->width, image->height);
    const pixel_band all = {image->pixels.get(), static_cast<size_t>(image->width), image->width, 0, image->height};
    write_pcx_band(sink, all);
    close_pcx_sink(sink);
}
