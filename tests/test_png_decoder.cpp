// The PNG decoder (png_open, png_read_rows) against pixels known
// independently of it: the samples a test wrote itself, or netpbm's
// pngtopnm (its 16-bit samples cut to their high byte) with ImageMagick's
// alpha; and against its rules for damaged and odd files (the opening
// comment of png_decoder.cpp), a table of files at the edges of each rule.
// The golden runs keep the reference build's outputs for every PNG fixture
// and seed.
//
// Files: every PNG fixture under tests/fixtures and fuzz/corpus/image;
// files built here by png_builder (zlib for the image data), for every
// colour type and bit depth, interlaced or not, with each filter type in
// turn; two RGBA files made here by ImageMagick's convert; damaged and odd
// files built here, chunk by chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <functional>

#include "base/byte_order.h"
#include "imaging/image_readers.h"
#include "imaging/png_decoder.h"
#include "import_support.h"
#include "png_builder.h"
#include "test_support.h"

namespace {

constexpr uint32_t pink = 0xFF00FF;

struct decoded {
    png_opening opening = png_opening::damaged;
    bool read = false;
    rgb_image image;
};

// png_open, then png_read_rows in bands of `band` rows (all rows at once for
// an interlaced file).
decoded decode(const std::vector<uint8_t>& bytes, uint32_t transparent = pink, uint32_t band = 256) {
    decoded out;
    png_decoder d;
    out.opening = png_open(bytes.data(), bytes.size(), transparent, d);
    if (out.opening != png_opening::ready) return out;
    out.image.width = static_cast<int>(d.width);
    out.image.height = static_cast<int>(d.height);
    out.image.pixels.assign(size_t(d.width) * d.height, 0xDEAD);
    if (d.interlaced) band = d.height;
    out.read = true;
    for (uint32_t y = 0; y < d.height && out.read; y += band)
        out.read = png_read_rows(d, out.image.pixels.data() + size_t(y) * d.width, d.width,
                                 std::min(band, d.height - y));
    return out;
}

bool decodes(const std::vector<uint8_t>& bytes) {
    const decoded d = decode(bytes);
    return d.opening == png_opening::ready && d.read;
}

// ---------------------------------------------------------------- netpbm ---

struct pnm {
    int width = 0, height = 0, channels = 0;
    std::vector<uint32_t> samples;  // brought to 8 bits: scaled from a maxval under 255, the high byte of 16
    std::vector<bool> zero;          // per sample: exactly 0 at its full depth
};

// A binary PBM, PGM or PPM (P4, P5, P6; 8 or 16 bits), as pngtopnm writes
// them (the alpha of a file without alpha is an all-white PBM).
pnm read_pnm(const std::string& bytes, const std::string& what) {
    size_t at = 0;
    auto number = [&] {
        while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        size_t start = at;
        while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at]))) ++at;
        if (at == start) throw std::runtime_error(what + ": bad PNM header");
        return std::stoi(bytes.substr(start, at - start));
    };
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] < '4' || bytes[1] > '6')
        throw std::runtime_error(what + ": not P4, P5 or P6");
    pnm p;
    p.channels = bytes[1] == '6' ? 3 : 1;
    at = 2;
    p.width = number();
    p.height = number();
    if (bytes[1] == '4') {  // a bitmap, 1 for black (0), rows padded to bytes
        ++at;
        const size_t row = (size_t(p.width) + 7) / 8;
        if (bytes.size() < at + row * p.height) throw std::runtime_error(what + ": short");
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const bool black = static_cast<uint8_t>(bytes[at + y * row + x / 8]) >> (7 - x % 8) & 1;
                p.samples.push_back(black ? 0 : 255);
                p.zero.push_back(black);
            }
        return p;
    }
    const int maxval = number();
    ++at;
    if (maxval != 65535 && (maxval < 1 || maxval > 255)) throw std::runtime_error(what + ": maxval " + std::to_string(maxval));
    const size_t width = maxval > 255 ? 2 : 1, count = size_t(p.width) * p.height * p.channels;
    if (bytes.size() < at + count * width) throw std::runtime_error(what + ": short");
    for (size_t i = 0; i < count; ++i, at += width) {
        const uint32_t high = static_cast<uint8_t>(bytes[at]), low = width == 2 ? static_cast<uint8_t>(bytes[at + 1]) : 0;
        p.samples.push_back(width == 2 ? high : high * 255 / maxval);  // 1, 2, 4 bits come as maxval 1, 3, 15
        p.zero.push_back(high == 0 && low == 0);
    }
    return p;
}

// Which pixels have alpha 0, by ImageMagick (pngtopnm -alpha leaves out
// tRNS keys of RGB images), at 16 bits so that only a true 0 counts.
std::vector<bool> alpha_zero(const std::string& path) {
    const std::string command = "/usr/bin/convert " + shell_quote("PNG:" + path) + " -alpha extract -depth 16 pgm:-";
    return read_pnm(run_shell(command + " 2>/dev/null").output, path + " alpha").zero;
}

// pngtopnm's colours, the transparency colour where alpha is 0: the pixels
// the decoder must give.
rgb_image netpbm_pixels(const std::string& path, uint32_t transparent) {
    const pnm colour = read_pnm(run_shell("pngtopnm " + shell_quote(path) + " 2>/dev/null").output, path);
    const std::vector<bool> clear = alpha_zero(path);
    rgb_image out{colour.width, colour.height, {}};
    for (size_t i = 0; i < size_t(colour.width) * colour.height; ++i) {
        const uint32_t* s = colour.samples.data() + i * colour.channels;
        const uint32_t pixel = colour.channels == 3 ? s[0] << 16 | s[1] << 8 | s[2] : s[0] * 0x010101;
        out.pixels.push_back(clear.at(i) ? transparent : pixel);
    }
    return out;
}

// -------------------------------------------------------- samples model ---

