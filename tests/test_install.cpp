// The install step, tools/ensure-packages.sh with its lists in
// tools/packages: the README's Install section names the same build
// packages, and the script installs exactly what is missing, says which
// package could not be installed, and exits with status 1 then.  The tool
// itself links no game or display library.
//
// The script runs on stand-ins for dpkg-query, apt-get, apt-cache, id and
// sudo written here (plain sh, builtins only), with a PATH that holds only
// them and the few real tools it needs, so that no real package is touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "test_support.h"

namespace {

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The packages of one group of tools/packages, as listed.
std::vector<std::string> package_group(const std::string& group) {
    std::istringstream in(read_text(source_path("tools/packages")));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> w = words(line);
        if (!w.empty() && w[0] == group) return {w.begin() + 1, w.end()};
    }
    throw std::runtime_error("tools/packages has no group " + group);
}

TEST(InstallStep, ReadmeInstallNamesTheBuildGroup) {
    std::vector<std::string> named;
    for (const std::string& block : readme_sh_blocks("Install")) {
        std::istringstream in(block);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> w = words(line.substr(0, line.find('#')));
            const auto install = std::find(w.begin(), w.end(), "install");
            if (install == w.end() || install == w.begin() || install[-1] != "apt-get") continue;
            for (auto it = install + 1; it != w.end(); ++it)
                if ((*it)[0] != '-') named.push_back(*it);
        }
    }
    std::vector<std::string> build = package_group("build");
    std::sort(named.begin(), named.end());
    std::sort(build.begin(), build.end());
    EXPECT_EQ(named, build) << "the README's apt-get install line and the build group of tools/packages";
}

// The stand-ins.  State lives in files of the folder $STUB: installed (one
// package a line, added to by apt-get install), unknown (packages apt has
// no candidate for), broken (packages whose install fails), uid, and calls,
// where apt-get and sudo write each call.
const char* const stub_scripts[][2] = {
    {"dpkg-query",
     "for p; do :; done\n"
     "while read -r i; do\n"
     "  [ \"$i\" = \"$p\" ] && { printf 'install ok installed'; exit 0; }\n"
     "done <\"$STUB/installed\"\n"
     "exit 1\n"},
    {"apt-cache",
     "while read -r i; do [ \"$i\" = \"$2\" ] && exit 0; done <\"$STUB/unknown\"\n"
     "echo \"  Installed: (none)\"; echo \"  Candidate: 1.0-1\"\n"},
    {"apt-get",
     "echo \"apt-get $*\" >>\"$STUB/calls\"\n"
     "[ \"$1\" = update ] && { [ -e \"$STUB/update_fails\" ] && exit 100; exit 0; }\n"
     "failed=0\n"
     "for p; do\n"
     "  case $p in install|-*) continue ;; esac\n"
     "  bad=0; while read -r i; do [ \"$i\" = \"$p\" ] && bad=1; done <\"$STUB/broken\"\n"
     "  if [ $bad = 1 ]; then failed=1; else echo \"$p\" >>\"$STUB/installed\"; fi\n"
     "done\n"
     "exit $((failed * 100))\n"},
    {"id", "read -r uid <\"$STUB/uid\"; echo \"$uid\"\n"},
    {"sudo", "echo sudo >>\"$STUB/calls\"; exec \"$@\"\n"},
};

const char* const test_groups =
    "# groups for the test\n"
    "build  pkg-a pkg-b\n"
    "test   pkg-b pkg-c\n";

struct install_case {
    const char* name;
    const char* groups;     // the script's arguments
    const char* installed;  // installed before, one a line
    const char* unknown;    // not in the archive
    const char* broken;     // their install fails
    const char* uid;
    bool has_sudo;
    bool update_fails;
    int status;
    const char* output;  // standard output, every "<number> s" written "N s"
    const char* calls;   // apt-get and sudo, in order
};

