// The README's batch examples (its section "Batch use"), taken from the
// README itself and run as written through bash, with the built tool first
// on PATH, on a folder of small images.  Every output and log is compared
// with a plain one-file run of the tool on the same file.
//
// Fixtures, all made here: 24-bit BMP files built byte by byte (a pattern
// with pink, transparent pixels in it); a PNG converted from such a BMP by
// ImageMagick's convert; damaged files cut from good ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "import_support.h"
#include "test_support.h"

namespace {

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string last_line(const std::string& text) {
    const size_t end = text.find_last_not_of('\n');
    const size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// A 24-bit BMP of w x h: colour bands with a pink (transparent) square.
std::vector<uint8_t> pattern_bmp(int w, int h, int seed) {
    const int stride = (w * 3 + 3) / 4 * 4;
    std::vector<uint8_t> rows(static_cast<size_t>(stride) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool pink = x % 64 < 20 && y % 48 < 20;
            uint8_t* p = &rows[static_cast<size_t>(h - 1 - y) * stride + x * 3];
            p[0] = pink ? 255 : static_cast<uint8_t>(x * 7 + seed);  // blue
            p[1] = pink ? 0 : static_cast<uint8_t>(y * 5 + seed);    // green
            p[2] = pink ? 255 : static_cast<uint8_t>((x ^ y) + seed);  // red
        }
    return bmp_file(40, w, h, 24, 0, {}, rows);
}

// The same files in two folders: `batch` for the README's script, `single`
// for one plain run per file.
struct two_folders {
    scratch_dir batch, single;
    void add(const std::string& name, const std::vector<uint8_t>& bytes) {
        for (const scratch_dir* d : {&batch, &single}) {
            std::filesystem::create_directories(*d / "art");
            write_file(*d / ("art/" + name), bytes);
        }
    }
};

// The conversion of art/<input> to art/<output> by the batch equals a
// single run's: same status 0, same output bytes, its log the same messages.
void expect_like_single_run(const two_folders& f, const std::string& input, const std::string& output) {
    SCOPED_TRACE(input);
    const tool_run single = run_tool({"art/" + input}, f.single.path);
    ASSERT_EQ(single.status, 0) << single.output;
    ASSERT_TRUE(file_exists(f.batch / ("art/" + output)));
    EXPECT_EQ(read_file(f.batch / ("art/" + output)), read_file(f.single / ("art/" + output)));
    EXPECT_EQ(as_tool_output(read_text(f.batch / ("art/" + input + ".log"))), single.output);
}

TEST(BatchExamples, ConvertEveryImageOfAFolderAndBack) {
    const std::vector<std::string> examples = readme_sh_blocks("Batch use");
    ASSERT_EQ(examples.size(), 2u) << "the README shows the way there and the way back";

    two_folders f;
    const std::vector<std::string> images = {"walk.bmp", "tile.bmp", "dot.bmp", "two words.bmp"};
    f.add("walk.bmp", pattern_bmp(300, 200, 0));
    f.add("tile.bmp", pattern_bmp(260, 300, 40));
    f.add("dot.bmp", pattern_bmp(1, 1, 80));
    f.add("two words.bmp", pattern_bmp(70, 90, 120));
    f.add("notes.txt", {'h', 'i', '\n'});  // matched by neither pattern
    write_file(f.batch / "art/hero.bmp", pattern_bmp(100, 40, 160));
    const std::string convert =
        "convert " + shell_quote(f.batch / "art/hero.bmp") + " PNG24:" + shell_quote(f.batch / "art/hero.png");
    ASSERT_TRUE(run_command(convert));
    std::filesystem::remove(f.batch / "art/hero.bmp");
    write_file(f.single / "art/hero.png", read_file(f.batch / "art/hero.png"));

    const tool_run there = run_script(examples[0], f.batch.path);
    EXPECT_EQ(there.status, 0);
    EXPECT_EQ(there.output, "exit status 0\n");
    for (const std::string& name : images) expect_like_single_run(f, name, name.substr(0, name.size() - 4) + ".dc6");
    expect_like_single_run(f, "hero.png", "hero.dc6");
    EXPECT_FALSE(file_exists(f.batch / "art/notes.dc6"));

    const tool_run back = run_script(examples[1], f.batch.path);
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(back.output, "exit status 0\n");
    for (const std::string& name : images) {
        const std::string base = name.substr(0, name.size() - 4);
        expect_like_single_run(f, base + ".dc6", base + "_NEW.pcx");
    }
    expect_like_single_run(f, "hero.dc6", "hero_NEW.pcx");
}

// Failed runs: their messages are printed, the other files are converted,
// nothing is written for the damaged ones, and xargs reports 123.
TEST(BatchExamples, FailuresAreNamedAndTheStatusIs123) {
    const std::vector<std::string> examples = readme_sh_blocks("Batch use");
    ASSERT_EQ(examples.size(), 2u);

    two_folders f;
    const std::vector<uint8_t> good = pattern_bmp(300, 200, 0);
    f.add("walk.bmp", good);
    f.add("broken.bmp", std::vector<uint8_t>(good.begin(), good.begin() + 30));  // cut inside the info header
    f.add("empty.png", {});

    const tool_run there = run_script(examples[0], f.batch.path);
    EXPECT_EQ(there.status, 0);  // the script's last command is the echo
    EXPECT_EQ(sorted_lines(there.output),
              (std::vector<std::string>{"exit status 123", "failed: can't load art/broken.bmp",
                                        "failed: can't load art/empty.png"}));
    expect_like_single_run(f, "walk.bmp", "walk.dc6");
    EXPECT_FALSE(file_exists(f.batch / "art/broken.dc6"));
    EXPECT_FALSE(file_exists(f.batch / "art/empty.dc6"));

    // A DC6 file cut after its first frame header.
    const std::vector<uint8_t> dc6 = read_file(f.batch / "art/walk.dc6");
    f.add("cut.dc6", std::vector<uint8_t>(dc6.begin(), dc6.begin() + 24 + 8 + 32 + 10));
    run_tool({"art/walk.bmp"}, f.single.path);
    const tool_run cut = run_tool({"art/cut.dc6"}, f.single.path);
    ASSERT_EQ(cut.status, 1);

    const tool_run back = run_script(examples[1], f.batch.path);
    EXPECT_EQ(sorted_lines(back.output),
              (std::vector<std::string>{"exit status 123", "failed: " + last_line(cut.output)}));
    expect_like_single_run(f, "walk.dc6", "walk_NEW.pcx");
    EXPECT_FALSE(file_exists(f.batch / "art/cut_NEW.pcx"));
}

// A folder where two images would give one DC6 file is refused before
// anything is converted: the script names every such pair, reports status
// 1, and leaves the folder as it was (an earlier DC6 file included).
TEST(BatchExamples, ImagesThatWouldGiveOneOutputAreRefusedFirst) {
    const std::vector<std::string> examples = readme_sh_blocks("Batch use");
    ASSERT_EQ(examples.size(), 2u);

    scratch_dir dir;
    std::filesystem::create_directories(dir / "art");
    write_file(dir / "art/walk.bmp", pattern_bmp(30, 20, 0));
    ASSERT_TRUE(run_command("convert " + shell_quote(dir / "art/walk.bmp") + " PNG24:" +
                            shell_quote(dir / "art/walk.png")));
    write_file(dir / "art/two words.bmp", pattern_bmp(10, 10, 40));
    write_file(dir / "art/two words.png", read_file(dir / "art/walk.png"));
    write_file(dir / "art/solo.bmp", pattern_bmp(5, 5, 80));
    const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'};
    write_file(dir / "art/walk.dc6", earlier);

    const tool_run there = run_script(examples[0], dir.path);
    EXPECT_EQ(there.output,
              "refused: art/two words.bmp and art/two words.png would both give art/two words.dc6\n"
              "refused: art/walk.bmp and art/walk.png would both give art/walk.dc6\n"
              "exit status 1\n");
    EXPECT_EQ(read_file(dir / "art/walk.dc6"), earlier);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "art"))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"solo.bmp", "two words.bmp", "two words.png", "walk.bmp", "walk.dc6",
                                              "walk.png"}));
}

}  // namespace
