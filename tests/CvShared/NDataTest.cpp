#include "CvShared/core/NData.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

#include "ContainerTestSupport.h"
#include "CvShared/io/NStream.h"
#include "CvShared/text/NASCII.h"

namespace {

TEST(NDataTest, DescriptionShowsUpToSixtyThreeBytes)
{
    std::vector<uint8_t> bytes(64, 0xAB);
    std::string expected63 = "<data: ";
    for (int i = 0; i < 63; ++i)
        expected63 += "AB";
    expected63 += ">";
    EXPECT_EQ(text(NData::dataWithBytes(bytes.data(), 63)), expected63);
    EXPECT_EQ(text(NData::dataWithBytes(bytes.data(), 64)), "<data: huge amount (64) of uninteresting bytes>");
    EXPECT_EQ(text(NData::dataWithBytes(nullptr, 0)), "<data: >");
    const uint8_t two[] = { 0xAB, 0x01 };
    NSmartPtr<NData> data = NData::dataWithBytes(two, 2);
    EXPECT_EQ(data->hexString()->stdString(), "ab01");
    EXPECT_EQ(text(data), "<data: AB01>");
}

TEST(NDataTest, HexTextParsesOnlyEvenRunsOfDigits)
{
    struct Case {
        const char* input;
        bool parses;
        std::string bytes;
    } cases[] = {
        { "", true, "" },
        { "00fF7a", true, std::string("\x00\xff\x7a", 3) },
        { "abc", false, "" },
        { "0g", false, "" },
        { "12 4", false, "" },
    };
    for (const Case& c : cases) {
        NSmartPtr<NData> fromC = NData::dataWithHexCString(c.input);
        NSmartPtr<NData> fromString = NData::dataWithHexString(str(c.input));
        EXPECT_EQ(fromC != nullptr, c.parses) << c.input;
        EXPECT_EQ(fromString != nullptr, c.parses) << c.input;
        if (fromC != nullptr) {
            EXPECT_EQ(fromC->stdString(), c.bytes) << c.input;
        }
    }
    EXPECT_EQ(NData::dataWithHexCString(nullptr), nullptr);
}

TEST(NDataTest, ByteSearchReportsAnchoredOffsetsWithinTheRange)
{
    const char* haystack = "0123456789abcXYZdefXYZ";
    NSmartPtr<NData> data = NData::dataWithBytes(haystack, std::strlen(haystack));
    // Range from 10 to the end: "abcXYZdefXYZ".
    NRange anchored = data->rangeOfBytes("XYZ", 3, kNDataSearchAnchored, 10, 12);
    EXPECT_EQ(anchored, (NRange { 9, 3 }));
    EXPECT_EQ(data->rangeOfBytes("abc", 3, kNDataSearchAnchored, 10, 12), (NRange { 0, 3 }));
    EXPECT_EQ(data->rangeOfBytes("def", 3, kNDataSearchAnchored, 10, 12).location, NNotFound);
    EXPECT_EQ(data->rangeOfBytes("XYZ", 3, 0, 10, 12), (NRange { 13, 3 }));
    EXPECT_EQ(data->rangeOfBytesInData("9a", 2, 0), (NRange { 9, 2 }));
    // Ranges past the end or shorter than the needle find nothing.
    EXPECT_EQ(data->rangeOfBytes("XYZ", 3, 0, 20, 5).location, NNotFound);
    EXPECT_EQ(data->rangeOfBytes("XYZ", 3, 0, 0, 2).location, NNotFound);
    EXPECT_EQ(data->rangeOfBytes("XYZ", 3, 0, UINT64_MAX, 5).location, NNotFound);
    EXPECT_EQ(data->rangeOfData(NData::dataWithBytes("def", 3), 0, 0, data->length()), (NRange { 16, 3 }));
}

TEST(NDataTest, EqualityHashAndCopies)
{
    NSmartPtr<NData> a = NData::dataWithBytes("0123456789ABCDEFxyz", 19);
    NSmartPtr<NMutableData> b = NMutableData::dataWithBytes("0123456789ABCDEFxyz", 19);
    EXPECT_TRUE(a->isEqual(b));
    EXPECT_TRUE(b->isEqual(a));
    EXPECT_EQ(a->hash(), b->hash());
    uint64_t w0, w1;
    std::memcpy(&w0, "01234567", 8);
    std::memcpy(&w1, "89ABCDEF", 8);
    EXPECT_EQ(a->hash(), w0 ^ w1 ^ 19);
    EXPECT_TRUE(NData::dataWithBytes(nullptr, 0)->isEqual(NMutableData::data()));
    EXPECT_FALSE(a->isEqual(str("0123456789ABCDEFxyz")));
    EXPECT_EQ(NMutableData::data()->hash(), 0u);

    NSmartPtr<NObject> mutableCopy = a->mutableCopy();
    ASSERT_NE(queryInterfaceAs<NMutableData>(mutableCopy), nullptr);
    EXPECT_EQ(queryInterfaceAs<NMutableData>(a->copy()), nullptr);
    EXPECT_EQ(a->subdataWithRange(16, 3)->stdString(), "xyz");

    char buffer[32] = {};
    a->getBytes(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "0123456789ABCDEFxyz");
    a->getBytes(nullptr, 5);
}

TEST(NDataTest, MutableDataGrowsKeepsBytesAndEdits)
{
    NSmartPtr<NMutableData> data = NMutableData::dataWithBytes("abc", 3);
    EXPECT_EQ(data->capacity(), 8u);
    ASSERT_TRUE(data->setLength(100));
    EXPECT_EQ(data->capacity(), 128u);
    EXPECT_EQ(std::memcmp(data->bytes(), "abc", 3), 0);
    ASSERT_TRUE(data->setLength(3));
    EXPECT_EQ(data->capacity(), 8u);
    ASSERT_TRUE(data->appendData(data));
    ASSERT_TRUE(data->appendByte('!'));
    EXPECT_EQ(data->stdString(), "abcabc!");
    ASSERT_TRUE(data->replaceBytesInRange(1, 2, "XYZW", 4));
    EXPECT_EQ(data->stdString(), "aXYZWabc!");
    data->removeBytesInRange(0, 5);
    EXPECT_EQ(data->stdString(), "abc!");
    ASSERT_TRUE(data->setData(NData::dataWithBytes("q", 1)));
    EXPECT_EQ(data->stdString(), "q");
    ASSERT_TRUE(data->setData(nullptr));
    EXPECT_EQ(data->length(), 0u);
    EXPECT_EQ(data->bytes(), nullptr);

    NSmartPtr<NMutableData> zeros = NMutableData::dataWithLength(20);
    EXPECT_EQ(zeros->stdString(), std::string(20, '\0'));
    // An absurd length fails without changing anything.
    EXPECT_FALSE(zeros->setLength(UINT64_MAX));
    EXPECT_EQ(zeros->length(), 20u);
    EXPECT_EQ(NMutableData::dataWithCapacity(UINT64_MAX / 2), nullptr);
    EXPECT_EQ(NMutableData::dataWithCapacity(1000)->capacity(), 1000u);
}

TEST(NDataTest, BorrowedBytesStayWithTheirOwner)
{
    char buffer[] = "borrowed";
    {
        NSmartPtr<NConstData> data = NConstData::dataWithBytesNoCopy(buffer, 8, false);
        EXPECT_EQ(data->bytes(), reinterpret_cast<uint8_t*>(buffer));
    }
    EXPECT_STREQ(buffer, "borrowed");
    void* owned = NMalloc(4);
    std::memcpy(owned, "mine", 4);
    EXPECT_EQ(NConstData::dataWithOwnedBytes(owned, 4)->stdString(), "mine"); // freed with the object
    EXPECT_EQ(NConstData::dataWithBytesNoCopy(buffer, 0, false)->bytes(), nullptr);
}

// Hands out its bytes in chunks; the last chunk comes together with the end-of-data answer.
class ChunkedStream final : public NInputStream {
public:
    ChunkedStream(std::string bytes, uint64_t chunk, int32_t failAt = 0)
        : m_bytes(std::move(bytes))
        , m_chunk(chunk)
        , m_failAt(failAt)
    {
    }
    int32_t waitForData(double) override { return 0; }
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override
    {
        if (m_failAt != 0 && ++m_reads == m_failAt)
            return kNResultFail;
        uint64_t n = std::min({ length, m_chunk, uint64_t(m_bytes.size() - m_at) });
        std::memcpy(buffer, m_bytes.data() + m_at, n);
        m_at += n;
        *outCount = n;
        return m_at == m_bytes.size() ? kNResultEOF : kNResultOK;
    }

private:
    std::string m_bytes;
    uint64_t m_chunk;
    int32_t m_failAt;
    int32_t m_reads = 0;
    size_t m_at = 0;
};

TEST(NDataTest, ReadsAWholeStreamKeepingTheBytesThatCameWithItsEnd)
{
    std::string bytes;
    for (int i = 0; i < 5000; ++i)
        bytes += char('a' + i % 26);
    NSmartPtr<NMutableData> whole = NData::dataWithContentsOfStream(nMake<ChunkedStream>(bytes, 700));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->stdString(), bytes);
    EXPECT_EQ(NData::dataWithContentsOfStream(nMake<ChunkedStream>("", 10))->length(), 0u);
    EXPECT_EQ(NData::dataWithContentsOfStream(nMake<ChunkedStream>(bytes, 700, 3)), nullptr);
    EXPECT_EQ(NData::dataWithContentsOfStream(nullptr), nullptr);
}

