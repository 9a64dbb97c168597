// What both fuzz targets share: quiet standard output, a scratch folder for
// the files a run writes, and the exact-size copy of an input.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/run_state.h"

// The tool prints every header and frame field; the fuzzer has no use for
// it.  TILEWRIGHT_FUZZ_STDOUT=1 keeps it, for replaying one input.
inline void quiet_stdout() {
    if (!std::getenv("TILEWRIGHT_FUZZ_STDOUT")) std::freopen("/dev/null", "w", stdout);
}

// A folder of our own under TMPDIR, else in memory (/dev/shm) where there
// is one, else /tmp; removed at exit.
inline std::string& fuzz_scratch_dir() {
    static std::string path;
    return path;
}

inline void remove_scratch_dir() {
    std::error_code ignored;
    if (!fuzz_scratch_dir().empty()) std::filesystem::remove_all(fuzz_scratch_dir(), ignored);
}

inline const std::string& make_scratch_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/tilewright-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    fuzz_scratch_dir() = pattern;
    std::atexit(remove_scratch_dir);
    return fuzz_scratch_dir();
}

// The input in a block of exactly its size, so that reading one byte past
// the end is caught; owned like dc6_data.
inline byte_buffer copy_input(const uint8_t* data, size_t size) {
    byte_buffer out;
    out.bytes.reset(static_cast<uint8_t*>(std::malloc(size ? size : 1)));
    if (!out.bytes) std::abort();
    if (size) std::memcpy(out.bytes.get(), data, size);
    out.size = size;
    return out;
}
