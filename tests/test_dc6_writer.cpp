// Writing DC6 files: exact layouts of whole files, and the single-image
// round trip through the tool.
#include <gtest/gtest.h>

#include <unistd.h>

#include "base/run_state.h"
#include "dc6/dc6_format.h"
#include "imaging/imaging.h"
#include "test_support.h"
#include "routes/dc6_writer.h"

namespace {

// An image of w x h, every pixel `fill`, then written as <dir>/img.dc6.
std::vector<uint8_t> write_image(const scratch_dir& dir, int w, int h, rgbz_color fill,
                                 void (*paint)(pixel_image*) = nullptr) {
    // Ownership of the image passes to the source at the std::move, so all drawing has to be
    // finished before that call; the image pointer must not be used afterwards.
    image_ptr image = create_working_image(w, h);
    fill_image(image.get(), pack_pixel(fill.red, fill.green, fill.blue));
    if (paint) paint(image.get());
    image_source source;
    serve_whole(source, std::move(image));
    // No img.bmp is ever created: the pixels come from the source, and the path only supplies the
    // name, whose extension becomes .dc6 in the file read back below.
    write_dc6_image((dir / "img.bmp").c_str(), source);
    return read_file(dir / "img.dc6");
}

}  // namespace

TEST(SingleWriter, OnePixelFileByteForByte) {
    run_state_guard guard;
    scratch_dir dir;
    // The channel order is shared state rather than an argument of write_image, so it must be set
    // before the call. With this order the colour {1, 2, 3} is stored as the bytes 3, 2, 1.
    pixel_format = dc6_bgr;
    const std::vector<uint8_t> file = write_image(dir, 1, 1, {1, 2, 3, 0});
    // The run data is 5 bytes: 0x01 for a run of one pixel, its three channels, and 0x80 to end
    // the row. next_block is 28 (header and table) + 32 (frame header, next_block and length) + 5
    // + 3 bytes of 0xEE = 68.
    const std::vector<uint8_t> expected = {
        6, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 1, 0, 0, 0, 1, 0, 0, 0,  // header
        28, 0, 0, 0,                                                                         // table
        0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // frame header
        68, 0, 0, 0, 5, 0, 0, 0,                                                             // next_block, length
        0x01, 3, 2, 1, 0x80, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(file, expected);

    // A transparent pixel at the end of a row is not stored at all, so only the 0x80 remains and
    // length is 1. The length field is at 28 + 28 = 56 and the run data starts at 28 + 32 = 60.
    const std::vector<uint8_t> clear = write_image(dir, 1, 1, transparency_color);
    EXPECT_EQ(get32(clear, 28 + 28), 1u);
    EXPECT_EQ(std::vector<uint8_t>(clear.begin() + 60, clear.end()), (std::vector<uint8_t>{0x80, 0xEE, 0xEE, 0xEE}));
}

TEST(SingleWriter, BlocksInOrderWithChainedOffsets) {
    struct layout_case {
        int w, h;
        std::vector<std::pair<uint32_t, uint32_t>> frames;
    };
    // Frames are listed left to right, then top to bottom, as width and height. 300 splits into
    // 256 + 44, while 256 and 512 divide exactly and must not give an extra empty frame.
    const std::vector<layout_case> cases = {
        {300, 300, {{256, 256}, {44, 256}, {256, 44}, {44, 44}}},
        {256, 256, {{256, 256}}},
        {512, 300, {{256, 256}, {256, 256}, {256, 44}, {256, 44}}},
    };
    run_state_guard guard;
    pixel_format = dc6_rgbz;
    for (const layout_case& c : cases) {
        scratch_dir dir;
        const std::vector<uint8_t> file = write_image(dir, c.w, c.h, {9, 9, 9, 0});
        const size_t n = c.frames.size();
        // This has to stop the test on a mismatch, since the loop below reads n table entries and
        // follows n frames.
        ASSERT_EQ(get32(file, 20), n);
        size_t at = 24 + 4 * n;  // the first frame right after the table (40 for four frames)
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(get32(file, 24 + 4 * i), at) << c.w << " frame " << i;
            EXPECT_EQ(get32(file, at + 4), c.frames[i].first);
            EXPECT_EQ(get32(file, at + 8), c.frames[i].second);
            const uint32_t length = get32(file, at + 28);
            const uint32_t next = get32(file, at + 24);
            // Each frame takes 32 bytes of header, its run data and 3 closing bytes, and
            // next_block must point just past them.
            EXPECT_EQ(next, at + 32 + length + 3);
            EXPECT_EQ(file[next - 1], 0xEE);
            at = next;
        }
        // The last next_block is the end of the file, so nothing may follow the final frame.
        EXPECT_EQ(at, file.size());
    }
}

