// Writes the DC6 seed corpus of fuzz_dc6 into the folder named on the
// command line: small sound files written by the tool's own DC6 writer, in
// every byte order, single images and page sets; a sound file whose table
// lists its frames out of file order, and the kinds of damaged file the
// tests refuse, built byte by byte.  Bytes 12 to 14 (the
// termination bytes) carry the run options as fuzz_dc6 reads them.
//
//   make_fuzz_seeds fuzz/corpus/dc6
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/file_io.h"
#include "base/run_state.h"
#include "dc6/dc6_format.h"
#include "imaging/imaging.h"
#include "routes/dc6_writer.h"

struct page_size {
    int width, height;
};

struct seed {
    const char* name;
    int format;
    bool pages;
    int width_blocks;  // -width / 256, 0 when not given
    std::vector<page_size> sizes;
    bool png = false;  // -png
};

// Mostly transparent, so that the files stay small: every fifth pixel of the
// first rows and the diagonal are opaque, each with a colour of its own; a
// tiny image is opaque all over.
static void draw_pattern(pixel_image* image) {
    fill_image(image, run_pixel_codec().transparent);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            if (((x + 2 * y) % 5 == 0 && y < 4) || x == y || image->width * image->height <= 16)
                image_row(image, y)[x] = pack_pixel((x * 37 + y) & 0xFF, (y * 11) & 0xFF, (x ^ y) & 0x7F);
}

static void write_seed(const std::string& dir, const seed& s) {
    pixel_format = s.format;
    int64_t total = 0;
    for (const page_size& p : s.sizes)
        total += ((p.width + 255) / 256) * static_cast<int64_t>((p.height + 255) / 256);
    const std::string path = dir + "/" + s.name + ".dc6";
    output_file out;
    open_output(out, path.c_str(), "can't create %s\n", "can't write %s: %s\n");
    std::vector<int32_t> table(static_cast<size_t>(total), 0);
    write_dc6_start(out, 1, static_cast<int32_t>(total), table.size());
    int k = 0;
    for (const page_size& p : s.sizes) {
        image_ptr image = create_working_image(p.width, p.height);
        draw_pattern(image.get());
        image_source source;
        serve_whole(source, std::move(image));
        k = write_frames(out, table, k, source, run_pixel_codec());
    }
    write_pointer_table(out, table, table.size());
    const uint8_t options[3] = {static_cast<uint8_t>(s.format),
                                static_cast<uint8_t>((s.pages ? 1 : 0) | (s.png ? 4 : 0)),
                                static_cast<uint8_t>(s.width_blocks)};
    seek_output(out, 12);
    write_output(out, options, sizeof options);
    close_output(out);
}

// Damaged files, byte by byte: header, table, then frames of the given
// sizes and run data, as the writers lay them out.
struct raw_frame {
    int32_t width, height;
    std::vector<uint8_t> run;  // without the terminator
};


// The table lists `order` (indices into `frames`); each distinct frame is
// stored once, so a long table stays a small file.
static std::vector<uint8_t> raw_dc6(const std::vector<raw_frame>& frames, uint8_t format, bool pages,
                                    std::vector<int> order = {}) {
    if (order.empty())
        for (size_t i = 0; i < frames.size(); ++i) order.push_back(static_cast<int>(i));
    std::vector<uint8_t> f;
    append_le32(f, 6);
    append_le32(f, 5);
    append_le32(f, 0);
    f.insert(f.end(), {format, static_cast<uint8_t>(pages ? 1 : 0), 0, 0xEE});
    append_le32(f, 1);
    append_le32(f, static_cast<uint32_t>(order.size()));
    const size_t table = f.size();
    f.resize(f.size() + 4 * order.size());
    std::vector<uint32_t> offsets;
    for (const raw_frame& r : frames) {
        offsets.push_back(static_cast<uint32_t>(f.size()));
        const uint32_t next = static_cast<uint32_t>(f.size() + 32 + r.run.size() + 3);
        for (uint32_t v : {0u, uint32_t(r.width), uint32_t(r.height), 0u, 0u, 0u, next, uint32_t(r.run.size())})
            append_le32(f, v);
        f.insert(f.end(), r.run.begin(), r.run.end());
        f.insert(f.end(), {0xEE, 0xEE, 0xEE});
    }
    for (size_t i = 0; i < order.size(); ++i)
        put_le32(f.data() + table + 4 * i, offsets.at(static_cast<size_t>(order[i])));
    return f;
}

static std::vector<raw_frame> sized(const std::vector<std::pair<int32_t, int32_t>>& sizes) {
    std::vector<raw_frame> frames;
    for (auto [w, h] : sizes) frames.push_back({w, h, {}});
    return frames;
}

// Two frames of 1 x 1, stored apart.
static const std::vector<raw_frame> stored_apart = {{1, 1, {0x01, 1, 2, 3, 0x80}}, {1, 1, {0x01, 4, 5, 6, 0x80}}};

static void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

