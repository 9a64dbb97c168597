// LBM and PNG import: exact colours against netpbm, and crafted files that
// are easy to misread (runs, rows, palettes and chunks that overrun what
// holds them, sizes that overflow), which are either read exactly or
// refused.  How the import compares with the tool's earlier loaders, where
// they were right: test_lbm_decoder.cpp (their outputs kept in the goldens).
//
// Fixtures in tests/fixtures/lbm_png/, all made by make_fixtures.sh there:
//   ilbm_*.lbm   netpbm's ppmtoilbm (ilbm_sixteen_raw with -cmethod none,
//                ilbm_256 with -maxplanes 8, ilbm_ham6 with -ham6: HAM6
//                pixels, each changing one channel of the one on its
//                left), from pictures made in code
//                whose palettes have channels that are not multiples of 4;
//   png_*.png    netpbm's pnmtopng (png_grey through ppmtopgm,
//                png_seven_trns with -transparent, png_seven_interlaced
//                with -interlace), png_magick_gamma.png
//                from ImageMagick with gAMA 1.0 and cHRM, png8_magick.png
//                ImageMagick's PNG8 (gAMA, cHRM and bKGD too);
//   *_kept.*     only colours a 6-bit palette keeps (0, 4, ... 60, 255);
//   crafted_*    make_crafted.py, byte by byte (what each one holds is
//                written there and below).
#include <gtest/gtest.h>

#include "base/file_io.h"
#include "imaging/image_readers.h"
#include "import_support.h"
#include "test_support.h"

namespace {

const std::string fixtures = "lbm_png/";

image_ptr import_fixture(const std::string& name) {
    image_ptr image;
    const std::string path = fixture_path(fixtures + name);
    EXPECT_EQ(load_image_file(path.c_str(), image), load_status::loaded) << name;
    return image;
}

// What netpbm decodes from a fixture, as a PPM.  A PNG pixel whose alpha
// is 0 is pink, the default transparency colour, as the import makes it
// (these fixtures' alpha is 0 or full, so pngtopnm's mix gives just that).
rgb_image netpbm_pixels(const std::string& name, const scratch_dir& dir) {
    const std::string path = fixture_path(fixtures + name);
    const bool lbm = name.substr(name.size() - 4) == ".lbm";
    const std::string command = std::string(lbm ? "ilbmtoppm '" : "pngtopnm -mix -background=rgb:ff/00/ff '") + path +
                                "' | ppmtoppm > '" + (dir / "netpbm.ppm") + "'";
    if (!run_command(command)) throw std::runtime_error("netpbm failed on " + name);
    return read_ppm(dir / "netpbm.ppm");
}

void expect_same_pixels(const rgb_image& got, const rgb_image& expected) {
    ASSERT_EQ(got.width, expected.width);
    ASSERT_EQ(got.height, expected.height);
    EXPECT_TRUE(got.pixels == expected.pixels);
}

}  // namespace

TEST(LbmPngImport, ThirdPartyFilesGiveNetpbmsPixels) {
    scratch_dir dir;
    for (const char* name :
         {"ilbm_seven.lbm", "ilbm_sixteen_raw.lbm", "ilbm_256.lbm", "ilbm_kept.lbm", "ilbm_ham6.lbm", "png_seven.png",
          "png_256.png", "png_kept.png", "png_rgb.png", "png_grey.png", "png_seven_trns.png", "png_magick_gamma.png",
          "png8_magick.png", "png_seven_interlaced.png"}) {
        SCOPED_TRACE(name);
        image_ptr image = import_fixture(name);
        ASSERT_TRUE(image);
        expect_same_pixels(to_rgb(image.get()), netpbm_pixels(name, dir));
    }
}

// An 8-bit file's palette arrives exact in image_palette (ilbm_seven's CMAP
// starts (1, 2, 3), (255, 255, 255), (129, 66, 255), as ppmtoilbm sorted it).
TEST(LbmPngImport, PaletteIsTheFilesOwn) {
    image_ptr image = import_fixture("ilbm_seven.lbm");
    ASSERT_TRUE(image);
    EXPECT_EQ(image_palette[0].red, 1);
    EXPECT_EQ(image_palette[0].green, 2);
    EXPECT_EQ(image_palette[0].blue, 3);
    EXPECT_EQ(image_palette[2].red, 129);
    EXPECT_EQ(image_palette[2].blue, 255);
    EXPECT_EQ(image_palette[7].red, 0);  // past the 7 entries
}

