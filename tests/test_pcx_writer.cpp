// The 24-bit PCX writer: the same bytes as Allegro's save_pcx for a
// true-colour bitmap with a black palette, files that other readers read
// back pixel-equal, and failed saves reported.
#include <allegro.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "dc6_builder.h"
#include "imaging/imaging.h"
#include "import_support.h"
#include "test_support.h"

namespace {

enum class content { random, runs, one_colour, top_bits };

struct pcx_case {
    int width, height;
    content kind;
};

// Pixels made in code for each case:
//   random:     every channel random, so nearly every byte is a literal;
//   runs:       stretches of 1 to 200 equal pixels, longer than the 63 a
//               run can hold, from a few colours whose bytes have their top
//               bits set or not;
//   one_colour: grey 0xC5 everywhere, so a run goes on from the red plane
//               into the green and blue ones;
//   top_bits:   bytes 0xC0-0xFF alone, each needing the 0xC1 escape.
image_ptr make_case_image(const pcx_case& c) {
    image_ptr image = create_working_image(c.width, c.height);
    std::mt19937 random(static_cast<uint32_t>(c.width * 7919 + c.height));
    const uint32_t palette[4] = {pack_pixel(0xC0, 0x3F, 0xFF), pack_pixel(0, 0, 0), pack_pixel(0xFF, 0xFF, 0xFF),
                                 pack_pixel(0x12, 0xC7, 0x12)};
    for (int y = 0; y < c.height; ++y) {
        uint32_t* row = image_row(image.get(), y);
        int left = 0;
        uint32_t colour = 0;
        for (int x = 0; x < c.width; ++x) {
            switch (c.kind) {
                case content::random: row[x] = pack_pixel(random() & 255, random() & 255, random() & 255); break;
                case content::runs:
                    if (left == 0) {
                        left = 1 + static_cast<int>(random() % 200);
                        colour = palette[random() % 4];
                    }
                    --left;
                    row[x] = colour;
                    break;
                case content::one_colour: row[x] = pack_pixel(0xC5, 0xC5, 0xC5); break;
                case content::top_bits:
                    row[x] = pack_pixel(0xC0 + (x & 63), 0xFF - (x & 63), 0xC0 + ((x + y) & 63));
                    break;
            }
        }
    }
    return image;
}

const std::vector<pcx_case> pcx_cases = {
    {1, 1, content::random},       {1, 1, content::top_bits},   {3, 2, content::random},
    {257, 3, content::random},     {257, 3, content::runs},     {64, 2, content::one_colour},
    {21, 3, content::one_colour},  {255, 4, content::top_bits}, {1000, 7, content::runs},
    {4, 300, content::runs},       {1, 129, content::one_colour},
    // the largest side a PCX header holds, both ways
    {65535, 2, content::random},   {1, 65535, content::runs},
};

std::string case_name(const pcx_case& c) {
    return std::to_string(c.width) + "x" + std::to_string(c.height) + " kind " + std::to_string(int(c.kind));
}

}  // namespace

TEST(PcxWriter, SameBytesAsAllegroSavePcx) {
    start_imaging_once();
    scratch_dir dir;
    PALETTE black = {};
    for (const pcx_case& c : pcx_cases) {
        SCOPED_TRACE(case_name(c));
        image_ptr image = make_case_image(c);
        // The same pixels in an Allegro bitmap, packed its own way.
        BITMAP* copy = create_bitmap_ex(32, c.width, c.height);
        ASSERT_TRUE(copy);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const uint32_t p = image_row(image.get(), y)[x];
                putpixel(copy, x, y, makecol32(p >> 16 & 255, p >> 8 & 255, p & 255));
            }
        const int saved = save_pcx((dir / "allegro.pcx").c_str(), copy, black);
        destroy_bitmap(copy);
        ASSERT_EQ(saved, 0);
        save_pcx_file((dir / "ours.pcx").c_str(), image.get());
        const std::vector<uint8_t> ours = read_file(dir / "ours.pcx");
        ASSERT_EQ(ours, read_file(dir / "allegro.pcx"));
        // bytes per plane line = the width, odd or even
        EXPECT_EQ(ours[66] | ours[67] << 8, c.width);
    }
}

// netpbm's pcxtoppm and ImageMagick decode the files to the same pixels.
// Sides over 16384 are left out: pcxtoppm reads the header's xmax and ymax
// as signed (a file over 32768 wide is "invalid" to it) and Debian's
// ImageMagick policy stops at 16384.
TEST(PcxWriter, OtherReadersGetThePixelsBack) {
    start_imaging_once();
    scratch_dir dir;
    for (const pcx_case& c : pcx_cases) {
        if (c.width > 16384 || c.height > 16384) continue;
        SCOPED_TRACE(case_name(c));
        image_ptr image = make_case_image(c);
        const rgb_image expected = to_rgb(image.get());
        const std::string pcx = dir / "out.pcx";
        save_pcx_file(pcx.c_str(), image.get());
        ASSERT_TRUE(run_command("pcxtoppm '" + pcx + "' > '" + (dir / "netpbm.ppm") + "'"));
        ASSERT_TRUE(run_command("convert '" + pcx + "' -depth 8 'ppm:" + (dir / "magick.ppm") + "'"));
        for (const char* name : {"netpbm.ppm", "magick.ppm"}) {
            const rgb_image back = read_ppm(dir / name);
            EXPECT_EQ(back.width, c.width) << name;
            EXPECT_EQ(back.height, c.height) << name;
            EXPECT_TRUE(back.pixels == expected.pixels) << name;
        }
    }
}

// A DC6-to-PCX run whose output name is a symlink to /dev/full, or a
// folder.  The DC6
// files are built in code: frames with no run data, which leave the image
// all transparency colour.  A 3 x 2 image fits the stream's buffer, so the
// failure shows at the close; a 1024 x 1024 one (16 blocks) already fails
// at a write.  A folder of that name cannot be opened for writing.
TEST(PcxWriter, FailedSaveReportsAndExitsOne) {
    const std::vector<std::vector<std::pair<int32_t, int32_t>>> layouts = {
        {{3, 2}}, std::vector<std::pair<int32_t, int32_t>>(16, {256, 256})};
    for (const auto& sizes : layouts) {
        scratch_dir dir;
        write_file(dir / "walk.dc6", build_dc6(frames_of_sizes(sizes)));
        ASSERT_EQ(symlink("/dev/full", (dir / "walk_NEW.pcx").c_str()), 0);
        const tool_run run = run_tool({"walk.dc6"}, dir.path);
        EXPECT_EQ(run.status, 1);
        const std::string tail = "can't save walk_NEW.pcx: No space left on device\n";
        EXPECT_EQ(output_tail(run.output, tail.size()), tail);
    }
    scratch_dir dir;
    write_file(dir / "walk.dc6", build_dc6(frames_of_sizes({{3, 2}})));
    ASSERT_EQ(mkdir((dir / "walk_NEW.pcx").c_str(), 0755), 0);
    const tool_run run = run_tool({"walk.dc6"}, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("image to create : 3 * 2 pixels\ncan't save walk_NEW.pcx: Is a directory\n"),
              std::string::npos);
}
