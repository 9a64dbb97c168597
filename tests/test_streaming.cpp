// Streaming against the full-height fallback: every route runs on the same
// inputs in bands of rows as the tool runs, on one thread and on four, and
// once with every source forced to serve its image as one band of the full
// height, and the runs must print the same and write the same files byte
// for byte.
//
// The inputs are made here: a 520 x 600 picture (three rows of blocks, the
// last 88 high, and three blocks across) of 16 colours in runs, pink and
// 102030 among them so that both transparency colours tried give skips.
// BMP and TGA files are built byte by byte (with a 512 x 512 BMP square,
// and 32-bit files whose alpha is 0 under three of the colours); PCX pages
// through the tool's own PCX writer; PNG (plain and interlaced) and LBM by ImageMagick's
// convert and netpbm's ppmtoilbm from a binary PPM of the same picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "base/pixel_band.h"
#include "base/run_state.h"
#include "base/worker_pool.h"
#include "dc6/dc6_format.h"
#include "dc6_builder.h"
#include "imaging/imaging.h"
#include "import_support.h"
#include "routes/dc6_load.h"
#include "routes/dc6_reader.h"
#include "routes/dc6_writer.h"
#include "test_support.h"

namespace {

constexpr int picture_width = 520, picture_height = 600;

const colour palette[16] = {{255, 0, 255}, {0x10, 0x20, 0x30}, {0, 0, 0},     {255, 255, 255},
                            {200, 10, 10}, {10, 200, 10},     {10, 10, 200}, {0xC0, 0xC1, 0xFF},
                            {1, 2, 3},     {90, 80, 70},      {255, 0, 254}, {0x7F, 0x80, 0x81},
                            {33, 66, 99},  {250, 128, 5},     {5, 128, 250}, {128, 128, 128}};

// Palette indices of the picture, rows from the top: seeded runs of 1 to 40.
std::vector<uint8_t> picture_indices(int w, int h, uint32_t seed) {
    std::vector<uint8_t> out(size_t(w) * h);
    for (size_t i = 0; i < out.size();) {
        seed = seed * 1664525u + 1013904223u;
        const size_t run = 1 + (seed >> 20) % 40;
        const uint8_t index = static_cast<uint8_t>((seed >> 8) % 16);
        for (size_t k = 0; k < run && i < out.size(); ++k) out[i++] = index;
    }
    return out;
}

image_ptr picture_image(const std::vector<uint8_t>& indices, int w, int h) {
    image_ptr image = create_working_image(w, h);
    for (size_t i = 0; i < indices.size(); ++i) {
        const colour c = palette[indices[i]];
        image->pixels[i] = pack_pixel(c.r, c.g, c.b);
    }
    return image;
}

// The alpha of the inputs that carry it: 0 for every fifth palette index
// (3, 8, 13: colours other than the transparency colours), else opaque.
uint8_t alpha_of(uint8_t index) { return index % 5 == 3 ? 0 : static_cast<uint8_t>(255 - index); }

// 24-bit rows (B, G, R, A with `alpha`), bottom-up unless top_down, each
// padded to four bytes.
std::vector<uint8_t> bmp24_rows(const std::vector<uint8_t>& indices, int w, int h, bool top_down,
                                bool alpha = false) {
    std::vector<uint8_t> out;
    for (int r = 0; r < h; ++r) {
        const int y = top_down ? r : h - 1 - r;
        for (int x = 0; x < w; ++x) {
            const uint8_t i = indices[size_t(y) * w + x];
            out.insert(out.end(), {palette[i].b, palette[i].g, palette[i].r});
            if (alpha) out.push_back(alpha_of(i));
        }
        out.resize((out.size() + 3) / 4 * 4, 0);
    }
    return out;
}

// RLE8 runs, bottom-up; rows 100 to 109 from the bottom are skipped with a
// delta (moving up ten rows), so they keep colour 0 (pink).
std::vector<uint8_t> bmp_rle8(const std::vector<uint8_t>& indices, int w, int h) {
    std::vector<uint8_t> out;
    for (int r = 0; r < h; ++r) {
        if (r == 100) {
            out.insert(out.end(), {0, 2, 0, 10});
            r += 9;
            continue;
        }
        const uint8_t* row = &indices[size_t(h - 1 - r) * w];
        for (int x = 0; x < w;) {
            int n = 1;
            while (x + n < w && n < 255 && row[x + n] == row[x]) ++n;
            out.insert(out.end(), {static_cast<uint8_t>(n), row[x]});
            x += n;
        }
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}

// TGA type 10 packets of B, G, R pixels (B, G, R, A with `alpha`): runs of
// equal pixels as repeat packets, the rest raw; packets go on across rows.
std::vector<uint8_t> tga_rle(const std::vector<uint8_t>& indices, int w, int h, bool top_down, bool alpha = false) {
    std::vector<uint8_t> pixels;
    for (int r = 0; r < h; ++r) {
        const int y = top_down ? r : h - 1 - r;
        pixels.insert(pixels.end(), &indices[size_t(y) * w], &indices[size_t(y) * w] + w);
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i < pixels.size();) {
        size_t n = 1;
        while (i + n < pixels.size() && n < 128 && pixels[i + n] == pixels[i]) ++n;
        const bool repeat = n > 1;
        if (!repeat)
            while (i + n < pixels.size() && n < 128 && pixels[i + n] != pixels[i + n - 1]) ++n;
        out.push_back(static_cast<uint8_t>((repeat ? 0x80 : 0) | (n - 1)));
        for (size_t k = 0; k < (repeat ? 1 : n); ++k) {
            const colour c = palette[pixels[i + k]];
            out.insert(out.end(), {c.b, c.g, c.r});
            if (alpha) out.push_back(alpha_of(pixels[i + k]));
        }
        i += n;
    }
    return out;
}

void write_ppm(const std::string& path, const std::vector<uint8_t>& indices, int w, int h) {
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    for (uint8_t i : indices) bytes.insert(bytes.end(), {palette[i].r, palette[i].g, palette[i].b});
    write_file(path, bytes);
}

// The inputs, made once: "<name>.<ext>" in one folder.
const scratch_dir& inputs() {
    static scratch_dir dir;
    static bool made = false;
    if (made) return dir;
    made = true;
    const int w = picture_width, h = picture_height;
    const std::vector<uint8_t> indices = picture_indices(w, h, 5);
    std::vector<colour> table(palette, palette + 16);
    write_file(dir / "bmp24.bmp", bmp_file(40, w, h, 24, 0, {}, bmp24_rows(indices, w, h, false)));
    write_file(dir / "bmp24_down.bmp", bmp_file(40, w, -h, 24, 0, {}, bmp24_rows(indices, w, h, true)));
    std::vector<uint8_t> rows8;
    for (int r = 0; r < h; ++r) {
        rows8.insert(rows8.end(), &indices[size_t(h - 1 - r) * w], &indices[size_t(h - 1 - r) * w] + w);
        rows8.resize((rows8.size() + 3) / 4 * 4, 0);
    }
    write_file(dir / "bmp8.bmp", bmp_file(40, w, h, 8, 0, table, rows8));
    write_file(dir / "bmp_rle8.bmp", bmp_file(40, w, h, 8, 1, table, bmp_rle8(indices, w, h)));
    std::vector<uint8_t> raw;
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            const colour c = palette[indices[size_t(h - 1 - r) * w + x]];
            raw.insert(raw.end(), {c.b, c.g, c.r});
        }
    write_file(dir / "tga_raw.tga", tga_file(2, w, h, 24, 0, raw));
    write_file(dir / "tga_rle_down.tga", tga_file(10, w, h, 24, 0x20, tga_rle(indices, w, h, true)));
    write_file(dir / "tga_rle_up.tga", tga_file(10, w, h, 24, 0, tga_rle(indices, w, h, false)));
    const std::vector<uint32_t> rgba = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    write_file(dir / "bmp32_alpha.bmp", bmp_file(124, w, h, 32, 3, {}, bmp24_rows(indices, w, h, false, true), rgba));
    write_file(dir / "tga32_alpha_rle_down.tga", tga_file(10, w, h, 32, 0x28, tga_rle(indices, w, h, true, true)));
    const image_ptr image = picture_image(indices, w, h);
    save_pcx_file((dir / "pcx24.pcx").c_str(), image.get());
    write_file(dir / "square.bmp",
               bmp_file(40, 512, 512, 24, 0, {}, bmp24_rows(picture_indices(512, 512, 9), 512, 512, false)));
    write_ppm(dir / "picture.ppm", indices, w, h);
    const std::string ppm = shell_quote(dir / "picture.ppm");
    EXPECT_TRUE(run_command("convert " + ppm + " " + shell_quote(dir / "png.png")));
    EXPECT_TRUE(run_command("convert " + ppm + " -interlace PNG " + shell_quote(dir / "png_interlaced.png")));
    EXPECT_TRUE(run_command("ppmtoilbm " + ppm + " > " + shell_quote(dir / "lbm.lbm") + " 2>/dev/null"));
    // A page set of three PCX pages of other sizes, one 512 wide.
    const std::pair<int, int> pages[3] = {{300, 520}, {512, 300}, {257, 256}};
    for (int p = 0; p < 3; ++p) {
        const image_ptr page =
            picture_image(picture_indices(pages[p].first, pages[p].second, 11 + p), pages[p].first, pages[p].second);
        save_pcx_file((dir / page_name("walk", 1, p + 1)).c_str(), page.get());
    }
    return dir;
}

struct outcome {
    std::string output;
    std::map<std::string, std::vector<uint8_t>> files;  // what the route wrote
};

// Runs `route` on a copy of the inputs in folder `folder`, streaming on
// `threads` threads or with full-height bands; the runs of one case get the
// same folder, so that messages naming files match.
outcome run_one_way(const std::function<void(const std::string&)>& route, const std::string& name, int folder,
                    bool full, unsigned threads) {
    const std::string dir = inputs().path + "/run" + std::to_string(folder);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    for (const auto& entry : std::filesystem::directory_iterator(inputs().path))
        if (entry.is_regular_file()) std::filesystem::copy_file(entry.path(), dir + "/" + entry.path().filename().string());
    std::map<std::string, bool> before;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) before[entry.path().filename().string()] = true;
    force_full_height_bands(full);
    set_pool_threads(threads);
    testing::internal::CaptureStdout();
    route(dir + "/" + name);
    std::fflush(stdout);
    outcome result;
    result.output = testing::internal::GetCapturedStdout();
    force_full_height_bands(false);
    set_pool_threads(0);
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string file = entry.path().filename().string();
        if (!before.count(file)) result.files[file] = read_file(entry.path().string());
    }
    return result;
}

