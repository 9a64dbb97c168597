// Alpha in BMP and TGA files: a pixel of alpha 0 comes out of the reader as
// the transparency colour, whatever its colour, in every file that declares
// alpha (BMP: a non-zero alpha mask in a 56-byte or longer header, or
// BI_ALPHABITFIELDS; TGA: alpha bits in the descriptor of a 32-bit or
// 16-bit true-colour image, unless a TGA 2.0 extension area says the alpha
// is absent or to be ignored); any other alpha is opaque; a file whose
// alpha is 0 in every pixel, and a file that declares none, is opaque.
// Files built byte by byte here, and files ImageMagick writes taken through
// the whole tool.
#include <gtest/gtest.h>

#include "imaging/imaging.h"
#include "import_support.h"
#include "test_support.h"

namespace {

// In an expected picture: the transparency colour.
constexpr uint32_t T = 0xFFFFFFFF;

std::vector<uint8_t> le32s(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t v : values) append_le32(out, v);
    return out;
}
std::vector<uint8_t> le16s(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t v : values) append_le16(out, v);
    return out;
}

// The TGA 2.0 extension area (`size` in its first two bytes, `attributes`
// at 494) and the footer pointing at it, added to a file; `offset` moves
// the footer's pointer from where the area starts.
std::vector<uint8_t> with_extension(std::vector<uint8_t> file, int attributes, uint32_t size = 495,
                                    int64_t offset = 0, const char* signature = "TRUEVISION-XFILE.") {
    const uint32_t at = static_cast<uint32_t>(file.size());
    std::vector<uint8_t> area(495, 0);
    area[0] = uint8_t(size), area[1] = uint8_t(size >> 8);
    area[494] = uint8_t(attributes);
    file.insert(file.end(), area.begin(), area.end());
    append_le32(file, static_cast<uint32_t>(at + offset));
    append_le32(file, 0);
    file.insert(file.end(), signature, signature + 18);
    return file;
}

struct alpha_case {
    const char* what;
    const char* extension;
    std::vector<uint8_t> file;
    int width, height;
    std::vector<uint32_t> expected;  // rows from the top; T: transparent
};

// BMP pixels are stored bottom-up unless the height is negative; these
// are one row, but for the case that needs three.
const uint32_t rgba_masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
std::vector<uint32_t> masks_of(const uint32_t (&m)[4]) { return {m[0], m[1], m[2], m[3]}; }

