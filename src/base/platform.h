// What the tool needs of the operating system beyond standard C++, in one
// place: file kinds, outputs that replace a file only once they are whole,
// clean-up on the signals that end a run, the memory hint for large blocks,
// the cores a run may use and what a forked child forgets of its threads.
// Names are UTF-8 throughout.  The header names no system type; each
// system has its own .cpp (platform_posix.cpp, platform_windows.cpp), and
// the build takes the one of the system it builds for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

// True when the path names something that exists (for telling a missing page
// from a damaged one).
bool path_exists(const char* path);

// Opens the named file for reading, as a binary stream, without waiting (a
// FIFO opens at once, and regular_file_size then tells it apart); null with
// errno set when it can't.
FILE* open_input(const char* path);

// Writes message bytes (UTF-8) to standard output, as printf would, so that
// they show as text where the system's console wants another encoding.
void write_standard_output(const char* text, size_t size);

// True when the open stream reads a regular file (not a folder, a device or
// a FIFO), whose size is then *size.
bool regular_file_size(FILE* stream, unsigned long long* size);

// Moves a stream to a byte position, past 2 GiB too; false on failure.
bool seek_stream(FILE* stream, long long position);

// Once, at the start of a run, before any thread starts: exit() and
// SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the temporary output file (see
// open_replacing_output), and a file-size limit makes writes fail with
// EFBIG rather than end the run with SIGXFSZ.  A signal the run was started
// ignoring (nohup, a background job) stays ignored, and one that a host
// program handles (the fuzzing engine) keeps its handler.  Arranged first,
// the removal runs last at exit, after the run's threads are stopped.  On
// Windows the console's control events (Ctrl-C, Ctrl-Break, the window
// closed, logging off) remove it, and end the run with the status Windows
// gives a console program stopped by Ctrl-C.
void arrange_output_cleanup();

// SIGINT, SIGTERM, SIGHUP and SIGPIPE blocked on the calling thread while
// it lives, and so in every thread started meanwhile, which keeps the
// block: the tool's threads are started this way, so that those signals
// reach the run's own thread only and wait while it makes its temporary
// file.
// Nothing on Windows, whose control events interrupt no thread.
struct ending_signals_blocked {
    alignas(8) unsigned char earlier[128];  // the system's own record of the signals blocked before
    ending_signals_blocked();
    ~ending_signals_blocked();
    ending_signals_blocked(const ending_signals_blocked&) = delete;
    ending_signals_blocked& operator=(const ending_signals_blocked&) = delete;
};

// Opens `path` for writing a new version of it, as a binary stream.  A
// symbolic link is followed to the file it leads to, which need not exist
// yet; the link itself stays as it is.  When that file is a regular file or
// nothing, the stream writes a new hidden file in its folder
// (".name.XXXXXX"), with the earlier file's permission bits or, for a new
// output, the usual ones under the umask; commit_output renames it over
// that file, and until then the earlier file is untouched.  Where the file
// is not a regular one (/dev/null, a FIFO), or its folder takes no new file
// from the run (its permissions, a read-only system, a name that can't be
// built), the path itself is opened and emptied, as fopen's "wb" does.
// Returns null with errno set when nothing can be opened, or when the
// hidden file can't be made or given its permission bits for any other
// reason (no space or inodes left, a quota): the earlier file is then
// untouched.  One output is open at a time; SIGINT, SIGTERM, SIGHUP and
// SIGPIPE, and exit(), remove its temporary file.
FILE* open_replacing_output(const char* path);

// The system's own handle of the file open on a stream (its descriptor,
// or the system's file handle), for work done on the file by another
// thread while this one writes to the stream: a FILE may be used by one
// thread at a time only.  Valid until the stream is closed.
intptr_t file_handle(FILE* stream);

// Asks the system to start writing the file's bytes so far to its disk
// now, without waiting for them.  A file renamed over another is otherwise
// written out (every block of it allocated) by the rename itself, on ext4,
// for safety's sake: done band by band beside the work, that costs nothing
// at the end.  Nothing happens where it means nothing (a pipe, a device).
void start_writing_out(intptr_t file);

// The reason (an errno value) to give for `error`, the errno of a failed
// write or flush to the stream.  Where the C library leaves it vague, it
// is told more exactly: Wine's ends a write cut short by a full disk with
// EINVAL, where Windows' own gives ENOSPC.
int failed_write_reason(FILE* stream, int error);

