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

// Converts every file of `names` (more than one) with the command line's
// options, each by a run of this program of its own, and prints each
// run's messages, without `said` (the banner and option lines, printed
// once already), in command-line order, then a line that sums up.  Clashes
// are refused first.  Returns the exit status: 0 when every file was
// converted.
int convert_files(int argc, char** argv, const std::vector<std::string>& names, const std::string& said);
