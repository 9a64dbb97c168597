// Our ILBM/PBM decoder (imaging/lbm_decoder.h), and LBM files through the
// tool (LBM -> DC6 -> PCX, both runs of the built tool):
//   - every kind netpbm's ilbmtoppm reads gives its pixels, with the mask
//     it writes (-maskfile) applied on top, since it leaves masked pixels
//     as they are;
//   - the kinds it does not read (PBM, 32 planes, a transparent index in a
//     PBM) and the rules it does not follow (the pixel left of a HAM row)
//     give the pixels of files written here byte by byte;
//   - every file the reference build converted gives the pixels of its DC6
//     file in the goldens, its transparent pixels apart;
//   - damaged files are refused.
// Inputs: tests/golden/lbm/ (made by make_inputs.sh there: ppmtoilbm, and
// crafted.py for what it cannot write) and tests/fixtures/lbm_png/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "imaging/image_readers.h"
#include "imaging/lbm_decoder.h"
#include "import_support.h"
#include "test_support.h"

namespace {

constexpr uint32_t pink = 0xFF00FF;

std::string lbm_input(const std::string& name) {
    return name.rfind("crafted_", 0) == 0 || name.rfind("ilbm_", 0) == 0
               ? fixture_path("lbm_png/" + name)
               : std::string(TILEWRIGHT_FIXTURES) + "/../golden/lbm/" + name;
}

// The decoder's picture, read `band` rows at a time; width 0 when refused.
rgb_image decode(const std::vector<uint8_t>& file, uint32_t transparent = pink, uint32_t band = 3) {
    lbm_decoder d;
    if (!lbm_open(file.data(), file.size(), transparent, d)) return {};
    rgb_image out;
    out.width = static_cast<int>(d.width);
    out.height = static_cast<int>(d.height);
    out.pixels.assign(size_t(d.width) * d.height, 0xDEADBEEF);
    for (uint32_t y = 0; y < d.height; y += band) {
        const uint32_t count = std::min(band, d.height - y);
        if (!lbm_read_rows(d, out.pixels.data() + size_t(y) * d.width, d.width, count)) return {};
    }
    return out;
}

// ilbmtoppm's pixels, with every pixel of its mask (when it writes one)
// made `transparent`.
rgb_image netpbm_with_mask(const std::string& path, uint32_t transparent) {
    scratch_dir dir;
    const std::string mask = dir / "mask.pbm";
    if (!run_command("ilbmtoppm -maskfile " + shell_quote(mask) + " " + shell_quote(path) + " | ppmtoppm > " +
                     shell_quote(dir / "pixels.ppm")))
        throw std::runtime_error("ilbmtoppm cannot read " + path);
    rgb_image image = read_ppm(dir / "pixels.ppm");
    if (file_exists(mask)) {
        if (!run_command("ppmtoppm < " + shell_quote(mask) + " > " + shell_quote(dir / "mask.ppm")))
            throw std::runtime_error("cannot read the mask of " + path);
        const rgb_image holes = read_ppm(dir / "mask.ppm");  // white: transparent
        for (size_t i = 0; i < image.pixels.size(); ++i)
            if (holes.pixels.at(i) == 0xFFFFFF) image.pixels[i] = transparent;
    }
    return image;
}

void expect_pixels(const rgb_image& got, const rgb_image& expected) {
    ASSERT_EQ(got.width, expected.width);
    ASSERT_EQ(got.height, expected.height);
    EXPECT_TRUE(got.pixels == expected.pixels) << "got\n" << describe(got) << "expected\n" << describe(expected);
}

// The pixels of the PCX file the tool makes of a DC6 file in `dir`, named
// `dc6` (walk.dc6 gives walk_NEW.pcx); width 0 when a run fails.
rgb_image tool_pcx_of_dc6(const scratch_dir& dir, const std::string& dc6) {
    if (run_tool({dc6}, dir.path).status != 0) return {};
    const std::vector<uint8_t> pcx = read_file(dir / (dc6.substr(0, dc6.size() - 4) + "_NEW.pcx"));
    const image_ptr image = decode_bytes("pcx", pcx);
    return image ? to_rgb(image.get()) : rgb_image{};
}

// What the tool makes of an LBM file: LBM -> DC6 -> PCX, with the default
// transparency colour (pink), which both decode and the PCX's background
// give transparent pixels.
rgb_image through_tool(const std::vector<uint8_t>& file) {
    scratch_dir dir;
    write_file(dir / "walk.lbm", file);
    const tool_run run = run_tool({"walk.lbm"}, dir.path);
    if (run.status != 0) {
        ADD_FAILURE() << run.output;
        return {};
    }
    return tool_pcx_of_dc6(dir, "walk.dc6");
}

// ---- LBM files written here ----

void put_chunk(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& data) {
    out.insert(out.end(), id, id + 4);
    append_be32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1) out.push_back(0);
}