std::vector<alpha_case> bmp_cases() {
    const std::vector<uint32_t> rgba = masks_of(rgba_masks);
    return {
        {"V5, 32-bit bit fields: alpha 0 is transparent whatever the colour, 1 and 255 opaque",
         "bmp",
         bmp_file(124, 5, 1, 32, 3, {}, le32s({0x00000000, 0x00123456, 0x01123456, 0xFF654321, 0x80FF00FF}), rgba),
         5, 1,
         {T, T, 0x123456, 0x654321, 0xFF00FF}},
        {"V4, 32-bit BI_RGB with an alpha mask",
         "bmp", bmp_file(108, 2, 1, 32, 0, {}, le32s({0x00ABCDEF, 0x7FABCDEF}), {0, 0, 0, 0xFF000000}), 2, 1,
         {T, 0xABCDEF}},
        {"56-byte header, 16-bit 4-4-4-4",
         "bmp", bmp_file(56, 2, 1, 16, 3, {}, le16s({0x0FFF, 0x1F00}), {0x0F00, 0x00F0, 0x000F, 0xF000}), 2, 1,
         {T, 0xFF0000}},
        {"40-byte header, BI_ALPHABITFIELDS, alpha in the low byte",
         "bmp",
         bmp_file(40, 2, 1, 32, 6, {}, le32s({0x12345600, 0x12345601}), {0xFF000000, 0x00FF0000, 0x0000FF00, 0xFF}),
         2, 1,
         {T, 0x123456}},
        {"BI_ALPHABITFIELDS, 16-bit 1-5-5-5",
         "bmp",
         bmp_file(40, 2, 1, 16, 6, {}, le16s({0x7FFF, 0x8000 | 31 << 10}), {0x7C00, 0x03E0, 0x001F, 0x8000}), 2, 1,
         {T, 0xFF0000}},
        {"the only pixel of alpha 1 in the last row stored (the top one)",
         "bmp", bmp_file(124, 1, 3, 32, 3, {}, le32s({0x00111111, 0x00222222, 0x01333333}), rgba), 1, 3,
         {0x333333, T, T}},
        {"alpha 0 in every pixel: opaque",
         "bmp", bmp_file(124, 3, 1, 32, 3, {}, le32s({0x00123456, 0x00000000, 0x00FF00FF}), rgba), 3, 1,
         {0x123456, 0x000000, 0xFF00FF}},
        {"an alpha mask of 0: no alpha",
         "bmp", bmp_file(124, 2, 1, 32, 3, {}, le32s({0x00123456, 0x01654321}), {0xFF0000, 0xFF00, 0xFF, 0}), 2, 1,
         {0x123456, 0x654321}},
        {"40-byte BI_RGB header: no alpha, whatever the top byte",
         "bmp", bmp_file(40, 2, 1, 32, 0, {}, le32s({0x00123456, 0xFF654321})), 2, 1, {0x123456, 0x654321}},
        {"40-byte BI_BITFIELDS header: three masks, no alpha",
         "bmp", bmp_file(40, 2, 1, 32, 3, {}, le32s({0x00123456, 0xFF654321}), {0xFF0000, 0xFF00, 0xFF}), 2, 1,
         {0x123456, 0x654321}},
        {"52-byte header: three masks, no alpha",
         "bmp", bmp_file(52, 2, 1, 32, 3, {}, le32s({0x00123456, 0xFF654321}), {0xFF0000, 0xFF00, 0xFF}), 2, 1,
         {0x123456, 0x654321}},
        {"24-bit pixels under an alpha mask: no alpha bits, opaque",
         "bmp", bmp_file(124, 1, 1, 24, 0, {}, {0x56, 0x34, 0x12, 0}, rgba), 1, 1, {0x123456}},
    };
}

