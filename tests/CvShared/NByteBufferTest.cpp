#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

#include "CvShared/core/NResult.h"
#include "CvShared/io/NReadByteBuffer.h"
#include "CvShared/io/NRingBuffer.h"

namespace {

struct VarintCase {
    int64_t value;
    std::vector<uint8_t> bytes;
};

const std::vector<VarintCase>& varintCases()
{
    static const std::vector<VarintCase> cases = {
        { 0, { 0x00 } },
        { -1, { 0x01 } },
        { 1, { 0x02 } },
        { -64, { 0x7F } },
        { 64, { 0x80, 0x01 } },
        { std::numeric_limits<int64_t>::max(), { 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01 } },
        { -std::numeric_limits<int64_t>::max(), { 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01 } },
        { std::numeric_limits<int64_t>::min(), { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01 } },
    };
    return cases;
}

NReadByteBuffer reader(const std::vector<uint8_t>& bytes)
{
    return NReadByteBuffer { bytes.data(), bytes.size(), 0 };
}

} // namespace

TEST(NByteBufferTest, ReadsTheVarintExamples)
{
    for (const VarintCase& c : varintCases()) {
        NReadByteBuffer buffer = reader(c.bytes);
        int64_t value = 12345;
        EXPECT_EQ(buffer.readVarint(&value), kNResultOK) << c.value;
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(buffer.position, c.bytes.size());
        EXPECT_EQ(NReadByteBuffer::varintLength(c.bytes.data(), c.bytes.size()), static_cast<int64_t>(c.bytes.size()));
    }
}

TEST(NByteBufferTest, CutOffVarintLeavesThePosition)
{
    std::vector<uint8_t> bytes = { 0x80, 0x80 };
    NReadByteBuffer buffer = reader(bytes);
    int64_t value = 7;
    EXPECT_EQ(buffer.readVarint(&value), kNResultInsufficientData);
    EXPECT_EQ(buffer.position, 0u);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(NReadByteBuffer::varintLength(bytes.data(), bytes.size()), -1);

    bytes = { 0x80, 0x01 };
    buffer = reader(bytes);
    EXPECT_EQ(buffer.readVarint(&value), kNResultOK);
    EXPECT_EQ(value, 64);
    EXPECT_EQ(buffer.readVarint(&value), kNResultInsufficientData);

    NReadByteBuffer empty;
    EXPECT_EQ(empty.readVarint(nullptr), kNResultInsufficientData);
}

TEST(NByteBufferTest, UnsignedReadersRefuseValuesOutOfRange)
{
    // 4294967296 and 4294967295 as unsigned varints (2n), and -1.
    const std::vector<uint8_t> tooBig32 = { 0x80, 0x80, 0x80, 0x80, 0x20 };
    const std::vector<uint8_t> max32 = { 0xFE, 0xFF, 0xFF, 0xFF, 0x1F };
    const std::vector<uint8_t> minusOne = { 0x01 };

    NReadByteBuffer buffer = reader(tooBig32);
    uint32_t value32 = 9;
    EXPECT_EQ(buffer.readUInt32(&value32), kNResultOverflow);
    EXPECT_EQ(value32, 9u);
    EXPECT_EQ(buffer.position, tooBig32.size());

    buffer = reader(max32);
    EXPECT_EQ(buffer.readUInt32(&value32), kNResultOK);
    EXPECT_EQ(value32, 4294967295u);

    buffer = reader(minusOne);
    EXPECT_EQ(buffer.readUInt32(&value32), kNResultOverflow);
    buffer = reader(minusOne);
    uint64_t value64 = 3;
    EXPECT_EQ(buffer.readUInt64(&value64), kNResultOverflow);
    EXPECT_EQ(value64, 3u);
    EXPECT_EQ(buffer.position, 1u);

    buffer = reader(tooBig32);
    EXPECT_EQ(buffer.readUInt64(&value64), kNResultOK);
    EXPECT_EQ(value64, 4294967296u);
}

