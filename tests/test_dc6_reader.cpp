// Reading DC6 files: the header report and its rejections, the structure
// check, size finding and page grouping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/run_state.h"
#include "dc6/dc6_file.h"
#include "imaging/imaging.h"
#include "dc6_builder.h"
#include "routes/dc6_reader.h"
#include "import_support.h"
#include "test_support.h"

namespace {

std::string header_lines(int version, int unknown1, int unknown2, const char* termination, int directions,
                         int frames) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "   version        = %i\n   unknown1       = %i\n   unknown2       = %i\n"
                  "   termination    = %s\n   directions     = %i\n   frames per dir = %i\n",
                  version, unknown1, unknown2, termination, directions, frames);
    return text;
}

// The frames of a sound file, as the structure check lists them.
std::vector<dc6_frame> frames_of(const std::vector<uint8_t>& file) {
    std::vector<dc6_frame> frames;
    EXPECT_EQ(check_dc6_structure(file.data(), file.size(), frames).kind, dc6_fault_kind::none);
    return frames;
}

tool_run run_on(const std::vector<uint8_t>& file, std::vector<std::string> args = {}) {
    scratch_dir dir;
    write_file(dir / "walk.dc6", file);
    args.insert(args.begin(), "walk.dc6");
    tool_run r = run_tool(args, dir.path);
    // A refused file never leaves an image behind.
    if (r.status != 0) {
        EXPECT_FALSE(file_exists(dir / "walk_NEW.pcx"));
    }
    return r;
}

}  // namespace

TEST(HeaderReport, PrintsTheHeaderThenChecksIt) {
    struct header_case {
        uint32_t field_at_offset, value;
        const char* termination;
        bool accepted;
    };
    const std::vector<header_case> cases = {
        {12, 0xCDCDCDCD, "0xCD 0xCD 0xCD 0xCD", true},  // termination is only printed
        {16, 2, "0xEE 0xEE 0xEE 0xEE", false},          // two directions
        {4, 1, "0xEE 0xEE 0xEE 0xEE", false},           // unknown1 1
        {0, 7, "0xEE 0xEE 0xEE 0xEE", false},           // version 7
        {8, 3, "0xEE 0xEE 0xEE 0xEE", false},           // unknown2 3
    };
    for (const header_case& c : cases) {
        std::vector<uint8_t> file = build_dc6(frames_of_sizes({{1, 1}}));
        put_le32(file.data() + c.field_at_offset, c.value);
        const tool_run r = run_on(file);
        const dc6_header h = {int32_t(c.field_at_offset == 0 ? c.value : 6),
                              int32_t(c.field_at_offset == 4 ? c.value : 5),
                              int32_t(c.field_at_offset == 8 ? c.value : 0),
                              {},
                              int32_t(c.field_at_offset == 16 ? c.value : 1),
                              1};
        const std::string report =
            banner + "walk.dc6 :\n" +
            header_lines(h.version, h.unknown1, h.unknown2, c.termination, h.directions, h.frames_per_dir);
        if (c.accepted) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.output.substr(0, report.size()), report);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.output, report + "not an expected dc6 :\n");
        }
    }
}

