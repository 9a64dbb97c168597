/*
 * Brings pictures decoded by the project's own readers and by outside tools to one form, 0xRRGGBB
 * pixels, so that tests can compare them directly. The outside tools run in a shell pipeline whose
 * output is parsed as a PPM, by the same parser that reads PPM files. The BMP and TGA builders
 * write header fields exactly as given, so a test can describe unusual files. The seeded picture
 * depends only on its size and seed, which makes a failure repeatable.
 */
#include "import_support.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "imaging/image_readers.h"
#include "test_support.h"

image_ptr decode_bytes(const std::string& extension, const std::vector<uint8_t>& bytes, uint32_t transparent) {
    return read_image(("." + extension).c_str(), bytes.data(), bytes.size(), transparent);
}

rgb_image to_rgb(const pixel_image* image) {
    rgb_image out;
    out.width = image->width;
    out.height = image->height;
    for (int y = 0; y < image->height; ++y) {
        const uint32_t* row = image_row(image, y);
        // Bits outside the mask are dropped so that they can't make equal colours compare as
        // different.
        for (int x = 0; x < image->width; ++x) out.pixels.push_back(row[x] & rgb_mask);
    }
    return out;
}

rgb_image import_with_ours(const std::string& path) {
    // The last three characters choose the reader, so the path must end in a three-letter
    // extension.
    const image_ptr image = decode_bytes(path.substr(path.size() - 3), read_file(path));
    return image ? to_rgb(image.get()) : rgb_image{};
}

// Skips blanks and '#' comments between PPM header fields.
static size_t skip_ppm_space(const std::vector<uint8_t>& file, size_t at) {
    while (at < file.size()) {
        if (file[at] == '#') {
            while (at < file.size() && file[at] != '\n') ++at;
        } else if (file[at] == ' ' || file[at] == '\n' || file[at] == '\r' || file[at] == '\t') {
            ++at;
        } else {
            break;
        }
    }
    return at;
}

// Moves `at` past blanks, comments and digits, so successive calls read successive fields.
static int read_ppm_number(const std::vector<uint8_t>& file, size_t& at, const std::string& what) {
    at = skip_ppm_space(file, at);
    int value = 0;
    const size_t start = at;
    while (at < file.size() && file[at] >= '0' && file[at] <= '9') value = value * 10 + (file[at++] - '0');
    if (at == start) throw std::runtime_error(what + ": bad PPM header");
    return value;
}

// A binary PPM's pixels; `what` names the file in errors.
static rgb_image parse_ppm(const std::vector<uint8_t>& file, const std::string& what) {
    if (file.size() < 2 || file[0] != 'P' || file[1] != '6') throw std::runtime_error(what + ": not a P6 file");
    size_t at = 2;
    rgb_image image;
    image.width = read_ppm_number(file, at, what);
    image.height = read_ppm_number(file, at, what);
    if (read_ppm_number(file, at, what) != 255) throw std::runtime_error(what + ": maxval is not 255");
    ++at;  // the one blank before the pixels
    const size_t count = static_cast<size_t>(image.width) * image.height;
    // Checked before the loop, which then indexes the bytes without a test of its own. Bytes after
    // the last pixel are ignored.
    if (file.size() < at + 3 * count) throw std::runtime_error(what + ": short");
    for (size_t i = 0; i < count; ++i, at += 3)
        image.pixels.push_back(uint32_t(file[at]) << 16 | uint32_t(file[at + 1]) << 8 | file[at + 2]);
    return image;
}

rgb_image read_ppm(const std::string& path) { return parse_ppm(read_file(path), path); }

// What a command line that writes a PPM on its output decodes, as 8-bit.
static rgb_image run_netpbm(const std::string& command) {
    // ppmtoppm turns grey or bitmap output into PPM, and pamdepth brings it to maxval 255, the
    // only one parse_ppm takes. A failed tool shows up as output that doesn't parse, and so as an
    // exception.
    const tool_run run = run_shell(command + " | ppmtoppm | pamdepth 255");
    const std::vector<uint8_t> bytes(run.output.begin(), run.output.end());
    return parse_ppm(bytes, command);
}

rgb_image import_with_netpbm(const std::string& path) {
    const std::string extension = path.substr(path.size() - 3);
    // Every extension other than bmp and pcx goes to the TGA tool.
    const char* tool = extension == "bmp" ? "bmptopnm" : extension == "pcx" ? "pcxtoppm" : "tgatoppm";
    return run_netpbm(std::string(tool) + " '" + path + "' 2>/dev/null");
}