TEST(NByteBufferTest, EncodingsBeyondSixtyFourBitsAreRefusedByEveryReader)
{
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t expected;
        int64_t value;
    } cases[] = {
        // Bit 63 alone in the tenth byte is the last one that fits: INT64_MIN, zigzag 2^64-1.
        { "largest ten bytes", { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01 }, kNResultOK, INT64_MIN },
        { "ten bytes, zero tail", { 0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00 }, kNResultOK, 1 },
        { "tenth byte above 1", { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F }, kNResultOverflow, 0 },
        { "tenth byte 2", { 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02 }, kNResultOverflow, 0 },
        { "eleven bytes", { 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00 }, kNResultOverflow, 0 },
    };
    for (const auto& c : cases) {
        NReadByteBuffer buffer = reader(c.bytes);
        int64_t value = 7;
        EXPECT_EQ(buffer.readVarint(&value), c.expected) << c.what;
        EXPECT_EQ(value, c.expected == kNResultOK ? c.value : 7) << c.what;
        EXPECT_EQ(buffer.position, c.bytes.size()) << c.what;
        if (c.expected == kNResultOK)
            continue;
        buffer = reader(c.bytes);
        uint64_t unsignedValue = 0;
        EXPECT_EQ(buffer.readUInt64(&unsignedValue), kNResultOverflow) << c.what;
        buffer = reader(c.bytes);
        uint32_t smallValue = 0;
        EXPECT_EQ(buffer.readUInt32(&smallValue), kNResultOverflow) << c.what;
    }
}

TEST(NByteBufferTest, RingGrowsInPowersOfTwo)
{
    NRingBuffer ring;
    EXPECT_FALSE(ring.isAllocated());
    ring.resize(1);
    EXPECT_EQ(ring.capacity(), 8u);
    ring.init();
    ring.resize(9);
    EXPECT_EQ(ring.capacity(), 16u);

    ring.init();
    std::vector<uint8_t> bytes(20);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    ring.write(bytes.data(), bytes.size());
    EXPECT_EQ(ring.capacity(), 32u);
    ring.resize(8);
    EXPECT_EQ(ring.capacity(), 32u);
    EXPECT_EQ(ring.count(), 20u);
    std::vector<uint8_t> out(20);
    EXPECT_EQ(ring.read(out.data(), out.size()), 20u);
    EXPECT_EQ(out, bytes);
}

TEST(NByteBufferTest, RingContiguousLengthsAroundTheWrap)
{
    NRingBuffer ring;
    ring.initWithCapacity(8);
    uint8_t scratch[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    ring.write(scratch, 6);
    ring.consume(6);
    ring.write(scratch, 4); // read position 6, 4 stored, wraps after two
    EXPECT_EQ(ring.contiguousReadLength(), 2u);
    EXPECT_EQ(ring.contiguousWriteLength(), 4u);
    EXPECT_EQ(ring.freeSpace(), 4u);
    EXPECT_EQ(ring.writePointer() - ring.readPointer(), -4);

    uint8_t out[4] = {};
    EXPECT_EQ(ring.read(out, 4), 4u);
    const uint8_t expected[] = { 1, 2, 3, 4 };
    EXPECT_EQ(std::memcmp(out, expected, 4), 0);
    EXPECT_EQ(ring.count(), 0u);
}

TEST(NByteBufferTest, RingKeepsOrderWhenGrowingAcrossTheWrap)
{
    NRingBuffer ring;
    ring.initWithCapacity(8);
    std::vector<uint8_t> expected;
    uint8_t next = 0;
    // Fill, drain part and refill so that the contents wrap, then force a growth.
    for (int round = 0; round < 50; ++round) {
        uint8_t chunk[5];
        for (uint8_t& b : chunk)
            b = next++;
        ring.write(chunk, sizeof chunk);
        expected.insert(expected.end(), chunk, chunk + sizeof chunk);
        uint8_t out[3];
        ASSERT_EQ(ring.read(out, sizeof out), 3u);
        ASSERT_EQ(std::memcmp(out, expected.data(), 3), 0) << round;
        expected.erase(expected.begin(), expected.begin() + 3);
        ASSERT_EQ(ring.count(), expected.size());
    }
    std::vector<uint8_t> rest(expected.size());
    EXPECT_EQ(ring.read(rest.data(), rest.size() + 10), expected.size());
    EXPECT_EQ(rest, expected);
    EXPECT_EQ(ring.capacity() & (ring.capacity() - 1), 0u);
}
