// Every route on one large picture, many bands deep, with the pool's
// threads at work: the picture comes back byte for byte whichever format
// and route it takes.  test.sh runs these under ThreadSanitizer too.
//
// The picture is seeded_picture (runs of pink, transparent, between opaque
// runs), 2000 x 1536 so that TGA packets of 128 pixels run on from one line
// into the next; it is saved by the tool's own PCX writer, and as a 24-bit
// BMP and raw and run-length TGAs (bmp_file, tga_file, rows bottom-up);
// the PNG is the one the tool writes.
#include <gtest/gtest.h>

#include <cstdio>

#include "import_support.h"
#include "test_support.h"

namespace {

constexpr int width = 2000, height = 1536;

// The picture's rows bottom-up, B, G, R, each row padded to 4 bytes when
// `padded` (BMP), as TGA and BMP store them.
std::vector<uint8_t> bottom_up_bgr(const rgb_image& picture, bool padded) {
    std::vector<uint8_t> bytes;
    for (int y = picture.height - 1; y >= 0; --y) {
        for (int x = 0; x < picture.width; ++x) {
            const uint32_t p = picture.pixels[size_t(y) * picture.width + x];
            bytes.insert(bytes.end(), {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16)});
        }
        while (padded && bytes.size() % 4) bytes.push_back(0);
    }
    return bytes;
}

// TGA run-length data of raw packets of 128 pixels (the last one shorter).
std::vector<uint8_t> raw_packets(const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> packets;
    for (size_t at = 0; at < pixels.size(); at += 128 * 3) {
        const size_t n = std::min<size_t>(128, (pixels.size() - at) / 3);
        packets.push_back(uint8_t(n - 1));
        packets.insert(packets.end(), pixels.begin() + long(at), pixels.begin() + long(at + 3 * n));
    }
    return packets;
}

}  // namespace

TEST(LargePicture, EveryRouteGivesThePictureBackByteForByte) {
    scratch_dir dir;
    const image_ptr image = seeded_picture(width, height, 21);
    save_pcx_file((dir / "walk.pcx").c_str(), image.get());
    const std::vector<uint8_t> pcx = read_file(dir / "walk.pcx");
    const std::vector<uint8_t> stored = bottom_up_bgr(to_rgb(image.get()), false);
    write_file(dir / "bmp.bmp", bmp_file(40, width, height, 24, 0, {}, bottom_up_bgr(to_rgb(image.get()), true)));
    write_file(dir / "raw.tga", tga_file(2, width, height, 24, 0x00, stored));
    write_file(dir / "rle.tga", tga_file(10, width, height, 24, 0x00, raw_packets(stored)));

    ASSERT_EQ(run_tool({"walk.pcx"}, dir.path).status, 0);
    const std::vector<uint8_t> dc6 = read_file(dir / "walk.dc6");
    for (const char* name : {"bmp.bmp", "raw.tga", "rle.tga"}) {
        EXPECT_EQ(run_tool({name}, dir.path).status, 0) << name;
        const std::string out = std::string(name).substr(0, 3) + ".dc6";
        EXPECT_TRUE(read_file(dir / out) == dc6) << name;
    }

    // Back to images, whole and as a page, PCX and PNG.
    EXPECT_EQ(run_tool({"walk.dc6"}, dir.path).status, 0);
    EXPECT_TRUE(read_file(dir / "walk_NEW.pcx") == pcx);
    EXPECT_EQ(run_tool({"walk.dc6", "-page"}, dir.path).status, 0);
    EXPECT_TRUE(read_file(dir / page_name("walk", 1, 1, "_NEW.pcx")) == pcx);
    EXPECT_EQ(run_tool({"walk.dc6", "-png"}, dir.path).status, 0);
    EXPECT_EQ(run_tool({"walk.dc6", "-page", "-png"}, dir.path).status, 0);
    EXPECT_TRUE(read_file(dir / page_name("walk", 1, 1, "_NEW.png")) == read_file(dir / "walk_NEW.png"));

    // The PNG, as an image and as a page, and the PCX page, to DC6 again.
    ASSERT_EQ(std::rename((dir / "walk_NEW.png").c_str(), (dir / "png.png").c_str()), 0);
    EXPECT_EQ(run_tool({"png.png"}, dir.path).status, 0);
    EXPECT_TRUE(read_file(dir / "png.dc6") == dc6);
    scratch_dir pcx_pages, png_pages;
    write_file(pcx_pages / page_name("walk", 1, 1), pcx);
    write_file(png_pages / page_name("walk", 1, 1, ".png"), read_file(dir / "png.png"));
    EXPECT_EQ(run_tool({"walk.bmp", "-page"}, pcx_pages.path).status, 0);
    EXPECT_EQ(run_tool({"walk.bmp", "-page", "-png"}, png_pages.path).status, 0);
    EXPECT_TRUE(read_file(pcx_pages / "walk.dc6") == dc6);
    EXPECT_TRUE(read_file(png_pages / "walk.dc6") == dc6);
}
