// POSIX (Linux) implementation of platform.h.
#include "base/platform.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <poll.h>
#include <sched.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

bool path_exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// Opened without waiting, so that a FIFO with nothing writing to it is
// refused (only regular files are read) rather than waited on for ever.
FILE* open_input(const char* path) {
    const int file = open(path, O_RDONLY | O_NONBLOCK);
    if (file < 0) return nullptr;
    const int flags = fcntl(file, F_GETFL);
    FILE* stream = flags >= 0 && fcntl(file, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(file, "rb") : nullptr;
    if (!stream) {
        const int error = errno;
        close(file);
        errno = error;
    }
    return stream;
}

void write_standard_output(const char* text, size_t size) { std::fwrite(text, 1, size, stdout); }

bool regular_file_size(FILE* stream, unsigned long long* size) {
    struct stat st;
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = static_cast<unsigned long long>(st.st_size);
    return true;
}

bool seek_stream(FILE* stream, long long position) { return fseeko(stream, position, SEEK_SET) == 0; }

// The one temporary file being written, kept where a signal handler can
// reach it: its path, and the stream writing it.
static char temporary_path[PATH_MAX];
static volatile sig_atomic_t temporary_exists = 0;
static FILE* temporary_stream = nullptr;
// The file it is renamed over: the output's path, or the file a symbolic
// link of that name leads to.
static std::string replaced_path;

static void remove_temporary() {
    if (temporary_exists) unlink(temporary_path);
    temporary_exists = 0;
}

// Removes the temporary file, then ends the process as the signal would
// have: its default action, raised again once this handler returns.
extern "C" void remove_temporary_on_signal(int signal_number) {
    const int saved = errno;
    remove_temporary();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    errno = saved;
}

// Gives the signal the handler where `takes_over` accepts its present
// action (else it keeps that action).
static void handle_signal(int signal_number, void (*handler)(int),
                          bool (*takes_over)(const struct sigaction& present)) {
    struct sigaction present;
    if (sigaction(signal_number, nullptr, &present) != 0 || !takes_over(present)) return;
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

// The signals that end a run: the three a user or the system sends, and
// SIGPIPE, which a reader of the messages that goes away (`| head -1`)
// sends at the next message written.
static constexpr int ending_signal_numbers[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Gives each ending signal the handler, each whose present action
// `takes_over` accepts (the others keep theirs).
static void handle_ending_signals(void (*handler)(int), bool (*takes_over)(const struct sigaction& present)) {
    for (int signal_number : ending_signal_numbers) handle_signal(signal_number, handler, takes_over);
}

// The action the run was started with is the system's default: not one it
// was started ignoring, nor a host program's handler.
static bool left_at_default(const struct sigaction& present) {
    return !(present.sa_flags & SA_SIGINFO) && present.sa_handler == SIG_DFL;
}

void arrange_output_cleanup() {
    static bool arranged = false;
    if (arranged) return;
    arranged = true;
    std::atexit(remove_temporary);
    handle_ending_signals(remove_temporary_on_signal, left_at_default);
    // Past a file-size limit, SIGXFSZ would end the run at once, leaving
    // the temporary file; ignored, the write fails with EFBIG and the run
    // reports it as any other failed write.
    handle_signal(SIGXFSZ, SIG_IGN, left_at_default);
}

static sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : ending_signal_numbers) sigaddset(&set, signal_number);
    return set;
}

static_assert(sizeof(sigset_t) <= sizeof(ending_signals_blocked::earlier) && alignof(sigset_t) <= 8,
              "ending_signals_blocked keeps a sigset_t");

ending_signals_blocked::ending_signals_blocked() {
    const sigset_t set = ending_signals();
    pthread_sigmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t*>(earlier));
}

ending_signals_blocked::~ending_signals_blocked() {
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(earlier), nullptr);
}

