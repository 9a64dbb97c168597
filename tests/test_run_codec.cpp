// The run coding of one frame, in memory, against hand-worked bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dc6/run_codec.h"

namespace {

using bytes = std::vector<uint8_t>;

// A small image of working pixels (0x00RRGGBB).
struct test_image {
    int width, height;
    std::vector<uint32_t> pixels;
    // The product is taken in size_t, and the pixels lie row after row from the top with no
    // padding, so the width doubles as the stride in every view built from this image.
    test_image(int w, int h, uint32_t fill) : width(w), height(h), pixels(size_t(w) * h, fill) {}
    uint32_t& at(int x, int y) { return pixels[size_t(y) * width + x]; }
};

// The channels are not masked, so each must be 0 to 255: a larger green or blue would spill into
// its neighbour.
uint32_t px(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }
const uint32_t pink = px(255, 0, 255);

dc6_pixel_codec codec_for(int format, uint32_t transparent = pink) { return {format, transparent}; }

// The buffer is made for the worst case and then cut to the count the encoder returns, so a
// comparison of the result covers the length as well as the bytes.
bytes encode(test_image& image, int format, uint32_t transparent = pink) {
    bytes out(dc6_max_run_bytes(image.width, image.height, format));
    const dc6_block_view block = {image.pixels.data(), size_t(image.width), image.width, image.height};
    out.resize(dc6_encode_block(block, codec_for(format, transparent), out.data()));
    return out;
}

// The encoder ends a block with three 0xEE bytes after the last row's 0x80. The examples leave
// them out and add them here; runs written by hand for the decoder do without them.
bytes terminated(bytes b) {
    b.insert(b.end(), {0xEE, 0xEE, 0xEE});
    return b;
}

test_image row_of(const std::vector<uint32_t>& row) {
    test_image image(static_cast<int>(row.size()), 1, 0);
    image.pixels = row;
    return image;
}

}  // namespace

// A code of 0x01 to 0x7F is followed by that many pixels, one above 0x80 skips code - 0x80 pixels,
// and 0x80 ends the row. The first example reads: one pixel 3 2 1, skip one, one pixel 6 5 4, end.
TEST(RunEncoder, WorkedExamples) {
    struct example {
        std::vector<uint32_t> row;
        int format;
        bytes expected;
    };
    // A skip code holds at most 127, so 200 pixels become 0xFF (127) and 0xC9 (0x80 + 73).
    std::vector<uint32_t> long_skip(200, pink);
    long_skip.push_back(px(9, 9, 9));
    const std::vector<example> examples = {
        {{px(1, 2, 3), pink, px(4, 5, 6)}, dc6_bgr, {0x01, 3, 2, 1, 0x81, 0x01, 6, 5, 4, 0x80}},
        {{pink, pink, pink}, dc6_rgb, {0x80}},
        {{pink, pink, pink}, dc6_zbgr, {0x80}},
        {long_skip, dc6_rgb, {0xFF, 0xC9, 0x01, 9, 9, 9, 0x80}},
        {{px(1, 2, 3)}, dc6_zrgb, {0x01, 0, 1, 2, 3, 0x80}},
        // Every byte order puts the channels where its name says.
        {{px(1, 2, 3)}, dc6_rgb, {0x01, 1, 2, 3, 0x80}},
        {{px(1, 2, 3)}, dc6_rgbz, {0x01, 1, 2, 3, 0, 0x80}},
        {{px(1, 2, 3)}, dc6_bgrz, {0x01, 3, 2, 1, 0, 0x80}},
        {{px(1, 2, 3)}, dc6_zbgr, {0x01, 0, 3, 2, 1, 0x80}},
        // One channel off the transparency colour is opaque.
        {{px(255, 1, 255)}, dc6_rgb, {0x01, 255, 1, 255, 0x80}},
        // Transparent pixels at the end of a row are covered by the 0x80.
        {{px(7, 7, 7), pink, pink}, dc6_rgb, {0x01, 7, 7, 7, 0x80}},
    };
    for (const example& e : examples) {
        test_image image = row_of(e.row);
        EXPECT_EQ(encode(image, e.format), terminated(e.expected)) << "format " << e.format;
    }
}

TEST(RunEncoder, SkipOfExactly127And128) {
    for (int n : {127, 128, 254}) {
        std::vector<uint32_t> row(size_t(n), pink);
        row.push_back(px(1, 1, 1));
        test_image image = row_of(row);
        bytes expected;
        // 127 gives 0xFF, 128 gives 0xFF 0x81, and 254 gives 0xFF 0xFF. The loop has to stop at 0,
        // as a skip of none would be 0x80, the end of the row.
        for (int left = n; left > 0; left -= 127) expected.push_back(uint8_t(0x80 + std::min(left, 127)));
        expected.insert(expected.end(), {0x01, 1, 1, 1, 0x80});
        EXPECT_EQ(encode(image, dc6_rgb), terminated(expected)) << n;
    }
}