// ByteRun1: runs of 3 or more equal bytes repeated, the rest literal.
std::vector<uint8_t> byterun1(const std::vector<uint8_t>& row) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < row.size()) {
        size_t j = i;
        while (j < row.size() && j - i < 128 && row[j] == row[i]) ++j;
        if (j - i >= 3) {
            out.insert(out.end(), {uint8_t(257 - (j - i)), row[i]});
            i = j;
            continue;
        }
        j = i;
        while (j < row.size() && j - i < 128 && !(j + 2 < row.size() && row[j] == row[j + 1] && row[j] == row[j + 2]))
            ++j;
        out.push_back(uint8_t(j - i - 1));
        out.insert(out.end(), row.begin() + static_cast<long>(i), row.begin() + static_cast<long>(j));
        i = j;
    }
    return out;
}

struct lbm_layout {
    const char* form = "ILBM";
    uint32_t width = 0, height = 0, planes = 0, masking = 0, compression = 1, transparent_index = 0;
    std::vector<uint32_t> colours;  // 0xRRGGBB; none: no CMAP
    uint32_t display_flags = 0;     // CAMG, written when not 0
    bool no_ops = false;            // a ByteRun1 no-op code (128) before each plane row
};

// Plane rows of one picture row: bit p of value x in plane p, each row
// padded to 16 bits.
void add_plane_rows(std::vector<std::vector<uint8_t>>& rows, const std::vector<uint32_t>& values, uint32_t planes) {
    const size_t bytes = (values.size() + 15) / 16 * 2;
    for (uint32_t p = 0; p < planes; ++p) {
        std::vector<uint8_t> row(bytes, 0);
        for (size_t x = 0; x < values.size(); ++x)
            if (values[x] >> p & 1) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        rows.push_back(row);
    }
}

