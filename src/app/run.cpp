// The run sequence: banner, options, extension check, imaging start-up and
// one of the four routes.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/run.h"
#include "base/run_state.h"
#include "dc6/dc6_format.h"
#include "imaging/imaging.h"
#include "routes/dc6_load.h"
#include "routes/dc6_reader.h"
#include "routes/dc6_writer.h"

rgbz_color transparency_color = {255, 0, 255, 0};
int pixel_format = dc6_bgr;
bool page_mode = false;
int32_t width_option = 0;
char output_path[output_path_size];
byte_buffer dc6_data;

static const char banner[] = "\ntilewright v 1.00\n=================\n";
static const char usage_text[] =
    "syntaxe : tilewright <file> [-trans <code>] [-format <format>] [-page]\n\n"
    "    <file>   can be a DC6 or an image (BMP, LBM, TGA, PCX)\n"
    "    <code>   background color (RRGGBB in hexa), default pink (FF00FF)\n"
    "    <format> can be RGB, BGR, RGBZ, BGRZ, ZRGB or ZBGR (default BGR)\n"
    "    -page is for dc6 with pages";

// A positive decimal number, all digits; -1 when the text is not one.
static int64_t parse_pixels(const char* text) {
    if (!*text) return -1;
    int64_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return -1;
        value = value * 10 + (*c - '0');
        if (value > INT32_MAX) return -1;
    }
    return value;
}

int parse_options(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        const char* option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (strcasecmp(option, "-trans") == 0) {
            // Read as C's "%6X" reads: leading blanks, a sign and a 0x
            // prefix pass, at most six characters count.
            unsigned int v = 0;
            if (!value || std::sscanf(value, "%6X", &v) != 1)
                fail("error : -trans must be followed by a html color\n");
            transparency_color = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                  static_cast<uint8_t>(v), 0};
            say("transparency color code = #%06X (RGB = %i %i %i)\n", v, transparency_color.red,
                transparency_color.green, transparency_color.blue);
        } else if (strcasecmp(option, "-format") == 0) {
            if (!value) fail("error : -format must be followed by a code\n");
            int code = 0;
            while (code < dc6_pixel_format_count && strcasecmp(value, dc6_pixel_orders[code].name) != 0) ++code;
            if (code == dc6_pixel_format_count) fail("error : -format use unknown code\n");
            pixel_format = code;
            say("format = %s\n", dc6_pixel_orders[code].name);
        } else if (strcasecmp(option, "-page") == 0) {
            page_mode = true;
        } else if (strcasecmp(option, "-width") == 0) {
            const int64_t pixels = value ? parse_pixels(value) : -1;
            if (pixels < 0) fail("error : -width must be followed by a number of pixels\n");
            if (pixels == 0 || pixels % dc6_block_size != 0) fail("error : -width must be a multiple of 256\n");
            width_option = static_cast<int32_t>(pixels);
            say("width = %i\n", width_option);
        }
    }
    return 0;
}

void release_at_exit() {
    release_internal_image();
    dc6_data = byte_buffer{};
}

int tilewright_main(int argc, char** argv) {
    say("%s", banner);
    transparency_color = {255, 0, 255, 0};
    if (argc < 2) fail("%s", usage_text);
    parse_options(argc, argv);

    const char* name = argv[1];
    const size_t length = std::strlen(name);
    const char* extension = length < 4 ? name : name + length - 4;
    if (extension[0] != '.') fail("error : invalid filename extension (%s)\n", extension);

    init_imaging();
    std::atexit(release_at_exit);

    const bool is_dc6 = strcasecmp(extension, ".dc6") == 0;
    if (is_dc6) {
        load_dc6_file(name, dc6_data);
        convert_dc6_data(name);
    } else if (page_mode) {
        write_dc6_pages(name);
    } else {
        import_image(name);
        write_dc6_single(name);
    }
    return 0;
}