// The working pixel a picture's pixel must become: grey scaled to 8 bits,
// 16-bit samples cut to their high byte, palette entries (black past the
// palette), and `transparent` where alpha is 0 when `alpha` is set.
rgb_image model_pixels(const png_picture& p, const std::vector<uint32_t>& palette, bool alpha,
                       uint32_t transparent = pink) {
    const uint32_t channels = channels_of_type(p.colour_type), depth = p.bit_depth;
    auto eight = [&](uint32_t s) { return depth == 16 ? s >> 8 : depth < 8 ? s * 255 / ((1u << depth) - 1) : s; };
    rgb_image out{int(p.width), int(p.height), {}};
    for (size_t i = 0; i < size_t(p.width) * p.height; ++i) {
        const uint32_t* s = p.samples.data() + i * channels;
        uint32_t pixel;
        if (p.colour_type == 3) pixel = s[0] < palette.size() ? palette[s[0]] : 0;
        else if (channels >= 3) pixel = eight(s[0]) << 16 | eight(s[1]) << 8 | eight(s[2]);
        else pixel = eight(s[0]) * 0x010101;
        const bool has_alpha = p.colour_type == 4 || p.colour_type == 6;
        if (alpha && has_alpha && s[channels - 1] == 0) pixel = transparent;
        out.pixels.push_back(pixel);
    }
    return out;
}

std::vector<uint32_t> seeded_palette(uint32_t entries) {
    std::vector<uint32_t> palette;
    for (uint32_t i = 0; i < entries; ++i) palette.push_back((i * 0x9E3779B1u) >> 8);
    return palette;
}

}  // namespace

// Every colour type and bit depth, plain and interlaced, of sizes that end
// rows inside a byte and passes that are empty (1 x 1 has one pass), each
// filter type on every pixel size.  A palette has one entry less than its
// bit depth addresses, so that the last index is past it (black).  Read in bands of 7 rows; the decoder must
// give the model's pixels.
TEST(PngDecoder, EveryColourTypeAndDepth) {
    const std::vector<std::pair<uint32_t, uint32_t>> kinds = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8},
                                                              {2, 16}, {3, 1}, {3, 2}, {3, 4}, {3, 8}, {4, 8},
                                                              {4, 16}, {6, 8}, {6, 16}};
    uint32_t seed = 1;
    for (const auto& [type, depth] : kinds)
        for (const auto& [width, height] : std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {13, 7}, {33, 9}})
            for (bool interlaced : {false, true}) {
                SCOPED_TRACE("colour type " + std::to_string(type) + ", depth " + std::to_string(depth) + ", " +
                             std::to_string(width) + " x " + std::to_string(height) + (interlaced ? ", Adam7" : ""));
                png_picture p = seeded_picture(width, height, type, depth, interlaced, seed++);
                if (type == 4 || type == 6) p.samples[channels_of_type(type) - 1] = 0;  // the first pixel clear
                const std::vector<uint32_t> palette = seeded_palette(type == 3 ? (1u << depth) - 1 : 0);
                png_parts parts;
                if (type == 3) parts.before.push_back(plte_chunk(palette));
                const std::vector<uint8_t> file = png_file(p, parts);
                const decoded ours = decode(file, pink, 7);
                ASSERT_EQ(ours.opening, png_opening::ready);
                ASSERT_TRUE(ours.read);
                EXPECT_EQ(describe(ours.image), describe(model_pixels(p, palette, true)));
            }
}

// Every PNG fixture the tests and the fuzzer start from: netpbm's pixels,
// with ImageMagick's alpha 0 as the transparency colour (here a non-default
// one too).
TEST(PngDecoder, FixturesGiveNetpbmsPixels) {
    std::vector<std::string> paths;
    for (const std::string& folder : {fixture_path("lbm_png"), fixture_path("import"),
                                      fixture_path("../../fuzz/corpus/image")})
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".png" && entry.path().filename().string().rfind("crafted_", 0) != 0)
                paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    ASSERT_GE(paths.size(), 15u);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> file = read_file(path);
        for (uint32_t transparent : {pink, 0x123456u}) {
            const decoded ours = decode(file, transparent);
            ASSERT_EQ(ours.opening, png_opening::ready);
            ASSERT_TRUE(ours.read);
            EXPECT_EQ(describe(ours.image), describe(netpbm_pixels(path, transparent)));
        }
    }
}

