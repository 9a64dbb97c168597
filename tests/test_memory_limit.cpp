// Small files that claim the largest images the tool takes (16384 x 16384,
// or 65535 x 4096: 2^28 pixels at most, 65535 a side), through every reader
// and both DC6 routes, run by the release tool with its address space
// limited to 1.5 GiB: each is refused with its message or converted, never
// ended by the limit.  The 1 GiB working image fits; a second image-sized
// block, or work sized by the claim rather than by the file, would not.
// All files are built here byte by byte.
#include <gtest/gtest.h>

#include <functional>

#include "base/byte_order.h"
#include "dc6_builder.h"
#include "import_support.h"
#include "png_builder.h"
#include "test_support.h"

namespace {

constexpr uint64_t limit = uint64_t(3) << 29;  // 1.5 GiB

// A PCX header of the given depth and size, then `data`.
std::vector<uint8_t> pcx_claiming(int bits, int planes, int width, int height, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> f = {0x0A, 5, 1, uint8_t(bits)};
    for (int v : {0, 0, width - 1, height - 1, 72, 72}) append_le16(f, uint32_t(v));
    f.resize(65, 0);
    f.push_back(uint8_t(planes));
    const int bytes_per_line = ((width * bits + 7) / 8 + 1) / 2 * 2;
    append_le16(f, uint32_t(bytes_per_line));
    append_le16(f, 1);
    f.resize(128, 0);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// A PNG of 8-bit RGB claiming width x height, with no image data.
std::vector<uint8_t> png_claiming(uint32_t width, uint32_t height) {
    std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const std::vector<uint8_t>& chunk : {png_ihdr_bytes(width, height, 8, 2, 0), png_chunk_bytes("IEND", {})})
        f.insert(f.end(), chunk.begin(), chunk.end());
    return f;
}

// An 8-plane ILBM claiming width x height, with a BODY of one ByteRun1 run.
std::vector<uint8_t> lbm_claiming(uint16_t width, uint16_t height) {
    const std::vector<uint8_t> bmhd = {uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height),
                                       0, 0, 0, 0, 8, 0, 1, 0, 0, 0, 1, 1,
                                       uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height)};
    std::vector<uint8_t> form = {'I', 'L', 'B', 'M', 'B', 'M', 'H', 'D'};
    append_be32(form, uint32_t(bmhd.size()));
    form.insert(form.end(), bmhd.begin(), bmhd.end());
    form.insert(form.end(), {'C', 'M', 'A', 'P'});
    append_be32(form, 768);
    form.resize(form.size() + 768, 0);
    form.insert(form.end(), {'B', 'O', 'D', 'Y', 0, 0, 0, 2, 0x81, 0});
    std::vector<uint8_t> f = {'F', 'O', 'R', 'M'};
    append_be32(f, uint32_t(form.size()));
    f.insert(f.end(), form.begin(), form.end());
    return f;
}

// A DC6 file of `across` x `down` frames with no run data, every frame
// 256 x 256 but the last of each row, last_width wide: an image of
// 256 * (across - 1) + last_width by 256 * down, all transparent.
std::vector<uint8_t> dc6_claiming(int across, int down, int last_width) {
    std::vector<std::pair<int32_t, int32_t>> sizes;
    for (int y = 0; y < down; ++y)
        for (int x = 0; x < across; ++x) sizes.push_back({x == across - 1 ? last_width : 256, 256});
    return build_dc6(frames_of_sizes(sizes));
}

const colour pink = {255, 0, 255};

