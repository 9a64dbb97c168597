// Several files in one run.  Each run of several files is checked against
// runs of each file alone, in a second copy of the same folder: the same
// files are left, byte for byte, and the output is the banner and option
// lines once, each file's own messages in command-line order, and the line
// that sums up.  The README's batch examples (its section "Batch use") are
// taken from the README and run as written through bash.
//
// Fixtures, all made here: 24-bit BMP files built byte by byte (a pattern
// with pink, transparent pixels in it); a PNG, a TGA and a PCX converted
// from such a BMP by ImageMagick's convert; PCX pages written by the test
// helpers' save_pcx_file from a seeded picture; DC6 files made by the tool
// itself from those images; damaged files cut from good ones.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "app/batch.h"
#include "base/platform.h"
#include "import_support.h"
#include "png_builder.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// A 24-bit BMP of w x h: colour bands with pink (transparent) squares.
std::vector<uint8_t> pattern_bmp(int w, int h, int seed) {
    const int stride = (w * 3 + 3) / 4 * 4;
    std::vector<uint8_t> rows(static_cast<size_t>(stride) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool pink = x % 64 < 20 && y % 48 < 20;
            uint8_t* p = &rows[static_cast<size_t>(h - 1 - y) * stride + x * 3];
            p[0] = pink ? 255 : static_cast<uint8_t>(x * 7 + seed);    // blue
            p[1] = pink ? 0 : static_cast<uint8_t>(y * 5 + seed);      // green
            p[2] = pink ? 255 : static_cast<uint8_t>((x ^ y) + seed);  // red
        }
    return bmp_file(40, w, h, 24, 0, {}, rows);
}

const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'};

// Every file under the folder (hidden ones too), by its path there, with
// its bytes; a symbolic link as the text "-> target".
std::map<std::string, std::vector<uint8_t>> folder_contents(const std::string& folder) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink()) {
            const std::string target = "-> " + fs::read_symlink(entry.path()).string();
            files[name] = std::vector<uint8_t>(target.begin(), target.end());
        } else if (entry.is_regular_file()) {
            files[name] = read_file(entry.path().string());
        }
    }
    return files;
}

void copy_folder(const std::string& from, const std::string& to) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// The folder every case starts from, made once.
const std::string& art_store() {
    static scratch_dir store;
    static bool made = false;
    if (made) return store.path;
    made = true;
    const auto convert = [&](const char* from, const std::string& to) {
        ASSERT_TRUE(run_command("convert " + shell_quote(store / from) + " " + to)) << to;
    };
    write_file(store / "walk.bmp", pattern_bmp(300, 200, 0));
    write_file(store / "two words.bmp", pattern_bmp(70, 90, 120));
    write_file(store / "dot.bmp", pattern_bmp(1, 1, 80));
    write_file(store / "tile.bmp", pattern_bmp(260, 300, 40));
    convert("tile.bmp", "PNG24:" + shell_quote(store / "tile.png"));
    convert("tile.bmp", shell_quote(store / "flat.tga"));
    convert("walk.bmp", "PCX:" + shell_quote(store / "sheet.pcx"));
    fs::remove(store / "tile.bmp");
    EXPECT_EQ(link((store / "walk.bmp").c_str(), (store / "hard.bmp").c_str()), 0);  // one file, two names
    // Damaged inputs, and an earlier output that a failing run must leave.
    const std::vector<uint8_t> good = read_file(store / "walk.bmp");
    write_file(store / "broken.bmp", std::vector<uint8_t>(good.begin(), good.begin() + 30));  // cut in the info header
    write_file(store / "broken.dc6", earlier);
    write_file(store / "empty.png", {});
    // DC6 files made by the tool, one of them cut after its first frame header.
    scratch_dir work;
    write_file(work / "good.bmp", pattern_bmp(300, 280, 9));
    write_file(work / "other.bmp", pattern_bmp(40, 30, 200));
    EXPECT_EQ(run_tool({"good.bmp"}, work.path).status, 0);
    EXPECT_EQ(run_tool({"other.bmp"}, work.path).status, 0);
    write_file(store / "good.dc6", read_file(work / "good.dc6"));
    write_file(store / "other.dc6", read_file(work / "other.dc6"));
    const std::vector<uint8_t> dc6 = read_file(work / "good.dc6");
    write_file(store / "cut.dc6", std::vector<uint8_t>(dc6.begin(), dc6.begin() + 24 + 4 * 4 + 32 + 10));
    // A page set of two pages for "pages", none for "nopages".
    save_pcx_file((store / page_name("pages", 1, 1)).c_str(), seeded_picture(40, 30, 3).get());
    save_pcx_file((store / page_name("pages", 1, 2)).c_str(), seeded_picture(20, 50, 4).get());
    return store.path;
}