TEST(SingleRoute, ExactOutputOfBothWays) {
    scratch_dir dir;
    // 300 x 2 PNG from ImageMagick: a red pixel on pink.
    ASSERT_TRUE(
        run_command("convert -size 300x2 xc:'#FF00FF' -fill '#FF0000' -draw 'point 1,1' PNG24:" + dir / "walk.png"));
    const tool_run to_dc6 = run_tool({"walk.png"}, dir.path);
    EXPECT_EQ(to_dc6.status, 0);
    EXPECT_EQ(to_dc6.output,
              banner + "walk.png :\n   image of 300 * 2 pixels has been dc6-encoded into 2 * 1 frames\n");

    const tool_run back = run_tool({"walk.dc6"}, dir.path);
    EXPECT_EQ(back.status, 0);
    // Pink is transparent here. Frame 0 has one empty row (0x80) and one row with a skip of one
    // pixel, a run of one and the row end: 1 + 1 + 4 + 1 = 7 bytes. Its next_block is 32 + 32 + 7
    // + 3 = 74. Frame 1 is two empty rows, 2 bytes, so its next_block is 74 + 32 + 2 + 3 = 111.
    EXPECT_EQ(back.output, banner +
                               "walk.dc6 :\n"
                               "   version        = 6\n   unknown1       = 5\n   unknown2       = 0\n"
                               "   termination    = 0xEE 0xEE 0xEE 0xEE\n"
                               "   directions     = 1\n   frames per dir = 2\n"
                               "\nframe   0 :\n"
                               "   flip       = 0\n   width      = 256\n   height     = 2\n"
                               "   offset_x   = 0\n   offset_y   = 0\n   unknown2   = 0\n"
                               "   next_block = 74\n   length     = 7\n"
                               "\nframe   1 :\n"
                               "   flip       = 0\n   width      = 44\n   height     = 2\n"
                               "   offset_x   = 0\n   offset_y   = 0\n   unknown2   = 0\n"
                               "   next_block = 111\n   length     = 2\n"
                               "   image to create : 300 * 2 pixels\n");
    EXPECT_TRUE(file_exists(dir / "walk_NEW.pcx"));
}

TEST(SingleRoute, FullDiskIsAnError) {
    SKIP_FOR_WINDOWS_TOOL("/dev/full and symbolic links are Linux's: a full disk on Windows is tested on a small tmpfs");
    scratch_dir dir;
    ASSERT_TRUE(run_command("convert -size 3x3 xc:'#102030' PNG24:" + dir / "walk.png"));
    // The link sits at the output name, so the tool's writes reach /dev/full, which fails them
    // with ENOSPC.
    ASSERT_EQ(symlink("/dev/full", (dir / "walk.dc6").c_str()), 0);
    const tool_run r = run_tool({"walk.png"}, dir.path);
    EXPECT_EQ(r.status, 1);
    // The whole output is compared, so the conversion report printed on success must not appear
    // beside the error.
    EXPECT_EQ(r.output, banner + "can't write walk.dc6: No space left on device\n");
}