TEST(StructureCheck, DamagedFilesAreRefusedBeforeAnyFrameReport) {
    const std::string header_of_one = header_lines(6, 5, 0, "0xEE 0xEE 0xEE 0xEE", 1, 1);
    struct damage_case {
        const char* what;
        std::vector<uint8_t> file;
        std::string message;
    };
    std::vector<damage_case> cases;
    const std::vector<uint8_t> sound = build_dc6({{1, 1, {0x01, 1, 2, 3, 0x80}}});

    cases.push_back({"shorter than the header", {6, 0, 0, 0, 5}, "error : walk.dc6 is too short for a dc6 header\n"});
    cases.push_back({"empty file", {}, "error : walk.dc6 is too short for a dc6 header\n"});
    {
        std::vector<uint8_t> f(sound.begin(), sound.begin() + 24);
        cases.push_back({"table missing", f,
                         header_of_one + "error : the frame pointer table of walk.dc6 runs past the end of the file\n"});
    }
    {
        std::vector<uint8_t> f = sound;
        put_le32(f.data() + 20, 0x7FFFFFFF);
        cases.push_back({"huge frame count", f,
                         header_lines(6, 5, 0, "0xEE 0xEE 0xEE 0xEE", 1, 0x7FFFFFFF) +
                             "error : the frame pointer table of walk.dc6 runs past the end of the file\n"});
        put_le32(f.data() + 20, 0xFFFFFFFF);
        cases.push_back({"negative frame count", f,
                         header_lines(6, 5, 0, "0xEE 0xEE 0xEE 0xEE", 1, -1) +
                             "error : walk.dc6 has a negative frame count\n"});
    }
    for (uint32_t offset : {uint32_t(sound.size() - 31), uint32_t(0x80000000), uint32_t(1u << 30)}) {
        std::vector<uint8_t> f = sound;
        put_le32(f.data() + 24, offset);
        cases.push_back({"entry outside", f,
                         header_of_one + "error : frame 0 of walk.dc6 starts outside the file (offset " +
                             std::to_string(int32_t(offset)) + ")\n"});
    }
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{0, 1}, {1, 0}, {257, 1}, {1, 257}, {0xFFFFFFFF, 1}}) {
        std::vector<uint8_t> f = sound;
        put_le32(f.data() + 28 + 4, w);
        put_le32(f.data() + 28 + 8, h);
        cases.push_back({"bad size", f,
                         header_of_one + "error : frame 0 of walk.dc6 has a size of " + std::to_string(int32_t(w)) +
                             " * " + std::to_string(int32_t(h)) + " pixels (1 to 256 each way)\n"});
    }
    for (uint32_t length : {uint32_t(9), uint32_t(0x7FFFFFFF), uint32_t(0xFFFFFFFF)}) {
        std::vector<uint8_t> f = sound;
        put_le32(f.data() + 28 + 28, length);
        cases.push_back(
            {"length past the end", f, header_of_one + "error : frame 0 of walk.dc6 runs past the end of the file\n"});
    }
    {
        // 1000 entries all pointing at one frame whose run data is most of
        // the file: a small file asking for unbounded decoding work.
        std::vector<test_frame> frames(1000, test_frame{1, 1, std::vector<uint8_t>(4000, 0xFF)});
        std::vector<uint8_t> f = build_dc6(frames);
        for (int i = 1; i < 1000; ++i) put_le32(f.data() + 24 + 4 * i, uint32_t(24 + 4 * 1000));
        f.resize(24 + 4 * 1000 + 32 + 4000 * 2);
        cases.push_back({"shared frames", f,
                         header_lines(6, 5, 0, "0xEE 0xEE 0xEE 0xEE", 1, 1000) +
                             "error : frame 3 of walk.dc6 shares its data with another frame\n"});
    }
    {
        // 4096 entries naming one 256 x 256 header with no run data: 16 KiB
        // asking for a 16384 x 16384 image.
        std::vector<uint8_t> f = build_dc6(frames_of_sizes({{256, 256}}));
        f.insert(f.begin() + 28, 4 * 4095, 0);
        put_le32(f.data() + 20, 4096);
        for (int i = 0; i < 4096; ++i) put_le32(f.data() + 24 + 4 * i, 24 + 4 * 4096);
        cases.push_back({"one header listed 4096 times", f,
                         header_lines(6, 5, 0, "0xEE 0xEE 0xEE 0xEE", 1, 4096) +
                             "error : frame 1 of walk.dc6 overlaps frame 0\n"});
    }
    {
        // Frame 0's length reaches one byte into frame 1's header.
        std::vector<uint8_t> f = build_dc6({{1, 1, {0x01, 1, 2, 3, 0x80}}, {1, 1, {0x80}}});
        put_le32(f.data() + 32 + 28, 5 + 3 + 1);
        cases.push_back({"run data over the next header", f,
                         header_lines(6, 5, 0, "0xEE 0xEE 0xEE 0xEE", 1, 2) +
                             "error : frame 1 of walk.dc6 overlaps frame 0\n"});
    }
    {
        // Listed out of file order: entries 1 and 2 name one header, and
        // entry 0 lies after it.
        std::vector<uint8_t> f = build_dc6(frames_of_sizes({{1, 1}, {1, 1}, {1, 1}}));
        const uint32_t first = get32(f, 24), last = get32(f, 32);
        put_le32(f.data() + 24, last);
        put_le32(f.data() + 28, first);
        put_le32(f.data() + 32, first);
        cases.push_back({"repeat listed out of order", f,
                         header_lines(6, 5, 0, "0xEE 0xEE 0xEE 0xEE", 1, 3) +
                             "error : frame 2 of walk.dc6 overlaps frame 1\n"});
    }
    for (const damage_case& c : cases) {
        const tool_run r = run_on(c.file);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.output, banner + "walk.dc6 :\n" + c.message) << c.what;
    }
}

