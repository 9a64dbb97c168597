#include "routes/dc6_source.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "base/worker_pool.h"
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
// of the view.  Every frame drawn was walked when the source was opened
// (frames_stay_in_their_rows, which fails on a literal run past the end of
// the file), so the decoder reads it whole here.
static void draw_frame(const byte_buffer& file, const std::vector<dc6_frame>& frames, int64_t k,
                       const dc6_image_view& view, int64_t x, int64_t bottom, const dc6_pixel_codec& codec) {
    const dc6_frame& frame = frames[static_cast<size_t>(k)];
    dc6_decode_frame(file.data() + frame.run_start, static_cast<size_t>(frame.header.length),
                     file.size - frame.run_start, view, x, bottom, codec, nullptr);
}

// A frame as the grid places it: its index, its left column, the top row
// of its row of blocks and that row's height and number.
struct placed_frame {
    int64_t k, x, y, row_height, row;
};

// The frames from index k on, block by block: each row of blocks is placed
// right below the previous one, as high as its first frame, until the
// image's height or the last frame.
static std::vector<placed_frame> place_frames(const std::vector<dc6_frame>& frames, int64_t k, int64_t width,
                                              int64_t height) {
    std::vector<placed_frame> placed;
    const int64_t count = static_cast<int64_t>(frames.size());
    for (int64_t y = 0, row = 0; y < height && k < count; ++row) {
        const int64_t row_height = frames[static_cast<size_t>(k)].header.height;
        for (int64_t x = 0; x < width && k < count; x += dc6_block_size, ++k) placed.push_back({k, x, y, row_height, row});
        y += row_height;
    }
    return placed;
}

// Walks the run codes of every placed frame, on the pool's threads: fails
// on a literal run past the end of the file (the first frame in order that
// has one); true when every frame's visible pixels land inside its own row
// of blocks.  row_spills is set for the rows of blocks with a frame whose
// pixels reach the next block to its right, and covers for the frames that
// paint every pixel of their block: each of its rows, from the frame's
// bottom row up, painted from the block's left edge to its right edge.
static bool frames_stay_in_their_rows(const byte_buffer& file, const std::vector<dc6_frame>& frames,
                                      const std::vector<placed_frame>& placed, int64_t width, int64_t height,
                                      int format, const char* name, std::vector<char>& row_spills,
                                      std::vector<char>& covers) {
    std::vector<dc6_run_scan> scans(placed.size());
    parallel_for(static_cast<int64_t>(placed.size()), [&](int64_t i) {
        const dc6_frame& frame = frames[static_cast<size_t>(placed[i].k)];
        scans[i] = dc6_scan_run(file.data() + frame.run_start, static_cast<size_t>(frame.header.length),
                                file.size - frame.run_start, format);
    });
    row_spills.assign(placed.empty() ? 0 : static_cast<size_t>(placed.back().row) + 1, 0);
    covers.assign(frames.size(), 0);
    bool inside = true;
    for (size_t i = 0; i < placed.size(); ++i) {
        const placed_frame& p = placed[i];
        const dc6_run_scan& scan = scans[i];
        if (!scan.sound) fail_literal(file, frames, p.k, frames[static_cast<size_t>(p.k)].run_start + scan.bad_offset,
                                      format, name);
        if (!scan.paints) continue;
        const int64_t bottom = p.y + frames[static_cast<size_t>(p.k)].header.height - 1;
        const int64_t last_row = std::min(p.y + p.row_height, height) - 1;
        const int64_t top_row = std::max<int64_t>(bottom - scan.highest, 0);
        const int64_t bottom_row = std::min(bottom - scan.lowest, height - 1);
        if (top_row <= bottom_row && (top_row < p.y || bottom_row > last_row)) inside = false;
        const int64_t next_block = p.x + dc6_block_size;
        if (next_block < width && p.x + scan.rightmost >= next_block) row_spills[static_cast<size_t>(p.row)] = 1;
        // The frame's bottom row at or below the block's, and its solid rows
        // from there up past the block's top.
        covers[static_cast<size_t>(p.k)] = bottom >= last_row && scan.solid_rows > bottom - p.y &&
                                           scan.solid_width >= std::min(next_block, width) - p.x;
    }
    return inside;
}

