// The run sequence as the user sees it: messages and exit status.
#include <gtest/gtest.h>

#include "test_support.h"

static const std::string banner = "\ntilewright v 1.00\n=================\n";

TEST(RunSequence, NoArgumentPrintsUsage) {
    scratch_dir dir;
    const tool_run r = run_tool({}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output,
              banner +
                  "syntaxe : tilewright <file> [-trans <code>] [-format <format>] [-page]\n\n"
                  "    <file>   can be a DC6 or an image (BMP, LBM, TGA, PCX)\n"
                  "    <code>   background color (RRGGBB in hexa), default pink (FF00FF)\n"
                  "    <format> can be RGB, BGR, RGBZ, BGRZ, ZRGB or ZBGR (default BGR)\n"
                  "    -page is for dc6 with pages");
}
