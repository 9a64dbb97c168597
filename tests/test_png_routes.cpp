// -png on every route: DC6 to PNG writes "_NEW.png" with the pixels of the
// PCX the same run would write, in a file pngcheck accepts; that PNG goes
// back to the DC6 bytes the PCX gives; page sets go both ways as PNG; on
// the image-to-DC6 route -png changes nothing.  The pictures are seeded
// (import_support's seeded_picture, the transparency colour in runs) and
// saved by the tool's PCX writer; pngcheck, pngtopnm and pcxtoppm are
// Debian's.
#include <gtest/gtest.h>

#include <regex>

#include "base/platform.h"
#include "dc6/dc6_format.h"
#include "imaging/imaging.h"
#include "import_support.h"
#include "test_support.h"

namespace {

// A seeded picture whose transparent runs are of `transparent`.
image_ptr picture_on(int width, int height, uint32_t seed, rgbz_color transparent) {
    image_ptr image = seeded_picture(width, height, seed);
    const uint32_t pink = pack_pixel(255, 0, 255);
    const uint32_t key = pack_pixel(transparent.red, transparent.green, transparent.blue);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (image_row(image.get(), y)[x] == pink) image_row(image.get(), y)[x] = key;
    return image;
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// What netpbm reads from an image file, as the bytes of a PPM.
std::string netpbm_pixels(const std::string& command) {
    const tool_run r = run_shell(command + " 2>/dev/null");
    return r.status == 0 ? r.output : "(" + command + " failed)";
}

std::string png_names(const std::string& text) { return std::regex_replace(text, std::regex("\\.pcx"), ".png"); }

}  // namespace

// DC6 -> PNG -> DC6 gives the bytes of DC6 -> PCX -> DC6, for every byte
// order, the default and another transparency colour, odd sizes and a width
// of whole blocks that needs -width on the way back.
TEST(PngRoutes, DC6ToPngAndBackGivesTheBytesOfThePcxWay) {
    struct size_case {
        int width, height;
        std::vector<std::string> reading;  // options of the DC6-to-image run
    };
    const std::vector<size_case> sizes = {
        {301, 257, {}}, {1, 1, {}}, {257, 3, {}}, {1024, 256, {"-width", "1024"}},
    };
    struct colour_case {
        std::vector<std::string> option;
        rgbz_color colour;
    };
    const std::vector<colour_case> colours = {{{}, {255, 0, 255, 0}}, {{"-trans", "102030"}, {0x10, 0x20, 0x30, 0}}};
    for (const size_case& s : sizes) {
        for (const colour_case& c : colours) {
            scratch_dir dir, pcx_way, png_way;
            save_pcx_file((dir / "walk.pcx").c_str(), picture_on(s.width, s.height, 7, c.colour).get());
            for (int format = 0; format < dc6_pixel_format_count; ++format) {
                const std::vector<std::string> options = with({"-format", dc6_pixel_orders[format].name}, c.option);
                const std::string what = std::to_string(s.width) + " x " + std::to_string(s.height) + " " +
                                         dc6_pixel_orders[format].name + (c.option.empty() ? "" : " -trans");
                ASSERT_EQ(run_tool(with({"walk.pcx"}, options), dir.path).status, 0) << what;
                const std::vector<std::string> reading = with(with({"walk.dc6"}, options), s.reading);
                const tool_run to_pcx = run_tool(reading, dir.path);
                const tool_run to_png = run_tool(with(reading, {"-png"}), dir.path);
                ASSERT_EQ(to_pcx.status, 0) << what << to_pcx.output;
                ASSERT_EQ(to_png.status, 0) << what << to_png.output;
                EXPECT_EQ(to_png.output, to_pcx.output) << what;  // -png prints nothing of its own

                const std::string png = dir / "walk_NEW.png", pcx = dir / "walk_NEW.pcx";
                EXPECT_TRUE(run_command("pngcheck -q " + shell_quote(png))) << what;
                EXPECT_EQ(netpbm_pixels("pngtopnm " + shell_quote(png)), netpbm_pixels("pcxtoppm " + shell_quote(pcx)))
                    << what;

                write_file(pcx_way / "back.pcx", read_file(pcx));
                write_file(png_way / "back.png", read_file(png));
                const tool_run from_pcx = run_tool(with({"back.pcx"}, options), pcx_way.path);
                const tool_run from_png = run_tool(with({"back.png"}, options), png_way.path);
                ASSERT_EQ(from_pcx.status, 0) << what << from_pcx.output;
                ASSERT_EQ(from_png.status, 0) << what << from_png.output;
                EXPECT_EQ(png_names(from_pcx.output), from_png.output) << what;
                EXPECT_TRUE(read_file(png_way / "back.dc6") == read_file(pcx_way / "back.dc6")) << what;
                EXPECT_TRUE(read_file(png_way / "back.dc6") == read_file(dir / "walk.dc6")) << what;
            }
        }
    }
}

// A page set split into PNG pages has the PCX pages' pixels, and those PNG
// pages gathered with -png give the DC6 file back, with the PCX gathering's
// messages under the .png names.  -png gathers only .png pages.
TEST(PngRoutes, PageSetsBothWays) {
    const std::vector<std::pair<int, int>> sizes = {{300, 200}, {100, 50}, {7, 7}};
    scratch_dir pcx_pages, split, png_pages;
    for (size_t i = 0; i < sizes.size(); ++i)
        save_pcx_file((pcx_pages / page_name("walk", 1, int(i) + 1)).c_str(),
                      seeded_picture(sizes[i].first, sizes[i].second, uint32_t(40 + i)).get());
    const tool_run gathered = run_tool({"walk.bmp", "-page", "-format", "RGBZ"}, pcx_pages.path);
    ASSERT_EQ(gathered.status, 0) << gathered.output;
    const std::vector<uint8_t> dc6 = read_file(pcx_pages / "walk.dc6");

    EXPECT_EQ(run_tool({"walk.bmp", "-page", "-png"}, pcx_pages.path).output,
              banner + "can't load walk_dir001_page001.png\n");

    write_file(split / "walk.dc6", dc6);
    const tool_run to_pcx = run_tool({"walk.dc6", "-page", "-format", "RGBZ"}, split.path);
    const tool_run to_png = run_tool({"walk.dc6", "-format", "RGBZ", "-png", "-page"}, split.path);
    ASSERT_EQ(to_png.status, 0) << to_png.output;
    EXPECT_EQ(to_png.output, to_pcx.output);
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string pcx = split / page_name("walk", 1, int(i) + 1, "_NEW.pcx");
        const std::string png = split / page_name("walk", 1, int(i) + 1, "_NEW.png");
        EXPECT_TRUE(run_command("pngcheck -q " + shell_quote(png))) << png;
        EXPECT_EQ(netpbm_pixels("pngtopnm " + shell_quote(png)), netpbm_pixels("pcxtoppm " + shell_quote(pcx))) << png;
        write_file(png_pages / page_name("walk", 1, int(i) + 1, ".png"), read_file(png));
    }

