// Page sets both ways: numbered PCX pages to one DC6 file and back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "base/run_state.h"
#include "dc6/dc6_format.h"
#include "imaging/imaging.h"
#include "import_support.h"
#include "test_support.h"

namespace {

// Pages written as 24-bit PCX files into dir; returns the pictures.
std::vector<image_ptr> make_pages(const scratch_dir& dir, const std::vector<std::pair<int, int>>& sizes,
                                   int direction = 1) {
    std::vector<image_ptr> pages;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // The seed mixes the page's index and its direction, so two pages of one size still
        // differ: the first page of direction 1 gets 78, the second 91, the first of direction 2
        // gets 79. A page swapped for its neighbour therefore shows up in a comparison.
        pages.push_back(seeded_picture(sizes[i].first, sizes[i].second, uint32_t(77 + 13 * i + direction)));
        // Page numbers in the file names start at 1, while i starts at 0.
        save_pcx_file((dir / page_name("walk", direction, int(i) + 1)).c_str(), pages.back().get());
    }
    return pages;
}

// Sizes are compared first, since the loops take a's bounds for both pictures. Only the bits under
// rgb_mask count; a difference in the rest of the pixel word is ignored.
bool same_pixels(const pixel_image* a, const pixel_image* b) {
    if (a->width != b->width || a->height != b->height) return false;
    for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x)
            if ((image_row(a, y)[x] & rgb_mask) != (image_row(b, y)[x] & rgb_mask)) return false;
    return true;
}

// The text the tool prints for each page it encodes. Frames are at most 256 pixels each way, so
// the counts round up: 300 gives 555 / 256 = 2 across, 256 gives 1 and 257 gives 2.
std::string summary(const std::string& name, int w, int h) {
    const int across = (w + 255) / 256, down = (h + 255) / 256;
    return name + " :\n   image of " + std::to_string(w) + " * " + std::to_string(h) +
           " pixels has been dc6-encoded into " + std::to_string(across) + " * " + std::to_string(down) +
           " frames\n";
}

}  // namespace

