// Writes the DC6 seed corpus of fuzz_dc6 into the folder named on the
// command line: small sound files written by the tool's own DC6 writer, in
// every byte order, single images and page sets.  Bytes 12 to 14 (the
// termination bytes) carry the run options as fuzz_dc6 reads them.
//
//   make_fuzz_seeds fuzz/corpus/dc6
#include <cstdio>
#include <string>
#include <vector>

#include "app/file_io.h"
#include "imaging/imaging.h"
#include "writers/dc6_writer.h"

struct page_size {
    int width, height;
};

struct seed {
    const char* name;
    int format;
    bool pages;
    int width_blocks;  // -width / 256, 0 when not given
    std::vector<page_size> sizes;
};

// Mostly transparent, so that the files stay small: every fifth pixel of the
// first rows and the diagonal are opaque, each with a colour of its own; a
// tiny image is opaque all over.
static void draw_pattern(BITMAP* image) {
    fill_image(image, transparency_color);
    for (int y = 0; y < image->h; ++y)
        for (int x = 0; x < image->w; ++x)
            if (((x + 2 * y) % 5 == 0 && y < 4) || x == y || image->w * image->h <= 16)
                image_row(image, y)[x] = pack_pixel((x * 37 + y) & 0xFF, (y * 11) & 0xFF, (x ^ y) & 0x7F);
}

static void write_seed(const std::string& dir, const seed& s) {
    pixel_format = s.format;
    int64_t total = 0;
    for (const page_size& p : s.sizes)
        total += ((p.width + 255) / 256) * static_cast<int64_t>((p.height + 255) / 256);
    const std::string path = dir + "/" + s.name + ".dc6";
    output_file out;
    open_output(out, path.c_str(), "can't create %s\n", "can't write %s\n");
    std::vector<int32_t> table(static_cast<size_t>(total), 0);
    write_dc6_start(out, 1, static_cast<int32_t>(total), table.size());
    int k = 0;
    for (const page_size& p : s.sizes) {
        internal_image = create_working_bitmap(p.width, p.height).release();
        draw_pattern(internal_image);
        k = write_frames(out, table, k);
        release_internal_image();
    }
    write_pointer_table(out, table, table.size());
    const uint8_t options[3] = {static_cast<uint8_t>(s.format), static_cast<uint8_t>(s.pages ? 1 : 0),
                                static_cast<uint8_t>(s.width_blocks)};
    seek_output(out, 12);
    write_output(out, options, sizeof options);
    close_output(out);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds <folder>\n");
        return 2;
    }
    init_imaging();
    const std::vector<seed> seeds = {
        {"tiny_rgb", dc6_rgb, false, 0, {{3, 2}}},
        {"tiny_bgr", dc6_bgr, false, 0, {{3, 2}}},
        {"tiny_rgbz", dc6_rgbz, false, 0, {{3, 2}}},
        {"tiny_bgrz", dc6_bgrz, false, 0, {{3, 2}}},
        {"tiny_zrgb", dc6_zrgb, false, 0, {{3, 2}}},
        {"tiny_zbgr", dc6_zbgr, false, 0, {{3, 2}}},
        {"two_across_bgr", dc6_bgr, false, 0, {{300, 6}}},
        {"two_across_rgbz", dc6_rgbz, false, 0, {{300, 6}}},
        {"two_down_zbgr", dc6_zbgr, false, 0, {{20, 260}}},
        {"full_width_square", dc6_rgb, false, 0, {{512, 3}}},
        {"full_width_option", dc6_bgrz, false, 2, {{512, 3}}},
        {"single_as_pages", dc6_zrgb, true, 0, {{300, 6}}},
        {"pages_three_rgb", dc6_rgb, true, 0, {{10, 10}, {5, 3}, {7, 7}}},
        {"pages_tall_then_small_bgrz", dc6_bgrz, true, 0, {{256, 256}, {30, 20}, {1, 1}}},
        {"pages_wide_zbgr", dc6_zbgr, true, 0, {{300, 4}, {512, 2}, {2, 9}}},
    };
    for (const seed& s : seeds) write_seed(argv[1], s);
    return 0;
}
