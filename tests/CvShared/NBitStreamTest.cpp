#include "CvShared/io/NBitStream.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "CvShared/core/NResult.h"

TEST(NBitStreamTest, ReadsFieldsMostSignificantBitFirst)
{
    const uint8_t bytes[] = { 0xB5, 0xC0 };
    NBitStreamReader reader;
    reader.init(bytes, 2);
    uint8_t a = 0, b = 0, c = 0;
    EXPECT_EQ(reader.readBits(3, &a), 0);
    EXPECT_EQ(reader.readBits(5, &b), 0);
    EXPECT_EQ(reader.readBits(2, &c), 0);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 21);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(reader.bytePosition(), 1);
    EXPECT_EQ(reader.bitsLeft(), 6);
}

TEST(NBitStreamTest, ReadsUpToTheEndAndNoFurther)
{
    const uint8_t one[] = { 0xA7 };
    NBitStreamReader reader;
    reader.init(one, 1);
    uint8_t value = 0;
    EXPECT_EQ(reader.readBits(3, &value), 0);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(reader.readBits(5, &value), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(reader.readBits(1, &value), kNResultInsufficientData);

    reader.init(one, 1);
    EXPECT_EQ(reader.readBits(8, &value), 0);
    EXPECT_EQ(value, 0xA7);
    EXPECT_EQ(reader.readBits(1, &value), kNResultInsufficientData);

    // Too wide for the range: nothing moves, the output is left alone.
    reader.init(one, 1);
    uint16_t wide = 0x1234;
    EXPECT_EQ(reader.readBits(9, &wide), kNResultInsufficientData);
    EXPECT_EQ(wide, 0x1234);
    EXPECT_EQ(reader.bytePosition(), 0);
    EXPECT_EQ(reader.bitsLeft(), 8);

    // Zero bits is a failure with a zeroed output.
    value = 9;
    EXPECT_EQ(reader.readBits(0, &value), kNResultFail);
    EXPECT_EQ(value, 0);
}

TEST(NBitStreamTest, PeekDoesNotMove)
{
    const uint8_t bytes[] = { 0x9C };
    NBitStreamReader reader;
    reader.init(bytes, 1);
    uint8_t first = 0, second = 0, read = 0;
    EXPECT_EQ(reader.peekBits(4, &first), 0);
    EXPECT_EQ(reader.peekBits(4, &second), 0);
    EXPECT_EQ(reader.readBits(4, &read), 0);
    EXPECT_EQ(first, 9);
    EXPECT_EQ(second, 9);
    EXPECT_EQ(read, 9);
}

TEST(NBitStreamTest, SkipsBitsAndBytes)
{
    const uint8_t one[] = { 0xFF };
    NBitStreamReader reader;
    reader.init(one, 1);
    EXPECT_EQ(reader.skipBits(8), 0);
    EXPECT_EQ(reader.bytePosition(), 1);
    EXPECT_EQ(reader.remainingBytes(), 0);

    reader.init(one, 1);
    EXPECT_EQ(reader.skipBits(9), kNResultInsufficientData);
    uint8_t value = 0;
    EXPECT_EQ(reader.readBits(1, &value), kNResultInsufficientData);
    EXPECT_EQ(reader.readByte(&value), kNResultInsufficientData);

    const uint8_t bytes[] = { 1, 2, 3, 4 };
    reader.init(bytes, 4);
    uint8_t out[4] = {};
    EXPECT_EQ(reader.peekAlignedBytes(out, 2), 0);
    EXPECT_EQ(reader.bytePosition(), 0);
    EXPECT_EQ(reader.readAlignedBytes(out, 2), 0);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(reader.skipBytes(2), 0); // landing exactly on the end is allowed
    EXPECT_EQ(reader.skipBytes(1), kNResultInsufficientData);
    EXPECT_EQ(reader.bytePosition(), 4);
    // Negative counts would walk before the data.
    EXPECT_EQ(reader.skipBytes(-2), kNResultFail);
    EXPECT_EQ(reader.skipBits(-3), kNResultFail);
    EXPECT_EQ(reader.bytePosition(), 4);
}

TEST(NBitStreamTest, ReadBitBytesWorksOffAByteBoundary)
{
    const uint8_t bytes[] = { 0x0A, 0xBC, 0xD0 };
    NBitStreamReader reader;
    reader.init(bytes, 3);
    uint8_t nibble = 0;
    ASSERT_EQ(reader.readBits(4, &nibble), 0);
    uint8_t out[2] = {};
    EXPECT_EQ(reader.readBitBytes(out, 2), 0);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xCD);
    EXPECT_EQ(reader.readBitBytes(out, 1), kNResultInsufficientData);
}

TEST(NBitStreamTest, WriterPacksLikeTheReaderReads)
{
    auto writer = nMake<NBitStreamWriter>();
    writer->writeBits(3, uint8_t(5));
    writer->writeBits(5, uint8_t(21));
    EXPECT_EQ(writer->byteCount(), 1u);
    EXPECT_EQ(writer->bytes()[0], 0xB5);

    auto ones = nMake<NBitStreamWriter>();
    ones->writeOnes(4);
    EXPECT_EQ(ones->byteCount(), 0u);
    ones->writeZeros(4);
    EXPECT_EQ(ones->byteCount(), 1u);
    EXPECT_EQ(ones->bytes()[0], 0xF0);
}

TEST(NBitStreamTest, RandomFieldsRoundTripIncludingNineByteSpans)
{
    std::mt19937_64 engine(42);
    auto writer = nMake<NBitStreamWriter>();
    std::vector<std::pair<int, uint64_t>> fields;
    writer->writeBits(4, uint8_t(0xA)); // puts the first 64-bit field across nine bytes
    fields.push_back({ 4, 0xA });
    writer->writeBits(64, uint64_t(0xFEDCBA9876543210ull));
    fields.push_back({ 64, 0xFEDCBA9876543210ull });
    for (int i = 0; i < 2000; ++i) {
        int n = int(engine() % 64) + 1;
        uint64_t value = engine() & (n == 64 ? ~0ull : ((1ull << n) - 1));
        writer->writeBits(n, value);
        fields.push_back({ n, value });
    }
    writer->writeZeroBits(7); // pad to a byte boundary whatever is pending
    NBitStreamReader reader;
    reader.init(writer->bytes(), int32_t(writer->byteCount()));
    for (const auto& [n, expected] : fields) {
        uint64_t value = 0;
        ASSERT_EQ(reader.readBits(n, &value), 0);
        ASSERT_EQ(value, expected) << n;
    }
}

TEST(NBitStreamTest, AppendsBypassPendingBits)
{
    auto writer = nMake<NBitStreamWriter>();
    writer->writeBits(4, uint8_t(0xF));
    writer->appendByte(0x11);
    const uint8_t more[] = { 0x22, 0x33 };
    writer->appendBytes(more, 2);
    writer->appendRepeatedByte(0x44, 2);
    writer->appendRepeatedByte(0x55, 0);
    writer->writeBits(4, uint8_t(0x1));
    const std::vector<uint8_t> expected = { 0x11, 0x22, 0x33, 0x44, 0x44, 0xF1 };
    EXPECT_EQ(std::vector<uint8_t>(writer->bytes(), writer->bytes() + writer->byteCount()), expected);
}
