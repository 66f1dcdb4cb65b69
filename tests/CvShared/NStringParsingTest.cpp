/*
 * Checks how NString reads numbers, takes paths apart, splits text and converts to and from bytes,
 * largely by running tables of inputs against expected results. Text goes in as UTF-8 through S
 * and comes back through U, so the expectations can be plain literals. The tests share no objects;
 * one of them writes a file to the temp folder and removes it again.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/text/NString.h"

namespace {

NSmartPtr<NString> S(const char* utf8)
{
    return NString::stringWithUTF8String(utf8);
}

// Null becomes a word of its own, so a missing string fails the comparison with a readable message
// and is not mistaken for an empty one.
std::string U(const NString* string)
{
    return string != nullptr ? string->stdString() : std::string("<null>");
}

} // namespace

TEST(NStringParsingTest, ParsesSignedIntegersStrictly)
{
    // White space around the number is skipped, but none may stand inside it, not even between
    // sign and digits. Fail means the text is no number in that radix, overflow that its digits
    // are fine but the value does not fit in 64 bits. Radix 2 and 36 work while 1 and 37 fail. In
    // radix 36 z is 35, so "zz" is 35 * 36 + 35 = 1295.
    const struct {
        const char* text;
        int radix;
        int32_t result;
        int64_t value;
    } cases[] = {
        { " -12 ", 10, kNResultOK, -12 },
        { "\t+5\r\n", 10, kNResultOK, 5 },
        { "1 2", 10, kNResultFail, 0 },
        { "--5", 10, kNResultFail, 0 },
        { "- 5", 10, kNResultFail, 0 },
        { "", 10, kNResultFail, 0 },
        { "   ", 10, kNResultFail, 0 },
        { "\f5", 10, kNResultFail, 0 }, // form feed is no white space here
        { "5x", 10, kNResultFail, 0 },
        { "ff", 16, kNResultOK, 255 },
        { "FF", 16, kNResultOK, 255 },
        { "0x1F", 16, kNResultFail, 0 },
        { "zz", 36, kNResultOK, 35 * 36 + 35 },
        { "17", 8, kNResultOK, 15 },
        { "19", 8, kNResultFail, 0 }, // 9 is no octal digit
        { "101", 2, kNResultOK, 5 },
        { "9223372036854775807", 10, kNResultOK, INT64_MAX },
        { "-9223372036854775808", 10, kNResultOK, INT64_MIN },
        { "9223372036854775808", 10, kNResultOverflow, 0 },
        { "18446744073709551696", 10, kNResultOverflow, 0 }, // would wrap to 80
        { "5", 1, kNResultFail, 0 },
        { "5", 37, kNResultFail, 0 },
    };
    for (const auto& c : cases) {
        // No row expects 77 as its value, so a reader that stores a partial result before it fails
        // is caught.
        int64_t value = 77;
        EXPECT_EQ(S(c.text)->getLongLongValue(&value, c.radix).m_code, c.result) << c.text;
        EXPECT_EQ(value, c.result == kNResultOK ? c.value : 77) << c.text; // untouched on failure
    }
}

TEST(NStringParsingTest, ChecksTheRangeOfEachReader)
{
    int32_t value = 0;
    EXPECT_EQ(S("2147483648")->getIntValue(&value).m_code, kNResultOverflow);
    // 4294967376 is 2^32 + 80, so keeping just the low 32 bits would give 80 instead of an
    // overflow.
    EXPECT_EQ(S("4294967376")->getIntValue(&value).m_code, kNResultOverflow); // a port of 80 in disguise
    EXPECT_EQ(S("-2147483648")->getIntValue(&value).m_code, kNResultOK);
    EXPECT_EQ(value, INT32_MIN);
    uint64_t unsignedValue = 0;
    EXPECT_EQ(S("18446744073709551615")->getUnsignedLongLongValue(&unsignedValue).m_code, kNResultOK);
    EXPECT_EQ(unsignedValue, UINT64_MAX);
    EXPECT_EQ(S("18446744073709551616")->getUnsignedLongLongValue(&unsignedValue).m_code, kNResultOverflow);
    // A minus sign makes the text malformed for an unsigned reader, so the result is a failure and
    // not an overflow.
    EXPECT_EQ(S("-5")->getUnsignedLongLongValue(&unsignedValue).m_code, kNResultFail);

    // The short readers return no result code: malformed text and values out of range both give 0,
    // which a caller cannot tell from a real zero.
    EXPECT_EQ(S("abc")->intValue(), 0);
    EXPECT_EQ(S(" 42 ")->intValue(), 42);
    EXPECT_EQ(S("4294967376")->intValue(), 0);
    EXPECT_EQ(S("-5")->unsignedLongLongValue(), 0u);
    EXPECT_EQ(S("-9000000000")->longLongValue(), -9000000000);
    EXPECT_EQ(S("123")->integerValue(), 123);
}

TEST(NStringParsingTest, ReadsTheLeadingDecimalNumber)
{
    // Unlike the integer readers, this one accepts trailing text: "  -1.5e2xyz" skips the blanks,
    // reads -1.5e2 as -150 and stops at x. Without a leading number the result is 0, and a number
    // too large for a double gives infinity.
    const struct {
        const char* text;
        double value;
    } cases[] = {
        { "3.25", 3.25 },
        { "  -1.5e2xyz", -150.0 },
        { "+.5", 0.5 },
        { "abc", 0.0 },
        { "", 0.0 },
        { "1e999", INFINITY },
        { "7", 7.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(c.text)->doubleValue(), c.value) << c.text;
}

TEST(NStringParsingTest, TakesPathsApart)
{
    // Doubled and trailing slashes do not count, so "/usr//local/" ends in local and its parent is
    // /usr. The root is its own parent and its own last component. An extension is looked for in
    // the last component alone, so "d.x/f" has none, while ".profile" is all extension and leaves
    // an empty string once that is deleted.
    const struct {
        const char* path;
        const char* deletingLast;
        const char* deletingExtension;
        const char* last;
        const char* extension;
        const char* standardized;
    } cases[] = {
        { "/usr//local/", "/usr", "/usr/local", "local", "", "/usr/local" },
        { "/a", "/", "/a", "a", "", "/a" },
        { "a", "", "a", "a", "", "a" },
        { "/", "/", "/", "/", "", "/" },
        { "x/y", "x", "x/y", "y", "", "x/y" },
        { "d.x/f", "d.x", "d.x/f", "f", "", "d.x/f" },
        { "dir/a.tar.gz", "dir", "dir/a.tar", "a.tar.gz", "gz", "dir/a.tar.gz" },
        { "a.", "", "a", "a.", "", "a." },
        { ".profile", "", "", ".profile", "profile", ".profile" },
        { "", "", "", "", "", "" },
    };
    for (const auto& c : cases) {
        auto path = S(c.path);
        EXPECT_EQ(U(path->stringByDeletingLastPathComponent()), c.deletingLast) << c.path;
        EXPECT_EQ(U(path->stringByDeletingPathExtension()), c.deletingExtension) << c.path;
        EXPECT_EQ(U(path->lastPathComponent()), c.last) << c.path;
        EXPECT_EQ(U(path->pathExtension()), c.extension) << c.path;
        EXPECT_EQ(U(path->stringByStandardizingPath()), c.standardized) << c.path;
    }
}

TEST(NStringParsingTest, JoinsAndEditsPaths)
{
    EXPECT_EQ(U(S("/a/b")->pathWithSeparator(NSTR("\\"))), "\\a\\b");
    EXPECT_EQ(U(S("a/b/")->pathWithSeparator(NSTR("\\"))), "a\\b");
    EXPECT_EQ(U(S("/a")->stringByAppendingPathComponent(NSTR("b"))), "/a/b");
    EXPECT_EQ(U(S("/a/")->stringByAppendingPathComponent(NSTR("b"))), "/a/b");
    EXPECT_EQ(U(S("")->stringByAppendingPathComponent(NSTR("b"))), "b");

    // Deleting in place differs from stringByDeletingLastPathComponent: "/a" becomes empty here
    // instead of "/", and a bare name stays whole instead of becoming empty.
    const struct {
        const char* path;
        const char* expected;
    } deletions[] = { { "/a", "" }, { "a/b", "a" }, { "a/", "a" }, { "/", "/" }, { "\\", "\\" }, { "name", "name" } };
    for (const auto& c : deletions) {
        auto path = NMutableString::stringWithString(S(c.path));
        path->deleteLastPathComponent();
        EXPECT_EQ(U(path), c.expected) << c.path;
    }
    // An empty mutable string still gets the slash, whereas stringByAppendingPathComponent on an
    // empty string gives the bare component.
    auto empty = NMutableString::string();
    empty->appendPathComponent(NSTR("x"));
    EXPECT_EQ(U(empty), "/x");
}

namespace {

std::vector<std::string> piecesOf(const NMutableArray* array)
{
    std::vector<std::string> pieces;
    for (uint64_t i = 0; i < array->count(); ++i)
        pieces.push_back(U(queryInterfaceAs<NString>(array->objectAtIndex(i).get())));
    return pieces;
}

} // namespace

TEST(NStringParsingTest, SplitsAtALiteralSeparator)
{
    using Pieces = std::vector<std::string>;
    // A separator ends a piece, so one at the end of the text adds no empty piece: "a," gives one
    // piece and "," a single empty one. Leading and doubled separators do give empty pieces. Empty
    // text has no pieces at all, and an empty separator leaves the text whole.
    const struct {
        const char* text;
        const char* separator;
        Pieces expected;
    } cases[] = {
        { "a,b", ",", { "a", "b" } },
        { ",a", ",", { "", "a" } },
        { "a,,b", ",", { "a", "", "b" } },
        { "a,", ",", { "a" } },
        { ",", ",", { "" } },
        { "", ",", {} },
        { "a::b::", "::", { "a", "b" } },
        { "abc", "", { "abc" } },
        { "abc", ";", { "abc" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(piecesOf(S(c.text)->componentsSeparatedByString(S(c.separator))), c.expected) << c.text;
}

TEST(NStringParsingTest, ListsPathComponents)
{
    using Pieces = std::vector<std::string>;
    EXPECT_EQ(piecesOf(S("/usr//local/")->pathComponents()), (Pieces { "/", "usr", "local" }));
    EXPECT_EQ(piecesOf(S("a/b")->pathComponents()), (Pieces { "a", "b" }));
    EXPECT_EQ(piecesOf(S("/")->pathComponents()), (Pieces { "/" }));
    EXPECT_EQ(piecesOf(S("")->pathComponents()), Pieces {});
}

TEST(NStringParsingTest, ConvertsThroughData)
{
    auto data = S("\u00E9t\u00E9")->dataUsingEncoding(kNStringEncodingISOLatin1);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->stdString(), "\xE9t\xE9");
    EXPECT_EQ(S("x")->dataUsingEncoding(kNStringEncodingUTF16)->length(), 2u); // no byte-order mark
    EXPECT_EQ(S("")->dataUsingEncoding(kNStringEncodingUTF8)->length(), 0u);
    // Null means that a character has no form in the encoding; an empty string still gives a data
    // object, of length 0.
    EXPECT_EQ(S("\u20AC")->dataUsingEncoding(kNStringEncodingASCII), nullptr);
    EXPECT_EQ(U(NString::stringWithData(data, kNStringEncodingISOLatin1)), "\u00E9t\u00E9");
    // In UTF-8 the byte E9 opens a three-byte sequence, which the following t cannot continue.
    EXPECT_EQ(NString::stringWithData(data, kNStringEncodingUTF8), nullptr);
}

TEST(NStringParsingTest, ReadsAFileInAnEncoding)
{
    std::string path = ::testing::TempDir() + "nstring-file.txt";
    {
        // The inner scope destroys the stream, which flushes and closes the file before it is read
        // back.
        std::ofstream file(path, std::ios::binary);
        file << "\xCF\xF0\xE8";
    }
    auto text
        = NString::stringWithContentsOfFile(NString::stringWithUTF8String(path.c_str()), kNStringEncodingWindowsCP1251);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->view(), u"\u041F\u0440\u0438");
    EXPECT_EQ(
        NString::stringWithContentsOfFile(NString::stringWithUTF8String(path.c_str()), kNStringEncodingUTF8), nullptr);
    // A file that cannot be opened gives null, just like one whose bytes do not decode.
    EXPECT_EQ(NString::stringWithContentsOfFile(NSTR("/nonexistent/zevolan/file"), kNStringEncodingUTF8), nullptr);
    std::remove(path.c_str());
}
