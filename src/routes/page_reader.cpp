// Splitting a DC6 file into its pages.  The file does not mark where a page
// begins: a row of blocks ends at a frame narrower than 256 pixels (or one of
// another height, which then starts the next row), and a page ends at a row
// less than 256 high (or one of another width, which then starts the next
// page).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/run_state.h"
#include "imaging/imaging.h"
#include "routes/dc6_load.h"
#include "routes/dc6_reader.h"
#include "routes/dc6_writer.h"

page_entry page_table[max_pages];
int page_count = 0;

void group_pages(const std::vector<dc6_frame>& list) {
    const int64_t frames = static_cast<int64_t>(list.size());
    auto frame = [&](int64_t j) { return list[static_cast<size_t>(j)].header; };

    std::memset(page_table, 0, sizeof page_table);
    page_count = 0;
    int64_t j = 0;
    while (j < frames) {
        const int64_t first = j;
        int64_t page_width = 0, page_height = 0;
        bool page_ends = false;
        while (!page_ends) {
            // One row of blocks: frames of one height, the last one narrower
            // than 256 or the direction's last.
            const int64_t row_start = j;
            int64_t row_width = 0, row_height = 0;
            for (;;) {
                const dc6_frame_header f = frame(j);
                if (row_height != 0 && f.height != row_height) break;  // starts the next row
                row_width += f.width;
                row_height = f.height;
                ++j;
                if (f.width != dc6_block_size || j == frames) break;
            }
            if (page_height == 0) {
                page_width = row_width;
            } else if (row_width != page_width) {
                j = row_start;  // this row starts the next page
                break;
            }
            page_height += row_height;
            page_ends = row_height != dc6_block_size || j == frames;
        }
        if (page_count == max_pages) fail("unexpected error : dc6 should have at most 256 pages\n");
        // Sizes past 32 bits stay too large to create instead of wrapping.
        page_table[page_count++] = {static_cast<int32_t>(std::min<int64_t>(page_width, INT32_MAX)),
                                    static_cast<int32_t>(std::min<int64_t>(page_height, INT32_MAX)),
                                    static_cast<int32_t>(first)};
    }
}

void read_dc6_pages(const char* name) {
    // The header allows one direction only: the table is its frames.
    const std::vector<dc6_frame> frames = report_dc6_header(dc6_data, name);
    if (frames.empty()) fail_no_width();  // no page, as no image
    const dc6_pixel_codec codec = run_pixel_codec();
    group_pages(frames);
    for (int p = 0; p < page_count; ++p) {
        const page_entry& page = page_table[p];
        say("   image to create : %i * %i pixels\n", page.width, page.height);
        const char* path = make_output_path(name, output_suffix(name, 1, p + 1).c_str());
        refuse_writing_over(path, name);
        dc6_image_sink sink;
        begin_dc6_image_sink(sink, page.width, page.height, codec.transparent);
        dc6_source source;
        open_dc6_source(source, dc6_data, frames, page.first_frame, page.width, page.height, codec, name);
        write_dc6_source_image(source, sink, path, nullptr);
    }
}
