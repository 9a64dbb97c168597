// What decoding a PNG costs with each library Debian ships, chosen by
// measurement for the PNG reader:
//
//   png_decode_bench [--runs N] [FILE.png ...]
//
// With no file, it writes the benchmark's 4095 x 4096 sprite sheet
// (make_picture sheet 4095 4096 bmp24 1, as bench/run.sh does) and turns it
// into PNG with ImageMagick, as an artist's tool would: `convert sheet.bmp
// sheet.png` (RGB) and `convert sheet.bmp -transparent '#FF00FF'
// sheet_rgba.png` (RGBA, alpha 0 where the sheet is pink), and with every
// row Paeth-filtered (`-define png:compression-filter=4`: ImageMagick picks
// Sub for every row of the sheet, editors often Paeth); it also times
// ImageMagick's `convert sheet.png sheet.pcx`, the route's reference.
// For each file, each a median of N runs (3 by default), in milliseconds,
// one thread (none of these libraries decodes on more):
//   1. inflate alone, the IDAT data gathered first: zlib in 64 KiB pieces,
//      ISA-L's igzip in 64 KiB pieces, libdeflate on the whole buffer (it
//      cannot stream, so it is a reference only);
//   2. whole decodes to working pixels (0x00RRGGBB, alpha 0 to pink), in
//      bands of 256 rows: our decoder (png_decoder: igzip's inflate straight
//      from the chunks, our unfiltering); libpng row by row (png_read_row);
//      libspng's progressive rows (spng_decode_row).
#include <png.h>
#include <spng.h>
#include <unistd.h>
#include <zlib.h>

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "imaging/png_decoder.h"

namespace {

constexpr uint32_t pink = 0xFF00FF;

double median_ms(int runs, const std::function<bool()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!work()) return -1;
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct file_facts {
    uint32_t width = 0, height = 0, depth = 0, colour = 0, interlace = 0;
    std::vector<uint8_t> idat;  // the zlib stream
    size_t raw_size = 0;        // its scan lines' bytes
};

file_facts look_at(const std::vector<uint8_t>& file) {
    file_facts info;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = get_be32(&file[at]);
        const uint8_t* type = &file[at + 4];
        if (std::memcmp(type, "IHDR", 4) == 0) {
            info.width = get_be32(type + 4);
            info.height = get_be32(type + 8);
            info.depth = type[12];
            info.colour = type[13];
            info.interlace = type[16];
        }
        if (std::memcmp(type, "IDAT", 4) == 0) info.idat.insert(info.idat.end(), type + 4, type + 4 + length);
        at += 12 + size_t(length);
    }
    const uint32_t channels = info.colour == 2 ? 3 : info.colour == 6 ? 4 : info.colour == 4 ? 2 : 1;
    info.raw_size = (size_t(info.width) * channels * info.depth + 7) / 8 * info.height + info.height;
    return info;
}

// ------------------------------------------------------ inflate alone ---

bool zlib_inflate(const file_facts& info, std::vector<uint8_t>& out) {
    z_stream z = {};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(info.idat.data());
    z.avail_in = static_cast<uInt>(info.idat.size());
    int status = Z_OK;
    for (size_t at = 0; status == Z_OK;) {
        z.next_out = out.data() + at;
        z.avail_out = static_cast<uInt>(std::min<size_t>(65536, out.size() - at));
        status = inflate(&z, Z_NO_FLUSH);
        at = static_cast<size_t>(z.next_out - out.data());
    }
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

bool igzip_inflate(const file_facts& info, std::vector<uint8_t>& out) {
    const auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_ZLIB;
    state->next_in = const_cast<uint8_t*>(info.idat.data());
    state->avail_in = static_cast<uint32_t>(info.idat.size());
    size_t at = 0;
    while (state->block_state != ISAL_BLOCK_FINISH) {
        state->next_out = out.data() + at;
        state->avail_out = static_cast<uint32_t>(std::min<size_t>(65536, out.size() - at));
        if (isal_inflate(state.get()) != ISAL_DECOMP_OK) return false;
        at = state->next_out - out.data();
        if (state->avail_out > 0 && state->block_state != ISAL_BLOCK_FINISH) return false;
    }
    return true;
}

bool libdeflate_inflate(const file_facts& info, std::vector<uint8_t>& out) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t made = 0;
    const bool ok = libdeflate_zlib_decompress(d, info.idat.data(), info.idat.size(), out.data(), out.size(), &made) ==
                    LIBDEFLATE_SUCCESS;
    libdeflate_free_decompressor(d);
    return ok;
}

// ------------------------------------------------------ whole decodes ---

// 8-bit RGB or RGBA rows to working pixels, alpha 0 to pink.
void to_pixels(const uint8_t* in, uint32_t width, bool alpha, uint32_t* out) {
    const int step = alpha ? 4 : 3;
    for (uint32_t x = 0; x < width; ++x, in += step)
        out[x] = alpha && in[3] == 0 ? pink : uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
}