// What a run of several files prints, from runs of each file alone: their
// common first lines (banner and options) once, then each one's own lines,
// then the sum.
std::string expected_output(const std::vector<std::string>& files, const std::vector<tool_run>& alone) {
    const std::string& first = alone[0].output;
    size_t common = first.size();
    for (const tool_run& r : alone) {
        size_t n = 0;
        while (n < common && n < r.output.size() && r.output[n] == first[n]) ++n;
        common = std::min(common, n);
    }
    // The common part ends where the options' lines end: at a line's end.
    common = first.rfind('\n', common - 1) + 1;
    std::string out = first.substr(0, common), failed;
    size_t converted = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        out += alone[i].output.substr(common);
        if (alone[i].status == 0) {
            ++converted;
        } else {
            failed += (failed.empty() ? "" : ", ") + files[i];
        }
    }
    out += "converted " + std::to_string(converted) + " of " + std::to_string(files.size()) + " files";
    if (!failed.empty()) out += "; failed: " + failed;
    return out + "\n";
}

// Two copies of the store, `art` in folders of their own: one for a run of
// several files, one for the runs it is compared with.
struct two_stores {
    scratch_dir batch_dir, single_dir;
    std::string batch = batch_dir / "art", single = single_dir / "art";
    two_stores() {
        copy_folder(art_store(), batch);
        copy_folder(art_store(), single);
    }
};

// Each file run alone, the options after it, in `folder`.
std::vector<tool_run> runs_alone(const std::vector<std::string>& files, const std::vector<std::string>& options,
                                 const std::string& folder) {
    std::vector<tool_run> runs;
    for (const std::string& file : files) {
        std::vector<std::string> one = {file};
        one.insert(one.end(), options.begin(), options.end());
        runs.push_back(run_tool(one, folder));
    }
    return runs;
}

// The run of several files made in `batch` against the runs of each file
// alone made in `single`: its status, what it printed and what it left.
void expect_as_alone(const tool_run& together, int status, const std::vector<std::string>& files,
                     const std::vector<tool_run>& alone, const std::string& batch, const std::string& single) {
    EXPECT_EQ(together.status, status);
    EXPECT_EQ(together.output, expected_output(files, alone));
    EXPECT_TRUE(folder_contents(batch) == folder_contents(single));
}

// Converts `files` in one run (the options after the first name) and each
// file alone (the options after it), each in its own copy of the store,
// and compares what they print and leave.
void expect_like_runs_alone(const std::vector<std::string>& files, const std::vector<std::string>& options,
                            int status) {
    SCOPED_TRACE(files[0] + " ... " + (options.empty() ? "" : options[0]));
    const two_stores art;
    std::vector<std::string> args = {files[0]};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), files.begin() + 1, files.end());
    const tool_run together = run_tool(args, art.batch);
    expect_as_alone(together, status, files, runs_alone(files, options, art.single), art.batch, art.single);
}

TEST(SeveralFiles, EachFileAsARunOfItsOwn) {
    struct batch_case {
        std::vector<std::string> files;
        std::vector<std::string> options;
        int status;
    };
    const std::vector<batch_case> cases = {
        // Every image type; one file by two names (a hard link) is read twice.
        {{"walk.bmp", "tile.png", "flat.tga", "sheet.pcx", "two words.bmp", "dot.bmp", "hard.bmp"}, {}, 0},
        {{"tile.png", "walk.bmp"}, {"-format", "RGBZ", "-trans", "000000"}, 0},
        // Each kind of failure: damaged, missing, empty; the earlier
        // broken.dc6 stays as it was.
        {{"walk.bmp", "broken.bmp", "missing.png", "empty.png", "tile.png"}, {}, 1},
        {{"broken.bmp", "empty.png"}, {}, 1},
        // DC6 files back to images, PCX and PNG, a damaged one among them.
        {{"good.dc6", "cut.dc6", "other.dc6"}, {}, 1},
        {{"other.dc6", "good.dc6"}, {"-png", "-format", "BGR"}, 0},
        {{"good.dc6", "other.dc6"}, {"-width", "512"}, 0},
        // Page sets both ways: split into pages, gathered from pages.
        {{"good.dc6", "other.dc6"}, {"-page"}, 0},
        {{"good.dc6", "other.dc6"}, {"-page", "-png"}, 0},
        {{"pages.bmp", "nopages.bmp"}, {"-page"}, 1},
    };
    for (const batch_case& c : cases) expect_like_runs_alone(c.files, c.options, c.status);
}

