#include "rdp/portability/wStream.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(wStreamTest, ConstructionSetsLengthCapacityAndOwnership)
{
    auto empty = wStream::wStreamEmpty();
    EXPECT_EQ(empty->buffer(), nullptr);
    EXPECT_EQ(empty->length(), 0u);
    EXPECT_EQ(empty->capacity(), 0u);
    EXPECT_FALSE(empty->ownsBuffer());
    EXPECT_STREQ(empty->className(), "wStream");

    auto zeroSized = nMake<wStream>(0);
    EXPECT_EQ(zeroSized->length(), 0u);
    EXPECT_EQ(zeroSized->capacity(), 0u);
    EXPECT_EQ(zeroSized->position(), 0u);
    EXPECT_TRUE(zeroSized->ownsBuffer());

    auto sized = nMake<wStream>(12);
    EXPECT_EQ(sized->length(), 12u);
    EXPECT_EQ(sized->capacity(), 12u);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(sized->buffer()[i], 0);
    EXPECT_EQ(queryInterfaceAs<wStream>(sized.get()), sized.get());
}

TEST(wStreamTest, NextCapacityDoublesFromEight)
{
    const size_t cases[][2] = { { 0, 8 }, { 1, 8 }, { 8, 8 }, { 9, 16 }, { 16, 16 }, { 100, 128 }, { 4097, 8192 } };
    for (const auto& c : cases)
        EXPECT_EQ(wStream::nextCapacity(c[0]), c[1]) << c[0];
}

TEST(wStreamTest, GrowthFollowsTheCapacityRule)
{
    auto empty = wStream::wStreamEmpty();
    ASSERT_TRUE(empty->growToLength(5));
    EXPECT_EQ(empty->capacity(), 8u);
    EXPECT_EQ(empty->length(), 5u);
    EXPECT_EQ(empty->position(), 0u);

    auto sixteen = nMake<wStream>(16);
    uint8_t* storage = sixteen->buffer();
    ASSERT_TRUE(sixteen->growToLength(16));
    EXPECT_EQ(sixteen->buffer(), storage);
    EXPECT_EQ(sixteen->length(), 16u);

    auto big = nMake<wStream>(64);
    storage = big->buffer();
    ASSERT_TRUE(big->growToLength(3));
    EXPECT_EQ(big->buffer(), storage);
    EXPECT_EQ(big->capacity(), 64u);
    EXPECT_EQ(big->length(), 3u);

    auto reserve = nMake<wStream>(24);
    for (uint8_t i = 0; i < 20; ++i)
        reserve->writeUInt8(i);
    ASSERT_TRUE(reserve->reserveRemaining(10));
    EXPECT_EQ(reserve->capacity(), 32u);
    EXPECT_EQ(reserve->length(), 30u);
    EXPECT_EQ(reserve->position(), 20u);
    for (uint8_t i = 0; i < 20; ++i)
        EXPECT_EQ(reserve->buffer()[i], i);
}

TEST(wStreamTest, GrowingOverACallersStorageLeavesItUntouched)
{
    uint8_t storage[4] = { 1, 2, 3, 4 };
    auto s = wStream::wStreamWithBuffer(storage, sizeof storage, false);
    s->seek(4);
    ASSERT_TRUE(s->reserveRemaining(4));
    s->writeUInt32(0xAABBCCDD);
    EXPECT_NE(s->buffer(), storage);
    EXPECT_TRUE(s->ownsBuffer());
    EXPECT_EQ(std::memcmp(s->buffer(), "\x01\x02\x03\x04\xDD\xCC\xBB\xAA", 8), 0);
    EXPECT_EQ(std::memcmp(storage, "\x01\x02\x03\x04", 4), 0);
}

TEST(wStreamTest, OwnedCallerStorageIsFreedAndBorrowedIsNot)
{
    // Under AddressSanitizer a double free or a leak of either block fails the program.
    auto* owned = static_cast<uint8_t*>(std::malloc(8));
    delete new wStream(owned, 8, true);
    uint8_t borrowed[8] = { 7 };
    delete new wStream(borrowed, sizeof borrowed, false);
    EXPECT_EQ(borrowed[0], 7);
    // Shared by retain and release: the last release destroys it.
    NSmartPtr<wStream> shared = nMake<wStream>(4);
    NSmartPtr<wStream> other = shared;
    shared = nullptr;
    EXPECT_EQ(other->retainCount(), 1u);
}

TEST(wStreamTest, RawReadersAndWritersUseTheirByteOrders)
{
    auto s = nMake<wStream>(32);
    s->writeUInt8(0x01);
    s->writeUInt16(0x0302);
    s->writeUInt32(0x07060504);
    s->writeUInt64(0x0F0E0D0C0B0A0908ULL);
    s->writeUInt16BE(0x1011);
    s->writeUInt32BE(0x12131415);
    s->zero(2);
    s->writeBytes("\x16\x17", 2);
    s->sealLength();
    EXPECT_EQ(s->length(), 25u);
    for (uint8_t i = 0; i < 21; ++i)
        EXPECT_EQ(s->buffer()[i], i + 1) << int(i);
    s->setPosition(0);
    EXPECT_EQ(s->peekUInt8(), 0x01);
    EXPECT_EQ(s->readUInt8(), 0x01);
    EXPECT_EQ(s->readUInt16(), 0x0302);
    EXPECT_EQ(s->readUInt32(), 0x07060504u);
    EXPECT_EQ(s->readUInt64(), 0x0F0E0D0C0B0A0908ULL);
    EXPECT_EQ(s->peekUInt16BE(), 0x1011);
    EXPECT_EQ(s->readUInt16BE(), 0x1011);
    EXPECT_EQ(s->readUInt32BE(), 0x12131415u);
    s->seek(2);
    uint8_t tail[2];
    s->readBytes(tail, 2);
    EXPECT_EQ(tail[1], 0x17);
    EXPECT_EQ(s->remainingLength(), 0u);
    s->rewind(4);
    EXPECT_EQ(s->remainingLength(), 4u);
    EXPECT_EQ(s->remainingCapacity(), 11u);
}