// The file that the open output is to replace, opened for reading only:
// a handle for forget_cached_copy, or -1 where there is none (no file of
// that name, or an output written in place).
intptr_t open_replaced_file();

// Asks the system to drop what it holds in memory of the file (it stays
// whole on its disk), then closes it.  Putting a new file in place of an
// old one otherwise frees the old one's pages in the rename, at the very
// end of the run: milliseconds for a file of a few MiB, which another
// thread can spend beside the run's work.  Only a hint: nothing changes
// where the system does not take it.
void forget_cached_copy(intptr_t file);

// Closes the stream and puts the new file in place; false with errno set
// when the close or the rename fails, the temporary file then removed.
bool commit_output(FILE* stream);

// Closes the stream and removes the temporary file; the earlier file stays
// as it was.  errno is kept.
void abort_output(FILE* stream);

// A regular file's bytes mapped into memory, read-only, in place of a copy.
// Should another program cut the file short while it is mapped, the bytes
// past its new end read as zeros (on Linux the kernel would stop the
// process with SIGBUS; a handler puts zero pages there instead) and the
// cut is noted: see mapped_input_cut.  Unmapped when it goes.
struct mapped_file {
    const uint8_t* address = nullptr;
    size_t size = 0;
    int slot = -1;  // where the SIGBUS handler finds it
    mapped_file() = default;
    mapped_file(mapped_file&& other) noexcept;
    mapped_file& operator=(mapped_file&& other) noexcept;
    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;
    ~mapped_file();
};

// Maps the first `size` bytes (at least 1) of the file open on `stream`;
// false when it cannot be mapped (the caller then reads it).  `cut_message`
// is what the run prints, in place of any other failure, should the file
// turn out cut short.
bool map_file(FILE* stream, size_t size, const char* cut_message, mapped_file& out);

// Maps the pages of bytes [from, to) of the file in now, where the system
// can (a hint: nothing changes when it can't).
void map_in(const mapped_file& file, size_t from, size_t to);

// Null, or the message of the first mapped file found cut short: the bytes
// past its new end were read as zeros, so whatever the run makes of them
// is not the file.  A file still mapped is checked here by its size, which
// finds a cut that left part of its last page (whose rest reads as zeros
// with no fault); the run's own thread only.
const char* mapped_input_cut();

// The same check for one file whose reading is over, on the run's own
// thread, before the file is given back on another (a cut after it changes
// nothing the run read); mapped_input_cut no longer looks at it.
void check_mapped_size(const mapped_file& file);

// The first touch of each page of a fresh large block costs a page fault,
// for a large image the largest part of a whole run; the kernel's 2 MiB
// pages, where it offers them, take 512 times fewer.  Only a hint: nothing
// changes when they are not available.  The range is widened to whole pages
// (all of them mapped, as they hold part of the block): the kernel places a
// large block at a 2 MiB boundary, and the allocator's header just before
// it must not keep that first 2 MiB from being one page.
void advise_huge_pages(const void* block, size_t bytes);

// A block of at least `bytes` for a large buffer, given back with free();
// null when there is no memory.  Where the system offers large pages, a
// block of 1 MiB or more starts at a 2 MiB boundary and is made whole 2 MiB
// pages, each of which the system may give as one large page: faulted in
// with one fault, not 512, and with no queue on the lock of a page table
// shared by the threads that first touch it.  A smaller block, or one on a
// system without them, may be a plain allocation.  Only the pages touched
// are taken.
void* allocate_large_block(size_t bytes);

// Faults the pages of a fresh block in now, ready to be written, in one
// call where the system offers it (far cheaper than a fault for each page
// as it is first touched); elsewhere nothing, and they are faulted in as
// they are touched.  The bytes are left as they are.
void fault_in_block(void* block, size_t bytes);

// Before a program's first threads: they all share the one heap of the C
// library.  The tool's threads allocate next to nothing, but each would
// otherwise make a heap of its own when it starts, tens of MiB of address
// space mapped while the others fault their first pages in.
void share_one_heap();

// The processors this process may run on (its affinity mask, which taskset
// and container limits narrow), at least 1.
unsigned usable_cores();

// `forget` runs in the child of every later fork, on its only thread: the
// tool's other threads are not there to be stopped or joined.
void call_in_forked_child(void (*forget)());