// The table may list frames in any order, and frames may follow each other
// without terminators: only overlap is refused.
TEST(StructureCheck, FramesApartInAnyOrderAreRead) {
    std::vector<uint8_t> f = build_dc6({{1, 1, {0x01, 1, 2, 3, 0x80}}, {1, 1, {0x80}}});
    const uint32_t first = get32(f, 24), second = get32(f, 28);
    put_le32(f.data() + 24, second);
    put_le32(f.data() + 28, first);
    EXPECT_EQ(run_on(f).status, 0);
    f = build_dc6({{1, 1, {0x80}}, {1, 1, {0x80}}});
    f.erase(f.begin() + 32 + 33, f.begin() + 32 + 36);  // frame 0's terminator
    put_le32(f.data() + 28, get32(f, 28) - 3);
    EXPECT_EQ(run_on(f).status, 0);
}
namespace {

// A file whose table lists `offsets`, counted from the start of a region
// (at a multiple of 32) filled with the word 1: at every 4th byte of it
// reads a 1 x 1 frame of run length 1, whose header and run data take 33
// bytes.  `long_frame` (relative) instead has a run length of 100.
std::vector<uint8_t> dc6_listing(const std::vector<uint32_t>& offsets, int64_t long_frame = -1) {
    std::vector<uint8_t> f = build_dc6({});
    put_le32(f.data() + 20, uint32_t(offsets.size()));
    const size_t region = (24 + 4 * offsets.size() + 31) / 32 * 32;
    const uint32_t last = *std::max_element(offsets.begin(), offsets.end());
    f.resize(region + last + 36, 0);
    for (size_t at = region; at + 4 <= f.size(); at += 4) put_le32(f.data() + at, 1);
    if (long_frame >= 0) put_le32(f.data() + region + size_t(long_frame) + 28, 100);
    for (size_t i = 0; i < offsets.size(); ++i) put_le32(f.data() + 24 + 4 * i, uint32_t(region + offsets[i]));
    return f;
}

}  // namespace

