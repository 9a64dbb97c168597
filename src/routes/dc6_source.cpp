#include "routes/dc6_source.h"

#include <algorithm>
#include <cstdlib>

#include "routes/dc6_load.h"

[[noreturn]] static void fail_literal(const byte_buffer& file, const std::vector<dc6_frame>& frames, int64_t frame,
                                      size_t offset, int format, const char* name) {
    dc6_fault fault;
    fault.kind = dc6_fault_kind::literal_past_end;
    fault.frame = frame;
    fault.offset = static_cast<int64_t>(offset);
    fault.likely_pixel_bytes = dc6_likely_pixel_bytes(file.data(), frames, format);
    fail_dc6_fault(fault, name);
}

// Draws frame k with its left column at x and its bottom row at `bottom`
// of the view.
static void draw_frame(const byte_buffer& file, const std::vector<dc6_frame>& frames, int64_t k,
                       const dc6_image_view& view, int64_t x, int64_t bottom, const dc6_pixel_codec& codec,
                       const char* name) {
    const dc6_frame& frame = frames[static_cast<size_t>(k)];
    size_t bad = 0;
    if (!dc6_decode_frame(file.data() + frame.run_start, static_cast<size_t>(frame.header.length),
                          file.size - frame.run_start, view, x, bottom, codec, &bad))
        fail_literal(file, frames, k, frame.run_start + bad, codec.format, name);
}

void decode_grid(const byte_buffer& file, const std::vector<dc6_frame>& frames, int64_t k,
                 const dc6_image_view& image, const dc6_pixel_codec& codec, const char* name) {
    const int64_t count = static_cast<int64_t>(frames.size());
    for (int64_t y = 0; y < image.height && k < count;) {
        const int64_t row_height = frames[static_cast<size_t>(k)].header.height;
        for (int64_t x = 0; x < image.width && k < count; x += dc6_block_size, ++k) {
            const dc6_frame& frame = frames[static_cast<size_t>(k)];
            draw_frame(file, frames, k, image, x, y + frame.header.height - 1, codec, name);
        }
        y += row_height;
    }
}

// Walks the run codes of every frame decode_grid would draw: fails on a
// literal run past the end of the file; true when every frame's visible
// pixels land inside its own row of blocks.
static bool frames_stay_in_their_rows(const byte_buffer& file, const std::vector<dc6_frame>& frames, int64_t k,
                                      int64_t width, int64_t height, int format, const char* name) {
    const int64_t count = static_cast<int64_t>(frames.size());
    bool inside = true;
    for (int64_t y = 0; y < height && k < count;) {
        const int64_t row_height = frames[static_cast<size_t>(k)].header.height;
        const int64_t last_row = std::min(y + row_height, height) - 1;
        for (int64_t x = 0; x < width && k < count; x += dc6_block_size, ++k) {
            const dc6_frame& frame = frames[static_cast<size_t>(k)];
            const dc6_run_scan scan = dc6_scan_run(file.data() + frame.run_start,
                                                   static_cast<size_t>(frame.header.length),
                                                   file.size - frame.run_start, format);
            if (!scan.sound) fail_literal(file, frames, k, frame.run_start + scan.bad_offset, format, name);
            if (!scan.paints) continue;
            const int64_t bottom = y + frame.header.height - 1;
            const int64_t top_row = std::max<int64_t>(bottom - scan.highest, 0);
            const int64_t bottom_row = std::min(bottom - scan.lowest, height - 1);
            if (top_row <= bottom_row && (top_row < y || bottom_row > last_row)) inside = false;
        }
        y += row_height;
    }
    return inside;
}

void open_dc6_source(dc6_source& source, const byte_buffer& file, const std::vector<dc6_frame>& frames,
                     int64_t first, int64_t width, int64_t height, const dc6_pixel_codec& codec, rgbz_color background,
                     const char* name) {
    check_image_size(width, height);
    source = {&file, &frames, codec, pack_pixel(background.red, background.green, background.blue),
              width, height, first, 0, name, nullptr, nullptr};
    const bool streams =
        frames_stay_in_their_rows(file, frames, first, width, height, codec.format, name) &&
        !full_height_bands_forced();
    if (streams) {
        const size_t bytes = static_cast<size_t>(std::min<int64_t>(dc6_block_size, height)) *
                             static_cast<size_t>(width) * sizeof(uint32_t);
        source.band.reset(static_cast<uint32_t*>(std::malloc(bytes)));
        if (!source.band) fail("can't create internal truecolor image\n");
        return;
    }
    source.whole = create_working_image(width, height);
    fill_image(source.whole.get(), background);
    const dc6_image_view view = {source.whole->pixels.get(), static_cast<size_t>(width), width, height};
    decode_grid(file, frames, first, view, codec, name);
}

void next_dc6_band(dc6_source& source, pixel_band& band) {
    const int32_t top = static_cast<int32_t>(source.y);
    const size_t stride = static_cast<size_t>(source.width);
    if (source.whole) {
        band = {image_row(source.whole.get(), top), stride, static_cast<int32_t>(source.width), top,
                static_cast<int32_t>(source.height - top)};
        source.y = source.height;
        return;
    }
    const std::vector<dc6_frame>& frames = *source.frames;
    const int64_t count = static_cast<int64_t>(frames.size());
    // Past the last frame the rows keep the background.
    const int64_t row_height =
        source.k < count ? frames[static_cast<size_t>(source.k)].header.height : int64_t(dc6_block_size);
    const int32_t rows = static_cast<int32_t>(std::min(row_height, source.height - source.y));
    band = {source.band.get(), stride, static_cast<int32_t>(source.width), top, rows};
    std::fill_n(band.pixels, stride * static_cast<size_t>(rows), source.background);
    const dc6_image_view view = {band.pixels, stride, source.width, rows};
    for (int64_t x = 0; x < source.width && source.k < count; x += dc6_block_size, ++source.k) {
        const dc6_frame& frame = frames[static_cast<size_t>(source.k)];
        draw_frame(*source.file, frames, source.k, view, x, frame.header.height - 1, source.codec, source.name);
    }
    source.y += row_height;
}