// Alpha: a pixel whose alpha is 0 is the transparency colour whatever its
// stored colour; any other alpha keeps the stored colour.  Two files from
// ImageMagick (a transparent black background around a blue rectangle;
// alpha 0, 127 and 255 over green), then files built here with hand-worked
// pixels, for the pink default and another colour.
TEST(PngDecoder, AlphaZeroIsTheTransparencyColour) {
    scratch_dir dir;
    ASSERT_TRUE(run_command("/usr/bin/convert -size 6x2 xc:none -fill '#1080F0' -draw 'rectangle 1,0 3,0' PNG32:" +
                            shell_quote(dir / "background.png")));
    ASSERT_TRUE(run_command("/usr/bin/convert -size 3x1 xc:'#20C040' -alpha set -channel A -fx 'i==0?0:(i==1?0.5:1)' "
                            "PNG32:" + shell_quote(dir / "under.png")));
    const uint32_t other = 0x123456;
    auto rgba = [](std::vector<uint32_t> samples, uint32_t depth) {
        png_picture p{uint32_t(samples.size() / 4), 1, 6, depth, false, std::move(samples)};
        return png_file(p);
    };
    auto grey_alpha = [](std::vector<uint32_t> samples, uint32_t depth) {
        png_picture p{uint32_t(samples.size() / 2), 1, 4, depth, false, std::move(samples)};
        return png_file(p);
    };
    struct alpha_case {
        const char* what;
        std::vector<uint8_t> file;
        std::vector<uint32_t> pink_pixels;  // with the pink default; `other` replaces pink with 0x123456
    };
    const uint32_t P = pink;
    const std::vector<alpha_case> cases = {
        {"ImageMagick: transparent black background", read_file(dir / "background.png"),
         {P, 0x1080F0, 0x1080F0, 0x1080F0, P, P, P, P, P, P, P, P}},
        {"ImageMagick: alpha 0, 127, 255 over green", read_file(dir / "under.png"), {P, 0x20C040, 0x20C040}},
        {"RGBA 8: alpha 0 over black and over red, 1, 128, 254, 255",
         rgba({0, 0, 0, 0, 255, 0, 0, 0, 1, 2, 3, 1, 4, 5, 6, 128, 7, 8, 9, 254, 10, 11, 12, 255}, 8),
         {P, P, 0x010203, 0x040506, 0x070809, 0x0A0B0C}},
        {"RGBA 16: alpha 0 at 16 bits only, 0x00FF and 0x0100 opaque",
         rgba({0x1234, 0x5678, 0x9ABC, 0, 0x1234, 0x5678, 0x9ABC, 0x00FF, 0xFFFF, 0, 0x80FF, 0x0100}, 16),
         {P, 0x12569A, 0xFF0080}},
        {"grey + alpha 8", grey_alpha({0x40, 0, 0x40, 1, 0xFF, 255}, 8), {P, 0x404040, 0xFFFFFF}},
        {"grey + alpha 16", grey_alpha({0x40FF, 0, 0x40FF, 0x00FF, 0x0100, 0xFFFF}, 16), {P, 0x404040, 0x010101}},
    };
    for (const alpha_case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t transparent : {pink, other}) {
            std::vector<uint32_t> expected = c.pink_pixels;
            std::replace(expected.begin(), expected.end(), pink, transparent);
            const decoded d = decode(c.file, transparent);
            ASSERT_TRUE(d.read);
            EXPECT_EQ(d.image.pixels, expected);
        }
    }
}

// tRNS: palette entries of alpha 0 (entries past tRNS's end opaque), grey
// and RGB keys at the image's bit depth (16-bit keys compared at 16 bits:
// a sample differing only in its low byte stays opaque), and tRNS chunks
// that do not apply: after IDAT, before PLTE in a palette image, a second
// one, one of the wrong length, one in an image with an alpha channel, one
// whose CRC is wrong (dropped, like any ancillary chunk whose CRC is wrong,
// so that a sound one after it still applies).
TEST(PngDecoder, TransparencyChunkMarksPixelsClear) {
    const uint32_t P = pink;
    auto picture = [](uint32_t type, uint32_t depth, std::vector<uint32_t> samples) {
        const uint32_t width = uint32_t(samples.size() / channels_of_type(type));
        return png_picture{width, 1, type, depth, false, std::move(samples)};
    };
    const std::vector<uint8_t> alphas = {255, 0, 7};  // entry 1 clear, 2 opaque, 3 past tRNS
    const std::vector<uint32_t> colours = {0x010203, 0x040506, 0x070809, 0x0A0B0C};
    const png_picture indexed = picture(3, 2, {0, 1, 2, 3, 1});
    const png_picture grey2 = picture(0, 2, {0, 1, 2, 3, 2});
    const png_picture grey16 = picture(0, 16, {0x1234, 0x1235, 0x1234});
    const png_picture rgb8 = picture(2, 8, {1, 2, 3, 1, 2, 4, 1, 2, 3});
    const png_picture rgb16 = picture(2, 16, {0x0102, 0x0304, 0x0506, 0x0102, 0x0304, 0x0507});
    const png_picture rgba = picture(6, 8, {1, 2, 3, 255});
    const auto palette = plte_chunk(colours);
    const auto palette_alpha = png_chunk_bytes("tRNS", alphas);
    const auto wrong_crc = [](std::vector<uint8_t> chunk) {
        chunk.back() ^= 1;
        return chunk;
    };
    struct trns_case {
        const char* what;
        png_picture picture;
        png_parts parts;
        std::vector<uint32_t> pixels;
    };
    const std::vector<trns_case> cases = {
        {"palette", indexed, {{palette, palette_alpha}, {}, 0}, {0x010203, P, 0x070809, 0x0A0B0C, P}},
        {"palette, tRNS before PLTE", indexed, {{palette_alpha, palette}, {}, 0},
         {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x040506}},
        {"palette, tRNS after IDAT", indexed, {{palette}, {palette_alpha}, 0},
         {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x040506}},
        {"palette, tRNS longer than PLTE", indexed, {{palette, png_chunk_bytes("tRNS", {0, 0, 0, 0, 0})}, {}, 0},
         {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x040506}},
        {"palette, a second tRNS", indexed, {{palette, palette_alpha, png_chunk_bytes("tRNS", {0})}, {}, 0},
         {0x010203, P, 0x070809, 0x0A0B0C, P}},
        {"palette, tRNS with a wrong CRC", indexed, {{palette, wrong_crc(palette_alpha)}, {}, 0},
         {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x040506}},
        {"palette, tRNS with a wrong CRC, then a sound one", indexed,
         {{palette, wrong_crc(png_chunk_bytes("tRNS", {0})), palette_alpha}, {}, 0},
         {0x010203, P, 0x070809, 0x0A0B0C, P}},
        {"grey 2 bits, key 2", grey2, {{trns_key_chunk({2})}, {}, 0}, {0x000000, 0x555555, P, 0xFFFFFF, P}},
        {"grey 2 bits, key 6 taken at 2 bits", grey2, {{trns_key_chunk({6})}, {}, 0},
         {0x000000, 0x555555, P, 0xFFFFFF, P}},
        {"grey 16 bits, key 0x1234", grey16, {{trns_key_chunk({0x1234})}, {}, 0}, {P, 0x121212, P}},
        {"grey, key of the wrong length", grey16, {{png_chunk_bytes("tRNS", {0x12, 0x34, 0})}, {}, 0},
         {0x121212, 0x121212, 0x121212}},
        {"RGB 8, key 1 2 3", rgb8, {{trns_key_chunk({1, 2, 3})}, {}, 0}, {P, 0x010204, P}},
        {"RGB 8, key with a wrong CRC", rgb8, {{wrong_crc(trns_key_chunk({1, 2, 3}))}, {}, 0},
         {0x010203, 0x010204, 0x010203}},
        {"RGB 8, key before a PLTE, which cancels it", rgb8, {{trns_key_chunk({1, 2, 3}), palette}, {}, 0},
         {0x010203, 0x010204, 0x010203}},
        {"RGB 16, key 0102 0304 0506", rgb16, {{trns_key_chunk({0x0102, 0x0304, 0x0506})}, {}, 0}, {P, 0x010305}},
        {"RGBA, tRNS ignored", rgba, {{trns_key_chunk({1, 2, 3})}, {}, 0}, {0x010203}},
    };
    for (const trns_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> file = png_file(c.picture, c.parts);
        const decoded d = decode(file);
        ASSERT_TRUE(d.read);
        EXPECT_EQ(describe(d.image), describe(rgb_image{int(c.pixels.size()), 1, c.pixels}));
    }
}