// Full-height bands on one thread against streaming on one thread and on
// four (whatever the machine has, so that the threaded paths always run).
void expect_same_both_ways(const std::function<void(const std::string&)>& route, const std::string& name,
                           const std::string& what) {
    static int folder = 0;
    ++folder;
    const outcome whole = run_one_way(route, name, folder, true, 1);
    for (const unsigned threads : {1u, 4u}) {
        const outcome streamed = run_one_way(route, name, folder, false, threads);
        const std::string how = what + ", streamed on " + std::to_string(threads) + " threads";
        EXPECT_FALSE(streamed.files.empty()) << how;
        EXPECT_EQ(streamed.output, whole.output) << how;
        ASSERT_EQ(streamed.files.size(), whole.files.size()) << how;
        for (const auto& [file, bytes] : streamed.files) {
            const auto other = whole.files.find(file);
            ASSERT_TRUE(other != whole.files.end()) << how << ": " << file;
            EXPECT_TRUE(bytes == other->second) << how << ": " << file << " differs";
        }
    }
}

void image_to_dc6(const std::string& path) { write_dc6_single(path.c_str()); }
void pages_to_dc6(const std::string& path) { write_dc6_pages(path.c_str()); }
void dc6_to_pcx(const std::string& path) {
    load_dc6_file(path.c_str(), dc6_data);
    convert_dc6_data(path.c_str());
    dc6_data = byte_buffer{};
}

