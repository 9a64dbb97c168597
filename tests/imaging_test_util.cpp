/*
 * Gives the imaging tests a common form, 8-bit RGB triples, for pictures from PPM files and from
 * working bitmaps. The PPM reader passes one position through the header fields and then takes the
 * pixels in a single block. A malformed header or too little pixel data throws, while a shell
 * command's failure comes back as false.
 */
#include "imaging_test_util.h"

#include <cstdlib>
#include <stdexcept>

#include "test_support.h"

bool run_command(const std::string& command) {
    // The parentheses make the redirections cover a whole pipeline or command list, and the empty
    // input keeps a tool that reads it from waiting.
    return std::system(("( " + command + " ) >/dev/null 2>&1 </dev/null").c_str()) == 0;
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

// Leaves `at` on the first character after the digits, where the next field's skip starts. No
// digit at all, as at the end of the file, throws.
static int read_ppm_number(const std::vector<uint8_t>& file, size_t& at) {
    at = skip_ppm_space(file, at);
    int value = 0;
    const size_t start = at;
    while (at < file.size() && file[at] >= '0' && file[at] <= '9') value = value * 10 + (file[at++] - '0');
    if (at == start) throw std::runtime_error("bad PPM header");
    return value;
}

rgb_image read_ppm(const std::string& path) {
    const std::vector<uint8_t> file = read_file(path);
    if (file.size() < 2 || file[0] != 'P' || file[1] != '6') throw std::runtime_error(path + ": not a P6 file");
    size_t at = 2;
    rgb_image image;
    image.width = read_ppm_number(file, at);
    image.height = read_ppm_number(file, at);
    if (read_ppm_number(file, at) != 255) throw std::runtime_error(path + ": maxval is not 255");
    ++at;  // the one blank before the pixels
    const size_t size = 3 * static_cast<size_t>(image.width) * image.height;
    // Only too few bytes are refused; bytes after the pixels are ignored.
    if (file.size() < at + size) throw std::runtime_error(path + ": short");
    image.pixels.assign(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + size));
    return image;
}

void write_ppm(const std::string& path, const rgb_image& image) {
    const std::string head = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    std::vector<uint8_t> file(head.begin(), head.end());
    file.insert(file.end(), image.pixels.begin(), image.pixels.end());
    write_file(path, file);
}

rgb_image bitmap_pixels(const BITMAP* image) {
    rgb_image out;
    out.width = image->w;
    out.height = image->h;
    for (int y = 0; y < image->h; ++y) {
        const uint32_t* row = image_row(image, y);
        for (int x = 0; x < image->w; ++x) {
            // The cast keeps the low 8 bits after the shift, which drops the other channels.
            out.pixels.push_back(static_cast<uint8_t>(row[x] >> working_layout.red_shift));
            out.pixels.push_back(static_cast<uint8_t>(row[x] >> working_layout.green_shift));
            out.pixels.push_back(static_cast<uint8_t>(row[x] >> working_layout.blue_shift));
        }
    }
    return out;
}