    const tool_run from_png = run_tool({"walk.bmp", "-png", "-page", "-format", "RGBZ"}, png_pages.path);
    ASSERT_EQ(from_png.status, 0) << from_png.output;
    EXPECT_EQ(from_png.output, png_names(gathered.output));
    EXPECT_TRUE(read_file(png_pages / "walk.dc6") == dc6);
}

// From a single image -png changes nothing: the same messages and bytes,
// whatever the image's type (a PNG too).
TEST(PngRoutes, ImageToDc6IsTheSameWithPng) {
    scratch_dir dir;
    save_pcx_file((dir / "walk.pcx").c_str(), seeded_picture(300, 260, 3).get());
    ASSERT_EQ(run_tool({"walk.pcx"}, dir.path).status, 0);
    ASSERT_EQ(run_tool({"walk.dc6", "-png"}, dir.path).status, 0);
    for (const char* name : {"walk.pcx", "walk_NEW.png"}) {
        const tool_run plain = run_tool({name, "-format", "ZBGR"}, dir.path);
        const std::string dc6 = std::string(name).substr(0, std::string(name).size() - 4) + ".dc6";
        const std::vector<uint8_t> bytes = read_file(dir / dc6);
        const tool_run png = run_tool({name, "-png", "-format", "ZBGR"}, dir.path);
        EXPECT_EQ(png.status, 0) << name;
        EXPECT_EQ(png.output, plain.output) << name;
        EXPECT_TRUE(read_file(dir / dc6) == bytes) << name;
    }
}