// Makes the hidden file beside `path` and returns its descriptor, or -1
// with errno set (ENAMETOOLONG when the name can't be built).  Its name is
// the output's last component between "." and ".XXXXXX", that component
// cut where the whole would pass the folder's longest name.
static int make_temporary(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const size_t folder_length = slash ? size_t(slash - path) + 1 : 0;
    const char* name = path + folder_length;
    const std::string folder(path, folder_length);
    long longest = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (longest < 0) longest = NAME_MAX;
    const size_t kept = std::min(std::strlen(name), size_t(std::max(0L, longest - 8)));
    if (folder_length + 1 + kept + 8 > sizeof temporary_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char* at = temporary_path;
    at = std::copy(path, path + folder_length, at);
    *at++ = '.';
    at = std::copy(name, name + kept, at);
    std::memcpy(at, ".XXXXXX", 8);
    // A signal that came while mkostemp fills in the name, or between the
    // file's making and the flag, would remove a name half made or leave
    // the file: the signals wait until both are done.
    int fd;
    {
        const ending_signals_blocked held;
        fd = mkostemp(temporary_path, O_CLOEXEC);
        temporary_exists = fd >= 0;
    }
    return fd;
}

// The path that `path` leads to: itself, or where its chain of symbolic
// links ends (a target that need not exist yet), each relative target
// taken from its link's folder.  False with errno set (ELOOP past 40 links,
// as the system's own walk gives up).
static bool follow_links(const char* path, std::string& resolved) {
    resolved = path;
    for (int links = 0;; ++links) {
        struct stat st;
        if (lstat(resolved.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        if (links == 40) {
            errno = ELOOP;
            return false;
        }
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t length = readlink(resolved.c_str(), &target[0], target.size());
        if (length < 0) return false;
        if (static_cast<size_t>(length) == target.size()) {  // the link grew meanwhile
            errno = ENAMETOOLONG;
            return false;
        }
        target.resize(static_cast<size_t>(length));
        const size_t slash = resolved.rfind('/');
        if (target[0] != '/' && slash != std::string::npos) target = resolved.substr(0, slash + 1) + target;
        resolved = target;
    }
}

// Why a hidden file could not be made, when it means that the folder takes
// no new file from this run (its permissions, a read-only system) or that
// no name for it fits: the output is then written in place.  Anything else
// (a disk out of space or inodes, a quota, no descriptor left) fails the
// output, which is left as it was.
static bool folder_takes_no_new_file(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG;
}

FILE* open_replacing_output(const char* path) {
    if (temporary_stream) {
        // A run that failed without closing its output (the fuzzing build,
        // whose failures throw): that output is given up.
        std::fclose(temporary_stream);
        remove_temporary();
        temporary_stream = nullptr;
    }
    // A symbolic link stays: the file it leads to is the one replaced, by
    // a hidden file beside it.  A file the run may not write is opened in
    // place, and refused there, rather than replaced.
    struct stat st;
    const int found = follow_links(path, replaced_path) ? lstat(replaced_path.c_str(), &st) : -1;
    const char* replaced = replaced_path.c_str();
    const bool replace = found == 0 ? S_ISREG(st.st_mode) && access(replaced, W_OK) == 0 : errno == ENOENT;
    if (replace) {
        mode_t mode;
        if (found == 0) {
            mode = st.st_mode & 0777;
        } else {
            const mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        arrange_output_cleanup();
        const int fd = make_temporary(replaced);
        if (fd >= 0) {
            // mkstemp makes the file 0600.
            FILE* stream = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
            if (stream) {
                temporary_stream = stream;
                return stream;
            }
            const int saved = errno;
            close(fd);
            remove_temporary();
            errno = saved;
            return nullptr;
        }
        if (!folder_takes_no_new_file(errno)) return nullptr;
    }
    return std::fopen(path, "wb");
}

intptr_t file_handle(FILE* stream) { return fileno(stream); }

int failed_write_reason(FILE*, int error) { return error; }

void start_writing_out(intptr_t file) { sync_file_range(static_cast<int>(file), 0, 0, SYNC_FILE_RANGE_WRITE); }

intptr_t open_replaced_file() {
    if (!temporary_stream) return -1;
    // Not blocking, should something other than a regular file have taken
    // the name meanwhile.
    const int fd = open(replaced_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

void forget_cached_copy(intptr_t file) {
    posix_fadvise(static_cast<int>(file), 0, 0, POSIX_FADV_DONTNEED);
    close(static_cast<int>(file));
}

bool commit_output(FILE* stream) {
    const bool flushed = std::fflush(stream) == 0;
    int error = flushed ? 0 : errno;
    if (std::fclose(stream) != 0 && flushed) error = errno;
    if (stream != temporary_stream) {
        errno = error;
        return error == 0;
    }
    temporary_stream = nullptr;
    if (error == 0 && std::rename(temporary_path, replaced_path.c_str()) == 0) {
        temporary_exists = 0;
        return true;
    }
    if (error == 0) error = errno;
    remove_temporary();
    errno = error;
    return false;
}

void abort_output(FILE* stream) {
    const int saved = errno;
    std::fclose(stream);
    if (stream == temporary_stream) {
        temporary_stream = nullptr;
        remove_temporary();
    }
    errno = saved;
}

// Mapped files, where the SIGBUS handler can find them: the range of each
// (whole pages), and the message for it.  A cut that leaves part of the
// last page raises no SIGBUS (the rest of that page reads as zeros), so
// each file's descriptor is kept to compare its size with the size mapped.
namespace {
constexpr int mapping_slots = 16;
struct mapping_slot {
    std::atomic<uintptr_t> start{0};
    std::atomic<size_t> length{0};
    // Read and written by the run's own thread only; the thread that
    // unmaps a file given back (check_mapped_size) closes `descriptor`.
    std::string cut_message;
    int descriptor = -1;
    size_t size = 0;         // the file's size when it was mapped
    bool given_back = false; // checked for the last time, then handed to another thread
};
mapping_slot mappings[mapping_slots];
std::atomic<int> cut_slot{-1};  // the first mapping found cut short
struct sigaction earlier_bus_action;

// Notes the mapping in `slot` as cut short, unless one was noted first (a
// lock-free exchange, safe in the SIGBUS handler).
void note_cut(int slot) {
    int none = -1;
    cut_slot.compare_exchange_strong(none, slot);
}
}  // namespace

// A read past the end of a mapped file that was cut short: zero pages are
// put over the whole mapping (mmap is a plain system call on Linux, safe
// in a handler), the cut is noted, and the read is done again, on zeros.
// Any other SIGBUS gets the action it had before this handler, as if the
// handler were not there.
extern "C" void zero_cut_mapping(int signal_number, siginfo_t* info, void*) {
    const int saved = errno;
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (int i = 0; info->si_code > 0 && i < mapping_slots; ++i) {
        const uintptr_t start = mappings[i].start.load();
        const size_t length = mappings[i].length.load();
        if (start == 0 || at - start >= length) continue;
        void* zeros = mmap(reinterpret_cast<void*>(start), length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                           -1, 0);
        if (zeros == MAP_FAILED) break;
        note_cut(i);
        errno = saved;
        return;
    }
    sigaction(SIGBUS, &earlier_bus_action, nullptr);
    if (info->si_code <= 0) raise(signal_number);  // sent, not a fault: sent again
    errno = saved;
}

bool map_file(FILE* stream, size_t size, const char* cut_message, mapped_file& out) {
    static bool handled = false;
    if (size == 0) return false;
    if (!handled) {
        struct sigaction action = {};
        action.sa_sigaction = zero_cut_mapping;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGBUS, &action, &earlier_bus_action) != 0) return false;
        handled = true;
    }
    int slot = 0;
    while (slot < mapping_slots && (mappings[slot].start.load() != 0 || cut_slot.load() == slot)) ++slot;
    if (slot == mapping_slots) return false;
    const int descriptor = fcntl(fileno(stream), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) return false;
    void* at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fileno(stream), 0);
    if (at == MAP_FAILED) {
        close(descriptor);
        return false;
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    mappings[slot].cut_message = cut_message;
    mappings[slot].descriptor = descriptor;
    mappings[slot].size = size;
    mappings[slot].given_back = false;
    mappings[slot].length.store((size + page - 1) / page * page);
    mappings[slot].start.store(reinterpret_cast<uintptr_t>(at));
    out = mapped_file();
    out.address = static_cast<const uint8_t*>(at);
    out.size = size;
    out.slot = slot;
    return true;
}

static void unmap(mapped_file& file) {
    if (!file.address) return;
    mapping_slot& s = mappings[file.slot];
    const size_t length = s.length.load();
    close(s.descriptor);
    munmap(const_cast<uint8_t*>(file.address), length);
    s.start.store(0);  // the slot free again, once all of it is done
    file.address = nullptr;
}

// Notes the mapping in `slot` as cut short when its file is now smaller
// than it was mapped.
static void note_if_shrunk(int slot) {
    struct stat st;
    const mapping_slot& s = mappings[slot];
    if (fstat(s.descriptor, &st) != 0 || static_cast<unsigned long long>(st.st_size) >= s.size) return;
    note_cut(slot);
}

void check_mapped_size(const mapped_file& file) {
    if (!file.address) return;
    note_if_shrunk(file.slot);
    mappings[file.slot].given_back = true;
}

mapped_file::mapped_file(mapped_file&& other) noexcept { *this = std::move(other); }

mapped_file& mapped_file::operator=(mapped_file&& other) noexcept {
    if (this != &other) {
        unmap(*this);
        address = other.address, size = other.size, slot = other.slot;
        other.address = nullptr, other.size = 0, other.slot = -1;
    }
    return *this;
}

mapped_file::~mapped_file() { unmap(*this); }

void map_in(const mapped_file& file, size_t from, size_t to) {
#ifdef MADV_POPULATE_READ
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(file.address + from) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(file.address + to);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ);
#else
    (void)file, (void)from, (void)to;
#endif
}

const char* mapped_input_cut() {
    for (int i = 0; i < mapping_slots && cut_slot.load() < 0; ++i)
        if (mappings[i].start.load() != 0 && !mappings[i].given_back) note_if_shrunk(i);
    const int slot = cut_slot.load();
    return slot < 0 ? nullptr : mappings[slot].cut_message.c_str();
}

// The whole pages that hold `bytes` from `block` on, given the advice.
[[maybe_unused]] static void advise_whole_pages(const void* block, size_t bytes, int advice) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(block) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes + page - 1) & ~(page - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, advice);
}

void advise_huge_pages(const void* block, size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (bytes >= (size_t(2) << 20)) advise_whole_pages(block, bytes, MADV_HUGEPAGE);
#else
    (void)block, (void)bytes;
#endif
}

void* allocate_large_block(size_t bytes) {
    constexpr size_t large_page = size_t(2) << 20;
    if (bytes < large_page / 2) return std::malloc(bytes ? bytes : 1);
    bytes = (bytes + large_page - 1) / large_page * large_page;
    void* block = nullptr;
    if (posix_memalign(&block, large_page, bytes) != 0) return nullptr;
    advise_huge_pages(block, bytes);
    return block;
}

void fault_in_block(void* block, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    if (bytes > 0) advise_whole_pages(block, bytes, MADV_POPULATE_WRITE);
#else
    (void)block, (void)bytes;
#endif
}

void share_one_heap() { mallopt(M_ARENA_MAX, 1); }

unsigned usable_cores() { return static_cast<unsigned>(usable_core_numbers().size()); }

void call_in_forked_child(void (*forget)()) { pthread_atfork(nullptr, nullptr, forget); }

std::vector<int> usable_core_numbers() {
    std::vector<int> cores;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) cores.push_back(cpu);
    if (cores.empty())
        for (unsigned cpu = 0; cpu < std::max(1u, std::thread::hardware_concurrency()); ++cpu)
            cores.push_back(static_cast<int>(cpu));
    return cores;
}

