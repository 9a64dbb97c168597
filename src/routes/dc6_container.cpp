// The DC6 container as both writers lay it out: the header, the pointer
// table reserved and filled at the end, and the frames of every block in
// block order, each written whole with its final length and next_block;
// and the summary line of each image coded.
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/run_state.h"
#include "dc6/dc6_file.h"
#include "dc6/run_codec.h"
#include "imaging/imaging.h"
#include "routes/dc6_writer.h"

dc6_pixel_codec run_pixel_codec() {
    return {pixel_format, pack_pixel(transparency_color.red, transparency_color.green, transparency_color.blue)};
}

// Room for the frame of a width x height block; false when it can't be had.
static bool reserve_frame(frame_buffer& frame, int width, int height, int format) {
    const size_t needed = dc6_frame_header_size + dc6_max_run_bytes(width, height, format);
    if (frame.capacity >= needed) return true;
    frame.bytes.reset(static_cast<uint8_t*>(std::malloc(needed)));
    frame.capacity = frame.bytes ? needed : 0;
    return frame.bytes != nullptr;
}

int encode_block(frame_buffer& frame, const pixel_band& band, const dc6_pixel_codec& codec, int x, int y, int width,
                 int height) {
    if (x < 0 || y < 0 || width < 1 || height < 1 || x + width > band.width || y + height > band.rows) return -1;
    if (!reserve_frame(frame, width, height, codec.format)) return -1;
    const dc6_block_view block = {band_row(band, y) + x, band.stride, width, height};
    frame.size = dc6_frame_header_size + dc6_encode_block(block, codec, frame.bytes.get() + dc6_frame_header_size);
    return 0;
}

int blocks_across(int pixels) { return (pixels + dc6_block_size - 1) / dc6_block_size; }

void say_encoded(const char* name, int32_t width, int32_t height) {
    say("%s :\n   image of %i * %i pixels has been dc6-encoded into %i * %i frames\n", name, width, height,
        blocks_across(width), blocks_across(height));
}

void open_dc6_sink(dc6_sink& sink, output_file& out, std::vector<int32_t>& table, int k,
                   const dc6_pixel_codec& codec) {
    sink.out = &out;
    sink.table = &table;
    sink.k = k;
    sink.codec = codec;
    sink.end = out.position;
}

// One row of blocks (at most 256 rows): its frames coded on the pool's
// threads, their headers and offsets set, and their writing started.
static void write_block_row(dc6_sink& sink, const pixel_band& row) {
    const int count = blocks_across(row.width);
    std::vector<frame_buffer>& frames = sink.frames[sink.coding];
    if (frames.size() < static_cast<size_t>(count)) frames.resize(static_cast<size_t>(count));
    const auto width_of = [&](int i) { return std::min(dc6_block_size, row.width - i * dc6_block_size); };
    // The buffers are had here, not on the pool's threads (see worker_slot).
    std::vector<char> coded(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        coded[static_cast<size_t>(i)] = reserve_frame(frames[static_cast<size_t>(i)], width_of(i), row.rows,
                                                      sink.codec.format);
    parallel_for(count, [&](int64_t i) {
        if (coded[i])
            coded[i] = encode_block(frames[i], row, sink.codec, static_cast<int>(i) * dc6_block_size, 0,
                                    width_of(static_cast<int>(i)), row.rows) == 0;
    });
    // What went wrong in the rows before this one comes first.
    wait_for_band_written(*sink.out, sink.writing);
    for (int i = 0; i < count; ++i) {
        if (!coded[static_cast<size_t>(i)]) fail("couldn't save block %i\n", sink.k);
        frame_buffer& frame = frames[static_cast<size_t>(i)];
        // The frame header goes out with its final length and next_block,
        // so that the frame is written in one pass.
        const int64_t start = sink.end;
        const int64_t end = start + static_cast<int64_t>(frame.size);
        if (end > static_cast<int64_t>(dc6_max_file_size))
            fail("error : %s would grow past 2 GiB, more than dc6 offsets can address\n", sink.out->path.c_str());
        dc6_frame_header header = {};
        header.width = width_of(i);
        header.height = row.rows;
        header.length = static_cast<int32_t>(frame.size - dc6_frame_header_size - dc6_frame_terminator_size);
        header.next_block = static_cast<int32_t>(end);
        write_dc6_frame_header(frame.bytes.get(), header);
        (*sink.table)[static_cast<size_t>(sink.k++)] = static_cast<int32_t>(start);
        sink.end = end;
    }
    output_file& out = *sink.out;
    write_band_behind(out, sink.writing, [&out, &frames, count] {
        for (int i = 0; i < count; ++i)
            write_output_noting(out, frames[static_cast<size_t>(i)].bytes.get(), frames[static_cast<size_t>(i)].size);
    });
    sink.coding ^= 1;
}

void write_dc6_band(dc6_sink& sink, const pixel_band& band) {
    for (int32_t y = 0; y < band.rows; y += dc6_block_size)
        write_block_row(sink, band_part(band, y, std::min(dc6_block_size, band.rows - y)));
}

void finish_dc6_sink(dc6_sink& sink) { finish_band_writing(*sink.out, sink.writing); }

int write_frames(output_file& out, std::vector<int32_t>& table, int k, image_source& source,
                 const dc6_pixel_codec& codec) {
    dc6_sink sink;
    open_dc6_sink(sink, out, table, k, codec);
    while (source.next_row < source.height) {
        pixel_band band;
        if (!next_band(source, band)) {
            finish_dc6_sink(sink);
            return -1;
        }
        write_dc6_band(sink, band);
    }
    finish_dc6_sink(sink);
    return sink.k;
}

void write_dc6_start(output_file& out, int32_t directions, int32_t frames_per_dir, size_t table_entries) {
    dc6_header header = {dc6_version, dc6_unknown1, dc6_unknown2, {0xEE, 0xEE, 0xEE, 0xEE}, directions, frames_per_dir};
    uint8_t bytes[dc6_header_size];
    write_dc6_header(bytes, header);
    write_output(out, bytes, sizeof bytes);
    const std::vector<uint8_t> zeros(table_entries * dc6_pointer_size);
    write_output(out, zeros.data(), zeros.size());
}

void write_pointer_table(output_file& out, const std::vector<int32_t>& table, size_t entries) {
    std::vector<uint8_t> bytes(entries * dc6_pointer_size);
    for (size_t i = 0; i < entries; ++i) dc6_put32(&bytes[i * dc6_pointer_size], table[i]);
    seek_output(out, static_cast<int64_t>(dc6_header_size));
    write_output(out, bytes.data(), bytes.size());
}

std::vector<int32_t> allocate_pointer_table(int64_t frames, int64_t entries) {
    std::vector<int32_t> table;
    try {
        if (frames > INT32_MAX || entries * 4 > INT32_MAX) throw std::bad_alloc();
        table.assign(static_cast<size_t>(entries), 0);
    } catch (const std::bad_alloc&) {
        fail("can't allocate %lli block pointer%s (%lli bytes)\n", static_cast<long long>(frames),
             frames > 1 ? "s" : "", static_cast<long long>(4 * entries));
    }
    return table;
}
