// PNG import through the tool and the image sources: a pixel whose alpha is
// 0 is left out of the DC6 file exactly as a pixel of the transparency
// colour is, and rows come out the same streamed in bands as decoded whole.
// The PNG files are built here by png_builder (zlib for the image data),
// their BMP twins by bmp_file.
#include <gtest/gtest.h>

#include "base/pixel_band.h"
#include "base/platform.h"
#include "imaging/image_readers.h"
#include "import_support.h"
#include "png_builder.h"
#include "test_support.h"

namespace {

// A picture of w x h RGBA samples at `depth` bits: runs of opaque colours,
// of alpha 0 over colours of their own (black, and others), and of partial
// alpha, which stays opaque.
png_picture alpha_picture(uint32_t w, uint32_t h, uint32_t depth, bool interlaced, uint32_t seed) {
    png_picture p{w, h, 6, depth, interlaced, {}};
    const uint32_t top = (1u << depth) - 1;
    for (size_t i = 0; i < size_t(w) * h;) {
        seed = seed * 1664525u + 1013904223u;
        const uint32_t run = 1 + (seed >> 26), kind = (seed >> 8) % 4;
        const uint32_t red = kind == 1 && (seed & 1) ? 0 : (seed >> 10) & top, green = (seed >> 3) & top,
                       blue = (seed >> 17) & top;
        const uint32_t alpha = kind == 1 ? 0 : kind == 2 ? 1 + (seed >> 5) % (top - 1) : top;
        for (uint32_t k = 0; k < run && i < size_t(w) * h; ++k, ++i)
            p.samples.insert(p.samples.end(), {red, green, blue, alpha});
    }
    return p;
}

// The same picture as a 24-bit BMP, bottom-up, with `transparent` where
// alpha is 0 and 16-bit samples cut to their high byte.
std::vector<uint8_t> bmp_twin(const png_picture& p, uint32_t transparent) {
    const size_t row_bytes = (size_t(p.width) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> rows(row_bytes * p.height, 0);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const uint32_t* s = &p.samples[(size_t(y) * p.width + x) * 4];
            const uint32_t shift = p.bit_depth == 16 ? 8 : 0;
            uint8_t* out = &rows[(p.height - 1 - y) * row_bytes + size_t(x) * 3];
            const bool clear = s[3] == 0;
            out[0] = static_cast<uint8_t>(clear ? transparent : s[2] >> shift);
            out[1] = static_cast<uint8_t>(clear ? transparent >> 8 : s[1] >> shift);
            out[2] = static_cast<uint8_t>(clear ? transparent >> 16 : s[0] >> shift);
        }
    return bmp_file(40, int32_t(p.width), int32_t(p.height), 24, 0, {}, rows);
}

// The tool's DC6 file for `image` (named walk.png or walk.bmp) with `args`.
std::vector<uint8_t> dc6_of(const std::string& name, const std::vector<uint8_t>& image,
                            const std::vector<std::string>& args) {
    scratch_dir dir;
    write_file(dir / name, image);
    std::vector<std::string> all = {name};
    all.insert(all.end(), args.begin(), args.end());
    const tool_run run = run_tool(all, dir.path);
    EXPECT_EQ(run.status, 0) << run.output;
    return read_file(dir / "walk.dc6");
}

// Every row of a source, band after band.
rgb_image source_pixels(const std::string& path) {
    image_source source;
    EXPECT_EQ(open_image_source(path.c_str(), 0xFF00FF, source), load_status::loaded);
    rgb_image out{source.width, source.height, {}};
    pixel_band band;
    while (source.next_row < source.height) {
        if (!next_band(source, band)) throw std::runtime_error("a band of " + path + " was refused");
        for (int32_t y = 0; y < band.rows; ++y)
            out.pixels.insert(out.pixels.end(), band_row(band, y), band_row(band, y) + band.width);
    }
    return out;
}

struct full_height_bands {
    full_height_bands() { force_full_height_bands(true); }
    ~full_height_bands() { force_full_height_bands(false); }
};

}  // namespace

// The DC6 bytes of an RGBA PNG equal those of the BMP that holds the
// transparency colour where the PNG's alpha is 0: 8 and 16 bits, plain and
// interlaced, streamed in two bands (300 rows), the default colour and
// another, two byte orders.
TEST(PngImport, AlphaZeroIsLeftOutAsTheTransparencyColourIs) {
    struct colour_case {
        std::vector<std::string> args;
        uint32_t transparent;
    };
    const std::vector<colour_case> colours = {{{}, 0xFF00FF}, {{"-trans", "102030", "-format", "RGBZ"}, 0x102030}};
    uint32_t seed = 5;
    for (uint32_t depth : {8u, 16u})
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(std::to_string(depth) + "-bit" + (interlaced ? ", interlaced" : ""));
            const png_picture p = alpha_picture(300, 300, depth, interlaced, seed++);
            const std::vector<uint8_t> png = png_file(p, {{}, {}, 4096});
            for (const colour_case& c : colours) {
                SCOPED_TRACE(c.args.empty() ? "default -trans" : c.args[1]);
                const std::vector<uint8_t> from_png = dc6_of("walk.png", png, c.args);
                ASSERT_FALSE(from_png.empty());
                EXPECT_TRUE(from_png == dc6_of("walk.bmp", bmp_twin(p, c.transparent), c.args));
            }
        }
}

