// The single-image route to DC6: internal_image as base_name + ".dc6".
#include "base/run_state.h"
#include "imaging/imaging.h"
#include "routes/dc6_writer.h"

void write_dc6_single(const char* name) {
    output_file out;
    open_output(out, make_output_path(name, ".dc6"), "can't create %s\n", "can't write %s: %s\n");
    const int across = blocks_across(internal_image->width), down = blocks_across(internal_image->height);
    const int32_t count = across * down;
    std::vector<int32_t> table = allocate_pointer_table(count, count);
    write_dc6_start(out, 1, count, table.size());
    write_frames(out, table, 0);
    write_pointer_table(out, table, table.size());
    close_output(out);
    say_encoded(name);
}

void say_encoded(const char* name) {
    say("%s :\n   image of %i * %i pixels has been dc6-encoded into %i * %i frames\n", name, internal_image->width,
        internal_image->height, blocks_across(internal_image->width), blocks_across(internal_image->height));
}