TEST(RunEncoder, OpaqueRowOf256SplitsAt127) {
    test_image image(256, 1, 0);
    // Red counts the columns, so a byte in the output tells which pixel it came from. Green stays
    // 0, so no pixel is pink and the row is one unbroken literal of 127 + 127 + 2.
    for (int x = 0; x < 256; ++x) image.at(x, 0) = px(uint32_t(x), 0, 0);
    const bytes out = encode(image, dc6_rgb);
    // Three literal codes, 768 channel bytes, one 0x80 and the three closing bytes: 775.
    ASSERT_EQ(out.size(), 3 + 256 * 3 + 1 + 3u);
    EXPECT_EQ(out[0], 0x7F);
    // The second code follows the first code and its 381 bytes, at 382; the third comes after two
    // codes and 762 bytes, at 764.
    EXPECT_EQ(out[1 + 127 * 3], 0x7F);
    EXPECT_EQ(out[2 + 254 * 3], 0x02);
    EXPECT_EQ(out[3 + 254 * 3], 254);  // red of pixel 254
    EXPECT_EQ(out[3 + 256 * 3], 0x80);
}

TEST(RunEncoder, RowsBottomUpAndTransparentBlock) {
    test_image image(2, 3, pink);
    image.at(0, 0) = px(1, 1, 1);  // top row
    image.at(1, 2) = px(2, 2, 2);  // bottom row
    // The bottom row comes first: skip one, then the pixel of 2s. The empty middle row still costs
    // its own 0x80, which moves the decoder up a row.
    EXPECT_EQ(encode(image, dc6_rgb), terminated({0x81, 0x01, 2, 2, 2, 0x80, 0x80, 0x01, 1, 1, 1, 0x80}));

    test_image clear(5, 3, pink);
    EXPECT_EQ(encode(clear, dc6_bgr), terminated({0x80, 0x80, 0x80}));
}

TEST(RunEncoder, TransparencyIgnoresTheFourthByteAndCanBeAbsent) {
    // The first pixel is 0xFFFF00FF; only its low 24 bits are compared with the transparency
    // colour, so it is skipped all the same.
    test_image image = row_of({pink | 0xFF000000u, px(0, 0, 0)});
    EXPECT_EQ(encode(image, dc6_rgb), terminated({0x81, 0x01, 0, 0, 0, 0x80}));
    // With black as the transparency colour, pink is a plain literal.
    EXPECT_EQ(encode(image, dc6_rgb, px(0, 0, 0)), terminated({0x01, 255, 0, 255, 0x80}));
}

TEST(RunEncoder, BlockInsideALargerImage) {
    test_image image(4, 2, pink);
    image.at(2, 1) = px(5, 6, 7);
    bytes out(dc6_max_run_bytes(2, 1, dc6_rgb));
    // The view starts at the block's first pixel but keeps the stride of the whole image, 4, while
    // its own width is 2.
    const dc6_block_view block = {&image.at(2, 1), size_t(image.width), 2, 1};
    out.resize(dc6_encode_block(block, codec_for(dc6_rgb), out.data()));
    EXPECT_EQ(out, terminated({0x01, 5, 6, 7, 0x80}));
}

namespace {

// `length` is how much of `run` counts as run data and can be shorter than it; the full size of
// `run` plays the end of the file.
struct decode_case {
    bytes run;
    size_t length;
    int format;
};

// The image starts out pink, so a pixel still pink afterwards was not drawn. `bottom` is the y of
// the first row decoded, and later rows go up from it.
test_image decode(const decode_case& c, int width, int height, int64_t left, int64_t bottom, bool* ok = nullptr) {
    test_image image(width, height, pink);
    const dc6_image_view view = {image.pixels.data(), size_t(width), width, height};
    const bool result =
        dc6_decode_frame(c.run.data(), c.length, c.run.size(), view, left, bottom, codec_for(c.format), nullptr);
    if (ok) *ok = result;
    return image;
}

}  // namespace

TEST(RunDecoder, ByteExample) {
    const test_image image = decode({{0x01, 3, 2, 1, 0x81, 0x01, 6, 5, 4, 0x80}, 10, dc6_bgr}, 3, 1, 0, 0);
    EXPECT_EQ(image.pixels, (std::vector<uint32_t>{px(1, 2, 3), pink, px(4, 5, 6)}));
}