rgb_image import_with_imagemagick(const std::string& path) {
    // By full path: the one Debian's imagemagick package installs.
    return run_netpbm("/usr/bin/convert '" + path + "' ppm:- 2>/dev/null");
}

void put8(std::vector<uint8_t>& out, uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }

std::string describe(const rgb_image& image) {
    std::ostringstream s;
    s << image.width << "x" << image.height << "\n";
    char hex[8];
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // Six digits, a blank and the closing zero fill the 8 bytes exactly, so a pixel must
            // stay within 24 bits.
            std::snprintf(hex, sizeof hex, "%06X ", image.pixels[size_t(y) * image.width + x]);
            s << hex;
        }
        s << "\n";
    }
    return s.str();
}

std::vector<uint8_t> bmp_file(int header_size, int32_t width, int32_t height, int bits, uint32_t compression,
                              const std::vector<colour>& table, const std::vector<uint8_t>& pixels,
                              const std::vector<uint32_t>& masks) {
    std::vector<uint8_t> info;
    append_le32(info, header_size);
    append_le32(info, width);
    // A negative height, which marks rows stored from the top, keeps its two's complement bits.
    append_le32(info, static_cast<uint32_t>(height));
    append_le16(info, 1);
    append_le16(info, bits);
    append_le32(info, compression);
    append_le32(info, static_cast<uint32_t>(pixels.size()));
    append_le32(info, 2835);
    append_le32(info, 2835);
    append_le32(info, static_cast<uint32_t>(table.size()));
    append_le32(info, 0);
    for (uint32_t m : masks) append_le32(info, m);
    // The fields above take 40 bytes. A longer header is padded with zeros after any masks; with
    // header_size 40 and three masks the 52 bytes stay as they are, the masks following the
    // header.
    info.resize(std::max<size_t>(info.size(), header_size), 0);
    std::vector<uint8_t> colours;
    // BMP tables store blue first and use four bytes for each colour.
    for (colour c : table) colours.insert(colours.end(), {c.b, c.g, c.r, 0});
    std::vector<uint8_t> file = {'B', 'M'};
    // The pixel data's position: with a 40-byte header, two colours and no masks, 14 + 40 + 8 =
    // 62.
    const uint32_t offset = static_cast<uint32_t>(14 + info.size() + colours.size());
    append_le32(file, offset + static_cast<uint32_t>(pixels.size()));
    append_le32(file, 0);
    append_le32(file, offset);
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), colours.begin(), colours.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

std::vector<uint8_t> tga_file(int type, int width, int height, int depth, int descriptor,
                              const std::vector<uint8_t>& data, int map_first, int map_length,
                              int map_bits, const std::vector<uint8_t>& map) {
    // The ID length of 0 means the map or pixel data follows the 18-byte header at once. The map
    // flag follows map_length, so map bytes passed with length 0 are still written but not
    // announced.
    std::vector<uint8_t> file = {0, static_cast<uint8_t>(map_length ? 1 : 0), static_cast<uint8_t>(type)};
    append_le16(file, map_first);
    append_le16(file, map_length);
    put8(file, map_bits);
    append_le16(file, 0);
    append_le16(file, 0);
    append_le16(file, width);
    append_le16(file, height);
    put8(file, depth);
    put8(file, descriptor);
    file.insert(file.end(), map.begin(), map.end());
    file.insert(file.end(), data.begin(), data.end());
    return file;
}


std::string page_name(const char* base, int d, int p, const char* tail) {
    char name[128];
    std::snprintf(name, sizeof name, "%s_dir%03i_page%03i%s", base, d, p, tail);
    return name;
}

image_ptr seeded_picture(int w, int h, uint32_t seed) {
    image_ptr image = create_working_image(w, h);
    for (int y = 0; y < h; ++y) {
        uint32_t* row = image_row(image.get(), y);
        for (int x = 0; x < w;) {
            // One step for each run, not for each pixel; the run's length, kind and colours all
            // come from this value. The state carries over from row to row, so rows differ.
            seed = seed * 1664525u + 1013904223u;
            // The shift leaves 12 bits, which keeps the int positive; the length is 1 to 40 and is
            // cut off at the row's end.
            const int run = 1 + int(seed >> 20) % 40;
            // Remainders 0 and 1 of 5 choose pink, about two runs in five; neighbouring runs can
            // both be pink.
            const bool pink = (seed >> 8) % 5 < 2;
            for (int i = 0; i < run && x < w; ++i, ++x) {
                // The column enters the product so that colours change within an opaque run.
                const uint32_t v = seed * uint32_t(x + 3);
                row[x] = pink ? pack_pixel(255, 0, 255) : pack_pixel(v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF);
            }
        }
    }
    return image;
}
