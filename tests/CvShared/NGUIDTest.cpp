/*
 * Checks the GUID type's text, byte and hash forms against fixed values, then against outside
 * programs. Parsing and printing are paired so that a GUID survives a round trip, and its stored
 * bytes are compared as hex because their order differs from that of the text. Python supplies
 * fifty values to read and reads one back, and zvtool is run through the shell for its own printed
 * forms.
 */
#include "CvShared/core/NGUID.h"

#include <gtest/gtest.h>
#include <sstream>

#include "ContainerTestSupport.h"
#include "CryptoInterop.h"
#include "CvShared/core/NData.h"

namespace {

// Runs zvtool with the given arguments (already quoted for the shell).
interop::Outcome runTool(const std::string& arguments)
{
    // Single quotes keep a path with spaces in one piece; the arguments are pasted in unchanged,
    // so the caller's quoting decides how they split.
    std::string command = "'";
    command += interop::zvtool();
    command += "' ";
    command += arguments;
    return interop::run(command);
}

TEST(NGUIDTest, TextFormsPrintTheFieldsAsNumbers)
{
    // The words are stored low byte first, giving bytes 00 to 0F in order. The text reads the
    // first four bytes as one little-endian number, 03020100, then two 16-bit ones, 0504 and 0706,
    // and prints the last eight bytes as they lie.
    NSmartPtr<NGUID> guid = NGUID::guidWithWords(0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull);
    EXPECT_EQ(guid->string()->stdString(), "03020100-0504-0706-0809-0A0B0C0D0E0F");
    EXPECT_EQ(text(guid), "{03020100-0504-0706-0809-0A0B0C0D0E0F}");
    EXPECT_EQ(guid->data()->hexString()->stdString(), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(NGUID::guidWithInt(1)->string()->stdString(), "00000000-0000-0000-0000-000000000001");
    // Only 32 bits are filled: -2 becomes FFFFFFFE, without sign extension into the digits before
    // it.
    EXPECT_EQ(NGUID::guidWithInt(-2)->string()->stdString(), "00000000-0000-0000-0000-0000FFFFFFFE");

    NSmartPtr<NGUID> parsed = NGUID::guidWithString(guid->string());
    ASSERT_NE(parsed, nullptr);
    EXPECT_TRUE(parsed->isEqual(guid));
    EXPECT_EQ(parsed->hash(), guid->hash());
    // The hash folds both words into 32 bits. Here x is 0x0808080808080808, whose equal halves
    // cancel, so the expected value is 0.
    uint64_t x = 0x0706050403020100ull ^ 0x0F0E0D0C0B0A0908ull;
    EXPECT_EQ(guid->hash(), (x ^ (x >> 32)) & 0xFFFFFFFFu);
    EXPECT_TRUE(guid->copy()->isEqual(guid));
    EXPECT_FALSE(guid->isEqual(NGUID::guidWithInt(1)));
}

TEST(NGUIDTest, ParsingAcceptsOnlyThePlainForm)
{
    // Surrounding whitespace and lower case are accepted. The sixth input has the full 36
    // characters but misplaced dashes, so length alone does not decide.
    struct Case {
        const char* input;
        bool parses;
    } cases[] = {
        { "03020100-0504-0706-0809-0A0B0C0D0E0F", true },
        { "  03020100-0504-0706-0809-0a0b0c0d0e0f\n", true },
        { "{03020100-0504-0706-0809-0A0B0C0D0E0F}", false },
        { "03020100-0504-0706-0809-0A0B0C0D0E", false },
        { "03020100-0504-0706-0809-0A0B0C0D0E0G", false },
        { "030201000504-0706-0809-0A0B0C0D0E0F-", false },
        { "03020100050407060809 0A0B0C0D0E0F", false },
        { "", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(NGUID::guidWithString(str(c.input)) != nullptr, c.parses) << '"' << c.input << '"';
    EXPECT_EQ(NGUID::guidWithString(nullptr), nullptr);
}

TEST(NGUIDTest, NewGUIDsAreRandomAndDistinct)
{
    NSmartPtr<NGUID> a = NGUID::createGUID();
    NSmartPtr<NGUID> b = NGUID::createGUID();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(a->isEqual(b));
}

// Python's uuid module writes the same text form; its bytes_le is our storage order.
TEST(NGUIDTest, TextFormsAgreeWithPythonUUIDInBothDirections)
{
    interop::Outcome python = interop::python("import uuid\n"
                                              "for _ in range(50):\n"
                                              "    u = uuid.uuid4()\n"
                                              "    print(str(u), u.bytes_le.hex())\n");
    ASSERT_EQ(python.status, 0);
    std::istringstream lines(python.output);
    std::string textForm, bytesLE;
    int checked = 0;
    while (lines >> textForm >> bytesLE) {
        NSmartPtr<NGUID> guid = NGUID::guidWithString(str(textForm.c_str()));
        ASSERT_NE(guid, nullptr) << textForm;
        EXPECT_EQ(guid->data()->hexString()->stdString(), bytesLE);
        std::string upper = textForm;
        for (char& c : upper)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(guid->string()->stdString(), upper);
        ++checked;
    }
    // Without this count, empty output from Python would skip the loop and pass.
    EXPECT_EQ(checked, 50);

    // And the other way: what zvtool makes, Python reads back to the same bytes.
    interop::Outcome made = runTool("guid new");
    ASSERT_EQ(made.status, 0);
    std::string ours = made.output.substr(0, made.output.find('\n'));
    NSmartPtr<NGUID> guid = NGUID::guidWithString(str(ours.c_str()));
    ASSERT_NE(guid, nullptr) << ours;
    interop::Outcome read
        = interop::python("import uuid\nprint(uuid.UUID(sys.stdin.read().strip()).bytes_le.hex())\n", ours);
    ASSERT_EQ(read.status, 0);
    EXPECT_EQ(read.output, guid->data()->hexString()->stdString() + "\n");
}

TEST(NGUIDTest, ToolPrintsBytesAndBothForms)
{
    interop::Outcome parsed = runTool("guid parse ' 03020100-0504-0706-0809-0a0b0c0d0e0f '");
    ASSERT_EQ(parsed.status, 0);
    EXPECT_EQ(parsed.output,
        "bytes 000102030405060708090a0b0c0d0e0f\n"
        "plain 03020100-0504-0706-0809-0A0B0C0D0E0F\n"
        "braced {03020100-0504-0706-0809-0A0B0C0D0E0F}\n");
    // The tool reads back the braced form it prints; the library reads only the plain one.
    EXPECT_EQ(runTool("guid parse '{03020100-0504-0706-0809-0A0B0C0D0E0F}'").output, parsed.output);
    EXPECT_EQ(NGUID::guidWithString(str("{03020100-0504-0706-0809-0A0B0C0D0E0F}")), nullptr);
    // An opening brace without its closing one is an error, reported through the exit status.
    EXPECT_EQ(runTool("guid parse '{03020100-0504-0706-0809-0A0B0C0D0E0F'").status, 1);
}

} // namespace
