// The DC6 container as both writers lay it out: the header, the pointer
// table reserved and filled at the end, and the frames of every block in
// block order, each written whole with its final length and next_block.
#include <cinttypes>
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

int encode_block(run_buffer& run_data, const pixel_band& band, const dc6_pixel_codec& codec, int x, int y, int width,
                 int height) {
    if (x < 0 || y < 0 || width < 1 || height < 1 || x + width > band.width || y + height > band.rows) return -1;
    const size_t needed = dc6_max_run_bytes(width, height, codec.format);
    try {
        if (run_data.bytes.size() < needed) run_data.bytes.resize(needed);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    const dc6_block_view block = {band_row(band, y) + x, band.stride, width, height};
    run_data.size = dc6_encode_block(block, codec, run_data.bytes.data());
    return 0;
}

int blocks_across(int pixels) { return (pixels + dc6_block_size - 1) / dc6_block_size; }

void write_dc6_band(dc6_sink& sink, const pixel_band& band) {
    output_file& out = *sink.out;
    dc6_frame_header frame = {};
    uint8_t record[dc6_frame_header_size];
    for (int y = 0; y < band.rows; y += dc6_block_size) {
        for (int x = 0; x < band.width; x += dc6_block_size) {
            frame.width = std::min(dc6_block_size, band.width - x);
            frame.height = std::min(dc6_block_size, band.rows - y);
            if (encode_block(sink.run_data, band, sink.codec, x, y, frame.width, frame.height) != 0)
                fail("couldn't save block %i\n", sink.k);
            // The frame header goes out with its final length and next_block,
            // so that the frame is written in one pass.
            const int64_t start = out.position;
            const int64_t end = start + static_cast<int64_t>(dc6_frame_header_size + sink.run_data.size);
            if (end > static_cast<int64_t>(dc6_max_file_size))
                fail("error : %s would grow past 2 GiB, more than dc6 offsets can address\n", out.path.c_str());
            frame.length = static_cast<int32_t>(sink.run_data.size - dc6_frame_terminator_size);
            frame.next_block = static_cast<int32_t>(end);
            (*sink.table)[static_cast<size_t>(sink.k)] = static_cast<int32_t>(start);
            write_dc6_frame_header(record, frame);
            write_output(out, record, sizeof record);
            write_output(out, sink.run_data.bytes.data(), sink.run_data.size);
            ++sink.k;
        }
    }
}

int write_frames(output_file& out, std::vector<int32_t>& table, int k, image_source& source,
                 const dc6_pixel_codec& codec) {
    dc6_sink sink = {&out, &table, k, codec, {}};
    while (source.next_row < source.height) {
        pixel_band band;
        if (!next_band(source, band)) return -1;
        write_dc6_band(sink, band);
    }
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
        fail("can't allocate %li block pointer%s (%lli bytes)\n", static_cast<long>(frames), frames > 1 ? "s" : "",
             static_cast<long long>(4 * entries));
    }
    return table;
}