// Names that are no file of the run: options' values (even with a file's
// extension) and other arguments, ignored without a message.  A run that
// names one file is the plain run, byte for byte.
TEST(SeveralFiles, OneFileIsThePlainRun) {
    struct plain_case {
        std::vector<std::string> args, plain;
    };
    const std::vector<plain_case> cases = {
        {{"walk.bmp", "notes.txt", "-x", "walk"}, {"walk.bmp"}},
        {{"good.dc6", "-width", "tile.png", "-png"}, {"good.dc6", "-width", "x", "-png"}},
        {{"walk.bmp", "-format", "RGB", "-trans", "flat.tga"}, {"walk.bmp", "-format", "RGB", "-trans", "f"}},
        {{"walk.bmp", "-TRANS", "flat.tga"}, {"walk.bmp", "-TRANS", "f"}},
    };
    for (const plain_case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const two_stores art;
        const tool_run with = run_tool(c.args, art.batch);
        const tool_run without = run_tool(c.plain, art.single);
        EXPECT_EQ(with.status, without.status);
        EXPECT_EQ(with.output, without.output);
        EXPECT_TRUE(folder_contents(art.batch) == folder_contents(art.single));
    }
}

// Clashes are refused before anything is written, one message per clash,
// names compared as the file system does.
TEST(SeveralFiles, ClashesAreRefusedFirst) {
    struct clash_case {
        std::vector<std::string> args;
        std::string messages;
    };
    std::vector<clash_case> cases = {
        {{"walk.bmp", "tile.png", "walk.png"}, "refused: walk.bmp and walk.png would both give walk.dc6\n"},
        {{"walk.bmp", "tile.png", "./walk.bmp"}, "refused: walk.bmp and ./walk.bmp are one file\n"},
        {{"walk.bmp", "good.dc6", "walk.dc6"}, "refused: walk.bmp would write over walk.dc6, which is converted too\n"},
        {{"good_NEW.pcx", "good.dc6"}, "refused: good.dc6 would write over good_NEW.pcx, which is converted too\n"},
        // One file on Windows, whose names are compared without regard to case.
        {{"good.dc6", "good.DC6", "-png"}, testing_windows_tool()
                                                ? "refused: good.dc6 and good.DC6 are one file\n"
                                                : "refused: good.dc6 and good.DC6 would both give good_NEW.png\n"},
        // link.dc6 is a symbolic link to good.dc6: link.bmp writes good.dc6.
        {{"link.bmp", "good.dc6"}, "refused: link.bmp would write over good.dc6, which is converted too\n"},
        {{"pages.bmp", "pages.png", "-page"}, "refused: pages.bmp and pages.png would both give pages.dc6\n"},
        {{"good.dc6", "good.DC6", "-page"},
         testing_windows_tool() ? "refused: good.dc6 and good.DC6 are one file\n"
                                : "refused: good.dc6 and good.DC6 would both give good_dir001_page001_NEW.pcx\n"},
        {{"walk.bmp", "walk.png", "tile.png", "tile.bmp", "walk.dc6"},
         "refused: walk.bmp would write over walk.dc6, which is converted too\n"
         "refused: walk.bmp and walk.png would both give walk.dc6\n"
         "refused: walk.png would write over walk.dc6, which is converted too\n"
         "refused: tile.png and tile.bmp would both give tile.dc6\n"},
        // Three names of one output: each after the first named with the first.
        {{"walk.bmp", "walk.png", "walk.tga", "walk.pcx"},
         "refused: walk.bmp and walk.png would both give walk.dc6\n"
         "refused: walk.bmp and walk.tga would both give walk.dc6\n"
         "refused: walk.bmp and walk.pcx would both give walk.dc6\n"},
    };
    // ahead.dc6 is a symbolic link to dot.dc6, which is not made yet: ahead.bmp
    // would make it there, where dot.bmp writes.  (Linux only: the Windows
    // tool does not follow links to a file not made yet.)
    if (!testing_windows_tool())
        cases.push_back({{"ahead.bmp", "dot.bmp"}, "refused: ahead.bmp and dot.bmp would both give ahead.dc6\n"});
    for (const clash_case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        scratch_dir dir;
        copy_folder(art_store(), dir / "art");
        write_file(dir / "art/walk.png", read_file(dir / "art/tile.png"));
        write_file(dir / "art/good_NEW.pcx", earlier);
        fs::create_symlink("good.dc6", dir / "art/link.dc6");
        write_file(dir / "art/link.bmp", read_file(dir / "art/walk.bmp"));
        fs::create_symlink("dot.dc6", dir / "art/ahead.dc6");
        write_file(dir / "art/ahead.bmp", read_file(dir / "art/walk.bmp"));
        const auto before = folder_contents(dir / "art");
        const tool_run r = run_tool(c.args, dir / "art");
        EXPECT_EQ(r.output, banner + c.messages);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(folder_contents(dir / "art") == before);
    }
}

