#include "rdp/portability/StringShims.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// What a function writes to standard error.
template <class Function> std::string captureStderr(Function function)
{
    std::fflush(stderr);
    FILE* file = std::tmpfile();
    int saved = ::dup(2);
    ::dup2(::fileno(file), 2);
    function();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::rewind(file);
    std::string text;
    char buffer[512];
    while (size_t count = std::fread(buffer, 1, sizeof buffer, file))
        text.append(buffer, count);
    std::fclose(file);
    return text;
}

TEST(StringShimsTest, WideStringHelpers)
{
    char16_t* empty = duplicateWideString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0);
    std::free(empty);
    EXPECT_EQ(duplicateWideString(nullptr), nullptr);
    EXPECT_EQ(duplicateCString(nullptr), nullptr);
    EXPECT_EQ(wideStrLenNullable(nullptr), 0u);
    EXPECT_EQ(wideStrLen(u"four"), 4u);
    EXPECT_LT(wideStrCompare(u"abc", u"abd"), 0);
    EXPECT_EQ(wideStrCompare(u"abc", u"abc"), 0);
    const char16_t* text = u"a=b";
    EXPECT_EQ(wideStrChar(text, u'='), text + 1);
    EXPECT_EQ(wideStrChar(text, u'x'), nullptr);

    char16_t tokens[] = u",one,,two;";
    char16_t* context = nullptr;
    char16_t* first = wideStrTokenise(tokens, u",;", &context);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::u16string(first), u"one");
    char16_t* second = wideStrTokenise(nullptr, u",;", &context);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::u16string(second), u"two");
    EXPECT_EQ(wideStrTokenise(nullptr, u",;", &context), nullptr);
}

TEST(StringShimsTest, AsciiCaseAndClassification)
{
    char text[] = "MiXeD \xC3\x89";
    EXPECT_STREQ(lowerCaseString(text), "mixed \xC3\x89");
    EXPECT_STREQ(upperCaseString(text), "MIXED \xC3\x89");
    char empty[] = "";
    EXPECT_EQ(upperCaseString(empty), nullptr);
    char buffer[] = { 'a', 'B', '1' };
    EXPECT_EQ(upperCaseBuffer(buffer, 3), 3u);
    EXPECT_EQ(buffer[0], 'A');
    char16_t wide[] = { u'a', u'\u00e9' };
    upperCaseWideBuffer(wide, 2);
    EXPECT_EQ(wide[0], u'A');
    EXPECT_TRUE(isCharAlphaA('q'));
    EXPECT_FALSE(isCharAlphaA('@'));
    EXPECT_TRUE(isCharAlphaNumericA('7'));
    EXPECT_TRUE(isCharUpperA('Q'));
    EXPECT_FALSE(isCharLowerA('Q'));
    EXPECT_EQ(stringCompareNoCase("Hello", "hELLO"), 0);
    EXPECT_EQ(stringCompareNoCaseBounded("HelloX", "hELLOY", 5), 0);
    std::string unimplemented = captureStderr([] { EXPECT_FALSE(IsCharUpperW(u'A')); });
    EXPECT_EQ(unimplemented, "IsCharUpperW unimplemented!\n");
}

TEST(StringShimsTest, AlignedAndHeapAllocation)
{
    EXPECT_EQ(alignedMalloc(16, 3), nullptr);
    for (size_t alignment : { 2u, 8u, 16u, 64u, 4096u }) {
        void* block = alignedMalloc(100, alignment);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(uintptr_t(block) % alignment, 0u) << alignment;
        std::memset(block, 0xAB, 100);
        alignedFree(block);
    }
    EXPECT_EQ(alignedOffsetMalloc(16, 16, 16), nullptr);
    auto* offset = static_cast<uint8_t*>(alignedOffsetMalloc(64, 32, 5));
    ASSERT_NE(offset, nullptr);
    EXPECT_EQ(uintptr_t(offset + 5) % 32, 0u);
    alignedFree(offset);
    auto* small = static_cast<uint8_t*>(alignedOffsetMalloc(64, 2, 1));
    EXPECT_EQ(uintptr_t(small + 1) % 8, 0u);
    alignedFree(small);

    auto* zeroed = static_cast<uint8_t*>(heapAlloc(nullptr, kHeapZeroMemory, 32));
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(zeroed[i], 0);
    EXPECT_TRUE(heapFree(nullptr, 0, zeroed));
}

TEST(StringShimsTest, DecimalAndBoundedCopies)
{
    char text[4] = { 'x', 'x', 'x', 'x' };
    EXPECT_EQ(intToDecimal(-12, text, 4), 0);
    EXPECT_STREQ(text, "-12");
    char small[4] = { 'x', 'x', 'x', 'x' };
    EXPECT_EQ(intToDecimal(1234, small, 4), ERANGE);
    EXPECT_EQ(small[0], 'x');
    char target[4];
    EXPECT_EQ(boundedMemoryMove(target, 3, "abcd", 4), ERANGE);
    EXPECT_EQ(boundedMemoryMove(target, 4, "abcd", 4), 0);
    char overlap[] = "abcdef";
    EXPECT_EQ(boundedMemoryMove(overlap + 1, 5, overlap, 4), 0);
    EXPECT_STREQ(overlap, "aabcdf");
    char16_t wide[3];
    EXPECT_EQ(boundedWideMove(wide, 2, u"abc", 3), ERANGE);
}

TEST(StringShimsTest, HexTextAndDump)
{
    const uint8_t bytes[] = { 0x0A, 0xFF };
    char* spaced = BinToHexString(bytes, 2, true);
    EXPECT_STREQ(spaced, "0A FF ");
    std::free(spaced);
    char* plain = BinToHexString(bytes, 2, false);
    EXPECT_STREQ(plain, "0AFF");
    std::free(plain);
    uint8_t out[4] = {};
    EXPECT_EQ(HexStrToBin("0aFfzz1", out, 4), 3u);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0x00);

    uint8_t data[20];
    for (int i = 0; i < 20; ++i)
        data[i] = uint8_t(0x41 + i);
    data[19] = 0x01;
    std::string dump = captureStderr([&] { HexDump(data, 20); });
    std::string expected = "0000 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 ABCDEFGHIJKLMNOP\n"
                           "0010 51 52 53 01 "
        + std::string(12 * 3, ' ') + "QRS.\n";
    EXPECT_EQ(dump, expected);
}

} // namespace
