// Several files in one run, each converted as a run of its own would
// convert it.
#pragma once

#include <string>
#include <vector>

// The files a command line names: the first argument, and every later one
// whose name ends in .bmp, .lbm, .tga, .pcx, .png or .dc6 (in any case) and
// that is not the value of -trans, -format or -width; each as the system's
// wildcards expand it (Windows), a pattern that matches nothing as it is.
std::vector<std::string> file_arguments(int argc, char** argv);

// What a conversion of the file needs, from its header: `pixels`, the work,
// for the order of starting (the file's size where the header gives no
// size), and `memory`, what it holds at most: the input (read or mapped
// whole), working room for a few bands and the encoders' buffers, and what
// the format holds beyond its bands: where each row begins in a run-length
// BMP or TGA (8 or 16 bytes a row), an interlaced PNG's passes at its own
// depth.  A file that can't be read needs the working room: its run fails
// at once.  Page mode gathers pages of one block each.
struct conversion_need {
    unsigned long long pixels = 0, memory = 0;
};
constexpr unsigned long long conversion_working_room = 32ull << 20;
conversion_need estimate_conversion(const char* name);

// Which file starts when in a run of several files: the files in the order
// of starting, most pixels first (in command-line order among equals), and
// the memory each holds, within 7/8 of the memory available (0: not known,
// and then no file waits for memory).
struct start_plan {
    std::vector<int> order;                  // the files by their place on the command line
    std::vector<unsigned long long> memory;  // each file's, by its place on the command line
    std::vector<bool> started;               // likewise
    size_t first_waiting = 0;                // in `order`: those before it are started
    unsigned long long budget = 0;           // what the conversions may hold together (0: not known)
    unsigned long long in_use = 0;           // what the started ones hold
};
start_plan plan_starts(const std::vector<conversion_need>& needs, unsigned long long available);

// The next file to start (its place on the command line), marked started
// and its memory counted: the first in the order whose memory fits beside
// that of the files started, or the first not started when none runs; -1
// when none may start now.
int start_next(start_plan& plan, bool any_running);

// The file's memory free again, its run ended; with `again` the file waits
// to start once more (it could not be started for now).
void release_start(start_plan& plan, int file, bool again);

// Converts every file of `names` (more than one) with the command line's
// options, each by a run of this program of its own, and prints each
// run's messages, without `said` (the banner and option lines, printed
// once already), in command-line order, then a line that sums up.  Clashes
// are refused first.  Returns the exit status: 0 when every file was
// converted.
int convert_files(int argc, char** argv, const std::vector<std::string>& names, const std::string& said);
