// zvtool session at a shell: framebuffer scripts give the documented pixels and rectangles, the
// connection information follows its steps, and malformed input exits 2.
#include <gtest/gtest.h>

#include "CvShared/CryptoInterop.h"

namespace {

interop::Outcome tool(const std::string& arguments, const std::string& input = "")
{
    return interop::run(std::string("'").append(interop::zvtool()) + "' session " + arguments + " 2>/dev/null", input);
}

} // namespace

TEST(ToolSessionTest, FramebufferScripts)
{
    const struct {
        const char* what;
        const char* arguments;
        const char* script;
        const char* output;
    } cases[] = {
        { "fill16 into RGBA32", "fb RGBA32 2 1", "fill16 F800 0 0 1 1\ndump\n",
            "pixels RGBA32 2 1 ff0000ff00000000\n" },
        { "fill8 into BGRA32", "fb BGRA32 1 1", "fill8 FF 0 0 1 1\ndump\n", "pixels BGRA32 1 1 c0e0e0ff\n" },
        { "put8 into BGRA32 keeps red red", "fb BGRA32 1 1", "put8 0 0 1 1 07\ndump\n",
            "pixels BGRA32 1 1 0000e0ff\n" },
        { "put1 paints both", "fb RGB565 3 1", "put1 0 0 3 1 a0\ndump\n", "pixels RGB565 3 1 ffff0000ffff\n" },
        { "strided BGRA rows", "fb BGRA32 2 1", "putbgras 0 0 2 1 3 0102030405060708aaaaaaaa\ndump\n",
            "pixels BGRA32 2 1 0102030405060708\n" },
        { "format switch converts", "fb RGBA32 1 1", "fillrgba FF4080C0 0 0 1 1\nformat 3\ndump\n",
            "pixels RGB565 1 1 08c4\n" },
        { "dirty and scaled", "fb RGBA32 640 480",
            "dirty 10 10 5 5\ndirty 100 50 10 10\nrect\nclear\ndirty -4 -4 10 10\nrect\nscale 0.5\nscaled 1000 1000\n"
            "dirty 700 0 10 10\ndirty 5 5 0 5\nrect\n",
            "dirty 10 10 100 50\ndirty 0 0 10 10\nscaled 0 0 20 20\ndirty 0 0 10 10\n" },
        { "lent bitmap", "fb RGBA32 0 0 --source 2",
            "dump\nbitmap BGRA32 1 1\nformat 0\nfill32 11223344 0 0 1 1\ndump\n",
            "pixels - 0 0 -\npixels BGRA32 1 1 44332211\n" },
        { "failed resize", "fb RGBA32 4 4", "size 100000000 2\n", "size -1\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        interop::Outcome outcome = tool(c.arguments, c.script);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.output.substr(0, std::string(c.output).size()), c.output);
    }
}

// The tile codec repeats the block above; coordinates wrap at 16 bits as on the wire.
TEST(ToolSessionTest, TileFromAbove)
{
    interop::Outcome outcome = tool("fb RGB565 8 16", "fill16 1234 0 0 8 8\nabove 0 4\ndump\nabove 65536 8\ndump\n");
    EXPECT_EQ(outcome.status, 0);
    std::string block, zero;
    for (int i = 0; i < 64; ++i) {
        block += "3412";
        zero += "0000";
    }
    EXPECT_EQ(outcome.output, "pixels RGB565 8 16 " + block + zero + "\npixels RGB565 8 16 " + block + block + "\n");
}

TEST(ToolSessionTest, MalformedInputExitsTwo)
{
    const struct {
        const char* arguments;
        const char* script;
    } cases[] = {
        { "fb RGBX32 1 1", "" },
        { "fb RGBA32 1 1 --source 1", "" },
        { "fb RGBA32 1 1", "bogus\n" },
        { "fb RGBA32 1 1", "put32 0 0 2 2 00000000\n" },
        { "fb RGBA32 1 1", "put16 0 0 1 1 0\n" },
        { "fb RGBA32 1 1", "putrgbas 0 0 2 1 1 0000000000000000\n" },
        { "fb RGBA32 1 1", "fill8 100 0 0 1 1\n" },
        { "fb RGBA32 1 1", "dirty 1 2 3 x\n" },
        { "fb RGBA32 1 1", "scale nan\n" },
        { "info", "[1]" },
        { "info", "{\"steps\": [{\"op\": \"show\"}]}" },
        { "info", "{\"steps\": [{\"at\": 1, \"op\": \"jump\"}]}" },
        { "info", "{\"desktop\": [1, 2, 3]}" },
        { "info", "{" },
        { "units", "" },
        { "units size -1", "" },
        { "units rate fast", "" },
    };
    for (const auto& c : cases) {
        interop::Outcome outcome = tool(c.arguments, c.script);
        EXPECT_EQ(outcome.status, 2) << c.arguments << " / " << c.script;
    }
}

TEST(ToolSessionTest, InformationFollowsTheSteps)
{
    const std::string input = R"({"settings": {"name": "Studio", "address": "10.1.2.3"}, "desktop": [0, 0, 1280, 800],
        "steps": [
            {"at": 100, "op": "started"},
            {"at": 101, "op": "rates", "dict": {"kRemoteConnectionTotalBytesIn": 0, "kRemoteConnectionTotalBytesOut": 0}},
            {"at": 103, "op": "rates", "dict": {"kRemoteConnectionTotalBytesIn": 4096, "kRemoteConnectionTotalBytesOut": 2048,
                "kRemoteConnectionZVPRTT": 20, "kRemoteConnectionTransport": "UDP"}},
            {"at": 200, "op": "reconnectStarted"},
            {"at": 230, "op": "reconnectFinished"},
            {"at": 250, "op": "show"}
        ]})";
    interop::Outcome outcome = tool("info", input);
    ASSERT_EQ(outcome.status, 0);
    const char* expected
        = "{\"title\": \"Studio\", \"userName\": \"10.1.2.3\", \"duration\": 0.0, \"rateIn\": 0.0, \"rateOut\": 0.0, "
          "\"infoText\": \"Duration: 00:00\\nResolution: 1280x800\"}\n"
          "{\"title\": \"Studio\", \"userName\": \"10.1.2.3\", \"duration\": 1.0, \"rateIn\": 0.0, \"rateOut\": 0.0, "
          "\"infoText\": \"Duration: 00:01\\nResolution: 1280x800\\nBytes in/out: 0.0 KB / 0.0 KB\\nRate in/out: 0 "
          "B/s / 0 B/s\"}\n"
          "{\"title\": \"Studio\", \"userName\": \"10.1.2.3\", \"duration\": 3.0, \"rateIn\": 2048.0, \"rateOut\": "
          "1024.0, "
          "\"infoText\": \"Duration: 00:03\\nResolution: 1280x800\\nBytes in/out: 4.0 KB / 2.0 KB\\nRate in/out: 2.0 "
          "KB/s / 1.0 KB/s\\nRTT: 20 ms\\nTransport: UDP\"}\n";
    EXPECT_EQ(outcome.output.substr(0, std::string(expected).size()), expected);
    EXPECT_NE(outcome.output.find("\"duration\": 120.0, "), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("Duration: 02:00"), std::string::npos);
}

TEST(ToolSessionTest, UnitTexts)
{
    interop::Outcome outcome = tool("units size 1048575 size 1048576 size 1073741824 rate 1023 rate 1024 rate 1048576");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "1024.0 KB\n1.0 MB\n1.00 GB\n1023 B/s\n1.0 KB/s\n1.00 MB/s\n");
}
