// Process-wide run state and the one way a run fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "dc6/dc6_format.h"

struct rgbz_color {
    uint8_t red, green, blue, zero;
};

// A block of bytes from the standard allocator, not zero-filled on purpose:
// it is always overwritten right after it is allocated.
struct malloc_deleter {
    void operator()(void* p) const;
};
struct byte_buffer {
    std::unique_ptr<uint8_t[], malloc_deleter> bytes;
    size_t size = 0;
    const uint8_t* data() const { return bytes.get(); }
};

constexpr size_t output_path_size = 512;

extern rgbz_color transparency_color;  // pixels left out / background colour
extern int pixel_format;               // dc6_pixel_format, BGR by default
extern bool page_mode;                 // -page
extern int32_t width_option;           // -width, 0 when not given
extern char output_path[output_path_size];
extern byte_buffer dc6_data;           // the whole DC6 file being read

// Prints one message on standard output and ends the run with status 1
// through exit(), so that the exit-time release runs.  A fuzzing build
// throws run_failed at the same place instead.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
struct run_failed {};

// Status line printing (stdout, flushed by the caller's exit).
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The command-line name less its last four characters (dot and three-letter
// extension); empty for a shorter name.  Cut in bytes.
std::string base_name(const char* name);

// output_path = base_name(name) + suffix; fails with "error : file name too
// long" when it would not fit the buffer.
const char* make_output_path(const char* name, const char* suffix);

// The two DC6 routes once dc6_data holds the named file: its image, or in
// page mode its pages, as PCX files.
void convert_dc6_data(const char* name);

// The whole run: banner, options, route.  Returns 0 after success.
int tilewright_main(int argc, char** argv);
int parse_options(int argc, char** argv);

// Prints the help for "--help" or "-h", or the version for "--version"
// (compared without regard to case), and returns true; false for any other
// first argument.
bool print_help_or_version(const char* first);
void release_at_exit();