// Ends the process with `status` once a run is over, every output closed
// and in place: standard output is flushed and the process ends at once,
// without exit()'s clean-up (the run's threads woken and joined one by
// one, its memory given back piece by piece), which the system does at
// less cost as it ends the process.  Through exit() where that clean-up
// does more: in a build with a sanitizer, whose checks run at exit, and on
// Windows, where a console of its own waits for Enter there.
[[noreturn]] void end_run(int status);

// --- Several files in one run: each converted by a run of this program of
// its own, a child process whose output the parent collects.

// The processors this process may run on, by number, in increasing order
// (at least one): the parent shares them out among its children.
std::vector<int> usable_core_numbers();

// A child run of this program.  `process` and `output` are the system's
// own handles of the process and of the reading end of the pipe that is
// its standard output.
struct child_run {
    long long process = -1;
    long long output = -1;
    std::string written;   // what it has written so far
    bool finished = false;
    int exit_status = 0;   // once finished: its exit status, or
    int end_signal = 0;    // the signal that ended it (0: none)
};

// From now on SIGINT, SIGTERM, SIGHUP and SIGPIPE (Ctrl-C, Ctrl-Break and
// the console's closing on Windows) do not end this process at once: the
// next collect_child_output reports them.  A signal the run was started ignoring
// stays ignored, here and in the children.
void hold_ending_signals();

// Starts a child run of this program, without a shell, with `args` as its
// arguments after the program's name, each passed as it is: on POSIX a
// fork that calls `program` on them and exits with what it returns, on
// Windows the program's executable started again.  It may run on the
// processors `cores` only (its affinity mask: its threads are as many), its
// standard output is a new pipe, its standard input and error are this
// process's, and the ending signals reach it as they would reach a run of
// its own.  False with errno set when it can't be started; a child that
// starts but can't become such a run ends with exit status
// child_start_failed, having written nothing.
constexpr int child_start_failed = 127;
bool start_child_run(const std::vector<std::string>& args, const std::vector<int>& cores, int (*program)(int, char**),
                     child_run& run);

// Waits until one of the runs not yet finished writes or ends, or an ending
// signal comes; appends what they wrote to `written`, and once a run's
// output is closed waits for it and sets `finished` and its status.
// Returns the ending signal that came (as end_as_signal takes it), or 0.
int collect_child_output(const std::vector<child_run*>& runs);

// Once every run has finished: flushes standard output (a reader of it
// that has gone sends SIGPIPE then) and returns the ending signal that
// came while they were held, or 0.
int ending_signal_held();

// Sends the ending signal to every run not yet finished and waits until
// they have all ended (each removes its own temporary file).
void stop_child_runs(const std::vector<child_run*>& runs, int signal_number);

// Ends this process as the ending signal would have: its exit status is
// the signal's.
[[noreturn]] void end_as_signal(int signal_number);

// What the file system takes a path to name: the file itself (its volume
// and file number) when it exists, else the folder it would be made in and
// the name it would have there (`name`, empty for an existing file, folded
// to one case where the system's names are compared without regard to
// case).  Two paths name one file when their identities are equal; the
// order is any fixed one, for looking identities up.
struct file_identity {
    unsigned long long volume = 0, file = 0;
    std::string name;
    bool operator==(const file_identity& other) const {
        return std::tie(volume, file, name) == std::tie(other.volume, other.file, other.name);
    }
    bool operator<(const file_identity& other) const {
        return std::tie(volume, file, name) < std::tie(other.volume, other.file, other.name);
    }
};
file_identity identify_file(const char* path);

// The bytes of memory the system can give this process now without
// swapping (the memory available, within the limit of its control group),
// or 0 when it can't tell.
unsigned long long available_memory();

// The files a file argument names: on Windows, where the shell passes
// wildcards as they stand, those its * and ? match, in the order of their
// names (none when nothing matches); elsewhere the argument itself.
std::vector<std::string> expand_file_argument(const char* argument);

#ifdef _WIN32
// The program's entry point on Windows (wmain): the arguments, which come
// as UTF-16, handed to `program` as UTF-8, after the console is set up.
// When the console was made for this run alone (console_of_its_own), the
// run ends with "press Enter to close" and waits for the key.
int call_with_utf8_arguments(int argc, wchar_t** argv, int (*program)(int, char**));

// True when standard input and output are a console that no other process
// is attached to: Windows made it for this program, started from Explorer
// (a double-click, or a file dropped on it), and closes it when the run
// ends.  Never so from cmd.exe, PowerShell or a script, whose console is
// theirs too, nor with standard output redirected, nor under Wine, whose
// console is the terminal that started it.
bool console_of_its_own();
#endif
