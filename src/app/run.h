// The whole run: banner, options, extension check, then one of the four
// routes for one file, or a run of several files (app/batch.h).
#pragma once

// Returns the exit status: 0 after success.  A run of one file ends the
// process through fail() at any failure; so does a run of several at a
// failure before its files (the banner, the options, the first name), and
// it returns 1 after a clash or a file that failed.
int tilewright_main(int argc, char** argv);
// Applies the options after the file name to the run state.
void parse_options(int argc, char** argv);
// Whether the argument is an option followed by its value (-trans, -format,
// -width), so that the argument after it is no file name.
bool takes_a_value(const char* argument);

// Prints the help for "--help" or "-h", or the version for "--version"
// (compared without regard to case), and returns true; false for any other
// first argument.
bool print_help_or_version(const char* first);
