// Windows implementation of platform.h (built with MinGW-w64).  Names come
// in as UTF-8 and are opened through the wide API, as the "\\?\" form of
// their absolute path, so that no name is limited to 260 characters and no
// character is lost to a code page.
#include "base/platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// ---------------------------------------------------------------------------
// Names and errors

static std::wstring wide_text(const char* text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], length);
    wide.resize(static_cast<size_t>(length) - 1);
    return wide;
}

static std::string utf8_text(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &narrow[0], length, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(length) - 1);
    return narrow;
}

// The name as the wide API takes it past 260 characters: its absolute form
// under "\\?\" ("\\?\UNC\server\share\..." for a UNC path).  A device name
// (NUL, CON, COM1), whose absolute form is "\\.\NUL", and a name already in
// one of those forms, are left as they are.
static std::wstring system_path(const char* path) {
    const std::wstring given = wide_text(path);
    if (given.empty() || given.compare(0, 4, L"\\\\?\\") == 0 || given.compare(0, 4, L"\\\\.\\") == 0) return given;
    const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return given;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(given.c_str(), needed, &full[0], nullptr);
    if (length == 0 || length >= needed) return given;
    full.resize(length);
    if (full.compare(0, 4, L"\\\\.\\") == 0 || full.compare(0, 4, L"\\\\?\\") == 0) return given;
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// errno for the system's error code, as the C library sets it for the same
// failure, so that the tool's messages give the reason they give on other
// systems.
static int errno_for(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
        case ERROR_CURRENT_DIRECTORY: return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY: return EINVAL;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        default: return EIO;
    }
}

static void set_errno_from_system() { errno = errno_for(GetLastError()); }

// A C stream over a handle the wide API opened; the handle is closed on
// failure, errno set.
static FILE* stream_over(HANDLE handle, int flags, const char* mode) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
        return nullptr;
    }
    FILE* stream = _fdopen(fd, mode);
    if (!stream) {
        const int saved = errno;
        _close(fd);
        errno = saved;
    }
    return stream;
}

