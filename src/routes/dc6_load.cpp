/*
 * Loads a DC6 file into memory, reports and checks its header, words each structural fault, and
 * picks the single-image or page route. A failure anywhere here ends the run through fail, so
 * callers get no error code and code after a check can rely on it. Header values are printed
 * before they are judged, and the frame list is handed back only once the structure check has
 * found no fault. The route reads the file already held in dc6_data, so loading must come first.
 */
#include "routes/dc6_load.h"

#include <cinttypes>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "imaging/imaging.h"
#include "routes/dc6_reader.h"

void load_dc6_file(const char* path, byte_buffer& out) {
    const std::string cut_message = std::string("can't open dc6 file \"") + path + "\"\n";
    // Only ok returns to the caller. The other cases need no break because fail does not come
    // back, so a new status must also end in return or fail.
    switch (read_whole_file(path, dc6_max_file_size, out, cut_message.c_str())) {
        case read_status::ok: return;
        case read_status::too_large: fail("error : %s is larger than a dc6 file can be (2 GiB)\n", path);
        case read_status::no_memory:
            fail("not enough mem (%li) for loading \"%s\" in mem", static_cast<long>(out.size), path);
        case read_status::cannot_open:
        case read_status::read_error: fail("can't open dc6 file \"%s\"\n", path);
    }
}

// Read with a -format of the wrong pixel size, pixel bytes are taken for
// codes and a literal run soon goes past the end of the file.  When the
// frames parse with the other size, the message asks about its codes.
static std::string other_format_hint(int pixel_bytes) {
    // Zero means no other pixel size is suggested, and the message then ends without a question.
    if (pixel_bytes == 0) return {};
    std::vector<const char*> names;
    for (const dc6_pixel_order& order : dc6_pixel_orders)
        if (order.bytes == pixel_bytes) names.push_back(order.name);
    std::string hint = "; was the file written with -format ";
    // The first name is tested before the last, so a lone name gets no separator. Three names A,
    // B, C give "A, B or C".
    for (size_t i = 0; i < names.size(); ++i)
        hint += std::string(i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return hint + "?";
}

void fail_dc6_fault(const dc6_fault& fault, const char* name) {
    const int64_t i = fault.frame;
    switch (fault.kind) {
        case dc6_fault_kind::none: break;
        case dc6_fault_kind::short_header: fail("error : %s is too short for a dc6 header\n", name);
        case dc6_fault_kind::negative_count: fail("error : %s has a negative frame count\n", name);
        case dc6_fault_kind::table_past_end:
            fail("error : the frame pointer table of %s runs past the end of the file\n", name);
        case dc6_fault_kind::frame_outside:
            fail("error : frame %" PRId64 " of %s starts outside the file (offset %" PRId64 ")\n", i, name,
                 fault.offset);
        case dc6_fault_kind::frame_size:
            fail("error : frame %" PRId64 " of %s has a size of %i * %i pixels (1 to 256 each way)\n", i, name,
                 fault.width, fault.height);
        case dc6_fault_kind::frame_past_end:
            fail("error : frame %" PRId64 " of %s runs past the end of the file\n", i, name);
        case dc6_fault_kind::shared_data:
            fail("error : frame %" PRId64 " of %s shares its data with another frame\n", i, name);
        case dc6_fault_kind::overlap:
            fail("error : frame %" PRId64 " of %s overlaps frame %" PRId64 "\n", i, name, fault.other);
        case dc6_fault_kind::literal_past_end:
            // The offset counts from the start of the file, since fail_literal is given run_start
            // plus the scan's bad_offset. The hint's temporary string lives until fail has been
            // called, which keeps its c_str() valid.
            fail("error : frame %" PRId64 " of %s has a literal run past the end of the file (at offset %zu)%s\n", i,
                 name, static_cast<size_t>(fault.offset), other_format_hint(fault.likely_pixel_bytes).c_str());
    }
    // Only faults found come here: none (or a value outside the kinds) is a
    // caller's mistake, still ended as a failure.
    fail("unexpected error : no fault to report in %s\n", name);
}

std::vector<dc6_frame> report_dc6_header(const byte_buffer& file, const char* name) {
    // Must precede read_dc6_header, which is given only the data pointer and no size.
    if (file.size < dc6_header_size) fail_dc6_fault({dc6_fault_kind::short_header}, name);
    const dc6_header h = read_dc6_header(file.data());
    say("   version        = %li\n", static_cast<long>(h.version));
    say("   unknown1       = %li\n", static_cast<long>(h.unknown1));
    say("   unknown2       = %li\n", static_cast<long>(h.unknown2));
    say("   termination    = 0x%02X 0x%02X 0x%02X 0x%02X\n", h.termination[0], h.termination[1], h.termination[2],
        h.termination[3]);
    say("   directions     = %li\n", static_cast<long>(h.directions));
    say("   frames per dir = %li\n", static_cast<long>(h.frames_per_dir));
    // The termination bytes and frames_per_dir are printed above but not compared here. Exactly
    // one direction is accepted, which is why group_pages takes a plain frame list.
    if (h.version != dc6_version || h.unknown1 != dc6_unknown1 || h.unknown2 != dc6_unknown2 || h.directions != 1)
        fail("not an expected dc6 :\n");
    std::vector<dc6_frame> frames;
    const dc6_fault fault = check_dc6_structure(file.data(), file.size, frames);
    if (fault.kind != dc6_fault_kind::none) fail_dc6_fault(fault, name);
    return frames;
}

void convert_dc6_data(const char* name) {
    say("%s :\n", name);
    if (page_mode) {
        read_dc6_pages(name);
    } else {
        read_dc6_single(name);
    }
}
