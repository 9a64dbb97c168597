// The PNG encoder: files that pngcheck accepts, whose pixels netpbm reads
// back exactly and whose tRNS makes exactly the transparency colour
// transparent in ImageMagick; the same bytes however the rows are cut into
// bands and on any number of threads; each slice's stream ended on a byte
// boundary; its refusals; the Adler-32 joining.
// The PNG sink: the encoder's bytes in the file, and failed saves reported.
#include <gtest/gtest.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "base/byte_order.h"
#include "imaging/imaging.h"
#include "imaging/png_encoder.h"
#include "import_support.h"
#include "test_support.h"

namespace {

enum class content { noise, grain, sprite, flat, ramp, blocks, flat_then_noise };

// Pixels made in code:
//   noise:  every channel random, the top byte too (it must be ignored),
//           which deflate leaves in stored blocks;
//   grain:  a gradient across with a little noise, as in photographs;
//   sprite: runs of the transparency colour between runs of a few colours,
//           as in drawn sprites, so that deflate finds long matches;
//   flat:   one colour, each slice a few bytes;
//   ramp:   colours that change down the picture more than across it, so
//           that the rows are filtered against the rows above them;
//   blocks: pixel art of a few colours blown up four times, each row four
//           times over: the rows equal to the row above are filtered Up,
//           the others as a trial on them alone chooses;
//   flat_then_noise: flat above the middle row, noise below, so that the
//           first slices of a small picture code short and the later not.
std::vector<uint32_t> make_pixels(int width, int height, content kind, uint32_t transparent) {
    std::vector<uint32_t> pixels(size_t(width) * height);
    std::mt19937 random(static_cast<uint32_t>(width * 7919 + height));
    const uint32_t colours[4] = {transparent, 0x203040, 0xC0FFEE, transparent ^ 1};
    uint32_t colour = 0;
    int left = 0;
    for (uint32_t& p : pixels) {
        switch (kind) {
            case content::noise: p = random(); break;
            case content::grain: {
                const uint32_t x = uint32_t(&p - pixels.data()) % uint32_t(width), n = random();
                p = ((x >> 3) + (n & 7)) << 16 | ((x >> 4) + (n >> 3 & 7)) << 8 | ((x >> 2) + (n >> 6 & 7));
                p &= 0xFFFFFF;
                break;
            }
            case content::sprite:
                if (left-- == 0) left = int(random() % 300), colour = colours[random() % 4];
                p = colour;
                break;
            case content::flat: p = 0x7F7F7F; break;
            case content::flat_then_noise:
                p = uint32_t(&p - pixels.data()) / uint32_t(width) < uint32_t(height / 2) ? 0x7F7F7F : random();
                break;
            case content::blocks: {
                const uint32_t i = uint32_t(&p - pixels.data()), x = i % uint32_t(width) / 4, y = i / uint32_t(width) / 4;
                p = colours[(x * 7 + y * 3 + (x * y) / 5) % 3 + 1];
                break;
            }
            case content::ramp: {
                const uint32_t i = uint32_t(&p - pixels.data()), x = i % uint32_t(width), y = i / uint32_t(width);
                p = (y * 3 + x / 64) % 256 << 16 | (y / 2 + x / 32) % 256 << 8 | (y * 5) % 256;
                break;
            }
        }
    }
    return pixels;
}

// The whole file, the rows handed in bands of the sizes in `bands`, taken
// in turn (the last repeated).
std::vector<uint8_t> encode(const std::vector<uint32_t>& pixels, int width, int height, uint32_t transparent,
                            const std::vector<int>& bands, int threads) {
    std::vector<uint8_t> file, out;
    png_encoder png;
    EXPECT_TRUE(png_begin(png, width, height, transparent, file, threads));
    size_t band = 0;
    for (int y = 0; y < height;) {
        const int count = std::min(bands[std::min(band++, bands.size() - 1)], height - y);
        out.clear();
        EXPECT_TRUE(png_add_band(png, &pixels[size_t(y) * width], size_t(width), count, out));
        file.insert(file.end(), out.begin(), out.end());
        y += count;
    }
    EXPECT_TRUE(png_end(png, file));
    return file;
}

// The chunk types in file order; "cut" for a chunk that runs past the end.
std::vector<std::string> chunk_types(const std::vector<uint8_t>& file) {
    std::vector<std::string> types;
    for (size_t at = 8; at < file.size();) {
        if (file.size() - at < 12 || file.size() - at - 12 < get_be32(&file[at])) return types.push_back("cut"), types;
        types.push_back(std::string(file.begin() + long(at) + 4, file.begin() + long(at) + 8));
        at += 12 + get_be32(&file[at]);
    }
    return types;
}

rgb_image as_rgb(const std::vector<uint32_t>& pixels, int width, int height) {
    rgb_image image;
    image.width = width, image.height = height;
    for (uint32_t p : pixels) image.pixels.push_back(p & 0xFFFFFF);
    return image;
}

// What netpbm reads from the file: the colours, as a reader that ignores
// tRNS sees them (pngtopnm does unless given -mix or -background).
rgb_image netpbm_read(const scratch_dir& dir, const std::vector<uint8_t>& file) {
    write_file(dir / "in.png", file);
    const std::string command = "pngtopnm " + shell_quote(dir / "in.png") + " > " + shell_quote(dir / "out.ppm");
    EXPECT_TRUE(run_command(command)) << command;
    return read_ppm(dir / "out.ppm");
}

// The alpha ImageMagick gives each pixel, as grey 000000 (transparent) to
// FFFFFF.  (netpbm's pngtopnm -alpha takes no notice of an RGB tRNS key.)
rgb_image imagemagick_alpha(const scratch_dir& dir, const std::vector<uint8_t>& file) {
    write_file(dir / "in.png", file);
    const std::string command =
        "convert " + shell_quote(dir / "in.png") + " -alpha extract -depth 8 " + shell_quote("ppm:" + (dir / "a.ppm"));
    EXPECT_TRUE(run_command(command)) << command;
    return read_ppm(dir / "a.ppm");
}

bool pngcheck_accepts(const scratch_dir& dir, const std::vector<uint8_t>& file) {
    write_file(dir / "check.png", file);
    return run_command("pngcheck -q " + shell_quote(dir / "check.png"));
}

struct png_case {
    int width, height;
    content kind;
};

// Those of at most 2 MiB of scan lines that code short (flat, blocks, ramp,
// the wider sprites) are coded again as one stream, and keep it; flat then
// noise holds its first slices' streams back, then lets them go.  Blocks
// 1500 x 600 (2.7 MB of scan lines) keeps its slices' streams.
const std::vector<png_case> png_cases = {
    {1, 1, content::noise},      {257, 3, content::noise},   {256, 300, content::sprite},
    {3, 257, content::sprite},   {4095, 40, content::noise}, {4095, 40, content::grain},
    {4095, 40, content::sprite},
    {1, 1000, content::flat},    {600, 513, content::flat},  {700, 600, content::ramp},
    {700, 600, content::blocks}, {700, 600, content::flat_then_noise}, {1500, 600, content::blocks},
    // the widest row: a slice is one row
    {65535, 2, content::noise},
};

std::string case_name(const png_case& c) {
    return std::to_string(c.width) + "x" + std::to_string(c.height) + " kind " + std::to_string(int(c.kind));
}

}  // namespace

