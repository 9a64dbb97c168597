// Writing the working image, or a set of page images, as a DC6 file.
#pragma once

#include <cstdint>
#include <vector>

#include "base/file_io.h"
#include "imaging/imaging.h"

// The codec settings of this run: working layout, -format, -trans.
struct dc6_pixel_codec;
dc6_pixel_codec run_pixel_codec();

// One frame's run data and terminator, in a buffer reused from frame to
// frame (it only grows, and is never cleared: every byte is written first).
struct run_buffer {
    std::vector<uint8_t> bytes;
    size_t size = 0;
};

// Codes the block of `image` at (x, y), width x height, into `run_data`.
// Returns 0, or -1 when the block does not lie inside the image or its
// buffer cannot be had.
int encode_block(run_buffer& run_data, const pixel_image* image, int x, int y, int width, int height);

// Writes the frames of every block of internal_image at the end of `out`,
// recording their offsets in table[k...]; returns the index after the last.
int write_frames(output_file& out, std::vector<int32_t>& table, int k);

// Blocks of dc6_block_size pixels needed to cover `pixels` (a row or column).
int blocks_across(int pixels);
// The summary line for internal_image, coded under `name`.
void say_encoded(const char* name);

// base_name + ".dc6" from internal_image, then the summary line.
void write_dc6_single(const char* name);
// base_name + ".dc6" from the pages base_name + "_dir%03i_page%03i.pcx".
void write_dc6_pages(const char* name);

// The pointer table of `entries` zeroed offsets for `frames` frames; fails
// with "can't allocate ..." when it cannot be had or addressed.
std::vector<int32_t> allocate_pointer_table(int64_t frames, int64_t entries);

// The header and zeroed table; the table is filled by write_pointer_table.
void write_dc6_start(output_file& out, int32_t directions, int32_t frames_per_dir, size_t table_entries);
void write_pointer_table(output_file& out, const std::vector<int32_t>& table, size_t entries);