// Of frames that overlap, the one named is the later-listed of the first
// overlapping pair met in file order (frames at one offset taken in table
// order), however the table lists them and however many entries it has.
TEST(StructureCheck, TheFirstOverlapInFileOrderIsNamed) {
    struct overlap_case {
        const char* what;
        std::vector<uint8_t> file;
        int64_t frame, other;  // frame -1: sound
    };
    std::vector<uint32_t> descending;  // 1000 frames apart from the top down, then the lowest again
    for (uint32_t i = 0; i < 1000; ++i) descending.push_back(36 * (999 - i));
    descending.push_back(0);
    const std::vector<overlap_case> cases = {
        {"in file order", dc6_listing({0, 36, 72, 100}), 3, 2},
        {"descending, one listed twice", dc6_listing({180, 144, 108, 72, 36, 0, 72}), 6, 3},
        {"three within 32 bytes, the lowest listed between", dc6_listing({8, 3600, 4, 8}), 2, 0},
        {"a long frame over the next, all apart by 32 bytes or more", dc6_listing({200, 0, 108}, 0), 2, 1},
        {"a long frame over the next, two within 32 bytes further on", dc6_listing({200, 0, 108, 204}, 0), 2, 1},
        {"a thousand apart, the lowest listed again last", dc6_listing(descending), 1000, 999},
        {"out of order and apart", dc6_listing({72, 0, 36, 3600}), -1, 0},
    };
    for (const overlap_case& c : cases) {
        std::vector<dc6_frame> frames;
        const dc6_fault fault = check_dc6_structure(c.file.data(), c.file.size(), frames);
        if (c.frame < 0) {
            EXPECT_EQ(fault.kind, dc6_fault_kind::none) << c.what;
            ASSERT_EQ(frames.size(), size_t(get32(c.file, 20))) << c.what;
            for (size_t i = 0; i < frames.size(); ++i)
                EXPECT_EQ(frames[i].run_start, get32(c.file, 24 + 4 * i) + 32u) << c.what << ", frame " << i;
            continue;
        }
        EXPECT_EQ(fault.kind, dc6_fault_kind::overlap) << c.what;
        EXPECT_EQ(fault.frame, c.frame) << c.what;
        EXPECT_EQ(fault.other, c.other) << c.what;
        EXPECT_TRUE(frames.empty()) << c.what;
    }
}


TEST(StructureCheck, LiteralRunPastTheEndOfTheFileIsRefused) {
    // The frame's length covers only the code; its three pixel bytes would
    // lie past the end of the file.
    std::vector<uint8_t> f = build_dc6({{1, 1, {0x01}}});
    f.resize(f.size() - 3);
    put_le32(f.data() + 28 + 24, uint32_t(f.size()));
    const tool_run r = run_on(f);
    EXPECT_EQ(r.status, 1);
    const std::string tail = "   image to create : 1 * 1 pixels\n"
                             "error : frame 0 of walk.dc6 has a literal run past the end of the file (at offset 60)\n";
    EXPECT_EQ(output_tail(r.output, tail.size()), tail);
}

namespace {

// The run data the writers make of an opaque block of grey 7F7F7F at most
// 127 wide: per row one literal run and 0x80; the zero byte of 4-byte
// orders is last, as in RGBZ and BGRZ.
std::vector<uint8_t> grey_rows(int width, int height, int pixel_bytes) {
    std::vector<uint8_t> run;
    for (int y = 0; y < height; ++y) {
        run.push_back(static_cast<uint8_t>(width));
        for (int x = 0; x < width; ++x) {
            run.insert(run.end(), {0x7F, 0x7F, 0x7F});
            if (pixel_bytes == 4) run.push_back(0);
        }
        run.push_back(0x80);
    }
    return run;
}

}  // namespace

TEST(FormatHint, PixelSizeTheFramesParseWith) {
    struct hint_case {
        const char* what;
        std::vector<test_frame> frames;
        int format;
        int likely;
    };
    const test_frame three = {20, 3, grey_rows(20, 3, 3)}, four = {20, 3, grey_rows(20, 3, 4)};
    const std::vector<hint_case> cases = {
        {"3-byte frames read as RGBZ", {three, three}, dc6_rgbz, 3},
        {"3-byte frames read as BGR", {three, three}, dc6_bgr, 0},
        {"4-byte frames read as RGB", {four, four}, dc6_rgb, 4},
        {"4-byte frames read as ZBGR", {four, four}, dc6_zbgr, 0},
        {"a frame that fits neither", {three, {20, 3, {0x80, 0x80}}}, dc6_bgrz, 0},
        {"skips alone fit both", {{20, 2, {0x85, 0x80, 0x80}}}, dc6_rgbz, 0},
        {"no frames", {}, dc6_rgbz, 0},
    };
    for (const hint_case& c : cases) {
        const std::vector<uint8_t> file = build_dc6(c.frames);
        std::vector<dc6_frame> frames;
        ASSERT_EQ(check_dc6_structure(file.data(), file.size(), frames).kind, dc6_fault_kind::none) << c.what;
        EXPECT_EQ(dc6_likely_pixel_bytes(file.data(), frames, c.format), c.likely) << c.what;
    }
}