namespace {

std::vector<uint8_t> with_byte(std::vector<uint8_t> bytes, size_t at, uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

struct verdict_case {
    const char* what;
    std::vector<uint8_t> file;
    bool read;  // read, or refused
};

// The IDAT chunks of a file of 5 x 4 RGB that hold `stream`, cut at each
// offset of `cuts` (an empty chunk where two are the same).
std::vector<uint8_t> idats_cut_at(const std::vector<uint8_t>& stream, const std::vector<size_t>& cuts) {
    const std::vector<uint8_t> ihdr = png_ihdr_bytes(5, 4, 8, 2, 0);
    std::vector<uint8_t> f = png_file_of_stream(ihdr, {});
    f.resize(33);  // the signature and IHDR
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(stream.size());
    for (size_t to : ends) {
        const auto chunk = png_chunk_bytes("IDAT", std::vector<uint8_t>(stream.begin() + long(from), stream.begin() + long(to)));
        f.insert(f.end(), chunk.begin(), chunk.end());
        from = to;
    }
    const auto iend = png_chunk_bytes("IEND", {});
    f.insert(f.end(), iend.begin(), iend.end());
    return f;
}

// Files at the edges of each rule, each read or refused as noted.  5 x 4
// RGB unless said.
std::vector<verdict_case> verdict_cases() {
    const png_picture rgb = seeded_picture(5, 4, 2, 8, false, 3);
    const png_picture indexed = seeded_picture(5, 4, 3, 2, false, 4);
    const png_picture grey = seeded_picture(5, 4, 0, 8, false, 5);
    const std::vector<uint8_t> ihdr = png_ihdr_bytes(5, 4, 8, 2, 0);
    const std::vector<uint8_t> lines = png_scan_lines(rgb);
    const std::vector<uint8_t> stream = zlib_stream(lines);
    const auto palette = plte_chunk({0x010203, 0x405060, 0x708090, 0xC86400});
    const auto text = png_chunk_bytes("tEXt", {'a', 0, 'b'});
    auto with_ihdr = [&](uint32_t depth, uint32_t type, uint32_t compression, uint32_t filter, uint32_t interlace) {
        return png_file_of_stream(png_ihdr_bytes(5, 4, depth, type, interlace, compression, filter), stream);
    };
    auto of_stream = [&](const std::vector<uint8_t>& s, const png_parts& parts = {}) {
        return png_file_of_stream(ihdr, s, parts);
    };
    auto stream_with = [&](size_t at, uint8_t value) { return with_byte(stream, at, value); };
    // A zlib header of method and window `cmf`, its check bits right.
    auto with_header = [&](uint8_t cmf) {
        std::vector<uint8_t> s = stream;
        s[0] = cmf;
        s[1] = static_cast<uint8_t>(31 - (uint32_t(cmf) << 8) % 31);
        return s;
    };
    auto without_iend = [](std::vector<uint8_t> f) {
        f.resize(f.size() - 12);
        return f;
    };
    auto then = [](std::vector<uint8_t> f, const std::vector<std::vector<uint8_t>>& chunks) {
        for (const auto& c : chunks) f.insert(f.end(), c.begin(), c.end());
        return f;
    };
    std::vector<uint8_t> bad_filter = lines;
    bad_filter[16] = 5;  // the second line's filter type
    std::vector<uint8_t> no_checksum(stream.begin(), stream.end() - 4);
    std::vector<uint8_t> bad_checksum = stream;
    bad_checksum[bad_checksum.size() - 1] ^= 1;
    const std::vector<uint8_t> good = png_file(rgb);
    // The image data cut into two IDAT chunks with a tEXt between.
    const std::vector<uint8_t> head(stream.begin(), stream.begin() + 10), tail(stream.begin() + 10, stream.end());
    const std::vector<uint8_t> split = then(without_iend(png_file_of_stream(ihdr, head)),
                                            {text, png_chunk_bytes("IDAT", tail), png_chunk_bytes("IEND", {})});
    std::vector<uint8_t> bad_ancillary_crc = png_file(rgb, {{text}, {}, 0});
    bad_ancillary_crc[33 + 8 + 3] ^= 1;  // in tEXt's CRC, after the signature and IHDR
    std::vector<uint8_t> bad_idat_crc = good;
    bad_idat_crc[bad_idat_crc.size() - 13] ^= 1;
    std::vector<uint8_t> long_lines = lines;
    long_lines.resize(lines.size() + 40, 0);
    const std::vector<uint8_t> short_lines(lines.begin(), lines.end() - 1);
    const std::vector<uint8_t> bad_name = png_chunk_bytes("t1Xt", {'a', 0, 'b'});
    std::vector<uint8_t> no_idat = png_file_of_stream(ihdr, {});
    no_idat.erase(no_idat.begin() + 33, no_idat.begin() + 45);  // the empty IDAT
    const auto empty_idat = png_chunk_bytes("IDAT", {});
    std::vector<uint8_t> empty_idats = png_file_of_stream(ihdr, stream);
    empty_idats.insert(empty_idats.begin() + 33, empty_idat.begin(), empty_idat.end());
    empty_idats.insert(empty_idats.end() - 12, empty_idat.begin(), empty_idat.end());
    std::vector<uint8_t> stream_and_bytes = stream, two_streams = stream;
    stream_and_bytes.insert(stream_and_bytes.end(), {1, 2, 3});
    two_streams.insert(two_streams.end(), stream.begin(), stream.end());
    std::vector<uint8_t> dictionary = stream;
    dictionary[1] = 0xBB;  // 0x78BB: check bits right, preset dictionary
    dictionary.insert(dictionary.begin() + 2, {0, 0, 0, 1});
    const auto bytes = [](size_t n) { return std::vector<uint8_t>(n); };
    // Copies from further back than the window the header declares (512
    // bytes), which zlib inflates: zlib refuses one only where it reaches
    // back past the start of the batch of lines being inflated (its window
    // check), so a copy from the row above or inside one row passes, and
    // one from the batch before (line 436 of 601 bytes is the first of the
    // second batch) is refused.  With the usual 32 KiB window, which ISA-L
    // inflates, all are sound.
    std::vector<uint8_t> ramp(600);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> row_then_filter = ramp;
    row_then_filter.insert(row_then_filter.begin(), 0);
    row_then_filter.push_back(0);
    const std::vector<deflate_token> from_row_above = {{row_then_filter, 258, 601}, {{}, 258, 601}, {{}, 84, 601}};
    std::vector<uint8_t> half_row = ramp;
    half_row.insert(half_row.begin(), 0);
    const std::vector<deflate_token> inside_row = {{half_row, 258, 600}, {{}, 258, 600}, {{}, 84, 600}};
    std::vector<deflate_token> from_batch_before = {{row_then_filter, 0, 0}};
    for (uint32_t left = 436 * 601; left > 0; left -= std::min(left, 258u))  // ends in a copy of 166
        from_batch_before.push_back({{}, std::min(left, 258u), 601});
    auto grey_of = [&](uint32_t width, uint32_t height, const std::vector<uint8_t>& s) {
        return png_file_of_stream(png_ihdr_bytes(width, height, 8, 0, 0), s);
    };
    // More scan lines than the image (extra data), then a damaged end.
    std::vector<uint8_t> extra_bad_checksum = zlib_stream(long_lines);
    extra_bad_checksum.back() ^= 1;
    const std::vector<uint8_t> extra_cut(extra_bad_checksum.begin(), extra_bad_checksum.end() - 12);
    return {
        {"sound", good, true},
        {"not the signature", with_byte(good, 1, 'p'), false},
        {"IHDR not first", png_file_of_stream(text, stream), false},
        {"IHDR's CRC", with_byte(good, 29, good[29] ^ 1), false},
        {"an IDAT's CRC", bad_idat_crc, false},
        {"IEND's CRC", with_byte(good, good.size() - 1, good.back() ^ 1), false},
        {"no IEND", std::vector<uint8_t>(good.begin(), good.end() - 12), false},
        {"an ancillary chunk's CRC", bad_ancillary_crc, true},
        {"bytes after IEND, unknown chunks there", then(good, {png_chunk_bytes("ABCD", {}), png_chunk_bytes("a1cd", {})}), true},
        {"IEND with data", then(without_iend(good), {png_chunk_bytes("IEND", {1, 2, 3, 4})}), true},
        {"depth 3 grey", with_ihdr(3, 0, 0, 0, 0), false},
        {"depth 4 RGB", with_ihdr(4, 2, 0, 0, 0), false},
        {"depth 16 palette", with_ihdr(16, 3, 0, 0, 0), false},
        {"depth 4 grey + alpha", with_ihdr(4, 4, 0, 0, 0), false},
        {"depth 1 RGBA", with_ihdr(1, 6, 0, 0, 0), false},
        {"colour type 1", with_ihdr(8, 1, 0, 0, 0), false},
        {"colour type 5", with_ihdr(8, 5, 0, 0, 0), false},
        {"colour type 7", with_ihdr(8, 7, 0, 0, 0), false},
        {"compression method 1", with_ihdr(8, 2, 1, 0, 0), false},
        {"filter method 1", with_ihdr(8, 2, 0, 1, 0), false},
        {"interlace method 2", with_ihdr(8, 2, 0, 0, 2), false},
        {"a second IHDR before IDAT", of_stream(stream, {{ihdr}, {}, 0}), false},
        {"a second IHDR after IDAT", of_stream(stream, {{}, {ihdr}, 0}), false},
        {"an unknown critical chunk before IDAT", of_stream(stream, {{png_chunk_bytes("ABCD", {1})}, {}, 0}), false},
        {"an unknown critical chunk after IDAT", of_stream(stream, {{}, {png_chunk_bytes("ABcD", {})}, 0}), false},
        {"an unknown ancillary chunk", of_stream(stream, {{png_chunk_bytes("abcd", {1})}, {}, 0}), true},
        {"a chunk type that is not letters", of_stream(stream, {{bad_name}, {}, 0}), false},
        {"the same after IDAT", of_stream(stream, {{}, {bad_name}, 0}), false},
        {"palette image, no PLTE", png_file(indexed), false},
        {"palette image, PLTE after IDAT", png_file(indexed, {{}, {palette}, 0}), false},
        {"palette image, two PLTE", png_file(indexed, {{palette, palette}, {}, 0}), false},
        {"palette image, PLTE of 10 bytes", png_file(indexed, {{png_chunk_bytes("PLTE", bytes(10))}, {}, 0}), false},
        {"palette image, empty PLTE", png_file(indexed, {{png_chunk_bytes("PLTE", {})}, {}, 0}), false},
        {"palette image, PLTE of 257 entries", png_file(indexed, {{png_chunk_bytes("PLTE", bytes(771))}, {}, 0}), false},
        {"palette image, PLTE of 1 entry (index past it black)", png_file(indexed, {{plte_chunk({7})}, {}, 0}), true},
        {"RGB, PLTE of 10 bytes", png_file(rgb, {{png_chunk_bytes("PLTE", bytes(10))}, {}, 0}), true},
        {"RGB, PLTE of 257 entries", png_file(rgb, {{png_chunk_bytes("PLTE", bytes(771))}, {}, 0}), true},
        {"RGB, empty PLTE", png_file(rgb, {{png_chunk_bytes("PLTE", {})}, {}, 0}), false},
        {"RGB, empty PLTE after IDAT", png_file(rgb, {{}, {png_chunk_bytes("PLTE", {})}, 0}), true},
        {"RGB, two PLTE", png_file(rgb, {{palette, palette}, {}, 0}), false},
        {"RGB, PLTE before and after IDAT", png_file(rgb, {{palette}, {palette}, 0}), false},
        {"grey, PLTE", png_file(grey, {{palette}, {}, 0}), true},
        {"grey, empty PLTE", png_file(grey, {{png_chunk_bytes("PLTE", {})}, {}, 0}), true},
        {"grey, two PLTE", png_file(grey, {{palette, palette}, {}, 0}), false},
        {"no IDAT", no_idat, false},
        {"an empty IDAT only", of_stream({}), false},
        {"empty IDAT chunks around the data", empty_idats, true},
        {"the data in IDAT chunks of 1 byte", of_stream(stream, {{}, {}, 1}), true},
        {"the data cut by a tEXt", split, false},
        {"an IDAT after a tEXt after the whole data", of_stream(stream, {{}, {text, png_chunk_bytes("IDAT", {1, 2})}, 0}), true},
        {"data after the stream's end", of_stream(stream_and_bytes), true},
        {"a second stream after the first", of_stream(two_streams), true},
        {"one byte short of the last line", of_stream(zlib_stream(short_lines)), false},
        {"more lines than the image", of_stream(zlib_stream(long_lines)), true},
        {"no checksum", of_stream(no_checksum), false},
        {"a wrong checksum", of_stream(bad_checksum), false},
        {"filter type 5", of_stream(zlib_stream(bad_filter)), false},
        {"zlib window 512 bytes", of_stream(with_header(0x18)), true},
        {"window 512, a copy from the row above", grey_of(600, 2, fixed_huffman_stream(from_row_above, 1)), true},
        {"window 512, a copy from the batch before", grey_of(600, 437, fixed_huffman_stream(from_batch_before, 1)),
         false},
        {"window 32 KiB, a copy from the batch before", grey_of(600, 437, fixed_huffman_stream(from_batch_before)),
         true},
        {"window 512, a copy inside the row", grey_of(1200, 1, fixed_huffman_stream(inside_row, 1)), true},
        {"window 32 KiB, a copy from the row above", grey_of(600, 2, fixed_huffman_stream(from_row_above)), true},
        {"window 32 KiB, a copy inside the row", grey_of(1200, 1, fixed_huffman_stream(inside_row)), true},
        {"more lines than the image, then a wrong checksum", of_stream(extra_bad_checksum), false},
        {"more lines than the image, then the stream cut", of_stream(extra_cut), false},
        {"zlib method 9", of_stream(with_header(0x79)), false},
        {"zlib window 64 KiB", of_stream(with_header(0x88)), false},
        {"zlib check bits wrong", of_stream(stream_with(1, stream[1] ^ 1)), false},
        {"zlib preset dictionary", of_stream(dictionary), false},
        {"deflate block type 3", of_stream(stream_with(2, stream[2] | 6)), false},
    };
}

}  // namespace

// Each case read or refused as its rule says, in one band and in bands of
// one row (so that damage past the first rows meets rows already handed
// out), with the same pixels both ways, the sound file's those of its
// picture; the decoder says too large for none.
TEST(PngDecoder, EachRuleReadsOrRefuses) {
    for (const verdict_case& c : verdict_cases()) {
        SCOPED_TRACE(c.what);
        const decoded whole = decode(c.file, pink, 256), rows = decode(c.file, pink, 1);
        for (const decoded* d : {&whole, &rows}) {
            EXPECT_NE(d->opening, png_opening::too_large);
            EXPECT_EQ(d->opening == png_opening::ready && d->read, c.read);
        }
        if (c.read) {
            EXPECT_TRUE(whole.image == rows.image);
        }
    }
    const std::vector<verdict_case> cases = verdict_cases();
    EXPECT_EQ(describe(decode(cases.at(0).file).image),
              describe(model_pixels(seeded_picture(5, 4, 2, 8, false, 3), {}, true)));
}

// The Adler-32 is checked wherever it lies, by either inflater (ISA-L for
// the usual 32 KiB window, zlib for a header declaring 512 bytes): in the
// IDAT of the last row, in a chunk of its own after the deflate data, cut
// over two chunks, and some 300 KiB of input past the image (more lines
// than the image, stored, so that the image's last batch is long done).
// Right, the file reads; one bit wrong, it is refused.
TEST(PngDecoder, TheChecksumIsCheckedWhereverItLies) {
    const png_picture rgb = seeded_picture(5, 4, 2, 8, false, 3);
    std::vector<uint8_t> long_lines = png_scan_lines(rgb);
    for (uint32_t i = 0; i < 300000; ++i) long_lines.push_back(static_cast<uint8_t>((i * 0x9E3779B1u) >> 24));
    for (uint8_t cmf : {uint8_t(0x78), uint8_t(0x18)}) {
        for (bool wrong : {false, true}) {
            auto stream_of = [&](const std::vector<uint8_t>& lines, int level) {
                std::vector<uint8_t> s = zlib_stream(lines, level);
                s[0] = cmf;
                s[1] = static_cast<uint8_t>(31 - (uint32_t(cmf) << 8) % 31);
                if (wrong) s.back() ^= 1;
                return s;
            };
            const std::vector<uint8_t> image = stream_of(png_scan_lines(rgb), 6);
            const std::vector<uint8_t> extra = stream_of(long_lines, 0);
            const size_t n = image.size();
            const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
                {"in the last row's IDAT", idats_cut_at(image, {})},
                {"in an IDAT of its own", idats_cut_at(image, {n - 4})},
                {"cut over two IDATs", idats_cut_at(image, {n - 2})},
                {"cut over two IDATs, an empty one between", idats_cut_at(image, {n - 3, n - 3})},
                {"300 KiB past the image", idats_cut_at(extra, {})},
                {"300 KiB past the image, in an IDAT of its own", idats_cut_at(extra, {extra.size() - 4})},
            };
            for (const auto& [what, file] : cases) {
                SCOPED_TRACE(std::string(what) + (cmf == 0x78 ? ", window 32 KiB" : ", window 512") +
                             (wrong ? ", wrong" : ", right"));
                for (uint32_t band : {1u, 4u}) EXPECT_EQ(decode(file, pink, band).read, !wrong);
            }
        }
    }
}