std::vector<alpha_case> tga_cases() {
    // B, G, R, A pixels; rows from the top (descriptor 0x20) unless said.
    const std::vector<uint8_t> four = {0, 0, 0, 0, 0x56, 0x34, 0x12, 0, 0x56, 0x34, 0x12, 1, 0x21, 0x43, 0x65, 255};
    const std::vector<uint32_t> four_out = {T, T, 0x123456, 0x654321};
    const std::vector<uint32_t> four_opaque = {0x000000, 0x123456, 0x123456, 0x654321};
    const std::vector<uint8_t> zero_alpha = {0x56, 0x34, 0x12, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> tga32 = tga_file(2, 4, 1, 32, 0x28, four);
    // Run-length: a run of 2 black of alpha 0, then 2 raw pixels of alpha
    // 0x80 and 0; bottom-up, the first stored row is the bottom one.
    const std::vector<uint8_t> packets = {0x81, 0, 0, 0, 0, 0x01, 1, 2, 3, 0x80, 4, 5, 6, 0};
    std::vector<uint8_t> sixteen = le16s({31 << 10, 0x8000 | 31 << 10, 0x7FFF});
    return {
        {"32-bit raw, 8 alpha bits", "tga", tga32, 4, 1, four_out},
        {"32-bit run-length, rows from the bottom",
         "tga", tga_file(10, 2, 2, 32, 0x08, packets), 2, 2, {0x030201, T, T, T}},
        {"32-bit run-length, rows from the top",
         "tga", tga_file(10, 2, 2, 32, 0x28, packets), 2, 2, {T, T, 0x030201, T}},
        {"32-bit, no alpha bits in the descriptor: opaque", "tga", tga_file(2, 4, 1, 32, 0x20, four), 4, 1,
         four_opaque},
        {"32-bit, alpha 0 in every pixel: opaque", "tga", tga_file(2, 2, 1, 32, 0x28, zero_alpha), 2, 1,
         {0x123456, 0x000000}},
        {"32-bit run-length, alpha 0 in every pixel: opaque",
         "tga", tga_file(10, 2, 1, 32, 0x28, {0x01, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0}), 2, 1, {0x123456, 0x000000}},
        {"16-bit with the attribute bit", "tga", tga_file(2, 3, 1, 16, 0x21, sixteen), 3, 1, {T, 0xFF0000, T}},
        {"16-bit, no alpha bits in the descriptor: opaque", "tga", tga_file(2, 3, 1, 16, 0x20, sixteen), 3, 1,
         {0xFF0000, 0xFF0000, 0xFFFFFF}},
        {"15-bit pixels have no attribute bit: opaque", "tga", tga_file(2, 3, 1, 15, 0x21, sixteen), 3, 1,
         {0xFF0000, 0xFF0000, 0xFFFFFF}},
        {"16-bit, the attribute bit 0 everywhere: opaque", "tga",
         tga_file(10, 2, 1, 16, 0x21, {0x81, 0xFF, 0x7F}), 2, 1, {0xFFFFFF, 0xFFFFFF}},
        {"colour map of 32-bit entries: their alpha is not used",
         "tga", tga_file(1, 2, 1, 8, 0x28, {1, 0}, 0, 2, 32, {1, 2, 3, 0, 50, 101, 200, 0}), 2, 1,
         {0xC86532, 0x030201}},
        // The TGA 2.0 extension area's attributes type.
        {"extension: 0, no alpha", "tga", with_extension(tga32, 0), 4, 1, four_opaque},
        {"extension: 1, undefined alpha to ignore", "tga", with_extension(tga32, 1), 4, 1, four_opaque},
        {"extension: 2, undefined alpha to keep", "tga", with_extension(tga32, 2), 4, 1, four_opaque},
        {"extension: 3, alpha", "tga", with_extension(tga32, 3), 4, 1, four_out},
        {"extension: 4, premultiplied alpha", "tga", with_extension(tga32, 4), 4, 1, four_out},
        {"extension: 5 (reserved) leaves the descriptor's alpha", "tga", with_extension(tga32, 5), 4, 1, four_out},
        {"extension: offset 0, no area", "tga", with_extension(tga32, 0, 495, -int64_t(tga32.size())), 4, 1,
         four_out},
        {"extension: an area shorter than 495 bytes is passed over", "tga", with_extension(tga32, 0, 494), 4, 1,
         four_out},
        {"extension: an area reaching into the footer is passed over", "tga", with_extension(tga32, 0, 495, 1), 4, 1,
         four_out},
        {"extension: an area inside the header is passed over", "tga",
         with_extension(tga32, 0, 495, 4 - int64_t(tga32.size())), 4, 1, four_out},
        {"extension: a footer without the signature's dot is no footer", "tga",
         with_extension(tga32, 0, 495, 0, "TRUEVISION-XFILE\0\0"), 4, 1, four_out},
    };
}

}  // namespace

TEST(ImportAlpha, HandMadeBmpAndTga) {
    std::vector<alpha_case> cases = bmp_cases();
    for (alpha_case& c : tga_cases()) cases.push_back(std::move(c));
    for (const uint32_t transparent : {0xFF00FFu, 0x102030u}) {
        for (const alpha_case& c : cases) {
            rgb_image expected = {c.width, c.height, c.expected};
            for (uint32_t& p : expected.pixels)
                if (p == T) p = transparent;
            const image_ptr image = decode_bytes(c.extension, c.file, transparent);
            ASSERT_TRUE(image) << c.what;
            const rgb_image got = to_rgb(image.get());
            EXPECT_TRUE(got == expected) << c.what << "\n" << describe(got);
        }
    }
}

