// The single-image route from DC6: frame reports, size finding, and the
// image rebuilt band by band into base_name + "_NEW.pcx" (or "_NEW.png").
#include <cinttypes>
#include <string>

#include "base/run_state.h"
#include "imaging/imaging.h"
#include "routes/dc6_load.h"
#include "routes/dc6_reader.h"
#include "routes/dc6_writer.h"

static void report_frame(int64_t i, const dc6_frame_header& f) {
    say("\nframe %3" PRId64 " :\n", i);
    say("   flip       = %li\n", static_cast<long>(f.flip));
    say("   width      = %li\n", static_cast<long>(f.width));
    say("   height     = %li\n", static_cast<long>(f.height));
    say("   offset_x   = %li\n", static_cast<long>(f.offset_x));
    say("   offset_y   = %li\n", static_cast<long>(f.offset_y));
    say("   unknown2   = %li\n", static_cast<long>(f.unknown2));
    say("   next_block = %li\n", static_cast<long>(f.next_block));
    say("   length     = %li\n", static_cast<long>(f.length));
}

void fail_no_width() { fail("error, can't find width of the image\n"); }

// Every frame 256 wide: the file does not say where its rows end.  The last
// row is the trailing frames lower than 256, if any; else -width tells, or
// the squarest grid at least as wide as tall is taken.
static image_grid grid_of_full_width_frames(const std::vector<dc6_frame>& list, int32_t width) {
    const int64_t frames = static_cast<int64_t>(list.size());
    const auto frame_at = [&](int64_t i) { return list[static_cast<size_t>(i)].header; };
    const int32_t last_height = frame_at(frames - 1).height;
    int64_t across = 0;
    if (last_height < dc6_block_size) {
        while (across < frames && frame_at(frames - 1 - across).height == last_height) ++across;
        for (int64_t i = 0; i < frames - across; ++i)
            if (frame_at(i).height != dc6_block_size) fail_no_width();
    } else if (width > 0) {
        across = width / dc6_block_size;
    } else {
        across = 1;
        while (across * across < frames || frames % across != 0) ++across;
    }
    if (frames % across != 0) fail_no_width();
    const int64_t down = frames / across;
    return {across * dc6_block_size, (down - 1) * dc6_block_size + last_height};
}

image_grid find_image_size(const std::vector<dc6_frame>& list, int32_t width_given, bool report) {
    const int64_t frames = static_cast<int64_t>(list.size());
    int64_t row_width = 0, width = -1, height = 0;
    int32_t row_height = 0;
    bool row_uneven = false;
    for (int64_t i = 0; i < frames; ++i) {
        const dc6_frame_header& frame = list[static_cast<size_t>(i)].header;
        if (report) report_frame(i, frame);
        if (row_width == 0) {
            row_height = frame.height;
            row_uneven = false;
        } else if (frame.height != row_height) {
            row_uneven = true;
        }
        row_width += frame.width;
        if (frame.width == dc6_block_size) continue;
        // A frame narrower than 256 ends its row of blocks.
        if (width < 0) width = row_width;
        else if (row_width != width) fail_no_width();
        if (row_uneven) fail_no_width();
        row_width = 0;
        height += frame.height;
    }
    if (frames == 0) fail_no_width();
    if (width < 0) return grid_of_full_width_frames(list, width_given);
    if (row_width != 0) fail_no_width();  // frames left over after the last row
    return {width, height};
}

void read_dc6_single(const char* name) {
    const std::vector<dc6_frame> frames = report_dc6_header(dc6_data, name);
    const image_grid grid = find_image_size(frames, width_option, true);
    say("   image to create : %" PRId64 " * %" PRId64 " pixels\n", grid.width, grid.height);
    const char* path = make_output_path(name, output_suffix(name).c_str());
    refuse_writing_over(path, name);
    const dc6_pixel_codec codec = run_pixel_codec();
    dc6_image_sink sink;
    begin_dc6_image_sink(sink, grid.width, grid.height, codec.transparent);
    dc6_source source;
    open_dc6_source(source, dc6_data, frames, 0, grid.width, grid.height, codec, name);
    write_dc6_source_image(source, sink, path, &dc6_data);
}