TEST(FormatHint, LiteralRunPastTheEndNamesTheCodesTheFileParsesWith) {
    // One 20 x 3 grey frame.  Read with the other pixel size, a pixel byte
    // 7F is taken for a literal run of 127 pixels past the end; the message
    // then asks about the codes whose size the frame does fit.  A file
    // broken otherwise keeps the plain message (see the test above).
    struct route_case {
        int written_bytes;
        std::vector<std::string> args;
        std::string error;
    };
    const std::string past_end = "error : frame 0 of walk.dc6 has a literal run past the end of the file";
    const std::vector<route_case> cases = {
        {3, {"-format", "RGBZ"}, past_end + " (at offset 141); was the file written with -format RGB or BGR?\n"},
        {3, {"-page", "-format", "zrgb"}, past_end + " (at offset 141); was the file written with -format RGB or BGR?\n"},
        {4, {}, past_end + " (at offset 121); was the file written with -format RGBZ, BGRZ, ZRGB or ZBGR?\n"},
        {4, {"-format", "RGB", "-page"},
         past_end + " (at offset 121); was the file written with -format RGBZ, BGRZ, ZRGB or ZBGR?\n"},
    };
    for (const route_case& c : cases) {
        const tool_run r = run_on(build_dc6({{20, 3, grey_rows(20, 3, c.written_bytes)}}), c.args);
        EXPECT_EQ(r.status, 1) << c.error;
        const std::string tail = "   image to create : 20 * 3 pixels\n" + c.error;
        EXPECT_EQ(output_tail(r.output, tail.size()), tail);
    }
}

TEST(SizeFinding, GridsFromFrameSizes) {
    struct grid_case {
        std::vector<std::pair<int32_t, int32_t>> frames;
        int32_t width_option;
        int64_t width, height;  // -1: "can't find width"
    };
    std::vector<std::pair<int32_t, int32_t>> full(16, {256, 256});
    std::vector<std::pair<int32_t, int32_t>> sheet_4096x4100(16 * 17, {256, 256});
    for (int i = 16 * 16; i < 16 * 17; ++i) sheet_4096x4100[size_t(i)] = {256, 4};
    const std::vector<grid_case> cases = {
        {{{256, 256}, {44, 256}, {256, 44}, {44, 44}}, 0, 300, 300},
        {{{256, 256}}, 0, 256, 256},
        {{{256, 256}, {256, 256}, {256, 44}, {256, 44}}, 0, 512, 300},  // 512 x 300
        {{{256, 256}, {256, 256}, {256, 256}, {256, 256}, {256, 88}, {256, 88}}, 0, 512, 600},
        {sheet_4096x4100, 0, 4096, 4100},
        {full, 0, 1024, 1024},
        {std::vector<std::pair<int32_t, int32_t>>(32, {256, 256}), 0, 2048, 1024},
        {std::vector<std::pair<int32_t, int32_t>>(12, {256, 256}), 0, 1024, 768},
        {std::vector<std::pair<int32_t, int32_t>>(4, {256, 256}), 0, 512, 512},    // 256 x 1024 re-tiled
        {std::vector<std::pair<int32_t, int32_t>>(4, {256, 256}), 1024, 1024, 256},  // ... unless -width
        {std::vector<std::pair<int32_t, int32_t>>(4, {256, 256}), 768, -1, -1},    // 4 blocks are no 3-wide grid
        {{{1, 1}, {1, 1}}, 0, 1, 2},  // two 1 x 1 pages read as one image
        {{{300 - 256, 10}, {44, 200}}, 0, 44, 210},
        {{{256, 10}, {44, 200}}, 0, -1, -1},                 // one row, two heights
        {{{100, 10}, {200, 10}}, 0, -1, -1},                 // rows of different widths
        {{{100, 10}, {256, 10}}, 0, -1, -1},                 // a frame left over
        {{{256, 256}, {256, 100}, {256, 256}, {256, 100}}, 0, -1, -1},  // heights that fit no grid
        {{}, 0, -1, -1},
    };
    for (const grid_case& c : cases) {
        const std::vector<uint8_t> file = build_dc6(frames_of_sizes(c.frames));
        if (c.width < 0) {
            scratch_dir dir;
            write_file(dir / "walk.dc6", file);
            std::vector<std::string> args = {"walk.dc6"};
            if (c.width_option) args.insert(args.end(), {"-width", std::to_string(c.width_option)});
            const tool_run r = run_tool(args, dir.path);
            EXPECT_EQ(r.status, 1) << c.frames.size();
            const std::string tail = "error, can't find width of the image\n";
            EXPECT_EQ(output_tail(r.output, tail.size()), tail) << c.frames.size();
            continue;
        }
        const image_grid grid = find_image_size(frames_of(file), c.width_option, false);
        EXPECT_EQ(grid.width, c.width) << c.frames.size();
        EXPECT_EQ(grid.height, c.height) << c.frames.size();
    }
}