const install_case install_cases[] = {
    {"nothing missing", "build test", "pkg-a\npkg-b\npkg-c\n", "", "", "0", false, false, 0, "", ""},
    {"root installs each missing package once", "build test", "pkg-a\n", "", "", "0", false, false, 0,
     "packages: installing pkg-b pkg-c\npackages: installed in N s\n",
     "apt-get update -q\napt-get install -y -q --no-install-recommends pkg-b pkg-c\n"},
    {"others go through sudo", "build", "", "", "", "1000", true, false, 0,
     "packages: installing pkg-a pkg-b\npackages: installed in N s\n",
     "sudo\napt-get update -q\nsudo\napt-get install -y -q --no-install-recommends pkg-a pkg-b\n"},
    {"neither root nor sudo", "build", "", "", "", "1000", false, false, 1,
     "packages: cannot install pkg-a pkg-b: not root, and there is no sudo\n", ""},
    {"a package the archive lacks", "build test", "pkg-a\n", "pkg-c\n", "", "0", false, false, 1,
     "packages: installing pkg-b pkg-c\n"
     "packages: cannot install pkg-c: not in any archive apt uses (see /etc/apt/sources.list*)\n",
     "apt-get update -q\n"},
    {"a package whose install fails", "build", "", "", "pkg-b\n", "0", false, false, 1,
     "packages: installing pkg-a pkg-b\npackages: cannot install pkg-b: apt-get install failed (above)\n",
     "apt-get update -q\napt-get install -y -q --no-install-recommends pkg-a pkg-b\n"},
    {"a failed update still installs from the lists apt has", "test", "", "", "", "0", false, true, 0,
     "packages: installing pkg-b pkg-c\npackages: installed in N s\n",
     "apt-get update -q\napt-get install -y -q --no-install-recommends pkg-b pkg-c\n"},
    {"a group the list lacks", "build docs", "", "", "", "0", false, false, 1,
     "packages: tools/packages has no group docs (give group names; the packages are listed there)\n", ""},
};

void write_text(const std::string& path, const std::string& text) { write_file(path, {text.begin(), text.end()}); }

TEST(InstallStep, InstallsWhatIsMissingOrSaysWhatCannotBe) {
    for (const install_case& c : install_cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        namespace fs = std::filesystem;
        fs::create_directories(dir / "tools");
        fs::create_directories(dir / "bin");
        fs::copy_file(source_path("tools/ensure-packages.sh"), dir / "tools/ensure-packages.sh");
        write_text(dir / "tools/packages", test_groups);
        for (const auto& stub : stub_scripts) {
            if (std::string(stub[0]) == "sudo" && !c.has_sudo) continue;
            write_text(dir / ("bin/" + std::string(stub[0])), std::string("#!/bin/sh\n") + stub[1]);
            fs::permissions(dir / ("bin/" + std::string(stub[0])), fs::perms::owner_all);
        }
        for (const char* tool : {"awk", "sort", "dirname", "env", "bash"})
            ASSERT_TRUE(run_command("ln -s \"$(command -v " + std::string(tool) + ")\" " +
                                    shell_quote(dir / ("bin/" + std::string(tool)))));
        write_text(dir / "installed", c.installed);
        write_text(dir / "unknown", c.unknown);
        write_text(dir / "broken", c.broken);
        write_text(dir / "uid", std::string(c.uid) + "\n");
        write_text(dir / "calls", "");
        if (c.update_fails) write_text(dir / "update_fails", "");

        const tool_run run = run_shell("env STUB=" + shell_quote(dir.path) + " PATH=" + shell_quote(dir / "bin") +
                                       " bash " + shell_quote(dir / "tools/ensure-packages.sh") + " " + c.groups +
                                       " </dev/null 2>&1");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(std::regex_replace(run.output, std::regex("[0-9]+ s\\b"), "N s"), c.output);
        EXPECT_EQ(read_text(dir / "calls"), c.calls);
    }
}

// ldd names every shared library the built tool loads; none may be a game
// or display library (liballeg, libloadpng, X11, ALSA): converting files
// needs none of them.
TEST(InstallStep, ToolLinksNoGameOrDisplayLibrary) {
    SKIP_FOR_WINDOWS_TOOL("ldd reads Linux programs; the Windows program's DLLs are checked where it is built");
    const tool_run run = run_shell("ldd " + shell_quote(TILEWRIGHT_EXE));
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_NE(run.output.find("libc.so"), std::string::npos) << run.output;
    for (const char* library : {"liballeg", "libloadpng", "libX11", "libXext", "libasound"})
        EXPECT_EQ(run.output.find(library), std::string::npos) << library << " in\n" << run.output;
}

