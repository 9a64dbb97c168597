// Reading and writing the records of a DC6 file held in memory, and the
// check of its structure before anything trusts it.  No files, no printing:
// a fault says what is wrong and where, and the caller words it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dc6/dc6_format.h"

// Offsets are signed 32-bit: no file past this size can be addressed.
constexpr uint64_t dc6_max_file_size = 0x7FFFFFFF;

dc6_header read_dc6_header(const uint8_t* file);            // file holds >= 24 bytes
dc6_frame_header read_dc6_frame_header(const uint8_t* at);  // at holds >= 32 bytes
void write_dc6_header(uint8_t* out, const dc6_header& header);
void write_dc6_frame_header(uint8_t* out, const dc6_frame_header& frame);

// Pointer table entry `index` (the file offset of that frame's header).
inline int32_t dc6_frame_offset(const uint8_t* file, int64_t index) {
    return dc6_get32(file + dc6_header_size + dc6_pointer_size * static_cast<size_t>(index));
}

// The header of one frame, read once, and where its run data starts.
struct dc6_frame {
    dc6_frame_header header;
    size_t run_start;
};

enum class dc6_fault_kind {
    none,
    short_header,      // fewer than 24 bytes
    negative_count,    // directions or frames_per_dir below 0
    table_past_end,    // the pointer table does not fit the file
    frame_outside,     // a frame header does not lie inside the file (offset)
    frame_size,        // a frame's width or height is not 1 to 256 (width, height)
    frame_past_end,    // a frame's run data runs past the end of the file
    shared_data,       // the frames' lengths add up to more than the file
    overlap,           // a frame's header and run data overlap another frame's (other)
    literal_past_end,  // a literal run reads past the end of the file (offset)
};

struct dc6_fault {
    dc6_fault_kind kind = dc6_fault_kind::none;
    int64_t frame = 0;   // the frame at fault
    int64_t offset = 0;  // frame_outside: its table entry; literal_past_end: the run's code
    int64_t other = 0;   // overlap: the frame it overlaps
    int32_t width = 0, height = 0;  // frame_size
    int likely_pixel_bytes = 0;     // literal_past_end: see dc6_likely_pixel_bytes
};

// The structure of a file whose header has passed: the table, the frame
// headers and the run data must lie inside the file, sizes be 1 to 256 and
// no two frames overlap (so that a small file can't list one frame many
// times over).  When it is sound, `frames` holds every frame
// of the table, in table order, and the fault's kind is none.
dc6_fault check_dc6_structure(const uint8_t* file, size_t size, std::vector<dc6_frame>& frames);

// The pixel size, 3 or 4 bytes, that a file was most likely written with
// when `format`'s is not it: the other size, when the run data of every
// frame fits it exactly (dc6_run_data_fits) and that of some frame does not
// fit `format`'s; else 0, the file does not tell.  `frames` are those of a
// sound structure (check_dc6_structure).
int dc6_likely_pixel_bytes(const uint8_t* file, const std::vector<dc6_frame>& frames, int format);