// Cuts of small files of each kind (plain, interlaced, palette, 16-bit):
// every cut of the file is refused, wherever it falls (in a chunk's
// header, data or CRC); so is every cut of the zlib stream inside a file
// that is otherwise sound (chunks of 7 bytes, CRCs right, IEND), which only
// inflating finds, a cut inside the checksum included.  The damaged
// fixtures are refused too.
TEST(PngDecoder, CutsAreRefused) {
    const std::vector<png_picture> pictures = {seeded_picture(9, 5, 2, 8, false, 6),
                                               seeded_picture(9, 5, 6, 16, true, 7),
                                               seeded_picture(9, 5, 3, 4, false, 8)};
    const png_parts palette = {{plte_chunk(seeded_palette(16))}, {}, 7};
    for (const png_picture& p : pictures) {
        const png_parts parts = p.colour_type == 3 ? palette : png_parts{{}, {}, 7};
        const std::vector<uint8_t> ihdr = png_ihdr_bytes(p.width, p.height, p.bit_depth, p.colour_type, p.interlaced);
        const std::vector<uint8_t> stream = zlib_stream(png_scan_lines(p));
        const std::vector<uint8_t> file = png_file_of_stream(ihdr, stream, parts);
        ASSERT_TRUE(decodes(file));
        for (size_t cut = 0; cut < file.size(); ++cut) {
            SCOPED_TRACE("file cut at " + std::to_string(cut) + " of " + std::to_string(file.size()));
            EXPECT_FALSE(decodes(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(cut))));
        }
        for (size_t cut = 0; cut < stream.size(); ++cut) {
            SCOPED_TRACE("stream cut at " + std::to_string(cut) + " of " + std::to_string(stream.size()));
            const std::vector<uint8_t> head(stream.begin(), stream.begin() + static_cast<long>(cut));
            const decoded d = decode(png_file_of_stream(ihdr, head, parts), pink, 2);
            EXPECT_EQ(d.opening, png_opening::ready);
            EXPECT_FALSE(d.read);
        }
    }
    for (const char* name : {"damaged/png_bad_deflate.png", "damaged/png_cut_in_ihdr_crc.png"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(decodes(read_file(fixture_path(name))));
    }
}