TEST(MemoryLimit, FilesClaimingTheLargestImagesAreRefusedOrConvertedWithinIt) {
    if (!address_space_can_be_limited()) GTEST_SKIP() << "address space can't be limited under AddressSanitizer";
    SKIP_FOR_WINDOWS_TOOL("an address-space limit (RLIMIT_AS) is Linux's; Windows has none to run the tool within");
    struct claim_case {
        const char* what;
        std::string name;
        std::vector<uint8_t> bytes;
        std::vector<std::string> options;
        std::string last_line;  // empty: converted, the output named below left
        std::string output;
    };
    const std::vector<claim_case> cases = {
        {"bmp 24-bit, no rows", "x.bmp", bmp_file(40, 16384, 16384, 24, 0, {}, std::vector<uint8_t>(64, 0)), {},
         "can't load x.bmp", ""},
        {"bmp rle8, one code", "x.bmp", bmp_file(40, 16384, 16384, 8, 1, {pink}, {0x00, 0x01}), {}, "", "x.dc6"},
        {"bmp rle4 65535 wide, one code", "x.bmp", bmp_file(40, 65535, 4096, 4, 2, {pink}, {0x00, 0x01}), {}, "",
         "x.dc6"},
        {"bmp rle8, stream cut", "x.bmp", bmp_file(40, 16384, 16384, 8, 1, {pink}, {0x00, 0x00, 0x10}), {},
         "can't load x.bmp", ""},
        {"tga raw, no pixels", "x.tga", tga_file(2, 16384, 16384, 24, 0x20, std::vector<uint8_t>(64, 0)), {},
         "can't load x.tga", ""},
        {"tga rle, four packets", "x.tga", tga_file(10, 16384, 16384, 24, 0x20, {0xFF, 1, 2, 3, 0xFF, 1, 2, 3}), {},
         "can't load x.tga", ""},
        {"tga mapped 65535 wide, no pixels", "x.tga", tga_file(1, 65535, 4096, 8, 0x20, {0}, 0, 1, 24, {1, 2, 3}),
         {}, "can't load x.tga", ""},
        {"pcx 24-bit, a few runs", "x.pcx", pcx_claiming(8, 3, 16384, 16384, std::vector<uint8_t>(64, 0xFF)), {},
         "can't load x.pcx", ""},
        {"pcx 1-bit 65535 wide, a few runs", "x.pcx", pcx_claiming(1, 1, 65535, 4096, std::vector<uint8_t>(64, 0xFF)),
         {}, "can't load x.pcx", ""},
        {"lbm, one run", "x.lbm", lbm_claiming(16384, 16384), {}, "can't load x.lbm", ""},
        {"dc6 16384 x 16384", "x.dc6", dc6_claiming(64, 64, 256), {}, "", "x_NEW.pcx"},
        {"dc6 65535 x 4096", "x.dc6", dc6_claiming(256, 16, 255), {}, "", "x_NEW.pcx"},
        {"dc6 65535 x 4096 as a page", "x.dc6", dc6_claiming(256, 16, 255), {"-page"}, "",
         "x_dir001_page001_NEW.pcx"},
    };
    for (const claim_case& c : cases) {
        scratch_dir dir;
        write_file(dir / c.name, c.bytes);
        std::vector<std::string> args = {c.name};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const tool_run r = run_tool_limited(args, dir.path, {limit});
        if (c.last_line.empty()) {
            EXPECT_EQ(r.status, 0) << c.what << ":\n" << output_tail(r.output, 200);
            EXPECT_TRUE(file_exists(dir / c.output)) << c.what;
        } else {
            EXPECT_EQ(r.status, 1) << c.what;
            EXPECT_EQ(output_tail(r.output, c.last_line.size() + 1), c.last_line + "\n") << c.what;
        }
    }
    // A PNG claiming the largest size but holding no image data: refused
    // with one message or the other, never ended by the limit.
    scratch_dir dir;
    write_file(dir / "x.png", png_claiming(16384, 16384));
    const tool_run r = run_tool_limited({"x.png"}, dir.path, {limit});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.output == banner + "can't create internal truecolor image\n" ||
                r.output == banner + "can't load x.png\n")
        << r.output;
}

// Run-length pictures of the largest size are served band by band from
// where each line begins, never held whole (a working image of 16384 x
// 16384 is 1 GiB; held at 1 byte a pixel, 256 MiB): each run peaks at no
// more than 160 MiB of resident memory, and the peaks are printed.  Files
// built here: the BMP headers with a one-colour table and a few codes; the
// TGA's packets of 128 pixels, stored bottom-up, 8 MiB in all.
TEST(MemoryLimit, RunLengthPicturesOfTheLargestSizePeakFarBelowTheImage) {
    SKIP_FOR_WINDOWS_TOOL("the peak is the Linux tool's own, as wait4 gives it");
    if (!address_space_can_be_limited()) GTEST_SKIP() << "address space can't be limited under AddressSanitizer";
    std::vector<uint8_t> packets;
    for (uint64_t left = uint64_t(16384) * 16384; left > 0; left -= 128) packets.insert(packets.end(), {0xFF, 0xFF, 0, 0xFF});
    struct peak_case {
        const char* what;
        std::string name;
        std::vector<uint8_t> bytes;
    };
    const std::vector<peak_case> cases = {
        {"bmp rle8, the end code only", "x.bmp", bmp_file(40, 16384, 16384, 8, 1, {pink}, {0x00, 0x01})},
        {"bmp rle4, a run, a move up 255 lines, a run", "x.bmp",
         bmp_file(40, 16384, 16384, 4, 2, {pink, {1, 2, 3}}, {0xFF, 0x01, 0x00, 0x02, 0x10, 0xFF, 0xFF, 0x01, 0x00, 0x01})},
        {"bmp rle8 top-down, the end code only", "x.bmp", bmp_file(40, 16384, -16384, 8, 1, {pink}, {0x00, 0x01})},
        {"tga rle bottom-up, pink packets", "x.tga", tga_file(10, 16384, 16384, 24, 0x00, packets)},
    };
    constexpr uint64_t most = uint64_t(160) << 20;
    for (const peak_case& c : cases) {
        scratch_dir dir;
        write_file(dir / c.name, c.bytes);
        const tool_run r = run_tool_limited({c.name}, dir.path, {limit});
        EXPECT_EQ(r.status, 0) << c.what << ":\n" << output_tail(r.output, 200);
        EXPECT_LE(r.peak_bytes, most) << c.what;
        std::printf("peak of %s (%zu bytes): %.1f MiB\n", c.what, c.bytes.size(), double(r.peak_bytes) / (1 << 20));
    }
}