// What the run counts for each conversion, from the file's header: the
// file's size and 32 MiB of working room, and what the format holds beyond
// its bands: a run-length BMP's or TGA's index of where each row begins,
// an interlaced PNG's passes at its own depth (so that a folder of large
// ones is not converted all at once past the memory, and a folder of
// run-length files is not held to one at a time).  Headers built by the test
// builders (bmp_file, tga_file, png_file, save_pcx_file); the pixel data
// after them is of no account here.
TEST(SeveralFiles, MemoryOfEachConversionFromItsHeader) {
    run_state_guard guard;
    scratch_dir dir;
    const int w = 300, h = 200;
    const uint64_t pixels = uint64_t(w) * h;
    const std::vector<uint8_t> rows(size_t(w) * 3 * h, 7);
    write_file(dir / "plain.bmp", bmp_file(40, w, h, 24, 0, {}, rows));
    write_file(dir / "down.bmp", bmp_file(40, w, -h, 24, 0, {}, rows));
    write_file(dir / "rle8.bmp", bmp_file(40, w, h, 8, 1, {{0, 0, 0}}, {0, 1}));
    write_file(dir / "rle4.bmp", bmp_file(40, w, h, 4, 2, {{0, 0, 0}}, {0, 1}));
    write_file(dir / "raw.tga", tga_file(2, w, h, 24, 0, rows));
    write_file(dir / "up.tga", tga_file(10, w, h, 24, 0, {0, 0, 0, 0}));
    write_file(dir / "top.tga", tga_file(10, w, h, 24, 0x20, {0, 0, 0, 0}));
    write_file(dir / "plain.png", png_file(seeded_picture(w, h, 2, 8, false, 1)));
    write_file(dir / "adam7.png", png_file(seeded_picture(w, h, 2, 8, true, 1)));
    write_file(dir / "adam7x16.png", png_file(seeded_picture(w, h, 6, 16, true, 1)));
    save_pcx_file((dir / "sheet.pcx").c_str(), seeded_picture(w, h, 2).get());
    struct need_case {
        const char* name;
        uint64_t held;  // bytes held beyond the file, its bands and the room
    };
    const std::vector<need_case> cases = {
        {"plain.bmp", 0},     {"down.bmp", 0},      {"rle8.bmp", h * 8},
        {"rle4.bmp", h * 8},  {"raw.tga", 0},       {"up.tga", h * 16},
        {"top.tga", h * 16},  {"plain.png", 0},     {"adam7.png", pixels * 3},
        {"adam7x16.png", pixels * 8}, {"sheet.pcx", 0},
    };
    for (const need_case& c : cases) {
        const conversion_need need = estimate_conversion((dir / c.name).c_str());
        EXPECT_EQ(need.pixels, pixels) << c.name;
        EXPECT_EQ(need.memory, read_file(dir / c.name).size() + conversion_working_room + c.held) << c.name;
    }
    // A file that can't be read, and a page set (its named file never
    // opened): the working room only.
    EXPECT_EQ(estimate_conversion((dir / "missing.png").c_str()).memory, conversion_working_room);
    page_mode = true;
    EXPECT_EQ(estimate_conversion((dir / "rle8.bmp").c_str()).memory, conversion_working_room);
}