// An image over the working image's limits is told apart from a damaged
// file once the chunks are found inside the file and their CRCs right,
// before the header's other values and the order of the chunks are looked
// at.
TEST(PngDecoder, TooLargeIsToldApartFromDamaged) {
    const std::vector<uint8_t> stream = zlib_stream({0, 0, 0, 0});
    auto file = [&](uint32_t width, uint32_t height, uint32_t type) {
        return png_file_of_stream(png_ihdr_bytes(width, height, 8, type, 0), stream);
    };
    struct size_case {
        const char* what;
        std::vector<uint8_t> file;
        png_opening opening;
    };
    std::vector<uint8_t> bad_crc = file(65536, 1, 2);
    bad_crc[40] ^= 1;  // in the IDAT data
    const std::vector<size_case> cases = {
        {"65536 x 1", file(65536, 1, 2), png_opening::too_large},
        {"1 x 65536", file(1, 65536, 2), png_opening::too_large},
        {"16385 x 16384", file(16385, 16384, 2), png_opening::too_large},
        {"2^31 x 1", file(0x80000000u, 1, 2), png_opening::too_large},
        {"65536 x 1, colour type 5", file(65536, 1, 5), png_opening::too_large},
        {"65536 x 1, an unknown critical chunk",
         png_file_of_stream(png_ihdr_bytes(65536, 1, 8, 2, 0), stream, {{png_chunk_bytes("ABCD", {})}, {}, 0}),
         png_opening::too_large},
        {"65536 x 1, a bad CRC", bad_crc, png_opening::damaged},
        {"0 x 1", file(0, 1, 2), png_opening::damaged},
        {"1 x 0", file(1, 0, 2), png_opening::damaged},
        {"65535 x 1, too little data", file(65535, 1, 2), png_opening::ready},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.file).opening, c.opening);
    }
    // The largest image inside the limits reads.
    const png_picture wide = seeded_picture(65535, 2, 0, 1, false, 9);
    EXPECT_TRUE(decodes(png_file(wide)));
}