const rgbz_color trans_colours[2] = {{255, 0, 255, 0}, {0x10, 0x20, 0x30, 0}};

// A DC6 file put among the inputs as `name`, read in BGR every way and
// compared (expect_same_both_ways); then the image it gives streaming on
// `threads` threads, or null.
image_ptr checked_dc6_image(const std::string& name, const std::vector<uint8_t>& file, const std::string& what,
                            unsigned threads) {
    write_file(inputs() / name, file);
    pixel_format = dc6_bgr;
    expect_same_both_ways(dc6_to_pcx, name, what);
    const std::string pcx = name.substr(0, name.size() - 4) + "_NEW.pcx";
    const outcome streamed = run_one_way(dc6_to_pcx, name, 0, false, threads);
    const scratch_dir dir;
    write_file(dir / pcx, streamed.files.at(pcx));
    image_ptr image;
    EXPECT_EQ(load_image_file((dir / pcx).c_str(), image), load_status::loaded);
    return image;
}

}  // namespace

TEST(Streaming, ImageToDc6GivesWhatTheWholeImageGives) {
    run_state_guard guard;
    const char* images[] = {"bmp24.bmp",        "bmp24_down.bmp", "bmp8.bmp", "bmp_rle8.bmp",        "tga_raw.tga",
                            "tga_rle_down.tga", "tga_rle_up.tga", "pcx24.pcx", "png.png", "png_interlaced.png",
                            "lbm.lbm",          "bmp32_alpha.bmp", "tga32_alpha_rle_down.tga"};
    for (int format = 0; format < dc6_pixel_format_count; ++format)
        for (const rgbz_color& trans : trans_colours)
            for (const char* image : images) {
                pixel_format = format;
                transparency_color = trans;
                expect_same_both_ways(image_to_dc6, image,
                                      std::string(image) + " " + dc6_pixel_orders[format].name + " trans " +
                                          std::to_string(trans.green));
            }
}

