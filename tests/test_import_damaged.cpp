// Damaged and truncated files are refused (the reader gives no image, so the
// run says "can't load <file>"), never decoded into garbage or past their
// buffers.  Variants are made here from the netpbm / ImageMagick fixtures of
// fixtures/import/ (make_fixtures.sh) and from small files built in code.
#include <gtest/gtest.h>

#include <functional>

#include "import_support.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> fixture(const char* name) { return read_file(fixture_path(std::string("import/") + name)); }

// Shortens a private copy, so one loaded fixture can serve many variants. `size` must not exceed
// the file's length: resize would then pad with zeros and make a longer file instead of a
// truncated one.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}
// `bytes` is copied into cut, not moved: the order in which the arguments are evaluated is not
// fixed, and a move could empty the vector before its size is read. `drop` must not exceed the
// size, or the unsigned subtraction wraps.
std::vector<uint8_t> cut_end(std::vector<uint8_t> bytes, size_t drop) { return cut(bytes, bytes.size() - drop); }

// Overwrites in place and never lengthens the file: at() throws when an offset lies past the end,
// so a patch that no longer fits its fixture fails loudly.
std::vector<uint8_t> set(std::vector<uint8_t> bytes, size_t at, std::initializer_list<uint8_t> values) {
    for (uint8_t v : values) bytes.at(at++) = v;
    return bytes;
}