TEST(PngEncoder, HeaderAndEndAreTheHandWorkedChunks) {
    const uint32_t transparent = 0x123456;
    const std::vector<uint8_t> file = encode(make_pixels(257, 3, content::noise, transparent), 257, 3, transparent,
                                             {3}, 1);
    const std::vector<uint8_t> head = {
        0x89, 'P',  'N',  'G',  '\r', '\n', 0x1A, '\n',
        // IHDR: 257 x 3, 8 bits, RGB, deflate, adaptive filters, no interlace
        0x00, 0x00, 0x00, 0x0D, 'I',  'H',  'D',  'R',  0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x03,
        0x08, 0x02, 0x00, 0x00, 0x00, 0x1C, 0x31, 0x2D, 0x15,
        // tRNS: red 0x12, green 0x34, blue 0x56 in 16 bits each
        0x00, 0x00, 0x00, 0x06, 't',  'R',  'N',  'S',  0x00, 0x12, 0x00, 0x34, 0x00, 0x56, 0xD5, 0xEC,
        0x7A, 0xFE};
    ASSERT_GT(file.size(), head.size() + 10);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + long(head.size())), head);
    // IDAT, its data starting with the zlib header: deflate, 32 KiB window
    EXPECT_EQ(std::string(file.begin() + 55, file.begin() + 59), "IDAT");
    EXPECT_EQ(file[59], 0x78);
    EXPECT_EQ(file[60], 0x01);
    const std::vector<uint8_t> iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    EXPECT_EQ(std::vector<uint8_t>(file.end() - 12, file.end()), iend);
}