std::vector<uint8_t> lbm_file(const lbm_layout& s, const std::vector<std::vector<uint8_t>>& rows) {
    std::vector<uint8_t> data(s.form, s.form + 4), header;
    append_be16(header, s.width);
    append_be16(header, s.height);
    append_be32(header, 0);
    header.insert(header.end(), {uint8_t(s.planes), uint8_t(s.masking), uint8_t(s.compression), 0});
    append_be16(header, s.transparent_index);
    header.insert(header.end(), {1, 1});
    append_be16(header, s.width);
    append_be16(header, s.height);
    put_chunk(data, "BMHD", header);
    if (!s.colours.empty()) {
        std::vector<uint8_t> map;
        for (uint32_t c : s.colours) map.insert(map.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        put_chunk(data, "CMAP", map);
    }
    if (s.display_flags) {
        std::vector<uint8_t> flags;
        append_be32(flags, s.display_flags);
        put_chunk(data, "CAMG", flags);
    }
    std::vector<uint8_t> body;
    for (const std::vector<uint8_t>& r : rows) {
        const std::vector<uint8_t> stored = s.compression ? byterun1(r) : r;
        if (s.no_ops) body.push_back(128);
        body.insert(body.end(), stored.begin(), stored.end());
    }
    put_chunk(data, "BODY", body);
    std::vector<uint8_t> file = {'F', 'O', 'R', 'M'};
    append_be32(file, static_cast<uint32_t>(data.size()));
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

std::vector<uint32_t> some_colours(uint32_t count, uint32_t seed) {
    std::vector<uint32_t> c;
    for (uint32_t i = 0; i < count; ++i)
        c.push_back(((i * 37 + seed) % 256 | 1) << 16 | ((255 - i * 23 - seed) % 256 | 2) << 8 |
                    ((i * 71 + 3 * seed) % 256 | 1));
    return c;
}

rgb_image picture(uint32_t w, uint32_t h, const std::function<uint32_t(uint32_t, uint32_t)>& pixel) {
    rgb_image image;
    image.width = static_cast<int>(w);
    image.height = static_cast<int>(h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) image.pixels.push_back(pixel(x, y));
    return image;
}

struct written_case {
    std::string what;
    std::vector<uint8_t> file;
    rgb_image expected;
};

// A PBM: index (3x + 17y + xy) mod 256 per pixel, rows padded to an even
// length or not; with masking 2, index 21 (pixel (1, 1)) is transparent.
written_case pbm_case(const std::string& what, uint32_t w, uint32_t h, uint32_t compression, bool padded,
                      uint32_t masking = 0, bool no_ops = false) {
    lbm_layout s;
    s.no_ops = no_ops;
    s.form = "PBM ";
    s.width = w, s.height = h, s.planes = 8, s.compression = compression, s.masking = masking;
    s.transparent_index = 21;
    s.colours = some_colours(256, 1);
    auto index = [](uint32_t x, uint32_t y) { return (3 * x + 17 * y + x * y) % 256; };
    std::vector<std::vector<uint8_t>> rows;
    for (uint32_t y = 0; y < h; ++y) {
        std::vector<uint8_t> row;
        for (uint32_t x = 0; x < w; ++x) row.push_back(uint8_t(index(x, y)));
        if (padded && (w & 1)) row.push_back(0);
        rows.push_back(row);
    }
    return {what, lbm_file(s, rows), picture(w, h, [&](uint32_t x, uint32_t y) {
                return masking == 2 && index(x, y) == 21 ? pink : s.colours[index(x, y)];
            })};
}

// 32 planes: red, green, blue, alpha, 8 planes each; with `padding_set`,
// the alpha planes' padding bits (past the width) are set.
written_case deep32_case(const std::string& what, const std::function<uint32_t(uint32_t, uint32_t)>& alpha,
                         bool all_zero_alpha, bool padding_set = false) {
    lbm_layout s;
    s.width = 13, s.height = 4, s.planes = 32;
    auto colour = [](uint32_t x, uint32_t y) { return ((x * 41 + y * 7) % 256 | 1) << 16 | (x * 3 + 128) << 8 | y; };
    std::vector<std::vector<uint8_t>> rows;
    for (uint32_t y = 0; y < s.height; ++y) {
        std::vector<uint32_t> values;
        for (uint32_t x = 0; x < s.width; ++x) {
            const uint32_t c = colour(x, y);
            values.push_back((c >> 16) | (c & 0xFF00) | (c & 0xFF) << 16 | alpha(x, y) << 24);
        }
        add_plane_rows(rows, values, 32);
        for (size_t p = 24; p < 32 && padding_set; ++p) rows[rows.size() - 32 + p][1] |= 0x07;
    }
    return {what, lbm_file(s, rows), picture(s.width, s.height, [&](uint32_t x, uint32_t y) {
                return alpha(x, y) == 0 && !all_zero_alpha ? pink : colour(x, y);
            })};
}

}  // namespace

// Every kind ilbmtoppm reads: 1 to 8 planes, compressed or not, odd widths
// and widths at a 16-bit word, extra-half-brite, HAM6 and HAM8, deep
// 24-plane, mask planes and a transparent colour index.
TEST(LbmDecoder, KindsNetpbmReadsGiveItsPixels) {
    for (const char* name :
         {"planes1.lbm",     "planes1_raw.lbm",     "planes2.lbm",       "planes2_raw.lbm",       "planes3.lbm",
          "planes3_raw.lbm", "planes4.lbm",         "planes4_raw.lbm",   "planes5.lbm",           "planes5_raw.lbm",
          "planes6.lbm",     "planes6_raw.lbm",     "planes7.lbm",       "planes7_raw.lbm",       "planes8.lbm",
          "planes8_raw.lbm", "width1.lbm",          "width15.lbm",       "width15_raw.lbm",       "width16.lbm",
          "width300.lbm",    "ehb_odd.lbm",         "ehb_raw.lbm",       "ehb_full_cmap.lbm",     "crafted_ehb.lbm",
          "ham6.lbm",        "ham6_raw.lbm",        "ham6_few.lbm",      "ham8.lbm",              "ilbm_ham6.lbm",
          "deep24.lbm",      "deep24_raw.lbm",      "deep24_if.lbm",     "deep24_few.lbm",        "mask_plane.lbm",
          "mask_plane_raw.lbm", "mask_holes.lbm",   "mask_ham6.lbm",     "mask_deep24.lbm",       "crafted_masked.lbm",
          "transparent_index.lbm", "transparent_index6.lbm", "ilbm_seven.lbm", "ilbm_sixteen_raw.lbm",
          "ilbm_256.lbm", "crafted_ilbm_pad_bits.lbm", "crafted_cmap_300.lbm"}) {
        SCOPED_TRACE(name);
        const std::string path = lbm_input(name);
        const rgb_image expected = netpbm_with_mask(path, pink);
        expect_pixels(decode(read_file(path)), expected);
        expect_pixels(through_tool(read_file(path)), expected);
    }
}

TEST(LbmDecoder, KindsWrittenHereGiveTheirPixels) {
    std::vector<written_case> cases = {
        pbm_case("PBM, even width", 12, 5, 1, true),
        pbm_case("PBM, even width, uncompressed", 12, 5, 0, true),
        pbm_case("PBM, odd width, rows padded", 7, 5, 1, true),
        pbm_case("PBM, odd width, rows padded, uncompressed", 7, 5, 0, true),
        pbm_case("PBM, odd width, rows unpadded", 9, 4, 1, false),
        pbm_case("PBM, odd width, rows unpadded, uncompressed", 7, 5, 0, false),
        pbm_case("PBM, transparent index 21", 12, 5, 1, true, 2),
        pbm_case("PBM, one pixel", 1, 1, 1, true),
        pbm_case("PBM, ByteRun1 no-op codes between runs", 12, 5, 1, true, 0, true),
        deep32_case("32 planes, alpha 0 in places", [](uint32_t x, uint32_t y) { return (x + y) % 4 * 85u; },
                    false),
        deep32_case("32 planes, alpha 1 and 128 opaque", [](uint32_t x, uint32_t) { return x % 2 ? 1u : 128u; },
                    false),
        deep32_case("32 planes, alpha 0 everywhere: opaque", [](uint32_t, uint32_t) { return 0u; }, true),
        deep32_case("32 planes, alpha 0 everywhere, padding bits set: opaque", [](uint32_t, uint32_t) { return 0u; },
                    true, true),
    };
    for (uint32_t masking : {lbm_masking_none, lbm_masking_transparent_index}) {
        // The pixel left of each HAM row is CMAP entry 0, here not black:
        // row 0 modifies red, row 1 green, row 2 blue, then a palette pixel.
        // With masking 2 and index 1, the one pixel of value 1 (palette
        // entry 1, top right) is transparent.
        lbm_layout s;
        s.width = 3, s.height = 3, s.planes = 6, s.display_flags = lbm_camg_hold_and_modify;
        s.masking = masking, s.transparent_index = 1;
        s.colours = {0x123456, 0xABCDEF};
        s.colours.resize(16, 0x010203);
        std::vector<std::vector<uint8_t>> rows;
        add_plane_rows(rows, {0x20 | 0xF, 0x30 | 0x1, 0x01}, 6);
        add_plane_rows(rows, {0x30 | 0x7, 0x10 | 0x9, 0x0F}, 6);
        add_plane_rows(rows, {0x10 | 0x0, 0x20 | 0x8, 0x00}, 6);
        rgb_image expected = picture(3, 3, [](uint32_t, uint32_t) { return 0u; });
        expected.pixels = {0xF23456, 0xF21456, masking ? pink : 0xABCDEF, 0x127456, 0x127496, 0x010203,
                           0x123406, 0x823406, 0x123456};
        cases.push_back({masking ? "HAM6, transparent index 1" : "HAM6 starting from a colour 0 that is not black",
                         lbm_file(s, rows), expected});
    }
    {
        // 24 planes and a mask plane with holes where (x * y) mod 5 is 1.
        lbm_layout s;
        s.width = 11, s.height = 3, s.planes = 24, s.masking = lbm_masking_plane, s.compression = 0;
        auto colour = [](uint32_t x, uint32_t y) { return (x * 23 + 5) << 16 | (y * 71 + 3) << 8 | (x * y + 1); };
        auto hole = [](uint32_t x, uint32_t y) { return (x * y) % 5 == 1; };
        std::vector<std::vector<uint8_t>> rows;
        for (uint32_t y = 0; y < s.height; ++y) {
            std::vector<uint32_t> values, mask;
            for (uint32_t x = 0; x < s.width; ++x) {
                const uint32_t c = colour(x, y);
                values.push_back((c >> 16) | (c & 0xFF00) | (c & 0xFF) << 16);
                mask.push_back(hole(x, y) ? 0 : 1);
            }
            add_plane_rows(rows, values, 24);
            add_plane_rows(rows, mask, 1);
        }
        cases.push_back({"24 planes and a mask plane", lbm_file(s, rows),
                         picture(11, 3, [&](uint32_t x, uint32_t y) { return hole(x, y) ? pink : colour(x, y); })});
    }
    for (const written_case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_pixels(decode(c.file), c.expected);
        expect_pixels(through_tool(c.file), c.expected);
    }
}

// Every LBM file of the tests that the reference build converted (through
// the tool's earlier LBM loader) gives the pixels it wrote: its DC6 file, kept in
// the goldens (the case with no option: BGR, pink transparent), made back
// into a PCX by the tool.  Pixels that are transparent now (those that
// change with the transparency colour) are left out: they are checked
// above.  The import (read_image, the LBM source) gives the decoder's
// pixels.
TEST(LbmDecoder, GivesTheReferencePixelsWhereTheReferenceRead) {
    const std::string root = std::string(TILEWRIGHT_FIXTURES) + "/../..";
    bool any = false;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/tests/golden/cases")) {
        const std::string folder = entry.path().string();
        const std::string record = read_text(folder + "/case");
        const size_t input_at = record.find("input ");
        if (input_at != 0 || record.find("\nargs x.lbm\nstatus 0\n") == std::string::npos) continue;
        const std::string input = record.substr(6, record.find(' ', 6) - 6);
        SCOPED_TRACE(input);
        scratch_dir dir;
        write_file(dir / "x.dc6", read_file(folder + "/x.dc6"));
        const rgb_image expected = tool_pcx_of_dc6(dir, "x.dc6");
        ASSERT_NE(expected.width, 0);
        const std::vector<uint8_t> file = read_file(root + "/" + input);
        rgb_image ours = decode(file, pink);
        ASSERT_NE(ours.width, 0) << "refused";
        const rgb_image other = decode(file, 0x000001);
        ASSERT_EQ(ours.pixels.size(), expected.pixels.size());
        for (size_t i = 0; i < ours.pixels.size(); ++i)
            if (ours.pixels[i] != other.pixels[i]) ours.pixels[i] = expected.pixels[i];
        expect_pixels(ours, expected);
        const image_ptr imported = decode_bytes("lbm", file, pink);
        ASSERT_TRUE(imported);
        expect_pixels(to_rgb(imported.get()), decode(file, pink));
        any = true;
    }
    EXPECT_TRUE(any) << "no LBM case in the goldens";
}

