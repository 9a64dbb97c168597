#include "dc6/dc6_file.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/file_io.h"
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

static std::string format_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
static std::string format_error(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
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
    return {};
}

// The structure check has put the table, every frame header and its run
// data inside the file.
static bool every_frame_fits(const uint8_t* file, int pixel_bytes) {
    const dc6_header header = read_dc6_header(file);
    const int64_t frames = static_cast<int64_t>(header.directions) * header.frames_per_dir;
    for (int64_t i = 0; i < frames; ++i) {
        const uint8_t* at = file + dc6_frame_offset(file, i);
        const dc6_frame_header frame = read_dc6_frame_header(at);
        if (!dc6_run_data_fits(at + dc6_frame_header_size, static_cast<size_t>(frame.length), frame.width,
                               frame.height, pixel_bytes))
            return false;
    }
    return true;
}

int dc6_likely_pixel_bytes(const uint8_t* file, int format) {
    const int given = dc6_pixel_orders[format].bytes;
    const int other = given == 3 ? 4 : 3;
    return every_frame_fits(file, other) && !every_frame_fits(file, given) ? other : 0;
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