TEST(SizeFinding, UnevenRowIsReportedAfterTheFrameThatBreaksIt) {
    const tool_run r = run_on(build_dc6(frames_of_sizes({{256, 10}, {44, 200}, {44, 200}})));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("\nframe   1 :\n"), std::string::npos);
    EXPECT_EQ(r.output.find("\nframe   2 :\n"), std::string::npos);
}

TEST(PageGrouping, FrameListsToPages) {
    struct grouping_case {
        std::vector<std::pair<int32_t, int32_t>> frames;
        std::vector<page_entry> pages;
    };
    const std::vector<grouping_case> cases = {
        // Pages of 300 x 200 and 100 x 50.
        {{{256, 200}, {44, 200}, {100, 50}}, {{300, 200, 0}, {100, 50, 2}}},
        // One page 512 x 100: the last frame ends the row.
        {{{256, 100}, {256, 100}}, {{512, 100, 0}}},
        // 300 x 512, then 100 x 100: a row of another width starts the next page.
        {{{256, 256}, {44, 256}, {256, 256}, {44, 256}, {100, 100}}, {{300, 512, 0}, {100, 100, 4}}},
        // A frame of another height starts the next row (and page).
        {{{256, 100}, {256, 100}, {256, 50}, {44, 50}}, {{512, 100, 0}, {300, 50, 2}}},
        // Two 1 x 1 pages.
        {{{1, 1}, {1, 1}}, {{1, 1, 0}, {1, 1, 1}}},
        // A page 256 high followed by one of the same width reads as one page.
        {{{100, 256}, {100, 20}}, {{100, 276, 0}}},
        // Whole 256 x 256 blocks group into one row.
        {{{256, 256}, {256, 256}, {256, 256}}, {{768, 256, 0}}},
    };
    for (const grouping_case& c : cases) {
        const std::vector<dc6_frame> frames = frames_of(build_dc6(frames_of_sizes(c.frames)));
        group_pages(frames);
        ASSERT_EQ(page_count, int(c.pages.size())) << c.frames.size();
        for (size_t i = 0; i < c.pages.size(); ++i) {
            EXPECT_EQ(page_table[i].width, c.pages[i].width) << i;
            EXPECT_EQ(page_table[i].height, c.pages[i].height) << i;
            EXPECT_EQ(page_table[i].first_frame, c.pages[i].first_frame) << i;
        }
    }
}