TEST(wStreamTest, LengthFieldIsFilledAfterTheBody)
{
    auto s = nMake<wStream>(16);
    size_t header = s->position();
    s->seek(4);
    s->writeUInt32(0xCAFEBABE);
    size_t end = s->position();
    s->setPosition(header);
    s->writeUInt32(uint32_t(end - header));
    s->setPosition(end);
    s->sealLength();
    s->setPosition(0);
    EXPECT_EQ(s->readUInt32(), 8u);
    EXPECT_EQ(s->length(), 8u);
}

// Every checked reader on a stream that is one byte short: it fails, gives zero, keeps the position and marks
// the stream; the mark stays for every later read.
TEST(wStreamTest, EveryCheckedReaderFailsPastTheEnd)
{
    struct Case {
        const char* name;
        size_t size;
        bool (*read)(wStream&);
    };
    const Case cases[] = {
        { "u8", 1,
            [](wStream& s) {
                uint8_t v = 9;
                return s.tryReadUInt8(v) || v != 0;
            } },
        { "u16", 2,
            [](wStream& s) {
                uint16_t v = 9;
                return s.tryReadUInt16(v) || v != 0;
            } },
        { "u32", 4,
            [](wStream& s) {
                uint32_t v = 9;
                return s.tryReadUInt32(v) || v != 0;
            } },
        { "u64", 8,
            [](wStream& s) {
                uint64_t v = 9;
                return s.tryReadUInt64(v) || v != 0;
            } },
        { "u16be", 2,
            [](wStream& s) {
                uint16_t v = 9;
                return s.tryReadUInt16BE(v) || v != 0;
            } },
        { "u32be", 4,
            [](wStream& s) {
                uint32_t v = 9;
                return s.tryReadUInt32BE(v) || v != 0;
            } },
        { "peek8", 1,
            [](wStream& s) {
                uint8_t v = 9;
                return s.tryPeekUInt8(v) || v != 0;
            } },
        { "peek16", 2,
            [](wStream& s) {
                uint16_t v = 9;
                return s.tryPeekUInt16(v) || v != 0;
            } },
        { "peek32", 4,
            [](wStream& s) {
                uint32_t v = 9;
                return s.tryPeekUInt32(v) || v != 0;
            } },
        { "bytes", 5,
            [](wStream& s) {
                uint8_t v[5];
                return s.tryReadBytes(v, 5);
            } },
        { "skip", 7, [](wStream& s) { return s.trySkip(7); } },
        { "take", 3, [](wStream& s) { return s.tryTake(3) != nullptr; } },
        { "require", 6, [](wStream& s) { return s.require(6); } },
        { "fields", 7,
            [](wStream& s) {
                uint8_t a = 9;
                uint16_t b = 9;
                uint32_t c = 9;
                return s.tryReadFields(a, b, c) || a != 0 || b != 0 || c != 0;
            } },
    };
    std::vector<uint8_t> bytes(16, 0xEE);
    for (const Case& c : cases) {
        // The length ends one byte early; the storage behind it is there but must not be read.
        wStream s(bytes.data(), bytes.size(), false);
        s.setLength(3 + c.size - 1);
        s.seek(3);
        EXPECT_FALSE(c.read(s)) << c.name;
        EXPECT_TRUE(s.failed()) << c.name;
        EXPECT_EQ(s.position(), 3u) << c.name;
        uint8_t byte;
        EXPECT_FALSE(s.tryReadUInt8(byte)) << c.name << ": the failure is sticky";

        // The same read with the size there succeeds and moves by it (peeks and require stay).
        wStream whole(bytes.data(), bytes.size(), false);
        whole.setLength(3 + c.size);
        whole.seek(3);
        bool stays = std::strncmp(c.name, "peek", 4) == 0 || std::strcmp(c.name, "require") == 0;
        EXPECT_TRUE(c.read(whole)) << c.name;
        EXPECT_FALSE(whole.failed()) << c.name;
        EXPECT_EQ(whole.position(), stays ? 3u : 3u + c.size) << c.name;
    }
    // With the size there, each succeeds and moves by its size (peeks do not move).
    wStream s(bytes.data(), bytes.size(), false);
    uint32_t word;
    EXPECT_TRUE(s.tryReadUInt32(word));
    EXPECT_EQ(word, 0xEEEEEEEEu);
    EXPECT_TRUE(s.tryPeekUInt32(word));
    EXPECT_EQ(s.position(), 4u);
    uint16_t first;
    uint8_t second;
    EXPECT_TRUE(s.tryReadFields(first, second));
    EXPECT_EQ(first, 0xEEEE);
    EXPECT_EQ(s.position(), 7u);
    EXPECT_TRUE(s.trySkip(9));
    EXPECT_FALSE(s.failed());
    EXPECT_EQ(s.remainingLength(), 0u);
}

} // namespace
