#include "rdp/portability/UnicodeConversion.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "rdp/portability/StringShims.h"

namespace {

std::u16string toUTF16(const std::string& text, ConversionResult* result = nullptr)
{
    std::u16string out(text.size() + 1, u'\0');
    const auto* source = reinterpret_cast<const uint8_t*>(text.data());
    char16_t* target = out.data();
    ConversionResult r
        = convertUTF8toUTF16(&source, source + text.size(), &target, out.data() + out.size(), strictConversion);
    if (result != nullptr)
        *result = r;
    out.resize(size_t(target - out.data()));
    return out;
}

TEST(UnicodeConversionTest, WideConversionCountsTheTerminatorOnlyForMinusOne)
{
    char16_t target[8] = {};
    EXPECT_EQ(multiByteToWide(65001, 0, "abc", -1, target, 8), 4);
    EXPECT_EQ(target[3], 0);
    char16_t noTerminator[8];
    std::fill(std::begin(noTerminator), std::end(noTerminator), u'x');
    EXPECT_EQ(multiByteToWide(65001, 0, "abc", 3, noTerminator, 8), 3);
    EXPECT_EQ(noTerminator[3], u'x');
    EXPECT_EQ(multiByteToWide(65001, 0, "\xC3\xA9", -1, nullptr, 0), 2);
    EXPECT_EQ(multiByteToWide(65001, 0, "abc", 0, target, 8), 0);
    char narrow[8] = {};
    EXPECT_EQ(wideToMultiByte(65001, 0, u"\u00e9x", -1, narrow, 8), 4);
    EXPECT_STREQ(narrow, "\xC3\xA9x");
    EXPECT_EQ(wideToMultiByte(65001, 0, u"\U0001F600", -1, nullptr, 0), 5);
}

TEST(UnicodeConversionTest, AllocatedWideTextIsAlwaysTerminated)
{
    // An explicit length gives no terminator in the count, but the allocation holds one.
    char16_t* wide = nullptr;
    EXPECT_EQ(multiByteToWideAlloc(65001, 0, "abcdef", 3, &wide, 0), 3);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wideStrLen(wide), 3u);
    std::free(wide);
    wide = nullptr;
    EXPECT_EQ(multiByteToWideAlloc(65001, 0, "\xF0\x9F\x98\x80", -1, &wide, 0), 3);
    EXPECT_EQ(wide[0], 0xD83D);
    EXPECT_EQ(wide[1], 0xDE00);
    EXPECT_EQ(wide[2], 0);
    std::free(wide);
    char* narrow = nullptr;
    EXPECT_EQ(wideToMultiByteAlloc(65001, 0, u"h\u00e9llo", 2, &narrow, 0), 3);
    EXPECT_STREQ(narrow, "h\xC3\xA9");
    std::free(narrow);
    // A given target of the exact size is filled and nothing is allocated.
    char16_t given[4] = { 9, 9, 9, 9 };
    char16_t* pointer = given;
    EXPECT_EQ(multiByteToWideAlloc(65001, 0, "ab", 2, &pointer, 2), 2);
    EXPECT_EQ(pointer, given);
    EXPECT_EQ(given[1], u'b');
    EXPECT_EQ(multiByteToWideAlloc(65001, 0, "abc", 3, &pointer, 2), 0);
    EXPECT_EQ(multiByteToWideAlloc(65001, 0, nullptr, 3, &pointer, 0), 0);
}

TEST(UnicodeConversionTest, IllFormedInputStopsTheStrictConversion)
{
    // A lone high surrogate stops there; the allocating form fails whole.
    const char16_t lone[] = { u'a', 0xD800, u'b', 0 };
    char narrow[8] = {};
    EXPECT_EQ(wideToMultiByte(65001, 0, lone, -1, narrow, 8), 1);
    char* allocated = nullptr;
    EXPECT_EQ(wideToMultiByteAlloc(65001, 0, lone, -1, &allocated, 0), 0);
    EXPECT_EQ(allocated, nullptr);

    struct Case {
        const char* bytes;
        ConversionResult result;
        size_t units;
    };
    const Case cases[] = {
        { "a\xC0\x80", sourceIllegal, 1 }, // overlong NUL
        { "\xED\xA0\x80", sourceIllegal, 0 }, // an encoded surrogate
        { "\xE0\x80\xAF", sourceIllegal, 0 }, // overlong three-byte form
        { "\xF4\x90\x80\x80", sourceIllegal, 0 }, // above U+10FFFF
        { "\xF5\x80\x80\x80", sourceIllegal, 0 }, // lead byte past F4
        { "\x80", sourceIllegal, 0 }, // lone continuation
        { "\xC3\x28", sourceIllegal, 0 }, // bad continuation
        { "[k\xED\x13\xA0", sourceIllegal, 2 }, // ASCII where ED needs a continuation byte
        { "\xF4\x13\x80\x80", sourceIllegal, 0 }, // and F4
        { "ab\xE2\x82", sourceExhausted, 2 }, // cut off
        { "\xEF\xBF\xBF\xF4\x8F\xBF\xBF", conversionOK, 3 }, // U+FFFF and U+10FFFF
        { "\xE2\x82\xAC\xF0\x9F\x98\x80 ok", conversionOK, 6 },
    };
    for (const Case& c : cases) {
        ConversionResult result;
        std::u16string out = toUTF16(c.bytes, &result);
        EXPECT_EQ(result, c.result) << c.bytes;
        EXPECT_EQ(out.size(), c.units) << c.bytes;
        // A target of exactly the units takes the general path and must agree.
        std::u16string tight(c.units, u'\0');
        const auto* source = reinterpret_cast<const uint8_t*>(c.bytes);
        char16_t* target = tight.data();
        EXPECT_EQ(convertUTF8toUTF16(
                      &source, source + std::strlen(c.bytes), &target, tight.data() + c.units, strictConversion),
            c.result)
            << c.bytes;
        EXPECT_EQ(tight, out) << c.bytes;
    }
    EXPECT_FALSE(isLegalUTF8(reinterpret_cast<const uint8_t*>("\xC0\x80"), 2));
    EXPECT_TRUE(isLegalUTF8(reinterpret_cast<const uint8_t*>("\xF0\x90\x80\x80"), 4));
}

