// The run sequence as the user sees it: exact messages and exit status for
// argument lists, and the naming of derived files.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "base/run_state.h"
#include "test_support.h"

namespace {

// Expected when the argument list is empty, with status 1. The comparison is exact, so the missing
// newline after the last line counts: a newline added to the tool's text has to be added here too.
// The -width and -png options appear only in the longer --help text below.
const std::string usage =
    "syntaxe : tilewright <file> [-trans <code>] [-format <format>] [-page]\n\n"
    "    <file>   can be a DC6 or an image (BMP, LBM, TGA, PCX)\n"
    "    <code>   background color (RRGGBB in hexa), default pink (FF00FF)\n"
    "    <format> can be RGB, BGR, RGBZ, BGRZ, ZRGB or ZBGR (default BGR)\n"
    "    -page is for dc6 with pages";

// One run of the tool and what it must give. The program's name is not part of args, so an empty
// list stands for a run with no arguments at all.
struct run_case {
    std::vector<std::string> args;
    int status;
    // HelpAndVersion is the exception: there the field holds the whole output, since those runs
    // print no banner.
    std::string output;  // after the banner
};

}  // namespace

// walk.bmp does not exist in the scratch folder, so a run that gets past the
// options and the imaging start-up ends with the load failure; that shows
// where the options stopped.
TEST(RunSequence, MessagesAndExitStatus) {
    // Cases whose options are accepted end with this line, after the echo of each option. A case
    // that lacks it stopped earlier, at a bad option or file name, or looked for another file, as
    // the -page case does.
    const std::string no_walk = "can't load walk.bmp\n";
    // The first argument is taken as the file name whatever it looks like, so "-trans" in front is
    // judged by its last four characters, "rans". A name of fewer than four characters is judged
    // whole: "ab" fails and "." passes, as it begins with a dot. Options are echoed as they are
    // read, so a repeated one prints twice. In " 0x00ff00" the leading blank does not count
    // towards the six characters: "0x00ff" is read, giving 0000FF. "#F00" is the number F00, so
    // its parts are 00, 0F and 00, or 0 15 0.
    const std::vector<run_case> cases = {
        {{}, 1, usage},
        {{"walk.bmp"}, 1, no_walk},
        {{"walk.bmp", "-format", "zrgb"}, 1, "format = ZRGB\n" + no_walk},
        {{"walk.bmp", "-FORMAT", "RgbZ", "-format", "bgr"}, 1, "format = RGBZ\nformat = BGR\n" + no_walk},
        {{"walk.bmp", "-format"}, 1, "error : -format must be followed by a code\n"},
        {{"walk.bmp", "-format", "RGBA"}, 1, "error : -format use unknown code\n"},
        {{"-trans", "FF0000", "walk.bmp"}, 1, "error : invalid filename extension (rans)\n"},
        {{"walk.jpeg"}, 1, "error : invalid filename extension (jpeg)\n"},
        {{"ab"}, 1, "error : invalid filename extension (ab)\n"},
        {{"walk.bmp", "-trans", "00FF00", "-trans", "0000FF"},
         1,
         "transparency color code = #00FF00 (RGB = 0 255 0)\n"
         "transparency color code = #0000FF (RGB = 0 0 255)\n" +
             no_walk},
        {{"walk.bmp", "-trans", "00ff00"}, 1, "transparency color code = #00FF00 (RGB = 0 255 0)\n" + no_walk},
        {{"walk.bmp", "-trans", "FF"}, 1, "transparency color code = #0000FF (RGB = 0 0 255)\n" + no_walk},
        {{"walk.bmp", "-trans", "FF00FF11"}, 1, "transparency color code = #FF00FF (RGB = 255 0 255)\n" + no_walk},
        // Read as C's "%6X": blanks, a sign and a 0x prefix pass, six
        // characters at most, prefix included.
        {{"walk.bmp", "-trans", " 0x00ff00"}, 1, "transparency color code = #0000FF (RGB = 0 0 255)\n" + no_walk},
        {{"walk.bmp", "-trans", "xyz"}, 1, "error : -trans must be followed by a html color\n"},
        // One leading '#' is passed over; the rest reads as above, so HTML's
        // three-digit shorthand is a number like any other.
        {{"walk.bmp", "-trans", "#FF0000"}, 1, "transparency color code = #FF0000 (RGB = 255 0 0)\n" + no_walk},
        {{"walk.bmp", "-trans", "#F00"}, 1, "transparency color code = #000F00 (RGB = 0 15 0)\n" + no_walk},
        {{"walk.bmp", "-trans", "#FF00FF11"}, 1, "transparency color code = #FF00FF (RGB = 255 0 255)\n" + no_walk},
        {{"walk.bmp", "-trans", "#"}, 1, "error : -trans must be followed by a html color\n"},
        {{"walk.bmp", "-trans", "##00FF00"}, 1, "error : -trans must be followed by a html color\n"},
        {{"walk.bmp", "-trans", "FF#0000"}, 1, "transparency color code = #0000FF (RGB = 0 0 255)\n" + no_walk},
        {{"walk.bmp", "-trans", ""}, 1, "error : -trans must be followed by a html color\n"},
        {{"walk.bmp", "-trans"}, 1, "error : -trans must be followed by a html color\n"},
        {{"walk.bmp", "-width", "512"}, 1, "width = 512\n" + no_walk},
        {{"walk.bmp", "-width"}, 1, "error : -width must be followed by a number of pixels\n"},
        {{"walk.bmp", "-width", "12px"}, 1, "error : -width must be followed by a number of pixels\n"},
        {{"walk.bmp", "-width", "300"}, 1, "error : -width must be a multiple of 256\n"},
        {{"walk.bmp", "-width", "0"}, 1, "error : -width must be a multiple of 256\n"},
        // Unknown arguments and option values are passed over silently.
        {{"walk.bmp", "-page", "-format", "RGB", "extra"}, 1, "format = RGB\ncan't load walk_dir001_page001.pcx\n"},
        // --help and --version count only in place of the file name.
        {{"walk.bmp", "--help"}, 1, no_walk},
        {{"walk.bmp", "--version"}, 1, no_walk},
        {{"--helper"}, 1, "error : invalid filename extension (lper)\n"},
        {{"x.dc6"}, 1, "can't open dc6 file \"x.dc6\"\n"},
        {{"x.DC6", "-page"}, 1, "can't open dc6 file \"x.DC6\"\n"},
        {{"."}, 1, "can't load .\n"},
    };
    // The cases can share one folder because each of them is expected to fail and so leaves no
    // output for a later one to find. A case that converts something would need a folder of its
    // own.
    scratch_dir dir;
    for (const run_case& c : cases) {
        const tool_run r = run_tool(c.args, dir.path);
        // Each argument is put in quotes so that a failure report shows an empty argument, or one
        // with a leading blank, for what it is. For the empty list the label is empty too.
        std::string shown;
        for (const std::string& a : c.args) shown += " '" + a + "'";
        EXPECT_EQ(r.status, c.status) << shown;
        // The whole output is compared, so an extra or repeated line fails the case as surely as a
        // wrong one. A mismatch does not end the loop; the remaining cases still run.
        EXPECT_EQ(r.output, banner + c.output) << shown;
    }
}