TEST(Streaming, PagesToDc6GiveWhatWholePagesGive) {
    run_state_guard guard;
    page_mode = true;
    for (int format = 0; format < dc6_pixel_format_count; ++format)
        for (const rgbz_color& trans : trans_colours) {
            pixel_format = format;
            transparency_color = trans;
            expect_same_both_ways(pages_to_dc6, "walk.pcx",
                                  std::string(dc6_pixel_orders[format].name) + " trans " + std::to_string(trans.green));
        }
}

// DC6 files made by the tool from the picture, a 512 x 512 square (frames
// all 256 x 256, placed by -width) and the page set, read back both ways
// on both DC6 routes.
TEST(Streaming, Dc6ToPcxGivesWhatTheWholeImageGives) {
    run_state_guard guard;
    const scratch_dir& dir = inputs();
    struct read_case {
        const char* file;
        bool pages;
        int32_t width;
        bool png = false;
    };
    const read_case cases[] = {{"bmp24.dc6", false, 0},       {"bmp24.dc6", true, 0},  {"walk.dc6", true, 0},
                               {"square.dc6", false, 0},      {"square.dc6", false, 1024},
                               {"bmp24.dc6", false, 0, true}, {"walk.dc6", true, 0, true}};
    for (int format = 0; format < dc6_pixel_format_count; ++format) {
        pixel_format = format;
        transparency_color = trans_colours[0];
        testing::internal::CaptureStdout();
        page_mode = false;
        png_mode = false;
        write_dc6_single((dir / "bmp24.bmp").c_str());
        write_dc6_single((dir / "square.bmp").c_str());
        page_mode = true;
        write_dc6_pages((dir / "walk.pcx").c_str());
        testing::internal::GetCapturedStdout();
        for (const rgbz_color& trans : trans_colours)
            for (const read_case& c : cases) {
                transparency_color = trans;
                page_mode = c.pages;
                width_option = c.width;
                png_mode = c.png;
                expect_same_both_ways(dc6_to_pcx, c.file,
                                      std::string(c.file) + " " + dc6_pixel_orders[format].name +
                                          (c.pages ? " -page" : "") + (c.png ? " -png" : "") + " -width " +
                                          std::to_string(c.width) +
                                          " trans " + std::to_string(trans.green));
            }
    }
}

// A frame whose run codes climb past the top of its own block paints into
// the row of blocks above it; such a file is drawn whole, and both ways
// give the same image, the climbing pixel in it.
TEST(Streaming, FramePaintingAboveItsBlockIsDrawnWhole) {
    run_state_guard guard;
    std::vector<test_frame> frames = frames_of_sizes({{256, 256}, {44, 256}, {256, 44}, {44, 44}});
    // Frame 2 (the block at row 256) climbs 60 rows from its bottom row
    // (299) and paints (7, 8, 9) at row 239, column 0.
    std::vector<uint8_t> climb(60, 0x80);
    climb.insert(climb.end(), {0x01, 9, 8, 7});  // BGR
    frames[2].run_data = climb;
    const image_ptr image = checked_dc6_image("climb.dc6", build_dc6(frames), "climbing frame", 0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image_row(image.get(), 239)[0], pack_pixel(7, 8, 9));
    EXPECT_EQ(image_row(image.get(), 240)[0], pack_pixel(255, 0, 255));
}

