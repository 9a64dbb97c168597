// Gathering a numbered set of page images, base_name + "_dir%03i_page%03i.pcx"
// (".png" with -png) with directions and pages counted from 1, into one DC6
// file.  Each page is cut into blocks like a single image; frames run on
// from page to page.  The header's frames_per_dir holds the total frame
// count T over all directions, and the table has directions x T entries of
// which the first T are filled.
#include <cstdio>
#include <vector>

#include "base/run_state.h"
#include "imaging/imaging.h"
#include "routes/dc6_writer.h"

constexpr int max_directions = 256;
constexpr int max_pages_per_direction = 256;

static const char* page_path(const char* name, int direction, int page) {
    return make_output_path(name, page_suffix(direction, page, image_extension()).c_str());
}

static int64_t block_count(int width, int height) { return int64_t(blocks_across(width)) * blocks_across(height); }

void write_dc6_pages(const char* name) {
    // Probe: a missing page ends its direction, a direction without a first
    // page ends the set.  A page that exists but cannot be loaded, or that
    // is the DC6 file by another name, is an error, before anything is
    // written.  Each page is opened, which checks its headers and, for a
    // PCX page, walks its codes to find where every scan line starts; a PNG
    // page's image data is then inflated and its rows decoded into scratch
    // (check_source_rows).  So no page can fail later for its data.
    const std::string output = make_output_path(name, output_suffix(name).c_str());
    const file_identity written = identify_file(output.c_str());
    const dc6_pixel_codec codec = run_pixel_codec();
    int pages_in_direction[max_directions + 1] = {};
    std::vector<int64_t> page_blocks;  // the blocks of each page, in the order they are coded
    int directions = 0;
    int64_t total_frames = 0;
    for (int d = 1; d <= max_directions; ++d) {
        int p = 1;
        for (; p <= max_pages_per_direction; ++p) {
            const char* path = page_path(name, d, p);
            image_source page;
            const load_status status = open_image_source(path, codec.transparent, page);
            if (status == load_status::missing) break;
            refuse_writing_over(output.c_str(), written, path);
            if (status == load_status::damaged || !check_source_rows(page)) fail("can't load %s\n", path);
            page_blocks.push_back(block_count(page.width, page.height));
            total_frames += page_blocks.back();
        }
        pages_in_direction[d] = p - 1;
        if (p == 1) break;
        directions = d;
    }
    // Nothing to convert: leave any existing output alone.
    if (directions == 0) fail("can't load %s\n", page_path(name, 1, 1));

    std::vector<int32_t> table = allocate_pointer_table(total_frames, directions * total_frames);

    output_file out;
    open_output(out, output.c_str(), "can't create %s\n", "can't write %s: %s\n");
    write_dc6_start(out, directions, static_cast<int32_t>(total_frames), table.size());
    int k = 0;
    size_t counted = 0;
    for (int d = 1; d <= directions; ++d) {
        for (int p = 1; p <= pages_in_direction[d]; ++p) {
            const char* path = page_path(name, d, p);
            image_source page;
            // A page changed since the probe so that it no longer gives the
            // blocks the header counts for it: refused as it is found.
            if (open_image_source(path, codec.transparent, page) != load_status::loaded ||
                block_count(page.width, page.height) != page_blocks[counted++])
                fail("can't load %s\n", path);
            k = write_frames(out, table, k, page, codec);
            if (k < 0) fail("can't load %s\n", path);
            release_behind(page.file);
            say_encoded(path, page.width, page.height);
        }
    }
    write_pointer_table(out, table, static_cast<size_t>(total_frames));
    close_output(out);
}