// Which file starts when, by the pixels and the memory of each and the
// memory available (7/8 of it may be held): most pixels first, in
// command-line order among equals; a file whose memory does not fit beside
// the running ones waits and a later one that fits starts before it; one
// that fits nowhere starts once nothing runs; with the memory not known,
// all start at once.  Here runs end in the order they started, the next
// once nothing more may start; "+n" is file n started, "-n" its end.
TEST(SeveralFiles, MemoryDecidesTheOrderOfStarting) {
    constexpr unsigned long long mib = 1ull << 20;
    struct order_case {
        const char* what;
        std::vector<std::pair<int, int>> files;  // pixels, memory in MiB, in command-line order
        unsigned long long available;            // MiB
        const char* events;
    };
    const std::vector<order_case> cases = {
        {"all fit", {{10, 100}, {30, 100}, {20, 100}}, 800, "+1 +2 +0 -1 -2 -0"},
        {"a smaller one passes", {{30, 400}, {20, 400}, {10, 200}}, 800, "+0 +2 -0 +1 -2 -1"},
        {"too large, first", {{50, 1000}, {10, 100}}, 800, "+0 -0 +1 -1"},
        {"too large, second", {{10, 100}, {50, 1000}}, 800, "+1 -1 +0 -0"},
        {"equal pixels", {{5, 300}, {5, 300}, {5, 300}}, 800, "+0 +1 -0 +2 -1 -2"},
        {"exactly 7/8", {{2, 350}, {1, 350}}, 800, "+0 +1 -0 -1"},
        {"memory not known", {{30, 400}, {20, 400}, {10, 400}}, 0, "+0 +1 +2 -0 -1 -2"},
    };
    for (const order_case& c : cases) {
        std::vector<conversion_need> needs;
        for (const auto& [pixels, memory] : c.files) needs.push_back({static_cast<unsigned long long>(pixels), memory * mib});
        start_plan plan = plan_starts(needs, c.available * mib);
        std::vector<int> running;
        std::string events;
        for (;;) {
            for (int file; (file = start_next(plan, !running.empty())) >= 0;) {
                events += " +" + std::to_string(file);
                running.push_back(file);
            }
            if (running.empty()) break;
            events += " -" + std::to_string(running.front());
            release_start(plan, running.front(), false);
            running.erase(running.begin());
        }
        EXPECT_EQ(events.substr(1), c.events) << c.what;
        EXPECT_EQ(plan.in_use, 0u) << c.what;
    }
    // A file that could not be started for now waits for the next turn, in
    // its place in the order.
    start_plan plan = plan_starts({{20, mib}, {10, mib}}, 0);
    EXPECT_EQ(start_next(plan, false), 0);
    release_start(plan, 0, true);
    EXPECT_EQ(start_next(plan, false), 0);
    EXPECT_EQ(start_next(plan, true), 1);
    EXPECT_EQ(start_next(plan, true), -1);
}

// On Windows the tool expands wildcards in file arguments itself, in the
// order of the names; a pattern that matches nothing is one failed file.
TEST(SeveralFiles, WindowsExpandsWildcards) {
    if (!testing_windows_tool()) GTEST_SKIP() << "the shell expands wildcards on other systems";
    const two_stores art;
    const tool_run together = run_tool({"t*.png", "w?lk.bmp", "d*.BMP", "none*.pcx"}, art.batch);
    const std::vector<std::string> files = {"tile.png", "walk.bmp", "dot.bmp", "none*.pcx"};
    expect_as_alone(together, 1, files, runs_alone(files, {}, art.single), art.batch, art.single);
}

// The processes working in `folder` (their current folder): a run's
// conversions, which work in the run's own.
std::vector<int> processes_in(const std::string& folder) {
    std::vector<int> found;
    std::error_code error;
    for (const auto& e : fs::directory_iterator("/proc", error)) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code gone;
        if (fs::read_symlink(e.path() / "cwd", gone) == fs::path(folder)) found.push_back(std::stoi(pid));
    }
    return found;
}

