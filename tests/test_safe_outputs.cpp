// What a run leaves on disk when it fails or is stopped.  Outputs are
// written to a hidden file beside them and renamed over their name once
// whole: a full disk or a signal part way leaves the earlier output byte for
// byte and no temporary file, on every route, behind symbolic links too.
// Also: modes are kept, links are followed to the file replaced, devices and
// FIFOs are written in place, the longest names still work, and two runs
// writing one output at once leave one whole file.
//
// Inputs are pictures made here (seeded_picture, saved by the tool's own PCX
// writer) and DC6 files the tool makes from them.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "app/run.h"
#include "imaging/image_readers.h"
#include "imaging/imaging.h"
#include "import_support.h"
#include "routes/dc6_load.h"
#include "routes/dc6_writer.h"
#include "test_support.h"

namespace {

const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'o', 'u', 't', 'p', 'u', 't', '\n'};

// The names in a folder, in order, or only those that start with a dot
// (the temporary files).
std::vector<std::string> names_in(const std::string& folder, bool hidden_only = false) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d) return {"(folder unreadable)"};
    while (const dirent* e = readdir(d))
        if ((!hidden_only || e->d_name[0] == '.') && std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> hidden_files(const std::string& folder) { return names_in(folder, true); }

void link_to(const std::string& target, const std::string& link) {
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

// An input file: a PCX picture of the one size, or the DC6 file the tool
// makes of a page set of those sizes (one page: a single image).
struct input_file {
    std::string name;
    std::vector<std::pair<int, int>> pages;
};

void make_input(const std::string& folder, const input_file& in) {
    if (in.name.size() > 4 && in.name.compare(in.name.size() - 4, 4, ".pcx") == 0) {
        save_pcx_file((folder + "/" + in.name).c_str(), seeded_picture(in.pages[0].first, in.pages[0].second, 5).get());
        return;
    }
    scratch_dir pages;
    for (size_t i = 0; i < in.pages.size(); ++i)
        save_pcx_file((pages / page_name("walk", 1, int(i) + 1)).c_str(),
                      seeded_picture(in.pages[i].first, in.pages[i].second, uint32_t(11 + i)).get());
    ASSERT_EQ(run_tool({"walk.bmp", "-page"}, pages.path).status, 0);
    write_file(folder + "/" + in.name, read_file(pages / "walk.dc6"));
}

// A folder where a file past 256 KiB can't be written: a tmpfs of that size
// (needs root), or any folder with the run's file size limited to it.
struct small_disk {
    scratch_dir scratch;
    std::string path = scratch / "disk";
    tool_limits limits;
    std::string reason;  // what the failing write says
    bool mounted = false;
    ~small_disk() {
        if (mounted) umount(path.c_str());
    }
};

constexpr uint64_t small_disk_bytes = 256 << 10;

// False when a tmpfs is asked for and can't be mounted.
bool make_small_disk(bool tmpfs, small_disk& disk, const char* tmpfs_options = "size=256k") {
    if (mkdir(disk.path.c_str(), 0755) != 0) return false;
    if (tmpfs) {
        if (geteuid() != 0 || mount("tmpfs", disk.path.c_str(), "tmpfs", 0, tmpfs_options) != 0) return false;
        disk.mounted = true;
        disk.reason = std::strerror(ENOSPC);
    } else {
        disk.limits.file_size = small_disk_bytes;
        disk.reason = std::strerror(EFBIG);
    }
    return true;
}

struct route_case {
    const char* what;
    std::vector<std::string> args;
    input_file input;
    std::vector<std::string> outputs;  // in the order the run writes them
    size_t failing;                    // the first output too large for the disk
};

const std::vector<route_case> routes = {
    {"image to dc6", {"walk.pcx"}, {"walk.pcx", {{600, 600}}}, {"walk.dc6"}, 0},
    {"dc6 to image", {"walk.dc6"}, {"walk.dc6", {{600, 600}}}, {"walk_NEW.pcx"}, 0},
    {"pages to dc6", {"walk.bmp", "-page"}, {"walk_dir001_page001.pcx", {{600, 600}}}, {"walk.dc6"}, 0},
    {"dc6 to pages",
     {"walk.dc6", "-page"},
     {"walk.dc6", {{10, 10}, {12, 8}, {600, 600}}},
     {"walk_dir001_page001_NEW.pcx", "walk_dir001_page002_NEW.pcx", "walk_dir001_page003_NEW.pcx"},
     2},
    {"dc6 to png", {"walk.dc6", "-png"}, {"walk.dc6", {{600, 600}}}, {"walk_NEW.png"}, 0},
    {"dc6 to png pages",
     {"walk.dc6", "-page", "-png"},
     {"walk.dc6", {{10, 10}, {600, 600}, {12, 8}}},
     {"walk_dir001_page001_NEW.png", "walk_dir001_page002_NEW.png", "walk_dir001_page003_NEW.png"},
     1},
};

// Where a symbolic link leads, or an empty string.
std::string link_target(const std::string& link) {
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    return length < 0 ? std::string() : std::string(target, size_t(length));
}

// On each route: the outputs before the failing one are whole, the failing
// one and those after it are the earlier files, no temporary file is left,
// and the message names the output and the reason.  Behind links, the run's
// folder holds symbolic links of the outputs' names to the files on the
// disk, and they stay links to them.
void full_disk_on_every_route(small_disk& disk, bool behind_links = false) {
    for (const route_case& c : routes) {
        scratch_dir store, reference, names;
        make_input(store.path, c.input);
        link_to(store / c.input.name, reference / c.input.name);
        ASSERT_EQ(run_tool(c.args, reference.path).status, 0) << c.what;
        ASSERT_GT(read_file(reference / c.outputs[c.failing]).size(), small_disk_bytes) << c.what;

        const std::string folder = behind_links ? names.path : disk.path;
        const std::string in = folder + "/" + c.input.name;
        link_to(store / c.input.name, in);
        for (const std::string& o : c.outputs) {
            write_file(disk.path + "/" + o, earlier);
            if (behind_links) link_to(disk.path + "/" + o, names / o);
        }
        const tool_run r = run_tool_limited(c.args, folder, disk.limits);
        EXPECT_EQ(r.status, 1) << c.what;
        const std::string& failing = c.outputs[c.failing];
        const bool dc6 = failing.compare(failing.size() - 4, 4, ".dc6") == 0;
        const std::string tail =
            std::string(dc6 ? "can't write " : "can't save ") + failing + ": " + disk.reason + "\n";
        EXPECT_EQ(output_tail(r.output, tail.size()), tail) << c.what;
        for (size_t i = 0; i < c.outputs.size(); ++i) {
            const std::string path = disk.path + "/" + c.outputs[i];
            EXPECT_TRUE(read_file(path) == (i < c.failing ? read_file(reference / c.outputs[i]) : earlier))
                << c.what << ": " << c.outputs[i];
            if (behind_links) {
                EXPECT_EQ(link_target(names / c.outputs[i]), path) << c.what << ": " << c.outputs[i];
            }
            unlink(path.c_str());
        }
        EXPECT_EQ(hidden_files(disk.path), std::vector<std::string>{}) << c.what;
        EXPECT_EQ(hidden_files(names.path), std::vector<std::string>{}) << c.what;
        unlink(in.c_str());
    }
}

TEST(FullDisk, SmallTmpfsOnEveryRoute) {
    small_disk disk;
    if (!make_small_disk(true, disk)) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    full_disk_on_every_route(disk);
}

TEST(FullDisk, FileSizeLimitOnEveryRoute) {
    SKIP_FOR_WINDOWS_TOOL("a file-size limit (RLIMIT_FSIZE) is Linux's; Windows has none");
    small_disk disk;
    ASSERT_TRUE(make_small_disk(false, disk));
    full_disk_on_every_route(disk);
}

// Outputs behind symbolic links are replaced where the links lead, so the
// promise holds for them too: the files they lead to stay byte for byte.
TEST(FullDisk, OutputsBehindLinksOnEveryRoute) {
    SKIP_FOR_WINDOWS_TOOL("symbolic links are Linux's");
    for (bool tmpfs : {true, false}) {
        small_disk disk;
        if (!make_small_disk(tmpfs, disk)) continue;  // no tmpfs without root
        full_disk_on_every_route(disk, true);
    }
}

// A disk with no inode left: no hidden file can be made for the first
// output, and the run says it can't create it, leaving every earlier output
// as it was (outputs are written in place only where the folder may not
// take a new file, never over an output on a disk that is merely full).
TEST(FullDisk, NoInodeLeftForTheHiddenFile) {
    for (const route_case& c : routes) {
        scratch_dir store;
        make_input(store.path, c.input);
        small_disk disk;
        if (!make_small_disk(true, disk, "size=1m,nr_inodes=32")) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
        link_to(store / c.input.name, disk.path + "/" + c.input.name);
        for (const std::string& o : c.outputs) write_file(disk.path + "/" + o, earlier);
        for (int i = 0;; ++i) {
            const int fd = open((disk.path + "/filler" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd < 0) {
                ASSERT_EQ(errno, ENOSPC) << c.what;
                break;
            }
            close(fd);
        }
        const tool_run r = run_tool(c.args, disk.path);
        EXPECT_EQ(r.status, 1) << c.what;
        const std::string& first = c.outputs[0];
        const std::string tail = first.compare(first.size() - 4, 4, ".dc6") == 0
                                     ? "can't create " + first + "\n"
                                     : "can't save " + first + ": " + std::strerror(ENOSPC) + "\n";
        EXPECT_EQ(output_tail(r.output, tail.size()), tail) << c.what;
        for (const std::string& o : c.outputs)
            EXPECT_TRUE(read_file(disk.path + "/" + o) == earlier) << c.what << ": " << o;
        EXPECT_EQ(hidden_files(disk.path), std::vector<std::string>{}) << c.what;
    }
}

// SIGINT, SIGTERM, SIGHUP and SIGPIPE part way through writing a large
// output: the run ends by that signal, the earlier output stays, no
// temporary file.  Behind a symbolic link (into another folder), the file
// the link leads to stays, and the link too.
TEST(InterruptedRun, SignalsLeaveTheEarlierOutputAndNoTemporaryFile) {
    SKIP_FOR_WINDOWS_TOOL(
        "SIGINT, SIGTERM, SIGHUP and SIGPIPE are POSIX signals; the Windows platform's unit tests cover its console handler");
    scratch_dir store;
    make_input(store.path, {"walk.pcx", {{4096, 4096}}});
    make_input(store.path, {"walk.dc6", {{4096, 4096}}});
    struct signal_case {
        const char* input;
        const char* output;
        int signal;
        std::vector<std::string> options;
        bool behind_link;
    };
    const std::vector<signal_case> cases = {
        {"walk.pcx", "walk.dc6", SIGINT, {}, false},
        {"walk.pcx", "walk.dc6", SIGTERM, {}, false},
        {"walk.pcx", "walk.dc6", SIGHUP, {}, false},
        {"walk.pcx", "walk.dc6", SIGPIPE, {}, false},  // what a reader of the messages gone away sends
        {"walk.dc6", "walk_NEW.pcx", SIGTERM, {}, false},
        {"walk.dc6", "walk_NEW.png", SIGINT, {"-png"}, false},  // the encoder's threads at work
        {"walk.pcx", "walk.dc6", SIGTERM, {}, true},
        {"walk.dc6", "walk_NEW.pcx", SIGTERM, {}, true},
        {"walk.dc6", "walk_NEW.png", SIGTERM, {"-png"}, true},
    };
    for (const signal_case& c : cases) {
        scratch_dir dir, other;
        link_to(store / c.input, dir / c.input);
        const std::string target = c.behind_link ? other / "real.out" : dir / c.output;
        write_file(target, earlier);
        if (c.behind_link) link_to(target, dir / c.output);
        std::vector<std::string> args = {c.input};
        args.insert(args.end(), c.options.begin(), c.options.end());
        started_tool run = start_tool(args, dir.path);
        // Once the temporary file is there (beside the file replaced), the
        // run is writing.
        const std::string& writing = c.behind_link ? other.path : dir.path;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (hidden_files(writing).empty() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        kill(run.pid, c.signal);
        const tool_run r = finish_tool(run);
        const std::string what = std::string(c.input) + " " + std::to_string(c.signal) + (c.behind_link ? " link" : "");
        EXPECT_EQ(r.signal, c.signal) << what << ": the run was not stopped part way (status " << r.status << ")";
        EXPECT_TRUE(read_file(target) == earlier) << what;
        if (c.behind_link) {
            EXPECT_EQ(link_target(dir / c.output), target) << what;
        }
        EXPECT_EQ(hidden_files(dir.path), std::vector<std::string>{}) << what;
        EXPECT_EQ(hidden_files(other.path), std::vector<std::string>{}) << what;
    }
}

// A replaced output keeps the earlier file's permission bits; a new one
// gets 0666 under the umask.
TEST(OutputModes, ExistingOutputsKeepTheirModeAndNewOnesFollowTheUmask) {
    SKIP_FOR_WINDOWS_TOOL("permission bits and the umask are POSIX");
    struct mode_case {
        int existing;  // -1: no earlier output
        mode_t mask, expected;
    };
    const std::vector<mode_case> cases = {
        {0640, 022, 0640}, {0604, 077, 0604}, {0755, 022, 0755}, {0400, 022, 0400}, {-1, 022, 0644}, {-1, 027, 0640},
    };
    scratch_dir store;
    make_input(store.path, {"walk.pcx", {{3, 3}}});
    for (const mode_case& c : cases) {
        scratch_dir dir;
        link_to(store / "walk.pcx", dir / "walk.pcx");
        if (c.existing >= 0) {
            write_file(dir / "walk.dc6", earlier);
            ASSERT_EQ(chmod((dir / "walk.dc6").c_str(), mode_t(c.existing)), 0);
        }
        const mode_t old_mask = umask(c.mask);
        const tool_run r = run_tool({"walk.pcx"}, dir.path);
        umask(old_mask);
        EXPECT_EQ(r.status, 0);
        struct stat st;
        ASSERT_EQ(stat((dir / "walk.dc6").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected) << "existing " << c.existing << ", umask " << c.mask;
        EXPECT_NE(read_file(dir / "walk.dc6"), earlier);
    }
}

// An output behind a symbolic link (into another folder, relative, a chain
// of two, dangling) replaces the file the link leads to, a new file with
// that file's mode, and the link stays as it was; a FIFO is written
// through, in place, and stays one.
TEST(OutputsInPlace, LinksAreFollowedAndFifosWrittenThrough) {
    SKIP_FOR_WINDOWS_TOOL("symbolic links followed to replace their file, and FIFOs, are Linux's");
    scratch_dir store, reference;
    make_input(store.path, {"walk.pcx", {{300, 20}}});
    make_input(store.path, {"walk.dc6", {{300, 20}}});
    link_to(store / "walk.pcx", reference / "walk.pcx");
    link_to(store / "walk.dc6", reference / "walk.dc6");
    ASSERT_EQ(run_tool({"walk.pcx"}, reference.path).status, 0);
    ASSERT_EQ(run_tool({"walk.dc6"}, reference.path).status, 0);
    const std::vector<uint8_t> dc6 = read_file(reference / "walk.dc6"), pcx = read_file(reference / "walk_NEW.pcx");

    struct link_case {
        const char* what;
        bool existing;  // the file the links lead to is there before the run
        bool relative;  // the output's link names its target from its own folder
        bool chain;     // the output's link leads to a second link, in a third folder
    };
    const link_case cases[] = {
        {"existing", true, false, false},  {"dangling", false, false, false}, {"relative", true, true, false},
        {"chain of two", true, false, true}, {"dangling chain", false, true, true},
    };
    for (const link_case& c : cases) {
        scratch_dir dir, other, middle;
        link_to(store / "walk.pcx", dir / "walk.pcx");
        const std::string target = other / "real.dc6";
        struct stat before = {};
        if (c.existing) {
            write_file(target, earlier);
            ASSERT_EQ(chmod(target.c_str(), 0640), 0);
            ASSERT_EQ(stat(target.c_str(), &before), 0);
        }
        std::string first = target;
        if (c.chain) {
            link_to(target, middle / "next.dc6");
            first = middle / "next.dc6";
        }
        const std::string named = c.relative ? "../" + first.substr(first.rfind('/', first.rfind('/') - 1) + 1) : first;
        link_to(named, dir / "walk.dc6");
        EXPECT_EQ(run_tool({"walk.pcx"}, dir.path).status, 0) << c.what;
        EXPECT_EQ(link_target(dir / "walk.dc6"), named) << c.what;
        if (c.chain) {
            EXPECT_EQ(link_target(middle / "next.dc6"), target) << c.what;
        }
        EXPECT_TRUE(read_file(target) == dc6) << c.what;
        struct stat after;
        ASSERT_EQ(lstat(target.c_str(), &after), 0) << c.what;
        EXPECT_TRUE(S_ISREG(after.st_mode)) << c.what;
        if (c.existing) {
            EXPECT_NE(after.st_ino, before.st_ino) << c.what << ": written in place, not replaced";
            EXPECT_EQ(after.st_mode & 07777, 0640u) << c.what;
        }
        for (const std::string& folder : {dir.path, other.path, middle.path})
            EXPECT_EQ(hidden_files(folder), std::vector<std::string>{}) << c.what;
    }
    {
        scratch_dir dir;
        link_to(store / "walk.dc6", dir / "walk.dc6");
        const std::string fifo = dir / "walk_NEW.pcx";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        std::vector<uint8_t> got;
        std::thread reader([&] { got = read_file(fifo); });
        EXPECT_EQ(run_tool({"walk.dc6"}, dir.path).status, 0);
        reader.join();
        EXPECT_TRUE(got == pcx);
        struct stat st;
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(hidden_files(dir.path), std::vector<std::string>{});
    }
}

// An output name that is another name of the file it is made from (a
// symbolic link to it, a hard link) is refused before it is opened, on
// every route, and for each page of a set against the DC6 file: the input
// stays as it was, nothing is made but the pages before the refused one,
// and the message says what would be written over.
TEST(OutputsInPlace, AnOutputThatIsItsOwnInputIsRefused) {
    struct alias_case {
        std::vector<std::string> args;
        input_file input;
        const char* alias;   // made a link to the input before the run
        bool hard;           // a hard link, else a symbolic one
        const char* message;
        std::vector<std::string> written;  // the outputs made before the refusal
    };
    const std::vector<alias_case> cases = {
        {{"walk.pcx"}, {"walk.pcx", {{300, 20}}}, "walk.dc6", false,
         "refused: writing walk.dc6 would write over walk.pcx, which it is made from\n", {}},
        {{"walk.pcx"}, {"walk.pcx", {{300, 20}}}, "walk.dc6", true,
         "refused: writing walk.dc6 would write over walk.pcx, which it is made from\n", {}},
        {{"walk.dc6"}, {"walk.dc6", {{300, 20}}}, "walk_NEW.pcx", false,
         "refused: writing walk_NEW.pcx would write over walk.dc6, which it is made from\n", {}},
        {{"walk.dc6", "-png"}, {"walk.dc6", {{300, 20}}}, "walk_NEW.png", true,
         "refused: writing walk_NEW.png would write over walk.dc6, which it is made from\n", {}},
        {{"walk.dc6", "-page"}, {"walk.dc6", {{10, 10}, {12, 8}, {9, 7}}}, "walk_dir001_page002_NEW.pcx", false,
         "refused: writing walk_dir001_page002_NEW.pcx would write over walk.dc6, which it is made from\n",
         {"walk_dir001_page001_NEW.pcx"}},
        {{"walk.bmp", "-page"}, {"walk_dir001_page001.pcx", {{300, 20}}}, "walk.dc6", false,
         "refused: writing walk.dc6 would write over walk_dir001_page001.pcx, which it is made from\n", {}},
        {{"walk.bmp", "-page"}, {"walk_dir001_page001.pcx", {{300, 20}}}, "walk.dc6", true,
         "refused: writing walk.dc6 would write over walk_dir001_page001.pcx, which it is made from\n", {}},
    };
    for (const alias_case& c : cases) {
        const std::string what = c.args[0] + " " + c.alias + (c.hard ? " (hard link)" : "");
        scratch_dir dir;
        make_input(dir.path, c.input);
        const std::string input = dir / c.input.name;
        const std::vector<uint8_t> before = read_file(input);
        if (c.hard) {
            ASSERT_EQ(link(input.c_str(), (dir / c.alias).c_str()), 0) << what;
        } else {
            link_to(c.input.name, dir / c.alias);
        }
        const tool_run r = run_tool(c.args, dir.path);
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(output_tail(r.output, std::strlen(c.message)), c.message) << what;
        EXPECT_TRUE(read_file(input) == before) << what;
        if (!c.hard) {
            EXPECT_EQ(link_target(dir / c.alias), c.input.name) << what;
        }
        std::vector<std::string> expected = c.written;
        expected.push_back(c.input.name);
        expected.push_back(c.alias);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(dir.path), expected) << what;
    }
}

// A link to a device, /dev/null (which the Windows program under Wine
// sees as a character device, as it sees NUL), is written through, in
// place, and stays a link; a folder in the output's place can't be created.
TEST(OutputsInPlace, ADeviceIsWrittenThroughAndAFolderRefused) {
    scratch_dir store;
    make_input(store.path, {"walk.pcx", {{300, 20}}});
    {
        scratch_dir dir;
        link_to(store / "walk.pcx", dir / "walk.pcx");
        link_to("/dev/null", dir / "walk.dc6");
        EXPECT_EQ(run_tool({"walk.pcx"}, dir.path).status, 0);
        struct stat st;
        ASSERT_EQ(lstat((dir / "walk.dc6").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    {
        scratch_dir dir;
        link_to(store / "walk.pcx", dir / "walk.pcx");
        ASSERT_EQ(mkdir((dir / "walk.dc6").c_str(), 0755), 0);
        const tool_run r = run_tool({"walk.pcx"}, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, banner + "can't create walk.dc6\n");
        EXPECT_EQ(hidden_files(dir.path), std::vector<std::string>{});
    }
}

// A folder that takes no new file from the run (its permissions) still has
// its outputs written, in place: the file keeps its inode.  As root, who
// may write anywhere, the run is made as nobody, where nobody can reach the
// tool.
TEST(OutputsInPlace, AFolderThatTakesNoNewFileIsWrittenInPlace) {
    SKIP_FOR_WINDOWS_TOOL("a run as another user (setpriv) in a folder of POSIX permissions");
    scratch_dir store, dir;
    make_input(store.path, {"walk.pcx", {{300, 20}}});
    ASSERT_EQ(run_tool({"walk.pcx"}, store.path).status, 0);
    std::string as_user;
    if (geteuid() == 0) {
        as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        if (!run_command(as_user + shell_quote(TILEWRIGHT_EXE) + " --version"))
            GTEST_SKIP() << "the tool can't be run as nobody here";
    }
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const std::string folder = dir / "locked";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    write_file(folder + "/walk.pcx", read_file(store / "walk.pcx"));
    write_file(folder + "/walk.dc6", earlier);
    ASSERT_EQ(chmod((folder + "/walk.dc6").c_str(), 0666), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    struct stat before, after;
    ASSERT_EQ(stat((folder + "/walk.dc6").c_str(), &before), 0);
    const tool_run r =
        run_shell("cd " + shell_quote(folder) + " && " + as_user + shell_quote(TILEWRIGHT_EXE) + " walk.pcx </dev/null");
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(read_file(folder + "/walk.dc6") == read_file(store / "walk.dc6"));
    ASSERT_EQ(stat((folder + "/walk.dc6").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(hidden_files(folder), std::vector<std::string>{});
}

// An output whose name is as long as a name can be (255 bytes) is still
// written, and replaced rather than overwritten (a new file, so a new inode):
// the temporary file's name is shortened to fit.
TEST(OutputNames, TheLongestNameIsStillReplaced) {
    scratch_dir store, dir;
    make_input(store.path, {"walk.pcx", {{3, 3}}});
    const std::string base(251, 'n');
    link_to(store / "walk.pcx", dir / (base + ".pcx"));
    ino_t inode = 0;
    for (int run = 0; run < 2; ++run) {  // a new output, then a replaced one
        const tool_run r = run_tool({base + ".pcx"}, dir.path);
        EXPECT_EQ(r.status, 0) << r.output;
        struct stat st;
        ASSERT_EQ(stat((dir / (base + ".dc6")).c_str(), &st), 0);
        EXPECT_NE(st.st_ino, inode);
        inode = st.st_ino;
        EXPECT_EQ(hidden_files(dir.path), std::vector<std::string>{});
    }
}

// Two runs writing one output at the same time: the output is the whole
// file of one of them, never a mix, and no temporary file is left.
TEST(ConcurrentRuns, TwoRunsWritingOneOutputLeaveOneWholeFile) {
    scratch_dir store, dir;
    make_input(store.path, {"walk.pcx", {{1024, 1024}}});
    link_to(store / "walk.pcx", dir / "walk.pcx");
    ASSERT_EQ(run_tool({"walk.pcx", "-format", "RGB"}, dir.path).status, 0);
    const std::vector<uint8_t> rgb = read_file(dir / "walk.dc6");
    ASSERT_EQ(run_tool({"walk.pcx", "-format", "BGRZ"}, dir.path).status, 0);
    const std::vector<uint8_t> bgrz = read_file(dir / "walk.dc6");
    ASSERT_NE(rgb, bgrz);
    for (int round = 0; round < 6; ++round) {
        started_tool a = start_tool({"walk.pcx", "-format", "RGB"}, dir.path);
        started_tool b = start_tool({"walk.pcx", "-format", "BGRZ"}, dir.path);
        EXPECT_EQ(finish_tool(a).status, 0);
        EXPECT_EQ(finish_tool(b).status, 0);
        const std::vector<uint8_t> got = read_file(dir / "walk.dc6");
        EXPECT_TRUE(got == rgb || got == bgrz) << "round " << round << ": " << got.size() << " bytes";
        EXPECT_EQ(hidden_files(dir.path), std::vector<std::string>{});
    }
}

// The descriptors the test process has open.
size_t open_descriptors() {
    size_t count = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return 0;
    while (const dirent* e = readdir(d)) count += e->d_name[0] != '.';
    closedir(d);
    return count;
}

// An output that a failed run left open (the fuzzing build's failures
// throw, and the next run goes on in the same process) is closed and
// removed when the next output is opened.
TEST(OutputsLeftOpen, TheNextOutputClosesAndRemovesThem) {
    scratch_dir dir;
    const size_t before = open_descriptors();
    ASSERT_NE(open_replacing_output((dir / "first.dc6").c_str()), nullptr);
    FILE* second = open_replacing_output((dir / "second.dc6").c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(open_descriptors(), before + 1);
    const std::vector<std::string> left = hidden_files(dir.path);
    EXPECT_TRUE(left.size() == 1 && left[0].rfind(".second.dc6.", 0) == 0) << left.size();
    abort_output(second);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(hidden_files(dir.path), std::vector<std::string>{});
}

}  // namespace

// Inputs are mapped, not copied.  An input that another program cuts short
// while the run reads it ends the run with that input's own load failure,
// whatever the zeros in place of its lost bytes led to, and leaves the
// earlier output as it was: in the DC6 file the zeros make the structure
// check fail; in the PCX picture they are pixels like any others, and only
// the output's putting in place finds the cut.  The file is opened, then
// cut to its first page, then converted, in a child process.
TEST(CutInput, AnInputCutShortUnderTheRunGivesItsLoadFailure) {
    struct cut_case {
        const char* what;
        input_file input;
        const char* output;
        const char* failure;  // the message, around the input's path
        const char* after;
    };
    const cut_case cases[] = {
        {"image to dc6", {"walk.pcx", {{600, 600}}}, "walk.dc6", "can't load ", "\n"},
        {"dc6 to image", {"walk.dc6", {{600, 600}}}, "walk_NEW.pcx", "can't open dc6 file \"", "\"\n"},
    };
    for (const cut_case& c : cases) {
        scratch_dir dir;
        make_input(dir.path, c.input);
        const std::string in = dir / c.input.name;
        ASSERT_GT(read_file(in).size(), size_t(3) << 12) << c.what;
        write_file(dir / c.output, earlier);
        const bool dc6 = std::string(c.output) == "walk_NEW.pcx";
        // No thread of the pool may be running when the death test forks:
        // the child has none of them, which the sanitizers' leak check at
        // its exit trips over.  Stopped here, they start again in the child.
        set_pool_threads(1);
        set_pool_threads(0);
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                image_source source;
                if (dc6) load_dc6_file(in.c_str(), dc6_data);
                else if (open_image_source(in.c_str(), 0xFF00FF, source) != load_status::loaded) std::exit(2);
                if (truncate(in.c_str(), 4096) != 0) std::exit(3);
                if (dc6) convert_dc6_data(in.c_str());
                else write_dc6_image(in.c_str(), source);
                std::exit(0);
            },
            testing::ExitedWithCode(1), std::string(c.failure) + ".*" + c.input.name + c.after + "$")
            << c.what;
        EXPECT_TRUE(read_file(dir / c.output) == earlier) << c.what;
        EXPECT_EQ(hidden_files(dir.path), std::vector<std::string>{}) << c.what;
    }
}

namespace {

// The input a test cuts when the run hands over a band, and the size it is
// cut to; band_sent_hook calls cut_input_once.
std::string input_to_cut;
off_t cut_to_size = 0;

void cut_input_once() {
    if (input_to_cut.empty()) return;
    if (truncate(input_to_cut.c_str(), cut_to_size) != 0) std::exit(3);
    input_to_cut.clear();
}

// Pseudo-random bytes, for pixels that compress poorly.
std::vector<uint8_t> noise(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return bytes;
}

}  // namespace

// Every route, every mapped input kind: the input is cut while the run
// converts it, once the first band has gone to the output, by one byte
// (part of its last page left: the rest of that page reads as zeros, with
// no fault) and to its first page (the reads past it fault).  Either way
// the run ends with that input's own load failure, and the earlier output
// stays as it was, with no temporary file left.  The run is the tool's own
// main, in a child process.  Inputs: 600 x 600 pictures, BMP and TGA of
// pseudo-random 24-bit pixels (bmp_file, tga_file), PCX pictures and pages
// saved by the tool's PCX writer, a PNG that the tool writes from a DC6 file
// it made, and the LBM of the golden runs (deep24.lbm, 1368 bytes).
TEST(CutInput, AnInputCutPartWayOnEveryRouteGivesItsLoadFailure) {
    scratch_dir store;
    const int side = 600;
    write_file(store / "walk.bmp", bmp_file(40, side, side, 24, 0, {}, noise(size_t(side) * side * 3, 7)));
    write_file(store / "walk.tga", tga_file(2, side, side, 24, 0x20, noise(size_t(side) * side * 3, 9)));
    make_input(store.path, {"walk.pcx", {{side, side}}});
    make_input(store.path, {"walk.dc6", {{side, side}}});
    ASSERT_EQ(run_tool({"walk.dc6", "-png"}, store.path).status, 0);
    ASSERT_EQ(rename((store / "walk_NEW.png").c_str(), (store / "walk.png").c_str()), 0);
    write_file(store / "walk.lbm", read_file(source_path("tests/golden/lbm/deep24.lbm")));
    write_file(store / page_name("walk", 1, 1), read_file(store / "walk.pcx"));
    write_file(store / page_name("walk", 1, 1, ".png"), read_file(store / "walk.png"));

    struct cut_case {
        std::vector<std::string> args;
        std::string input;   // the file cut
        std::string output;  // the output whose earlier file stays
        std::string failure;
    };
    const std::string dc6_failure = "can't open dc6 file \"walk.dc6\"\n";
    const std::vector<cut_case> cases = {
        {{"walk.bmp"}, "walk.bmp", "walk.dc6", "can't load walk.bmp\n"},
        {{"walk.pcx"}, "walk.pcx", "walk.dc6", "can't load walk.pcx\n"},
        {{"walk.tga"}, "walk.tga", "walk.dc6", "can't load walk.tga\n"},
        {{"walk.png"}, "walk.png", "walk.dc6", "can't load walk.png\n"},
        {{"walk.lbm"}, "walk.lbm", "walk.dc6", "can't load walk.lbm\n"},
        {{"walk.bmp", "-page"}, page_name("walk", 1, 1), "walk.dc6", "can't load " + page_name("walk", 1, 1) + "\n"},
        {{"walk.bmp", "-page", "-png"},
         page_name("walk", 1, 1, ".png"),
         "walk.dc6",
         "can't load " + page_name("walk", 1, 1, ".png") + "\n"},
        {{"walk.dc6"}, "walk.dc6", "walk_NEW.pcx", dc6_failure},
        {{"walk.dc6", "-png"}, "walk.dc6", "walk_NEW.png", dc6_failure},
        {{"walk.dc6", "-page"}, "walk.dc6", page_name("walk", 1, 1, "_NEW.pcx"), dc6_failure},
        {{"walk.dc6", "-page", "-png"}, "walk.dc6", page_name("walk", 1, 1, "_NEW.png"), dc6_failure},
    };
    for (const cut_case& c : cases) {
        const off_t size = off_t(read_file(store / c.input).size());
        std::vector<off_t> cuts = {size - 1};
        if (size > 3 * 4096) cuts.push_back(4096);
        for (const off_t cut : cuts) {
            const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "") +
                                     (c.args.size() > 2 ? " " + c.args[2] : "") + ", " + c.input + " cut to " +
                                     std::to_string(cut) + " of " + std::to_string(size) + " bytes";
            ASSERT_NE(size % 4096, 1) << what << ": one byte less would end the file at a page's end";
            scratch_dir dir;
            write_file(dir / c.input, read_file(store / c.input));
            write_file(dir / c.output, earlier);
            // No pool thread may be running when the death test forks (see
            // AnInputCutShortUnderTheRunGivesItsLoadFailure).
            set_pool_threads(1);
            set_pool_threads(0);
            EXPECT_EXIT(
                {
                    dup2(STDERR_FILENO, STDOUT_FILENO);
                    if (chdir(dir.path.c_str()) != 0) std::exit(2);
                    input_to_cut = c.input;
                    cut_to_size = cut;
                    band_sent_hook = cut_input_once;
                    std::vector<std::string> args = {"tilewright"};
                    args.insert(args.end(), c.args.begin(), c.args.end());
                    std::vector<char*> argv;
                    for (std::string& a : args) argv.push_back(a.data());
                    argv.push_back(nullptr);
                    tilewright_main(int(args.size()), argv.data());
                    std::exit(0);
                },
                testing::ExitedWithCode(1), c.failure + "$")
                << what;
            EXPECT_TRUE(read_file(dir / c.output) == earlier) << what;
            EXPECT_EQ(hidden_files(dir.path), std::vector<std::string>{}) << what;
        }
    }
}

namespace {

// The page a test puts in place of another once the run has handed over
// its first band (the first page's), and the bytes it puts there;
// band_sent_hook calls swap_page_once.
std::string page_to_swap;
std::vector<uint8_t> swapped_page;

void swap_page_once() {
    if (page_to_swap.empty()) return;
    write_file(page_to_swap, swapped_page);
    page_to_swap.clear();
}

// `tilewright walk.bmp -page` in dir, in this (forked) process, with `page`
// swapped for `bytes` at the first band sent.
[[noreturn]] void gather_swapping(const std::string& dir, const std::string& page, const std::vector<uint8_t>& bytes) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    if (chdir(dir.c_str()) != 0) std::exit(2);
    page_to_swap = page;
    swapped_page = bytes;
    band_sent_hook = swap_page_once;
    char program[] = "tilewright", input[] = "walk.bmp", option[] = "-page";
    char* argv[] = {program, input, option, nullptr};
    tilewright_main(3, argv);
    std::exit(0);
}

}  // namespace

// Gathering pages reads each page twice: the first pass counts the frames
// and writes the header, the second codes them.  A page that is changed
// between the two (here page 2, once page 1's band has gone out) and no
// longer gives the blocks counted for it, more or fewer, or that no longer
// loads, ends the run with that page's load failure; the earlier DC6 file
// stays and no temporary file is left.  Pages: pictures saved by the tool's
// PCX writer; page 2 is 300 x 200 (2 blocks) when counted.
TEST(ChangedPage, APageChangedBetweenThePassesIsRefused) {
    const std::string page2 = page_name("walk", 1, 2);
    struct changed_case {
        const char* what;
        int width, height;  // the picture put in its place; 0: the bytes below
        std::vector<uint8_t> bytes;
    };
    const std::vector<changed_case> cases = {
        {"fewer blocks", 100, 50, {}},
        {"more blocks", 600, 200, {}},
        {"damaged", 0, 0, {10, 5, 1, 8, 0, 0}},
    };
    for (const changed_case& c : cases) {
        scratch_dir dir;
        save_pcx_file((dir / page_name("walk", 1, 1)).c_str(), seeded_picture(300, 200, 5).get());
        save_pcx_file((dir / page2).c_str(), seeded_picture(300, 200, 6).get());
        write_file(dir / "walk.dc6", earlier);
        std::vector<uint8_t> bytes = c.bytes;
        if (c.width) {
            save_pcx_file((dir / "swap.pcx").c_str(), seeded_picture(c.width, c.height, 7).get());
            bytes = read_file(dir / "swap.pcx");
        }
        set_pool_threads(1);  // no pool thread running at the fork, as above
        set_pool_threads(0);
        EXPECT_EXIT(gather_swapping(dir.path, page2, bytes), testing::ExitedWithCode(1), "can't load " + page2 + "\n$")
            << c.what;
        EXPECT_TRUE(read_file(dir / "walk.dc6") == earlier) << c.what;
        EXPECT_EQ(hidden_files(dir.path), std::vector<std::string>{}) << c.what;
    }
}
