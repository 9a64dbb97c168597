// How the PNG encoder codes its rows, chosen by measurement:
//
//   png_bench [--runs N] [--ppm FILE] [--no-imagemagick] [--encoder-only]
//
// On the benchmark's 4095 x 4096 sprite sheet (seeded_picture.h, seed 1,
// as bench/run.sh draws it), or on the binary PPM FILE, it times and sizes:
//   1. the scan line filters alone (none, Sub, Up, Paeth, and the usual
//      per-row choice of the filter whose bytes have the least sum of
//      absolute values, over all five);
//   2. each deflate library and level on each filter's scan lines, one
//      thread: zlib and igzip (ISA-L) in slices of 16 rows, each its own
//      stream as the encoder codes them; libdeflate on the whole buffer
//      (it cannot stream, so it is only a reference);
//   3. igzip level 1 on Sub-filtered rows with windows of 32 KiB down to
//      64 bytes;
//   4. the encoder itself (png_encoder.h), bands of 256 rows and one band of
//      the full height, on 1, 2, 4, 8 threads and one per core;
//   5. ImageMagick's `convert sheet.bmp sheet.png` on the same picture, for
//      the ratio the tool's goal is stated in.
// Times are medians of N runs (default 3), in milliseconds; sizes in MB
// (10^6 bytes) of the whole PNG file, or of the zlib stream in 1 to 3.
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/platform.h"
#include "imaging/png_encoder.h"
#include "seeded_picture.h"

namespace {

struct rgb_picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;      // red, green, blue, rows from the top
    std::vector<uint32_t> pixels;  // the same as working pixels
};

rgb_picture sprite_sheet() {
    rgb_picture p;
    p.width = 4095, p.height = 4096;
    const picture pic = {true, false, p.width, p.height, 1};
    std::vector<uint8_t> row;
    for (int y = 0; y < p.height; ++y) {
        draw_row(pic, y, row);
        p.rgb.insert(p.rgb.end(), row.begin(), row.end());
    }
    return p;
}

rgb_picture read_ppm(const char* path) {
    rgb_picture p;
    FILE* f = std::fopen(path, "rb");
    int maxval = 0;
    if (!f || std::fscanf(f, "P6 %d %d %d", &p.width, &p.height, &maxval) != 3 || maxval != 255 ||
        std::fgetc(f) == EOF) {
        std::fprintf(stderr, "png_bench: %s is not a binary PPM of 8-bit channels\n", path);
        std::exit(2);
    }
    p.rgb.resize(size_t(p.width) * p.height * 3);
    if (std::fread(p.rgb.data(), 1, p.rgb.size(), f) != p.rgb.size()) {
        std::fprintf(stderr, "png_bench: %s is cut short\n", path);
        std::exit(2);
    }
    std::fclose(f);
    return p;
}

