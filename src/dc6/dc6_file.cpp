#include "dc6/dc6_file.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "dc6/run_codec.h"

dc6_header read_dc6_header(const uint8_t* file) {
    dc6_header h;
    h.version = dc6_get32(file + 0);
    h.unknown1 = dc6_get32(file + 4);
    h.unknown2 = dc6_get32(file + 8);
    std::memcpy(h.termination, file + 12, 4);
    h.directions = dc6_get32(file + 16);
    h.frames_per_dir = dc6_get32(file + 20);
    return h;
}

dc6_frame_header read_dc6_frame_header(const uint8_t* at) {
    dc6_frame_header f;
    f.flip = dc6_get32(at + 0);
    f.width = dc6_get32(at + 4);
    f.height = dc6_get32(at + 8);
    f.offset_x = dc6_get32(at + 12);
    f.offset_y = dc6_get32(at + 16);
    f.unknown2 = dc6_get32(at + 20);
    f.next_block = dc6_get32(at + 24);
    f.length = dc6_get32(at + 28);
    return f;
}

void write_dc6_header(uint8_t* out, const dc6_header& h) {
    dc6_put32(out + 0, h.version);
    dc6_put32(out + 4, h.unknown1);
    dc6_put32(out + 8, h.unknown2);
    std::memcpy(out + 12, h.termination, 4);
    dc6_put32(out + 16, h.directions);
    dc6_put32(out + 20, h.frames_per_dir);
}

void write_dc6_frame_header(uint8_t* out, const dc6_frame_header& f) {
    const int32_t fields[8] = {f.flip,     f.width,    f.height,     f.offset_x,
                               f.offset_y, f.unknown2, f.next_block, f.length};
    for (int i = 0; i < 8; ++i) dc6_put32(out + 4 * i, fields[i]);
}

// Two frames whose extents (header and run data, 32 + length bytes from the
// offset in the table) overlap: `frame` is the later-listed of the first such
// pair in file order, `other` the one it overlaps; frame -1 when none do.
// Frames listed in file order, as the writers lay them out, are checked in
// one pass; others are sorted by offset first.
struct frame_overlap {
    int64_t frame = -1, other = -1;
};

static frame_overlap find_frame_overlap(const std::vector<dc6_frame>& frames) {
    const int64_t count = static_cast<int64_t>(frames.size());
    const auto start = [&](int64_t i) { return static_cast<int64_t>(frames[static_cast<size_t>(i)].run_start); };
    const auto extent_end = [&](int64_t i) { return start(i) + frames[static_cast<size_t>(i)].header.length; };
    bool in_file_order = true;
    for (int64_t i = 1; i < count && in_file_order; ++i) in_file_order = start(i - 1) <= start(i);
    std::vector<uint32_t> sorted;
    if (!in_file_order) {
        sorted.resize(static_cast<size_t>(count));
        std::iota(sorted.begin(), sorted.end(), 0u);
        std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
            return start(a) != start(b) ? start(a) < start(b) : a < b;
        });
    }
    const auto nth = [&](int64_t k) { return in_file_order ? k : int64_t(sorted[static_cast<size_t>(k)]); };
    // The frame reaching furthest so far: every later start must lie past it.
    int64_t reach = 0;
    for (int64_t k = 1; k < count; ++k) {
        const int64_t i = nth(k), r = nth(reach);
        if (start(i) - int64_t(dc6_frame_header_size) < extent_end(r)) return {std::max(i, r), std::min(i, r)};
        if (extent_end(i) > extent_end(r)) reach = k;
    }
    return {};
}

dc6_fault check_dc6_structure(const uint8_t* file, size_t size, std::vector<dc6_frame>& frames) {
    frames.clear();
    dc6_fault fault;
    const auto at_fault = [&](dc6_fault_kind kind, int64_t frame) {
        fault.kind = kind;
        fault.frame = frame;
        frames.clear();
        return fault;
    };
    if (size < dc6_header_size) return at_fault(dc6_fault_kind::short_header, 0);
    const dc6_header header = read_dc6_header(file);
    if (header.directions < 0 || header.frames_per_dir < 0) return at_fault(dc6_fault_kind::negative_count, 0);
    const int64_t count = static_cast<int64_t>(header.directions) * header.frames_per_dir;
    if (count > static_cast<int64_t>((size - dc6_header_size) / dc6_pointer_size))
        return at_fault(dc6_fault_kind::table_past_end, 0);
    frames.reserve(static_cast<size_t>(count));
    uint64_t total_length = 0;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t offset = dc6_frame_offset(file, i);
        if (offset < 0 || static_cast<uint64_t>(offset) + dc6_frame_header_size > size) {
            fault.offset = offset;
            return at_fault(dc6_fault_kind::frame_outside, i);
        }
        const dc6_frame_header frame = read_dc6_frame_header(file + offset);
        if (frame.width < 1 || frame.width > dc6_block_size || frame.height < 1 || frame.height > dc6_block_size) {
            fault.width = frame.width;
            fault.height = frame.height;
            return at_fault(dc6_fault_kind::frame_size, i);
        }
        const size_t run_start = static_cast<size_t>(offset) + dc6_frame_header_size;
        if (frame.length < 0 || run_start + static_cast<uint64_t>(frame.length) > size)
            return at_fault(dc6_fault_kind::frame_past_end, i);
        total_length += static_cast<uint64_t>(frame.length);
        if (total_length > size) return at_fault(dc6_fault_kind::shared_data, i);
        frames.push_back({frame, run_start});
    }
    const frame_overlap overlap = find_frame_overlap(frames);
    if (overlap.frame >= 0) {
        fault.other = overlap.other;
        return at_fault(dc6_fault_kind::overlap, overlap.frame);
    }
    return fault;
}

static bool every_frame_fits(const uint8_t* file, const std::vector<dc6_frame>& frames, int pixel_bytes) {
    return std::all_of(frames.begin(), frames.end(), [&](const dc6_frame& frame) {
        return dc6_run_data_fits(file + frame.run_start, static_cast<size_t>(frame.header.length),
                                 frame.header.width, frame.header.height, pixel_bytes);
    });
}

int dc6_likely_pixel_bytes(const uint8_t* file, const std::vector<dc6_frame>& frames, int format) {
    const int given = dc6_pixel_orders[format].bytes;
    const int other = given == 3 ? 4 : 3;
    return every_frame_fits(file, frames, other) && !every_frame_fits(file, frames, given) ? other : 0;
}