TEST(UnicodeConversionTest, SurrogatesPairInBothDirections)
{
    std::u16string units = toUTF16("\xF0\x9F\x98\x80");
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0], 0xD83D);
    EXPECT_EQ(units[1], 0xDE00);

    const char16_t* source = units.data();
    uint8_t bytes[8];
    uint8_t* target = bytes;
    EXPECT_EQ(convertUTF16toUTF8(&source, source + 2, &target, bytes + 8, strictConversion), conversionOK);
    EXPECT_EQ(target - bytes, 4);
    // A reversed pair is ill-formed; a pair cut at the end is exhausted with the source left on it.
    const char16_t reversed[] = { 0xDE00, 0xD83D };
    source = reversed;
    target = bytes;
    EXPECT_EQ(convertUTF16toUTF8(&source, reversed + 2, &target, bytes + 8, strictConversion), sourceIllegal);
    EXPECT_EQ(source, reversed);
    const char16_t cut[] = { u'x', 0xD83D };
    source = cut;
    target = bytes;
    EXPECT_EQ(convertUTF16toUTF8(&source, cut + 2, &target, bytes + 8, strictConversion), sourceExhausted);
    EXPECT_EQ(source, cut + 1);
    // Lenient conversion puts U+FFFD in place of each.
    const char16_t lenient[] = { 0xDE00, 0xD83D, u'x' };
    source = lenient;
    target = bytes;
    EXPECT_EQ(convertUTF16toUTF8(&source, lenient + 3, &target, bytes + 8, lenientConversion), conversionOK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size_t(target - bytes)), "\xEF\xBF\xBD\xEF\xBF\xBDx");
}

TEST(UnicodeConversionTest, FullTargetLeavesTheSourceOnTheCharacter)
{
    const std::string text = "abcdefghij\xE2\x82\xAC";
    const auto* source = reinterpret_cast<const uint8_t*>(text.data());
    char16_t target[10];
    char16_t* out = target;
    EXPECT_EQ(convertUTF8toUTF16(&source, source + text.size(), &out, target + 10, strictConversion), targetExhausted);
    EXPECT_EQ(out - target, 10);
    EXPECT_EQ(reinterpret_cast<const char*>(source), text.data() + 10);

    // Counting with no target, and the UTF-32 siblings.
    source = reinterpret_cast<const uint8_t*>(text.data());
    size_t counted = 0;
    EXPECT_EQ(
        convertUTF8toUTF16(&source, source + text.size(), nullptr, nullptr, strictConversion, &counted), conversionOK);
    EXPECT_EQ(counted, 11u);
    char32_t wide[4];
    char32_t* wideOut = wide;
    const auto* euro = reinterpret_cast<const uint8_t*>("\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(convertUTF8toUTF32(&euro, euro + 7, &wideOut, wide + 4, strictConversion), conversionOK);
    EXPECT_EQ(wideOut - wide, 2);
    EXPECT_EQ(wide[1], U'\U0001F600');
    const char32_t bad[] = { 0xD800 };
    const char32_t* badSource = bad;
    char16_t units[2];
    char16_t* unitsOut = units;
    EXPECT_EQ(convertUTF32toUTF16(&badSource, bad + 1, &unitsOut, units + 2, strictConversion), sourceIllegal);
}

TEST(UnicodeConversionTest, LongMixedTextRoundTrips)
{
    // Long enough for the eight-at-a-time ASCII path, with non-ASCII at every offset of a block.
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += std::string(size_t(i % 9), 'a') + "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
    std::u16string units = toUTF16(text);
    char* back = nullptr;
    int bytes = wideToMultiByteAlloc(65001, 0, units.data(), int(units.size()), &back, 0);
    ASSERT_EQ(size_t(bytes), text.size());
    EXPECT_EQ(std::string(back, size_t(bytes)), text);
    std::free(back);
}

} // namespace