// The ending signals held for the batch's parent: the mask it had before
// (which its children get back), and the signal that came, if any.
static sigset_t mask_before_holding;
static bool holding = false;
static volatile sig_atomic_t held_signal = 0;

extern "C" void note_ending_signal(int signal_number) {
    if (!held_signal) held_signal = signal_number;
}

void hold_ending_signals() {
    const sigset_t set = ending_signals();
    sigprocmask(SIG_BLOCK, &set, &mask_before_holding);
    holding = true;
    handle_ending_signals(note_ending_signal,
                          [](const struct sigaction& present) { return present.sa_handler != SIG_IGN; });
}

// The reading ends of the children's pipes still open in the parent: a
// child closes them all, so that an earlier child whose parent has gone
// finds its pipe closed rather than held open by a sibling.
static std::vector<int> open_outputs;

static void close_child_output(long long& output) {
    close(static_cast<int>(output));
    open_outputs.erase(std::remove(open_outputs.begin(), open_outputs.end(), static_cast<int>(output)),
                       open_outputs.end());
    output = -1;
}

bool start_child_run(const std::vector<std::string>& args, const std::vector<int>& cores, int (*program)(int, char**),
                     child_run& run) {
    cpu_set_t share;
    CPU_ZERO(&share);
    for (int cpu : cores) CPU_SET(cpu, &share);
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) return false;
    // What the parent printed must not be printed again by the child.
    std::fflush(stdout);
    // A fork that runs the program on the arguments, with no exec: it is
    // this program already, and loading it again would cost more than many
    // a small conversion.  Nothing of the parent's run is under way (it
    // starts no thread and opens no output), so the child starts as a run
    // of its own would: it narrows its own affinity, so that its threads
    // follow it from the start and the parent does not wait while it moves
    // to its cores (on a busy machine, for a time slice there), and the
    // ending signals remove its temporary file, as in any run.
    const pid_t pid = fork();
    if (pid == 0) {
        close(output[0]);
        for (int other : open_outputs) close(other);
        if (dup2(output[1], STDOUT_FILENO) < 0 || sched_setaffinity(0, sizeof share, &share) != 0)
            _exit(child_start_failed);
        close(output[1]);
        // Its messages go to a pipe, in blocks, as they would to a file
        // (the parent's standard output may have been a terminal).
        std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
        handle_ending_signals(remove_temporary_on_signal, [](const struct sigaction& present) {
            return present.sa_handler == note_ending_signal;
        });
        if (holding) sigprocmask(SIG_SETMASK, &mask_before_holding, nullptr);
        std::vector<std::string> copies = args;
        std::vector<char*> argv;
        static char self_name[] = "tilewright";
        argv.push_back(self_name);
        for (std::string& arg : copies) argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        end_run(program(static_cast<int>(argv.size()) - 1, argv.data()));
    }
    const int error = errno;
    close(output[1]);
    if (pid < 0) {
        close(output[0]);
        errno = error;
        return false;
    }
    run = child_run();
    run.process = pid;
    run.output = output[0];
    open_outputs.push_back(output[0]);
    return true;
}

