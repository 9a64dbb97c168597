// Drawing a grid of frames into the working image.
#include "base/run_state.h"
#include "dc6/run_codec.h"
#include "imaging/imaging.h"
#include "routes/dc6_load.h"
#include "routes/dc6_reader.h"
#include "routes/dc6_writer.h"

// Draws frames from index k on, left to right and then down, until the grid's height or the frames
// run out.
void decode_grid(const std::vector<dc6_frame>& frames, int64_t k, int64_t width, int64_t height, const char* name) {
    const int64_t count = static_cast<int64_t>(frames.size());
    const dc6_image_view image = {internal_image->pixels.get(), static_cast<size_t>(internal_image->width),
                                 internal_image->width, internal_image->height};
    const dc6_pixel_codec codec = run_pixel_codec();
    // Ends only because row_height is at least 1, which the structure check ensures by refusing
    // heights outside 1 to 256.
    for (int64_t y = 0; y < height && k < count;) {
        int64_t row_height = 0;
        for (int64_t x = 0; x < width && k < count; x += dc6_block_size, ++k) {
            const dc6_frame& frame = frames[static_cast<size_t>(k)];
            // The row's first frame sets the step down to the next row.
            if (row_height == 0) row_height = frame.header.height;
            size_t bad = 0;
            // The decoder takes the bottom row: a frame 40 high at y = 256 gets 256 + 40 - 1 =
            // 295.
            if (!dc6_decode_frame(dc6_data.data() + frame.run_start, static_cast<size_t>(frame.header.length),
                                  dc6_data.size - frame.run_start, image, x, y + frame.header.height - 1, codec,
                                  &bad)) {
                dc6_fault fault;
                fault.kind = dc6_fault_kind::literal_past_end;
                fault.frame = k;
                // bad counts from the frame's run data, so run_start makes it a file offset.
                fault.offset = static_cast<int64_t>(frame.run_start + bad);
                fault.likely_pixel_bytes = dc6_likely_pixel_bytes(dc6_data.data(), frames, pixel_format);
                fail_dc6_fault(fault, name);
            }
        }
        y += row_height;
    }
}
