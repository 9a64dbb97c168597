// The 24-bit PCX writer: exact bytes (worked by hand for a few images,
// and for every case the SHA-256 of the file the tool's first PCX writer
// made from the same pixels, which this one was first checked against),
// files that other readers read back pixel-equal, and failed saves
// reported.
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
                case content::random: {
                    // Blue is drawn first, then green and red: one order for
                    // every compiler (the sums below were taken so).
                    const uint32_t blue = random() & 255, green = random() & 255, red = random() & 255;
                    row[x] = pack_pixel(red, green, blue);
                    break;
                }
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

struct pcx_case_bytes {
    pcx_case image;
    const char* sha256;  // of the whole file
};

const std::vector<pcx_case_bytes> pcx_cases_and_sums = {
    {{1, 1, content::random}, "44173743082783ecb75a7b81b248af22e5a362996fbdc44d284b22d509326258"},
    {{1, 1, content::top_bits}, "46c74d3d8ce5d74d3b009142e3978df1a1a7a5042a3a785f847e192873109a0e"},
    {{3, 2, content::random}, "d4606bdf9da509bc0455fb85d622fbb00ddf3150929c7aca3a19ef63911b8059"},
    {{257, 3, content::random}, "6fe900381260df8339b2e428f98c3cbad218b8635826d4dde09a63bf1e6a462e"},
    {{257, 3, content::runs}, "ff08abd8ff75ebd3d10ddc555e54d5dbc52eb86552f50bceddb6ee6ef4fe82bb"},
    {{64, 2, content::one_colour}, "51d8864162e602ceb33330b4f1a99a8242e11bbaaff660a31c9b0c502cd7a96b"},
    {{21, 3, content::one_colour}, "34a1cfa91e3fd61f3bb95bad7f020f18c71bd4ffaf2644abfa73e914b89a4612"},
    {{255, 4, content::top_bits}, "c599ba79bb1bc01ae7689b71aca03303fedd9c418b476c35244cc2668c38b7e5"},
    {{1000, 7, content::runs}, "77ffea511ac091b34998630f16c2f8267eab5f15c4c8cacc50e641a24a1d0593"},
    {{4, 300, content::runs}, "8c6675cfe8b4b1da18a90ad2b57589a3991508ca26b4e41da3e4dfe17709ad35"},
    {{1, 129, content::one_colour}, "9da9e769cc3d9515d827dd232e53d2eaf164e885937f060a1f11e446f2a079a1"},
    // the largest side a PCX header holds, both ways
    {{65535, 2, content::random}, "6368d79e6ba192b3cc00ee9a2819d4e8cf43169b77f1ecbc387514a288e3ec8b"},
    {{1, 65535, content::runs}, "e3973b17e4163ec0c68a875d1f7f572703a96f4ce09fdc81c1af8e1af8033270"},
};

const std::vector<pcx_case> pcx_cases = [] {
    std::vector<pcx_case> cases;
    for (const pcx_case_bytes& c : pcx_cases_and_sums) cases.push_back(c.image);
    return cases;
}();

// The 128-byte header of a w x h file: ZSoft, version 5, run-length coded,
// 8 bits a plane; xmax, ymax; 320 x 200 dots per inch; a zero 16-colour
// palette and reserved byte; 3 planes of w bytes a line; palette type 1;
// screen size w x h.
std::vector<uint8_t> pcx_header(uint32_t w, uint32_t h) {
    std::vector<uint8_t> header = {10, 5, 1, 8, 0, 0, 0, 0};
    append_le16(header, w - 1);
    append_le16(header, h - 1);
    append_le16(header, 320);
    append_le16(header, 200);
    header.resize(65, 0);
    header.push_back(3);
    append_le16(header, w);
    append_le16(header, 1);
    append_le16(header, w);
    append_le16(header, h);
    header.resize(128, 0);
    return header;
}

std::string case_name(const pcx_case& c) {
    return std::to_string(c.width) + "x" + std::to_string(c.height) + " kind " + std::to_string(int(c.kind));
}

}  // namespace