// A DC6 file of `count` table entries, then `region` bytes filled with the
// word 1 (at every 4th byte of it reads a 1 x 1 frame of run length 1);
// entry i names the frame at 4 * position(i) bytes into the region.
std::vector<uint8_t> dc6_table(uint32_t count, uint32_t region, const std::function<int64_t(uint32_t)>& position) {
    const size_t start = 24 + size_t(4) * count;
    std::vector<uint8_t> f(start + region);
    const uint32_t header[6] = {6, 5, 0, 0xEEEEEEEE, 1, count};
    for (int i = 0; i < 6; ++i) put_le32(f.data() + 4 * i, header[i]);
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t p = position(i);
        put_le32(f.data() + 24 + size_t(4) * i, p < 0 ? uint32_t(-1) : uint32_t(start + 4 * size_t(p)));
    }
    for (size_t at = start; at < f.size(); at += 4) put_le32(f.data() + at, 1);
    return f;
}

}  // namespace

// A table of 40 M entries (160 MB) in a file that can hold at most 5 M
// frames apart: the check's memory and work follow the file, not the
// table, and it names the same frame as for a small file of that kind.
TEST(MemoryLimit, LongDc6TablesAreCheckedWithinIt) {
    if (!address_space_can_be_limited()) GTEST_SKIP() << "address space can't be limited under AddressSanitizer";
    SKIP_FOR_WINDOWS_TOOL("an address-space limit (RLIMIT_AS) is Linux's; Windows has none to run the tool within");
    constexpr uint32_t entries = 40000000, region = 1 << 20, positions = region / 4 - 9;
    struct table_case {
        const char* what;
        std::function<int64_t(uint32_t)> position;  // -1: the offset -1
        std::string last_line;
    };
    const uint32_t lowest = (entries - 1) % positions;  // the first entry naming the region's first frame
    const std::vector<table_case> cases = {
        {"every entry naming one frame", [](uint32_t) { return 0; }, "error : frame 1 of x.dc6 overlaps frame 0"},
        {"the first entry outside the file", [](uint32_t i) { return i == 0 ? -1 : 0; },
         "error : frame 0 of x.dc6 starts outside the file (offset -1)"},
        {"entries from the top of the frames down, over and over",
         [](uint32_t i) { return (entries - 1 - i) % positions; },
         "error : frame " + std::to_string(lowest + positions) + " of x.dc6 overlaps frame " + std::to_string(lowest)},
    };
    for (const table_case& c : cases) {
        scratch_dir dir;
        write_file(dir / "x.dc6", dc6_table(entries, region, c.position));
        const tool_run r = run_tool_limited({"x.dc6"}, dir.path, {limit});
        EXPECT_EQ(r.status, 1) << c.what << ":\n" << output_tail(r.output, 200);
        EXPECT_EQ(output_tail(r.output, c.last_line.size() + 1), c.last_line + "\n") << c.what;
    }
}

namespace {

// Writes bits from the lowest, as deflate packs them; Huffman codes go
// from their top bit.
struct bit_writer {
    std::vector<uint8_t> bytes;
    uint32_t used = 0;
    void put(uint32_t value, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            if (used % 8 == 0) bytes.push_back(0);
            bytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << (used % 8));
            ++used;
        }
    }
    void code(uint32_t value, uint32_t length) {
        for (uint32_t i = length; i-- > 0;) put(value >> i, 1);
    }
};

