// zvtool ngl draw against golden PNGs (ImageMagick's compare: a channel may differ by 2, a few
// pixels by more), and the text commands' outputs and refusals.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "CvShared/PlistTestSupport.h"

namespace {

std::string tool()
{
    return std::getenv("ZVTOOL");
}

std::string source(const std::string& path)
{
    return std::string(std::getenv("ZV_SOURCE_DIR")) + "/tests/ngl/" + path;
}

std::string run(const std::string& command, int& status)
{
    std::string out;
    status = plisttest::runCommand(command, out);
    return out;
}

TEST(ToolNGLTextTest, DrawingsMatchTheirGoldens)
{
    struct Case {
        const char* name;
        int width, height;
    } cases[] = { { "shapes", 120, 120 }, { "gradients", 120, 120 }, { "rrects", 120, 120 }, { "text", 240, 120 } };
    std::string folder = testing::TempDir();
    for (const auto& c : cases) {
        std::string out = folder + "/zv-draw-" + c.name + ".png";
        int status = 0;
        std::string error = run(tool() + " ngl draw " + std::to_string(c.width) + " " + std::to_string(c.height) + " "
                + out + " < " + source(std::string("golden/") + c.name + ".txt") + " 2>&1",
            status);
        ASSERT_EQ(status, 0) << c.name << ": " << error;
        // Pixels further apart than 2 of 255 in some channel, counted by compare on stderr.
        std::string count = run("compare -metric AE -fuzz 0.8% " + out + " "
                + source(std::string("golden/") + c.name + ".png") + " null: 2>&1",
            status);
        ASSERT_NE(status, 2) << c.name << ": " << count;
        EXPECT_LE(std::atof(count.c_str()), 8) << c.name << " differs in " << count << " pixels";
    }
}

TEST(ToolNGLTextTest, TextCommandsPrintFourDecimals)
{
    int status = 0;
    std::string widths = run(tool() + " ngl text-width --font Helvetica --size 20 fi", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(widths, "7.0410\n5.5566\n"); // DejaVu Sans: 721 and 569 of 2048 units
    std::string font = run(tool() + " ngl font --font Helvetica --size 20.48 --style 1 --fixed", status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(font.find("name=Helvetica\nsize=20.4800\nstyle=1\nascent=19.0100\ndescent=4.8300\n"), std::string::npos)
        << font;
    EXPECT_NE(font.find("characterWidth="), std::string::npos);
    EXPECT_NE(font.find("lineHeight=25.0000"), std::string::npos) << font;
    std::string measured = run(tool() + " ngl text-measure --font Helvetica --size 12 ''", status);
    EXPECT_EQ(measured, "0.0000 0.0000\n");
}

TEST(ToolNGLTextTest, BadArgumentsAndLinesExitTwo)
{
    const char* commands[] = {
        "ngl text-width --size 12 x",
        "ngl text-width --font Helvetica --size abc x",
        "ngl text-width --font Helvetica --size 12 --style 4 x",
        "ngl text-measure --font Helvetica --size 12 --max 10 x",
        "ngl draw 0 10 /dev/null < /dev/null",
        "ngl draw 10 10 /dev/null <<< 'rect 1 2 3'",
        "ngl draw 10 10 /dev/null <<< 'text 1 2 no font yet'",
    };
    for (const char* command : commands) {
        int status = 0;
        run("bash -c \"" + tool() + " " + command + "\" 2>/dev/null", status);
        EXPECT_EQ(status, 2) << command;
    }
}

} // namespace
