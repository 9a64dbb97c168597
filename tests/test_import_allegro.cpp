// For the files Allegro's own loaders read correctly (24-bit files, and
// 8-bit files whose palette channels are all among 0, 4, ..., 60 and 255,
// the values its 6-bit palette keeps) our readers give Allegro's result:
// load_bitmap, 8-bit pixels mapped through its palette scaled with
// _rgb_scale_6.  The fixtures are those of fixtures/import/make_fixtures.sh
// (netpbm and ImageMagick); the *_safe* files come from safe.ppm, whose
// channels are all such values.
#include <gtest/gtest.h>

#include "import_support.h"
#include "test_support.h"

namespace {

TEST(import_matches_allegro, on_files_allegro_reads_correctly) {
    for (const char* name : {"nb_many24.bmp", "nb_os2_24.bmp", "im_bmp3_24.bmp", "nb_safe8.bmp", "np_many24.pcx",
                             "im_many24.pcx", "np_safe8.pcx", "nt_many24.tga", "nt_many24_rle.tga",
                             "nt_safe_map.tga"}) {
        const std::string path = fixture_path(std::string("import/") + name);
        const rgb_image allegro = import_with_allegro(path);
        ASSERT_GT(allegro.width, 0) << name << ": Allegro refused it";
        const rgb_image ours = import_with_ours(path);
        EXPECT_TRUE(ours == allegro) << name << "\nours:\n" << describe(ours) << "Allegro:\n" << describe(allegro);
    }
}

}  // namespace
