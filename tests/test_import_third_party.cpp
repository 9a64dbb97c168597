// Files written by netpbm and ImageMagick import with exactly the pixels that
// netpbm reads back from the same file.  The fixtures in fixtures/import/
// were made by make_fixtures.sh there (netpbm 11.1, ImageMagick 6.9.11) from
// the source images of make_sources.py, whose palettes have channels that
// are not multiples of 4 (1, 2, 3 / 200, 101, 50 / 253, 254, 255 ...).
#include <gtest/gtest.h>

#include "import_support.h"
#include "test_support.h"

namespace {

class third_party_file : public testing::TestWithParam<const char*> {};

TEST_P(third_party_file, imports_as_netpbm_reads_it) {
    const std::string path = fixture_path(std::string("import/") + GetParam());
    const rgb_image ours = import_with_ours(path);
    ASSERT_GT(ours.width, 0) << "refused";
    const rgb_image netpbm = import_with_netpbm(path);
    EXPECT_TRUE(ours == netpbm) << "ours:\n" << describe(ours) << "netpbm:\n" << describe(netpbm);
}

INSTANTIATE_TEST_SUITE_P(
    import, third_party_file,
    testing::Values(
        // netpbm: ppmtobmp (40- and 12-byte headers; 1, 4, 8, 24 bits)
        "nb_many8.bmp", "nb_many24.bmp", "nb_os2_8.bmp", "nb_os2_24.bmp", "nb_few4.bmp", "nb_two1.bmp",
        // ImageMagick: default BMP (124-byte header), BMP3, 32 bits with alpha
        "im_many24.bmp", "im_bmp3_24.bmp", "im_alpha32.bmp",
        // ppmtopcx: 8-bit with the end palette, 24-bit planes, 1-bit planes, packed 4-bit, 1-bit
        "np_many8.pcx", "np_many24.pcx", "np_few_planes.pcx", "np_few_packed.pcx", "np_two1.pcx",
        // ImageMagick PCX, 8-bit and 24-bit
        "im_many8.pcx", "im_many24.pcx",
        // ppmtotga: colour-mapped (24- and 16-bit entries), true colour, grey, raw and run-length
        "nt_many_map.tga", "nt_many_map_rle.tga", "nt_many_map16.tga", "nt_many24.tga", "nt_many24_rle.tga",
        "nt_grey.tga", "nt_grey_rle.tga"),
    [](const testing::TestParamInfo<const char*>& info) {
        std::string name = info.param;
        for (char& c : name)
            if (c == '.') c = '_';
        return name;
    });

// ImageMagick writes its palette BMPs run-length coded (RLE8), each line
// carrying its padding as a run of colour 0 past the width; netpbm refuses
// them.  Those runs are cut at the line's end, and the files give what
// ImageMagick itself reads from them.
TEST(import_imagemagick_rle8, reads_as_imagemagick_reads_it) {
    for (const char* name : {"im_many8.bmp", "im_bmp3_8.bmp"}) {
        const std::string path = fixture_path(std::string("import/") + name);
        const rgb_image ours = import_with_ours(path), theirs = import_with_imagemagick(path);
        EXPECT_TRUE(ours == theirs) << name << "\n" << describe(ours) << describe(theirs);
    }
}

}  // namespace