TEST(PngEncoder, FilesCheckAndReadBackExactly) {
    scratch_dir dir;
    for (const png_case& c : png_cases) {
        SCOPED_TRACE(case_name(c));
        const uint32_t transparent = c.kind == content::sprite ? 0x00FF00 : 0xFF00FF;
        const std::vector<uint32_t> pixels = make_pixels(c.width, c.height, c.kind, transparent);
        const std::vector<uint8_t> file = encode(pixels, c.width, c.height, transparent, {256}, 0);
        EXPECT_TRUE(pngcheck_accepts(dir, file));
        std::vector<std::string> types = chunk_types(file);
        ASSERT_GE(types.size(), 4u);
        EXPECT_EQ(types.front(), "IHDR");
        EXPECT_EQ(types[1], "tRNS");
        EXPECT_EQ(types.back(), "IEND");
        for (size_t i = 2; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");
        EXPECT_TRUE(netpbm_read(dir, file) == as_rgb(pixels, c.width, c.height));
    }
}

// Slices whose streams are short share an IDAT chunk; a long stream that
// starts a chunk is one of its own, and one that follows short ones closes
// their chunk.  The pictures have more than 2 MiB of scan lines, so that
// they are coded in slices, not held back and coded whole.  (Flat:
// 4095 x 180, slices of a few bytes each, one chunk; noise: 4095 x 40,
// 3 slices of 16 rows, each about 196 KB of stored blocks; flat then noise:
// 4095 x 200, the flat slices sharing the first chunk with the first noisy
// one, then one chunk for each noisy slice.)
TEST(PngEncoder, ShortStreamsShareAChunk) {
    struct chunking {
        png_case picture;
        size_t idats;
    };
    for (const chunking& c : {chunking{{4095, 180, content::flat}, 1}, chunking{{4095, 40, content::noise}, 3},
                              chunking{{4095, 200, content::flat_then_noise}, 7}}) {
        SCOPED_TRACE(case_name(c.picture));
        const png_case& p = c.picture;
        const std::vector<uint8_t> file =
            encode(make_pixels(p.width, p.height, p.kind, 0xFF00FF), p.width, p.height, 0xFF00FF, {256}, 0);
        const std::vector<std::string> types = chunk_types(file);
        EXPECT_EQ(size_t(std::count(types.begin(), types.end(), "IDAT")), c.idats);
        EXPECT_EQ(types.size(), c.idats + 3);
    }
}

TEST(PngEncoder, ExactlyTheTransparencyColourIsTransparent) {
    scratch_dir dir;
    for (const uint32_t transparent : {0xFF00FFu, 0x000000u, 0x123456u}) {
        SCOPED_TRACE(transparent);
        const std::vector<uint32_t> pixels = make_pixels(300, 20, content::sprite, transparent);
        rgb_image expected = as_rgb(pixels, 300, 20);
        for (uint32_t& p : expected.pixels) p = p == transparent ? 0 : 0xFFFFFF;
        const rgb_image alpha = imagemagick_alpha(dir, encode(pixels, 300, 20, transparent, {20}, 1));
        EXPECT_TRUE(alpha == expected) << describe(alpha);
    }
}

// The bytes depend on the pixels alone: bands of any sizes, rows that wait
// for the next band to finish their slice, a ring sized for any number of
// threads, and a pool of one thread, of two or of one per core, whose
// threads each code with a coder of their own.
TEST(PngEncoder, SameBytesForAnyBandsAndThreads) {
    struct cut {
        std::vector<int> bands;
        int ring_threads;
    };
    const std::vector<cut> cuts = {
        {{256}, 1}, {{256}, 2}, {{256}, 0}, {{1 << 30}, 3}, {{1, 7, 100, 33}, 4}, {{1}, 0}, {{15, 17}, 2},
    };
    for (const png_case& c : png_cases) {
        SCOPED_TRACE(case_name(c));
        const std::vector<uint32_t> pixels = make_pixels(c.width, c.height, c.kind, 0xFF00FF);
        const std::vector<uint8_t> whole = encode(pixels, c.width, c.height, 0xFF00FF, {c.height}, 1);
        for (const unsigned pool : {1u, 2u, 0u}) {
            set_pool_threads(pool);
            for (const cut& k : cuts) {
                SCOPED_TRACE("pool " + std::to_string(pool) + ", ring threads " + std::to_string(k.ring_threads) +
                             ", first band " + std::to_string(k.bands[0]));
                EXPECT_TRUE(encode(pixels, c.width, c.height, 0xFF00FF, k.bands, k.ring_threads) == whole);
            }
        }
        set_pool_threads(0);
    }
}

namespace {

// Where each slice's deflate stream ends, as the file itself shows it:
// zlib inflates the image data one block at a time (Z_BLOCK), and at the
// end of every slice but the last (each `slice_rows` scan lines) the bit
// at which the slice's last block with data ends, the number of empty
// blocks after it and the bit at which they end.
struct slice_end {
    int bit, empty_blocks, after_bit;
};

struct inflated {
    int result;
    uint64_t lines, left_over;
    std::vector<slice_end> ends;
};

inflated inflate_slices(const std::vector<uint8_t>& file, uint64_t slice_bytes, uint64_t all_bytes) {
    std::vector<uint8_t> data;
    for (size_t at = 8; at + 12 <= file.size(); at += 12 + get_be32(&file[at]))
        if (std::string(file.begin() + long(at) + 4, file.begin() + long(at) + 8) == "IDAT")
            data.insert(data.end(), file.begin() + long(at) + 8, file.begin() + long(at) + 8 + get_be32(&file[at]));
    std::vector<uint8_t> lines(all_bytes + 1);
    z_stream z = {};
    inflateInit(&z);
    z.next_in = data.data(), z.avail_in = uInt(data.size());
    z.next_out = lines.data(), z.avail_out = uInt(lines.size());
    inflated out = {};
    uint64_t out_before = 0;
    bool after_slice = false;  // since the last block with data, which ended a slice
    while ((out.result = inflate(&z, Z_BLOCK)) == Z_OK) {
        if (!(z.data_type & 128)) continue;
        const int bit = int((uint64_t(z.total_in) * 8 - uint64_t(z.data_type & 7)) % 8);
        if (z.total_out != out_before) {
            out_before = z.total_out;
            after_slice = z.total_out % slice_bytes == 0 && z.total_out < all_bytes;
            if (after_slice) out.ends.push_back({bit, 0, bit});
        } else if (after_slice) {
            out.ends.back().empty_blocks++, out.ends.back().after_bit = bit;
        }
    }
    out.lines = z.total_out, out.left_over = z.avail_in;
    inflateEnd(&z);
    return out;
}

}  // namespace

// A slice's stream that does not end on a byte boundary is followed by
// empty blocks up to it: where it ends on an even bit, 0 to 3 empty blocks
// of the fixed codes (10 bits each), on an odd bit one empty stored block.
// The pictures are blocks (pixel art blown up four times, whose slices
// libdeflate alone codes) of 600 rows, more than 2 MiB of scan lines, so
// that the slices' streams are kept, not coded again as one; their widths
// were found by trying 1500 to 1539 until the first slice's stream of one
// of them ended on each of the 8 bits.  Each file inflates to exactly its
// scan lines and reads back exactly.
TEST(PngEncoder, SliceStreamsEndOnAByteBoundary) {
    struct ending {
        int width;
        int first_end_bit;
    };
    const int empty_blocks_after[8] = {0, 1, 3, 1, 2, 1, 1, 1};
    scratch_dir dir;
    for (const ending& e : std::vector<ending>{
             {1500, 0}, {1526, 1}, {1504, 2}, {1506, 3}, {1502, 4}, {1515, 5}, {1517, 6}, {1501, 7}}) {
        const png_case c = {e.width, 600, content::blocks};
        SCOPED_TRACE(case_name(c));
        const std::vector<uint32_t> pixels = make_pixels(c.width, c.height, c.kind, 0xFF00FF);
        const std::vector<uint8_t> file = encode(pixels, c.width, c.height, 0xFF00FF, {256}, 0);
        const uint64_t line = 1 + 3 * uint64_t(c.width);
        uint64_t slice_rows = 1;
        while (slice_rows < 256 && slice_rows * line < 128 * 1024) slice_rows *= 2;
        const inflated z = inflate_slices(file, slice_rows * line, line * uint64_t(c.height));
        EXPECT_EQ(z.result, Z_STREAM_END);
        EXPECT_EQ(z.lines, line * uint64_t(c.height));
        EXPECT_EQ(z.left_over, 0u);
        ASSERT_FALSE(z.ends.empty());
        EXPECT_EQ(z.ends[0].bit, e.first_end_bit);
        for (const slice_end& end : z.ends) {
            EXPECT_EQ(end.empty_blocks, empty_blocks_after[end.bit]) << "a slice's stream ends at bit " << end.bit;
            EXPECT_EQ(end.after_bit, 0) << "a slice's stream ends at bit " << end.bit;
        }
        EXPECT_TRUE(pngcheck_accepts(dir, file));
        EXPECT_TRUE(netpbm_read(dir, file) == as_rgb(pixels, c.width, c.height));
    }
}

TEST(PngEncoder, TopByteOfAPixelIsIgnored) {
    std::vector<uint32_t> pixels = make_pixels(1000, 20, content::noise, 0xFF00FF);
    const std::vector<uint8_t> with_top = encode(pixels, 1000, 20, 0xFF00FF, {20}, 1);
    for (uint32_t& p : pixels) p &= 0xFFFFFF;
    EXPECT_TRUE(encode(pixels, 1000, 20, 0xFF00FF, {20}, 1) == with_top);
}

TEST(PngEncoder, RefusesSidesOutOfRangeAndRowsPastTheEnd) {
    std::vector<uint8_t> out;
    png_encoder png;
    for (const auto& size : std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {65536, 1}, {1, 65536}, {-1, 5}}) {
        EXPECT_FALSE(png_begin(png, size.first, size.second, 0, out)) << size.first << " x " << size.second;
        EXPECT_TRUE(out.empty());
    }
    const std::vector<uint32_t> rows(10 * 4, 0x808080);
    ASSERT_TRUE(png_begin(png, 10, 4, 0, out));
    const size_t header = out.size();
    EXPECT_FALSE(png_add_band(png, rows.data(), 10, 5, out));
    EXPECT_FALSE(png_add_band(png, rows.data(), 10, -1, out));
    EXPECT_EQ(out.size(), header);
    EXPECT_TRUE(png_add_band(png, rows.data(), 10, 3, out));
    EXPECT_FALSE(png_end(png, out));  // one row short
    EXPECT_FALSE(png_add_band(png, rows.data(), 10, 2, out));
    EXPECT_TRUE(png_add_band(png, rows.data(), 10, 1, out));
    EXPECT_FALSE(png_add_band(png, rows.data(), 10, 1, out));
    EXPECT_TRUE(png_end(png, out));
}