static void write_damaged(const std::string& dir) {
    const std::vector<uint8_t> sound = raw_dc6({{1, 1, {0x01, 1, 2, 3, 0x80}}}, dc6_rgb, false);
    std::vector<std::pair<const char*, std::vector<uint8_t>>> files;
    files.push_back({"short_header", std::vector<uint8_t>(sound.begin(), sound.begin() + 10)});
    files.push_back({"table_missing", std::vector<uint8_t>(sound.begin(), sound.begin() + 24)});
    std::vector<uint8_t> f = sound;
    put_le32(f.data() + 20, 0x7FFFFFFF);
    files.push_back({"huge_frame_count", f});
    f = sound;
    put_le32(f.data() + 20, 0xFFFFFFFF);
    files.push_back({"negative_frame_count", f});
    f = sound;
    put_le32(f.data() + 16, 2);
    files.push_back({"two_directions", f});
    f = sound;
    put_le32(f.data() + 24, static_cast<uint32_t>(sound.size() - 31));
    files.push_back({"entry_outside", f});
    f = sound;
    put_le32(f.data() + 28 + 4, 257);
    files.push_back({"frame_too_wide", f});
    f = sound;
    put_le32(f.data() + 28 + 28, 9);
    files.push_back({"length_past_end", f});
    // Ten entries of one frame whose run data is most of the file.
    std::vector<raw_frame> shared(10, raw_frame{1, 1, std::vector<uint8_t>(200, 0xFF)});
    f = raw_dc6(shared, dc6_bgr, false);
    for (int i = 1; i < 10; ++i) put_le32(f.data() + 24 + 4 * i, 24 + 4 * 10);
    f.resize(24 + 4 * 10 + 32 + 400);
    files.push_back({"shared_frames", f});
    // 64 entries naming one 256 x 256 header with no run data: frames that
    // overlap, however small their lengths.
    files.push_back({"repeated_header", raw_dc6(sized({{256, 256}}), dc6_bgr, false, std::vector<int>(64, 0))});
    // A literal run whose pixels would lie past the end of the file.
    f = raw_dc6({{1, 1, {0x01}}}, dc6_bgr, false);
    f.resize(f.size() - 3);
    put_le32(f.data() + 28 + 24, static_cast<uint32_t>(f.size()));
    files.push_back({"literal_past_end", f});
    files.push_back({"uneven_rows", raw_dc6(sized({{256, 10}, {20, 12}, {100, 5}}), dc6_bgr, false)});
    // A table out of file order that lists a frame twice: two frames, the
    // second stored first, and the first again (overlapping frames).
    files.push_back({"out_of_order_twice", raw_dc6(stored_apart, dc6_bgr, false, {1, 0, 1})});
    // Frames listed many times over (refused as overlapping frames): 257
    // pages of 1 x 1; a row of 256 blocks of 256 x 1 and one of 1 x 1, an
    // image one pixel wider than the working image can be.
    files.push_back({"pages_257", raw_dc6(sized({{1, 1}}), dc6_bgr, true, std::vector<int>(257, 0))});
    std::vector<int> wide(256, 0);
    wide.push_back(1);
    files.push_back({"too_wide_image", raw_dc6(sized({{256, 1}, {1, 1}}), dc6_bgr, false, wide)});
    files.push_back({"too_wide_page", raw_dc6(sized({{256, 1}, {1, 1}}), dc6_bgr, true, wide)});
    // The same limits with every frame stored apart, as frames must be.
    files.push_back({"pages_257_apart", raw_dc6(sized(std::vector<std::pair<int32_t, int32_t>>(257, {1, 1})),
                                                dc6_bgr, true)});
    std::vector<std::pair<int32_t, int32_t>> wide_apart(256, {256, 1});
    wide_apart.push_back({1, 1});
    files.push_back({"too_wide_image_apart", raw_dc6(sized(wide_apart), dc6_bgr, false)});
    files.push_back({"too_wide_page_apart", raw_dc6(sized(wide_apart), dc6_bgr, true)});
    for (const auto& [name, bytes] : files) write_bytes(dir + "/damaged_" + name + ".dc6", bytes);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds <folder>\n");
        return 2;
    }
    const std::vector<seed> seeds = {
        {"tiny_rgb", dc6_rgb, false, 0, {{3, 2}}},
        {"tiny_bgr", dc6_bgr, false, 0, {{3, 2}}},
        {"tiny_rgbz", dc6_rgbz, false, 0, {{3, 2}}},
        {"tiny_bgrz", dc6_bgrz, false, 0, {{3, 2}}},
        {"tiny_zrgb", dc6_zrgb, false, 0, {{3, 2}}},
        {"tiny_zbgr", dc6_zbgr, false, 0, {{3, 2}}},
        {"two_across_bgr", dc6_bgr, false, 0, {{300, 6}}},
        {"two_across_rgbz", dc6_rgbz, false, 0, {{300, 6}}},
        {"two_down_zbgr", dc6_zbgr, false, 0, {{20, 260}}},
        {"full_width_square", dc6_rgb, false, 0, {{512, 3}}},
        {"full_width_option", dc6_bgrz, false, 2, {{512, 3}}},
        {"single_as_pages", dc6_zrgb, true, 0, {{300, 6}}},
        {"pages_three_rgb", dc6_rgb, true, 0, {{10, 10}, {5, 3}, {7, 7}}},
        {"pages_tall_then_small_bgrz", dc6_bgrz, true, 0, {{256, 256}, {30, 20}, {1, 1}}},
        {"pages_wide_zbgr", dc6_zbgr, true, 0, {{300, 4}, {512, 2}, {2, 9}}},
        {"png_two_down_rgbz", dc6_rgbz, false, 0, {{20, 260}}, true},
        {"png_pages_three_bgr", dc6_bgr, true, 0, {{10, 10}, {5, 3}, {7, 7}}, true},
    };
    for (const seed& s : seeds) write_seed(argv[1], s);
    // A sound file whose table lists its frames out of file order, as the
    // writers never do: the second frame stored first.
    write_bytes(std::string(argv[1]) + "/table_out_of_order.dc6", raw_dc6(stored_apart, dc6_bgr, false, {1, 0}));
    write_damaged(argv[1]);
    return 0;
}