// SIGINT, SIGTERM or SIGHUP part way through, or SIGPIPE from the run's
// standard output closed by its reader: the run ends by that signal, every
// conversion stops (no process of the run is left), no temporary file is
// left, and the outputs finished before are whole.  The last file's output
// is a FIFO that nothing reads, so its conversion waits to open it and the
// run is still at work when the signal comes, however fast the other
// conversions are.
TEST(SeveralFiles, SignalsStopEveryConversion) {
    SKIP_FOR_WINDOWS_TOOL("POSIX signals; Windows has console control events");
    // Built with the address sanitizer, a conversion that exits checks for
    // leaks in a task of its own, which shares its folder; stopped during
    // that check, it leaves the task behind for a moment, which would pass
    // for a conversion left running.  The runs here check no leaks (other
    // tests do); the setting ends with the test.
    struct leak_check_off {
        std::string earlier;
        bool had = false;
        leak_check_off() {
            if (const char* options = std::getenv("ASAN_OPTIONS")) earlier = options, had = true;
            setenv("ASAN_OPTIONS", (earlier + (had ? ":" : "") + "detect_leaks=0").c_str(), 1);
        }
        ~leak_check_off() {
            if (had) setenv("ASAN_OPTIONS", earlier.c_str(), 1);
            else unsetenv("ASAN_OPTIONS");
        }
    } leaks_unchecked;
    scratch_dir store, reference;
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "p" + std::to_string(100 + i) + ".bmp";
        write_file(store / name, pattern_bmp(512, 512, i));
        names.push_back(name);
    }
    for (const std::string& name : names) {
        write_file(reference / name, read_file(store / name));
        ASSERT_EQ(run_tool({name}, reference.path).status, 0);
    }
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        scratch_dir dir;
        copy_folder(store.path, dir / "art");
        const std::string waits = dir / "art/p159.dc6";
        ASSERT_EQ(mkfifo(waits.c_str(), 0644), 0);
        started_tool run = start_tool(names, dir / "art");
        // Once the first output is there, the run is at work.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto any_output = [&] {
            for (const auto& e : fs::directory_iterator(dir / "art"))
                if (e.path() != waits &&
                    (e.path().extension() == ".dc6" || e.path().filename().string()[0] == '.'))
                    return true;
            return false;
        };
        while (!any_output() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (signal_number == SIGPIPE) {
            // The reader goes: the run's next message finds its pipe closed.
            close(run.output);
            run.output = open("/dev/null", O_RDONLY);
        } else {
            kill(run.pid, signal_number);
        }
        const tool_run r = finish_tool(run);
        EXPECT_EQ(r.signal, signal_number) << "status " << r.status;
        const std::vector<int> left = processes_in(dir / "art");
        EXPECT_EQ(left, std::vector<int>{}) << "conversions left running after signal " << signal_number;
        for (int pid : left) kill(pid, SIGKILL);
        fs::remove(waits);
        size_t finished = 0;
        for (const auto& [name, bytes] : folder_contents(dir / "art")) {
            EXPECT_NE(name[0], '.') << name << " left after signal " << signal_number;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dc6") == 0) {
                EXPECT_TRUE(bytes == read_file(reference / name)) << name;
                ++finished;
            }
        }
        EXPECT_LT(finished, names.size()) << "the run was not stopped part way";
    }
}

// An input that is a FIFO is refused at once, as a folder is ("can't
// load"), whether nothing holds it open for writing (its open must not wait
// for a writer) or a writer holds it and writes nothing (no byte of it may
// be read, not even the head facts a run of several files reads before any
// conversion starts).  The shell holds the second kind open on descriptor
// 3, closed for the tool.  timeout ends a run that waits, with SIGKILL.
TEST(SeveralFiles, AFifoIsRefusedAtOnce) {
    SKIP_FOR_WINDOWS_TOOL("FIFOs are POSIX's");
    for (const char* held : {"", "exec 3<>wait.bmp && "}) {
        SCOPED_TRACE(*held ? "a writer holds the FIFO" : "nothing holds the FIFO");
        const two_stores art;
        for (const std::string& folder : {art.batch, art.single}) ASSERT_EQ(mkfifo((folder + "/wait.bmp").c_str(), 0644), 0);
        const auto run_guarded = [held](const std::string& folder, const std::string& names) {
            return run_shell("cd " + shell_quote(folder) + " && " + held + "timeout -s KILL 20 " + shell_quote(tool_path()) +
                             " " + names + " </dev/null 3>&-");
        };
        const tool_run fifo_alone = run_guarded(art.single, "wait.bmp");
        EXPECT_EQ(fifo_alone.output, banner + "can't load wait.bmp\n");
        EXPECT_EQ(fifo_alone.status, 1);
        const std::vector<std::string> files = {"walk.bmp", "wait.bmp", "dot.bmp"};
        const tool_run together = run_guarded(art.batch, "walk.bmp wait.bmp dot.bmp");
        std::vector<tool_run> alone = runs_alone({"walk.bmp", "dot.bmp"}, {}, art.single);
        alone.insert(alone.begin() + 1, fifo_alone);
        expect_as_alone(together, 1, files, alone, art.batch, art.single);
    }
}

