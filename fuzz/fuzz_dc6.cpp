// Fuzz target: the DC6 read path as a run takes it.  The input is the DC6
// file; its four termination bytes, which the tool prints and otherwise
// ignores, also choose the run's options, so that every input is still a
// plain DC6 file that replays with the tool itself:
//
//   byte 12 % 6       pixel byte order (-format), in the internal numbering
//   byte 13 bit 0     page mode (-page)
//   byte 14 bits 0-3  -width in blocks of 256 (0: not given)
//   byte 13 bit 1     full-height bands (the whole-image fallback); the tool
//                     itself always streams, and gives the same bytes
//   byte 13 bit 2     PNG output (-png)
//
// Single route: header report and structure check, frame reports, size
// finding, the frames drawn band by band (or whole) into the PCX or PNG
// file.  Page route: header report, grouping, then the same per page.  The
// images go to a scratch folder and are overwritten by the next input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/run_state.h"
#include "fuzz_common.h"
#include "imaging/imaging.h"
#include "routes/dc6_load.h"
#include "routes/dc6_reader.h"

static std::string dc6_path;  // the name the run is given, in the scratch folder

struct run_options {
    int format;
    bool pages;
    int32_t width;
    bool full_height;
    bool png;
};

static run_options options_of(const uint8_t* data, size_t size) {
    if (size < 16) return {dc6_bgr, false, 0, false, false};
    return {data[12] % dc6_pixel_format_count, (data[13] & 1) != 0, (data[14] & 0x0F) * dc6_block_size,
            (data[13] & 2) != 0, (data[13] & 4) != 0};
}

// Everything a run leaves behind, back to the state a new run starts in.
static void reset_run_state() {
    dc6_data = byte_buffer{};
    transparency_color = {255, 0, 255, 0};
    pixel_format = dc6_bgr;
    page_mode = false;
    png_mode = false;
    width_option = 0;
    output_path[0] = '\0';
    std::memset(page_table, 0, sizeof page_table);
    page_count = 0;
    force_full_height_bands(false);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_stdout();
    dc6_path = make_scratch_dir() + "/fuzz.dc6";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_run_state();
    const run_options options = options_of(data, size);
    pixel_format = options.format;
    page_mode = options.pages;
    png_mode = options.png;
    width_option = options.width;
    force_full_height_bands(options.full_height);
    dc6_data = copy_input(data, size);
    const char* name = dc6_path.c_str();
    try {
        convert_dc6_data(name);
    } catch (const run_failed&) {
        // A refused file: the run would have ended with status 1 here.
    }
    std::fflush(stdout);
    reset_run_state();
    return 0;
}