// Frames whose run codes carry on past their width paint into the block to
// their right, and the frame drawn after them paints over part of that: a
// row of blocks with such a frame is drawn one frame after another, on any
// number of threads.  600 x 600: three rows of blocks, three blocks across.
TEST(Streaming, FramesPaintingIntoTheirRightNeighboursAreDrawnInTurn) {
    run_state_guard guard;
    std::vector<test_frame> frames = frames_of_sizes(
        {{256, 256}, {256, 256}, {88, 256}, {256, 256}, {256, 256}, {88, 256}, {256, 88}, {256, 88}, {88, 88}});
    const auto literal = [](int n, uint8_t b, uint8_t g, uint8_t r) {
        std::vector<uint8_t> run = {uint8_t(n)};
        for (int i = 0; i < n; ++i) run.insert(run.end(), {b, g, r});
        return run;
    };
    const auto then = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Row 0: frame 0 skips to column 250 of its bottom row (255) and paints
    // (3, 2, 1) up to column 269, 14 pixels into frame 1's block; frame 1,
    // drawn after it, paints (6, 5, 4) over columns 256 to 265.  Frame 2
    // paints past the image's right edge, which is dropped.
    frames[0].run_data = then({0xFF, 0xFB}, literal(20, 1, 2, 3));
    frames[1].run_data = literal(10, 4, 5, 6);
    frames[2].run_data = then({0xD0}, literal(20, 7, 8, 9));
    // Row 1 stays inside its blocks; row 2 spills from its second block.
    frames[3].run_data = then({0x85}, literal(3, 9, 9, 9));
    frames[7].run_data = then({0xFF, 0xFB}, literal(10, 1, 1, 1));
    frames[8].run_data = literal(2, 2, 2, 2);
    const image_ptr image = checked_dc6_image("spill.dc6", build_dc6(frames), "frames painting to their right", 4);
    ASSERT_TRUE(image);
    const uint32_t* bottom = image_row(image.get(), 255);
    EXPECT_EQ(bottom[250], pack_pixel(3, 2, 1));
    EXPECT_EQ(bottom[256], pack_pixel(6, 5, 4));
    EXPECT_EQ(bottom[265], pack_pixel(6, 5, 4));
    EXPECT_EQ(bottom[266], pack_pixel(3, 2, 1));
    EXPECT_EQ(bottom[270], pack_pixel(255, 0, 255));
    EXPECT_EQ(bottom[599], pack_pixel(9, 8, 7));
    const uint32_t* last = image_row(image.get(), 599);
    EXPECT_EQ(last[512], pack_pixel(2, 2, 2));
    EXPECT_EQ(last[514], pack_pixel(1, 1, 1));
}

