// The differential test: every case in tests/golden/cases/ is run with the
// tool just built, and must give what the reference build gave (exit
// status, exact standard output, the name and bytes of every file left in
// the folder), except for the differences named below.  The cases and how
// they were made are described in tests/golden/make_goldens.sh; the LBM
// inputs among them in tests/golden/lbm/make_inputs.sh.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "test_support.h"

namespace {

// What may differ in a case.
enum : unsigned { status_may_differ = 1, stdout_may_differ = 2, outputs_may_differ = 4 };

// A wanted change from the reference build: the cases it touches (a shell
// pattern on the case name, as fnmatch reads it), what of them may differ,
// and why.  Everything else about those cases must still be the same.  To
// name one, add a line here; leave the goldens as the reference made them.
struct named_difference {
    const char* cases;
    unsigned may_differ;
    const char* reason;
};

const std::vector<named_difference> named_differences = {
    // The structure check refuses frames whose extents (header and run
    // data) overlap, such as table entries that repeat one frame header: a
    // tiny file could otherwise ask for a huge image.  These seeds list one
    // frame many times to stay small, and are now refused at that check.
    {"corpus-dc6-damaged_pages_257.dc6*", status_may_differ | stdout_may_differ | outputs_may_differ,
     "frames may not overlap"},
    {"corpus-dc6-damaged_too_wide_*.dc6*", status_may_differ | stdout_may_differ | outputs_may_differ,
     "frames may not overlap"},
    {"corpus-dc6-damaged_repeated_header.dc6*", status_may_differ | stdout_may_differ | outputs_may_differ,
     "frames may not overlap"},
    // In place of the file name, --help, -h and --version print their text
    // and exit 0, where the reference took them for a name with a bad
    // extension.
    {"run-h", status_may_differ | stdout_may_differ, "--help, -h and --version"},
    {"run-help", status_may_differ | stdout_may_differ, "--help, -h and --version"},
    {"run-version", status_may_differ | stdout_may_differ, "--help, -h and --version"},
    // -trans passes over one leading '#': '#FF0000' is red, where the
    // reference refused it, so the image is converted.
    {"run-trans-hash", status_may_differ | stdout_may_differ | outputs_may_differ, "-trans takes a leading '#'"},
    // A PNG pixel whose alpha is 0 (an alpha channel, a tRNS palette entry
    // or key) is left out of the DC6 file as a transparent one, whatever its
    // colour; the reference kept its colour.  These are the inputs with such
    // pixels whose colour is not already the transparency colour.
    {"corpus-image-png_gray_alpha*.png*", outputs_may_differ, "PNG alpha 0 is transparent"},
    {"corpus-image-png_gray_trns.png*", outputs_may_differ, "PNG alpha 0 is transparent"},
    {"corpus-image-png_gray16_trns.png*", outputs_may_differ, "PNG alpha 0 is transparent"},
    {"corpus-image-png_palette_trns.png*", outputs_may_differ, "PNG alpha 0 is transparent"},
    {"corpus-image-png_rgb_trns.png*", outputs_may_differ, "PNG alpha 0 is transparent"},
    {"corpus-image-png_rgb16_trns.png*", outputs_may_differ, "PNG alpha 0 is transparent"},
    {"corpus-image-png_rgba16.png*", outputs_may_differ, "PNG alpha 0 is transparent"},
    {"corpus-image-png_rgba8_interlaced.png*", outputs_may_differ, "PNG alpha 0 is transparent"},
    {"fixtures-lbm_png-png_seven_trns.png*", outputs_may_differ, "PNG alpha 0 is transparent"},
    // The same in BMP and TGA files that declare alpha (an alpha mask; alpha
    // bits in a TGA descriptor that no extension area denies) and whose alpha
    // is not 0 everywhere.  These seeds have alpha 0 under colours other
    // than pink; tga32_alpha_ext0.tga, whose extension area says no alpha,
    // converts as before.
    {"corpus-image-bmp16_v3_4444_alpha.bmp*", outputs_may_differ, "BMP alpha 0 is transparent"},
    {"corpus-image-bmp32_alphabitfields_alpha.bmp*", outputs_may_differ, "BMP alpha 0 is transparent"},
    {"corpus-image-bmp32_v4_rgb_alpha.bmp*", outputs_may_differ, "BMP alpha 0 is transparent"},
    {"corpus-image-bmp32_v5_alpha.bmp*", outputs_may_differ, "BMP alpha 0 is transparent"},
    {"corpus-image-tga16_alpha_rle.tga*", outputs_may_differ, "TGA alpha 0 is transparent"},
    {"corpus-image-tga32_alpha.tga*", outputs_may_differ, "TGA alpha 0 is transparent"},
    {"corpus-image-tga32_alpha_rle_top_left.tga*", outputs_may_differ, "TGA alpha 0 is transparent"},
    {"corpus-image-tga32_alpha_ext3.tga*", outputs_may_differ, "TGA alpha 0 is transparent"},
    // Our own LBM reader reads the kinds the reference refused with "can't
    // load": 24 bit planes (deep ILBM, no palette; the seeds lbm_24,
    // lbm_ilbm and lbm_raw are such files, mask_deep24 has a mask plane
    // too), 32 planes (the fourth byte alpha), and hold-and-modify (HAM6
    // and HAM8, mask_ham6 with a mask plane).  They are converted now.
    {"*deep24*.lbm*", status_may_differ | stdout_may_differ | outputs_may_differ, "deep 24-plane ILBM is read"},
    {"corpus-image-lbm_24.lbm*", status_may_differ | stdout_may_differ | outputs_may_differ,
     "deep 24-plane ILBM is read"},
    {"corpus-image-lbm_ilbm.lbm*", status_may_differ | stdout_may_differ | outputs_may_differ,
     "deep 24-plane ILBM is read"},
    {"corpus-image-lbm_raw.lbm*", status_may_differ | stdout_may_differ | outputs_may_differ,
     "deep 24-plane ILBM is read"},
    {"*deep32*.lbm*", status_may_differ | stdout_may_differ | outputs_may_differ, "32-plane ILBM is read"},
    {"*ham[68]*.lbm*", status_may_differ | stdout_may_differ | outputs_may_differ, "HAM6 and HAM8 ILBM are read"},
    // LBM masks are honoured: a pixel whose mask plane bit is 0, or (BMHD
    // masking 2) whose index is the transparent colour, is transparent and
    // left out of the DC6 file, where the reference kept the colour under
    // it.  Status and messages stay; only the DC6 bytes change.
    {"*mask_plane*.lbm*", outputs_may_differ, "LBM mask planes are honoured"},
    {"golden-lbm-mask_holes.lbm*", outputs_may_differ, "LBM mask planes are honoured"},
    {"*transparent_index*.lbm*", outputs_may_differ, "an LBM transparent colour index is honoured"},
    {"*pbm_transparent.lbm*", outputs_may_differ, "an LBM transparent colour index is honoured"},
};

struct golden_output {
    std::string name;
    uint64_t size = 0;
    std::string sha256;
};

struct golden_case {
    std::string name;
    std::string input, copied_as, input_sha256;  // input empty: none
    std::vector<std::string> args;
    int status = -1;
    std::string expected_stdout;
    std::vector<golden_output> outputs;
};

const std::string source_root = std::string(TILEWRIGHT_FIXTURES) + "/../..";
const std::string cases_folder = source_root + "/tests/golden/cases";

golden_case read_case(const std::string& name) {
    golden_case c;
    c.name = name;
    const std::string folder = cases_folder + "/" + name;
    std::istringstream lines(read_text(folder + "/case"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "input") {
            words >> c.input >> c.copied_as >> c.input_sha256;
        } else if (key == "args") {
            for (std::string a; words >> a;) c.args.push_back(a);
        } else if (key == "status") {
            words >> c.status;
        } else if (key == "output") {
            golden_output o;
            words >> o.name >> o.size >> o.sha256;
            c.outputs.push_back(o);
        } else {
            throw std::runtime_error("unknown line in " + folder + "/case: " + line);
        }
    }
    c.expected_stdout = read_text(folder + "/stdout");
    return c;
}

std::vector<golden_case> read_cases() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(cases_folder))
        if (entry.is_directory()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<golden_case> cases;
    for (const std::string& name : names) cases.push_back(read_case(name));
    return cases;
}