// Rows come out the same whatever the bands they are asked in, an
// interlaced image's too (its passes are read whole at the first band);
// no call reads past the last row.
TEST(PngDecoder, BandsGiveTheSameRows) {
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "Adam7" : "not interlaced");
        const png_picture p = seeded_picture(37, 300, 2, 8, interlaced, 10);
        const std::vector<uint8_t> file = png_file(p, {{}, {}, 1000});
        const rgb_image whole = decode(file, pink, p.height).image;
        EXPECT_EQ(describe(whole), describe(model_pixels(p, {}, true)));
        for (uint32_t band : {1u, 7u, 256u}) {
            SCOPED_TRACE("bands of " + std::to_string(band));
            const decoded d = decode(file, pink, band);
            ASSERT_TRUE(d.read);
            EXPECT_TRUE(d.image == whole);
        }
        std::vector<uint32_t> rows(size_t(p.width) * p.height);
        png_decoder d;
        ASSERT_EQ(png_open(file.data(), file.size(), pink, d), png_opening::ready);
        EXPECT_EQ(d.interlaced, interlaced);
        EXPECT_FALSE(png_read_rows(d, rows.data(), p.width, p.height + 1));
        EXPECT_TRUE(png_read_rows(d, rows.data(), p.width, p.height));
        EXPECT_FALSE(png_read_rows(d, rows.data(), p.width, 1));
    }
}

