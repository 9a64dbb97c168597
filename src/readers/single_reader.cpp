/*
 * Rebuilds one picture from the frames of the DC6 bytes in dc6_data, in two walks over the frame
 * headers. The first works out the picture's size from the frames' widths and heights alone; the
 * second decodes each frame into internal_image, left to right and top row of blocks first. The
 * bitmap is made and filled between the two, since drawing needs it in place. Anything that forms
 * no grid ends in a failure message.
 */
#include <cinttypes>
#include <string>
#include <vector>

#include "dc6/dc6_file.h"
#include "dc6/run_codec.h"
#include "imaging/imaging.h"
#include "readers/dc6_reader.h"
#include "writers/dc6_writer.h"

// Keeps the caller's pointer, not a copy: the string must last as long as messages may name the
// file.
const char* dc6_name = "";

static int64_t frame_count() { return read_dc6_header(dc6_data.data()).frames_per_dir; }

// Reads the header afresh at each call; callers keep the index from 0 to frame_count() - 1.
static dc6_frame_header frame_at(int64_t index) {
    return read_dc6_frame_header(dc6_data.data() + dc6_frame_offset(dc6_data.data(), index));
}

// Reading with a -format of the wrong pixel size soon takes pixel bytes for
// codes and runs off the end of the file.  When the frames parse with the
// other size, the message names the codes of that size.
static std::string other_format_hint() {
    const int bytes = dc6_likely_pixel_bytes(dc6_data.data(), pixel_format);
    if (bytes == 0) return {};
    std::vector<const char*> names;
    for (const dc6_pixel_order& order : dc6_pixel_orders)
        if (order.bytes == bytes) names.push_back(order.name);
    std::string hint = "; was the file written with -format ";
    // Three names come out as "a, b or c", two as "a or b".
    for (size_t i = 0; i < names.size(); ++i)
        hint += std::string(i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return hint + "?";
}

void decode_frame(int64_t frame, int64_t left, int64_t bottom) {
    const int32_t offset = dc6_frame_offset(dc6_data.data(), frame);
    const dc6_frame_header header = read_dc6_frame_header(dc6_data.data() + offset);
    const size_t run_start = static_cast<size_t>(offset) + dc6_frame_header_size;
    const dc6_image_view image = {internal_image->line, internal_image->w, internal_image->h};
    // Counted from the start of the run data, hence run_start is added to report a place in the
    // file.
    size_t bad = 0;
    if (!dc6_decode_frame(dc6_data.data() + run_start, static_cast<size_t>(header.length), dc6_data.size - run_start,
                          image, left, bottom, run_pixel_codec(), &bad))
        fail("error : frame %" PRId64 " of %s has a literal run past the end of the file (at offset %zu)%s\n", frame,
             dc6_name, run_start + bad, other_format_hint().c_str());
}

void decode_grid(int64_t k, int64_t width, int64_t height) {
    const int64_t frames = frame_count();
    for (int64_t y = 0; y < height && k < frames;) {
        // The first frame of the row sets it. With rows 256 and 44 high, the second starts at y =
        // 256 and its frames have their bottom row at 299.
        int64_t row_height = 0;
        for (int64_t x = 0; x < width && k < frames; x += dc6_block_size, ++k) {
            const dc6_frame_header frame = frame_at(k);
            if (row_height == 0) row_height = frame.height;
            decode_frame(k, x, y + frame.height - 1);
        }
        y += row_height;
    }
}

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

[[noreturn]] static void no_width() { fail("error, can't find width of the image\n"); }

// Every frame 256 wide: the file does not say where its rows end.  The last
// row is the trailing frames lower than 256, if any; else -width tells, or
// the squarest grid at least as wide as tall is taken.
static image_grid grid_of_full_width_frames(int64_t frames) {
    const int32_t last_height = frame_at(frames - 1).height;
    int64_t across = 0;
    // Six frames, the last two 44 high and the others 256, give 2 across and 3 down: 512 x 556.
    if (last_height < dc6_block_size) {
        while (across < frames && frame_at(frames - 1 - across).height == last_height) ++across;
        for (int64_t i = 0; i < frames - across; ++i)
            if (frame_at(i).height != dc6_block_size) no_width();
    } else if (width_option > 0) {
        across = width_option / dc6_block_size;
    } else {
        // Stops at the latest when across equals frames: 12 frames give 4 x 3, 7 give 7 x 1.
        across = 1;
        while (across * across < frames || frames % across != 0) ++across;
    }
    // Catches the first two ways: 6 frames with a -width of 1024, 4 across, are refused.
    if (frames % across != 0) no_width();
    const int64_t down = frames / across;
    return {across * dc6_block_size, (down - 1) * dc6_block_size + last_height};
}

image_grid find_image_size(bool report) {
    const int64_t frames = frame_count();
    int64_t row_width = 0, width = -1, height = 0;
    int32_t row_height = 0;
    bool row_uneven = false;
    for (int64_t i = 0; i < frames; ++i) {
        const dc6_frame_header frame = frame_at(i);
        if (report) report_frame(i, frame);
        // A zero row_width marks the start of a row. Frames 256 and 44 wide close a row of 300,
        // which later rows must match.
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
        else if (row_width != width) no_width();
        // Tested only once a row closes: when every frame is 256 wide, rows can't be told apart
        // yet and differing heights may be sound.
        if (row_uneven) no_width();
        row_width = 0;
        height += frame.height;
    }
    // Must come before the grid search, which reads the last frame.
    if (frames == 0) no_width();
    if (width < 0) return grid_of_full_width_frames(frames);
    if (row_width != 0) no_width();  // frames left over after the last row
    return {width, height};
}

void read_dc6_single(const char* name) {
    dc6_name = name;
    report_dc6_header(dc6_data, name);
    const image_grid grid = find_image_size(true);
    say("   image to create : %" PRId64 " * %" PRId64 " pixels\n", grid.width, grid.height);
    internal_image = create_working_bitmap(grid.width, grid.height).release();
    // Pixels that no frame draws keep this colour, so the fill comes before the decoding.
    fill_image(internal_image, transparency_color);
    decode_grid(0, grid.width, grid.height);
}