// A block whose frame paints every pixel of it is drawn without being
// filled first; one whose frame leaves a single pixel unpainted must still
// show the transparency colour there, not what the band before left in the
// same memory.  1068 x 296: the first row of blocks painted (1, 2, 3)
// throughout, the second (40 rows) painted (4, 5, 6) but for one gap in
// each of its frames but the first.
TEST(Streaming, FramesLeavingAPixelUnpaintedShowTheBackground) {
    run_state_guard guard;
    std::vector<test_frame> frames =
        frames_of_sizes({{256, 256}, {256, 256}, {256, 256}, {256, 256}, {44, 256},
                         {256, 40}, {256, 40}, {256, 40}, {256, 40}, {44, 40}});
    // Rows of `width` pixels of one colour (BGR), as literal runs of at
    // most 127, each row ended by 0x80; `row` (counted from the bottom) is
    // given the codes `odd` instead.
    const auto rows = [](int width, int height, uint8_t b, uint8_t g, uint8_t r, int row = -1,
                         const std::vector<uint8_t>& odd = {}) {
        std::vector<uint8_t> run;
        for (int y = 0; y < height; ++y) {
            if (y == row) {
                run.insert(run.end(), odd.begin(), odd.end());
            } else {
                for (int left = width; left > 0; left -= 127) {
                    const int n = std::min(left, 127);
                    run.push_back(uint8_t(n));
                    for (int i = 0; i < n; ++i) run.insert(run.end(), {b, g, r});
                }
            }
            run.push_back(0x80);
        }
        return run;
    };
    const auto literal = [](int n) {
        std::vector<uint8_t> run = {uint8_t(n)};
        for (int i = 0; i < n; ++i) run.insert(run.end(), {6, 5, 4});
        return run;
    };
    const auto then = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    for (int k = 0; k < 5; ++k) frames[k].run_data = rows(frames[k].width, 256, 3, 2, 1);
    struct gap_case {
        const char* what;
        std::vector<uint8_t> run;
        int x, y;  // the pixel left unpainted, in the image
    };
    const gap_case gaps[] = {
        {"every pixel painted", rows(256, 40, 6, 5, 4), -1, -1},
        {"the top row a pixel short", rows(256, 40, 6, 5, 4, 39, then(literal(127), then(literal(100), literal(28)))), 256 + 255, 256},
        {"a skip of one pixel", rows(256, 40, 6, 5, 4, 20, then(then(literal(100), {0x81}), then(literal(127), literal(28)))),
         512 + 100, 256 + 19},
        {"the top row missing", rows(256, 39, 6, 5, 4), 768 + 7, 256},
        {"a skip first, the row then painted to the image's edge and past it", rows(44, 40, 6, 5, 4, 0, then({0x81}, literal(44))), 1024, 295},
    };
    for (int k = 0; k < 5; ++k) frames[5 + k].run_data = gaps[k].run;
    const image_ptr image = checked_dc6_image("gaps.dc6", build_dc6(frames), "frames with gaps", 4);
    ASSERT_TRUE(image);
    const uint32_t painted = pack_pixel(4, 5, 6), background = pack_pixel(255, 0, 255);
    EXPECT_EQ(image_row(image.get(), 255)[1067], pack_pixel(1, 2, 3));
    for (const gap_case& gap : gaps) {
        if (gap.x >= 0) {
            EXPECT_EQ(image_row(image.get(), gap.y)[gap.x], background) << gap.what;
        }
        const int x = gap.x >= 0 ? gap.x : 100;
        EXPECT_EQ(image_row(image.get(), 276)[x - x % 256 + 3], painted) << gap.what;
    }
}

// A frame lower than its row of blocks (as high as the row's first frame)
// paints every pixel it has, yet leaves the block's rows below its own
// showing the background, not what the band before left there.  Nine
// frames 256 wide, the last 256 high: the squarest grid, 768 x 768, in
// rows of blocks 256, 40 and 256 high; frame 4, in the middle row, is 30
// rows high.  Every frame paints all its rows, (3, 2, 1) in the first row
// of blocks and (6, 5, 4) after.
TEST(Streaming, AFrameLowerThanItsRowShowsTheBackgroundBelowIt) {
    run_state_guard guard;
    std::vector<test_frame> frames = frames_of_sizes({{256, 256}, {256, 256}, {256, 256}, {256, 40}, {256, 30},
                                                      {256, 40}, {256, 256}, {256, 256}, {256, 256}});
    for (size_t k = 0; k < frames.size(); ++k) {
        const uint8_t shade = k < 3 ? 1 : 4;
        std::vector<uint8_t>& run = frames[k].run_data;
        for (int y = 0; y < frames[k].height; ++y) {
            for (const int n : {127, 127, 2}) {
                run.push_back(uint8_t(n));
                for (int i = 0; i < n; ++i) run.insert(run.end(), {uint8_t(shade + 2), uint8_t(shade + 1), shade});
            }
            run.push_back(0x80);
        }
    }
    const image_ptr image = checked_dc6_image("low.dc6", build_dc6(frames), "frame lower than its row", 4);
    ASSERT_TRUE(image);
    const uint32_t painted = pack_pixel(4, 5, 6), background = pack_pixel(255, 0, 255);
    EXPECT_EQ(image_row(image.get(), 255)[300], pack_pixel(1, 2, 3));
    for (const int x : {256, 300, 511}) {
        EXPECT_EQ(image_row(image.get(), 256)[x], painted) << x;
        EXPECT_EQ(image_row(image.get(), 285)[x], painted) << x;
        for (const int y : {286, 295}) EXPECT_EQ(image_row(image.get(), y)[x], background) << x << ", " << y;
    }
    EXPECT_EQ(image_row(image.get(), 295)[255], painted);
    EXPECT_EQ(image_row(image.get(), 296)[300], painted);
}
