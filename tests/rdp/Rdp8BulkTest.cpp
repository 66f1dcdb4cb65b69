// RDP 8.0 segmented data against a bit writer of the test's own: the annotated example, raw and compressed
// segments, multipart PDUs, matches across the ring's end, unencoded runs and hostile PDUs.
#include "rdp/codec/Rdp8Bulk.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes tokens most significant bit first and closes the segment with its padding byte.
struct BitWriter {
    Bytes bytes;
    uint32_t bitCount = 0;
    void put(uint32_t value, uint32_t n)
    {
        for (uint32_t i = n; i-- > 0;) {
            if (bitCount % 8 == 0)
                bytes.push_back(0);
            if ((value >> i) & 1)
                bytes.back() |= uint8_t(0x80 >> (bitCount % 8));
            ++bitCount;
        }
    }
    void literal(uint8_t byte) { put(byte, 9); } // prefix 0 then the byte
    void match(uint32_t distance, uint32_t length)
    {
        // Distances below 32 only: prefix 10001 and five bits.
        put(0b10001, 5);
        put(distance, 5);
        if (length == 3) {
            put(0, 1);
            return;
        }
        uint32_t base = 4, extra = 2;
        put(1, 1);
        while (length >= base * 2) {
            base *= 2;
            ++extra;
            put(1, 1);
        }
        put(0, 1);
        put(length - base, extra);
    }
    Bytes segment() const
    {
        Bytes out { 0x24 };
        out.reserve(2 + bytes.size());
        out.insert(out.end(), bytes.begin(), bytes.end());
        out.push_back(uint8_t((8 - bitCount % 8) % 8));
        return out;
    }
};

struct Context {
    Rdp8BulkContext* c = rdp8_bulk_context_create(false);
    ~Context() { rdp8_bulk_context_destroy(c); }
    // The plain bytes, or "error" for a refused PDU.
    std::string run(const Bytes& pdu)
    {
        uint8_t* out = nullptr;
        uint32_t size = 0;
        if (rdp8_bulk_decompress(c, pdu.data(), uint32_t(pdu.size()), &out, &size) != 1)
            return "error";
        std::string text(reinterpret_cast<char*>(out), size);
        std::free(out);
        return text;
    }
};

Bytes single(const Bytes& segment)
{
    Bytes pdu { 0xE0 };
    pdu.reserve(1 + segment.size());
    pdu.insert(pdu.end(), segment.begin(), segment.end());
    return pdu;
}

Bytes multipart(const std::vector<Bytes>& segments, uint32_t total)
{
    Bytes pdu { 0xE1, uint8_t(segments.size()), uint8_t(segments.size() >> 8), uint8_t(total), uint8_t(total >> 8),
        uint8_t(total >> 16), uint8_t(total >> 24) };
    for (const Bytes& s : segments) {
        const uint32_t n = uint32_t(s.size());
        pdu.insert(pdu.end(), { uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24) });
        pdu.insert(pdu.end(), s.begin(), s.end());
    }
    return pdu;
}

TEST(Rdp8Bulk, AnnotatedExampleRepeatsAnOverlappingMatch)
{
    Context ctx;
    std::string expected;
    for (int i = 0; i < 20; ++i)
        expected += "ABC";
    EXPECT_EQ(ctx.run({ 0xE0, 0x24, 0x20, 0x90, 0x88, 0x71, 0x1F, 0xB2, 0x01 }), expected);
}

TEST(Rdp8Bulk, RawSegmentsFeedTheHistory)
{
    Context ctx;
    EXPECT_EQ(ctx.run({ 0xE0, 0x04, 'A', 'B', 'C' }), "ABC");
    EXPECT_EQ(ctx.c->historyIndex, 3u);
    // A later compressed segment reaches back into the raw bytes of the earlier PDU.
    BitWriter w;
    w.match(3, 6);
    w.literal('!');
    EXPECT_EQ(ctx.run(single(w.segment())), "ABCABC!");
    EXPECT_EQ(ctx.run(multipart({ { 0x04, 'x', 'y' }, { 0x04, 'z' } }, 3)), "xyz");
}

TEST(Rdp8Bulk, ShortLiteralsMatchesAndUnencodedRuns)
{
    Context ctx;
    BitWriter w;
    w.literal('q');
    w.match(1, 10); // the last byte ten times
    w.put(0b11000, 5); // the short literal 0x00
    w.put(0b110110, 6); // the short literal 0xFF
    w.put(0b10001, 5); // distance 0: an unencoded run of two bytes on the next byte boundary
    w.put(0, 5);
    w.put(2, 15);
    w.bitCount = uint32_t(w.bytes.size()) * 8;
    w.put('h', 8);
    w.put('i', 8);
    w.literal('.');
    EXPECT_EQ(ctx.run(single(w.segment())), std::string("q") + std::string(10, 'q') + '\0' + '\xFF' + "hi.");
    // A padding byte covering every bit yields nothing.
    EXPECT_EQ(ctx.run({ 0xE0, 0x24, 0x55, 0x08 }), "");
}

TEST(Rdp8Bulk, MatchReadsAcrossTheRingEnd)
{
    Context ctx;
    ctx.c->historyIndex = kRdp8HistorySize - 2;
    EXPECT_EQ(ctx.run({ 0xE0, 0x04, 'w', 'x', 'y', 'z' }), "wxyz");
    EXPECT_EQ(ctx.c->historyIndex, 2u);
    EXPECT_EQ(ctx.c->history[kRdp8HistorySize - 1], 'x');
    BitWriter w;
    w.match(4, 4);
    EXPECT_EQ(ctx.run(single(w.segment())), "wxyz");
}

TEST(Rdp8Bulk, HostilePdusFail)
{
    Context ctx;
    BitWriter longMatch; // 1 + 63 x 1057 bytes, past one segment's 65,536
    longMatch.literal('a');
    for (int i = 0; i < 63; ++i)
        longMatch.match(1, 1057);
    BitWriter cut; // a literal whose byte runs past the bit count
    cut.put(0, 1);
    cut.put(0x1, 3);
    BitWriter run; // an unencoded run longer than the segment
    run.put(0b10001, 5);
    run.put(0, 5);
    run.put(100, 15);
    const std::vector<std::pair<const char*, Bytes>> cases {
        { "empty pdu", {} },
        { "unknown descriptor", { 0xE2, 0x04, 'a' } },
        { "empty single segment", { 0xE0 } },
        { "padding past the data", { 0xE0, 0x24, 0x55, 0x09 } },
        { "output past a segment", single(longMatch.segment()) },
        { "bits run out", single(cut.segment()) },
        { "unencoded run past the input", single(run.segment()) },
        { "multipart size past input", { 0xE1, 1, 0, 3, 0, 0, 0, 9, 0, 0, 0, 0x04, 'a' } },
        { "multipart short header", { 0xE1, 1, 0, 3 } },
        { "multipart above 16 MiB", multipart({ { 0x04, 'a' } }, kRdp8UncompressedMax + 1) },
        { "multipart outputs above total", multipart({ { 0x04, 'a', 'b' }, { 0x04, 'c' } }, 2) },
        { "multipart outputs below total", multipart({ { 0x04, 'a' } }, 2) },
        { "multipart empty segment", multipart({ {} }, 0) },
    };
    for (const auto& [name, pdu] : cases)
        EXPECT_TRUE(ctx.run(pdu) == "error") << name;
    // The context still decodes after every refusal.
    EXPECT_EQ(ctx.run({ 0xE0, 0x04, 'o', 'k' }), "ok");
}

} // namespace