// A file given up half way, slices still being coded on the pool, and the
// encoder begun again: the new file is that of a fresh encoder.
TEST(PngEncoder, BegunAgainOverAnUnfinishedFile) {
    const int width = 700, height = 300;
    const std::vector<uint32_t> pixels = make_pixels(width, height, content::noise, 0xFF00FF);
    const std::vector<uint8_t> fresh = encode(pixels, width, height, 0xFF00FF, {height}, 4);
    std::vector<uint8_t> file;
    png_encoder png;
    ASSERT_TRUE(png_begin(png, width, height, 0xFF00FF, file, 4));
    ASSERT_TRUE(png_add_band(png, pixels.data(), size_t(width), height - 1, file));
    file.clear();
    ASSERT_TRUE(png_begin(png, width, height, 0xFF00FF, file, 4));
    ASSERT_TRUE(png_add_band(png, pixels.data(), size_t(width), height, file));
    ASSERT_TRUE(png_end(png, file));
    EXPECT_TRUE(file == fresh);
}

// An encoder that goes away with its slices still being coded on the pool:
// a flat picture small enough that each slice keeps its scan lines, to be
// coded again whole.  Nothing a coding job writes to may go before the job
// (the sanitizer builds see a write into memory given back).
TEST(PngEncoder, GoesAwayWhileItsSlicesAreCoded) {
    const int width = 600, height = 513;
    const std::vector<uint32_t> pixels = make_pixels(width, height, content::flat, 0xFF00FF);
    for (int round = 0; round < 20; ++round) {
        std::vector<uint8_t> file;
        png_encoder png;
        ASSERT_TRUE(png_begin(png, width, height, 0xFF00FF, file, 8));
        ASSERT_TRUE(png_add_band(png, pixels.data(), size_t(width), 500, file));
    }
}