// Bands of any height give the same picture; rows past the end are refused.
TEST(LbmDecoder, RowsComeInBandsOfAnyHeight) {
    for (const char* name : {"planes8.lbm", "ham8.lbm", "deep24.lbm", "mask_deep24.lbm", "pbm_odd_unpadded.lbm"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = read_file(lbm_input(name));
        const rgb_image whole = decode(file, pink, 1000);
        ASSERT_NE(whole.width, 0);
        for (uint32_t band : {1u, 2u, 5u}) expect_pixels(decode(file, pink, band), whole);
        lbm_decoder d;
        ASSERT_TRUE(lbm_open(file.data(), file.size(), pink, d));
        std::vector<uint32_t> rows(size_t(d.width) * (d.height + 1));
        EXPECT_FALSE(lbm_read_rows(d, rows.data(), d.width, d.height + 1));
        EXPECT_TRUE(lbm_read_rows(d, rows.data(), d.width, d.height));
        EXPECT_FALSE(lbm_read_rows(d, rows.data(), d.width, 1));
    }
}

// Damaged files: each change below, made to a file that reads, is refused;
// so is every cut short of the last byte the picture needs, and the
// crafted files and kinds that are not read.
TEST(LbmDecoder, DamagedFilesAreRefused) {
    for (const char* name : {"crafted_run_past_row.lbm", "crafted_cmap_past_end.lbm", "crafted_long_skip.lbm",
                             "planes10.lbm", "direct15.lbm", "no_cmap.lbm"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(decode(read_file(lbm_input(name))).width, 0);
    }
    // planes3.lbm: FORM, size, ILBM; BMHD at 12 (data at 20); CMAP at 40;
    // BODY at 72 (data at 80).  planes3_raw.lbm has the same layout.
    const std::vector<uint8_t> base = read_file(lbm_input("planes3.lbm"));
    ASSERT_EQ(std::string(base.begin() + 72, base.begin() + 76), "BODY");
    ASSERT_NE(decode(base).width, 0);
    auto set_be16 = [](std::vector<uint8_t>& f, size_t at, uint32_t v) {
        f.at(at) = uint8_t(v >> 8);
        f.at(at + 1) = uint8_t(v);
    };
    auto set_be32 = [&](std::vector<uint8_t>& f, size_t at, uint32_t v) {
        set_be16(f, at, v >> 16);
        set_be16(f, at + 2, v & 0xFFFF);
    };
    const uint32_t body_length = uint32_t(base[76]) << 24 | uint32_t(base[77]) << 16 | base[78] << 8 | base[79];
    const std::vector<std::pair<const char*, std::function<void(std::vector<uint8_t>&)>>> changes = {
        {"not FORM", [](std::vector<uint8_t>& f) { f[0] = 'X'; }},
        {"another form type", [](std::vector<uint8_t>& f) { f[8] = 'X'; }},
        {"width 0", [&](std::vector<uint8_t>& f) { set_be16(f, 20, 0); }},
        {"height 0", [&](std::vector<uint8_t>& f) { set_be16(f, 22, 0); }},
        {"taller than the body", [&](std::vector<uint8_t>& f) { set_be16(f, 22, 6); }},
        {"0 planes", [](std::vector<uint8_t>& f) { f[28] = 0; }},
        {"9 planes", [](std::vector<uint8_t>& f) { f[28] = 9; }},
        {"23 planes", [](std::vector<uint8_t>& f) { f[28] = 23; }},
        {"33 planes", [](std::vector<uint8_t>& f) { f[28] = 33; }},
        {"compression 2", [](std::vector<uint8_t>& f) { f[30] = 2; }},
        {"BMHD of 19 bytes", [&](std::vector<uint8_t>& f) { set_be32(f, 16, 19); }},
        {"a mask plane the body lacks", [](std::vector<uint8_t>& f) { f[29] = lbm_masking_plane; }},
        {"BODY longer than the file", [&](std::vector<uint8_t>& f) { set_be32(f, 76, body_length + 2); }},
        {"FORM ends inside BODY", [&](std::vector<uint8_t>& f) { set_be32(f, 4, uint32_t(f.size()) - 10); }},
        {"FORM ends before BODY", [&](std::vector<uint8_t>& f) { set_be32(f, 4, 60); }},
        {"a run past its row", [](std::vector<uint8_t>& f) { f[80] = 0x81; }},
        {"a literal past its row", [](std::vector<uint8_t>& f) { f[80] = 0x05; }},
        {"HAM with 3 planes", [](std::vector<uint8_t>& f) {
             const uint8_t camg[] = {'C', 'A', 'M', 'G', 0, 0, 0, 4, 0, 0, 0x08, 0};
             f.insert(f.begin() + 72, camg, camg + sizeof camg);
             f[7] = uint8_t(f[7] + sizeof camg);
         }},
    };
    // A deep file has no CMAP, so the whole form is walked: what follows
    // its BODY must be whole chunks too.
    {
        std::vector<uint8_t> file = read_file(lbm_input("deep24_raw.lbm"));
        ASSERT_NE(decode(file).width, 0);
        file.insert(file.end(), {'A', 'N', 'N', 'O'});
        set_be32(file, 4, uint32_t(file.size()) - 8);
        EXPECT_EQ(decode(file).width, 0) << "4 bytes after BODY";
    }
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        std::vector<uint8_t> file = base;
        change(file);
        EXPECT_EQ(decode(file).width, 0);
    }
    for (const char* name : {"planes3.lbm", "planes3_raw.lbm", "ham8.lbm", "deep24_raw.lbm", "mask_plane.lbm",
                             "pbm_odd_unpadded.lbm", "ehb_odd.lbm"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> whole = read_file(lbm_input(name));
        ASSERT_NE(decode(whole).width, 0);
        // The BODY comes last; its pad byte may be missing.
        size_t needed = 0;
        for (size_t at = 12; at + 8 <= whole.size() && !needed; ++at) {
            const uint32_t length = uint32_t(whole[at + 4]) << 24 | uint32_t(whole[at + 5]) << 16 |
                                    uint32_t(whole[at + 6]) << 8 | whole[at + 7];
            if (std::string(whole.begin() + static_cast<long>(at), whole.begin() + static_cast<long>(at) + 4) ==
                    "BODY" &&
                at + 8 + length + (length & 1) == whole.size())
                needed = at + 8 + length;
        }
        ASSERT_NE(needed, 0u);
        for (size_t cut = 0; cut < needed; ++cut) {
            const std::vector<uint8_t> head(whole.begin(), whole.begin() + static_cast<long>(cut));
            ASSERT_EQ(decode(head).width, 0) << "cut at " << cut;
        }
    }
}