namespace {

// What ImageMagick reads from a file, by our rule: RGB, or the
// transparency colour where alpha is 0 (in BMP and TGA, only if alpha is
// not 0 everywhere; PNG's alpha is taken as it is).
rgb_image expected_by_alpha(const std::string& path, uint32_t transparent, bool zeroed_alpha_is_opaque) {
    const tool_run size = run_shell("/usr/bin/identify -format '%w %h' " + shell_quote(path));
    rgb_image out;
    if (std::sscanf(size.output.c_str(), "%d %d", &out.width, &out.height) != 2) return out;
    const tool_run raw = run_shell("/usr/bin/convert " + shell_quote(path) + " -depth 8 rgba:-");
    const std::string& b = raw.output;
    if (b.size() != size_t(out.width) * out.height * 4) return {};
    bool alpha = !zeroed_alpha_is_opaque;
    for (size_t i = 3; i < b.size(); i += 4) alpha |= b[i] != 0;
    for (size_t i = 0; i < b.size(); i += 4) {
        const uint32_t rgb = uint32_t(uint8_t(b[i])) << 16 | uint32_t(uint8_t(b[i + 1])) << 8 | uint8_t(b[i + 2]);
        out.pixels.push_back(alpha && b[i + 3] == 0 ? transparent : rgb);
    }
    return out;
}

}  // namespace

// Files ImageMagick writes (a BMP with a 124-byte header and an alpha mask,
// a 32-bit TGA with 8 alpha bits, a PNG palette with tRNS and an RGBA PNG),
// through the whole tool to DC6 and back to PCX: alpha 0 comes back as the
// transparency colour.
TEST(ImportAlpha, ImageMagickFilesThroughTheTool) {
    struct picture_case {
        const char* what;
        const char* drawing;  // ImageMagick's arguments before the output name
    };
    const std::vector<picture_case> pictures = {
        {"transparent black background", "-size 40x30 xc:none -fill '#123456' -draw 'circle 20,15 20,5'"},
        {"alpha 0 under a colour that is not the transparency colour",
         "-size 40x30 xc:'rgba(0,200,0,0)' -fill '#ABCDEF' -draw 'rectangle 5,5 30,20'"},
        {"partial alpha: 0, 1, 128 and 255",
         "-size 40x30 xc:none -fill 'rgba(200,10,10,0.5)' -draw 'rectangle 0,0 19,29' "
         "-fill 'rgba(10,10,200,0.004)' -draw 'rectangle 20,0 29,29' -fill '#0A0B0C' -draw 'rectangle 30,0 39,9'"},
        {"alpha 0 in every pixel: opaque in BMP and TGA, transparent in PNG",
         "-size 40x30 xc:'rgba(0,200,0,0)' -fill 'rgba(50,60,70,0)' -draw 'rectangle 5,5 30,20'"},
    };
    struct colour_case {
        std::vector<std::string> option;
        uint32_t colour;
    };
    const std::vector<colour_case> colours = {{{}, 0xFF00FF}, {{"-trans", "000000"}, 0x000000}};
    struct output_case {
        const char* extension;
        const char* format;  // ImageMagick's prefix for the output
    };
    // ImageMagick's default PNG here is a palette with tRNS; PNG32 is RGBA.
    const std::vector<output_case> outputs = {{"bmp", ""}, {"tga", ""}, {"png", ""}, {"png", "PNG32:"}};
    for (const auto& [extension, format] : outputs) {
        for (const picture_case& p : pictures) {
            scratch_dir dir;
            const std::string name = std::string("walk.") + extension;
            // -auto-orient: ImageMagick's TGA otherwise stores the rows top
            // first under a bottom-left origin (see the README).
            ASSERT_TRUE(run_command("cd " + shell_quote(dir.path) + " && /usr/bin/convert " + p.drawing +
                                    " -auto-orient " + format + name))
                << p.drawing;
            for (const colour_case& c : colours) {
                const std::string what =
                    std::string(format) + extension + ": " + p.what + (c.option.empty() ? "" : " -trans");
                const rgb_image expected = expected_by_alpha(dir / name, c.colour, std::string(extension) != "png");
                ASSERT_GT(expected.width, 0) << what;
                std::vector<std::string> there = {name}, back = {"walk.dc6"};
                there.insert(there.end(), c.option.begin(), c.option.end());
                back.insert(back.end(), c.option.begin(), c.option.end());
                ASSERT_EQ(run_tool(there, dir.path).status, 0) << what;
                ASSERT_EQ(run_tool(back, dir.path).status, 0) << what;
                const rgb_image got = import_with_netpbm(dir / "walk_NEW.pcx");
                EXPECT_TRUE(got == expected) << what << "\n" << describe(got) << "expected\n" << describe(expected);
            }
        }
    }
}