TEST(PageGrouping, MoreThan256PagesAreRefusedBeforeAnyPageIsWritten) {
    scratch_dir dir;
    write_file(dir / "walk.dc6", build_dc6(frames_of_sizes(std::vector<std::pair<int32_t, int32_t>>(257, {1, 1}))));
    const tool_run r = run_tool({"walk.dc6", "-page"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, banner + "walk.dc6 :\n" + header_lines(6, 5, 0, "0xEE 0xEE 0xEE 0xEE", 1, 257) +
                            "unexpected error : dc6 should have at most 256 pages\n");
    EXPECT_FALSE(file_exists(dir / "walk_dir001_page001_NEW.pcx"));
}

// A file of no frames (its 24-byte header only, frame count 0) forms no
// image: both readers refuse it after the header report, with no output.
TEST(PageGrouping, AFileOfNoFramesIsRefusedByBothReaders) {
    for (bool pages : {false, true}) {
        scratch_dir dir;
        write_file(dir / "walk.dc6", build_dc6({}));
        std::vector<std::string> args = {"walk.dc6"};
        if (pages) args.push_back("-page");
        const tool_run r = run_tool(args, dir.path);
        EXPECT_EQ(r.status, 1) << pages;
        EXPECT_EQ(r.output, banner + "walk.dc6 :\n" + header_lines(6, 5, 0, "0xEE 0xEE 0xEE 0xEE", 1, 0) +
                                "error, can't find width of the image\n")
            << pages;
        EXPECT_FALSE(file_exists(dir / "walk_dir001_page001_NEW.pcx")) << pages;
    }
}

TEST(SingleReader, EveryFrameIsDrawnBelowThePreviousRow) {
    // Two 1 x 1 frames (as two 1 x 1 pages write them) read as one 1 x 2
    // image: the second row of blocks lies right below the first, whatever
    // its height; then rows of 10 and 20 pixels.
    struct draw_case {
        std::vector<test_frame> frames;
        int w, h;
        std::vector<std::pair<int, int>> drawn;  // pixels set to (1, 2, 3)
    };
    const std::vector<uint8_t> one_pixel = {0x01, 3, 2, 1, 0x80};
    std::vector<uint8_t> ten_rows;
    for (int i = 0; i < 10; ++i) ten_rows.insert(ten_rows.end(), {0x01, 3, 2, 1, 0x80});
    const std::vector<draw_case> cases = {
        {{{1, 1, one_pixel}, {1, 1, one_pixel}}, 1, 2, {{0, 0}, {0, 1}}},
        {{{1, 10, ten_rows}, {1, 20, one_pixel}},
         1,
         30,
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8}, {0, 9}, {0, 29}}},
    };
    for (const draw_case& c : cases) {
        scratch_dir dir;
        write_file(dir / "walk.dc6", build_dc6(c.frames));
        ASSERT_EQ(run_tool({"walk.dc6"}, dir.path).status, 0);
        image_ptr image;
        ASSERT_EQ(load_image_file((dir / "walk_NEW.pcx").c_str(), image), load_status::loaded);
        ASSERT_EQ(image->width, c.w);
        ASSERT_EQ(image->height, c.h);
        int drawn = 0;
        for (int y = 0; y < c.h; ++y) drawn += image_row(image.get(), y)[0] == pack_pixel(1, 2, 3);
        EXPECT_EQ(drawn, int(c.drawn.size()));
        for (auto [x, y] : c.drawn) EXPECT_EQ(image_row(image.get(), y)[x], pack_pixel(1, 2, 3)) << y;
    }
}

TEST(SizeFinding, ImagesTooLargeAreRefusedAfterTheirSizeLine) {
    // 256 frames 256 x 1 and one 1 x 1: one row 65537 pixels wide, more than
    // a PCX holds.
    std::vector<std::pair<int32_t, int32_t>> wide(256, {256, 1});
    wide.push_back({1, 1});
    for (bool pages : {false, true}) {
        std::vector<std::string> args;
        if (pages) args.push_back("-page");
        const tool_run r = run_on(build_dc6(frames_of_sizes(wide)), args);
        EXPECT_EQ(r.status, 1);
        const std::string tail = "   image to create : 65537 * 1 pixels\ncan't create internal truecolor image\n";
        EXPECT_EQ(output_tail(r.output, tail.size()), tail);
    }
    // 65 x 65 whole blocks: 16640 x 16640 pixels, more than 16384 x 16384.
    const tool_run r = run_on(build_dc6(frames_of_sizes(std::vector<std::pair<int32_t, int32_t>>(65 * 65, {256, 256}))));
    EXPECT_EQ(r.status, 1);
    const std::string tail = "   image to create : 16640 * 16640 pixels\ncan't create internal truecolor image\n";
    EXPECT_EQ(output_tail(r.output, tail.size()), tail);
}