// Conversions that can't be started (here no descriptor is left for a
// child's pipe: the limit of open files is 4, and descriptor 3, the one
// left below it, is closed first, whatever the test was given) each fail
// with their message, and the run goes on to the last file and sums up: a
// failed start gives its share of the cores back, here the only core.
// timeout ends a run that does not stop, with SIGKILL: it would not hear
// SIGTERM.
TEST(SeveralFiles, ConversionsThatCannotStartFailEach) {
    SKIP_FOR_WINDOWS_TOOL("ulimit and taskset are POSIX shell tools");
    scratch_dir dir;
    copy_folder(art_store(), dir / "art");
    const auto before = folder_contents(dir / "art");
    const tool_run r = run_shell("cd " + shell_quote(dir / "art") +
                                 " && exec 3>&- && ulimit -n 4 && exec timeout -s KILL 20 taskset -c " +
                                 std::to_string(usable_core_numbers()[0]) + " " +
                                 shell_quote(tool_path()) + " walk.bmp tile.png dot.bmp");
    std::string expected = banner;
    for (const char* name : {"walk.bmp", "tile.png", "dot.bmp"})
        expected += std::string("error : can't start the conversion of ") + name + ": Too many open files\n";
    EXPECT_EQ(r.output, expected + "converted 0 of 3 files; failed: walk.bmp, tile.png, dot.bmp\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(folder_contents(dir / "art") == before);
}

// The README's commands, run as written on a folder `art`.
TEST(SeveralFiles, ReadmeExamplesRunAsWritten) {
    const std::vector<std::string> examples = readme_sh_blocks("Batch use");
    ASSERT_EQ(examples.size(), 3u) << "the way there, the way back, and find for more names than a command line holds";
    scratch_dir batch, single;
    for (const scratch_dir* d : {&batch, &single}) {
        fs::create_directories(*d / "art");
        write_file(*d / "art/dot.bmp", pattern_bmp(1, 1, 80));
        write_file(*d / "art/tile.bmp", pattern_bmp(260, 300, 40));
        write_file(*d / "art/walk.bmp", pattern_bmp(300, 200, 0));
        write_file(*d / "art/notes.txt", {'h', 'i', '\n'});  // matched by no pattern
    }
    // ImageMagick's PNG holds the time it was made: made once, copied.
    ASSERT_TRUE(run_command("convert " + shell_quote(batch / "art/walk.bmp") + " PNG24:" +
                            shell_quote(batch / "art/hero.png")));
    write_file(single / "art/hero.png", read_file(batch / "art/hero.png"));
    // Each file alone, in the order bash's patterns give (the names are
    // lower-case letters, in one order in every locale).
    const std::vector<std::string> there = {"art/dot.bmp", "art/tile.bmp", "art/walk.bmp", "art/hero.png"};
    const tool_run r1 = run_script(examples[0], batch.path);
    expect_as_alone(r1, 0, there, runs_alone(there, {}, single.path), batch.path, single.path);

    const std::vector<std::string> back = {"art/dot.dc6", "art/hero.dc6", "art/tile.dc6", "art/walk.dc6"};
    const tool_run r2 = run_script(examples[1], batch.path);
    expect_as_alone(r2, 0, back, runs_alone(back, {}, single.path), batch.path, single.path);

    // find gives the names in the folder's order: each file's lines are
    // there as a group, and the sum.
    fs::remove(batch / "art/walk.dc6");
    const tool_run r3 = run_script(examples[2], batch.path);
    EXPECT_EQ(r3.status, 0);
    for (const char* f : {"art/dot.bmp", "art/tile.bmp", "art/walk.bmp"})
        EXPECT_NE(r3.output.find(run_tool({f}, single.path).output.substr(banner.size())), std::string::npos) << f;
    const std::string sum = "converted 3 of 3 files\n";
    EXPECT_EQ(output_tail(r3.output, sum.size()), sum);
    EXPECT_TRUE(folder_contents(batch.path) == folder_contents(single.path));
}

}  // namespace
