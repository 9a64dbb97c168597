// Shared helpers of the test suite: running the tool, scratch folders and
// file bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/pixel_band.h"
#include "base/run_state.h"
#include "base/worker_pool.h"

// What the tool prints first on every run.
inline const std::string banner = "\ntilewright v 1.00\n=================\n";

struct tool_run {
    int status;          // exit status of the tool
    std::string output;  // everything it printed on standard output
    int signal = 0;      // the signal that ended it (start_tool only)
    uint64_t peak_bytes = 0;  // its peak resident memory (start_tool only)
};

// Runs a shell command line; its standard output is captured, standard
// error and input are whatever the command line makes of them.
tool_run run_shell(const std::string& command);

// Runs a shell command with no input and its output thrown away; true when
// it exits 0.
bool run_command(const std::string& command);

// Single-quotes `s` for the shell.
std::string shell_quote(const std::string& s);

// The tool under test: the tilewright executable just built or, when the
// environment variable TILEWRIGHT_WINDOWS_TOOL names one, the command that
// runs the Windows build of it (tools/test-windows.sh sets it to a script
// called tilewright that runs tilewright.exe under Wine).  The tool's
// standard output then has CR LF line ends, which every run below checks
// (a bare LF fails the test) and turns into LF for the tests to compare.
const std::string& tool_path();
bool testing_windows_tool();
// A run's standard output as the tests compare it: with the Windows tool,
// CR LF turned into LF, and a failure for a line that ends in LF alone.
std::string as_tool_output(const std::string& output);

// Skips the rest of the test when the tool under test is the Windows one,
// with the reason it cannot apply there; on Linux the test runs as ever.
#define SKIP_FOR_WINDOWS_TOOL(reason)                          \
    do {                                                       \
        if (testing_windows_tool()) GTEST_SKIP() << (reason); \
    } while (0)

// Runs the tool with `args` in folder `cwd`, on the cores numbered in
// `cores` (through taskset; all that the test may use when empty);
// standard error is not captured (the tool writes nothing there).
tool_run run_tool(const std::vector<std::string>& args, const std::string& cwd, const std::vector<int>& cores = {});

// Limits of a run started by start_tool; 0 is no limit.
struct tool_limits {
    uint64_t address_space = 0;  // RLIMIT_AS, bytes
    uint64_t file_size = 0;      // RLIMIT_FSIZE, bytes
};

// A run of the tool in progress: its process and the read end of its
// standard output.
struct started_tool {
    int pid = -1;
    int output = -1;
};

// Starts the tool with `args` in folder `cwd`, under `limits`, with SIGINT,
// SIGTERM, SIGHUP and SIGXFSZ at their default actions and no input.
// Throws for limits with the Windows tool, which has none.
started_tool start_tool(const std::vector<std::string>& args, const std::string& cwd, const tool_limits& limits = {});
// Reads the run's output to its end and waits for it.  status is -1 when a
// signal ended it, `signal` then holding its number.
tool_run finish_tool(started_tool& run);
// start_tool then finish_tool.
tool_run run_tool_limited(const std::vector<std::string>& args, const std::string& cwd, const tool_limits& limits);

// False in the AddressSanitizer build, whose tool reserves far more address
// space than any such limit: tests of memory limits skip there.
bool address_space_can_be_limited();

// The last `n` characters of a run's output, or all of it when it is
// shorter, so that `EXPECT_EQ(output_tail(run.output, tail.size()), tail)`
// checks how the output ends and shows what it ended with when it fails.
std::string output_tail(const std::string& output, size_t n);

// A new empty folder under the system's temporary folder, removed with its
// contents when the object goes.
struct scratch_dir {
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    std::string path;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

std::vector<uint8_t> read_file(const std::string& path);
std::string read_text(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
bool file_exists(const std::string& path);
std::string fixture_path(const std::string& name);  // tests/fixtures/<name>
std::string source_path(const std::string& name);   // <name> in the source tree
// The ```sh blocks of the README's section "## <section>", in order; throws
// when the README has no such section.
std::vector<std::string> readme_sh_blocks(const std::string& section);
// Runs a shell script (such a block) with bash in `cwd`, the folder of the
// built tool first on PATH; standard error goes with standard output.
tool_run run_script(const std::string& script, const std::string& cwd);

// Reading back a little-endian number of a file built byte by byte (with
// base/byte_order.h's append_le32 and the like); throws when the 4 bytes at
// `at` are not all in the file.
uint32_t get32(const std::vector<uint8_t>& file, size_t at);

// Puts back the run state, the band switch and the thread count when it goes, also when an
// assertion ends a test early: one at the top of every test that sets them.
struct run_state_guard {
    rgbz_color trans = transparency_color;
    int format = pixel_format;
    bool pages = page_mode;
    bool png = png_mode;
    int32_t width = width_option;
    ~run_state_guard() {
        transparency_color = trans;
        pixel_format = format;
        page_mode = pages;
        png_mode = png;
        width_option = width;
        dc6_data = byte_buffer{};
        force_full_height_bands(false);
        set_pool_threads(0);
    }
};
