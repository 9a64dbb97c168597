// Rebuilding images from the DC6 file in dc6_data.
#pragma once

#include <cstdint>

// The name of the DC6 file being read, for messages.
extern const char* dc6_name;

// The grid of blocks one image's frames form.
struct image_grid {
    int64_t width, height;
};

// Draws the frame at pointer-table entry `frame` with its left column at
// `left` and its bottom row at `bottom`; fails naming the frame when its run
// data would read past the end of the file.
void decode_frame(int64_t frame, int64_t left, int64_t bottom);

// Draws the frames from table entry k on into internal_image, block by
// block: each row of blocks is placed right below the previous one, as high
// as its frames.  Never reads past the last frame.
void decode_grid(int64_t k, int64_t width, int64_t height);

// Reports every frame, finds the image's size, and rebuilds it into
// internal_image.
void read_dc6_single(const char* name);

// The size of the image the frames form; fails with "error, can't find
// width of the image" when they do not form one.  Prints the frame reports
// when `report` is set.
image_grid find_image_size(bool report);

// Pages of one direction, as found from the frames' sizes.
struct page_entry {
    int32_t width, height, first_frame;
};
constexpr int max_pages = 256;
extern page_entry page_table[max_pages];
extern int page_count;

void group_pages(int direction);
void read_dc6_pages(const char* name);
