/*
 * Runs the tool under test and other command lines as child processes, hands back their output,
 * and reads and writes the files tests compare. Most runs go through a shell with popen;
 * start_tool forks and execs directly, so that limits and signal defaults reach the tool itself
 * and finish_tool can report its signal and peak memory. Each start_tool needs one finish_tool,
 * which closes the pipe and reaps the child. Runs of the tool count into tool_runs, which a
 * listener registered before main clears as a test starts and writes out as it ends.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "imaging/imaging.h"

// Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped quote
// and opens it again: it's becomes 'it'\''s'. An empty string becomes '', still one argument.
std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

tool_run run_shell(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed");
    std::string output;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    const int status = pclose(pipe);
    // -1 stands for a shell that did not exit by itself, so it can't be mistaken for an exit
    // status, which is 0 to 255.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

bool run_command(const std::string& command) {
    // The parentheses make the redirections cover the whole command: without them, in "a; b" only
    // b would be silenced.
    return run_shell("( " + command + " ) >/dev/null 2>&1 </dev/null").status == 0;
}

const std::string& tool_path() {
    // Worked out once, at the first call, so later changes to the variable have no effect. An
    // empty value counts as unset. Being local to the function, it is also ready for
    // recording_results, which asks before main.
    static const std::string path = [] {
        const char* windows = std::getenv("TILEWRIGHT_WINDOWS_TOOL");
        return std::string(windows && *windows ? windows : TILEWRIGHT_EXE);
    }();
    return path;
}

bool testing_windows_tool() { return tool_path() != TILEWRIGHT_EXE; }

// Runs of the tool in this test, for the record of a Windows run.
static std::atomic<int> tool_runs{0};

// `text` with each CR LF turned into LF; where `strict`, a line that ends
// in LF alone fails the test.
static std::string lf_line_ends(const std::string& text, bool strict) {
    std::string lf;
    lf.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        // Only the CR of a pair is dropped; its LF is added on the next turn. A CR followed by
        // anything else stays.
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') continue;
        if (strict && text[at] == '\n' && (at == 0 || text[at - 1] != '\r')) {
            const size_t start = lf.rfind('\n');
            ADD_FAILURE() << "line " << std::count(lf.begin(), lf.end(), '\n') + 1
                          << " of the tool's output ends in LF alone, not CR LF: \""
                          << lf.substr(start == std::string::npos ? 0 : start + 1) << "\"";
            // One failure a run is enough: later bare LFs pass in silence.
            strict = false;
        }
        lf += text[at];
    }
    return lf;
}

std::string as_tool_output(const std::string& output) {
    return testing_windows_tool() ? lf_line_ends(output, true) : output;
}

tool_run run_tool(const std::vector<std::string>& args, const std::string& cwd, const std::vector<int>& cores) {
    ++tool_runs;
    std::string command = "cd " + shell_quote(cwd) + " && ";
    // Cores {0, 2} give "taskset -c 0,2", and the next line adds the space before the tool.
    for (size_t i = 0; i < cores.size(); ++i) command += (i == 0 ? "taskset -c " : ",") + std::to_string(cores[i]);
    command += (cores.empty() ? "" : " ") + shell_quote(tool_path());
    for (const std::string& a : args) command += " " + shell_quote(a);
    tool_run run = run_shell(command + " </dev/null");
    run.output = as_tool_output(run.output);
    return run;
}

started_tool start_tool(const std::vector<std::string>& args, const std::string& cwd, const tool_limits& limits) {
    // Under Wine such a limit ends the run before the tool starts, with no
    // output, which would pass for Wine's own failure.
    if (testing_windows_tool() && (limits.address_space || limits.file_size))
        throw std::runtime_error("the Windows tool can't be run under a limit: SKIP_FOR_WINDOWS_TOOL the test");
    // Everything the child needs is made before fork: it only calls
    // functions that are safe there.
    ++tool_runs;
    // argv points into these strings, so `words` must stay unchanged and alive until the exec. The
    // tool is executed after the chdir, so a relative tool path would be looked up from `cwd`.
    std::vector<std::string> words = {tool_path()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        const int null_input = open("/dev/null", O_RDONLY);
        if (null_input >= 0) dup2(null_input, STDIN_FILENO);
        // An ignored signal stays ignored across exec, so without this the tool would inherit
        // whatever the test runner was started with.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) signal(s, SIG_DFL);
        if (limits.address_space) {
            // Set in the child, so the test process itself stays unlimited.
            const rlimit l = {limits.address_space, limits.address_space};
            setrlimit(RLIMIT_AS, &l);
        }
        if (limits.file_size) {
            const rlimit l = {limits.file_size, limits.file_size};
            setrlimit(RLIMIT_FSIZE, &l);
        }
        if (chdir(cwd.c_str()) == 0) execv(argv[0], argv.data());
        // Reached only when chdir or execv failed; 127 is also the shell's status for a command
        // not found. _exit leaves out the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    // While the parent held a write end too, the read in finish_tool would never come to the end
    // of the output.
    close(pipe_ends[1]);
    return {pid, pipe_ends[0]};
}

tool_run finish_tool(started_tool& run) {
    std::string output;
    char buffer[65536];
    for (ssize_t got; (got = read(run.output, buffer, sizeof buffer)) != 0;) {
        if (got > 0) output.append(buffer, size_t(got));
        else if (errno != EINTR) break;
    }
    close(run.output);
    int status = 0;
    rusage usage = {};
    // Waiting comes after reading: a tool blocked on a full pipe would never exit. wait4 gives the
    // usage of this child rather than a figure over all children.
    while (wait4(run.pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // Back to -1 for both, so the caller keeps no closed descriptor or reaped process number.
    run = {};
    const uint64_t peak = uint64_t(usage.ru_maxrss) << 10;  // reported in KiB
    output = as_tool_output(output);
    if (WIFSIGNALED(status)) return {-1, output, WTERMSIG(status), peak};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output, 0, peak};
}

tool_run run_tool_limited(const std::vector<std::string>& args, const std::string& cwd, const tool_limits& limits) {
    started_tool run = start_tool(args, cwd, limits);
    return finish_tool(run);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test for the feature is nested because a preprocessor without __has_feature could not parse
// it in the same condition.
#define TILEWRIGHT_TESTS_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TILEWRIGHT_TESTS_UNDER_ASAN 1
#endif

bool address_space_can_be_limited() {
#ifdef TILEWRIGHT_TESTS_UNDER_ASAN
    return false;
#else
    return true;
#endif
}

std::string output_tail(const std::string& output, size_t n) {
    return n < output.size() ? output.substr(output.size() - n) : output;
}

scratch_dir::scratch_dir() {
    // mkdtemp overwrites the six X in place with a unique ending, so tests running at once get
    // separate folders.
    std::string pattern = (std::filesystem::temp_directory_path() / "tilewright-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

scratch_dir::~scratch_dir() {
    // With an error_code remove_all reports failure without throwing a filesystem error, which
    // would end the program from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(const std::string& path) {
    const std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers it.
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string fixture_path(const std::string& name) { return std::string(TILEWRIGHT_FIXTURES) + "/" + name; }

std::string source_path(const std::string& name) { return std::string(TILEWRIGHT_FIXTURES) + "/../../" + name; }

std::vector<std::string> readme_sh_blocks(const std::string& section) {
    const std::string readme = read_text(source_path("README.md"));
    // The newline after the title makes it match whole: "Use" does not find "## Used".
    const size_t start = readme.find("\n## " + section + "\n");
    if (start == std::string::npos) throw std::runtime_error("README has no section " + section);
    // For the last section find gives npos, the largest size_t, and min picks the README's size. A
    // "### " heading does not end the section.
    const size_t end = std::min(readme.find("\n## ", start + 1), readme.size());
    std::vector<std::string> blocks;
    for (size_t at = readme.find("\n```sh\n", start); at < end; at = readme.find("\n```sh\n", at)) {
        // 7 is the length of the opening fence with both its newlines.
        const size_t body = at + 7;
        const size_t close = readme.find("\n```\n", body);
        if (close == std::string::npos || close > end) break;
        // The + 1 keeps the newline that ends the block's last line.
        blocks.push_back(readme.substr(body, close - body + 1));
        // Lands on the newline after the closing fence, which may also be the one that begins the
        // next opening fence.
        at = close + 4;
    }
    return blocks;
}

tool_run run_script(const std::string& script, const std::string& cwd) {
    ++tool_runs;
    const std::string tool_dir = std::filesystem::path(tool_path()).parent_path().string();
    // The outer shell expands $PATH, while the quoted script reaches bash as one argument. However
    // often the script runs the tool, it counts as one run.
    tool_run run = run_shell("cd " + shell_quote(cwd) + " && PATH=" + shell_quote(tool_dir) + ":\"$PATH\" bash -c " +
                             shell_quote(script) + " </dev/null 2>&1");
    // What the script's other commands print ends its lines in LF alone:
    // only CR LF is turned into LF here.
    if (testing_windows_tool()) run.output = lf_line_ends(run.output, false);
    return run;
}

uint32_t get32(const std::vector<uint8_t>& file, size_t at) {
    // Comparing `at` first keeps the subtraction from wrapping round. In a file of 10 bytes, 6 is
    // the last offset accepted.
    if (at > file.size() || file.size() - at < 4) throw std::out_of_range("get32 past the end of the file");
    // Each byte is widened before its shift: as a plain int, a high byte of 0x80 or more would run
    // into the sign bit. Bytes 78 56 34 12 give 0x12345678.
    return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
           uint32_t(file[at + 3]) << 24;
}

// With the Windows tool, each test's result is appended to the file that
// TILEWRIGHT_TEST_RESULTS names, one line a test (tab-separated: passed,
// failed or skipped; the test's name; how many times it ran the tool; the
// skip's reason; the test's property "cases" and "failed_cases", where it
// records them), for tools/test-windows.sh to count.
namespace {

struct result_recorder : testing::EmptyTestEventListener {
    std::string file;
    std::string skip_reason;
    void OnTestStart(const testing::TestInfo&) override {
        tool_runs = 0;
        skip_reason.clear();
    }
    void OnTestPartResult(const testing::TestPartResult& part) override {
        // The first skip message is the one kept.
        if (part.skipped() && skip_reason.empty()) skip_reason = part.message();
    }
    void OnTestEnd(const testing::TestInfo& test) override {
        const testing::TestResult& result = *test.result();
        // Failure is asked first, so a test that both failed and skipped is recorded as failed.
        std::string line = result.Failed() ? "failed" : result.Skipped() ? "skipped" : "passed";
        line += std::string("\t") + test.test_suite_name() + "." + test.name();
        line += "\t" + std::to_string(tool_runs.load());
        // A newline or tab in the reason would break the line into extra records or fields.
        std::replace(skip_reason.begin(), skip_reason.end(), '\n', ' ');
        std::replace(skip_reason.begin(), skip_reason.end(), '\t', ' ');
        line += "\t" + skip_reason;
        for (const char* key : {"cases", "failed_cases"}) {
            // Stays empty when the test did not record the property, so each line has six fields.
            std::string value;
            for (int i = 0; i < result.test_property_count(); ++i)
                if (result.GetTestProperty(i).key() == std::string(key)) value = result.GetTestProperty(i).value();
            line += "\t" + value;
        }
        line += "\n";
        // One write with O_APPEND: the lines of tests run at once in other
        // processes do not mix.
        const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (fd >= 0) {
            if (write(fd, line.data(), line.size()) != ssize_t(line.size())) std::perror(file.c_str());
            close(fd);
        }
    }
};

// Defined for what its initialiser does: it adds the listener before main runs any test. Without
// the Windows tool or a file name nothing is recorded.
const bool recording_results = [] {
    const char* file = std::getenv("TILEWRIGHT_TEST_RESULTS");
    if (!testing_windows_tool() || !file || !*file) return false;
    auto recorder = std::make_unique<result_recorder>();
    recorder->file = file;
    testing::UnitTest::GetInstance()->listeners().Append(recorder.release());  // the listeners own it
    return true;
}();

}  // namespace