static HANDLE handle_of(FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

bool path_exists(const char* path) { return GetFileAttributesW(system_path(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Inputs are shared with every other program: one that writes or renames
// the file meanwhile is not refused.
FILE* open_input(const char* path) {
    const HANDLE handle = CreateFileW(system_path(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        set_errno_from_system();
        return nullptr;
    }
    return stream_over(handle, _O_RDONLY | _O_BINARY, "rb");
}

// ---------------------------------------------------------------------------
// The console

namespace {
enum class output_kind { unknown, console, other };
std::atomic<output_kind> standard_output{output_kind::unknown};
}  // namespace

static bool is_console(DWORD which) {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// A console takes UTF-16 (WriteConsoleW), whatever its code page; a file or
// a pipe takes the UTF-8 bytes, in text mode, so that every line ends in
// CR LF.
void write_standard_output(const char* text, size_t size) {
    if (standard_output.load() == output_kind::unknown)
        standard_output.store(is_console(STD_OUTPUT_HANDLE) ? output_kind::console : output_kind::other);
    if (standard_output.load() == output_kind::other || size == 0 || size > 0x7fffffff) {
        std::fwrite(text, 1, size, stdout);
        return;
    }
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(length, 0)), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(size), &wide[0], length);
    const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    for (size_t done = 0; done < wide.size();) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 16384));
        if (!WriteConsoleW(console, wide.data() + done, piece, &written, nullptr) || written == 0) return;
        done += written;
    }
}

// ---------------------------------------------------------------------------
// File kinds

bool regular_file_size(FILE* stream, unsigned long long* size) {
    const HANDLE handle = handle_of(stream);
    BY_HANDLE_FILE_INFORMATION information;
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    *size = (static_cast<unsigned long long>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    return true;
}

bool seek_stream(FILE* stream, long long position) { return _fseeki64(stream, position, SEEK_SET) == 0; }

// ---------------------------------------------------------------------------
// Outputs put in place once whole

// The one temporary file being written, and its stream; the console's
// control handler runs on a thread of its own, so both are kept under a
// lock that it takes too.
static SRWLOCK temporary_lock = SRWLOCK_INIT;
static std::wstring temporary_path;
static bool temporary_exists = false;
static bool run_ending = false;  // a control event came: no new temporary file
static FILE* temporary_stream = nullptr;
// The file it is renamed over: the output's path, or the file a symbolic
// link of that name leads to.
static std::wstring replaced_path;

static void remove_temporary_locked() {
    if (temporary_exists) DeleteFileW(temporary_path.c_str());
    temporary_exists = false;
}

static void remove_temporary() {
    AcquireSRWLockExclusive(&temporary_lock);
    remove_temporary_locked();
    ReleaseSRWLockExclusive(&temporary_lock);
}

// Ctrl-C, Ctrl-Break, the console window closed, the user logging off or
// the system shutting down: the temporary file goes (the file is made
// shared for deletion, so it goes even while a thread writes it), and no
// new one is made.  The process then ends at once, as the system's own
// handler ends a console program, with status STATUS_CONTROL_C_EXIT
// (0xC000013A); no exit-time work runs, as none runs after SIGINT on
// other systems.
static BOOL WINAPI remove_temporary_on_control(DWORD) {
    AcquireSRWLockExclusive(&temporary_lock);
    remove_temporary_locked();
    run_ending = true;
    ReleaseSRWLockExclusive(&temporary_lock);
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

void arrange_output_cleanup() {
    static bool arranged = false;
    if (arranged) return;
    arranged = true;
    std::atexit(remove_temporary);
    SetConsoleCtrlHandler(remove_temporary_on_control, TRUE);
}

// Nothing to block: the console's control handler never interrupts a
// thread, and waits for the temporary file's lock.
ending_signals_blocked::ending_signals_blocked() { (void)earlier; }
ending_signals_blocked::~ending_signals_blocked() {}

// The longest name of one folder entry, in UTF-16 units.
constexpr size_t longest_name = 255;

// Makes the temporary file beside `target` (a system_path) and returns its
// handle, or INVALID_HANDLE_VALUE with the system's error code set.  Its
// name is the output's last component between "." and ".XXXXXX", that
// component cut where the whole would pass the longest name.
static HANDLE make_temporary(const std::wstring& target) {
    const size_t slash = target.find_last_of(L'\\');
    const size_t folder_length = slash == std::wstring::npos ? 0 : slash + 1;
    size_t kept = std::min(target.size() - folder_length, longest_name - 8);
    // Never half a surrogate pair.
    if (kept > 0 && kept < target.size() - folder_length && target[folder_length + kept - 1] >= 0xD800 &&
        target[folder_length + kept - 1] <= 0xDBFF)
        --kept;
    const std::wstring stem = target.substr(0, folder_length) + L"." + target.substr(folder_length, kept) + L".";
    static const wchar_t letters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned long long seed = GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        std::wstring name = stem;
        unsigned long long bits = seed >> 16;
        for (int i = 0; i < 6; ++i, bits /= 62) name += letters[bits % 62];
        // A control event between the file's making and its being noted
        // would leave it: the handler waits until both are done.
        AcquireSRWLockExclusive(&temporary_lock);
        if (run_ending) {
            ReleaseSRWLockExclusive(&temporary_lock);
            Sleep(INFINITE);  // the process is being ended
        }
        const HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = GetLastError();
        if (handle != INVALID_HANDLE_VALUE) {
            temporary_path = name;
            temporary_exists = true;
        }
        ReleaseSRWLockExclusive(&temporary_lock);
        if (handle != INVALID_HANDLE_VALUE || (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)) {
            SetLastError(error);
            return handle;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

// Why a temporary file could not be made, when it means that the folder
// takes no new file from this run (its permissions, write-protected media)
// or that no name for it fits: the output is then written in place.
static bool folder_takes_no_new_file(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT || error == ERROR_FILENAME_EXCED_RANGE ||
           error == ERROR_INVALID_NAME;
}

enum class output_way { replace, in_place, read_only };

// Where the output goes, and how it is written there.  A
// symbolic link (or another name-surrogate reparse point, a junction) is
// followed to the file it leads to (GetFinalPathNameByHandleW), which is
// replaced and the link kept; a link whose target does not exist is
// written through, in place.  The file is replaced when it is a regular
// one or does not exist (a new file); it is written in place when it is a
// folder (and refused there), a device (NUL, CON) or a pipe.  A file marked
// read-only is refused and kept, for every user (as Windows refuses to
// write it; an administrator under Wine could otherwise).
static output_way way_to_write(const std::wstring& target, std::wstring& replaced) {
    replaced = target;
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE handle = CreateFileW(target.c_str(), 0, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? output_way::replace
                                                                               : output_way::in_place;
    }
    BY_HANDLE_FILE_INFORMATION information;
    bool known = GetFileInformationByHandle(handle, &information) != 0;
    if (known && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(handle);
        handle = CreateFileW(target.c_str(), 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return output_way::in_place;
        known = GetFileInformationByHandle(handle, &information) != 0;
        const DWORD length = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        std::wstring final_path(length, L'\0');
        const DWORD got = length ? GetFinalPathNameByHandleW(handle, &final_path[0], length,
                                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)
                                 : 0;
        if (got == 0 || got >= length) known = false;
        final_path.resize(got);
        replaced = final_path;
    }
    const bool regular = known && GetFileType(handle) == FILE_TYPE_DISK &&
                         !(information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    CloseHandle(handle);
    if (!regular) return output_way::in_place;
    return information.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? output_way::read_only : output_way::replace;
}

static FILE* open_in_place(const std::wstring& target) {
    const HANDLE handle = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        set_errno_from_system();
        return nullptr;
    }
    // Emptied, as fopen's "wb" empties a file; a device or a pipe has no
    // end to set.
    if (GetFileType(handle) == FILE_TYPE_DISK && !SetEndOfFile(handle)) {
        set_errno_from_system();
        CloseHandle(handle);
        return nullptr;
    }
    return stream_over(handle, _O_WRONLY | _O_BINARY, "wb");
}

FILE* open_replacing_output(const char* path) {
    if (temporary_stream) {
        // A run that failed without closing its output (the fuzzing build,
        // whose failures throw): that output is given up.
        std::fclose(temporary_stream);
        remove_temporary();
        temporary_stream = nullptr;
    }
    const std::wstring target = system_path(path);
    const output_way way = way_to_write(target, replaced_path);
    if (way == output_way::read_only) {
        errno = EACCES;
        return nullptr;
    }
    if (way == output_way::replace) {
        arrange_output_cleanup();
        const HANDLE handle = make_temporary(replaced_path);
        if (handle != INVALID_HANDLE_VALUE) {
            FILE* stream = stream_over(handle, _O_WRONLY | _O_BINARY, "wb");
            if (stream) {
                temporary_stream = stream;
                return stream;
            }
            const int saved = errno;
            remove_temporary();
            errno = saved;
            return nullptr;
        }
        const DWORD error = GetLastError();
        if (!folder_takes_no_new_file(error)) {
            errno = errno_for(error);
            return nullptr;
        }
    }
    return open_in_place(target);
}

intptr_t file_handle(FILE* stream) { return _get_osfhandle(_fileno(stream)); }

// A write with valid arguments to a file on a disk fails with EINVAL only
// where the C library (Wine's) took a short write for a bad argument: the
// disk is full.
int failed_write_reason(FILE* stream, int error) {
    return stream && error == EINVAL && GetFileType(handle_of(stream)) == FILE_TYPE_DISK ? ENOSPC : error;
}

// Windows has no hint that starts writing a file out without waiting.
void start_writing_out(intptr_t) {}

// A file that was just written is often held for a moment by a virus
// scanner or an indexer, and one that an editor keeps open can't be
// replaced: such a rename is tried again for about a second.
static bool move_into_place(const std::wstring& from, const std::wstring& to) {
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
        const DWORD error = GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED && error != ERROR_LOCK_VIOLATION) ||
            attempt == 20) {
            SetLastError(error);
            return false;
        }
        Sleep(50);
    }
}

// Windows keeps a file's cached pages apart from the file itself: freeing
// them holds up no rename.
intptr_t open_replaced_file() { return -1; }

void forget_cached_copy(intptr_t) {}

bool commit_output(FILE* stream) {
    const bool flushed = std::fflush(stream) == 0;
    int error = flushed ? 0 : failed_write_reason(stream, errno);
    if (std::fclose(stream) != 0 && flushed) error = errno;
    if (stream != temporary_stream) {
        errno = error;
        return error == 0;
    }
    temporary_stream = nullptr;
    if (error == 0) {
        AcquireSRWLockShared(&temporary_lock);
        const std::wstring from = temporary_path;
        ReleaseSRWLockShared(&temporary_lock);
        if (move_into_place(from, replaced_path)) {
            AcquireSRWLockExclusive(&temporary_lock);
            temporary_exists = false;
            ReleaseSRWLockExclusive(&temporary_lock);
            return true;
        }
        error = errno_for(GetLastError());
    }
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

// ---------------------------------------------------------------------------
// Mapped inputs
//
// Windows refuses to cut short a file while a view of it is mapped, but
// another system sharing the file (a network share, Wine's host) may not:
// a read past the new end then raises EXCEPTION_IN_PAGE_ERROR, which the
// handler below answers with zeros in place of the view, noting the cut.
// Each mapping keeps a handle to its file, so that a cut that raised
// nothing is seen too: mapped_input_cut compares the file's size.

namespace {
constexpr int mapping_slots = 16;
struct mapping_slot {
    std::atomic<uintptr_t> start{0};
    std::atomic<size_t> length{0};   // the view, in whole pages
    std::atomic<bool> zeroed{false};  // the view replaced by zeros
    std::atomic<bool> replacing{false};
    // Read and written by the run's own thread only; the thread that
    // unmaps a file given back (check_mapped_size) closes `file`.
    size_t size = 0;  // the bytes mapped
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string cut_message;
    bool given_back = false;  // checked for the last time, then handed to another thread
};
mapping_slot mappings[mapping_slots];
std::atomic<int> cut_slot{-1};  // the first mapping found cut short
SRWLOCK replace_lock = SRWLOCK_INIT;
}  // namespace

static void note_cut(int slot) {
    int none = -1;
    cut_slot.compare_exchange_strong(none, slot);
}

// A fault inside a mapped view: the view is replaced by zero pages, once,
// and the read is done again, on zeros.  A thread that faults while
// another replaces the view waits for it.
static LONG CALLBACK zero_cut_mapping(EXCEPTION_POINTERS* exception) {
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    if ((code != EXCEPTION_IN_PAGE_ERROR && code != EXCEPTION_ACCESS_VIOLATION) ||
        exception->ExceptionRecord->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const uintptr_t at = static_cast<uintptr_t>(exception->ExceptionRecord->ExceptionInformation[1]);
    for (int i = 0; i < mapping_slots; ++i) {
        const uintptr_t start = mappings[i].start.load();
        const size_t length = mappings[i].length.load();
        if (start == 0 || at - start >= length) continue;
        if (code == EXCEPTION_ACCESS_VIOLATION && !mappings[i].replacing.load()) return EXCEPTION_CONTINUE_SEARCH;
        AcquireSRWLockExclusive(&replace_lock);
        bool done = mappings[i].zeroed.load();
        if (!done) {
            mappings[i].replacing.store(true);
            UnmapViewOfFile(reinterpret_cast<void*>(start));
            done = VirtualAlloc(reinterpret_cast<void*>(start), length, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY) !=
                   nullptr;
            mappings[i].zeroed.store(done);
        }
        ReleaseSRWLockExclusive(&replace_lock);
        if (!done) return EXCEPTION_CONTINUE_SEARCH;
        note_cut(i);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

bool map_file(FILE* stream, size_t size, const char* cut_message, mapped_file& out) {
    static bool handled = false;
    if (size == 0) return false;
    if (!handled) {
        if (!AddVectoredExceptionHandler(1, zero_cut_mapping)) return false;
        handled = true;
    }
    int slot = 0;
    while (slot < mapping_slots && (mappings[slot].start.load() != 0 || cut_slot.load() == slot)) ++slot;
    if (slot == mapping_slots) return false;
    const HANDLE file = handle_of(stream);
    const unsigned long long wanted = size;
    const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, static_cast<DWORD>(wanted >> 32),
                                              static_cast<DWORD>(wanted), nullptr);
    if (!mapping) return false;
    void* at = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
    CloseHandle(mapping);  // the view keeps the mapping
    if (!at) return false;
    HANDLE kept = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &kept, 0, FALSE, DUPLICATE_SAME_ACCESS))
        kept = INVALID_HANDLE_VALUE;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const size_t page = system.dwPageSize;
    mapping_slot& s = mappings[slot];
    s.cut_message = cut_message;
    s.size = size;
    s.file = kept;
    s.given_back = false;
    s.zeroed.store(false);
    s.replacing.store(false);
    s.length.store((size + page - 1) / page * page);
    s.start.store(reinterpret_cast<uintptr_t>(at));
    out = mapped_file();
    out.address = static_cast<const uint8_t*>(at);
    out.size = size;
    out.slot = slot;
    return true;
}

// A mapped file now shorter than what was mapped of it.
static bool found_cut(const mapping_slot& s) {
    LARGE_INTEGER now;
    return s.file != INVALID_HANDLE_VALUE && GetFileSizeEx(s.file, &now) &&
           static_cast<unsigned long long>(now.QuadPart) < s.size;
}

static void unmap(mapped_file& file) {
    if (!file.address) return;
    mapping_slot& s = mappings[file.slot];
    AcquireSRWLockExclusive(&replace_lock);
    if (s.zeroed.load())
        VirtualFree(const_cast<uint8_t*>(file.address), 0, MEM_RELEASE);
    else
        UnmapViewOfFile(file.address);
    s.start.store(0);
    ReleaseSRWLockExclusive(&replace_lock);
    if (s.file != INVALID_HANDLE_VALUE) CloseHandle(s.file);
    s.file = INVALID_HANDLE_VALUE;
    file.address = nullptr;
}

void check_mapped_size(const mapped_file& file) {
    if (!file.address) return;
    if (found_cut(mappings[file.slot])) note_cut(file.slot);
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
    if (to <= from) return;
    WIN32_MEMORY_RANGE_ENTRY range;
    range.VirtualAddress = const_cast<uint8_t*>(file.address + from);
    range.NumberOfBytes = to - from;
    PrefetchVirtualMemory(GetCurrentProcess(), 1, &range, 0);
}

const char* mapped_input_cut() {
    if (cut_slot.load() < 0)
        for (int i = 0; i < mapping_slots; ++i)
            if (mappings[i].start.load() != 0 && !mappings[i].given_back && found_cut(mappings[i])) note_cut(i);
    const int slot = cut_slot.load();
    return slot < 0 ? nullptr : mappings[slot].cut_message.c_str();
}

// ---------------------------------------------------------------------------
// Memory and threads

// Large pages need a privilege that a user's programs don't hold.
void advise_huge_pages(const void*, size_t) {}

void* allocate_large_block(size_t bytes) { return std::malloc(bytes ? bytes : 1); }

void fault_in_block(void*, size_t) {}

// The C runtime's heap is one already.
void share_one_heap() {}

unsigned usable_cores() { return static_cast<unsigned>(usable_core_numbers().size()); }

// Windows starts processes afresh; nothing is forked.
void call_in_forked_child(void (*)()) {}

// ---------------------------------------------------------------------------
// The entry point

// Under Wine the console is the Unix terminal the program was started in
// (which stays open after the run), or none at all.
static bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool console_of_its_own() {
    DWORD processes[2];
    return is_console(STD_OUTPUT_HANDLE) && is_console(STD_INPUT_HANDLE) && GetConsoleProcessList(processes, 2) == 1 &&
           !under_wine();
}

static void wait_for_enter() {
    std::fflush(stdout);
    write_standard_output("\npress Enter to close\n", 22);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    FlushConsoleInputBuffer(input);
    wchar_t line[256];
    DWORD got = 0;
    ReadConsoleW(input, line, 256, &got, nullptr);
}

int call_with_utf8_arguments(int argc, wchar_t** argv, int (*program)(int, char**)) {
    // Registered first, so that it runs last at exit, after the temporary
    // output is removed and the threads are stopped.
    if (console_of_its_own()) std::atexit(wait_for_enter);
    // A device that is not the console (NUL) would otherwise take the
    // messages unbuffered, one write at a time.
    if (!is_console(STD_OUTPUT_HANDLE) && GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR)
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    arguments.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) arguments.push_back(utf8_text(argv[i]));
    for (std::string& argument : arguments) pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    return program(argc, pointers.data());
}

// ---------------------------------------------------------------------------
// Several files in one run: child runs of this program

std::vector<int> usable_core_numbers() {
    std::vector<int> cores;
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
        for (int cpu = 0; cpu < static_cast<int>(8 * sizeof process_mask); ++cpu)
            if (process_mask & (DWORD_PTR(1) << cpu)) cores.push_back(cpu);
    if (cores.empty())
        for (unsigned cpu = 0; cpu < std::max(1u, std::thread::hardware_concurrency()); ++cpu)
            cores.push_back(static_cast<int>(cpu));
    return cores;
}

// A control event that came while the children run, as the signal number
// the run ends with, and the event that wakes the parent's wait for it.
static volatile LONG held_event = 0;
static HANDLE control_came = nullptr;

// The children share the console and get the same event: each removes its
// own temporary file and ends.  The parent only notes it, so as to wait
// for them.
static BOOL WINAPI note_control(DWORD event) {
    const LONG number = event == CTRL_C_EVENT ? SIGINT : event == CTRL_BREAK_EVENT ? SIGBREAK : SIGTERM;
    InterlockedCompareExchange(&held_event, number, 0);
    SetEvent(control_came);
    return TRUE;
}

void hold_ending_signals() {
    control_came = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(note_control, TRUE);
}

// One argument as the C runtime's parser takes it back: quoted when it
// holds a blank or a quote (or is empty), a quote escaped by a backslash,
// and the backslashes before a quote, the closing one included, doubled.
static void append_quoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

bool start_child_run(const std::vector<std::string>& args, const std::vector<int>& cores, int (*)(int, char**),
                     child_run& run) {
    wchar_t self[32768];
    const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
    if (length == 0 || length >= 32768) {
        set_errno_from_system();
        return false;
    }
    std::wstring line;
    append_quoted(line, self);
    for (const std::string& arg : args) {
        line += L' ';
        append_quoted(line, wide_text(arg.c_str()));
    }
    // Only the pipe's writing end is inherited; the parent is the only
    // thread that starts children, so no other child's end is open to be
    // inherited meanwhile.
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE reading = nullptr, writing = nullptr;
    if (!CreatePipe(&reading, &writing, &inherited, 1 << 16)) {
        set_errno_from_system();
        return false;
    }
    SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writing;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    // Started suspended, so that its affinity is its share before its
    // first instruction, and its threads follow it.
    const BOOL started = CreateProcessW(self, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                                        &startup, &process);
    const DWORD error = GetLastError();
    CloseHandle(writing);
    if (!started) {
        CloseHandle(reading);
        errno = errno_for(error);
        return false;
    }
    DWORD_PTR mask = 0;
    for (int cpu : cores) mask |= DWORD_PTR(1) << cpu;
    if (mask) SetProcessAffinityMask(process.hProcess, mask);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    run = child_run();
    run.process = reinterpret_cast<long long>(process.hProcess);
    run.output = reinterpret_cast<long long>(reading);
    return true;
}

static HANDLE handle(long long value) { return reinterpret_cast<HANDLE>(value); }

// Reads what the run's pipe holds now, without waiting; once the pipe is
// closed and empty, waits for the run and sets its status.  True when
// anything happened.
static bool read_child(child_run& run) {
    DWORD available = 0;
    if (!PeekNamedPipe(handle(run.output), nullptr, 0, nullptr, &available, nullptr)) {
        CloseHandle(handle(run.output));
        run.output = -1;
        WaitForSingleObject(handle(run.process), INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(handle(run.process), &code);
        CloseHandle(handle(run.process));
        // The child's standard output is in text mode: its line ends came
        // as CR LF, and are written again as the parent's own.
        std::string& text = run.written;
        size_t kept = 0;
        for (size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) text[kept++] = text[i];
        text.resize(kept);
        run.finished = true;
        run.exit_status = static_cast<int>(code);
        return true;
    }
    if (available == 0) return false;
    std::vector<char> bytes(available);
    DWORD got = 0;
    if (ReadFile(handle(run.output), bytes.data(), available, &got, nullptr)) run.written.append(bytes.data(), got);
    return true;
}

int collect_child_output(const std::vector<child_run*>& runs) {
    // Pipes can't be waited on with their processes: the wait is for any
    // process to end or the control event, a few milliseconds at most,
    // and the pipes are read between waits.
    for (;;) {
        if (held_event) return static_cast<int>(held_event);
        bool any = false;
        std::vector<HANDLE> waits;
        for (child_run* run : runs)
            if (!run->finished) {
                if (read_child(*run)) any = true;
                if (!run->finished && waits.size() < MAXIMUM_WAIT_OBJECTS - 1)
                    waits.push_back(handle(run->process));
            }
        if (any || waits.empty()) return static_cast<int>(held_event);
        if (control_came) waits.push_back(control_came);
        WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, 2);
    }
}

int ending_signal_held() {
    std::fflush(stdout);
    return static_cast<int>(held_event);
}

void stop_child_runs(const std::vector<child_run*>& runs, int) {
    // They had the control event too: each ends as its own handler has it.
    for (child_run* run : runs)
        while (!run->finished) {
            if (!read_child(*run)) WaitForSingleObject(handle(run->process), 2);
        }
}

// The console of its own waits for Enter at exit (call_with_utf8_arguments).
void end_run(int status) { std::exit(status); }

void end_as_signal(int) {
    std::fflush(stdout);
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

// Upper case as names are compared (the invariant locale's, in KERNEL32:
// USER32's CharUpperBuffW would bring a window-system DLL into a console
// program).
static std::wstring upper_case(const std::wstring& text) {
    std::wstring upper = text;
    if (!text.empty())
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(), static_cast<int>(text.size()), &upper[0],
                      static_cast<int>(upper.size()), nullptr, nullptr, 0);
    return upper;
}

// The name's last component, and the folder before it ("." for none).
static void split_name(const std::string& path, std::string& folder, std::string& name) {
    const size_t cut = path.find_last_of("/\\:");
    folder = cut == std::string::npos ? "." : path.substr(0, cut + 1);
    name = cut == std::string::npos ? path : path.substr(cut + 1);
}

static bool identify_existing(const char* path, file_identity& identity) {
    const HANDLE file = CreateFileW(system_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    if (!known) return false;
    identity.volume = information.dwVolumeSerialNumber;
    identity.file = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return true;
}

file_identity identify_file(const char* path) {
    file_identity identity;
    if (identify_existing(path, identity)) return identity;
    std::string folder, name;
    split_name(path, folder, name);
    // Names in a folder are compared without regard to case.
    identity.name = utf8_text(upper_case(wide_text(name.c_str())).c_str());
    if (!identify_existing(folder.c_str(), identity)) identity.name = path;
    return identity;
}

unsigned long long available_memory() {
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullAvailPhys : 0;
}

// Whether `name` matches the wildcard `pattern` (* any run, ? any one
// character); both are given in upper_case, so that case does not count,
// as the system compares names.
static bool wildcard_match(const wchar_t* pattern, const wchar_t* name) {
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;
    while (*name) {
        if (*pattern == L'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == L'?' || (*pattern && *pattern == *name)) {
            ++pattern, ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') ++pattern;
    return *pattern == 0;
}

std::vector<std::string> expand_file_argument(const char* argument) {
    const std::string given = argument;
    std::string folder, pattern;
    split_name(given, folder, pattern);
    if (pattern.find_first_of("*?") == std::string::npos) return {given};
    const std::string prefix = given.substr(0, given.size() - pattern.size());
    const std::wstring upper_pattern = upper_case(wide_text(pattern.c_str()));
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(system_path(argument).c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    std::vector<std::wstring> names;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            // The search matches the short 8.3 names too ("*.png" finds
            // "a.pngx" by its short name A~1.PNG): only the name counts.
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                wildcard_match(upper_pattern.c_str(), upper_case(found.cFileName).c_str()))
                names.push_back(found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    std::vector<std::string> files;
    for (const std::wstring& name : names) files.push_back(prefix + utf8_text(name.c_str()));
    return files;
}