TEST(PngEncoder, Adler32OfJoinedBytes) {
    std::mt19937 random(5);
    std::vector<uint8_t> bytes(200000);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() | 0xF0);  // high bytes: the sums wrap soonest
    for (const auto& cut : std::vector<std::pair<size_t, size_t>>{
             {0, 0}, {0, 10}, {10, 0}, {1, 1}, {65521, 65521}, {65520, 131042}, {100, 199900}, {199999, 1}}) {
        const uint32_t a = isal_adler32(1, bytes.data(), cut.first);
        const uint32_t b = isal_adler32(1, bytes.data() + cut.first, cut.second);
        EXPECT_EQ(adler32_join(a, b, cut.second), isal_adler32(1, bytes.data(), cut.first + cut.second))
            << cut.first << " + " << cut.second;
    }
}

namespace {

// The pixels through the PNG sink in bands of `band_rows`.
void save_through_sink(const std::string& path, std::vector<uint32_t>& pixels, int width, int height,
                       uint32_t transparent, int band_rows) {
    png_sink sink;
    begin_png_sink(sink, width, height, transparent);
    open_begun_png_sink(sink, path.c_str());
    for (int y = 0; y < height; y += band_rows) {
        const pixel_band band = {&pixels[size_t(y) * width], size_t(width), width, y, std::min(band_rows, height - y)};
        write_png_band(sink, band);
    }
    close_png_sink(sink);
}

}  // namespace

