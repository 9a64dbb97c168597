// The Windows platform file's own tests: outputs through a temporary file
// and a rename, mapped inputs, the console's control handler and the check
// for a console made by Explorer; and a message whose count passes 32 bits,
// where Windows' long has 32.  Built with the Windows program
// (tools/build-windows.sh --tests) and run under Wine by ctest, or on
// Windows.  Every fixture is made here: small text files written through
// the wide API into a fresh folder under the user's temporary folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.h"
#include "routes/dc6_writer.h"

namespace {

std::wstring wide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], length);
    out.resize(static_cast<size_t>(length) - 1);
    return out;
}

std::string utf8(const std::wstring& text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], length, nullptr, nullptr);
    out.resize(static_cast<size_t>(length) - 1);
    return out;
}

// The long form of a path, for the test's own calls past 260 characters.
std::wstring long_form(const std::string& path) { return L"\\\\?\\" + wide(path); }

void write_file(const std::string& path, const std::string& bytes) {
    const HANDLE h = CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

std::string read_file(const std::string& path) {
    const HANDLE h = CreateFileW(long_form(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "(missing)";
    std::string bytes(1 << 16, '\0');
    DWORD got = 0;
    ReadFile(h, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(h);
    bytes.resize(got);
    return bytes;
}

// The names in a folder, "." and ".." left out.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileW((long_form(folder) + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(utf8(name));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

// A folder of the test's own under the temporary folder, with a non-ASCII
// name, made empty at the start and emptied and removed at the end.  Its
// name is the same in the child process of a death test, which runs the
// test again from its start, so that both see one folder.
struct scratch_folder {
    std::string path;
    explicit scratch_folder(const char* tag) {
        wchar_t temp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temp);
        std::wstring base = temp;
        if (!base.empty() && base.back() == L'\\') base.pop_back();
        path = utf8(base) + "\\tw-тест-" + tag;
        empty();
        CreateDirectoryW(long_form(path).c_str(), nullptr);
    }
    ~scratch_folder() {
        empty();
        RemoveDirectoryW(long_form(path).c_str());
    }
    void empty() const {
        for (const std::string& name : entries(path)) {
            const std::wstring file = long_form(path + "\\" + name);
            SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(file.c_str());
        }
    }
};

bool write_stream(FILE* stream, const std::string& bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
}

// ---------------------------------------------------------------------------
// Outputs replaced once whole

TEST(ReplacingOutput, EarlierFileStaysUntilCommitThenIsReplaced) {
    const std::string long_name(240, 'n');
    // Each name in a folder of its own; the long one makes a path of some
    // 300 characters under the temporary folder, past MAX_PATH's 260.
    const char* names[] = {"plain.dc6", "héros.dc6", "спрайт_NEW.png", "精灵.dc6", nullptr};
    std::vector<std::string> all(names, names + 4);
    all.push_back(long_name + ".pcx");
    for (const std::string& name : all) {
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(name + (existing ? " (replacing)" : " (new)"));
            scratch_folder folder(existing ? "out-replacing" : "out-new");
            const std::string path = folder.path + "\\" + name;
            if (existing) write_file(path, "earlier");
            FILE* stream = open_replacing_output(path.c_str());
            ASSERT_NE(stream, nullptr) << std::strerror(errno);
            ASSERT_TRUE(write_stream(stream, "the new bytes"));
            ASSERT_EQ(std::fflush(stream), 0);
            // Until the commit: the earlier file as it was, and one hidden
            // file beside it, named after the output.
            EXPECT_EQ(read_file(path), existing ? "earlier" : "(missing)");
            const std::vector<std::string> during = entries(folder.path);
            ASSERT_EQ(during.size(), existing ? 2u : 1u);
            bool temporary_seen = false;
            for (const std::string& entry : during)
                if (entry != name) {
                    temporary_seen = true;
                    EXPECT_EQ(entry[0], '.');
                    EXPECT_EQ(entry.size(), 1 + std::min<size_t>(name.size(), 247) + 7) << entry;
                }
            EXPECT_TRUE(temporary_seen);
            ASSERT_TRUE(commit_output(stream)) << std::strerror(errno);
            EXPECT_EQ(read_file(path), "the new bytes");
            EXPECT_EQ(entries(folder.path), std::vector<std::string>{name});
        }
    }
}

TEST(ReplacingOutput, AbortLeavesTheEarlierFileAndNoTemporary) {
    scratch_folder folder("abort");
    const std::string path = folder.path + "\\héros.dc6";
    write_file(path, "earlier");
    FILE* stream = open_replacing_output(path.c_str());
    ASSERT_NE(stream, nullptr);
    write_stream(stream, "half of it");
    abort_output(stream);
    EXPECT_EQ(read_file(path), "earlier");
    EXPECT_EQ(entries(folder.path), std::vector<std::string>{"héros.dc6"});
}

TEST(ReplacingOutput, ReadOnlyOutputIsRefusedAndKept) {
    scratch_folder folder("readonly");
    const std::string path = folder.path + "\\walk.dc6";
    write_file(path, "earlier");
    ASSERT_TRUE(SetFileAttributesW(long_form(path).c_str(), FILE_ATTRIBUTE_READONLY));
    errno = 0;
    EXPECT_EQ(open_replacing_output(path.c_str()), nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(read_file(path), "earlier");
    EXPECT_TRUE(GetFileAttributesW(long_form(path).c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(entries(folder.path), std::vector<std::string>{"walk.dc6"});
}

TEST(ReplacingOutput, DeviceIsWrittenInPlace) {
    scratch_folder folder("device");
    wchar_t earlier[MAX_PATH + 1];
    GetCurrentDirectoryW(MAX_PATH + 1, earlier);
    ASSERT_TRUE(SetCurrentDirectoryW(wide(folder.path).c_str()));
    FILE* stream = open_replacing_output("NUL");
    ASSERT_NE(stream, nullptr) << std::strerror(errno);
    EXPECT_TRUE(write_stream(stream, "into the device"));
    EXPECT_TRUE(commit_output(stream));
    // No temporary file beside it, and no file named NUL.
    EXPECT_TRUE(entries(folder.path).empty());
    SetCurrentDirectoryW(earlier);
}

// An output held open by another program (an editor, a virus scanner),
// without letting it be deleted, can't be replaced while it is held: the
// rename is tried again for about a second.  Each case: an earlier
// walk.dc6, the new one written beside it, and the earlier one held.
struct held_output {
    scratch_folder folder;
    std::string path;
    FILE* stream = nullptr;
    HANDLE held = INVALID_HANDLE_VALUE;
    explicit held_output(const char* tag) : folder(tag), path(folder.path + "\\walk.dc6") {
        write_file(path, "earlier");
        stream = open_replacing_output(path.c_str());
        if (stream) write_stream(stream, "the new bytes");
        held = CreateFileW(long_form(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }
};

TEST(ReplacingOutput, RenameWaitsForAFileHeldBriefly) {
    held_output out("held");
    ASSERT_NE(out.stream, nullptr);
    ASSERT_NE(out.held, INVALID_HANDLE_VALUE);
    std::thread release([held = out.held] {
        Sleep(300);
        CloseHandle(held);
    });
    const bool committed = commit_output(out.stream);
    release.join();
    EXPECT_TRUE(committed) << std::strerror(errno);
    EXPECT_EQ(read_file(out.path), "the new bytes");
    EXPECT_EQ(entries(out.folder.path), std::vector<std::string>{"walk.dc6"});
}

TEST(ReplacingOutput, FileHeldThroughoutFailsAndStays) {
    held_output out("held-long");
    ASSERT_NE(out.stream, nullptr);
    ASSERT_NE(out.held, INVALID_HANDLE_VALUE);
    const ULONGLONG started = GetTickCount64();
    errno = 0;
    EXPECT_FALSE(commit_output(out.stream));
    EXPECT_EQ(errno, EACCES);
    const ULONGLONG waited = GetTickCount64() - started;
    CloseHandle(out.held);
    EXPECT_GE(waited, 500u);  // it was tried again, not given up at once
    EXPECT_EQ(read_file(out.path), "earlier");
    EXPECT_EQ(entries(out.folder.path), std::vector<std::string>{"walk.dc6"});
}

// ---------------------------------------------------------------------------
// Inputs

TEST(Inputs, LongAndUnicodeNamesOpenAndMap) {
    scratch_folder folder("in");
    const std::string bytes = "0123456789abcdef";
    for (const std::string& name : {std::string("精灵.dc6"), std::string(250, 'x') + ".bmp"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.path + "\\" + name;
        write_file(path, bytes);
        EXPECT_TRUE(path_exists(path.c_str()));
        FILE* stream = open_input(path.c_str());
        ASSERT_NE(stream, nullptr) << std::strerror(errno);
        unsigned long long size = 0;
        ASSERT_TRUE(regular_file_size(stream, &size));
        EXPECT_EQ(size, bytes.size());
        mapped_file mapped;
        ASSERT_TRUE(map_file(stream, bytes.size(), "can't load it\n", mapped));
        std::fclose(stream);  // the mapping stays
        ASSERT_NE(mapped.address, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped.address), mapped.size), bytes);
        map_in(mapped, 0, mapped.size);
        EXPECT_EQ(mapped_input_cut(), nullptr);
    }
    EXPECT_FALSE(path_exists((folder.path + "\\missing.bmp").c_str()));
    errno = 0;
    EXPECT_EQ(open_input((folder.path + "\\missing.bmp").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(Inputs, FolderAndDeviceAreNotRegularFiles) {
    scratch_folder folder("kinds");
    FILE* device = open_input("NUL");
    ASSERT_NE(device, nullptr);
    unsigned long long size = 0;
    EXPECT_FALSE(regular_file_size(device, &size));
    std::fclose(device);
    // A folder does not open as an input at all.
    EXPECT_EQ(open_input(folder.path.c_str()), nullptr);
}

// Under Wine, the host's own `truncate` cuts a file short that Windows
// programs may not cut while it is mapped; false elsewhere.  It runs in
// the file's folder, so that its command line is ASCII.
bool cut_by_the_host(const std::string& folder, const char* name, int size) {
    if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) return false;
    std::wstring command = L"/usr/bin/truncate -s " + std::to_wstring(size) + L" " + wide(name);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, wide(folder).c_str(), &startup,
                        &process))
        return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // Wine's exit status of a host program is not its own: the size tells.
    WIN32_FILE_ATTRIBUTE_DATA data;
    return GetFileAttributesExW(long_form(folder + "\\" + name).c_str(), GetFileExInfoStandard, &data) &&
           data.nFileSizeHigh == 0 && data.nFileSizeLow == static_cast<DWORD>(size);
}

// A mapped input cut short under the run: Windows refuses to cut a mapped
// file, and nothing is reported; where the cut is made anyway (the host
// under Wine), reading the mapping stays safe and the cut is reported with
// the input's message, before any output would be put in place.  Each
// case in a child process, since a cut stays noted for the rest of a run.
TEST(Inputs, MappedFileCutShortIsRefusedOrReported) {
    scratch_folder folder("cut");
    const std::string path = folder.path + "\\sheet.bmp";
    const std::string bytes(256 * 1024, 'p');
    for (const bool by_host : {false, true}) {
        SCOPED_TRACE(by_host ? "cut by the host" : "cut by a Windows program");
        write_file(path, bytes);
        EXPECT_EXIT(
            {
                FILE* stream = open_input(path.c_str());
                mapped_file mapped;
                if (!stream || !map_file(stream, bytes.size(), "can't load sheet.bmp\n", mapped)) std::exit(10);
                std::fclose(stream);
                bool cut = false;
                if (by_host) {
                    cut = cut_by_the_host(folder.path, "sheet.bmp", 5000);
                    if (!cut) std::exit(0);  // not under Wine: no host to cut it
                } else {
                    const HANDLE writer = CreateFileW(long_form(path).c_str(), GENERIC_WRITE,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                      OPEN_EXISTING, 0, nullptr);
                    LARGE_INTEGER at;
                    at.QuadPart = 5000;
                    cut = writer != INVALID_HANDLE_VALUE && SetFilePointerEx(writer, at, nullptr, FILE_BEGIN) &&
                          SetEndOfFile(writer);
                    if (!cut) std::exit(mapped_input_cut() == nullptr ? 0 : 11);  // refused: nothing to report
                }
                unsigned sum = 0;
                for (size_t i = 0; i < mapped.size; i += 4096) sum += mapped.address[i];
                (void)sum;
                const char* message = mapped_input_cut();
                std::exit(message && std::strcmp(message, "can't load sheet.bmp\n") == 0 ? 0 : 12);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// ---------------------------------------------------------------------------
// The console

// Ctrl-C (or Ctrl-Break, or the window closed) while an output is being
// written: the temporary file goes, the earlier file stays, and the run
// ends with the status Windows gives a console program ended by Ctrl-C.
TEST(ConsoleControl, CtrlCRemovesTheTemporaryFile) {
    scratch_folder folder("ctrl-c");
    const std::string path = folder.path + "\\спрайт.dc6";
    write_file(path, "earlier");
    EXPECT_EXIT(
        {
            FreeConsole();
            if (!AllocConsole()) std::exit(10);
            arrange_output_cleanup();
            FILE* stream = open_replacing_output(path.c_str());
            if (!stream || !write_stream(stream, "half of it") || std::fflush(stream) != 0) std::exit(11);
            if (entries(folder.path).size() != 2) std::exit(12);
            GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
            Sleep(10000);
            std::exit(13);
        },
        ::testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT)), "");
    EXPECT_EQ(read_file(path), "earlier");
    EXPECT_EQ(entries(folder.path), std::vector<std::string>{"спрайт.dc6"});
}

// The console made for a program started from Explorer is its alone; a
// console another process shares (cmd.exe's), or output redirected as
// here under ctest, never makes the run wait.
TEST(ConsoleControl, OnlyAConsoleOfItsOwnCounts) {
    DWORD mode;
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
        EXPECT_FALSE(console_of_its_own());
    }
    // Whether a console of the process's own can be told here: Wine's
    // console without a display has no console modes at all.
    FreeConsole();
    AllocConsole();
    const HANDLE own = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    const bool modes = GetConsoleMode(own, &mode) != 0;
    CloseHandle(own);
    if (!modes || GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "under Wine a console is the terminal's, never one made for the program";
    EXPECT_EXIT(
        {
            FreeConsole();
            if (!AllocConsole()) std::exit(10);
            const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, 0, nullptr);
            const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
            SetStdHandle(STD_OUTPUT_HANDLE, out);
            SetStdHandle(STD_INPUT_HANDLE, in);
            if (!console_of_its_own()) std::exit(11);
            // A second process on the same console, as cmd.exe is.
            wchar_t command[] = L"cmd.exe /c pause";
            STARTUPINFOW startup = {};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION process = {};
            if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
                std::exit(12);
            Sleep(500);
            const bool shared = !console_of_its_own();
            TerminateProcess(process.hProcess, 0);
            std::exit(shared ? 0 : 13);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Messages

// A count past 32 bits is printed whole: long, 32 bits here, would cut
// 2^32 + 7 block pointers to 7.  The message goes to a file in place of
// standard output, read once the run has failed.
TEST(Messages, ACountPastThirtyTwoBitsIsPrintedWhole) {
    scratch_folder folder("count");
    const std::string path = folder.path + "\\said.txt";
    EXPECT_EXIT(
        {
            if (!_wfreopen(wide(path).c_str(), L"wb", stdout)) std::exit(10);
            const int64_t frames = (int64_t(1) << 32) + 7;
            allocate_pointer_table(frames, frames);
            std::exit(11);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(path), "can't allocate 4294967303 block pointers (17179869212 bytes)\n");
}

// ---------------------------------------------------------------------------
// Threads

TEST(Cores, UsableCoresFollowTheAffinityMask) {
    DWORD_PTR process_mask = 0, system_mask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
    unsigned bits = 0;
    for (DWORD_PTR m = process_mask; m; m &= m - 1) ++bits;
    EXPECT_EQ(usable_cores(), bits);
    EXPECT_EXIT(
        {
            DWORD_PTR lowest = process_mask & (~process_mask + 1);
            if (!SetProcessAffinityMask(GetCurrentProcess(), lowest)) std::exit(10);
            std::exit(usable_cores() == 1 ? 0 : 11);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