// .ci/run tries a fresh machine, and runs ./test.sh where it stands only
// when no chroot can be made at all: not root, no debootstrap to be had, no
// archive, or one that does not answer.  Once the archive has answered, a
// debootstrap or a mount that fails is CI's failure.  The script runs on
// stand-ins: `id`, tools/ensure-packages.sh and tools/debian-chroot.sh
// written here, steered by files in $STUB, and a test.sh that only says it
// ran.
TEST(CiRun, RunsInPlaceOnlyWhenNoChrootCanBeMade) {
    const char* const chroot_stub =
        "debian_archive() { debian_codename=bookworm; debian_mirror=http://archive.invalid/debian;"
        " [ ! -e \"$STUB/no_archive\" ]; }\n"
        "archive_reachable() { [ ! -e \"$STUB/unreachable\" ]; }\n"
        "make_chroot() { [ -e \"$STUB/debootstrap_fails\" ] && { echo 'debootstrap: stand-in failure'; return 1; };"
        " mkdir -p \"$1/root\"; }\n"
        "mount_chroot() { [ ! -e \"$STUB/mount_fails\" ]; }\n"
        "remove_chroot() { rm -rf \"$1\"; }\n"
        "in_chroot() { echo 'in the chroot'; }\n";
    struct ci_case {
        const char* name;
        const char* uid;
        const char* stub_file;  // the one file of $STUB that steers the run, if any
        int status;
        const char* output;
    };
    const char* const in_place_tail = ", so no fresh machine is tried: running ./test.sh in this checkout instead\n"
                                      "test.sh ran in place\n";
    const std::vector<ci_case> cases = {
        {"not root", "1000", "", 0, "not root"},
        {"no debootstrap to be had", "0", "no_debootstrap", 0, "debootstrap could not be installed"},
        {"no archive", "0", "no_archive", 0, "no archive to make it from"},
        {"an archive that does not answer", "0", "unreachable", 0,
         "the archive http://archive.invalid/debian does not answer"},
        {"debootstrap fails", "0", "debootstrap_fails", 1,
         "debootstrap: stand-in failure\n"
         "ci: FAILED: no bookworm chroot could be made from http://archive.invalid/debian, which answers (see above)\n"},
        {"a mount fails", "0", "mount_fails", 1,
         "ci: FAILED: the chroot's /proc, /sys or /dev could not be mounted\n"},
    };
    for (const ci_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        namespace fs = std::filesystem;
        for (const char* folder : {".ci", "tools", "bin", "stub"}) fs::create_directories(dir / folder);
        fs::copy_file(source_path(".ci/run"), dir / ".ci/run");
        write_text(dir / "tools/debian-chroot.sh", chroot_stub);
        write_text(dir / "tools/ensure-packages.sh", "[ ! -e \"$STUB/no_debootstrap\" ]\n");
        write_text(dir / "test.sh", "echo 'test.sh ran in place'\n");
        write_text(dir / "bin/id", "#!/bin/sh\nread -r uid <\"$STUB/uid\"; echo \"$uid\"\n");
        fs::permissions(dir / "bin/id", fs::perms::owner_all);
        write_text(dir / "stub/uid", std::string(c.uid) + "\n");
        if (*c.stub_file) write_text(dir / ("stub/" + std::string(c.stub_file)), "");

        const tool_run run = run_shell("env STUB=" + shell_quote(dir / "stub") + " PATH=" + shell_quote(dir / "bin") +
                                       ":\"$PATH\" bash " + shell_quote(dir / ".ci/run") + " </dev/null 2>&1");
        EXPECT_EQ(run.status, c.status) << run.output;
        const std::string expected = c.status == 0 ? "ci: " + std::string(c.output) + in_place_tail : c.output;
        EXPECT_EQ(run.output, expected);
    }
}

}  // namespace
