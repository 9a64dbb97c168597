// The run sequence: banner, options, extension check, then one of the four
// routes for one file, or a run of several files (app/batch.cpp).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/run.h"
#include "base/ascii.h"
#include "base/platform.h"
#include "base/run_state.h"
#include "dc6/dc6_format.h"
#include "routes/dc6_load.h"
#include "routes/dc6_reader.h"
#include "routes/dc6_writer.h"

// Turns one command line into an exit status. The options are first settled into the globals
// below, then the file names are gathered, and either one name goes down a single conversion route
// or the whole list goes to convert_files. That order matters, because the batch code reads
// page_mode when it looks for clashes and estimates memory. One option table serves both the
// parsing and the search for file names, so the two agree on which arguments are values. Each
// child of a batch enters at tilewright_main again with one name and the same options.
rgbz_color transparency_color = {255, 0, 255, 0};
int pixel_format = dc6_bgr;
bool page_mode = false;
bool png_mode = false;
// 0 means that no -width was given; parse_options refuses 0, so the command line can't set it.
int32_t width_option = 0;
char output_path[output_path_size];
// Filled by load_dc6_file on the DC6 route and emptied by release_at_exit.
byte_buffer dc6_data;

static const char banner[] = "\ntilewright v 1.00\n=================\n";
static const char usage_text[] =
    "syntaxe : tilewright <file> [-trans <code>] [-format <format>] [-page]\n\n"
    "    <file>   can be a DC6 or an image (BMP, LBM, TGA, PCX)\n"
    "    <code>   background color (RRGGBB in hexa), default pink (FF00FF)\n"
    "    <format> can be RGB, BGR, RGBZ, BGRZ, ZRGB or ZBGR (default BGR)\n"
    "    -page is for dc6 with pages";

// --help and --version, asked for in place of the file name.  Their text
// stands alone, without the banner, so that it can be read in a pager or
// taken in by a script.
static const char help_text[] =
    "tilewright converts true-colour images to and from true-colour DC6 sprite\n"
    "files, and gathers or splits numbered page sets.\n"
    "\n"
    "usage: tilewright <file>... [-trans <code>] [-format <format>] [-page]\n"
    "                            [-width <pixels>] [-png]\n"
    "       tilewright --help | -h | --version\n"
    "\n"
    "A run converts each file it names (several files: below); a file's name\n"
    "less the last four characters (the dot and extension) names every output:\n"
    "  walk.bmp         image to DC6: writes walk.dc6\n"
    "  walk.dc6         DC6 to image: prints the header and every frame, then\n"
    "                   writes walk_NEW.pcx (walk_NEW.png with -png)\n"
    "  walk.bmp -page   page set to DC6: gathers walk_dir001_page001.pcx,\n"
    "                   walk_dir001_page002.pcx, ... (the .png pages with -png),\n"
    "                   then walk_dir002_page001.pcx, ... into walk.dc6;\n"
    "                   walk.bmp itself is never opened\n"
    "  walk.dc6 -page   DC6 to page set: writes walk_dir001_page001_NEW.pcx, ...\n"
    "                   (_NEW.png with -png), one image per page\n"
    "\n"
    "Images read: BMP, LBM, TGA, PCX and PNG, by the extension, in any case.\n"
    "Images written: PCX, or PNG with -png.\n"
    "\n"
    "Several files: the first argument and every later one ending in .bmp,\n"
    "  .lbm, .tga, .pcx, .png or .dc6 (not an option's value) are converted in\n"
    "  one run, with the same options, several at a time, largest first:\n"
    "  tilewright art/*.bmp art/*.png      images to DC6 files\n"
    "  tilewright art/*.dc6                and back\n"
    "  Each file's messages are printed together, in command-line order, as a\n"
    "  run of that file alone prints them; the last line sums up (\"converted\n"
    "  38 of 40 files; failed: ...\").  Files whose conversions would write one\n"
    "  file, or a file that another one reads (walk.bmp and walk.png; walk.bmp\n"
    "  and walk.dc6), are refused first.  For more names than one command line\n"
    "  holds: find art -name '*.bmp' -exec tilewright {} +\n"
    "\n"
    "Options follow the file name, in any order; given twice, the last wins:\n"
    "  -trans <code>     transparency colour, RRGGBB in hexadecimal, default\n"
    "                    FF00FF (pink); one leading # is allowed (#FF0000); at\n"
    "                    most six digits are read, as a number: FF and #F00 are\n"
    "                    0000FF and 000F00, not HTML's three-digit shorthand\n"
    "  -format <format>  byte order of the pixels in the DC6 file: RGB, BGR\n"
    "                    (default), RGBZ, BGRZ, ZRGB or ZBGR; the file does not\n"
    "                    record it, so give the same code both ways\n"
    "  -page             page mode: gather or split numbered page sets\n"
    "  -width <pixels>   DC6 to image, without -page: the image width, a multiple\n"
    "                    of 256, for a file whose frames are all 256 x 256\n"
    "  -png              DC6 to image or to page set: write PNG (_NEW.png) instead\n"
    "                    of PCX; page set to DC6: gather .png pages; image to\n"
    "                    DC6: no effect\n"
    "  --help, -h        print this help\n"
    "  --version         print the version\n"
    "\n"
    "Pixels of the transparency colour are left out of the DC6 file, and so are\n"
    "pixels of alpha 0 in PNG, BMP, TGA and LBM files that declare alpha (a BMP,\n"
    "TGA or LBM whose alpha is 0 everywhere is opaque) and the pixels an LBM\n"
    "file's mask leaves out; on the way back the image is filled with the\n"
    "transparency colour first.\n"
    "\n"
    "Every message goes to standard output.  Exit status: 0 after a successful\n"
    "conversion of every file (or --help, --version), 1 after any error, whose\n"
    "one message says what went wrong, and the signal's after Ctrl-C.  The\n"
    "manual page, tilewright(1), describes the DC6 file and the limits.\n";