// In place of the file name, --help, -h and --version print their text
// alone, without the banner, and exit 0 whatever follows.
TEST(RunSequence, HelpAndVersion) {
    // This has to match the tool's text character for character, line breaks included, so a change
    // to the help is made in both places.
    const std::string help =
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
    // Built from the macro, so a new version number needs no edit here. The comparison says
    // nothing about the form of the macro's value, which is why the regular expression at the end
    // of the test checks that separately.
    const std::string version = std::string("tilewright ") + TILEWRIGHT_VERSION + "\n";
    // The option names match in any case. The values "xyz" and "RGBA" are errors when they follow
    // a file name, as the first test shows; here they must go unreported, which shows that the
    // later arguments are not examined.
    const std::vector<run_case> cases = {
        {{"--help"}, 0, help},
        {{"-h"}, 0, help},
        {{"--HELP", "walk.bmp", "-trans", "xyz"}, 0, help},
        {{"--version"}, 0, version},
        {{"--Version", "-format", "RGBA"}, 0, version},
    };
    scratch_dir dir;
    for (const run_case& c : cases) {
        const tool_run r = run_tool(c.args, dir.path);
        // Using args[0] as the label requires every case in this table to have at least one
        // argument.
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.output, c.output) << c.args[0];
    }
    // The version is the project's, three numbers.
    EXPECT_TRUE(std::regex_match(TILEWRIGHT_VERSION, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << TILEWRIGHT_VERSION;
}

// With -page the message names the first page looked for, which makes the derived base name
// visible without any file having to exist.
TEST(RunSequence, ShortNameBeginningWithADotHasAnEmptyBaseName) {
    // ".a" passes the extension test; its base name is empty, so the page
    // set looked for is "_dir001_page001.pcx".
    scratch_dir dir;
    const tool_run r = run_tool({".a", "-page"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, banner + "can't load _dir001_page001.pcx\n");
}

// Calls the function directly, without a run. The cut is by length and does not look for a dot,
// and a folder in front is kept. A name shorter than four characters, such as ".a", loses
// everything and leaves just the suffix.
TEST(MakeOutputPath, CutsFourCharactersAndAppends) {
    EXPECT_STREQ(make_output_path("walk.bmp", ".dc6"), "walk.dc6");
    EXPECT_STREQ(make_output_path("art/walk.dc6", "_NEW.pcx"), "art/walk_NEW.pcx");
    EXPECT_STREQ(make_output_path("walk.dc6", "_dir001_page002_NEW.pcx"), "walk_dir001_page002_NEW.pcx");
    EXPECT_STREQ(make_output_path(".a", ".dc6"), ".dc6");
    // Cut in bytes: a two-byte character before the extension stays whole.
    EXPECT_STREQ(make_output_path("\xc3\xa9t\xc3\xa9.bmp", ".dc6"), "\xc3\xa9t\xc3\xa9.dc6");
    // The longest name that must still work: 507 letters and ".bmp" make 511 characters, and so
    // does the result with ".dc6". With the terminating zero that is 512 bytes.
    const std::string longest(511 - 4, 'a');
    EXPECT_EQ(std::string(make_output_path((longest + ".bmp").c_str(), ".dc6")), longest + ".dc6");
}

// The suffix depends on the input's extension, in any case, and on the two mode globals. The
// direction and page numbers show up only for a DC6 input in page mode. They are padded to three
// digits at least, never cut: 12 gives "012" and 1000 stays "1000".
TEST(OutputSuffix, FollowsTheInputAndTheModes) {
    // The loop changes page_mode and png_mode, which the whole process shares, so the guard has to
    // stand before the first of those writes.
    run_state_guard guard;
    struct {
        const char* name;
        bool pages, png;
        int direction, page;
        const char* suffix;
    } cases[] = {
        {"walk.bmp", false, false, 1, 1, ".dc6"},
        {"walk.PNG", true, true, 1, 1, ".dc6"},  // a page set is gathered into one DC6 file
        {"walk.dc6", false, false, 1, 1, "_NEW.pcx"},
        {"walk.DC6", false, true, 1, 1, "_NEW.png"},
        {"walk.dc6", true, false, 1, 1, "_dir001_page001_NEW.pcx"},
        {"walk.dc6", true, true, 12, 345, "_dir012_page345_NEW.png"},
        {"walk.dc6", true, false, 1000, 2, "_dir1000_page002_NEW.pcx"},
    };
    for (const auto& c : cases) {
        // Both modes are set for each case, so none depends on what the case before it left
        // behind.
        page_mode = c.pages;
        png_mode = c.png;
        EXPECT_EQ(output_suffix(c.name, c.direction, c.page), c.suffix) << c.name << " " << c.pages << c.png;
    }
    // The numbering alone: the ending comes from the caller, and no "_NEW" is added. Names of this
    // form are the ones gathered as input pages.
    EXPECT_EQ(page_suffix(3, 7, ".pcx"), "_dir003_page007.pcx");
}

TEST(MakeOutputPath, NameTooLongForTheBufferIsRefused) {
    // A real image under a path of more than 512 bytes: the derived name
    // would not fit, and the run stops where that name is built.
    scratch_dir dir;
    // Each turn of the loop adds 61 characters, a slash and 60 letters, until the length is at
    // least 520. From a path of 20 characters, eight turns give 508 and the ninth 569. Splitting
    // the length over several folders keeps each single name well under the usual limit of 255
    // bytes.
    std::string folder = dir.path;
    while (folder.size() < 520) folder += "/" + std::string(60, 'd');
    std::filesystem::create_directories(folder);
    const std::string image = folder + "/w.png";
    const std::string made = "convert -size 2x2 xc:red " + image;
    // The image has to be there: without it the run could end with a load failure and never reach
    // the derived name.
    ASSERT_TRUE(run_command(made));
    const tool_run r = run_tool({image}, dir.path);
    EXPECT_EQ(r.status, 1);
    // The message quotes the input's name, not the output name that did not fit.
    EXPECT_EQ(r.output, banner + "error : file name too long (" + image + ")\n");
    EXPECT_FALSE(file_exists(folder + "/w.dc6"));
}

TEST(LoadDc6File, WhatCannotBeReadWholeIsRefused) {
    scratch_dir dir;
    // On Linux a folder can be opened for reading and only the read fails, so a successful open is
    // not enough to accept the input. The run must report it with the same message as a missing
    // file.
    std::filesystem::create_directory(dir / "folder.dc6");
    // A sparse file one byte past what 32-bit offsets address.
    ASSERT_TRUE(run_command("truncate -s 2147483648 " + dir / "huge.dc6"));
    // The second file has 2147483648 bytes, 2 to the power 31, while the largest signed 32-bit
    // offset is 2147483647. It gets a message of its own, since the file does exist and can be
    // opened.
    const std::vector<run_case> cases = {
        {{"folder.dc6"}, 1, "can't open dc6 file \"folder.dc6\"\n"},
        {{"huge.dc6"}, 1, "error : huge.dc6 is larger than a dc6 file can be (2 GiB)\n"},
    };
    for (const run_case& c : cases) {
        const tool_run r = run_tool(c.args, dir.path);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.output, banner + c.output) << c.args[0];
    }
}