void open_dc6_source(dc6_source& source, const byte_buffer& file, const std::vector<dc6_frame>& frames,
                     int64_t first, int64_t width, int64_t height, const dc6_pixel_codec& codec, const char* name) {
    check_image_size(width, height);
    source = dc6_source{};
    source.file = &file;
    source.frames = &frames;
    source.codec = codec;
    source.width = width;
    source.height = height;
    source.k = first;
    const std::vector<placed_frame> placed = place_frames(frames, first, width, height);
    const bool streams =
        frames_stay_in_their_rows(file, frames, placed, width, height, codec.format, name, source.row_spills,
                                  source.covers) &&
        !full_height_bands_forced();
    if (streams) {
        source.band = allocate_pixel_rows(width, std::min<int64_t>(dc6_block_size, height));
        return;
    }
    // The whole image, its frames drawn one after another.
    source.whole = create_working_image(width, height);
    fill_image(source.whole.get(), codec.transparent);
    const dc6_image_view view = {source.whole->pixels.get(), static_cast<size_t>(width), width, height};
    for (const placed_frame& p : placed)
        draw_frame(file, frames, p.k, view, p.x, p.y + frames[static_cast<size_t>(p.k)].header.height - 1, codec);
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
    const dc6_image_view view = {band.pixels, stride, source.width, rows};
    const int64_t blocks = (source.width + dc6_block_size - 1) / dc6_block_size;
    const int64_t drawn = std::min(blocks, count - source.k);  // frames of this row
    const size_t row = static_cast<size_t>(source.row++);
    const bool in_turn = row < source.row_spills.size() && source.row_spills[row];
    // Each task fills its own block's columns, unless its frame paints them
    // all, then draws its frame there; or the frames are drawn in turn once
    // every block is filled.
    const auto draw = [&](int64_t i) {
        const int64_t k = source.k + i;
        draw_frame(*source.file, frames, k, view, i * dc6_block_size, frames[static_cast<size_t>(k)].header.height - 1,
                   source.codec);
    };
    parallel_for(blocks, [&](int64_t i) {
        const int64_t x = i * dc6_block_size, n = std::min<int64_t>(dc6_block_size, source.width - x);
        if (in_turn || i >= drawn || !source.covers[static_cast<size_t>(source.k + i)])
            for (int32_t y = 0; y < rows; ++y) std::fill_n(band_row(band, y) + x, n, source.codec.transparent);
        if (!in_turn && i < drawn) draw(i);
    });
    for (int64_t i = 0; in_turn && i < drawn; ++i) draw(i);
    source.k += drawn;
    source.y += row_height;
}

void begin_dc6_image_sink(dc6_image_sink& sink, int64_t width, int64_t height, uint32_t transparent) {
    if (!png_mode || !image_size_allowed(width, height)) return;
    begin_png_sink(sink.png, static_cast<int32_t>(width), static_cast<int32_t>(height), transparent);
}

void write_dc6_source_image(dc6_source& source, dc6_image_sink& sink, const char* path, byte_buffer* done_with) {
    const int32_t width = static_cast<int32_t>(source.width), height = static_cast<int32_t>(source.height);
    pcx_sink& pcx = sink.pcx;
    png_sink& png = sink.png;
    // The PNG encoder, begun before the source was opened, is waited for
    // after the first band is drawn (which prints nothing and cannot fail
    // once the source is open); the file is opened then.
    if (!png_mode) open_pcx_sink(pcx, path, width, height);
    for (bool first = true; source.y < source.height; first = false) {
        pixel_band band;
        next_dc6_band(source, band);
        if (png_mode && first) open_begun_png_sink(png, path);
        if (png_mode) write_png_band(png, band);
        else write_pcx_band(pcx, band);
    }
    if (done_with) release_behind(*done_with);
    if (png_mode) close_png_sink(png);
    else close_pcx_sink(pcx);
    // The file is in place: the band's and the sink's buffers go back behind
    // the run's next work (or its end).
    give_back_behind(std::make_tuple(std::move(source.band), std::move(source.whole), std::move(png.png), std::move(png.coded),
                                     std::move(pcx.planes), std::move(pcx.coded[0]), std::move(pcx.coded[1])));
}
