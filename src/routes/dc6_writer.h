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

// One frame as it goes out: its header, then its run data and terminator,
// in a block kept from band to band.  Nothing in it is cleared (every byte
// is written before it goes out), so its pages are touched only as far as
// frames fill them.
struct frame_buffer {
    std::unique_ptr<uint8_t[], malloc_deleter> bytes;
    size_t capacity = 0;
    size_t size = 0;  // header, run data and terminator
};

// Codes the block of `band` at column x and band row y, width x height,
// into `frame`, after the place of its header.  Returns 0, or -1 when the
// block does not lie inside the band or its buffer cannot be had.
int encode_block(frame_buffer& frame, const pixel_band& band, const dc6_pixel_codec& codec, int x, int y, int width,
                 int height);

// The DC6 sink: the blocks of each band are coded on the pool's threads as
// the band arrives, then written at the end of `out`, in block order, by a
// pool thread while the next band is read and coded; their offsets go to
// table[k...].  Two bands' frames are held: the one being coded and the one
// being written.
struct dc6_sink {
    output_file* out = nullptr;
    std::vector<int32_t>* table = nullptr;
    int k = 0;  // the next table entry
    dc6_pixel_codec codec = {};
    int64_t end = 0;  // where the next frame goes
    std::vector<frame_buffer> frames[2];
    int coding = 0;        // which of the two the next band is coded into
    band_writing writing;  // declared last: finished before the buffers go
};
void open_dc6_sink(dc6_sink& sink, output_file& out, std::vector<int32_t>& table, int k,
                   const dc6_pixel_codec& codec);
// A band whose top row is a multiple of 256 and whose rows are whole rows
// of blocks, but for the image's last.
void write_dc6_band(dc6_sink& sink, const pixel_band& band);
// Waits until every band handed over is written; fails on a write that
// did not succeed, with write_output's message.
void finish_dc6_sink(dc6_sink& sink);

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
