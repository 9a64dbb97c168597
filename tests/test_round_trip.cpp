// Image -> DC6 -> PCX through the tool, for every input type and byte order:
// the pixels come back unchanged.  The inputs are made at test time by
// netpbm from a seeded PPM picture.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/run_state.h"
#include "dc6/dc6_format.h"
#include "imaging/imaging.h"
#include "import_support.h"
#include "test_support.h"

namespace {

struct rgb {
    uint8_t r, g, b;
};

// A seeded picture of w x h from a palette of `colours` entries (index 0 is
// the transparency colour), in runs of 1 to 60 pixels.
std::vector<rgb> seeded_picture(int w, int h, int colours, rgb transparent, uint32_t seed) {
    std::vector<rgb> palette = {transparent};
    for (int i = 1; i < colours; ++i) {
        seed = seed * 1664525u + 1013904223u;
        palette.push_back({uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8)});
    }
    std::vector<rgb> pixels;
    while (pixels.size() < size_t(w) * h) {
        seed = seed * 1664525u + 1013904223u;
        const int run = 1 + int(seed >> 26);
        const rgb c = (seed >> 8) % 5 < 2 ? transparent : palette[1 + (seed >> 12) % (colours - 1)];
        for (int i = 0; i < run && pixels.size() < size_t(w) * h; ++i) pixels.push_back(c);
    }
    return pixels;
}

void write_ppm(const std::string& path, int w, int h, const std::vector<rgb>& pixels) {
    std::vector<uint8_t> file;
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    file.assign(head.begin(), head.end());
    for (const rgb& p : pixels) file.insert(file.end(), {p.r, p.g, p.b});
    write_file(path, file);
}

struct input_type {
    const char* name;
    const char* command;  // netpbm, from in.ppm to the file named last
    int colours;          // colours of the picture (8-bit types take at most 256)
};

}  // namespace

TEST(RoundTrip, EveryInputTypeAndByteOrder) {
    const std::vector<input_type> types = {
        {"walk.bmp", "ppmtobmp in.ppm > walk.bmp", 4000},
        {"walk.tga", "ppmtotga -rgb in.ppm > walk.tga", 4000},
        {"walk.pcx", "ppmtopcx -24bit in.ppm > walk.pcx", 4000},
        {"walk.pcx", "ppmtopcx in.ppm > walk.pcx", 200},  // 8-bit with a palette
        {"walk.lbm", "ppmtoilbm -maxplanes 8 in.ppm > walk.lbm", 200},
        {"walk.lbm", "ppmtoilbm in.ppm > walk.lbm", 4000},  // deep: 24 planes, no palette
        {"walk.png", "pnmtopng in.ppm > walk.png", 4000},
        {"walk.png", "pnmtopng -palette <(ppmtomap in.ppm) in.ppm > walk.png", 200},
    };
    struct colour_case {
        const char* trans;  // -trans value, or null for the default
        rgb colour;
    };
    const std::vector<colour_case> colours = {{nullptr, {255, 0, 255}}, {"102030", {0x10, 0x20, 0x30}}};
    for (const input_type& type : types) {
        for (const colour_case& c : colours) {
            scratch_dir dir;
            const int w = 300, h = 270;
            const std::vector<rgb> picture = seeded_picture(w, h, type.colours, c.colour, 99);
            write_ppm(dir / "in.ppm", w, h, picture);
            const std::string make = "cd '" + dir.path + "' && bash -c '" + type.command + "' 2>/dev/null";
            ASSERT_TRUE(run_command(make)) << type.command;
            for (int format = 0; format < dc6_pixel_format_count; ++format) {
                std::vector<std::string> options = {"-format", dc6_pixel_orders[format].name};
                if (c.trans) options.insert(options.end(), {"-trans", c.trans});
                std::vector<std::string> there = {type.name}, back = {"walk.dc6"};
                there.insert(there.end(), options.begin(), options.end());
                back.insert(back.end(), options.begin(), options.end());
                const std::string what = std::string(type.command) + " " + dc6_pixel_orders[format].name;
                const tool_run to_dc6 = run_tool(there, dir.path);
                ASSERT_EQ(to_dc6.status, 0) << what << to_dc6.output;
                const tool_run to_pcx = run_tool(back, dir.path);
                ASSERT_EQ(to_pcx.status, 0) << what << to_pcx.output;
                image_ptr result;
                ASSERT_EQ(load_image_file((dir / "walk_NEW.pcx").c_str(), result), load_status::loaded);
                ASSERT_EQ(result->width, w);
                ASSERT_EQ(result->height, h);
                int wrong = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const rgb& p = picture[size_t(y) * w + x];
                        wrong += (image_row(result.get(), y)[x] & rgb_mask) != pack_pixel(p.r, p.g, p.b);
                    }
                EXPECT_EQ(wrong, 0) << what;
            }
        }
    }
}
