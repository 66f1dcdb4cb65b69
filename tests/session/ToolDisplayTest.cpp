// zvtool display layout, filter and point at a shell: the documented JSON in and out, and malformed input exits 2.
#include <gtest/gtest.h>

#include "CvShared/CryptoInterop.h"

namespace {

interop::Outcome tool(const std::string& arguments, const std::string& input = "")
{
    return interop::run(std::string("'").append(interop::zvtool()) + "' display " + arguments + " 2>/dev/null", input);
}

const char* kModes
    = R"([{"id": 1, "pw": 1920, "ph": 1080, "w": 1920, "h": 1080, "hz": 60, "bpp": 0, "scale": 1.0, "interlaced": false},
 {"id": 2, "pw": 1920, "ph": 1080, "w": 1920, "h": 1080, "hz": 30.0, "bpp": 0, "scale": 1.0, "interlaced": false},
 {"id": 3, "pw": 1280, "ph": 720, "w": 1280, "h": 720, "hz": 50, "bpp": 0, "scale": 1.0, "interlaced": true}])";

} // namespace

TEST(ToolDisplayTest, LayoutFilterAndPoint)
{
    const struct {
        const char* arguments;
        const char* input;
        const char* output;
    } cases[] = {
        { "layout",
            R"({"displays": [{"id": 7, "logical": [0, 0, 1440, 900], "scale": 2.0},
                {"id": 8, "logical": [1440, 0, 1920, 1080], "scale": 1}]})",
            R"({"main": 7, "physical": [0, 0, 4800, 1800], "logical": [0, 0, 3360, 1080], "displays": [)"
            R"({"id": 7, "physical": [0, 0, 2880, 1800], "logical": [0, 0, 1440, 900], "current": 0, "modes": []}, )"
            R"({"id": 8, "physical": [2880, 0, 1920, 1080], "logical": [1440, 0, 1920, 1080], "current": 0, )"
            R"("modes": []}]})"
            "\n" },
        { "layout", R"({"displays": []})",
            R"({"main": 0, "physical": [0, 0, 0, 0], "logical": [0, 0, 0, 0], "displays": []})"
            "\n" },
        { "filter 1", kModes, "1\n" },
        { "filter 2", kModes, "1,2\n" },
        { "filter 3", kModes, "1,3\n" },
        { "point 2879 10",
            R"({"main": 7, "displays": [{"id": 7, "physical": [0, 0, 2880, 1800], "logical": [0, 0, 1440, 900],
                "current": 5, "modes": [{"id": 5, "pw": 2880, "ph": 1800, "w": 1440, "h": 900, "hz": 60, "bpp": 0,
                "scale": 2.0, "interlaced": false}]}]})",
            "point 1439 5\n" },
        { "point 2880 10",
            R"({"displays": [{"id": 7, "physical": [0, 0, 2880, 1800], "logical": [0, 0, 1440, 900],
                "current": 5, "modes": []}]})",
            "none\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        interop::Outcome outcome = tool(c.arguments, c.input);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.output, c.output);
    }
}

TEST(ToolDisplayTest, MalformedInputExitsTwo)
{
    const struct {
        const char* arguments;
        const char* input;
    } cases[] = {
        { "layout", "[]" },
        { "layout", R"({"displays": [{"id": -1, "logical": [0, 0, 1, 1], "scale": 1}]})" },
        { "layout", R"({"displays": [{"id": 1, "logical": [0, 0, 1], "scale": 1}]})" },
        { "layout", R"({"displays": [{"id": 1, "logical": [0, 0, 1, 1], "scale": "2"}]})" },
        { "filter", kModes },
        { "filter x", kModes },
        { "filter 1", R"([{"id": 1}])" },
        { "filter 1", "not json" },
        { "point 1", "{}" },
        { "point 1 2", R"({"displays": [{"id": 1}]})" },
        { "bogus", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.arguments) + " " + c.input);
        EXPECT_EQ(tool(c.arguments, c.input).status, 2);
    }
}

TEST(ToolDisplayTest, LayoutRefusesMoreDisplaysThanADesktopHas)
{
    std::string input = R"({"displays": [)";
    for (int i = 0; i < 17; ++i)
        input += std::string(i ? ", " : "") + R"({"id": )" + std::to_string(i)
            + R"(, "logical": [0, 0, 10, 10], "scale": 2})";
    input += "]}";
    EXPECT_EQ(tool("layout", input).status, 2);
}