// A file rewritten in place after it was opened (a mapped input shows
// another program's changes): an IDAT's length made to run past the end
// of the file, the first one's or one further on, or an IDAT renamed so
// that the data is cut.  Reading is refused, on one thread or with the
// data inflated ahead (an image of several batches), never hanging and
// never reading outside the file.
TEST(PngDecoder, AFileRewrittenUnderTheReadIsRefused) {
    const png_picture p = seeded_picture(700, 600, 6, 8, false, 11);
    const std::vector<uint8_t> file = png_file(p, {{}, {}, 65536});
    std::vector<size_t> idats;  // where each IDAT's length lies
    for (size_t at = 8; at + 8 <= file.size(); at += 12 + get_be32(file.data() + at))
        if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) idats.push_back(at);
    ASSERT_GE(idats.size(), 4u);
    struct rewrite {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> one_past;  // the third IDAT's length, one byte past the end of the file
    append_be32(one_past, static_cast<uint32_t>(file.size() - idats[2] - 12 + 1));
    const std::vector<rewrite> rewrites = {
        {"the first IDAT's length past the end", idats[0], {0x7F, 0xFF, 0xFF, 0xF0}},
        {"the third IDAT's length past the end", idats[2], {0x7F, 0xFF, 0xFF, 0xF0}},
        {"the third IDAT's length one byte past the end", idats[2], one_past},
        {"the last IDAT renamed", idats.back() + 4, {'i', 'D', 'A', 'T'}},
    };
    for (const rewrite& r : rewrites) {
        SCOPED_TRACE(r.what);
        for (uint32_t band : {1u, 256u}) {
            std::vector<uint8_t> bytes = file;
            png_decoder d;
            ASSERT_EQ(png_open(bytes.data(), bytes.size(), pink, d), png_opening::ready);
            std::copy(r.bytes.begin(), r.bytes.end(), bytes.begin() + long(r.at));
            std::vector<uint32_t> rows(size_t(p.width) * band);
            bool read = true;
            for (uint32_t y = 0; y < p.height && read; y += band)
                read = png_read_rows(d, rows.data(), p.width, std::min(band, p.height - y));
            EXPECT_FALSE(read);
        }
    }
}

// The filters undone with SSE2 (3- and 4-byte pixels; two Paeth lines in
// a row together) and by the plain loops give the same bytes, on lines of
// every filter type in turn, in runs of one type and in Paeth runs of 3, 2
// and 1 between others, of odd widths, the bytes drawn from a few values near 0
// and 255 so that Paeth's ties and the sums' wrapping come up often, and
// from all 256; the byte after the last line (the next one's filter type)
// is left alone.  Pixels of other sizes take the plain loops both ways.
TEST(PngDecoder, VectorFiltersUndoWhatThePlainOnesDo) {
    uint32_t seed = 7;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    const uint8_t few[] = {0, 1, 2, 127, 128, 253, 254, 255};
    for (uint32_t step : {1u, 2u, 3u, 4u, 6u, 8u})
        for (uint32_t width : {1u, 2u, 5u, 31u, 64u, 257u})
            for (bool wide_values : {false, true})
                for (uint32_t order = 0; order < 7; ++order) {  // 0-4: every line of that type; 5, 6: mixed
                    SCOPED_TRACE(std::to_string(step) + " bytes, " + std::to_string(width) + " pixels, order " +
                                 std::to_string(order) + (wide_values ? ", any bytes" : ", few values"));
                    const uint32_t line_size = step * width + 1, lines = 9;
                    std::vector<uint8_t> filtered(size_t(line_size) * lines + 1), above(line_size - 1);
                    for (uint8_t& byte : above) byte = static_cast<uint8_t>(next());
                    for (uint32_t k = 0; k < lines; ++k) {
                        uint8_t* line = filtered.data() + size_t(k) * line_size;
                        const uint8_t paeth_runs[] = {4, 4, 4, 2, 4, 4, 1, 4, 3};
                        line[0] = static_cast<uint8_t>(order < 5 ? order : order == 5 ? k % 5 : paeth_runs[k]);
                        for (uint32_t i = 1; i < line_size; ++i)
                            line[i] = static_cast<uint8_t>(wide_values ? next() : few[next() % 8]);
                    }
                    filtered.back() = 0xA5;
                    std::vector<uint8_t> plain = filtered, vector = filtered;
                    png_use_vector_filters(false);
                    EXPECT_EQ(png_unfilter_lines(plain.data(), lines, line_size, above.data(), step), lines);
                    png_use_vector_filters(true);
                    EXPECT_EQ(png_unfilter_lines(vector.data(), lines, line_size, above.data(), step), lines);
                    EXPECT_EQ(plain, vector);
                    EXPECT_EQ(vector.back(), 0xA5);
                }
}
