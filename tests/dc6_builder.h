// Building DC6 files byte by byte for tests, laid out as the writers lay
// them out: header, table, then the frames one after another.
#pragma once

#include <cstdint>
#include <vector>

struct test_frame {
    int32_t width, height;
    std::vector<uint8_t> run_data;  // without the terminator
};

// A file of one direction holding `frames` (empty run data is fine: the
// frame draws nothing).  `directions` goes in the header as given; the table
// always has directions x frame count entries, of which the first are filled.
std::vector<uint8_t> build_dc6(const std::vector<test_frame>& frames, int32_t directions = 1);

// Frames of the given sizes with empty run data.
std::vector<test_frame> frames_of_sizes(const std::vector<std::pair<int32_t, int32_t>>& sizes);