// SHA-256 of each file named, in `folder`, by coreutils' sha256sum.
std::map<std::string, std::string> sha256_of(const std::string& folder, const std::vector<std::string>& files) {
    std::map<std::string, std::string> sums;
    if (files.empty()) return sums;
    std::string command = "cd " + shell_quote(folder) + " && sha256sum --";
    for (const std::string& f : files) command += " " + shell_quote(f);
    const tool_run run = run_shell(command);
    if (run.status != 0) throw std::runtime_error("sha256sum failed in " + folder);
    std::istringstream lines(run.output);
    for (std::string sum, file; lines >> sum >> file;) sums[file] = sum;
    return sums;
}

// The line of `text` that holds offset `at`, for messages.
std::string line_at(const std::string& text, size_t at) {
    const size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    const size_t end = text.find('\n', from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

std::string describe_stdout_difference(const std::string& expected, const std::string& got) {
    size_t at = 0;
    while (at < expected.size() && at < got.size() && expected[at] == got[at]) ++at;
    const int line = static_cast<int>(std::count(expected.begin(), expected.begin() + static_cast<long>(at), '\n')) + 1;
    return "  stdout differs at line " + std::to_string(line) + ":\n    expected: \"" + line_at(expected, at) +
           "\"\n    got:      \"" + line_at(got, at) + "\"\n";
}

struct case_result {
    unsigned differs = 0;  // status_may_differ | ... for what differs
    std::string report;
};

case_result replay(const golden_case& c) {
    case_result result;
    scratch_dir dir;
    if (!c.input.empty()) {
        const std::string source = source_root + "/" + c.input;
        write_file(dir / c.copied_as, read_file(source));
        if (sha256_of(dir.path, {c.copied_as})[c.copied_as] != c.input_sha256) {
            result.differs = ~0u;
            result.report = "  the input " + c.input + " is not the one the goldens were made from\n";
            return result;
        }
    }
    const tool_run run = run_tool(c.args, dir.path);
    if (run.status != c.status) {
        result.differs |= status_may_differ;
        result.report += "  exit status " + std::to_string(run.status) + ", expected " + std::to_string(c.status) + "\n";
    }
    if (run.output != c.expected_stdout) {
        result.differs |= stdout_may_differ;
        result.report += describe_stdout_difference(c.expected_stdout, run.output);
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        const std::string name = entry.path().filename().string();
        if (name != c.copied_as) left.push_back(name);
    }
    std::sort(left.begin(), left.end());
    std::map<std::string, std::string> sums = sha256_of(dir.path, left);
    std::map<std::string, const golden_output*> expected;
    for (const golden_output& o : c.outputs) expected[o.name] = &o;
    for (const std::string& name : left) {
        const auto found = expected.find(name);
        const uint64_t size = std::filesystem::file_size(dir / name);
        if (found == expected.end()) {
            result.report += "  left " + name + " (" + std::to_string(size) + " bytes), which the reference did not\n";
        } else if (size != found->second->size || sums[name] != found->second->sha256) {
            result.report += "  " + name + ": " + std::to_string(size) + " bytes, expected " +
                             std::to_string(found->second->size);
            const std::string kept = cases_folder + "/" + c.name + "/" + name;
            if (file_exists(kept)) {
                const std::vector<uint8_t> want = read_file(kept), got = read_file(dir / name);
                size_t at = 0;
                while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
                result.report += ", first different byte at offset " + std::to_string(at);
            }
            result.report += "\n";
        } else {
            continue;
        }
        result.differs |= outputs_may_differ;
    }
    for (const golden_output& o : c.outputs) {
        if (std::find(left.begin(), left.end(), o.name) == left.end()) {
            result.report += "  did not leave " + o.name + "\n";
            result.differs |= outputs_may_differ;
        }
    }
    return result;
}

std::string command_line(const golden_case& c) {
    std::string line = "tilewright";
    for (const std::string& a : c.args) line += " " + a;
    return line;
}

}  // namespace

TEST(GoldenRuns, EveryCaseGivesTheReferenceResult) {
    const std::vector<golden_case> cases = read_cases();
    ASSERT_FALSE(cases.empty()) << "no golden cases in " << cases_folder;

    std::vector<case_result> results(cases.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < cases.size();) {
                try {
                    results[i] = replay(cases[i]);
                } catch (const std::exception& e) {
                    results[i] = {~0u, std::string("  ") + e.what() + "\n"};
                }
            }
        });
    for (std::thread& w : workers) w.join();

    int failed = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const case_result& r = results[i];
        if (r.differs == 0) continue;
        unsigned allowed = 0;
        std::string reasons;
        for (const named_difference& d : named_differences) {
            if (fnmatch(d.cases, cases[i].name.c_str(), 0) == 0) {
                allowed |= d.may_differ;
                reasons += std::string("  (") + d.reason + ")\n";
            }
        }
        const std::string what = cases[i].name + " (" + command_line(cases[i]) + "):\n" + r.report;
        if ((r.differs & ~allowed) != 0) {
            ADD_FAILURE() << what << reasons;
            ++failed;
        } else {
            std::printf("named difference in %s%s", what.c_str(), reasons.c_str());
        }
    }
    // For the count of a run of the Windows tool (tools/test-windows.sh).
    RecordProperty("cases", int(cases.size()));
    RecordProperty("failed_cases", failed);
}

// A named difference that matches no case is a misspelt pattern.
TEST(GoldenRuns, EveryNamedDifferenceMatchesACase) {
    const std::vector<golden_case> cases = read_cases();
    for (const named_difference& d : named_differences) {
        const bool matched = std::any_of(cases.begin(), cases.end(), [&](const golden_case& c) {
            return fnmatch(d.cases, c.name.c_str(), 0) == 0;
        });
        EXPECT_TRUE(matched) << d.cases << " matches no golden case";
    }
}