void fill_pixels(rgb_picture& p) {
    p.pixels.resize(size_t(p.width) * p.height);
    for (size_t i = 0; i < p.pixels.size(); ++i)
        p.pixels[i] = uint32_t(p.rgb[3 * i]) << 16 | uint32_t(p.rgb[3 * i + 1]) << 8 | p.rgb[3 * i + 2];
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double cpu_ms() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Median wall time of `runs` runs, and (when asked) their median processor
// time over all threads, which the machine's other load changes less.
double median_ms(int runs, const std::function<void()>& task, double* cpu = nullptr) {
    std::vector<double> wall, used;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpu_ms();
        task();
        used.push_back(cpu_ms() - c0);
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    if (cpu) *cpu = median(used);
    return median(wall);
}

// ------------------------------------------------------------ filters ---

enum filter_kind { filter_none, filter_sub, filter_up, filter_paeth, filter_choice };
const char* const filter_names[] = {"none", "Sub", "Up", "Paeth", "per-row choice"};

uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Scan line bytes of PNG filter type `type` (0 to 4) for row `line` above `up`.
void filter_line(int type, const uint8_t* line, const uint8_t* up, size_t size, uint8_t* out) {
    for (size_t i = 0; i < size; ++i) {
        const int a = i >= 3 ? line[i - 3] : 0, b = up[i], c = i >= 3 ? up[i - 3] : 0;
        const int predictor = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? paeth(a, b, c) : 0;
        out[i] = static_cast<uint8_t>(line[i] - predictor);
    }
}

std::vector<uint8_t> filter_picture(const rgb_picture& p, filter_kind kind) {
    const size_t size = size_t(p.width) * 3;
    std::vector<uint8_t> out((size + 1) * p.height), zero(size, 0), trial(size);
    for (int y = 0; y < p.height; ++y) {
        const uint8_t* line = &p.rgb[size * y];
        const uint8_t* up = y ? line - size : zero.data();
        uint8_t* at = &out[(size + 1) * y];
        const int type = kind == filter_sub ? 1 : kind == filter_up ? 2 : kind == filter_paeth ? 4 : 0;
        at[0] = static_cast<uint8_t>(type);
        filter_line(type, line, up, size, at + 1);
        if (kind != filter_choice) continue;
        auto cost = [&](const uint8_t* b) {
            uint64_t sum = 0;
            for (size_t i = 0; i < size; ++i) sum += static_cast<uint64_t>(std::abs(int(int8_t(b[i]))));
            return sum;
        };
        uint64_t best = cost(at + 1);
        for (int t = 1; t <= 4; ++t) {
            filter_line(t, line, up, size, trial.data());
            const uint64_t c = cost(trial.data());
            if (c < best) best = c, at[0] = static_cast<uint8_t>(t), std::memcpy(at + 1, trial.data(), size);
        }
    }
    return out;
}

// ------------------------------------------------------------ deflate ---

struct candidate {
    const char* name;
    int library;  // 0 zlib, 1 igzip, 2 libdeflate
    int level;
    int window_bits;
};

// The filtered scan lines coded as the encoder codes them, slices of 16 rows
// each its own stream (zlib, igzip), or whole (libdeflate); the size of the
// zlib stream.
size_t deflate_size(const candidate& c, const std::vector<uint8_t>& lines, size_t line_size) {
    std::vector<uint8_t> out(lines.size() + lines.size() / 1024 + 1024);
    if (c.library == 2) {
        libdeflate_compressor* d = libdeflate_alloc_compressor(c.level);
        const size_t n = libdeflate_zlib_compress(d, lines.data(), lines.size(), out.data(), out.size());
        libdeflate_free_compressor(d);
        return n;
    }
    const size_t slice = line_size * 16;
    size_t total = 2 + 4;  // zlib header and Adler-32
    z_stream z = {};
    if (c.library == 0) deflateInit2(&z, c.level, Z_DEFLATED, -c.window_bits, 8, Z_DEFAULT_STRATEGY);
    static isal_zstream s;
    std::vector<uint8_t> level_buffer(ISAL_DEF_LVL3_DEFAULT);
    for (size_t at = 0; at < lines.size(); at += slice) {
        const size_t n = std::min(slice, lines.size() - at);
        const bool last = at + n == lines.size();
        if (c.library == 0) {
            deflateReset(&z);
            z.next_in = const_cast<uint8_t*>(&lines[at]);
            z.avail_in = static_cast<uInt>(n);
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
            total += out.size() - z.avail_out;
        } else {
            isal_deflate_init(&s);
            s.level = static_cast<uint32_t>(c.level);
            s.level_buf = level_buffer.data();
            s.level_buf_size = static_cast<uint32_t>(level_buffer.size());
            s.hist_bits = static_cast<uint16_t>(c.window_bits);
            s.end_of_stream = last;
            s.flush = last ? NO_FLUSH : FULL_FLUSH;
            s.next_in = const_cast<uint8_t*>(&lines[at]);
            s.avail_in = static_cast<uint32_t>(n);
            s.next_out = out.data();
            s.avail_out = static_cast<uint32_t>(out.size());
            isal_deflate(&s);
            total += s.total_out;
        }
    }
    if (c.library == 0) deflateEnd(&z);
    return total;
}

// ------------------------------------------------------------ encoder ---

size_t encode(const rgb_picture& p, int band_rows, int threads) {
    std::vector<uint8_t> out;
    size_t size = 0;
    png_encoder png;
    png_begin(png, p.width, p.height, 0xFF00FF, out, threads);
    for (int y = 0; y < p.height; y += band_rows) {
        size += out.size();
        out.clear();
        png_add_band(png, &p.pixels[size_t(y) * p.width], size_t(p.width), std::min(band_rows, p.height - y), out);
    }
    png_end(png, out);
    return size + out.size();
}

// Writes the picture as a 24-bit BMP through make_picture (the sheet only).
double imagemagick_ms(int runs) {
    const std::string folder = "/tmp/png_bench." + std::to_string(getpid());
    const std::string bmp = folder + "/sheet.bmp", png = folder + "/sheet.png";
    if (std::system(("mkdir -p " + folder + " && " MAKE_PICTURE " sheet 4095 4096 bmp24 1 " + bmp).c_str()) != 0)
        return 0;
    const std::string command = "convert " + bmp + " " + png;
    double ms = 0;
    if (std::system(command.c_str()) == 0) ms = median_ms(runs, [&] { (void)!std::system(command.c_str()); });
    (void)!std::system(("rm -rf " + folder).c_str());
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    const char* ppm = nullptr;
    bool imagemagick = true, encoder_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--ppm" && i + 1 < argc) ppm = argv[++i];
        else if (a == "--no-imagemagick") imagemagick = false;
        else if (a == "--encoder-only") encoder_only = true;
        else {
            std::fprintf(stderr, "usage: png_bench [--runs N] [--ppm FILE] [--no-imagemagick] [--encoder-only]\n");
            return 2;
        }
    }
    rgb_picture p = ppm ? read_ppm(ppm) : sprite_sheet();
    fill_pixels(p);
    const size_t line_size = size_t(p.width) * 3 + 1;
    const unsigned cores = usable_cores();
    double load[3] = {0, 0, 0};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = load[1] = load[2] = 0;
        std::fclose(f);
    }
    std::printf("%s, %d x %d; %u cores, load average %.1f %.1f %.1f; medians of %d runs; ms, MB\n\n",
                ppm ? ppm : "sprite sheet", p.width, p.height, cores, load[0], load[1], load[2], runs);

    if (!encoder_only) {
        std::vector<std::vector<uint8_t>> filtered;
        std::printf("| filter alone |");
        for (const char* name : filter_names) std::printf(" %s |", name);
        std::printf("\n|---|---:|---:|---:|---:|---:|\n| ms, 1 thread |");
        for (int f = 0; f <= filter_choice; ++f) {
            std::vector<uint8_t> lines;
            const double ms = median_ms(runs, [&] { lines = filter_picture(p, filter_kind(f)); });
            std::printf(" %.0f |", ms);
            filtered.push_back(std::move(lines));
        }

        const candidate candidates[] = {
            {"zlib 1", 0, 1, 15},       {"zlib 3", 0, 3, 15},      {"zlib 6", 0, 6, 15},
            {"igzip 0", 1, 0, 15},      {"igzip 1", 1, 1, 15},     {"igzip 2", 1, 2, 15},
            {"igzip 3", 1, 3, 15},      {"libdeflate 1", 2, 1, 0}, {"libdeflate 6", 2, 6, 0},
            {"libdeflate 9", 2, 9, 0},
        };
        std::printf("\n\n| deflate, 1 thread: ms / MB |");
        for (const char* name : filter_names) std::printf(" %s |", name);
        std::printf("\n|---|---:|---:|---:|---:|---:|\n");
        for (const candidate& c : candidates) {
            std::printf("| %s |", c.name);
            for (const std::vector<uint8_t>& lines : filtered) {
                size_t size = 0;
                const double ms = median_ms(runs, [&] { size = deflate_size(c, lines, line_size); });
                std::printf(" %.0f / %.2f |", ms, size / 1e6);
                std::fflush(stdout);
            }
            std::printf("\n");
        }

        std::printf("\n| igzip 1, Sub, window | ms | MB |\n|---|---:|---:|\n");
        for (int bits : {15, 12, 10, 9, 8, 6}) {
            const candidate c = {"igzip 1", 1, 1, bits};
            size_t size = 0;
            const double ms = median_ms(runs, [&] { size = deflate_size(c, filtered[filter_sub], line_size); });
            std::printf("| %d bytes | %.0f | %.2f |\n", 1 << bits, ms, size / 1e6);
        }

    }
    std::printf("\n| encoder, whole file | ms, bands of 256 rows | ms, one band | processor ms | MB |\n"
                "|---|---:|---:|---:|---:|\n");
    std::vector<unsigned> thread_counts = {1, 2, 4, 8};
    if (cores > 8) thread_counts.push_back(cores);
    for (unsigned threads : thread_counts) {
        size_t size = 0;
        double cpu = 0;
        const double banded = median_ms(runs, [&] { size = encode(p, 256, int(threads)); }, &cpu);
        const double whole = median_ms(runs, [&] { size = encode(p, p.height, int(threads)); });
        std::printf("| %u thread%s | %.1f | %.1f | %.0f | %.2f |\n", threads, threads > 1 ? "s" : "", banded, whole,
                    cpu, size / 1e6);
    }
    if (!ppm && imagemagick) {
        const double ms = imagemagick_ms(runs);
        if (ms > 0) std::printf("\nImageMagick, convert sheet.bmp sheet.png: %.0f ms\n", ms);
    }
    return 0;
}