TEST(NDataTest, ReadsAWholeFile)
{
    std::string bytes;
    for (int i = 0; i < 10000; ++i)
        bytes += char(i * 7);
    auto path = std::filesystem::temp_directory_path() / ("zv-data-" + std::to_string(::getpid()));
    {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    NSmartPtr<NMutableData> data = NData::dataWithContentsOfFile(str(path.c_str()));
    std::filesystem::remove(path);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->stdString(), bytes);
    EXPECT_EQ(NData::dataWithContentsOfFile(str(path.c_str())), nullptr);
}

TEST(NDataTest, RandomBytesFillTheBuffer)
{
    EXPECT_EQ(NRandomBytes(nullptr, 0), 0);
    uint8_t a[32] = {}, b[32] = {};
    ASSERT_EQ(NRandomBytes(a, sizeof a), 0);
    ASSERT_EQ(NRandomBytes(b, sizeof b), 0);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    std::vector<uint8_t> large(1 << 20);
    EXPECT_EQ(NRandomBytes(large.data(), large.size()), 0);
}

TEST(NASCIITest, CharacterClassesAndDigits)
{
    EXPECT_TRUE(NIsASCIILetter('a'));
    EXPECT_TRUE(NIsASCIILetter('Z'));
    EXPECT_FALSE(NIsASCIILetter('@'));
    EXPECT_FALSE(NIsASCIILetter('['));
    EXPECT_TRUE(NIsSpace('\t'));
    EXPECT_FALSE(NIsSpace('\v'));
    EXPECT_TRUE(NIsPrintableASCII(' '));
    EXPECT_FALSE(NIsPrintableASCII(127));
    EXPECT_EQ(NDigitValue('z'), 35u);
    EXPECT_EQ(NDigitValue('#'), 0xFFFFFFFFu);
    EXPECT_TRUE(NIsDigitInBase('f', 16));
    EXPECT_FALSE(NIsDigitInBase('g', 16));
    EXPECT_TRUE(NIsDigitInBase('9', 2)); // digits always count
    EXPECT_EQ(NToUpper('q'), u'Q');
    EXPECT_EQ(NToLower(u'\u00C4'), u'\u00C4');
    EXPECT_EQ(NHexPairToByte('a', 'F'), 0xAF);
    const char16_t units[] = { u'a', u'b', 0, u'c' };
    EXPECT_EQ(NUTF16Length(units, 4), 2u);
    EXPECT_EQ(NUTF16Length(units, 1), 1u);
}

} // namespace