// Little-endian, as BMP header fields are: 0x80000000 at 22 stores 00 00 00 80, a height of -2^31.
// The casts are needed because a braced list refuses narrowing.
std::vector<uint8_t> set32(std::vector<uint8_t> bytes, size_t at, uint32_t v) {
    return set(std::move(bytes), at, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

// A 5 x 2 RLE8 image of three colours: its stream with the given middle.
std::vector<uint8_t> rle8(std::vector<uint8_t> middle) {
    middle.insert(middle.begin(), {0x05, 1, 0x00, 0x00});  // a run of five, end of line
    middle.insert(middle.end(), {0x00, 0x01});             // end of image
    // Three colours make 0 to 2 the valid indices, so the code 0x02, 3 uses the first one past the
    // table.
    return bmp_file(40, 5, 2, 8, 1, {{1, 2, 3}, {200, 101, 50}, {253, 254, 255}}, middle);
}

// `extension` tells decode_bytes which reader to use; `what` names the variant in a failure
// message.
struct damaged_case {
    const char* what;
    const char* extension;
    std::vector<uint8_t> bytes;
};

// Offsets and lengths fall in two groups. Those in the headers follow the formats: BMP has the
// pixel offset at 10, width at 18, height at 22 and compression at 30; PCX has xmax at 8, planes
// at 65 and bytes per line at 66; TGA has the type at 2 and width and height from 12. Those
// further in, such as 121 in the colour-mapped TGA, hold only for the present fixtures and must be
// checked again if these are regenerated with another layout.
std::vector<damaged_case> damaged_cases() {
    const auto bmp8 = fixture("nb_many8.bmp"), bmp24 = fixture("nb_many24.bmp"), bmp_rle = fixture("im_many8.bmp");
    const auto os2 = fixture("nb_os2_8.bmp"), alpha = fixture("im_alpha32.bmp");
    const auto pcx8 = fixture("np_many8.pcx"), pcx24 = fixture("np_many24.pcx"), planes = fixture("np_few_planes.pcx");
    const auto tga_map = fixture("nt_many_map.tga"), tga_rle = fixture("nt_many24_rle.tga");
    const auto tga_map_rle = fixture("nt_many_map_rle.tga"), tga24 = fixture("nt_many24.tga");
    // Some lengths are sums: 1078 + 124 - 40 is 14 bytes of file header, 124 of info header and
    // 256 x 4 of colour table, so the cut falls exactly where the stream begins. In an 8-bit PCX
    // the palette marker is 769 bytes from the end, before 256 x 3 bytes of colours.
    return {
        // BMP
        {"bmp: empty", "bmp", {}},
        {"bmp: in the file header", "bmp", cut(bmp8, 10)},
        {"bmp: in the info header", "bmp", cut(bmp8, 30)},
        {"bmp: in the colour table", "bmp", cut(bmp8, 600)},
        {"bmp: in the pixels", "bmp", cut(bmp8, 1100)},
        {"bmp: last byte missing", "bmp", cut_end(bmp8, 1)},
        {"bmp 24: in the pixels", "bmp", cut_end(bmp24, 40)},
        {"bmp 32 with bit fields: in the masks", "bmp", cut(alpha, 60)},
        {"bmp 32 with bit fields: last byte missing", "bmp", cut_end(alpha, 1)},
        {"bmp os/2: in the colour table", "bmp", cut(os2, 100)},
        {"bmp rle8: in the stream", "bmp", cut_end(bmp_rle, 5)},
        {"bmp rle8: no stream", "bmp", cut(bmp_rle, 1078 + 124 - 40)},
        {"bmp: not BM", "bmp", set(bmp8, 0, {'B', 'A'})},
        {"bmp: unknown info header size", "bmp", set32(bmp8, 14, 64)},
        {"bmp: 24 bits run-length coded", "bmp", set32(bmp24, 30, 1)},
        {"bmp: pixels past the end", "bmp", set32(bmp24, 10, 400)},
        {"bmp: pixels inside the headers", "bmp", set32(bmp24, 10, 20)},
        {"bmp: width 2^31 - 1", "bmp", set32(bmp24, 18, 0x7FFFFFFF)},
        {"bmp: height 2^31 - 1", "bmp", set32(bmp24, 22, 0x7FFFFFFF)},
        {"bmp: height -2^31", "bmp", set32(bmp24, 22, 0x80000000)},
        {"bmp: 65535 x 65535", "bmp", set32(set32(bmp24, 18, 65535), 22, 65535)},
        {"bmp: width 0", "bmp", set32(bmp24, 18, 0)},
        {"bmp: negative width", "bmp", set32(bmp24, 18, 0xFFFFFFFF)},
        {"bmp: index past the colour table", "bmp",
         bmp_file(40, 2, 1, 8, 0, {{1, 2, 3}, {4, 5, 6}}, {1, 2, 0, 0})},
        {"bmp rle8: run below the last line", "bmp", rle8({0x05, 2, 0x00, 0x00, 0x01, 1})},
        {"bmp rle8: literal below the last line", "bmp", rle8({0x05, 2, 0x00, 0x00, 0x00, 0x03, 1, 1, 1, 0})},
        {"bmp rle8: move past the right edge", "bmp", rle8({0x00, 0x02, 6, 0})},
        {"bmp rle8: move past the top", "bmp", rle8({0x00, 0x02, 0, 2, 0x01, 1})},
        {"bmp rle8: line end past the top", "bmp", rle8({0x00, 0x00, 0x00, 0x00})},
        {"bmp rle8: index past the colour table", "bmp", rle8({0x02, 3})},
        {"bmp rle8: literal index past the colour table", "bmp", rle8({0x00, 0x03, 1, 7, 1, 0})},
        {"bmp rle8: stream ends inside the image", "bmp", cut_end(rle8({0x05, 2, 0x00, 0x00}), 4)},
        // PCX
        {"pcx: in the header", "pcx", cut(pcx24, 100)},
        {"pcx 24: in the pixels", "pcx", cut(pcx24, 300)},
        {"pcx 24: last byte missing", "pcx", cut_end(pcx24, 1)},
        {"pcx 8: in the palette", "pcx", cut_end(pcx8, 300)},
        {"pcx 8: last byte missing", "pcx", cut_end(pcx8, 1)},
        {"pcx 8: no palette marker", "pcx", set(pcx8, pcx8.size() - 769, {0x00})},
        {"pcx planes: in the pixels", "pcx", cut_end(planes, 3)},
        {"pcx: not a PCX", "pcx", set(pcx24, 0, {0x0B})},
        {"pcx: 2 planes of 8 bits", "pcx", set(pcx24, 65, {2})},
        {"pcx: bytes per line under the width", "pcx", set(pcx24, 66, {6, 0})},
        {"pcx: xmax below xmin", "pcx", set(pcx24, 4, {20, 0})},
        {"pcx: 65536 x 65536", "pcx", set(pcx24, 8, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"pcx: 65536 x 65536, 65535 bytes per line", "pcx", set(set(pcx24, 8, {0xFF, 0xFF, 0xFF, 0xFF}), 66, {0xFF, 0xFF})},
        // TGA
        {"tga: in the header", "tga", cut(tga24, 10)},
        {"tga: in the image ID", "tga", cut(tga_map, 20)},
        {"tga: in the colour map", "tga", cut(tga_map, 60)},
        {"tga: in the pixels", "tga", cut(tga_map, 150)},
        {"tga: last byte missing", "tga", cut_end(tga_map, 1)},
        {"tga 24: last byte missing", "tga", cut_end(tga24, 1)},
        {"tga rle: in a raw packet", "tga", cut_end(tga_rle, 2)},
        {"tga rle: before the last packet", "tga", cut_end(tga_rle, 4)},
        {"tga rle map: last byte missing", "tga", cut_end(tga_map_rle, 1)},
        {"tga: index past the map", "tga", set(tga_map, 121, {200})},
        {"tga rle: index past the map", "tga", set(tga_map_rle, 122, {200})},
        {"tga: index below the map's first", "tga",
         tga_file(1, 2, 1, 8, 0x20, {3, 1}, 2, 2, 24, {1, 2, 3, 4, 5, 6})},
        {"tga: colour-mapped without a map", "tga", tga_file(1, 2, 1, 8, 0x20, {0, 0})},
        {"tga: map entries of 8 bits", "tga", tga_file(1, 2, 1, 8, 0x20, {0, 0}, 0, 2, 8, {1, 2})},
        {"tga: 12-bit pixels", "tga", tga_file(2, 1, 1, 12, 0x20, {0, 0})},
        {"tga: type 0", "tga", set(tga24, 2, {0})},
        {"tga: type 32", "tga", set(tga24, 2, {32})},
        {"tga: width 0", "tga", set(tga24, 12, {0, 0})},
        {"tga: 65535 x 65535", "tga", set(tga24, 12, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"tga rle: 65535 x 65535", "tga", set(tga_rle, 12, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"tga rle: run past the last pixel", "tga",
         tga_file(10, 2, 2, 24, 0x20, {0x82, 1, 2, 3, 0x81, 4, 5, 6})},
        {"tga rle: raw packet past the last pixel", "tga",
         tga_file(10, 2, 1, 24, 0x20, {0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
    };
}

TEST(import_damaged, every_variant_is_refused) {
    for (const damaged_case& c : damaged_cases()) {
        const image_ptr image = decode_bytes(c.extension, c.bytes);
        // The message reads `image` only when the check fails, that is when there is an image, so
        // a null pointer is not followed. EXPECT, not ASSERT, lets the remaining variants run.
        EXPECT_FALSE(image) << c.what << ": decoded as " << image->width << " x " << image->height;
    }
}

// The undamaged files those variants come from are read.
TEST(import_damaged, the_intact_files_are_read) {
    // The second line is never coded and the file is still read, so what makes the other rle8
    // variants fail is their middle or their cut end.
    EXPECT_TRUE(decode_bytes("bmp", rle8({})));
    // 0x83 is a run of 4, exactly the 2 x 2 pixels; the damaged variant's runs of 3 and 2 make 5.
    EXPECT_TRUE(decode_bytes("tga", tga_file(10, 2, 2, 24, 0x20, {0x83, 1, 2, 3})));
    // The map holds two entries from index 2 on, so 2 and 3 are valid; the damaged variant differs
    // only in using index 1.
    EXPECT_TRUE(decode_bytes("tga", tga_file(1, 2, 1, 8, 0x20, {3, 2}, 2, 2, 24, {1, 2, 3, 4, 5, 6})));
}

// Through the tool: the exact message and status, and the size limit for a
// run-length file whose header asks for more than 268,435,456 pixels (no
// file size can bound such an image: one code ends it).
TEST(import_damaged, the_run_reports_the_file) {
    scratch_dir dir;
    // The header and the earlier packets are intact, so the fault shows only at the end of the
    // stream; even then no DC6 may be left behind.
    write_file(dir / "Broken.TGA", cut_end(fixture("nt_many24_rle.tga"), 4));
    tool_run r = run_tool({"Broken.TGA"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, banner + "can't load Broken.TGA\n");
    EXPECT_FALSE(file_exists(dir / "Broken.dc6"));

    // 16385 x 16384 is 268,451,840 pixels, 16,384 over the limit. The stream is whole, so the file
    // passes the reader's checks and the run stops with the message about the image, not with
    // "can't load".
    write_file(dir / "huge.bmp", bmp_file(40, 16385, -16384, 8, 1, {{1, 2, 3}}, {0x00, 0x01}));
    r = run_tool({"huge.bmp"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, banner + "can't create internal truecolor image\n");
}

// A run-length stream is checked whole before any output is made for the
// image its header claims: a 58-byte file (headers, a one-entry colour table, a stream that
// ends before its first code or part way) that claims 16384 x 16384 is
// refused within an address space far below the 1 GiB such an image takes.
TEST(import_damaged, a_short_stream_is_refused_before_the_image_is_made) {
    if (!address_space_can_be_limited()) GTEST_SKIP() << "address space can't be limited under AddressSanitizer";
    struct short_case {
        const char* what;
        int bits;
        uint32_t compression;
        std::vector<uint8_t> stream;
    };
    const std::vector<short_case> cases = {
        {"rle8, no stream", 8, 1, {}},
        {"rle4, no stream", 4, 2, {}},
        {"rle8, half a code", 8, 1, {0x00}},
        {"rle8, one line of 16384", 8, 1, {0x00, 0x00}},
        {"rle4, a move then the end of the stream", 4, 2, {0x00, 0x02, 255, 255}},
        {"rle8, a literal cut short", 8, 1, {0x00, 0x05, 0, 0}},
    };
    // Windows has no limit of the address space: there the messages and
    // the status of the short streams are checked without one.
    const tool_limits limits = testing_windows_tool() ? tool_limits{} : tool_limits{256u << 20};
    scratch_dir dir;
    for (const short_case& c : cases) {
        write_file(dir / "huge.bmp", bmp_file(40, 16384, 16384, c.bits, c.compression, {{1, 2, 3}}, c.stream));
        const tool_run r = run_tool_limited({"huge.bmp"}, dir.path, limits);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.output, banner + "can't load huge.bmp\n") << c.what;
    }
    // A whole stream of the same size is converted in that address space
    // too: one code ends the image, and its lines are served band by band,
    // never held whole.
    write_file(dir / "huge.bmp", bmp_file(40, 16384, 16384, 8, 1, {{1, 2, 3}}, {0x00, 0x01}));
    EXPECT_EQ(run_tool_limited({"huge.bmp"}, dir.path, limits).output,
              banner + "huge.bmp :\n   image of 16384 * 16384 pixels has been dc6-encoded into 64 * 64 frames\n");
}

}  // namespace
