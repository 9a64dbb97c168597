// A page too large for the working image (65535 pixels each way, 16384 x
// 16384 in all) is refused with "can't create internal truecolor image"
// before it is drawn, and the pages before it stay written (the single
// route's limits are in test_dc6_reader.cpp).  The file is built in code
// (dc6_builder): frames with empty run data draw nothing, so only the sizes
// count.
#include <gtest/gtest.h>

#include "dc6_builder.h"
#include "test_support.h"

namespace {

const std::string cannot_create = "can't create internal truecolor image\n";

// A row of blocks `blocks` frames of 256 wide and one of `last` wide, all
// `height` high: (256 * blocks + last) x height.
std::vector<std::pair<int32_t, int32_t>> wide_row(int blocks, int32_t last, int32_t height) {
    std::vector<std::pair<int32_t, int32_t>> sizes(static_cast<size_t>(blocks), {256, height});
    sizes.push_back({last, height});
    return sizes;
}

}  // namespace

TEST(DamagedDc6, PageTooLargeIsRefusedAfterTheEarlierPages) {
    // Page 1 is one 5 x 5 frame (lower than 256, so the page ends); page 2
    // is a row 65537 pixels wide.
    std::vector<std::pair<int32_t, int32_t>> sizes = {{5, 5}};
    for (const auto& s : wide_row(256, 1, 1)) sizes.push_back(s);
    scratch_dir dir;
    write_file(dir / "big.dc6", build_dc6(frames_of_sizes(sizes)));
    const tool_run r = run_tool({"big.dc6", "-page"}, dir.path);
    EXPECT_EQ(r.status, 1);
    const std::string tail = "   image to create : 5 * 5 pixels\n"
                             "   image to create : 65537 * 1 pixels\n" +
                             cannot_create;
    EXPECT_EQ(output_tail(r.output, tail.size()), tail) << r.output;
    EXPECT_TRUE(file_exists(dir / "big_dir001_page001_NEW.pcx"));
    EXPECT_FALSE(file_exists(dir / "big_dir001_page002_NEW.pcx"));
}
