// zvtool keymap at a shell: table queries, sequences in their notation, and a send script over the
// recording connection with a failing key.
#include <gtest/gtest.h>

#include "CvShared/CryptoInterop.h"

namespace {

interop::Outcome tool(const std::string& arguments, const std::string& input = "")
{
    return interop::run(std::string("'").append(interop::zvtool()) + "' keymap " + arguments + " 2>/dev/null", input);
}

} // namespace

TEST(ToolKeymapTest, QueriesSequencesAndNames)
{
    interop::Outcome query = tool("query",
        "mac-to-keysym 55\nkeysym-to-mac 0xFF50\nkeysym-to-vk 0x21\nunicode-to-keysym 0x430\nshifted 96\n"
        "droid 0 28\nnoncharacter 0xFFBE\nkey-name 0xFF8D\nkey-name 65360\nmac-to-keysym 128\n");
    EXPECT_EQ(query.status, 0);
    EXPECT_EQ(query.output, "65513\n115\n49\n1729\n126\n65293\n1\nEnter (Keypad)\nUnknown (65360)\n-1\n");

    interop::Outcome sequence = tool("sequence --layout en_US --platform 0 'Aé\x01'");
    EXPECT_EQ(sequence.output, "[ffe1 0041]\n[[ffe7 0065] [0065]]\n");
    EXPECT_EQ(tool("sequence --platform 1 '\x01'").output, "none\n");
    EXPECT_EQ(tool("name --layout de-DE --platform 1 @").output, "[ffe4 ffea 0040]\n");
    EXPECT_EQ(tool("name --platform 0 --entry windowsMinimize").output, "[[ffe9 0020] [ffe1 004e]]\n");
    EXPECT_EQ(tool("name --platform 2 copy").output, "none\n");
}

TEST(ToolKeymapTest, SendScript)
{
    interop::Outcome outcome = tool("send --remote mac",
        "modifier modifier_cmd down\nstate\nseq [ffe9 0063]\nfail 0x63\nseq [ffe9 0063]\nfail -\n"
        "modifier modifier_cmd up\ndock 3 100 50\ndock 3\n");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output,
        "key ffe9 down\nresult 0\n"
        "wanted modifier_cmd\nremote ffe9\nresult 0\n"
        "seq [ffe9 0063]\nkey 0063 down\nkey 0063 up\nresult 0\n"
        "result 0\n"
        "seq [ffe9 0063]\nkey 0063 down\nresult -1\n"
        "result 0\n"
        "key ffe9 up\nresult 0\n"
        "pointer 0 50 49 1\npointer 0 50 48 1\npointer 0 50 49 1\nresult 0\n"
        "result -1\n");
    for (const char* bad : { "bogus\n", "caps 1 2 0\n", "seq [ffe9\n", "droid x 0 1\n", "modifier cmd sideways\n" })
        EXPECT_EQ(tool("send", bad).status, 2) << bad;
    EXPECT_EQ(tool("send --remote amiga").status, 2);
    EXPECT_EQ(tool("sequence abc").status, 2);
    EXPECT_EQ(tool("query", "shifted\n").status, 2);
}