bool ours(const std::vector<uint8_t>& file, std::vector<uint32_t>& band) {
    png_decoder d;
    if (png_open(file.data(), file.size(), pink, d) != png_opening::ready) return false;
    const uint32_t rows = d.interlaced ? d.height : 256;
    band.resize(size_t(d.width) * rows);
    for (uint32_t y = 0; y < d.height; y += rows)
        if (!png_read_rows(d, band.data(), d.width, std::min(rows, d.height - y))) return false;
    return true;
}

struct memory_reader {
    const uint8_t* data;
    size_t size, at;
};

void read_from_memory(png_structp png, png_bytep out, size_t n) {
    memory_reader* r = static_cast<memory_reader*>(png_get_io_ptr(png));
    if (n > r->size - r->at) png_error(png, "read past the end");
    std::memcpy(out, r->data + r->at, n);
    r->at += n;
}

// libpng's rows, 8-bit RGB or RGBA, into `rows` (one row of RGBA bytes)
// and then `band`.  Everything this frame holds is plain memory owned by the
// caller: a longjmp from a libpng error skips no destructor.
bool libpng_rows(const uint8_t* file, size_t size, uint8_t* row, uint32_t* pixels, uint32_t capacity) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    memory_reader reader = {file, size, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, read_from_memory);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    const uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    png_read_update_info(png, info);
    const bool alpha = png_get_channels(png, info) == 4;
    if (width > capacity || png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    for (uint32_t y = 0; y < height; ++y) {
        png_read_row(png, row, nullptr);
        to_pixels(row, width, alpha, pixels + size_t(y % 256) * width);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool libspng(const std::vector<uint8_t>& file, std::vector<uint8_t>& row, std::vector<uint32_t>& band) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, file.data(), file.size());
    spng_ihdr ihdr;
    bool ok = spng_get_ihdr(ctx, &ihdr) == 0 &&
              spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_PROGRESSIVE | SPNG_DECODE_TRNS) == 0;
    if (ok) {
        row.resize(size_t(ihdr.width) * 4);
        band.resize(size_t(ihdr.width) * 256);
        int status;
        uint32_t y = 0;
        while ((status = spng_decode_row(ctx, row.data(), row.size())) == 0 || status == SPNG_EOI) {
            to_pixels(row.data(), ihdr.width, true, band.data() + size_t(y++ % 256) * ihdr.width);
            if (status == SPNG_EOI) break;
        }
        ok = status == SPNG_EOI;
    }
    spng_ctx_free(ctx);
    return ok;
}

// ------------------------------------------------------------- pictures ---

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a.size() > 4 && a.substr(a.size() - 4) == ".png") files.push_back(a);
        else {
            std::fprintf(stderr, "usage: png_decode_bench [--runs N] [FILE.png ...]\n");
            return 2;
        }
    }
    const std::string folder = "/tmp/png_decode_bench." + std::to_string(getpid());
    if (files.empty()) {
        const std::string bmp = folder + "/sheet.bmp";
        if (!run("mkdir -p " + folder + " && " MAKE_PICTURE " sheet 4095 4096 bmp24 1 " + bmp) ||
            !run("convert " + bmp + " " + folder + "/sheet.png") ||
            !run("convert " + bmp + " -transparent '#FF00FF' " + folder + "/sheet_rgba.png") ||
            !run("convert " + bmp + " -define png:compression-filter=4 " + folder + "/sheet_paeth.png")) {
            std::fprintf(stderr, "png_decode_bench: cannot make the sheet (make_picture, ImageMagick's convert)\n");
            return 1;
        }
        files = {folder + "/sheet.png", folder + "/sheet_rgba.png", folder + "/sheet_paeth.png"};
    }
    std::printf("median of %d runs, ms, one thread\n\n", runs);
    std::printf("| file | MB | zlib inflate | igzip inflate | libdeflate inflate | ours | libpng rows | libspng rows |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const std::string& path : files) {
        const std::vector<uint8_t> file = read_bytes(path);
        const file_facts info = look_at(file);
        std::vector<uint8_t> raw(info.raw_size), row(size_t(info.width) * 8);
        std::vector<uint32_t> band(size_t(info.width) * 256);
        const double z = median_ms(runs, [&] { return zlib_inflate(info, raw); });
        const double i = median_ms(runs, [&] { return igzip_inflate(info, raw); });
        const double l = median_ms(runs, [&] { return libdeflate_inflate(info, raw); });
        const double o = median_ms(runs, [&] { return ours(file, band); });
        const double p = median_ms(runs, [&] {
            return libpng_rows(file.data(), file.size(), row.data(), band.data(), info.width);
        });
        const double s = median_ms(runs, [&] { return libspng(file, row, band); });
        const char* name = std::strrchr(path.c_str(), '/');
        std::printf("| %s | %.1f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f |\n", name ? name + 1 : path.c_str(),
                    file.size() / 1e6, z, i, l, o, p, s);
    }
    if (files.front() == folder + "/sheet.png") {
        const std::string command = "convert " + folder + "/sheet.png " + folder + "/sheet.pcx";
        const double ms = median_ms(runs, [&] { return run(command); });
        std::printf("\nImageMagick, convert sheet.png sheet.pcx: %.0f ms\n", ms);
        (void)!run("rm -rf " + folder);
    }
    return 0;
}