TEST(RunDecoder, RowsGoUpFromTheLeftEdgeGiven) {
    // Two rows drawn at left column 1, bottom row 1 of a 3 x 2 image.
    const test_image image = decode({{0x01, 1, 1, 1, 0x80, 0x81, 0x01, 2, 2, 2, 0x80}, 11, dc6_rgb}, 3, 2, 1, 1);
    // The first literal lands at x 1, y 1. Its 0x80 goes up to y 0 and back to column 1, not 0, so
    // the skip of one puts the second literal at x 2.
    EXPECT_EQ(image.pixels, (std::vector<uint32_t>{pink, pink, px(2, 2, 2), pink, px(1, 1, 1), pink}));
}

TEST(RunDecoder, LengthLimitsAndEmptyCodes) {
    // Length 0 draws nothing; 0x00 is an empty literal run and is passed over.
    EXPECT_EQ(decode({{0x01, 1, 1, 1}, 0, dc6_rgb}, 1, 1, 0, 0).pixels, std::vector<uint32_t>{pink});
    // The length counts the empty code too: 1 + 4 bytes.
    EXPECT_EQ(decode({{0x00, 0x01, 1, 1, 1}, 5, dc6_rgb}, 1, 1, 0, 0).pixels, std::vector<uint32_t>{px(1, 1, 1)});
    // A literal run that starts inside the length is read whole.
    EXPECT_EQ(decode({{0x02, 1, 1, 1, 2, 2, 2}, 1, dc6_rgb}, 2, 1, 0, 0).pixels,
              (std::vector<uint32_t>{px(1, 1, 1), px(2, 2, 2)}));
}

TEST(RunDecoder, LiteralPastTheEndOfTheFileDrawsNothing) {
    bool ok = true;
    // The second literal needs 6 bytes and 5 are left. Not even its first, complete pixel is
    // drawn, while the pixel decoded before it stays.
    const test_image image = decode({{0x01, 9, 9, 9, 0x02, 1, 1, 1, 2, 2}, 10, dc6_rgb}, 3, 1, 0, 0, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(image.pixels, (std::vector<uint32_t>{px(9, 9, 9), pink, pink}));

    size_t bad = 0;
    test_image target(1, 1, pink);
    const dc6_image_view view = {target.pixels.data(), 1, 1, 1};
    const bytes run = {0x80, 0x03, 1, 2};
    EXPECT_FALSE(dc6_decode_frame(run.data(), run.size(), run.size(), view, 0, 0, codec_for(dc6_rgb), &bad));
    // `bad` is the offset of the refused code, 0x03 at index 1, which needs 9 bytes and has 2. The
    // 0x80 before it already moved above the one-row image, so data is checked even where nothing
    // could be drawn.
    EXPECT_EQ(bad, 1u);
}

TEST(RunDecoder, WritesOutsideTheImageAreDropped) {
    // Bottom row below the image: only the upper row lands.
    EXPECT_EQ(decode({{0x01, 1, 1, 1, 0x80, 0x01, 2, 2, 2, 0x80}, 10, dc6_rgb}, 1, 1, 0, 1).pixels,
              std::vector<uint32_t>{px(2, 2, 2)});
    // Runs that cross the right edge, start left of the image, or skip far.
    EXPECT_EQ(decode({{0x03, 1, 1, 1, 2, 2, 2, 3, 3, 3}, 10, dc6_rgb}, 2, 1, -1, 0).pixels,
              (std::vector<uint32_t>{px(2, 2, 2), px(3, 3, 3)}));
    // 100000 skips of 127 take the column to 12,700,000, and the literal after them must still be
    // dropped rather than wrap into the image.
    bytes skips(100000, 0xFF);
    skips.insert(skips.end(), {0x01, 4, 4, 4});
    EXPECT_EQ(decode({skips, skips.size(), dc6_rgb}, 1, 1, 0, 0).pixels, std::vector<uint32_t>{pink});
}

TEST(RunCodec, RoundTripInEveryByteOrder) {
    test_image image(256, 256, pink);
    uint32_t seed = 12345;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256;) {
            seed = seed * 1103515245u + 12345u;
            const int run = 1 + int(seed >> 16) % 300;
            const bool opaque = (seed >> 8) % 5 < 3;
            // Runs of up to 300 are cut at the row's end. An opaque value that happens to equal
            // pink does no harm, since it is skipped and the decoded image is pink there already.
            for (int i = 0; i < run && x < 256; ++i, ++x)
                image.at(x, y) = opaque ? (seed * (uint32_t(i) + 7)) & 0xFFFFFF : pink;
        }
    }
    for (int format = 0; format < dc6_pixel_format_count; ++format) {
        const bytes run = encode(image, format);
        // The three closing bytes are left out of the length; as codes, each 0xEE would be a skip
        // of 110.
        const decode_case c = {run, run.size() - 3, format};
        // Bottom row 255 puts the first encoded row back on the last row of the image.
        const test_image back = decode(c, 256, 256, 0, 255);
        EXPECT_EQ(back.pixels, image.pixels) << "format " << format;
    }
}

