#include "test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

tool_run run_tool_within(const std::vector<std::string>& args, const std::string& cwd, int mib) {
    std::string command = "cd " + shell_quote(cwd) + " && ulimit -v " + std::to_string(mib * 1024) + " && exec " +
                          shell_quote(TILEWRIGHT_EXE);
    for (const std::string& a : args) command += " " + shell_quote(a);
    return run_shell(command + " </dev/null");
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

void start_imaging_once() {
    static bool started = false;
    if (!started) init_imaging();
    started = true;
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

uint32_t get32(const std::vector<uint8_t>& file, size_t at) {
    if (at > file.size() || file.size() - at < 4) throw std::out_of_range("get32 past the end of the file");
    return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
           uint32_t(file[at + 3]) << 24;
}