// Looks at the first argument only: a --help further along is no entry of option_table and is
// passed over. True tells tilewright_main to end with status 0 before the banner is printed.
bool print_help_or_version(const char* first) {
    if (same_ignoring_case(first, "--help") || same_ignoring_case(first, "-h")) {
        say("%s", help_text);
        return true;
    }
    if (same_ignoring_case(first, "--version")) {
        say("tilewright %s\n", TILEWRIGHT_VERSION);
        return true;
    }
    return false;
}

// A positive decimal number, all digits; -1 when the text is not one.
static int64_t parse_pixels(const char* text) {
    // Without this test an empty text would skip the loop and come back as 0, a number.
    if (!*text) return -1;
    int64_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return -1;
        value = value * 10 + (*c - '0');
        // Tested after every digit, so value is at most INT32_MAX before the next multiplication
        // and int64_t can't overflow, however long the text is. 2147483647 passes; 2147483648
        // gives -1.
        if (value > INT32_MAX) return -1;
    }
    return value;
}

// The options after the file name, and whether the argument after each is
// its value.
enum class option_id { trans, format, width, page, png };
// A new option needs a row in the table, an option_id and a case in parse_options; the search for
// file names then follows from the row alone.
struct option_entry {
    const char* name;
    option_id id;
    // When true, the argument that follows is not taken for a file: in "walk.bmp -format x.png"
    // the only file is walk.bmp.
    bool takes_a_value;
};
static constexpr option_entry option_table[] = {
    {"-trans", option_id::trans, true}, {"-format", option_id::format, true}, {"-width", option_id::width, true},
    {"-page", option_id::page, false},  {"-png", option_id::png, false},
};

// The option the argument names (without regard to case); null for none.
static const option_entry* find_option(const char* argument) {
    for (const option_entry& entry : option_table)
        if (same_ignoring_case(argument, entry.name)) return &entry;
    // A hit points into the static table, so callers may keep the pointer; null covers file names
    // and option values too.
    return nullptr;
}

// False for an argument that is no option, so a name that follows another file name still counts
// as a file.
bool takes_a_value(const char* argument) {
    const option_entry* entry = find_option(argument);
    return entry && entry->takes_a_value;
}

