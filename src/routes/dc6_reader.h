// Rebuilding images from the DC6 file in dc6_data as PCX files, or PNG
// files with -png.
#pragma once

#include <cstdint>
#include <vector>

#include "dc6/dc6_file.h"
#include "routes/dc6_source.h"

// The grid of blocks one image's frames form.
struct image_grid {
    int64_t width, height;
};

// Reports every frame, finds the image's size, and rebuilds it as
// base_name + "_NEW.pcx" (or "_NEW.png").
void read_dc6_single(const char* name);

// Ends the run with "error, can't find width of the image": the frames
// form no image.
[[noreturn]] void fail_no_width();

// The size of the image the frames form; fails with fail_no_width when
// they do not form one.  `width_given` is -width's value (0 when not
// given), for frames all 256 wide.  Prints the frame reports when `report`
// is set.
image_grid find_image_size(const std::vector<dc6_frame>& frames, int32_t width_given, bool report);

// Pages of the direction, as found from the frames' sizes.
struct page_entry {
    int32_t width, height, first_frame;
};
constexpr int max_pages = 256;
extern page_entry page_table[max_pages];
extern int page_count;

// page_table and page_count from the frames of the file's one direction.
void group_pages(const std::vector<dc6_frame>& frames);
void read_dc6_pages(const char* name);
