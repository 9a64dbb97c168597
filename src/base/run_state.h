// Process-wide run state, the one way a run fails, status lines and the
// naming of derived files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/file_io.h"

struct rgbz_color {
    uint8_t red, green, blue, zero;
};

constexpr size_t output_path_size = 512;

// The messages are formatted as C99's printf formats them, on Windows too
// (MinGW-w64's own printf, not the system's older one).
#ifdef __MINGW32__
#define TILEWRIGHT_PRINTF(format_index, first) __attribute__((format(gnu_printf, format_index, first)))
#else
#define TILEWRIGHT_PRINTF(format_index, first) __attribute__((format(printf, format_index, first)))
#endif

// Set by the command line (app/) before any route runs; read by the routes,
// which hand them on to the layers below as arguments.
extern rgbz_color transparency_color;  // pixels left out / background colour
extern int pixel_format;               // dc6_pixel_format, BGR by default
extern bool page_mode;                 // -page
extern bool png_mode;                  // -png: images written and pages read as PNG
extern int32_t width_option;           // -width, 0 when not given
extern char output_path[output_path_size];
extern byte_buffer dc6_data;           // the whole DC6 file being read

// Prints one message on standard output and ends the run with status 1
// through exit(), so that the exit-time release runs.  A fuzzing build
// throws run_failed at the same place instead.  Once a mapped input has
// been found cut short under the run, the message is that input's own
// failure (mapped_input_cut), whatever failed: the zeros read in place of
// its lost bytes are not the file.  Only the run's own thread may call it.
[[noreturn]] void fail(const char* format, ...) TILEWRIGHT_PRINTF(1, 2);
struct run_failed {};

// Status line printing (stdout, flushed by the caller's exit).
void say(const char* format, ...) TILEWRIGHT_PRINTF(1, 2);

// Every message printed from now on is appended to *copy as well (null:
// no longer), so that a run of several files knows what it has printed.
void copy_messages_to(std::string* copy);

// The command-line name less its last four characters (dot and three-letter
// extension); empty for a shorter name.  Cut in bytes.
std::string base_name(const char* name);

// The command-line name's extension as the routes take it: its last four
// characters, or the whole name when it is shorter.
const char* file_extension(const char* name);

// The extension of the images a run writes and of the pages it gathers:
// ".png" with -png, else ".pcx".
const char* image_extension();

// Whether the command-line name is a DC6 file's (its extension ".dc6", in
// any case).
bool is_dc6_name(const char* name);

// The names of a page set's pages: "_dir%03i_page%03i" and then `tail`,
// directions and pages counted from 1, after the base name.
std::string page_suffix(int direction, int page, const char* tail);

// What follows base_name(name) in the name of the file that the conversion
// of `name` writes: ".dc6" for an image (or for the page set it names with
// -page); for a DC6 file "_NEW" and image_extension(), after the
// page_suffix of page `page` of direction `direction` with -page.
std::string output_suffix(const char* name, int direction = 1, int page = 1);

// output_path = base_name(name) + suffix; fails with "error : file name too
// long" when it would not fit the buffer.
const char* make_output_path(const char* name, const char* suffix);

// Ends the run, before `output` is opened, when it names the file `input`
// (a symbolic link to it, another hard link): writing it would replace, or
// empty while it is read, the file it is made from.  Told by identity, as a
// run of several files tells its clashes; `written` is the output's
// identity, found once for the many pages checked against one output.
void refuse_writing_over(const char* output, const char* input);
void refuse_writing_over(const char* output, const file_identity& written, const char* input);
