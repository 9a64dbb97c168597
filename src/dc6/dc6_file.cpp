#include "dc6/dc6_file.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

#include "app/file_io.h"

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

static std::string format_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
static std::string format_error(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Two frames whose extents (header and run data, 32 + length bytes from the
// offset in the table) overlap: `frame` is the later-listed of the first such
// pair in file order, `other` the one it overlaps; frame -1 when none do.
// Frames listed in file order, as the writers lay them out, are checked in
// one pass; others are sorted by offset first.
struct frame_overlap {
    int64_t frame = -1, other = -1;
};

static frame_overlap find_frame_overlap(const uint8_t* file, int64_t frames) {
    const auto extent_end = [file](int64_t i) {
        const int64_t offset = dc6_frame_offset(file, i);
        return offset + int64_t(dc6_frame_header_size) + read_dc6_frame_header(file + offset).length;
    };
    bool in_file_order = true;
    for (int64_t i = 1; i < frames && in_file_order; ++i)
        in_file_order = dc6_frame_offset(file, i - 1) <= dc6_frame_offset(file, i);
    std::vector<uint32_t> sorted;
    if (!in_file_order) {
        sorted.resize(static_cast<size_t>(frames));
        std::iota(sorted.begin(), sorted.end(), 0u);
        std::sort(sorted.begin(), sorted.end(), [file](uint32_t a, uint32_t b) {
            const int32_t oa = dc6_frame_offset(file, a), ob = dc6_frame_offset(file, b);
            return oa != ob ? oa < ob : a < b;
        });
    }
    const auto nth = [&](int64_t k) { return in_file_order ? k : int64_t(sorted[static_cast<size_t>(k)]); };
    // The frame reaching furthest so far: every later start must lie past it.
    int64_t reach = 0;
    for (int64_t k = 1; k < frames; ++k) {
        const int64_t i = nth(k), r = nth(reach);
        if (dc6_frame_offset(file, i) < extent_end(r)) return {std::max(i, r), std::min(i, r)};
        if (extent_end(i) > extent_end(r)) reach = k;
    }
    return {};
}

std::string dc6_structure_error(const uint8_t* file, size_t size, const char* name) {
    if (size < dc6_header_size) return format_error("error : %s is too short for a dc6 header\n", name);
    const dc6_header header = read_dc6_header(file);
    if (header.directions < 0 || header.frames_per_dir < 0)
        return format_error("error : %s has a negative frame count\n", name);
    const int64_t frames = static_cast<int64_t>(header.directions) * header.frames_per_dir;
    if (frames > static_cast<int64_t>((size - dc6_header_size) / dc6_pointer_size))
        return format_error("error : the frame pointer table of %s runs past the end of the file\n", name);
    uint64_t total_length = 0;
    for (int64_t i = 0; i < frames; ++i) {
        const int64_t offset = dc6_frame_offset(file, i);
        if (offset < 0 || static_cast<uint64_t>(offset) + dc6_frame_header_size > size)
            return format_error("error : frame %" PRId64 " of %s starts outside the file (offset %" PRId64 ")\n", i,
                                name, offset);
        const dc6_frame_header frame = read_dc6_frame_header(file + offset);
        if (frame.width < 1 || frame.width > dc6_block_size || frame.height < 1 || frame.height > dc6_block_size)
            return format_error("error : frame %" PRId64 " of %s has a size of %i * %i pixels (1 to 256 each way)\n",
                                i, name, frame.width, frame.height);
        if (frame.length < 0 ||
            static_cast<uint64_t>(offset) + dc6_frame_header_size + static_cast<uint64_t>(frame.length) > size)
            return format_error("error : frame %" PRId64 " of %s runs past the end of the file\n", i, name);
        total_length += static_cast<uint64_t>(frame.length);
        if (total_length > size)
            return format_error("error : frame %" PRId64 " of %s shares its data with another frame\n", i, name);
    }
    const frame_overlap overlap = find_frame_overlap(file, frames);
    if (overlap.frame >= 0)
        return format_error("error : frame %" PRId64 " of %s overlaps frame %" PRId64 "\n", overlap.frame, name,
                            overlap.other);
    return {};
}

void load_dc6_file(const char* path, byte_buffer& out) {
    switch (read_whole_file(path, dc6_max_file_size, out)) {
        case read_status::ok: return;
        case read_status::too_large: fail("error : %s is larger than a dc6 file can be (2 GiB)\n", path);
        case read_status::no_memory:
            fail("not enough mem (%li) for loading \"%s\" in mem", static_cast<long>(out.size), path);
        case read_status::cannot_open:
        case read_status::read_error: fail("can't open dc6 file \"%s\"\n", path);
    }
}

void report_dc6_header(const byte_buffer& file, const char* name) {
    if (file.size < dc6_header_size) fail("error : %s is too short for a dc6 header\n", name);
    const dc6_header h = read_dc6_header(file.data());
    say("   version        = %li\n", static_cast<long>(h.version));
    say("   unknown1       = %li\n", static_cast<long>(h.unknown1));
    say("   unknown2       = %li\n", static_cast<long>(h.unknown2));
    say("   termination    = 0x%02X 0x%02X 0x%02X 0x%02X\n", h.termination[0], h.termination[1], h.termination[2],
        h.termination[3]);
    say("   directions     = %li\n", static_cast<long>(h.directions));
    say("   frames per dir = %li\n", static_cast<long>(h.frames_per_dir));
    if (h.version != dc6_version || h.unknown1 != dc6_unknown1 || h.unknown2 != dc6_unknown2 || h.directions != 1)
        fail("not an expected dc6 :\n");
    const std::string error = dc6_structure_error(file.data(), file.size, name);
    if (!error.empty()) fail("%s", error.c_str());
}