std::string sha256_of_file(const std::string& path) {
    const tool_run run = run_shell("sha256sum < " + shell_quote(path));
    if (run.status != 0 || run.output.size() < 64) throw std::runtime_error("sha256sum failed on " + path);
    return run.output.substr(0, 64);
}

TEST(PcxWriter, WritesTheExpectedBytes) {
    scratch_dir dir;
    for (const pcx_case_bytes& c : pcx_cases_and_sums) {
        SCOPED_TRACE(case_name(c.image));
        image_ptr image = make_case_image(c.image);
        save_pcx_file((dir / "out.pcx").c_str(), image.get());
        const std::vector<uint8_t> ours = read_file(dir / "out.pcx");
        ASSERT_GE(ours.size(), 128u);
        EXPECT_EQ(std::vector<uint8_t>(ours.begin(), ours.begin() + 128), pcx_header(c.image.width, c.image.height));
        EXPECT_EQ(sha256_of_file(dir / "out.pcx"), c.sha256);
    }
    // Worked by hand: each scan line's red, green and blue bytes as one
    // stream of runs, cut at 63 bytes and at the end of the line; a byte
    // with both top bits set is a run of one (0xC1, byte).
    const std::vector<std::pair<pcx_case, std::vector<uint8_t>>> worked = {
        // one pixel C0 FF C0: three escaped bytes
        {{1, 1, content::top_bits}, {0xC1, 0xC0, 0xC1, 0xFF, 0xC1, 0xC0}},
        // 21 x 3 of C5: 63 bytes a line, one full run from red into blue
        {{21, 3, content::one_colour}, {0xFF, 0xC5, 0xFF, 0xC5, 0xFF, 0xC5}},
        // 64 x 2 of C5: 192 bytes a line, runs of 63, 63, 63 and 3
        {{64, 2, content::one_colour},
         {0xFF, 0xC5, 0xFF, 0xC5, 0xFF, 0xC5, 0xC3, 0xC5, 0xFF, 0xC5, 0xFF, 0xC5, 0xFF, 0xC5, 0xC3, 0xC5}},
    };
    for (const auto& [c, data] : worked) {
        SCOPED_TRACE(case_name(c));
        image_ptr image = make_case_image(c);
        save_pcx_file((dir / "out.pcx").c_str(), image.get());
        std::vector<uint8_t> expected = pcx_header(c.width, c.height);
        expected.insert(expected.end(), data.begin(), data.end());
        EXPECT_EQ(read_file(dir / "out.pcx"), expected);
    }
}

// netpbm's pcxtoppm and ImageMagick decode the files to the same pixels.
// Sides over 16384 are left out: pcxtoppm reads the header's xmax and ymax
// as signed (a file over 32768 wide is "invalid" to it) and Debian's
// ImageMagick policy stops at 16384.
TEST(PcxWriter, OtherReadersGetThePixelsBack) {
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

// A DC6-to-PCX run whose output name is a symlink to /dev/full.  The DC6
// files are built in code: frames with no run data, which leave the image
// all transparency colour.  A 3 x 2 image fits the stream's buffer, so the
// failure shows at the close; a 1024 x 1024 one (16 blocks) already fails
// at a write.
TEST(PcxWriter, FailedSaveReportsAndExitsOne) {
    SKIP_FOR_WINDOWS_TOOL("/dev/full and symbolic links are Linux's: a full disk on Windows is tested on a small tmpfs");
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
}

// A folder in the output's place cannot be opened for writing.  Windows' C
// library gives "Permission denied" for it.
TEST(PcxWriter, AFolderInTheOutputsPlaceIsRefused) {
    scratch_dir dir;
    write_file(dir / "walk.dc6", build_dc6(frames_of_sizes({{3, 2}})));
    ASSERT_EQ(mkdir((dir / "walk_NEW.pcx").c_str(), 0755), 0);
    const tool_run run = run_tool({"walk.dc6"}, dir.path);
    EXPECT_EQ(run.status, 1);
    const std::string reason = testing_windows_tool() ? "Permission denied" : "Is a directory";
    EXPECT_NE(run.output.find("image to create : 3 * 2 pixels\ncan't save walk_NEW.pcx: " + reason + "\n"),
              std::string::npos)
        << run.output;
}