// A source gives the same rows streamed band by band as decoded whole (the
// hidden switch for tests): plain, palette with tRNS, grey 16-bit, and an
// interlaced file.
TEST(PngImport, StreamedRowsEqualTheWholeImage) {
    scratch_dir dir;
    const std::vector<uint32_t> palette = {0x010203, 0xFF00FF, 0x405060, 0xA0B0C0};
    const std::vector<std::pair<png_picture, png_parts>> files = {
        {seeded_picture(301, 600, 2, 8, false, 1), {{}, {}, 5000}},
        {seeded_picture(77, 513, 3, 2, false, 2), {{plte_chunk(palette), png_chunk_bytes("tRNS", {255, 0})}, {}, 0}},
        {seeded_picture(40, 300, 0, 16, false, 3), {}},
        {seeded_picture(50, 290, 6, 8, true, 4), {}},
    };
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE("file " + std::to_string(i));
        const std::string path = dir / ("walk" + std::to_string(i) + ".png");
        write_file(path, png_file(files[i].first, files[i].second));
        const rgb_image streamed = source_pixels(path);
        full_height_bands whole;
        EXPECT_TRUE(source_pixels(path) == streamed);
        EXPECT_EQ(streamed.height, int(files[i].first.height));
    }
}

// One core, two or many: the image data is inflated on the caller's
// thread, on a thread of its own that also unfilters (two cores), or
// unfiltered by a third (lines of filter type k % 5: Average and Paeth in
// the first batch, or only from the fourth), with the same outputs and
// messages, for sound files and for damage in the rows or past them (a
// wrong checksum after more lines than the image, an unknown filter type
// in a later batch, before or after the first with Paeth).
// taskset narrows the tool to one core or two.
TEST(PngImport, OneCoreOrManyGiveTheSameRun) {
    const png_picture p = alpha_picture(700, 600, 8, false, 11);
    const std::vector<uint8_t> sound = png_file(p, {{}, {}, 65536});
    std::vector<uint8_t> lines = png_scan_lines(p);
    lines.resize(lines.size() + 3000, 7);  // more lines than the image
    const std::vector<uint8_t> extra = zlib_stream(lines);
    std::vector<uint8_t> extra_wrong = extra;
    extra_wrong.back() ^= 1;  // and a wrong checksum after them: refused
    std::vector<uint8_t> broken = zlib_stream(png_scan_lines(p));
    broken.at(broken.size() / 2) ^= 0x55;  // inside the rows: refused
    std::vector<uint8_t> unknown_filter = png_scan_lines(p);
    unknown_filter.at(size_t(400) * (4 * p.width + 1)) = 5;  // line 400, in the fifth batch of 93 lines
    // Up, Sub and None up to line 300, in the fourth batch (from line 279,
    // Up), and every type from there: the batches before it are unfiltered
    // by the decoder, the rest ahead of it, from the decoder's last line.
    const auto cheap_first = [](uint32_t line) { return static_cast<uint8_t>(line < 300 ? 2 - line % 3 : line % 5); };
    const std::vector<uint8_t> late_paeth = png_scan_lines(p, cheap_first);
    std::vector<uint8_t> late_paeth_unknown_before = late_paeth, late_paeth_unknown_after = late_paeth;
    late_paeth_unknown_before.at(size_t(250) * (4 * p.width + 1)) = 5;
    late_paeth_unknown_after.at(size_t(400) * (4 * p.width + 1)) = 5;
    const std::vector<uint8_t> ihdr = png_ihdr_bytes(p.width, p.height, 8, 6, 0);
    struct core_case {
        const char* what;
        std::vector<uint8_t> file;
        int status;
    };
    const std::vector<core_case> files = {
        {"sound", sound, 0},
        {"extra lines", png_file_of_stream(ihdr, extra, {{}, {}, 10000}), 0},
        {"a wrong checksum after extra lines", png_file_of_stream(ihdr, extra_wrong, {{}, {}, 10000}), 1},
        {"damage inside the rows", png_file_of_stream(ihdr, broken, {{}, {}, 10000}), 1},
        {"an unknown filter type in a later batch", png_file_of_stream(ihdr, zlib_stream(unknown_filter)), 1},
        {"Paeth from the fourth batch", png_file_of_stream(ihdr, zlib_stream(late_paeth)), 0},
        {"an unknown filter type before the first batch with Paeth",
         png_file_of_stream(ihdr, zlib_stream(late_paeth_unknown_before)), 1},
        {"an unknown filter type after it", png_file_of_stream(ihdr, zlib_stream(late_paeth_unknown_after)), 1},
    };
    const std::vector<int> cores = usable_core_numbers();
    for (const auto& [what, file, status] : files) {
        SCOPED_TRACE(what);
        scratch_dir many, one, two;
        write_file(many / "walk.png", file);
        write_file(one / "walk.png", file);
        write_file(two / "walk.png", file);
        const tool_run a = run_tool({"walk.png"}, many.path);
        const tool_run b = run_tool({"walk.png"}, one.path, {cores[0]});
        EXPECT_EQ(a.status, status);
        EXPECT_EQ(b.status, status);
        EXPECT_EQ(a.output, b.output);
        EXPECT_EQ(file_exists(many / "walk.dc6"), status == 0);
        EXPECT_EQ(file_exists(one / "walk.dc6"), status == 0);
        if (status == 0) {
            EXPECT_TRUE(read_file(many / "walk.dc6") == read_file(one / "walk.dc6"));
        }
        if (cores.size() >= 2) {
            const tool_run c = run_tool({"walk.png"}, two.path, {cores[0], cores[1]});
            EXPECT_EQ(c.status, status);
            EXPECT_EQ(c.output, b.output);
            EXPECT_EQ(file_exists(two / "walk.dc6"), status == 0);
            if (status == 0) {
                EXPECT_TRUE(read_file(two / "walk.dc6") == read_file(one / "walk.dc6"));
            }
        }
    }
}
