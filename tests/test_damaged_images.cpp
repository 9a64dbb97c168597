// Damaged PNG files are refused with "can't load <file>", read no byte
// past the file (the sanitizer build runs the same tests on a sanitized
// tool), leak nothing and leave no DC6 file behind.
//
// Fixtures in fixtures/damaged/:
//   png_cut_in_ihdr_crc.png  a fuzzer's input minimised with libFuzzer's
//                            -minimize_crash, 29 bytes: the PNG signature
//                            and IHDR's length, type and 13 data bytes, its
//                            CRC missing, so that the chunk walk would start
//                            past the end of the file.
//   png_bad_deflate.png      lbm_png/png_rgb.png with the first deflate
//                            block of IDAT given the reserved type 3 and the
//                            chunk's CRC made right again (a few lines of
//                            Python with zlib.crc32): every chunk passes the
//                            checks made when the file is opened, and the
//                            decoder stops while inflating the rows, the
//                            image it was filling given back (the sanitizer
//                            build's leak check sees it).
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

struct damaged_image {
    const char* label;
    std::string name;  // the file name the tool is given
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> first_bytes(const std::string& fixture, size_t size) {
    std::vector<uint8_t> bytes = read_file(fixture_path(fixture));
    bytes.resize(size);
    return bytes;
}

}  // namespace

TEST(DamagedImage, PngCutInItsHeaderOrWithABrokenStreamIsRefused) {
    std::vector<damaged_image> cases = {
        {"fuzzer's png cut in the IHDR CRC", "cut.png", read_file(fixture_path("damaged/png_cut_in_ihdr_crc.png"))},
        {"png with a broken deflate stream", "deflate.png", read_file(fixture_path("damaged/png_bad_deflate.png"))},
    };
    // The same cut at every length from the end of IHDR's data to just
    // before the end of its CRC, from a sound file (netpbm, lbm_png/).
    for (size_t size = 29; size <= 32; ++size)
        cases.push_back({"png_rgb.png cut in the IHDR CRC", "cut" + std::to_string(size) + ".png",
                         first_bytes("lbm_png/png_rgb.png", size)});
    for (const damaged_image& c : cases) {
        SCOPED_TRACE(c.label + (" as " + c.name));
        scratch_dir dir;
        write_file(dir / c.name, c.bytes);
        const tool_run r = run_tool({c.name}, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, banner + "can't load " + c.name + "\n");
        EXPECT_FALSE(file_exists(dir / (c.name.substr(0, c.name.size() - 4) + ".dc6")));
    }
}