TEST(PngSink, WritesTheEncodersBytes) {
    scratch_dir dir;
    std::vector<uint32_t> pixels = make_pixels(600, 530, content::sprite, 0x123456);
    const std::vector<uint8_t> expected = encode(pixels, 600, 530, 0x123456, {530}, 0);
    for (const int band_rows : {256, 100, 530}) {
        save_through_sink(dir / "walk_NEW.png", pixels, 600, 530, 0x123456, band_rows);
        EXPECT_TRUE(read_file(dir / "walk_NEW.png") == expected) << "bands of " << band_rows;
    }
}

// As the PCX sink's: one message on standard output, exit status 1.  The
// message is sent to standard error here, where the death test reads it.
TEST(PngSink, FailedSaveReportsAndExitsOne) {
    struct failure {
        const char* made;  // what stands where the output goes
        const char* reason;
    };
    for (const failure f : {failure{"link to /dev/full", "No space left on device"},
                            failure{"folder", "Is a directory"}}) {
        scratch_dir dir;
        const std::string path = dir / "walk_NEW.png";
        if (std::string(f.made) == "folder") ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        else ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
        std::vector<uint32_t> pixels = make_pixels(700, 600, content::noise, 0);
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                save_through_sink(path, pixels, 700, 600, 0xFF00FF, 256);
            },
            testing::ExitedWithCode(1), "can't save .*walk_NEW\\.png: " + std::string(f.reason) + "\n$")
            << f.made;
    }
}
