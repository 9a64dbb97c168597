// The single-image route to DC6: an image file as base_name + ".dc6", its
// rows streamed from the source into the frames band by band.
#include "base/run_state.h"
#include "imaging/imaging.h"
#include "routes/dc6_writer.h"

void write_dc6_single(const char* name) {
    image_source source;
    // Damage found in the rows part way ends the run with the same message;
    // the output is then never put in place, so the earlier file stays.
    if (open_image_source(name, run_pixel_codec().transparent, source) != load_status::loaded)
        fail("can't load %s\n", name);
    write_dc6_image(name, source);
}

void write_dc6_image(const char* name, image_source& source) {
    const char* path = make_output_path(name, output_suffix(name).c_str());
    refuse_writing_over(path, name);
    output_file out;
    open_output(out, path, "can't create %s\n", "can't write %s: %s\n");
    const int across = blocks_across(source.width), down = blocks_across(source.height);
    const int32_t count = across * down;
    std::vector<int32_t> table = allocate_pointer_table(count, count);
    write_dc6_start(out, 1, count, table.size());
    if (write_frames(out, table, 0, source, run_pixel_codec()) < 0) fail("can't load %s\n", name);
    release_behind(source.file);
    write_pointer_table(out, table, table.size());
    close_output(out);
    say_encoded(name, source.width, source.height);
}
