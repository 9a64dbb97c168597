// DC6 files on the two reading routes: loading one whole, the header
// report, the words for each structural fault, and the route itself.
#pragma once

#include <vector>

#include "base/file_io.h"
#include "dc6/dc6_file.h"

// Reads the file into `out`; fails with the open or memory message.
void load_dc6_file(const char* path, byte_buffer& out);

// Prints the six header lines, then checks the header and the structure;
// returns the frames only when both pass.
std::vector<dc6_frame> report_dc6_header(const byte_buffer& file, const char* name);

// Ends the run with the message for `fault` in the file `name`; `fault`
// is one found (its kind not none).
[[noreturn]] void fail_dc6_fault(const dc6_fault& fault, const char* name);

// The two DC6 routes once dc6_data holds the named file: its image, or in
// page mode its pages, as PCX files.
void convert_dc6_data(const char* name);
