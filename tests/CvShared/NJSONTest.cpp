#include "CvShared/text/NJSON.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

#include "CvShared/text/NURL.h"
#include "PlistTestSupport.h"

using plisttest::canonical;

namespace {

NSmartPtr<NObject> read(const char* text)
{
    return NJSON::objectFromString(NString::stringWithUTF8String(text));
}

std::string write(const NObject* object)
{
    NSmartPtr<NString> text = NJSON::stringFromObject(object);
    return text == nullptr ? "<failed>" : text->stdString();
}

NSmartPtr<NString> str(const char* text)
{
    return NString::stringWithUTF8String(text);
}

} // namespace

TEST(NJSONTest, ReadsValuesAsTheFoundationsObjects)
{
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        { "[1, 2.5, \"x\", true, null]", "[i:1,f:4004000000000000,s:0078,b:1,n]" },
        { "3000000000", "i:3000000000" },
        { "1e3", "f:408f400000000000" },
        { "-0.0", "f:8000000000000000" },
        { "TRUE", "b:1" },
        { "Null", "n" },
        { "+7", "f:401c000000000000" },
        { ".5", "f:3fe0000000000000" },
        { "1e999", "f:7ff0000000000000" },
        { "\"\\u00e9\\u00C9\"", "s:00e900c9" },
        { "\"\\ud83d\\ude00\"", "s:d83dde00" },
        // Half a surrogate pair has no UTF-8 form: it reads as U+FFFD, a whole pair as itself.
        { "\"a\\udc00\\ud800b\\ud83d\\ude00\\udf44\"", "s:0061fffdfffd0062d83dde00fffd" },
        { "\"a\\/b\\\\c\\\"d\\n\\t\\r\\b\\f\\q\"", "s:0061002f0062005c006300220064000a0009000d0008000c0071" },
        { " {\"a\":1} \r\n\t", "{s:0061=i:1}" },
        { "{\"a\":1,\"a\":2}", "{s:0061=i:2}" },
        { "{5:\"five\"}", "{i:5=s:0066006900760065}" },
        { "{}", "{}" },
        { "[ ]", "[]" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(canonical(read(c.text)), c.expected) << c.text;

    NSmartPtr<NObject> string = read("\"x\"");
    EXPECT_NE(queryInterfaceAs<NMutableString>(string), nullptr);
    EXPECT_EQ(read("null"), NNull::null());
}

TEST(NJSONTest, SyntaxErrorsGiveMinusOneAndWhereTheReadingStopped)
{
    const struct {
        const char* text;
        uint64_t position;
    } cases[] = {
        { "", 0 },
        { "   ", 3 },
        { "{\"a\":1,}", 7 },
        { "[1,]", 3 },
        { "[1", 2 },
        { "{\"a\" 1}", 5 },
        { "{\"a\":1", 6 },
        { "\"open", 5 },
        { "\"\\u12\"", 3 },
        { "\"\\uZZZZ\"", 4 },
        { "[1 2]", 3 },
        { "}", 0 },
        { "{\"a\":1;}", 6 },
        // A document is one value and nothing else.
        { "{\"a\":1} trailing", 8 },
        { "1 2", 2 },
        { "[] []", 3 },
        // A bare token must be true, false, null or a number.
        { "abc", 0 },
        { "[1, nan]", 4 },
        { "-inf", 0 },
        { "Infinity", 0 },
        { "1.2.3", 0 },
        { "{x:1}", 1 },
        { "0x10", 0 },
    };
    for (const auto& c : cases) {
        NSmartPtr<NObject> object;
        uint64_t position = 99;
        EXPECT_EQ(NJSON::parse(NString::stringWithUTF8String(c.text), object, &position).m_code, kNResultFail)
            << c.text;
        EXPECT_EQ(object, nullptr) << c.text;
        EXPECT_EQ(position, c.position) << c.text;
    }
    NSmartPtr<NObject> object;
    EXPECT_EQ(NJSON::parse(nullptr, object).m_code, kNResultFail);
}

TEST(NJSONTest, WritesCompactTextWithEscapes)
{
    NSmartPtr<NMutableDictionary> dictionary = NMutableDictionary::dictionary();
    dictionary->setObject(str("five"), NNumber::numberWithInt(5));
    EXPECT_EQ(write(dictionary), "{5:\"five\"}");
    EXPECT_EQ(canonical(read(write(dictionary).c_str())), canonical(dictionary));

    std::u16string units = u"\u0001\t\n\r\\\"/\u00e9\U0001F600";
    EXPECT_EQ(write(NString::stringWithCharacters(units.data(), units.size())),
        "\"\\u0001\\t\\n\\r\\\\\\\"/\\u00E9\\uD83D\\uDE00\"");

    NSmartPtr<NMutableArray> array = NMutableArray::array();
    array->addObject(NNumber::trueNumber());
    array->addObject(NNull::null());
    array->addObject(NNumber::numberWithUnsignedInt64(UINT64_MAX));
    array->addObject(NNumber::numberWithInt64(INT64_MIN));
    EXPECT_EQ(write(array), "[true,null,18446744073709551615,-9223372036854775808]");
}

TEST(NJSONTest, WritesShortestRoundTripReals)
{
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        { 1.5, "1.5" },
        { 1e-7, "1e-07" },
        { 1.0, "1.0" },
        { -0.0, "-0.0" },
        { 0.1, "0.1" },
        { 1e300, "1e+300" },
        { 123456789012.0, "123456789012.0" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(write(NNumber::numberWithDouble(c.value)), c.text);
        EXPECT_EQ(canonical(read(c.text)), canonical(NNumber::numberWithDouble(c.value))) << c.text;
    }
    EXPECT_EQ(write(NNumber::numberWithFloat(0.1f)), "0.1");
}

TEST(NJSONTest, RefusesWhatHasNoJSONForm)
{
    NSmartPtr<NObject> refused[] = {
        NNumber::numberWithDouble(std::numeric_limits<double>::quiet_NaN()),
        NNumber::numberWithDouble(std::numeric_limits<double>::infinity()),
        NNumber::numberWithFloat(-std::numeric_limits<float>::infinity()),
        NData::dataWithBytes("x", 1),
        NURL::URLWithString(str("ssh://host")),
    };
    for (const NSmartPtr<NObject>& object : refused) {
        NSmartPtr<NMutableArray> array = NMutableArray::array();
        array->addObject(NNumber::numberWithInt(1));
        array->addObject(object);
        NSmartPtr<NMutableString> out;
        EXPECT_EQ(NJSON::serialize(array, out).m_code, kNResultFail);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->stdString(), "[1,") << "what was written before the failure stays";
    }
}

