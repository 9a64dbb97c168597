// The DC6 source: the frames of a grid of blocks drawn band by band, one
// row of blocks at a time, into a band filled with the codec's
// transparency colour; and the image file both reading routes write from
// it.
#pragma once

#include <cstdint>
#include <vector>

#include "base/file_io.h"
#include "base/pixel_band.h"
#include "base/run_state.h"
#include "dc6/dc6_file.h"
#include "dc6/run_codec.h"
#include "imaging/imaging.h"

struct dc6_source {
    const byte_buffer* file;
    const std::vector<dc6_frame>* frames;
    dc6_pixel_codec codec;
    int64_t width, height;
    int64_t k;  // the next frame to draw
    int64_t y;  // the image row of the next band's top
    image_ptr whole;  // the fallback: every frame drawn into one image
    pixel_buffer band;
    // For each row of blocks: some frame of it paints into the next block
    // to its right, so that its frames are drawn one after another.
    std::vector<char> row_spills;
    // For each frame: it paints every pixel of its block, which then need
    // not be filled first.
    std::vector<char> covers;
    int64_t row = 0;  // the next band's row of blocks
};

// Opens the frames from index `first` on as an image of width x height,
// which the size limits must allow (or the run fails with "can't create
// internal truecolor image"): block by block, each row of blocks right
// below the previous one and as high as its first frame, never past the
// last frame.  The run codes of every frame it will draw
// are walked first: a literal run past the end of the file `name` fails
// here, before any output.  When some frame's pixels would land outside
// its own row of blocks (the decoder draws wherever the codes say), or
// full-height bands are forced, every frame is drawn into one whole image
// instead, exactly as the decoder draws them one after another.  Else the
// frames of a band are drawn on the pool's threads, each into its own
// block, unless one of them paints into the block to its right (the codes
// may carry on past a frame's width): that band's frames are then drawn one
// after another, as the decoder would.  A block is filled with the
// transparency colour first only where its frame leaves some pixel of it
// unpainted.
void open_dc6_source(dc6_source& source, const byte_buffer& file, const std::vector<dc6_frame>& frames,
                     int64_t first, int64_t width, int64_t height, const dc6_pixel_codec& codec, const char* name);

// The next band (source.y must be below the height): one row of blocks, or
// the whole image's remaining rows in the fallback.
void next_dc6_band(dc6_source& source, pixel_band& band);

// The image file a source is written to: a PCX file, or with -png a PNG
// file whose tRNS names the transparency colour.
struct dc6_image_sink {
    pcx_sink pcx;
    png_sink png;
};

// Before the source of a width x height image is opened: with -png the
// encoder is begun (its buffers made) on a thread of the pool while the
// source's frames are walked.  This prints nothing and cannot fail; sizes
// that check_image_size refuses begin nothing (the source's open then fails
// on them).
void begin_dc6_image_sink(dc6_image_sink& sink, int64_t width, int64_t height, uint32_t transparent);

// Writes every band of the source to the file at `path`, through the sink
// begun for it.  `done_with`, when not null: the source's file, given back
// (release_behind) once every band is drawn.
void write_dc6_source_image(dc6_source& source, dc6_image_sink& sink, const char* path, byte_buffer* done_with);
