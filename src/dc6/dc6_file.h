// Loading a DC6 file whole, reading its records, reporting its header and
// checking its structure before anything trusts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/run_state.h"
#include "dc6/dc6_format.h"

// Offsets are signed 32-bit: no file past this size can be addressed.
constexpr uint64_t dc6_max_file_size = 0x7FFFFFFF;

dc6_header read_dc6_header(const uint8_t* file);  // file holds >= 24 bytes
dc6_frame_header read_dc6_frame_header(const uint8_t* at);  // at holds >= 32 bytes
void write_dc6_header(uint8_t* out, const dc6_header& header);
void write_dc6_frame_header(uint8_t* out, const dc6_frame_header& frame);

// Pointer table entry `index` (the file offset of that frame's header).
inline int32_t dc6_frame_offset(const uint8_t* file, int64_t index) {
    return dc6_get32(file + dc6_header_size + dc6_pointer_size * static_cast<size_t>(index));
}

// What is wrong with the structure of a file whose header has passed: the
// table, the frame headers and the run data must lie inside the file, sizes
// be 1 to 256 and the frames not share data.  Empty when the file is sound.
std::string dc6_structure_error(const uint8_t* file, size_t size, const char* name);

// The pixel size, 3 or 4 bytes, that a file was most likely written with
// when `format`'s is not it: the other size, when the run data of every
// frame fits it exactly (dc6_run_data_fits) and that of some frame does not
// fit `format`'s; else 0, the file does not tell.  Only for a file whose
// header and structure have passed the check: it reads frames unchecked.
int dc6_likely_pixel_bytes(const uint8_t* file, int format);

// Reads the file into `out`; fails with the open or memory message.
void load_dc6_file(const char* path, byte_buffer& out);

// Prints the six header lines, then checks the header and the structure;
// returns only when both pass.
void report_dc6_header(const byte_buffer& file, const char* name);
