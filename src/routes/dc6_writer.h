// Writing images, or a set of page images, as a DC6 file.
#pragma once

#include <cstdint>
#include <vector>

#include "base/file_io.h"
#include "base/pixel_band.h"
#include "dc6/run_codec.h"
#include "imaging/image_readers.h"

// The codec settings of this run: -format and -trans.
dc6_pixel_codec run_pixel_codec();

// One frame's run data and terminator, in a buffer reused from frame to
// frame (it only grows, and is never cleared: every byte is written first).
struct run_buffer {
    std::vector<uint8_t> bytes;
    size_t size = 0;
};

// Codes the block of `band` at column x and band row y, width x height,
// into `run_data`.  Returns 0, or -1 when the block does not lie inside the
// band or its buffer cannot be had.
int encode_block(run_buffer& run_data, const pixel_band& band, const dc6_pixel_codec& codec, int x, int y, int width,
                 int height);

// The DC6 sink: the frames of each band coded and written at the end of
// `out` as the band arrives, their offsets recorded in table[k...].  The
// frames of one band are independent of each other.
struct dc6_sink {
    output_file* out;
    std::vector<int32_t>* table;
    int k;  // the next table entry
    dc6_pixel_codec codec;
    run_buffer run_data;
};
// A band whose top row is a multiple of 256 and whose rows are whole rows
// of blocks, but for the image's last.
void write_dc6_band(dc6_sink& sink, const pixel_band& band);

// Writes the frames of every block of the source's image at the end of
// `out`, recording their offsets in table[k...]; returns the index after
// the last, or -1 when the source finds damage in its rows.
int write_frames(output_file& out, std::vector<int32_t>& table, int k, image_source& source,
                 const dc6_pixel_codec& codec);

// Blocks of dc6_block_size pixels needed to cover `pixels` (a row or column).
int blocks_across(int pixels);
// The summary line of an image of width x height coded under `name`.
void say_encoded(const char* name, int32_t width, int32_t height);

// base_name + ".dc6" from the image file `name`, then the summary line.
void write_dc6_single(const char* name);
// base_name + ".dc6" from an opened source, then the summary line.
void write_dc6_image(const char* name, image_source& source);
// base_name + ".dc6" from the pages base_name + "_dir%03i_page%03i.pcx"
// (".png" with -png).
void write_dc6_pages(const char* name);

// The pointer table of `entries` zeroed offsets for `frames` frames; fails
// with "can't allocate ..." when it cannot be had or addressed.
std::vector<int32_t> allocate_pointer_table(int64_t frames, int64_t entries);

// The header and zeroed table; the table is filled by write_pointer_table.
void write_dc6_start(output_file& out, int32_t directions, int32_t frames_per_dir, size_t table_entries);
void write_pointer_table(output_file& out, const std::vector<int32_t>& table, size_t entries);