TEST(NJSONTest, DepthIsBoundedBothWays)
{
    std::string deep(100000, '[');
    NSmartPtr<NObject> object;
    EXPECT_EQ(NJSON::parse(NString::stringWithStdString(deep), object).m_code, kNResultFail);
    std::string fine = std::string(100, '[') + std::string(100, ']');
    EXPECT_NE(read(fine.c_str()), nullptr);

    NSmartPtr<NMutableArray> cyclic = NMutableArray::array();
    cyclic->addObject(cyclic);
    EXPECT_EQ(write(cyclic), "<failed>");
    cyclic->removeAllObjects();
}

TEST(NJSONInteropTest, ReadsWhatPythonJsonWrote)
{
    plisttest::ScratchDirectory directory("zv-json-from-python");
    const int count = 150;
    std::string output;
    ASSERT_EQ(plisttest::runCommand("python3 " + plisttest::peerScript() + " write-json " + directory.path().string()
                      + " " + std::to_string(count) + " 5",
                  output),
        0)
        << output;
    for (int i = 0; i < count; ++i) {
        std::string text = plisttest::readFile(directory.path() / (std::to_string(i) + ".json"));
        NSmartPtr<NObject> root = NJSON::objectFromString(NString::stringWithStdString(text));
        ASSERT_NE(root, nullptr) << i;
        std::string expected = plisttest::readFile(directory.path() / (std::to_string(i) + ".canon"));
        EXPECT_EQ(plisttest::firstDifference(canonical(root), expected), "same") << i;
    }
}

TEST(NJSONInteropTest, PythonJsonReadsWhatWeWrote)
{
    plisttest::ScratchDirectory directory("zv-json-to-python");
    const int count = 150;
    plisttest::TreeGenerator generator(3, true);
    for (int i = 0; i < count; ++i) {
        NSmartPtr<NObject> root = generator.tree();
        NSmartPtr<NString> text = NJSON::stringFromObject(root);
        ASSERT_NE(text, nullptr);
        plisttest::writeFile(directory.path() / (std::to_string(i) + ".json"), text->stdString());
        plisttest::writeFile(directory.path() / (std::to_string(i) + ".canon"), canonical(root));
    }
    std::string output;
    EXPECT_EQ(plisttest::runCommand("python3 " + plisttest::peerScript() + " check-json " + directory.path().string()
                      + " " + std::to_string(count),
                  output),
        0)
        << output;
}