// A zlib stream of `count` zero bytes, made bit by bit: one dynamic
// block whose codes are literal 0 (10), end of block (11), length 258
// (0) and distance 1 (0), so that each 258 bytes cost two bits.  The
// code lengths are sent with a code of 0, 1, 2 and repeat-zero (each 2
// bits: 00, 01, 10, 11).  The Adler-32 of n zeros is (n mod 65521) << 16
// | 1.
std::vector<uint8_t> zlib_zeros(uint64_t count) {
    bit_writer w;
    w.put(1, 1);   // the last block
    w.put(2, 2);   // dynamic codes
    w.put(29, 5);  // 286 literal/length codes
    w.put(0, 5);   // 1 distance code
    w.put(14, 4);  // 18 code length code lengths, in their order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
    for (uint32_t length : {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2}) w.put(length, 3);
    auto zeros = [&](uint32_t n) {  // repeat-zero of 11 to 138
        w.code(3, 2);
        w.put(n - 11, 7);
    };
    w.code(2, 2);  // literal 0: length 2
    zeros(138);
    zeros(117);    // 1 to 255
    w.code(2, 2);  // end of block: length 2
    zeros(28);     // 257 to 284
    w.code(1, 2);  // 285 (length 258): length 1
    w.code(1, 2);  // distance 1: length 1
    uint64_t left = count;
    for (w.code(2, 2), --left; left >= 258; left -= 258) w.put(0, 2);
    for (; left > 0; --left) w.code(2, 2);
    w.code(3, 2);
    std::vector<uint8_t> s = {0x78, 0x01};
    s.insert(s.end(), w.bytes.begin(), w.bytes.end());
    append_be32(s, static_cast<uint32_t>((count % 65521) << 16 | 1));
    return s;
}

// The scan lines of an interlaced picture: the bytes of every pass.
uint64_t adam7_bytes(uint32_t width, uint32_t height, uint32_t bits_per_pixel) {
    const uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    uint64_t total = 0;
    for (const auto& p : passes) {
        const uint64_t pixels = (width - p[0] + p[2] - 1) / p[2], lines = (height - p[1] + p[3] - 1) / p[3];
        total += lines * (1 + (pixels * bits_per_pixel + 7) / 8);
    }
    return total;
}

}  // namespace

// Interlaced PNGs of 16384 x 16384, every pixel transparent (a pink palette
// entry, or a tRNS key of black), converted to DC6 by the release tool:
// its peak resident memory, as wait4 reports it, stays under the
// picture at its own depth plus 64 MiB (its passes are held so, each band
// put together from them), and under 160 MiB for 1 bit a pixel.  The image
// data of each is one dynamic deflate block of zeros, made here bit by bit
// (33 KB to 0.8 MB).
TEST(MemoryLimit, InterlacedPngsAreHeldAtTheirOwnDepth) {
    if (!address_space_can_be_limited()) GTEST_SKIP() << "peaks mean nothing under AddressSanitizer";
    SKIP_FOR_WINDOWS_TOOL("the peak is the Linux tool's own, as wait4 gives it");
    struct interlaced_case {
        uint32_t depth, colour_type;
        std::vector<std::vector<uint8_t>> chunks;  // before IDAT
        uint64_t most_kib;
    };
    const std::vector<uint8_t> pink_palette = {0xFF, 0x00, 0xFF};
    const std::vector<interlaced_case> cases = {
        {1, 3, {png_chunk_bytes("PLTE", pink_palette)}, 160 * 1024},
        {8, 3, {png_chunk_bytes("PLTE", pink_palette)}, (256 + 64) * 1024},
        {24, 2, {png_chunk_bytes("tRNS", {0, 0, 0, 0, 0, 0})}, (768 + 64) * 1024},
    };
    for (const interlaced_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + " bits a pixel");
        const uint32_t side = 16384, sample_depth = c.depth == 24 ? 8 : c.depth;
        const std::vector<uint8_t> ihdr = png_ihdr_bytes(side, side, sample_depth, c.colour_type, 1);
        const std::vector<uint8_t> file =
            png_file_of_stream(ihdr, zlib_zeros(adam7_bytes(side, side, c.depth)), {c.chunks, {}, 0});
        scratch_dir dir;
        write_file(dir / "x.png", file);
        const tool_run r = run_tool_limited({"x.png"}, dir.path, {});
        EXPECT_EQ(r.status, 0) << output_tail(r.output, 300);
        EXPECT_TRUE(file_exists(dir / "x.dc6"));
        const uint64_t peak_kib = r.peak_bytes >> 10;
        std::printf("%u bits a pixel, %zu bytes: peak %llu KiB\n", c.depth, file.size(),
                    static_cast<unsigned long long>(peak_kib));
        EXPECT_LE(peak_kib, c.most_kib);
    }
}