TEST(PageWriter, TwoPagesOfOneDirection) {
    scratch_dir dir;
    make_pages(dir, {{300, 200}, {100, 50}});
    // No walk.bmp exists here: the argument supplies the stem "walk", from which the page names
    // and walk.dc6 are formed.
    const tool_run r = run_tool({"walk.bmp", "-page"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, banner + summary("walk_dir001_page001.pcx", 300, 200) +
                            summary("walk_dir001_page002.pcx", 100, 50));
    const std::vector<uint8_t> f = read_file(dir / "walk.dc6");
    EXPECT_EQ(get32(f, 16), 1u);  // directions
    EXPECT_EQ(get32(f, 20), 3u);  // frames 256 x 200, 44 x 200, 100 x 50
    const std::vector<std::pair<uint32_t, uint32_t>> sizes = {{256, 200}, {44, 200}, {100, 50}};
    for (size_t i = 0; i < 3; ++i) {
        const uint32_t at = get32(f, 24 + 4 * i);
        // The first frame follows the 24-byte header and three 4-byte table entries, at 36. Each
        // later one must lie where the field at +24 of the frame before it points, so the table
        // and the chain of frames agree.
        EXPECT_EQ(at, i == 0 ? 36u : get32(f, get32(f, 24 + 4 * (i - 1)) + 24));
        EXPECT_EQ(get32(f, at + 4), sizes[i].first);
        EXPECT_EQ(get32(f, at + 8), sizes[i].second);
    }
}

TEST(PageWriter, DirectionsGapsAndTheTable) {
    scratch_dir dir;
    make_pages(dir, {{10, 10}, {20, 20}, {300, 10}}, 1);
    make_pages(dir, {{5, 5}}, 2);
    make_pages(dir, {{5, 5}}, 4);  // direction 3 is missing: never looked for
    const tool_run r = run_tool({"walk.xyz", "-page"}, dir.path);
    EXPECT_EQ(r.status, 0);
    const std::vector<uint8_t> f = read_file(dir / "walk.dc6");
    // Direction 1 gives 1 + 1 + 2 frames (the 300-wide page is split in two) and direction 2 gives
    // one. The sum over both directions is what the frames-per-direction field holds.
    const uint32_t total = 1 + 1 + 2 + 1;
    EXPECT_EQ(get32(f, 16), 2u);
    EXPECT_EQ(get32(f, 20), total);
    // The table has 2 * 5 = 10 entries. The five frames fill entries 0 to 4 in a row, and entries
    // 5 to 9 stay zero.
    for (uint32_t i = 0; i < 2 * total; ++i) EXPECT_EQ(get32(f, 24 + 4 * i) != 0, i < total) << i;
    EXPECT_EQ(get32(f, 24), 24 + 4 * 2 * total);

    // Page 2 missing: only page 1 is taken.
    scratch_dir gap;
    make_pages(gap, {{10, 10}, {20, 20}, {30, 30}});
    std::remove((gap / page_name("walk", 1, 2)).c_str());
    const tool_run g = run_tool({"walk.bmp", "-page"}, gap.path);
    // The whole output is compared, so the gap must end the set without any message about page 2
    // or page 3.
    EXPECT_EQ(g.output, banner + summary("walk_dir001_page001.pcx", 10, 10));
    EXPECT_EQ(get32(read_file(gap / "walk.dc6"), 20), 1u);
}

TEST(PageWriter, NothingToGatherOrADamagedPageWritesNothing) {
    scratch_dir dir;
    write_file(dir / "walk.dc6", {1, 2, 3});  // an earlier file is kept
    const tool_run empty = run_tool({"walk.bmp", "-page"}, dir.path);
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.output, banner + "can't load walk_dir001_page001.pcx\n");
    EXPECT_EQ(read_file(dir / "walk.dc6"), (std::vector<uint8_t>{1, 2, 3}));

    make_pages(dir, {{10, 10}, {10, 10}});
    write_file(dir / page_name("walk", 1, 2), {10, 5, 1, 8, 0, 0});  // a truncated PCX
    const tool_run damaged = run_tool({"walk.bmp", "-page"}, dir.path);
    EXPECT_EQ(damaged.status, 1);
    // Page 1 is sound, yet no summary for it is expected: a damaged page has to be found before
    // the first one is encoded and before walk.dc6 is touched.
    EXPECT_EQ(damaged.output, banner + "can't load walk_dir001_page002.pcx\n");
    EXPECT_EQ(read_file(dir / "walk.dc6"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(PageRoundTrip, PagesComeBackInEveryByteOrder) {
    // Widths 300 and 257 split into 256 + 44 and 256 + 1, so the reader has to join frames into a
    // page and still stop before the next page's first frame.
    const std::vector<std::pair<int, int>> sizes = {{300, 200}, {100, 50}, {257, 30}, {1, 1}};
    for (int format = 0; format < dc6_pixel_format_count; ++format) {
        // A fresh folder for each format keeps the _NEW files of one round from satisfying the
        // next.
        scratch_dir dir;
        const std::vector<image_ptr> pages = make_pages(dir, sizes);
        const std::string code = dc6_pixel_orders[format].name;
        ASSERT_EQ(run_tool({"walk.bmp", "-page", "-format", code}, dir.path).status, 0);
        const tool_run back = run_tool({"walk.dc6", "-page", "-format", code}, dir.path);
        ASSERT_EQ(back.status, 0) << back.output;
        for (size_t i = 0; i < pages.size(); ++i) {
            image_ptr read;
            ASSERT_EQ(load_image_file((dir / page_name("walk", 1, int(i) + 1, "_NEW.pcx")).c_str(), read),
                      load_status::loaded);
            EXPECT_TRUE(same_pixels(read.get(), pages[i].get())) << code << " page " << i + 1;
        }
        // A fifth page would mean that some page had been split in two.
        EXPECT_FALSE(file_exists(dir / page_name("walk", 1, int(pages.size()) + 1, "_NEW.pcx")));
    }
}

TEST(PageRoundTrip, ExactOutputOfThePageReader) {
    scratch_dir dir;
    // A 300 x 512 page then a 100 x 100 one: both come back.
    make_pages(dir, {{300, 512}, {100, 100}});
    // The first page is exactly two frames high, so no frame shorter than 256 marks its bottom
    // edge. It gives 2 * 2 frames and the second page one, hence the 5 frames per dir below.
    ASSERT_EQ(run_tool({"walk.bmp", "-page"}, dir.path).status, 0);
    const tool_run r = run_tool({"walk.dc6", "-page"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, banner +
                            "walk.dc6 :\n"
                            "   version        = 6\n   unknown1       = 5\n   unknown2       = 0\n"
                            "   termination    = 0xEE 0xEE 0xEE 0xEE\n"
                            "   directions     = 1\n   frames per dir = 5\n"
                            "   image to create : 300 * 512 pixels\n"
                            "   image to create : 100 * 100 pixels\n");
    EXPECT_TRUE(file_exists(dir / "walk_dir001_page001_NEW.pcx"));
    EXPECT_TRUE(file_exists(dir / "walk_dir001_page002_NEW.pcx"));
}

TEST(PageRoundTrip, AFileLeftHalfWrittenIsRefusedByBothReaders) {
    // What a page set leaves when a page vanishes after the probe: the
    // frames written so far and a table still zero.
    scratch_dir dir;
    make_pages(dir, {{20, 20}, {20, 20}});
    ASSERT_EQ(run_tool({"walk.bmp", "-page"}, dir.path).status, 0);
    std::vector<uint8_t> f = read_file(dir / "walk.dc6");
    // This must come before the table is cleared, as the second frame's offset is read from it.
    f.resize(get32(f, 24 + 4));  // up to the second frame
    for (size_t i = 24; i < 32; ++i) f[i] = 0;
    write_file(dir / "walk.dc6", f);
    for (bool pages : {false, true}) {
        std::vector<std::string> args = {"walk.dc6"};
        if (pages) args.push_back("-page");
        const tool_run r = run_tool(args, dir.path);
        EXPECT_EQ(r.status, 1);
        // With its table entry zero, frame 0 is read from the start of the file, where the
        // header's unknown1 (5) and unknown2 (0) stand in the places of width and height. The
        // height of 0 is out of range, so both modes stop there.
        const std::string tail = "error : frame 0 of walk.dc6 has a size of 5 * 0 pixels (1 to 256 each way)\n";
        EXPECT_EQ(output_tail(r.output, tail.size()), tail);
    }
}

TEST(PageWriter, FullDiskIsAnError) {
    SKIP_FOR_WINDOWS_TOOL("/dev/full and symbolic links are Linux's: a full disk on Windows is tested on a small tmpfs");
    scratch_dir dir;
    make_pages(dir, {{20, 20}});
    // The tool opens its output through the link, and each write to /dev/full fails with "No space
    // left on device".
    ASSERT_EQ(symlink("/dev/full", (dir / "walk.dc6").c_str()), 0);
    const tool_run r = run_tool({"walk.bmp", "-page"}, dir.path);
    EXPECT_EQ(r.status, 1);
    const std::string tail = "can't write walk.dc6: No space left on device\n";
    EXPECT_EQ(output_tail(r.output, tail.size()), tail);
}
