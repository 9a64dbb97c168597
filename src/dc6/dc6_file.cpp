#include "dc6/dc6_file.h"

#include <algorithm>
#include <cstring>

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
// offset in the table) overlap: `frame` is the later-listed of the first
// such pair in file order (frames at one offset in table order), `other`
// the one it overlaps; frame -1 when none do.  Frames taken in file order
// overlap as soon as one starts before the end of the furthest-reaching one
// so far.
struct frame_overlap {
    int64_t frame = -1, other = -1;
};

// A frame's place in file order: its offset, then its index.
using frame_key = uint64_t;

static int64_t key_frame(frame_key key) { return static_cast<int64_t>(key & 0xFFFFFFFF); }

// The frames of a table whose every frame lies inside the file.
struct frame_table {
    const uint8_t* file;
    int64_t offset(int64_t i) const { return dc6_frame_offset(file, i); }
    int64_t extent_end(int64_t i) const {
        const int64_t at = offset(i);
        return at + int64_t(dc6_frame_header_size) + dc6_get32(file + at + 28);
    }
    frame_key key(int64_t i) const { return frame_key(offset(i)) << 32 | frame_key(i); }
};

// The sweep over frames in file order, the k-th of them being frame
// nth(k), for k below `count`.
template <typename Nth>
static frame_overlap sweep_in_file_order(const frame_table& t, int64_t count, Nth nth) {
    int64_t reach = count > 0 ? nth(0) : 0, reach_end = count > 0 ? t.extent_end(reach) : 0;
    for (int64_t k = 1; k < count; ++k) {
        const int64_t i = nth(k);
        if (t.offset(i) < reach_end) return {std::max(i, reach), std::min(i, reach)};
        const int64_t end = t.extent_end(i);
        if (end > reach_end) reach = i, reach_end = end;
    }
    return {};
}

// Frames listed in file order, as the writers lay them out, are swept
// where they lie.  Others need sorting, but not all of them: frames before
// the first overlap in file order lie apart, and two frames whose offsets
// fall in one 32-byte bucket of the file always overlap, so the sweep ends
// by the second frame of the first bucket holding two.  Only the frames of
// the buckets before it (one each) and the two first of that bucket are
// sorted: at most one per 32 bytes of file, however long the table.
static frame_overlap find_frame_overlap(const uint8_t* file, size_t size, int64_t count) {
    const frame_table t = {file};
    bool in_file_order = true;
    for (int64_t i = 1; i < count && in_file_order; ++i) in_file_order = t.offset(i - 1) <= t.offset(i);
    if (in_file_order) return sweep_in_file_order(t, count, [](int64_t k) { return k; });

    const auto bucket = [&](int64_t i) { return static_cast<size_t>(t.offset(i)) / dc6_frame_header_size; };
    std::vector<uint8_t> crowd(size / dc6_frame_header_size + 1, 0);  // frames in each bucket, up to 2
    for (int64_t i = 0; i < count; ++i) crowd[bucket(i)] = std::min<uint8_t>(crowd[bucket(i)] + 1, 2);
    const auto crowded_at = std::find(crowd.begin(), crowd.end(), 2);
    const size_t first_crowded = static_cast<size_t>(crowded_at - crowd.begin());
    std::vector<frame_key> keys;
    keys.reserve(static_cast<size_t>(std::count(crowd.begin(), crowded_at, 1)) + 2);
    crowd = {};
    frame_key crowded[2] = {~frame_key(0), ~frame_key(0)};  // the two first of the first crowded bucket
    for (int64_t i = 0; i < count; ++i) {
        const size_t b = bucket(i);
        if (b < first_crowded) {
            keys.push_back(t.key(i));
        } else if (b == first_crowded) {
            const frame_key k = t.key(i);
            if (k < crowded[0]) crowded[1] = crowded[0], crowded[0] = k;
            else if (k < crowded[1]) crowded[1] = k;
        }
    }
    if (crowded[1] != ~frame_key(0)) keys.insert(keys.end(), crowded, crowded + 2);
    std::sort(keys.begin(), keys.end());
    return sweep_in_file_order(t, static_cast<int64_t>(keys.size()),
                               [&](int64_t k) { return key_frame(keys[static_cast<size_t>(k)]); });
}

dc6_fault check_dc6_structure(const uint8_t* file, size_t size, std::vector<dc6_frame>& frames) {
    frames.clear();
    dc6_fault fault;
    const auto at_fault = [&](dc6_fault_kind kind, int64_t frame) {
        fault.kind = kind;
        fault.frame = frame;
        return fault;
    };
    if (size < dc6_header_size) return at_fault(dc6_fault_kind::short_header, 0);
    const dc6_header header = read_dc6_header(file);
    if (header.directions < 0 || header.frames_per_dir < 0) return at_fault(dc6_fault_kind::negative_count, 0);
    const int64_t count = static_cast<int64_t>(header.directions) * header.frames_per_dir;
    if (count > static_cast<int64_t>((size - dc6_header_size) / dc6_pointer_size))
        return at_fault(dc6_fault_kind::table_past_end, 0);
    // Each frame on its own first, storing nothing: a table may list far
    // more frames than the file can hold apart.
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
    }
    const frame_overlap overlap = find_frame_overlap(file, size, count);
    if (overlap.frame >= 0) {
        fault.other = overlap.other;
        return at_fault(dc6_fault_kind::overlap, overlap.frame);
    }
    // Frames apart: at most one per 32 bytes of the file.
    frames.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        const size_t offset = static_cast<size_t>(dc6_frame_offset(file, i));
        frames.push_back({read_dc6_frame_header(file + offset), offset + dc6_frame_header_size});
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