// Starts at 2 because argv[1] is the file name. Arguments that name no option are passed over
// silently, since they may be further files or the values of options. Values are not skipped
// either: each is looked up in its turn. What is said here must depend on the options alone, as
// the children repeat it and the parent cuts it from their text by exact comparison.
void parse_options(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        const option_entry* entry = find_option(argv[i]);
        if (!entry) continue;
        // Null when the option is the last argument; each case that needs a value tests for it.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        switch (entry->id) {
            case option_id::trans: {
                // One leading '#', as HTML writes colours, is passed over; the
                // rest is read as C's "%6X" reads: leading blanks, a sign and a
                // 0x prefix pass, at most six characters count.
                if (value && value[0] == '#') ++value;
                unsigned int v = 0;
                if (!value || std::sscanf(value, "%6X", &v) != 1)
                    fail("error : -trans must be followed by a html color\n");
                // The casts keep the low eight bits of each shift: FF8000 gives red 255, green 128
                // and blue 0.
                transparency_color = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                      static_cast<uint8_t>(v), 0};
                say("transparency color code = #%06X (RGB = %i %i %i)\n", v, transparency_color.red,
                    transparency_color.green, transparency_color.blue);
                break;
            }
            case option_id::format: {
                // The loop below reads value, so this relies on fail not returning.
                if (!value) fail("error : -format must be followed by a code\n");
                int code = 0;
                // The code is the index in dc6_pixel_orders; reaching dc6_pixel_format_count means
                // that no name matched.
                while (code < dc6_pixel_format_count && !same_ignoring_case(value, dc6_pixel_orders[code].name))
                    ++code;
                if (code == dc6_pixel_format_count) fail("error : -format use unknown code\n");
                pixel_format = code;
                say("format = %s\n", dc6_pixel_orders[code].name);
                break;
            }
            case option_id::width: {
                const int64_t pixels = value ? parse_pixels(value) : -1;
                // A missing value and a malformed one both arrive as -1 and are told apart from a
                // number of the wrong size: "abc" fails here, 300 on the next line.
                if (pixels < 0) fail("error : -width must be followed by a number of pixels\n");
                if (pixels == 0 || pixels % dc6_block_size != 0) fail("error : -width must be a multiple of 256\n");
                // The cast loses nothing, as parse_pixels returns at most INT32_MAX.
                width_option = static_cast<int32_t>(pixels);
                say("width = %i\n", width_option);
                break;
            }
            case option_id::page:
                page_mode = true;
                break;
            case option_id::png:
                png_mode = true;
                break;
        }
    }
}

// The DC6 file read, given back at exit.
static void release_at_exit() {
    dc6_data = byte_buffer{};
}

int tilewright_main(int argc, char** argv) {
    arrange_output_cleanup();
    if (argc >= 2 && print_help_or_version(argv[1])) return 0;
    // What is printed before the file's own messages, kept for a run of
    // several files, whose children print it too.
    std::string said;
    // The copy must hold the banner and the option lines and nothing more. print_finished drops it
    // from the front of each child's text only when it matches whole; one extra line would leave
    // the banner repeated for every file. The copying ends right after the options, while said
    // still exists.
    copy_messages_to(&said);
    say("%s", banner);
    transparency_color = {255, 0, 255, 0};
    if (argc < 2) fail("%s", usage_text);
    parse_options(argc, argv);
    copy_messages_to(nullptr);

    // A first argument that is no file name (an option put first) is the
    // run's one failure, however many names follow.
    if (file_extension(argv[1])[0] != '.') fail("error : invalid filename extension (%s)\n", file_extension(argv[1]));
    // Never empty: argv[1] always counts as a file, and a pattern that matches nothing is kept as
    // it stands, so files[0] below exists.
    const std::vector<std::string> files = file_arguments(argc, argv);
    if (files.size() > 1) return convert_files(argc, argv, files, said);

    // Taken from the expanded list, not from argv[1], which may be a pattern. The pointer holds
    // because files is left unchanged until the return.
    const char* name = files[0].c_str();
    const char* extension = file_extension(name);
    // Tested again because the expanded name can end differently from the argument tested above.
    if (extension[0] != '.') fail("error : invalid filename extension (%s)\n", extension);

    // Registered after dc6_data was constructed, so at exit it runs before that object's
    // destructor.
    std::atexit(release_at_exit);

    // The DC6 test comes before page_mode, so a DC6 file with -page is still loaded and converted
    // here, not gathered from pages.
    if (is_dc6_name(name)) {
        load_dc6_file(name, dc6_data);
        convert_dc6_data(name);
    } else if (page_mode) {
        write_dc6_pages(name);
    } else {
        write_dc6_single(name);
    }
    return 0;
}