// Waits for the child whose output has ended and sets its status.
static void reap(child_run& run) {
    int status = 0;
    while (waitpid(static_cast<pid_t>(run.process), &status, 0) < 0 && errno == EINTR) {
    }
    run.finished = true;
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    run.end_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

int collect_child_output(const std::vector<child_run*>& runs) {
    std::vector<pollfd> waiting;
    std::vector<child_run*> owners;
    for (child_run* run : runs)
        if (!run->finished) {
            waiting.push_back({static_cast<int>(run->output), POLLIN, 0});
            owners.push_back(run);
        }
    if (!held_signal && !waiting.empty()) {
        const int ready = ppoll(waiting.data(), waiting.size(), nullptr, holding ? &mask_before_holding : nullptr);
        if (ready > 0) {
            char bytes[65536];
            for (size_t i = 0; i < waiting.size(); ++i) {
                if (!waiting[i].revents) continue;
                const ssize_t got = read(waiting[i].fd, bytes, sizeof bytes);
                if (got > 0) {
                    owners[i]->written.append(bytes, static_cast<size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    close_child_output(owners[i]->output);
                    reap(*owners[i]);
                }
            }
        }
    }
    return held_signal;
}

int ending_signal_held() {
    // A reader gone shows at this flush, SIGPIPE then waiting with the others.
    std::fflush(stdout);
    if (holding) {
        const timespec now = {0, 0};
        ppoll(nullptr, 0, &now, &mask_before_holding);
    }
    return held_signal;
}

void stop_child_runs(const std::vector<child_run*>& runs, int signal_number) {
    for (child_run* run : runs)
        if (!run->finished) kill(static_cast<pid_t>(run->process), signal_number);
    for (child_run* run : runs)
        if (!run->finished) {
            close_child_output(run->output);
            reap(*run);
        }
}

// The sanitizers check the run at exit (leaks, threads).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TILEWRIGHT_CHECKED_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TILEWRIGHT_CHECKED_AT_EXIT 1
#endif
#endif

void end_run(int status) {
#ifdef TILEWRIGHT_CHECKED_AT_EXIT
    std::exit(status);
#else
    std::fflush(stdout);
    _exit(status);
#endif
}

void end_as_signal(int signal_number) {
    std::fflush(stdout);
    std::signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    std::raise(signal_number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::_Exit(128 + signal_number);
}

file_identity identify_file(const char* path) {
    file_identity identity;
    struct stat st;
    if (stat(path, &st) == 0) {
        identity.volume = st.st_dev;
        identity.file = st.st_ino;
        return identity;
    }
    // A file not made yet is named by where it would be made: at the end of
    // its chain of links, where an output behind a dangling link is written.
    std::string made_at;
    if (!follow_links(path, made_at)) made_at = path;
    const size_t slash = made_at.rfind('/');
    const std::string folder = slash != std::string::npos ? made_at.substr(0, slash + 1) : std::string(".");
    identity.name = slash != std::string::npos ? made_at.substr(slash + 1) : made_at;
    if (stat(folder.c_str(), &st) == 0) {
        identity.volume = st.st_dev;
        identity.file = st.st_ino;
    } else {
        identity.name = made_at;  // no such folder: the name where it would be made
    }
    return identity;
}

// The number after `key` on a line of a /proc or /sys file ("key N" or
// "key: N kB"), or, with no key, the file's first number; times `unit`.
// 0 when there is none (a limit of "max" reads as 0: none).
static unsigned long long number_in_file(const char* path, const char* key, unsigned long long unit = 1) {
    FILE* file = std::fopen(path, "r");
    if (!file) return 0;
    unsigned long long value = 0;
    char line[256];
    const size_t key_length = key ? std::strlen(key) : 0;
    while (std::fgets(line, sizeof line, file)) {
        if (!key || (std::strncmp(line, key, key_length) == 0 && (line[key_length] == ' ' || line[key_length] == ':'))) {
            value = std::strtoull(line + key_length + (key ? 1 : 0), nullptr, 10) * unit;
            break;
        }
    }
    std::fclose(file);
    return value;
}

// What the control group's limit leaves (version 2, else version 1), its
// file cache not yet in use counted as free, as the kernel reclaims it
// first; 0 when it has no limit.
static unsigned long long left_in_control_group() {
    struct group_files {
        const char *limit, *usage, *stat, *inactive;
    };
    const group_files versions[] = {
        {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current", "/sys/fs/cgroup/memory.stat", "inactive_file"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "/sys/fs/cgroup/memory/memory.usage_in_bytes",
         "/sys/fs/cgroup/memory/memory.stat", "total_inactive_file"},
    };
    for (const group_files& g : versions) {
        const unsigned long long limit = number_in_file(g.limit, nullptr);
        if (limit == 0 || limit >= (1ull << 62)) continue;  // none, or the "no limit" of version 1
        const unsigned long long inactive = number_in_file(g.stat, g.inactive);
        unsigned long long used = number_in_file(g.usage, nullptr);
        used = used > inactive ? used - inactive : 0;
        return limit > used ? limit - used : 1;
    }
    return 0;
}

unsigned long long available_memory() {
    const unsigned long long available = number_in_file("/proc/meminfo", "MemAvailable", 1024);
    const unsigned long long left = left_in_control_group();
    if (left > 0 && (available == 0 || left < available)) return left;
    return available;
}

std::vector<std::string> expand_file_argument(const char* argument) { return {argument}; }
