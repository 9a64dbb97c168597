#include "test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "imaging/imaging.h"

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
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

bool run_command(const std::string& command) {
    return run_shell("( " + command + " ) >/dev/null 2>&1 </dev/null").status == 0;
}

tool_run run_tool(const std::vector<std::string>& args, const std::string& cwd) {
    std::string command = "cd " + shell_quote(cwd) + " && " + shell_quote(TILEWRIGHT_EXE);
    for (const std::string& a : args) command += " " + shell_quote(a);
    return run_shell(command + " </dev/null");
}

started_tool start_tool(const std::vector<std::string>& args, const std::string& cwd, const tool_limits& limits) {
    // Everything the child needs is made before fork: it only calls
    // functions that are safe there.
    std::vector<std::string> words = {TILEWRIGHT_EXE};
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
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) signal(s, SIG_DFL);
        if (limits.address_space) {
            const rlimit l = {limits.address_space, limits.address_space};
            setrlimit(RLIMIT_AS, &l);
        }
        if (limits.file_size) {
            const rlimit l = {limits.file_size, limits.file_size};
            setrlimit(RLIMIT_FSIZE, &l);
        }
        if (chdir(cwd.c_str()) == 0) execv(argv[0], argv.data());
        _exit(127);
    }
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
    while (wait4(run.pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run = {};
    const uint64_t peak = uint64_t(usage.ru_maxrss) << 10;  // reported in KiB
    if (WIFSIGNALED(status)) return {-1, output, WTERMSIG(status), peak};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output, 0, peak};
}

tool_run run_tool_limited(const std::vector<std::string>& args, const std::string& cwd, const tool_limits& limits) {
    started_tool run = start_tool(args, cwd, limits);
    return finish_tool(run);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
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
    std::string pattern = (std::filesystem::temp_directory_path() / "tilewright-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

scratch_dir::~scratch_dir() {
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
    const size_t start = readme.find("\n## " + section + "\n");
    if (start == std::string::npos) throw std::runtime_error("README has no section " + section);
    const size_t end = std::min(readme.find("\n## ", start + 1), readme.size());
    std::vector<std::string> blocks;
    for (size_t at = readme.find("\n```sh\n", start); at < end; at = readme.find("\n```sh\n", at)) {
        const size_t body = at + 7;
        const size_t close = readme.find("\n```\n", body);
        if (close == std::string::npos || close > end) break;
        blocks.push_back(readme.substr(body, close - body + 1));
        at = close + 4;
    }
    return blocks;
}

tool_run run_script(const std::string& script, const std::string& cwd) {
    const std::string tool_dir = std::filesystem::path(TILEWRIGHT_EXE).parent_path().string();
    return run_shell("cd " + shell_quote(cwd) + " && PATH=" + shell_quote(tool_dir) + ":\"$PATH\" bash -c " +
                     shell_quote(script) + " </dev/null 2>&1");
}

uint32_t get32(const std::vector<uint8_t>& file, size_t at) {
    if (at > file.size() || file.size() - at < 4) throw std::out_of_range("get32 past the end of the file");
    return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
           uint32_t(file[at + 3]) << 24;
}