// The README's editor round trip (its section "PNG, alpha and editors"),
// run as written: DC6 to PNG, the PNG edited (by ImageMagick here: a corner
// erased to alpha 0, a pixel painted red, saved as RGBA), PNG back to DC6.
// Unedited, the PNG gives the DC6 bytes back; edited, the sprite has the
// edits, the erased corner transparent.
TEST(PngRoutes, TheReadmesEditorRoundTrip) {
    const std::vector<std::string> steps = readme_sh_blocks("PNG, alpha and editors");
    ASSERT_EQ(steps.size(), 2u) << "the README shows the way to the editor and the way back";
    const rgbz_color black = {0, 0, 0, 0};
    scratch_dir dir;
    const image_ptr picture = picture_on(300, 200, 21, black);
    save_pcx_file((dir / "hero.pcx").c_str(), picture.get());
    ASSERT_EQ(run_tool({"hero.pcx", "-format", "RGBZ", "-trans", "000000"}, dir.path).status, 0);
    const std::vector<uint8_t> dc6 = read_file(dir / "hero.dc6");

    const tool_run to_editor = run_script(steps[0], dir.path);
    ASSERT_EQ(to_editor.status, 0) << to_editor.output;
    ASSERT_TRUE(file_exists(dir / "hero_NEW.png"));
    const tool_run unedited = run_script(steps[1], dir.path);
    ASSERT_EQ(unedited.status, 0) << unedited.output;
    EXPECT_TRUE(read_file(dir / "hero_NEW.dc6") == dc6);

    ASSERT_TRUE(run_command("cd " + shell_quote(dir.path) +
                            " && /usr/bin/convert hero_NEW.png -alpha set -region 10x10+0+0 -channel A -evaluate set 0"
                            " +channel +region -fill '#FF0000' -draw 'point 20,20' PNG32:hero_NEW.png"));
    const tool_run edited = run_script(steps[1], dir.path);
    ASSERT_EQ(edited.status, 0) << edited.output;
    ASSERT_EQ(run_tool({"hero_NEW.dc6", "-format", "RGBZ", "-trans", "000000"}, dir.path).status, 0);
    rgb_image expected = to_rgb(picture.get());
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) expected.pixels[size_t(y) * 300 + x] = 0x000000;
    expected.pixels[20 * 300 + 20] = 0xFF0000;
    const rgb_image got = import_with_netpbm(dir / "hero_NEW_NEW.pcx");
    EXPECT_TRUE(got == expected);
    EXPECT_NE(read_file(dir / "hero_NEW.dc6"), dc6);
}

// The bytes of a PNG depend on the pixels alone: the same DC6 file written
// 50 times over, the run's memory where the system's address randomisation
// puts it each time, on one core, on two and on all, gives one file.  The
// picture, made here: 1024 x 1024, stripes 16 pixels wide of a gradient from
// red at the top to blue, between grey ones.  It is the smallest of those
// tried on which a deflate whose output changed with the addresses of its
// buffers gave two files in 60 runs.
TEST(PngRoutes, OneFileOnEveryRunAndAnyCores) {
    image_ptr image = create_working_image(1024, 1024);
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 1024; ++x)
            image_row(image.get(), y)[x] = x % 32 < 16 ? pack_pixel(255 - y / 4, 0, y / 4) : pack_pixel(128, 128, 128);
    scratch_dir dir;
    save_pcx_file((dir / "h.pcx").c_str(), image.get());
    ASSERT_EQ(run_tool({"h.pcx"}, dir.path).status, 0);
    ASSERT_EQ(run_tool({"h.dc6", "-png"}, dir.path).status, 0);
    const std::vector<uint8_t> first = read_file(dir / "h_NEW.png");
    // The first one and two of the cores this test may use (which need not
    // start at 0), and all of them.
    const std::vector<int> usable = usable_core_numbers();
    std::vector<std::vector<int>> cores = {{usable[0]}, {}};
    if (usable.size() >= 2) cores.insert(cores.begin() + 1, {usable[0], usable[1]});
    for (const std::vector<int>& on : cores) {
        SCOPED_TRACE(on.empty() ? "all cores" : std::to_string(on.size()) + " cores");
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(run_tool({"h.dc6", "-png"}, dir.path, on).status, 0) << "run " << i;
            ASSERT_TRUE(read_file(dir / "h_NEW.png") == first) << "run " << i << " wrote other bytes";
        }
    }
}
