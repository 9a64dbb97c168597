// Writes a seeded, reproducible test picture for the whole-process
// benchmark:
//
//   make_picture <sheet|noisy|opaque> <width> <height> <bmp24|pcx24|pcx8|tga24> <seed> <out>
//
// The pictures are drawn by seeded_picture.h (a noisy sheet is a sheet whose
// opaque pixels are random colours of one 256-colour palette).  An 8-bit PCX holds the same
// layout of runs with palette colours (index 0 pink, 1 to 255 a fixed ramp).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "seeded_picture.h"

namespace {

void palette_colour(int i, uint8_t* rgb) {
    if (i == 0) {
        rgb[0] = 255, rgb[1] = 0, rgb[2] = 255;
        return;
    }
    rgb[0] = static_cast<uint8_t>(i * 7), rgb[1] = static_cast<uint8_t>(255 - i), rgb[2] = static_cast<uint8_t>(i * 3);
    if (rgb[0] == 255 && rgb[1] == 0 && rgb[2] == 255) rgb[1] = 1;
}

void write_all(FILE* f, const std::vector<uint8_t>& bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::perror("make_picture: write");
        std::exit(1);
    }
}

// Bottom-up rows of blue, green, red, each padded to 4 bytes.
void write_bmp(const picture& pic, FILE* f) {
    const uint32_t stride = (static_cast<uint32_t>(pic.width) * 3 + 3) & ~3u;
    const uint64_t image_size = uint64_t(stride) * pic.height;
    std::vector<uint8_t> out;
    out.push_back('B'), out.push_back('M');
    append_le32(out, static_cast<uint32_t>(54 + image_size));
    append_le32(out, 0);
    append_le32(out, 54);
    append_le32(out, 40);  // BITMAPINFOHEADER
    append_le32(out, static_cast<uint32_t>(pic.width));
    append_le32(out, static_cast<uint32_t>(pic.height));
    append_le16(out, 1);
    append_le16(out, 24);
    append_le32(out, 0);  // no compression
    append_le32(out, static_cast<uint32_t>(image_size));
    append_le32(out, 2835), append_le32(out, 2835), append_le32(out, 0), append_le32(out, 0);
    write_all(f, out);
    std::vector<uint8_t> row;
    for (int y = pic.height - 1; y >= 0; --y) {
        draw_row(pic, y, row);
        out.assign(stride, 0);
        for (int x = 0; x < pic.width; ++x)
            for (int c = 0; c < 3; ++c) out[size_t(x) * 3 + c] = row[size_t(x) * 3 + 2 - c];
        write_all(f, out);
    }
}

// Uncompressed true colour (type 2), rows bottom-up as most writers store
// them, blue, green, red.
void write_tga(const picture& pic, FILE* f) {
    std::vector<uint8_t> out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    append_le16(out, static_cast<uint32_t>(pic.width));
    append_le16(out, static_cast<uint32_t>(pic.height));
    out.push_back(24);
    out.push_back(0);  // origin at the bottom left, no alpha
    write_all(f, out);
    std::vector<uint8_t> row;
    for (int y = pic.height - 1; y >= 0; --y) {
        draw_row(pic, y, row);
        out.resize(row.size());
        for (size_t x = 0; x < row.size(); x += 3) out[x] = row[x + 2], out[x + 1] = row[x + 1], out[x + 2] = row[x];
        write_all(f, out);
    }
}

// PCX run-length coding of one plane line: a byte of 0xC0 or more, or a
// repeat, goes out as 0xC0 | count followed by the byte.
void code_plane(const uint8_t* line, int length, std::vector<uint8_t>& out) {
    for (int i = 0; i < length;) {
        int n = 1;
        while (i + n < length && n < 63 && line[i + n] == line[i]) ++n;
        if (n > 1 || line[i] >= 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | n));
        out.push_back(line[i]);
        i += n;
    }
}

// Version 5, run-length coded, 8 bits a plane; 3 planes for true colour, or
// 1 plane and a 256-colour palette at the end.
void write_pcx(const picture& pic, FILE* f) {
    const int planes = pic.indexed ? 1 : 3;
    const int line_bytes = (pic.width + 1) & ~1;  // even
    std::vector<uint8_t> out = {0x0A, 5, 1, 8};
    append_le16(out, 0), append_le16(out, 0), append_le16(out, static_cast<uint32_t>(pic.width - 1)),
        append_le16(out, static_cast<uint32_t>(pic.height - 1));
    append_le16(out, 72), append_le16(out, 72);
    out.resize(out.size() + 48, 0);  // 16-colour palette, unused
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(planes));
    append_le16(out, static_cast<uint32_t>(line_bytes));
    append_le16(out, 1);
    out.resize(128, 0);
    write_all(f, out);
    std::vector<uint8_t> row, plane(static_cast<size_t>(line_bytes));
    for (int y = 0; y < pic.height; ++y) {
        draw_row(pic, y, row);
        out.clear();
        for (int c = 0; c < planes; ++c) {
            for (int x = 0; x < pic.width; ++x) plane[size_t(x)] = row[size_t(x) * planes + c];
            if (line_bytes > pic.width) plane[size_t(pic.width)] = 0;
            code_plane(plane.data(), line_bytes, out);
        }
        write_all(f, out);
    }
    if (pic.indexed) {
        out.assign(1, 0x0C);
        for (int i = 0; i < 256; ++i) {
            uint8_t rgb[3];
            palette_colour(i, rgb);
            out.insert(out.end(), rgb, rgb + 3);
        }
        write_all(f, out);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: make_picture <sheet|noisy|opaque> <width> <height> <bmp24|pcx24|pcx8|tga24> <seed> <out>\n");
        return 2;
    }
    const std::string kind = argv[1], format = argv[4];
    picture pic = {kind != "opaque", format == "pcx8", std::atoi(argv[2]), std::atoi(argv[3]),
                   std::strtoull(argv[5], nullptr, 10), kind == "noisy"};
    if ((kind != "sheet" && kind != "noisy" && kind != "opaque") || (pic.noisy && pic.indexed) || pic.width < 1 || pic.height < 1 || pic.width > 65535 ||
        pic.height > 65535 || (format != "bmp24" && format != "pcx24" && format != "pcx8" && format != "tga24")) {
        std::fprintf(stderr, "make_picture: bad arguments\n");
        return 2;
    }
    FILE* f = std::fopen(argv[6], "wb");
    if (!f) {
        std::perror(argv[6]);
        return 1;
    }
    std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
    if (format == "bmp24") write_bmp(pic, f);
    else if (format == "tga24") write_tga(pic, f);
    else write_pcx(pic, f);
    if (std::fclose(f) != 0) {
        std::perror(argv[6]);
        return 1;
    }
    return 0;
}