// Crafted files that are valid, or valid enough for netpbm, whose layout
// is easy to misread; they load exactly.
//   crafted_pbm_padded:   chunky 5 x 3, rows padded to 6 bytes (copying
//                         whole stored rows would write past the last);
//   crafted_pbm_unpadded: the same picture with 5-byte rows, as netpbm
//                         reads PBM (taken as padded, it reads out of step);
//   crafted_ilbm_pad_bits: 1 x 2, 2 planes, every bit of each plane row set
//                         padding included (the padding bits are no
//                         pixels of the 1-pixel row);
//   crafted_cmap_300:     a CMAP of 300 entries, more than a palette holds;
//   crafted_masked:       an ILBM with a mask plane after each row's
//                         planes (not the next row);
//   crafted_ehb:          extra-half-brite (CAMG 0x80), 6 planes and a
//                         32-entry CMAP: indices 32-63, past the CMAP, are
//                         colours 0-31 halved.
TEST(LbmPngImport, CraftedFilesLoadExactly) {
    scratch_dir dir;
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"crafted_pbm_padded.lbm", "crafted_pbm_unpadded.lbm"},
        {"crafted_pbm_unpadded.lbm", "crafted_pbm_unpadded.lbm"},
        {"crafted_ilbm_pad_bits.lbm", "crafted_ilbm_pad_bits.lbm"},
        {"crafted_cmap_300.lbm", "crafted_cmap_300.lbm"},
        {"crafted_masked.lbm", "crafted_masked.lbm"},
        {"crafted_ehb.lbm", "crafted_ehb.lbm"},
    };
    for (const auto& [name, netpbm_reads] : cases) {
        SCOPED_TRACE(name);
        image_ptr image = import_fixture(name);
        ASSERT_TRUE(image);
        expect_same_pixels(to_rgb(image.get()), netpbm_pixels(netpbm_reads, dir));
    }
}

// Crafted files that would lead a trusting reader to write out of bounds,
// crash or spin, refused through the tool (a separate process, so a crash
// would show as a failed run rather than end the suite):
//   crafted_run_past_row:  a ByteRun1 run of 128 bytes in a 2-byte row;
//   crafted_cmap_past_end: a CMAP claiming 0x7FFFFFF0 bytes, far past the
//                          file and any palette;
//   crafted_long_skip:     a chunk claiming 0xFFFFFFF0 bytes, past the file;
//   crafted_png_wrap:      8-bit 65536 x 65537, whose byte count wraps to
//                          64 KiB in 32 bits;
//   crafted_png_no_bitmap: 8-bit 1000000 x 1000000, for which no block
//                          can be had.
// The PNG files are refused on their size, before anything is allocated.
TEST(LbmPngImport, CraftedFilesAreRefused) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"crafted_run_past_row.lbm", "can't load walk.lbm\n"},
        {"crafted_cmap_past_end.lbm", "can't load walk.lbm\n"},
        {"crafted_long_skip.lbm", "can't load walk.lbm\n"},
        {"crafted_png_wrap.png", "can't create internal truecolor image\n"},
        {"crafted_png_no_bitmap.png", "can't create internal truecolor image\n"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        scratch_dir dir;
        const std::string walk = name.substr(name.size() - 4) == ".lbm" ? "walk.lbm" : "walk.png";
        write_file(dir / walk, read_file(fixture_path(fixtures + name)));
        const tool_run run = run_tool({walk}, dir.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(output_tail(run.output, message.size()), message);
        EXPECT_FALSE(file_exists(dir / "walk.dc6"));
    }
}

// Damaged copies of the third-party files, made here: cut at several
// points, a ByteRun1 run stretched past its row, dimensions of zero, a PNG
// byte changed under its chunk's CRC.  Each
// is refused (null), never decoded from bytes past the end.
TEST(LbmPngImport, DamagedFilesAreRefused) {
    for (const char* name : {"ilbm_seven.lbm", "ilbm_sixteen_raw.lbm", "png_seven.png", "png_rgb.png"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> whole = read_file(fixture_path(fixtures + name));
        const bool lbm = std::string(name).find(".lbm") != std::string::npos;
        auto read = [&](const std::vector<uint8_t>& bytes) { return decode_bytes(lbm ? "lbm" : "png", bytes); };
        ASSERT_TRUE(read(whole));
        // LBM: the last byte is the BODY's pad byte, which may be missing.
        const size_t last_needed = lbm ? whole.size() - 2 : whole.size() - 1;
        for (size_t cut : {size_t(0), size_t(4), size_t(11), size_t(20), size_t(40), size_t(50), whole.size() / 2,
                           last_needed}) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            const std::vector<uint8_t> head(whole.begin(), whole.begin() + static_cast<long>(cut));
            EXPECT_FALSE(read(head));
        }
        if (lbm) {
            std::vector<uint8_t> zero_width = whole;
            zero_width[20] = zero_width[21] = 0;  // BMHD width
            EXPECT_FALSE(read(zero_width));
        } else {
            std::vector<uint8_t> zero_height = whole;
            for (int i = 20; i < 24; ++i) zero_height[i] = 0;  // IHDR height
            EXPECT_FALSE(read(zero_height));
            ASSERT_GT(whole.size(), 32u);
            std::vector<uint8_t> bad_crc = whole;
            bad_crc.at(bad_crc.size() - 20) ^= 1;  // in the last IDAT (IEND is the last 12 bytes)
            EXPECT_FALSE(read(bad_crc));
        }
    }
    // ilbm_seven's first BODY byte is a literal run's count; 0x81 makes it a
    // 128-byte repeat in a 2-byte row.
    std::vector<uint8_t> long_run = read_file(fixture_path(fixtures + "ilbm_seven.lbm"));
    const size_t body = 0x4E;
    ASSERT_EQ(std::string(long_run.begin() + body - 8, long_run.begin() + body - 4), "BODY");
    long_run[body] = 0x81;
    EXPECT_FALSE(decode_bytes("lbm", long_run));
}
