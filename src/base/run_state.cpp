/*
 * Ends a failed run with one message and derives output names by byte counts alone, never looking
 * for a dot; the finished path lives in one shared buffer, so each call overwrites the last.
 */
#include "base/run_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/platform.h"

void fail(const char* format, ...) {
    if (const char* cut = mapped_input_cut()) {
        // Printed as it stands, so a percent sign in it is not taken for a conversion.
        std::fputs(cut, stdout);
    } else {
        va_list args;
        va_start(args, format);
        std::vprintf(format, args);
        va_end(args);
    }
#ifdef TILEWRIGHT_FAIL_THROWS
    throw run_failed{};
#else
    std::exit(1);
#endif
}

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

std::string base_name(const char* name) {
    const size_t length = std::strlen(name);
    return length < 4 ? std::string() : std::string(name, length - 4);
}

const char* file_extension(const char* name) {
    const size_t length = std::strlen(name);
    // Points into `name` itself, so it lives only as long as that string.
    return length < 4 ? name : name + length - 4;
}

const char* image_extension() { return png_mode ? ".png" : ".pcx"; }

const char* make_output_path(const char* name, const char* suffix) {
    const std::string base = base_name(name);
    const size_t suffix_length = std::strlen(suffix);
    // Equality fails too, as the terminating zero needs a byte: 511 characters fit in 512.
    if (base.size() + suffix_length >= output_path_size) fail("error : file name too long (%s)\n", name);
    std::memcpy(output_path, base.data(), base.size());
    std::memcpy(output_path + base.size(), suffix, suffix_length + 1);
    return output_path;
}