// The blocks that code longest, 256 x 256, in every byte order (the 3-byte
// ones store each pixel as 4 bytes), coded into a buffer of exactly
// dc6_max_run_bytes: the ASan build catches a write past it.  Row lengths
// are hand-worked: all opaque, 256 pixels in literal runs of 127, 127 and 2;
// alternating, every pixel a code of its own, the skip before the first
// opaque pixel or the 0x80 after the last taking in the lone transparent
// pixel at the row's end.  The rows are taken back by the decoder.
TEST(RunEncoder, WorstCaseBlocksFitTheirBoundInEveryByteOrder) {
    struct worst_case {
        const char* what;
        int opaque_phase;  // -1: every pixel opaque; else opaque where x % 2 == phase
        size_t codes_per_row, opaque_per_row;
    };
    const std::vector<worst_case> cases = {
        {"all opaque", -1, 3 + 1, 256},
        {"opaque, transparent, ...", 0, 128 + 127 + 1, 128},
        {"transparent, opaque, ...", 1, 128 + 128 + 1, 128},
    };
    for (const worst_case& c : cases) {
        test_image image(256, 256, pink);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                if (c.opaque_phase < 0 || x % 2 == c.opaque_phase) image.at(x, y) = px(uint32_t(x), uint32_t(y), 1);
        for (int format = 0; format < dc6_pixel_format_count; ++format) {
            const size_t pixel_bytes = size_t(dc6_pixel_orders[format].bytes);
            const bytes run = encode(image, format);
            EXPECT_EQ(run.size(), 256 * (c.codes_per_row + c.opaque_per_row * pixel_bytes) + 3)
                << c.what << ", format " << format;
            EXPECT_EQ(decode({run, run.size() - 3, format}, 256, 256, 0, 255).pixels, image.pixels)
                << c.what << ", format " << format;
        }
    }
}

// Unlike the decoder, which drops what falls outside, this check refuses any run that leaves the
// block or does not end exactly with its last row. Read as 4-byte pixels, the first case's bytes
// take 0x80 as pixel data, so the next literal starts at column 2 of a 2-wide row and is refused.
TEST(RunDataFits, ExactParseOfABlockWithAGivenPixelSize) {
    struct fit_case {
        const char* what;
        bytes run;
        int width, height, pixel_bytes;
        bool fits;
    };
    const std::vector<fit_case> cases = {
        {"2 x 2, a literal and a skip", {0x01, 1, 2, 3, 0x80, 0x81, 0x01, 4, 5, 6, 0x80}, 2, 2, 3, true},
        {"the same bytes as 4-byte pixels", {0x01, 1, 2, 3, 0x80, 0x81, 0x01, 4, 5, 6, 0x80}, 2, 2, 4, false},
        {"4-byte pixels", {0x02, 1, 2, 3, 0, 4, 5, 6, 0, 0x80}, 2, 1, 4, true},
        {"rows left transparent", {0x80, 0x80, 0x80}, 5, 3, 3, true},
        {"empty literal runs", {0x00, 0x01, 1, 2, 3, 0x00, 0x80}, 1, 1, 3, true},
        {"skip and literal up to the right edge", {0x82, 0x01, 1, 2, 3, 0x80}, 3, 1, 3, true},
        {"skip past the right edge", {0x84, 0x80}, 3, 1, 3, false},
        {"literal past the right edge", {0x81, 0x01, 1, 2, 3, 0x80}, 1, 1, 3, false},
        {"a row short", {0x80}, 1, 2, 3, false},
        {"a row too many", {0x80, 0x80}, 1, 1, 3, false},
        {"a code above the top row", {0x80, 0x81}, 2, 1, 3, false},
        {"last row without its 0x80", {0x01, 1, 2, 3}, 1, 1, 3, false},
        {"literal past the length", {0x80, 0x01, 1, 2}, 1, 2, 3, false},
        {"no run data", {}, 1, 1, 3, false},
    };
    for (const fit_case& c : cases)
        EXPECT_EQ(dc6_run_data_fits(c.run.data(), c.run.size(), c.width, c.height, c.pixel_bytes), c.fits) << c.what;
}
