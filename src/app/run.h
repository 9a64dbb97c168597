// The whole run: banner, options, extension check and one of the four
// routes.
#pragma once

// Returns 0 after success; every failure ends the process through fail().
int tilewright_main(int argc, char** argv);
// Applies the options after the file name to the run state.
void parse_options(int argc, char** argv);
// Whether the argument is an option followed by its value (-trans, -format,
// -width), so that the argument after it is no file name.
bool takes_a_value(const char* argument);
void release_at_exit();

// Prints the help for "--help" or "-h", or the version for "--version"
// (compared without regard to case), and returns true; false for any other
// first argument.
bool print_help_or_version(const char* first);
