// Files written without loss from the source pictures of fixtures/import/
// (many.ppm, safe.ppm; make_fixtures.sh there says how: netpbm and
// ImageMagick) import as exactly the picture they were written from, and
// the BMP and PCX files also as ImageMagick reads them: 24-bit BMP, PCX and
// TGA, plain and run-length, and 8-bit palette files of each type.
// ImageMagick 6 reads netpbm's TGA files (origin bottom-left, rows stored
// bottom first) upside down, so TGA is held to the picture alone.
// (test_import_third_party.cpp compares a wider table with netpbm.)
#include <gtest/gtest.h>

#include "import_support.h"
#include "test_support.h"

namespace {

TEST(import_matches_source, lossless_files_give_the_pictures_they_were_written_from) {
    const std::vector<std::pair<const char*, const char*>> files = {
        {"nb_many24.bmp", "many.ppm"},  {"nb_os2_24.bmp", "many.ppm"},     {"im_bmp3_24.bmp", "many.ppm"},
        {"nb_safe8.bmp", "safe.ppm"},   {"np_many24.pcx", "many.ppm"},     {"im_many24.pcx", "many.ppm"},
        {"np_safe8.pcx", "safe.ppm"},   {"nt_many24.tga", "many.ppm"},     {"nt_many24_rle.tga", "many.ppm"},
        {"nt_safe_map.tga", "safe.ppm"},
    };
    scratch_dir dir;
    for (const auto& [name, source] : files) {
        SCOPED_TRACE(name);
        const std::string path = fixture_path(std::string("import/") + name);
        const rgb_image ours = import_with_ours(path);
        ASSERT_GT(ours.width, 0) << "refused";
        // The sources are plain (text) PPM; ppmtoppm writes them raw.
        ASSERT_TRUE(run_command("ppmtoppm < " + shell_quote(fixture_path(std::string("import/") + source)) + " > " +
                                shell_quote(dir / "picture.ppm")));
        const rgb_image picture = read_ppm(dir / "picture.ppm");
        EXPECT_TRUE(ours == picture) << "ours:\n" << describe(ours) << "picture:\n" << describe(picture);
        if (std::string(name).find(".tga") != std::string::npos) continue;
        const rgb_image magick = import_with_imagemagick(path);
        EXPECT_TRUE(ours == magick) << "ours:\n" << describe(ours) << "ImageMagick:\n" << describe(magick);
    }
}

}  // namespace
