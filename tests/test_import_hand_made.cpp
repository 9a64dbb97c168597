// Layouts the third-party tools do not write, built here byte by byte: BMP
// run-length coding, top-down rows and bit fields of odd widths; TGA origins,
// packets running across scan lines and colour maps of 16-bit entries; a
// PCX run longer than its scan line.  Colours are not multiples of 4.
#include <gtest/gtest.h>

#include "import_support.h"
#include "test_support.h"

namespace {

constexpr colour c0 = {1, 2, 3}, c1 = {200, 101, 50}, c2 = {253, 254, 255};
uint32_t hex(colour c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

rgb_image picture(int width, int height, std::vector<uint32_t> pixels) { return {width, height, std::move(pixels)}; }

rgb_image decode(const std::string& extension, const std::vector<uint8_t>& bytes) {
    const image_ptr image = decode_bytes(extension, bytes);
    return image ? to_rgb(image.get()) : rgb_image{};
}

TEST(import_bmp_hand_made, rle8_runs_literals_moves_and_early_end) {
    // Rows bottom-up.  Pixels never reached keep colour 0.
    const std::vector<uint8_t> stream = {
        0x04, 1, 0x01, 2, 0x00, 0x00,              // 4 x c1, c2, end of line
        0x00, 0x03, 2, 1, 2, 0x00,                 // literal c2 c1 c2 (padded)
        0x00, 0x02, 1, 0, 0x01, 1, 0x00, 0x00,     // move right 1, c1, end of line
        0x02, 2, 0x00, 0x01};                      // 2 x c2, end of image
    const rgb_image got = decode("bmp", bmp_file(40, 5, 3, 8, 1, {c0, c1, c2}, stream));
    const uint32_t a = hex(c0), b = hex(c1), c = hex(c2);
    EXPECT_TRUE(got == picture(5, 3, {c, c, a, a, a, c, b, c, a, b, b, b, b, b, c})) << describe(got);
    // The colour table arrives exact in image_palette, the rest black.
    EXPECT_EQ(image_palette[1].red, 200);
    EXPECT_EQ(image_palette[1].green, 101);
    EXPECT_EQ(image_palette[2].blue, 255);
    EXPECT_EQ(image_palette[3].red + image_palette[255].blue, 0);
}

// A move up enters a later line part way and skips the lines between,
// which keep colour 0; each line is decoded from where its codes begin,
// whichever order the rows are stored in.
TEST(import_bmp_hand_made, rle8_moves_up_enter_a_line_part_way) {
    const std::vector<uint8_t> stream = {
        0x02, 1,                 // stored line 0: 2 x c1
        0x00, 0x02, 1, 2,        // right 1, up 2: line 2 at column 3
        0x01, 2, 0x00, 0x00,     // c2, end of line
        0x05, 1, 0x00, 0x01};    // line 3: 5 x c1, end of image
    const uint32_t a = hex(c0), b = hex(c1), c = hex(c2);
    const std::vector<uint32_t> line0 = {b, b, a, a, a}, line1 = {a, a, a, a, a}, line2 = {a, a, a, c, a},
                                line3 = {b, b, b, b, b};
    for (const bool top_down : {false, true}) {
        const rgb_image got = decode("bmp", bmp_file(40, 5, top_down ? -4 : 4, 8, 1, {c0, c1, c2}, stream));
        std::vector<uint32_t> want;
        for (const std::vector<uint32_t>* line :
             top_down ? std::vector<const std::vector<uint32_t>*>{&line0, &line1, &line2, &line3}
                      : std::vector<const std::vector<uint32_t>*>{&line3, &line2, &line1, &line0})
            want.insert(want.end(), line->begin(), line->end());
        EXPECT_TRUE(got == picture(5, 4, want)) << (top_down ? "top-down" : "bottom-up") << "\n" << describe(got);
    }
}

TEST(import_bmp_hand_made, rle4_runs_alternate_nibbles_and_literals_pad_to_words) {
    const std::vector<uint8_t> stream = {
        0x05, 0x12, 0x00, 0x00,                    // 1 2 1 2 1, end of line
        0x00, 0x05, 0x21, 0x02, 0x10, 0x00,        // literal 2 1 0 2 1, padded to 4 bytes
        0x00, 0x01};
    const rgb_image got = decode("bmp", bmp_file(40, 5, 2, 4, 2, {c0, c1, c2}, stream));
    const uint32_t a = hex(c0), b = hex(c1), c = hex(c2);
    EXPECT_TRUE(got == picture(5, 2, {c, b, a, c, b, b, c, b, c, b})) << describe(got);
}

TEST(import_bmp_hand_made, top_down_rows_with_padding) {
    // Negative height: the first stored row is the top one.  3 x 24 bits
    // padded to 12 bytes.
    const std::vector<uint8_t> rows = {3, 2, 1, 50, 101, 200, 255, 254, 253, 0, 0, 0,
                                       9, 8, 7, 6, 5, 4, 33, 22, 11, 0, 0, 0};
    const rgb_image got = decode("bmp", bmp_file(40, 3, -2, 24, 0, {}, rows));
    EXPECT_TRUE(got == picture(3, 2, {0x010203, 0xC86532, 0xFDFEFF, 0x070809, 0x040506, 0x0B1621})) << describe(got);
}

TEST(import_bmp_hand_made, bit_fields_of_any_width_scale_to_8_bits) {
    // 5-6-5 in a 40-byte header (masks after it): 1/31 -> 8, 1/63 -> 4,
    // 62/63 -> 251, 31/31 -> 255.
    const uint16_t p565a = 1 << 11 | 1 << 5 | 31, p565b = 31 << 11 | 62 << 5 | 0;
    std::vector<uint8_t> rows;
    append_le16(rows, p565a);
    append_le16(rows, p565b);
    EXPECT_TRUE(decode("bmp", bmp_file(40, 2, 1, 16, 3, {}, rows, {0xF800, 0x07E0, 0x001F})) ==
                picture(2, 1, {0x0804FF, 0xFFFB00}));
    // 4-4-4 with alpha in a 56-byte header: 5/15 -> 85, 7/15 -> 119 (both
    // pixels opaque: alpha 0 would make one transparent).
    rows.clear();
    append_le16(rows, 0xF57F);
    append_le16(rows, 0x1000);
    EXPECT_TRUE(decode("bmp", bmp_file(56, 2, 1, 16, 3, {}, rows, {0x0F00, 0x00F0, 0x000F, 0xF000})) ==
                picture(2, 1, {0x5577FF, 0x000000}));
    // 10-10-10 in 32 bits, 52-byte header: 1023 -> 255, 512 -> 128, 2 -> 0.
    rows.clear();
    append_le32(rows, 1023u << 20 | 512u << 10 | 2u);
    EXPECT_TRUE(decode("bmp", bmp_file(52, 1, 1, 32, 3, {}, rows, {0x3FF00000, 0x000FFC00, 0x000003FF})) ==
                picture(1, 1, {0xFF8000}));
    // Blue and red swapped, alpha in the top byte, 108-byte header.
    rows = {10, 20, 30, 40};
    EXPECT_TRUE(decode("bmp", bmp_file(108, 1, 1, 32, 3, {}, rows, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000})) ==
                picture(1, 1, {0x0A141E}));
    // 15-bit 5-5-5 without bit fields.
    rows.clear();
    append_le16(rows, 1 << 10 | 30 << 5 | 16);
    append_le16(rows, 0);
    EXPECT_TRUE(decode("bmp", bmp_file(40, 1, 1, 16, 0, {}, rows)) == picture(1, 1, {0x08F784}));
}

// Pixels as B, G, R.
std::vector<uint8_t> bgr(std::initializer_list<uint32_t> pixels) {
    std::vector<uint8_t> out;
    for (uint32_t p : pixels) {
        put8(out, p);
        put8(out, p >> 8);
        put8(out, p >> 16);
    }
    return out;
}

TEST(import_tga_hand_made, origin_bits_choose_the_row_and_column_order) {
    const std::vector<uint8_t> data = bgr({0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F, 0x101112});
    EXPECT_TRUE(decode("tga", tga_file(2, 3, 2, 24, 0x20, data)) ==
                picture(3, 2, {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F, 0x101112}));
    EXPECT_TRUE(decode("tga", tga_file(2, 3, 2, 24, 0x00, data)) ==
                picture(3, 2, {0x0A0B0C, 0x0D0E0F, 0x101112, 0x010203, 0x040506, 0x070809}));
    EXPECT_TRUE(decode("tga", tga_file(2, 3, 2, 24, 0x30, data)) ==
                picture(3, 2, {0x070809, 0x040506, 0x010203, 0x101112, 0x0D0E0F, 0x0A0B0C}));
}

TEST(import_tga_hand_made, packets_run_on_across_scan_lines) {
    // 3 x 3, top-left origin: a run of 4 into the second line, 4 raw pixels
    // into the third, then a run of 1.
    std::vector<uint8_t> data = {0x83, 3, 2, 1, 0x03};
    const std::vector<uint8_t> raw = bgr({0xC86532, 0xFDFEFF, 0x0A0B0C, 0x0D0E0F});
    data.insert(data.end(), raw.begin(), raw.end());
    data.insert(data.end(), {0x80, 0x12, 0x11, 0x10});
    const rgb_image got = decode("tga", tga_file(10, 3, 3, 24, 0x20, data));
    EXPECT_TRUE(got == picture(3, 3, {0x010203, 0x010203, 0x010203, 0x010203, 0xC86532, 0xFDFEFF, 0x0A0B0C,
                                      0x0D0E0F, 0x101112}))
        << describe(got);
    // The same packets stored bottom-up: the lines come out in the other
    // order, each read from where its packets begin.
    const rgb_image bottom_up = decode("tga", tga_file(10, 3, 3, 24, 0x00, data));
    EXPECT_TRUE(bottom_up == picture(3, 3, {0x0A0B0C, 0x0D0E0F, 0x101112, 0x010203, 0xC86532, 0xFDFEFF, 0x010203,
                                            0x010203, 0x010203}))
        << describe(bottom_up);
    // Bottom-up, damage anywhere is refused: a colour-mapped index past the
    // map in the last line stored, a packet running past the last pixel,
    // packets cut short.
    const std::vector<uint8_t> map = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(decode("tga", tga_file(9, 2, 2, 8, 0x00, {0x82, 1, 0x00, 0}, 0, 2, 24, map)).width == 2);
    EXPECT_EQ(decode("tga", tga_file(9, 2, 2, 8, 0x00, {0x82, 1, 0x00, 2}, 0, 2, 24, map)).width, 0);
    EXPECT_EQ(decode("tga", tga_file(9, 2, 2, 8, 0x00, {0x84, 1}, 0, 2, 24, map)).width, 0);
    EXPECT_EQ(decode("tga", tga_file(9, 2, 2, 8, 0x00, {0x82, 1}, 0, 2, 24, map)).width, 0);
}

TEST(import_tga_hand_made, colour_maps_of_16_bit_entries_and_large_maps) {
    // Map entries A-5-5-5 from index 2 on: (1, 30, 16) -> 8, 247, 132; (31, 0, 1) -> 255, 0, 8.
    std::vector<uint8_t> map;
    append_le16(map, 1 << 10 | 30 << 5 | 16);
    append_le16(map, 0x8000 | 31 << 10 | 1);
    const rgb_image got = decode("tga", tga_file(1, 3, 1, 8, 0x20, {2, 3, 2}, 2, 2, 16, map));
    EXPECT_TRUE(got == picture(3, 1, {0x08F784, 0xFF0008, 0x08F784})) << describe(got);

    // Entries of 32 bits (B, G, R, A), alpha not used.
    EXPECT_TRUE(decode("tga", tga_file(1, 2, 1, 8, 0x20, {1, 0}, 0, 2, 32, {1, 2, 3, 4, 50, 101, 200, 0})) ==
                picture(2, 1, {0xC86532, 0x030201}));

    // 300 entries of 24 bits, 16-bit indices, run-length coded.
    map.clear();
    for (uint32_t i = 0; i < 300; ++i) map.insert(map.end(), {uint8_t(i), uint8_t(i >> 8), 7});
    std::vector<uint8_t> data = {0x81};
    append_le16(data, 299);
    data.push_back(0x00);
    append_le16(data, 5);
    const rgb_image large = decode("tga", tga_file(9, 3, 1, 16, 0x20, data, 0, 300, 24, map));
    EXPECT_TRUE(large == picture(3, 1, {0x07012B, 0x07012B, 0x070005})) << describe(large);
}

TEST(import_tga_hand_made, sixteen_bit_pixels_scale_each_field) {
    std::vector<uint8_t> data;
    append_le16(data, 0x8000 | 1 << 10 | 30 << 5 | 16);
    EXPECT_TRUE(decode("tga", tga_file(2, 1, 1, 16, 0x20, data)) == picture(1, 1, {0x08F784}));
    // A map the true-colour image does not use is skipped, whatever its entry size.
    EXPECT_TRUE(decode("tga", tga_file(2, 1, 1, 16, 0x20, data, 0, 3, 8, {9, 9, 9})) == picture(1, 1, {0x08F784}));
}

TEST(import_pcx_hand_made, a_run_past_its_scan_line_is_cut_there) {
    // 3 x 2, 8 bits, 4 bytes per line: a run of 6 fills line 1 (its fourth
    // byte is padding) and stops; line 2 is literal bytes.
    std::vector<uint8_t> file(128, 0);
    file[0] = 0x0A, file[1] = 5, file[2] = 1, file[3] = 8;
    file[8] = 2, file[10] = 1, file[65] = 1, file[66] = 4;
    file.insert(file.end(), {0xC6, 1, 2, 0, 0xC1, 1, 0});
    file.push_back(0x0C);
    for (colour c : {c0, c1, c2}) file.insert(file.end(), {c.r, c.g, c.b});
    file.resize(file.size() + 253 * 3, 0);
    const rgb_image got = decode("pcx", file);
    const uint32_t a = hex(c0), b = hex(c1), c = hex(c2);
    EXPECT_TRUE(got == picture(3, 2, {b, b, b, c, a, b})) << describe(got);
}

// Scan lines are found by adding up what the codes of each 64 bytes stand
// for, in pieces on several threads: large files whose codes are of every
// kind, whose lines end in every way, must read as a walk from the top
// reads them.  Each line of a 1200 x 500 24-bit file (over 512 KiB of codes,
// so several pieces) is coded here from seeded choices: literal bytes, runs
// of one for bytes 0xC0 and above, runs of 2 to 63 of any byte (mostly
// short ones), and runs of
// none (0xC0 and a byte), also first and last on a line.
struct coded_pcx {
    std::vector<uint8_t> file;
    rgb_image picture;  // what a walk from the top reads
};

coded_pcx varied_pcx(int width, int height, uint32_t seed, int crossing_line, int bytes_missing) {
    const size_t line_bytes = 3 * static_cast<size_t>(width);
    std::vector<uint8_t> file(128, 0);
    file[0] = 0x0A, file[1] = 5, file[2] = 1, file[3] = 8;
    file[8] = uint8_t(width - 1), file[9] = uint8_t((width - 1) >> 8);
    file[10] = uint8_t(height - 1), file[11] = uint8_t((height - 1) >> 8);
    file[65] = 3, file[66] = uint8_t(width), file[67] = uint8_t(width >> 8);
    std::vector<uint8_t> planes(line_bytes * height);
    uint32_t state = seed;
    const auto next = [&state](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    for (int y = 0; y < height; ++y) {
        uint8_t* line = &planes[line_bytes * y];
        size_t at = 0;
        while (at < line_bytes) {
            const uint32_t kind = next(10);
            const uint8_t value = uint8_t(next(256));
            if (y == crossing_line && line_bytes - at <= 50) {
                // The line's last run goes 5 bytes past its end, which are dropped.
                file.insert(file.end(), {uint8_t(0xC0 | (line_bytes - at + 5)), value});
                std::fill_n(line + at, line_bytes - at, value);
                at = line_bytes;
            } else if (kind == 0) {
                file.insert(file.end(), {0xC0, value});  // stands for nothing
            } else if (kind < 3) {
                const size_t run = std::min<size_t>(2 + next(kind == 1 ? 62 : 6), line_bytes - at);
                file.insert(file.end(), {uint8_t(0xC0 | run), value});
                std::fill_n(line + at, run, value);
                at += run;
            } else {
                if (value >= 0xC0) file.push_back(0xC1);
                file.push_back(value);
                line[at++] = value;
            }
        }
        if (y + 1 < height && next(4) == 0) file.insert(file.end(), {0xC0, 0xC5});  // nothing, at the line's end
    }
    file.resize(file.size() - bytes_missing);
    coded_pcx out = {file, {width, height, {}}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* line = &planes[line_bytes * y];
            out.picture.pixels.push_back(uint32_t(line[x]) << 16 | uint32_t(line[width + x]) << 8 | line[2 * width + x]);
        }
    return out;
}

TEST(import_pcx_hand_made, scan_lines_found_in_pieces_are_those_of_a_walk_from_the_top) {
    struct pcx_case {
        const char* what;
        int crossing_line, bytes_missing;
        bool read;
    };
    const pcx_case cases[] = {
        {"every kind of code", -1, 0, true},
        {"a run crossing the end of line 250", 250, 0, true},
        {"a run crossing the end of the last line", 499, 0, true},
        {"the last code missing", -1, 1, false},
        {"the last 200 bytes missing", -1, 200, false},
    };
    for (const pcx_case& c : cases)
        for (const uint32_t seed : {1u, 2u, 3u}) {
            const coded_pcx pcx = varied_pcx(1200, 500, seed, c.crossing_line, c.bytes_missing);
            ASSERT_GT(pcx.file.size(), size_t(1) << 19);
            const rgb_image got = decode("pcx", pcx.file);
            if (c.read) EXPECT_TRUE(got == pcx.picture) << c.what << ", seed " << seed;
            else EXPECT_EQ(got.width, 0) << c.what << ", seed " << seed;
        }
}

}  // namespace
