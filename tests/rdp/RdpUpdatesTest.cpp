// The update side of an active session: bulk decompression, the order parser, fragment reassembly, pointers,
// window orders and the input PDUs.
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/io/NDataOutputStream.h"
#include "MppcEncoder.h"
#include "RdpTestSupport.h"
#include "rdp/codec/Bulk.h"
#include "rdp/core/connection.h"
#include "rdp/core/input.h"
#include "rdp/core/settings.h"
#include "rdp/core/transport.h"
#include "rdp/core/update.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Bulk {
    BulkDecompressor dec {};
    Bulk() { EXPECT_TRUE(bulk_decompressor_init(&dec)); }
    ~Bulk() { bulk_decompressor_free(&dec); }
    // The plain bytes, or "error".
    std::string run(const Bytes& src, uint32_t flags, uint32_t* offsetOut = nullptr)
    {
        uint32_t offset = 0, length = 0;
        if (!mppc_decompress_by_type(&dec, src.data(), int(src.size()), flags, &offset, &length))
            return "error";
        if (offsetOut != nullptr)
            *offsetOut = offset;
        return std::string(reinterpret_cast<const char*>(dec.history + offset), length);
    }
};

TEST(RdpBulk, MppcRoundTripsAcrossPacketsWithOneHistory)
{
    for (bool big : { false, true }) {
        MppcTestEncoder encoder(big);
        Bulk bulk;
        std::mt19937 random(7);
        std::string text;
        for (int packet = 0; packet < 60; ++packet) {
            // Repetitive text with random runs, larger than the 8K history over the run.
            std::string plain;
            const int words = 50 + int(random() % 400);
            for (int w = 0; w < words; ++w) {
                plain += "word" + std::to_string(random() % 50) + ' ';
                if (random() % 7 == 0)
                    plain += char(0x80 + random() % 128);
            }
            plain += std::string(random() % 300, 'z');
            uint32_t flags = 0;
            Bytes compressed = encoder.compress(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), flags);
            ASSERT_EQ(bulk.run(compressed, flags), plain) << "packet " << packet << " big " << big;
        }
    }
}

TEST(RdpBulk, FlagsAndEdgeCases)
{
    {
        // One literal with COMPRESSED | AT_FRONT | FLUSHED: offset 0, one byte, the rest zero.
        Bulk bulk;
        Bytes junk(100, 0x41);
        ASSERT_EQ(bulk.run(junk, 0x00), std::string(100, 'A'));
        uint32_t offset = 99;
        EXPECT_EQ(bulk.run({ 0x61 }, 0x20 | 0x40 | 0x80, &offset), "a");
        EXPECT_EQ(offset, 0u);
        for (size_t i = 1; i < kBulkHistorySize; ++i)
            ASSERT_EQ(bulk.dec.history[i], 0) << i;
    }
    {
        // FLUSHED alone restarts at the history start and counts only this call's bytes.
        Bulk bulk;
        bulk.run(Bytes(10, 0x42), 0x01);
        uint32_t offset = 7;
        EXPECT_EQ(bulk.run({ 0x63 }, 0x21 | 0x80, &offset), "c");
        EXPECT_EQ(offset, 0u);
    }
    {
        Bulk bulk;
        EXPECT_EQ(bulk.run({ 0x61 }, 0x23), "error"); // RDP 6.1
        EXPECT_EQ(bulk.run({ 0x61 }, 0x25), "error"); // unknown type
        // Literal 'x', then offset 1 (11111 000001) and length 10 (110 010): the last byte eleven times in all.
        EXPECT_EQ(bulk.run({ 0x78, 0xF8, 0x39, 0x00 }, 0x21 | 0x80), std::string(11, 'x'));
        // A compressed payload of no bytes succeeds empty; an uncompressed one is appended as it is.
        EXPECT_EQ(bulk.run({}, 0x21), "");
        uint32_t offset = 0;
        EXPECT_EQ(bulk.run({ 'h', 'i' }, 0x01, &offset), "hi");
        EXPECT_EQ(offset, 11u);
    }
    {
        // A copy that would pass the history end fails and writes nothing outside it.
        Bulk bulk;
        Bytes fill(65530, 0x20);
        ASSERT_EQ(bulk.run(fill, 0x01).size(), 65530u);
        EXPECT_EQ(bulk.run({ 0x78, 0xF8, 0x39, 0x00 }, 0x21), "error");
        EXPECT_EQ(bulk.run(Bytes(10, 1), 0x01), "error"); // uncompressed payload past the end
    }
    {
        // RDP 6.0: PACKET_AT_FRONT below 32 KB fails; above it the last 32 KB move to the front.
        Bulk bulk;
        EXPECT_EQ(bulk.run(Bytes(100, 1), 0x42), "error");
        Bytes data(40000);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 7);
        ASSERT_EQ(bulk.run(data, 0x02).size(), 40000u);
        uint32_t offset = 0;
        EXPECT_EQ(bulk.run({ 9 }, 0x42, &offset), std::string(1, char(9)));
        EXPECT_EQ(offset, 32768u);
        EXPECT_EQ(std::memcmp(bulk.dec.history, data.data() + 40000 - 32768, 32768), 0);
    }
    {
        Bulk bulk;
        bulk_decompressor_free(&bulk.dec);
        uint32_t offset = 0, length = 0;
        EXPECT_EQ(mppc_decompress_by_type(&bulk.dec, nullptr, 0, 0x21, &offset, &length), 0);
    }
}

// RDP 6.0 streams built code by code from the MS-RDPEGDI tables: bits go out least significant first.
struct Rdp6Stream {
    Bytes bytes;
    int used = 0;
    Rdp6Stream& put(uint32_t value, int n)
    {
        for (int i = 0; i < n; ++i, ++used) {
            if (used % 8 == 0)
                bytes.push_back(0);
            bytes.back() |= uint8_t(((value >> i) & 1) << (used % 8));
        }
        return *this;
    }
    Rdp6Stream& literalA() { return put(0x027b, 10); } // 'a', symbol 97
    Rdp6Stream& end() { return put(0x17ff, 13); } // symbol 256
};

TEST(RdpBulk, Rdp6DecodesLiteralsCopiesAndTheOffsetCache)
{
    Bulk bulk;
    // 'a', a new offset of 1 (symbol 258) repeated to length 10 (code 8: base 10, one extra bit 0), then the
    // cached offset in slot 0 (symbol 289) for length 2 (code 0).
    Rdp6Stream s;
    s.literalA().put(0x0039, 7).put(0x0003, 4).put(0, 1).put(0x0018, 5).put(0x0001, 4).end();
    EXPECT_EQ(bulk.run(s.bytes, 0x22 | 0x80), std::string(13, 'a'));
    EXPECT_EQ(bulk.dec.offsetCache[0], 1u);
    // A second packet reaches back into the first through the cache again: 117 bytes (code 23, base 114, 4 bits
    // of 3).
    Rdp6Stream t;
    t.put(0x0018, 5).put(0x01df, 9).put(3, 4).end();
    uint32_t offset = 0;
    EXPECT_EQ(bulk.run(t.bytes, 0x22, &offset), std::string(117, 'a'));
    EXPECT_EQ(offset, 13u);

    // New offsets push the cache up; a hit on slot 2 swaps it with slot 0.
    Bulk cache;
    Bytes plain = { 'x', 'y', 'z', 'w', '1', '2', '3', '4' };
    ASSERT_EQ(cache.run(plain, 0x02).size(), 8u);
    Rdp6Stream u;
    u.put(0x0079, 7).put(0x0001, 4); // symbol 259: offset 2, length 2 -> "34"
    u.put(0x0005, 7).put(1, 1).put(0x0001, 4); // symbol 261 (base 5, 1 bit): offset 5, length 2 -> "w1"
    u.put(0x0025, 7).put(0x0001, 4).end(); // symbol 291: slot 2 is empty (0), which names no byte
    EXPECT_EQ(cache.run(u.bytes, 0x22), "error");
    EXPECT_EQ(cache.dec.offsetCache[0], 0u);
    EXPECT_EQ(cache.dec.offsetCache[2], 5u);

    // PACKET_AT_FRONT: the last 32 KB move to the front and a copy of offset 32768 (symbol 287, 14 bits of 0)
    // reaches their first bytes.
    Bulk front;
    Bytes data(40000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 13 + 1);
    ASSERT_EQ(front.run(data, 0x02).size(), 40000u);
    Rdp6Stream v;
    v.put(0x0001, 6).put(0, 14).put(0x0006, 3).end(); // length 6 (code 4)
    EXPECT_EQ(
        front.run(v.bytes, 0x62, &offset), std::string(reinterpret_cast<const char*>(data.data()) + 40000 - 32768, 6));
    EXPECT_EQ(offset, 32768u);
}

TEST(RdpBulk, Rdp6RefusesCorruptStreams)
{
    struct Case {
        const char* name;
        Rdp6Stream stream;
    };
    std::vector<Case> cases;
    cases.push_back({ "thirteen ones match no code", Rdp6Stream().literalA().put(0x1fff, 13).end() });
    cases.push_back({ "length code 30 has no table entry", Rdp6Stream().literalA().put(0x0039, 7).put(0x00ff, 9) });
    cases.push_back({ "new offset 0 (symbol 257)", Rdp6Stream().literalA().put(0x0fff, 13).put(0x0001, 4).end() });
    cases.push_back({ "extra bits cut off", Rdp6Stream().literalA().put(0x0001, 6).put(0, 4) });
    for (const Case& c : cases) {
        Bulk bulk;
        EXPECT_EQ(bulk.run(c.stream.bytes, 0xA2), "error") << c.name;
    }
    // A copy past the history end fails and writes nothing outside it; a literal there too.
    Bulk full;
    ASSERT_EQ(full.run(Bytes(65530, 0x20), 0x02).size(), 65530u);
    Rdp6Stream copy;
    copy.put(0x0039, 7).put(0x0003, 4).put(0, 1).end(); // offset 1, length 10
    EXPECT_EQ(full.run(copy.bytes, 0x22), "error");
    Bulk last;
    ASSERT_EQ(last.run(Bytes(65536, 0x20), 0x02).size(), 65536u);
    EXPECT_EQ(last.run(Rdp6Stream().literalA().end().bytes, 0x22), "error");
    // Bits left over after the end-of-stream code are padding; a stream without one ends with its input.
    Bulk open;
    EXPECT_EQ(open.run(Rdp6Stream().literalA().literalA().bytes, 0x22), "aa");
}

// An update object that records what its handlers saw.
struct Recorder {
    RdpUpdateObject update;
    std::vector<std::string> seen;
    Recorder()
    {
        update.BeginPaint.append([this](rdpContext*, const RdpNoRecord*) { seen.push_back("begin"); });
        update.EndPaint.append([this](rdpContext*, const RdpNoRecord*) { seen.push_back("end"); });
        update.SetBounds.append([this](rdpContext*, const RdpBounds* b) {
            seen.push_back(b == nullptr ? "bounds-"
                                        : "bounds " + std::to_string(b->left) + "," + std::to_string(b->top) + ","
                        + std::to_string(b->right) + "," + std::to_string(b->bottom));
        });
        update.OpaqueRect.append([this](rdpContext*, const OPAQUE_RECT_ORDER* o) {
            seen.push_back("opaque " + std::to_string(o->nLeftRect) + "," + std::to_string(o->nTopRect) + ","
                + std::to_string(o->nWidth) + "," + std::to_string(o->nHeight) + " " + std::to_string(o->color));
        });
        update.MemBlt.append([this](rdpContext*, const MEMBLT_ORDER* o) {
            seen.push_back("memblt " + std::to_string(o->nLeftRect) + "," + std::to_string(o->nTopRect) + ","
                + std::to_string(o->nWidth) + "," + std::to_string(o->nHeight) + " rop " + std::to_string(o->bRop)
                + " cache " + std::to_string(o->cacheId) + ":" + std::to_string(o->cacheIndex));
        });
        update.PatBlt.append([this](rdpContext*, const PATBLT_ORDER* o) {
            seen.push_back("patblt " + std::to_string(o->bRop) + " style " + std::to_string(o->brush.style) + " "
                + rdpHex(o->brush.data, 8));
        });
        update.MultiOpaqueRect.append([this](rdpContext*, const MULTI_OPAQUE_RECT_ORDER* o) {
            std::string text = "multi";
            for (uint32_t i = 1; i <= o->numRectangles; ++i)
                text.append(" ")
                    .append(std::to_string(o->rectangles[i].left))
                    .append(",")
                    .append(std::to_string(o->rectangles[i].top))
                    .append(",")
                    .append(std::to_string(o->rectangles[i].width))
                    .append(",")
                    .append(std::to_string(o->rectangles[i].height));
            seen.push_back(text);
        });
        update.Polyline.append([this](rdpContext*, const POLYLINE_ORDER* o) {
            std::string text = "polyline " + std::to_string(o->xStart) + "," + std::to_string(o->yStart);
            for (uint32_t i = 0; i < o->numDeltaEntries; ++i)
                text.append(" ")
                    .append(std::to_string(o->points[i].x))
                    .append(",")
                    .append(std::to_string(o->points[i].y));
            seen.push_back(text);
        });
        update.GlyphIndex.append([this](rdpContext*, const GLYPH_INDEX_ORDER* o) {
            seen.push_back("glyph " + std::to_string(o->cacheId) + " " + rdpHex(o->data, o->cbData) + " at "
                + std::to_string(o->x) + "," + std::to_string(o->y));
        });
        update.CacheGlyph.append([this](rdpContext*, const CACHE_GLYPH_ORDER* o) {
            seen.push_back("cache-glyph " + std::to_string(o->cGlyphs) + " " + std::to_string(o->glyphData[0].cx) + "x"
                + std::to_string(o->glyphData[0].cy) + " " + rdpHex(o->glyphData[0].aj, o->glyphData[0].cb));
        });
        update.BitmapUpdate.append([this](rdpContext*, const RdpBitmapUpdate* b) {
            seen.push_back("bitmap " + std::to_string(b->number) + " "
                + rdpHex(b->rectangles[0].bitmapDataStream, b->rectangles[0].bitmapLength));
        });
    }
    bool orders(const Bytes& data, uint32_t count) { return update.recvOrders(data.data(), data.size(), count); }
};

TEST(RdpOrders, PrimaryOrderFieldsBoundsAndDeltas)
{
    Recorder r;
    // OpaqueRect (type change), all seven fields, bounds with absolute left/top and right/bottom.
    ASSERT_TRUE(r.orders(
        { 0x0D, 0x0A, 0x7F, 0x0F, 10, 0, 20, 0, 100, 0, 200, 0, 10, 0, 20, 0, 30, 0, 40, 0, 0x11, 0x22, 0x33 }, 1));
    // The same type again: delta coordinates for left (+5) and width (-2), only the blue byte; zero bounds deltas.
    ASSERT_TRUE(r.orders({ 0x01 | 0x04 | 0x10 | 0x20, 0x45, 5, 0xFE, 0x44 }, 1));
    EXPECT_EQ(r.seen,
        (std::vector<std::string> { "bounds 10,20,100,200", "opaque 10,20,30,40 3351057", "bounds-",
            "bounds 10,20,100,200", "opaque 15,20,28,40 4465169", "bounds-" }));
    r.seen.clear();
    // PatBlt with a pattern brush (style 3): hatch is row 0, the extra bytes rows 1 to 7. Field flags 0x0F9F.
    ASSERT_TRUE(
        r.orders({ 0x09, 0x01, 0x9F, 0x0F, 0, 0, 0, 0, 8, 0, 8, 0, 0xF0, 1, 2, 3, 0xAA, 1, 2, 3, 4, 5, 6, 7 }, 1));
    EXPECT_EQ(r.seen, (std::vector<std::string> { "patblt 240 style 3 aa01020304050607" }));
    r.seen.clear();
    // An order type the client does not take, and fields past the data, fail the orders.
    EXPECT_FALSE(r.orders({ 0x09, 0x1F, 0x01 }, 1));
    EXPECT_FALSE(r.orders({ 0x09, 0x0A, 0x7F, 1, 0 }, 1));
    EXPECT_FALSE(r.orders({}, 1));
}

TEST(RdpOrders, AnActivationStartsTheOrderHistoryAfresh)
{
    Recorder r;
    // The last MemBlt of a session's first activation: a 1x1 tile at 1023,767 from cache 0, entry 2.
    ASSERT_TRUE(
        r.orders({ 0x09, 0x0D, 0xFF, 0x01, 0, 0, 0xFF, 0x03, 0xFF, 0x02, 1, 0, 1, 0, 0xCC, 0, 0, 0, 0, 2, 0 }, 1));
    // xrdp's first two MemBlts after the Deactivate All of a resize, as it sent them: width and height as deltas
    // from zero (left and top left out), then the next tile 64 pixels on.
    r.update.reset();
    ASSERT_TRUE(r.orders({ 0x59, 0x0D, 0x39, 0x02, 0x00, 0x40, 0x40, 0xCC, 0x11, 0x02, 0x01, 0x40, 0x01, 0x00 }, 2));
    EXPECT_EQ(r.seen,
        (std::vector<std::string> { "memblt 1023,767,1,1 rop 204 cache 0:2", "memblt 0,0,64,64 rop 204 cache 2:0",
            "memblt 64,0,64,64 rop 204 cache 2:1" }));
    r.seen.clear();
    // The history starts with PatBlt and every field zero: an order that names no type is a PatBlt.
    r.update.reset();
    ASSERT_TRUE(r.orders({ 0x01, 0x10, 0x00, 0xF0 }, 1));
    EXPECT_EQ(r.seen, (std::vector<std::string> { "patblt 240 style 0 0000000000000000" }));
}

TEST(RdpOrders, DeltaRectanglesPointsAndTheirLimits)
{
    Recorder r;
    // MultiOpaqueRect: two rectangles; the first all four fields, the second with top and height zero-flagged
    // (top unchanged, height kept). Field flags: 8 (count) and 9 (list).
    Bytes list = { 0x05, 5, 6, 7, 8, 2, 3 };
    Bytes order = { 0x19, 0x12, 0x80, 0x01, 2, uint8_t(list.size()), 0 };
    order.insert(order.end(), list.begin(), list.end());
    ASSERT_TRUE(r.orders(order, 1));
    EXPECT_EQ(r.seen, (std::vector<std::string> { "multi 5,6,7,8 7,6,3,8" }));
    // 46 rectangles are past the limit.
    Bytes tooMany = { 0x19, 0x12, 0x80, 0x01, 46, 23, 0 };
    tooMany.insert(tooMany.end(), 23, 0xF0);
    EXPECT_FALSE(r.orders(tooMany, 1));
    // A new count past the limit without a new list must not reach the kept list either.
    EXPECT_FALSE(r.orders({ 0x19, 0x12, 0x80, 0x00, 46 }, 1));
    EXPECT_FALSE(r.orders({ 0x09, 0x16, 0x20, 40 }, 1));
    // A list longer than the order.
    EXPECT_FALSE(r.orders({ 0x19, 0x12, 0x80, 0x01, 1, 40, 0, 0 }, 1));
    r.seen.clear();
    // Polyline from 100,50 with two points: (3, y zero-flagged) and (-2, 4).
    ASSERT_TRUE(r.orders({ 0x09, 0x16, 0x63, 100, 0, 50, 0, 2, 4, 0x40, 3, 0x7E, 4 }, 1));
    EXPECT_EQ(r.seen, (std::vector<std::string> { "polyline 100,50 3,0 -2,4" }));
    EXPECT_FALSE(r.orders({ 0x09, 0x16, 0x60, 33, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, 1));
}

TEST(RdpOrders, GlyphStringsAndCacheGlyph)
{
    Recorder r;
    // GlyphIndex: cacheId (field 1), x and y (20, 21) and the glyph string (22).
    ASSERT_TRUE(r.orders({ 0x09, 0x1B, 0x01, 0x00, 0x38, 7, 10, 0, 20, 0, 3, 1, 2, 3 }, 1));
    EXPECT_EQ(r.seen, (std::vector<std::string> { "glyph 7 010203 at 10,20" }));
    r.seen.clear();
    // Cache Glyph rev. 1: one 9x2 glyph (2 bytes a row, 4 bytes padded to 4).
    Bytes glyph = { 1, 1, 5, 0, 0, 0, 0, 0, 9, 0, 2, 0, 0xFF, 0x80, 0x01, 0x00 };
    Bytes secondary = { 0x03, uint8_t(glyph.size() + 6 - 13), 0, 0, 0, 0x03 };
    secondary.insert(secondary.end(), glyph.begin(), glyph.end());
    ASSERT_TRUE(r.orders(secondary, 1));
    EXPECT_EQ(r.seen, (std::vector<std::string> { "cache-glyph 1 9x2 ff800100" }));
    // A glyph count past the order fails it.
    secondary[7] = 2;
    EXPECT_FALSE(r.orders(secondary, 1));
}

Bytes fastPathUpdate(uint8_t code, uint8_t fragmentation, const Bytes& body)
{
    Bytes b = { uint8_t(code | fragmentation << 4), uint8_t(body.size()), uint8_t(body.size() >> 8) };
    b.reserve(b.size() + body.size());
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

TEST(RdpFastPath, FragmentsReassembleWithinTheMultifragmentSize)
{
    Recorder r;
    // A bitmap update of one 2x1 rectangle at 8 bpp, split over FIRST, NEXT and LAST.
    Bytes bitmap = { 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 8, 0, 0, 0, 2, 0, 0xAB, 0xCD };
    Bytes pdu = fastPathUpdate(1, 2, Bytes(bitmap.begin(), bitmap.begin() + 5));
    Bytes next = fastPathUpdate(1, 3, Bytes(bitmap.begin() + 5, bitmap.begin() + 15));
    Bytes last = fastPathUpdate(1, 1, Bytes(bitmap.begin() + 15, bitmap.end()));
    pdu.insert(pdu.end(), next.begin(), next.end());
    ASSERT_TRUE(r.update.recvFastPath(pdu.data(), pdu.size()));
    EXPECT_TRUE(r.seen.empty());
    ASSERT_TRUE(r.update.recvFastPath(last.data(), last.size()));
    EXPECT_EQ(r.seen, (std::vector<std::string> { "begin", "bitmap 1 abcd", "end" }));
    // NEXT without FIRST, and fragments past the multifragment size, fail.
    EXPECT_FALSE(r.update.recvFastPath(next.data(), next.size()));
    r.update.reset();
    r.update.multifragMaxRequestSize = 12;
    Bytes first = fastPathUpdate(1, 2, Bytes(bitmap.begin(), bitmap.begin() + 10));
    ASSERT_TRUE(r.update.recvFastPath(first.data(), first.size()));
    EXPECT_FALSE(r.update.recvFastPath(next.data(), next.size()));
    // A compressed fast-path update goes through the session's history.
    r.update.reset();
    r.seen.clear();
    MppcTestEncoder encoder(true);
    uint32_t flags = 0;
    Bytes packed = encoder.compress(bitmap.data(), bitmap.size(), flags);
    Bytes compressed = { uint8_t(1 | 0x80), uint8_t(flags), uint8_t(packed.size()), uint8_t(packed.size() >> 8) };
    compressed.insert(compressed.end(), packed.begin(), packed.end());
    ASSERT_TRUE(r.update.recvFastPath(compressed.data(), compressed.size()));
    EXPECT_EQ(r.seen, (std::vector<std::string> { "begin", "bitmap 1 abcd", "end" }));
    EXPECT_EQ(r.update.stats.compressedPdus, 1u);
}

TEST(RdpPointer, MaskLengthsAtOddWidths)
{
    struct Case {
        uint32_t width, height, bpp, andLength, xorLength;
        bool valid;
    } cases[] = {
        { 3, 3, 24, 6, 30, true }, // 9 bytes a row padded to 10; the AND row 1 byte padded to 2
        { 3, 3, 24, 6, 27, false }, // unpadded rows
        { 17, 2, 1, 8, 8, true },
        { 17, 2, 32, 0, 136, true }, // no AND mask
        { 32, 32, 32, 128, 4096, true },
        { 385, 1, 1, 50, 50, false }, // past 384
        { 4, 4, 7, 8, 16, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(rdp_pointer_masks_valid(c.width, c.height, c.bpp, c.andLength, c.xorLength), c.valid)
            << c.width << "x" << c.height << "x" << c.bpp;
    // A colour pointer through the slow path: its masks reach the slot, a short one fails.
    RdpUpdateObject update;
    int delivered = 0;
    update.pointer.color = [&delivered](rdpContext*, const RdpPointerUpdate* p) {
        delivered += p->width == 3 && p->xorMaskData[9] == 9 && p->andMaskData[5] == 5;
    };
    Bytes pdu = { 6, 0, 0, 0, 0, 0, 1, 0, 1, 0, 3, 0, 3, 0, 6, 0, 30, 0 };
    for (int i = 0; i < 30; ++i)
        pdu.push_back(uint8_t(i));
    for (int i = 0; i < 6; ++i)
        pdu.push_back(uint8_t(i));
    EXPECT_TRUE(update.recvSlowPathPointer(pdu.data(), pdu.size()));
    EXPECT_EQ(delivered, 1);
    EXPECT_FALSE(update.recvSlowPathPointer(pdu.data(), pdu.size() - 1));
}

TEST(RdpWindowOrders, RecordsArriveWholeAndCountsAreChecked)
{
    RdpUpdateObject update;
    std::string title;
    uint32_t rects = 0;
    update.window.WindowCreate = [&](rdpContext*, const WindowOrderInfo* info, const void* data) {
        auto* w = static_cast<const WindowStateOrder*>(data);
        title.assign(reinterpret_cast<const char*>(w->titleInfo), w->titleLength);
        rects = w->numWindowRects;
        EXPECT_EQ(info->windowId, 0x1234u);
        EXPECT_EQ(w->windowRects[1].right, 40);
        window_state_order_release(const_cast<WindowStateOrder*>(w));
    };
    // Window create with a title and two window rectangles.
    Bytes body = { 0x34, 0x12, 0, 0, 4, 0, 'a', 0, 'b', 0, 2, 0, 1, 0, 2, 0, 3, 0, 4, 0, 10, 0, 20, 0, 40, 0, 50, 0 };
    const uint32_t flags = WINDOW_ORDER_TYPE_WINDOW | WINDOW_ORDER_STATE_NEW | 0x04 | 0x100;
    Bytes order = { 0x2E, 0, 0, uint8_t(flags), uint8_t(flags >> 8), uint8_t(flags >> 16), uint8_t(flags >> 24) };
    order.insert(order.end(), body.begin(), body.end());
    order[1] = uint8_t(order.size());
    ASSERT_TRUE(update.recvOrders(order.data(), order.size(), 1));
    EXPECT_EQ(title, std::string("a\0b\0", 4));
    EXPECT_EQ(rects, 2u);
    EXPECT_EQ(update.stats.windowOrders, 1u);
    // A rectangle count past the order fails it, and nothing leaks.
    Bytes bad = order;
    bad[7 + 10] = 9;
    EXPECT_FALSE(update.recvOrders(bad.data(), bad.size(), 1));
    // A title longer than the order.
    bad = order;
    bad[7 + 4] = 200;
    EXPECT_FALSE(update.recvOrders(bad.data(), bad.size(), 1));
    // With no handler the reader releases what it allocated.
    update.window.WindowCreate = nullptr;
    EXPECT_TRUE(update.recvOrders(order.data(), order.size(), 1));
}

class RdpInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = freerdp_settings_new(nullptr);
        ASSERT_NE(settings, nullptr);
        rdp = rdp_new(settings);
        written = nMake<NMutableData>();
        transport_attach(
            rdp->transport.get(), nullptr, NDataOutputStream::outputStreamWithData(written.get()).get(), nullptr);
        rdp->userId = 1007;
        rdp->shareId = 0x1000EA;
    }
    void TearDown() override
    {
        rdp = nullptr;
        freerdp_settings_free(settings);
    }
    std::string sent()
    {
        std::string hex = rdpHex(written->bytes(), written->length());
        written->setLength(0);
        return hex;
    }
    rdpSettings* settings = nullptr;
    NSmartPtr<RdpCoreConnection> rdp;
    NSmartPtr<NMutableData> written;
};

TEST_F(RdpInputTest, FastAndSlowPathBytes)
{
    settings->fastPathInput = true;
    // Fast-path: one event, length 4; an extended key release is flags 0x03.
    ASSERT_TRUE(input_send_keyboard_event(rdp.get(), KBD_FLAGS_EXTENDED | KBD_FLAGS_RELEASE, 0x48));
    EXPECT_EQ(sent(), "04040348");
    ASSERT_TRUE(input_send_keyboard_event(rdp.get(), KBD_FLAGS_EXTENDED1 | KBD_FLAGS_DOWN, 0x1D));
    EXPECT_EQ(sent(), "0404041d");
    ASSERT_TRUE(input_send_unicode_keyboard_event(rdp.get(), KBD_FLAGS_RELEASE, 0x20AC));
    EXPECT_EQ(sent(), "040581ac20");
    ASSERT_TRUE(input_send_mouse_event(rdp.get(), PTR_FLAGS_DOWN | PTR_FLAGS_BUTTON1, 300, 200));
    EXPECT_EQ(sent(), "04092000902c01c800");
    ASSERT_TRUE(input_send_synchronize_event(rdp.get(), 0x02));
    EXPECT_EQ(sent(), "040362");
    // Slow-path: a Send Data Request with a share data PDU of type 0x1C around one event.
    settings->fastPathInput = false;
    ASSERT_TRUE(input_send_keyboard_event(rdp.get(), KBD_FLAGS_EXTENDED | KBD_FLAGS_DOWN, 0x48));
    const std::string pdu = sent();
    EXPECT_EQ(pdu.substr(0, 2), "03");
    EXPECT_EQ(pdu.substr(pdu.size() - 40), "1c00000001000000000000000400004148000000") << pdu;
    ASSERT_TRUE(input_send_extended_mouse_event(rdp.get(), 0x8001, 5, 6));
    const std::string mouse = sent();
    EXPECT_EQ(mouse.substr(mouse.size() - 24), "000000000280018005000600") << mouse;
    const RdpRectangle16 area { 0, 0, 799, 599 };
    ASSERT_TRUE(rdp_send_refresh_rect(rdp.get(), &area, 1));
    const std::string refresh = sent();
    EXPECT_EQ(refresh.substr(refresh.size() - 32), "2100000001000000000000001f035702") << refresh;
    ASSERT_TRUE(rdp_send_suppress_output(rdp.get(), false, nullptr));
    EXPECT_NE(sent().find("2300000000000000"), std::string::npos);
}

TEST_F(RdpInputTest, SendsFailWhenTheTransportIsGone)
{
    settings->fastPathInput = true;
    transport_disconnect(rdp->transport.get());
    EXPECT_FALSE(input_send_keyboard_event(rdp.get(), KBD_FLAGS_DOWN, 0x1E));
    settings->fastPathInput = false;
    EXPECT_FALSE(input_send_mouse_event(rdp.get(), PTR_FLAGS_MOVE, 1, 2));
}

} // namespace

namespace {

TEST_F(RdpInputTest, FrameMarkersAreAcknowledgedAndSurfaceBitsArrive)
{
    RdpUpdateObject* update = rdp->update.get();
    std::vector<std::string> seen;
    update->SurfaceBits.append([&seen](rdpContext*, const RdpSurfaceBits* b) {
        seen.push_back("bits " + std::to_string(b->destLeft) + "," + std::to_string(b->destTop) + " codec "
            + std::to_string(b->codecID) + " " + std::to_string(b->width) + "x" + std::to_string(b->height) + " "
            + rdpHex(b->bitmapData, b->bitmapDataLength));
    });
    // Begin frame 7, Set Surface Bits (3x1 at 32 bpp, codec 0), end frame 7.
    Bytes commands = { 4, 0, 0, 0, 7, 0, 0, 0, 1, 0, 5, 0, 6, 0, 8, 0, 7, 0, 32, 0, 0, 0, 3, 0, 1, 0, 4, 0, 0, 0, 1, 2,
        3, 4, 4, 0, 1, 0, 7, 0, 0, 0 };
    ASSERT_TRUE(update->recvSurfaceCommands(commands.data(), commands.size()));
    EXPECT_EQ(seen, (std::vector<std::string> { "bits 5,6 codec 0 3x1 01020304" }));
    EXPECT_TRUE(update->frameMarkers);
    EXPECT_EQ(update->stats.frameAcks, 1u);
    // A Frame Acknowledge data PDU (0x38) with the frame id.
    const std::string pdu = sent();
    EXPECT_EQ(pdu.substr(pdu.size() - 16), "3800000007000000") << pdu;
    // A surface command of an unknown type, or bits past the data, fail.
    Bytes unknown = { 9, 0 };
    EXPECT_FALSE(update->recvSurfaceCommands(unknown.data(), unknown.size()));
    commands.resize(30);
    EXPECT_FALSE(update->recvSurfaceCommands(commands.data(), commands.size()));
}

TEST_F(RdpInputTest, ChannelChunksReachTheOwnerDecompressed)
{
    rdp_enter_state(rdp.get(), CONNECTION_STATE_ACTIVE);
    std::vector<std::string> chunks;
    rdp->onChannelData = [&chunks](uint16_t id, const uint8_t* data, size_t length, uint32_t flags, uint32_t total) {
        chunks.push_back(std::to_string(id) + " " + std::string(reinterpret_cast<const char*>(data), length) + " "
            + std::to_string(flags) + " " + std::to_string(total));
    };
    auto indication = [](uint16_t channel, uint32_t flags, const Bytes& data) {
        Bytes body = { 11, 0, 0, 0, uint8_t(flags), uint8_t(flags >> 8), uint8_t(flags >> 16), uint8_t(flags >> 24) };
        body.insert(body.end(), data.begin(), data.end());
        Bytes pdu = { 0x03, 0x00, 0, 0, 0x02, 0xF0, 0x80, 0x68, 0x00, 0x06, uint8_t(channel >> 8), uint8_t(channel),
            0x70, uint8_t(body.size()) };
        pdu.insert(pdu.end(), body.begin(), body.end());
        pdu[3] = uint8_t(pdu.size());
        return pdu;
    };
    auto feed = [this](Bytes pdu) {
        auto s = wStream::wStreamWithBuffer(pdu.data(), pdu.size(), false);
        return rdp_client_recv_by_state(rdp.get(), s.get());
    };
    ASSERT_EQ(feed(indication(1004, 0x01, { 'h', 'e', 'l', 'l', 'o' })), 1);
    {
        // A compressed chunk (64K MPPC, flushed): its own history, the compression bits gone from the flags.
        MppcTestEncoder encoder(true);
        const std::string plain = " world";
        uint32_t flags = 0;
        Bytes packed = encoder.compress(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), flags);
        ASSERT_EQ(feed(indication(1004, 0x02 | (flags << 16), packed)), 1);
    }
    EXPECT_EQ(chunks, (std::vector<std::string> { "1004 hello 1 11", "1004  world 2 11" }));
    EXPECT_EQ(rdp->update->bulk.historyPos, rdp->update->bulk.history); // the update history is untouched
}

TEST(RdpOrders, CacheIdsBeyondTheCachesFail)
{
    RdpUpdateObject update;
    // GlyphIndex naming glyph cache 10, and Cache Glyph into cache 12.
    Bytes glyphIndex = { 0x09, 0x1B, 0x01, 0x00, 0x20, 10, 1, 0 };
    EXPECT_FALSE(update.recvOrders(glyphIndex.data(), glyphIndex.size(), 1));
    Bytes cacheGlyph = { 0x03, 0xF9, 0xFF, 0, 0, 0x03, 12, 0 };
    EXPECT_FALSE(update.recvOrders(cacheGlyph.data(), cacheGlyph.size(), 1));
    // Cache Brush index 64.
    Bytes brush = { 0x03, 0xFD, 0xFF, 0, 0, 0x07, 64, 1, 8, 8, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8 };
    brush[1] = uint8_t(brush.size() - 13);
    brush[2] = 0;
    EXPECT_FALSE(update.recvOrders(brush.data(), brush.size(), 1));
    brush[6] = 63;
    EXPECT_TRUE(update.recvOrders(brush.data(), brush.size(), 1));
}

} // namespace

namespace {

TEST(RdpGraphics, PointerRecordsCopyTheirMasksAndBasesFreeTheirData)
{
    const uint8_t mask[4] = { 1, 2, 3, 4 };
    RdpPointerRecord pointer;
    ASSERT_TRUE(pointer.setXorMask(mask, 4));
    EXPECT_TRUE(pointer.setAndMask(nullptr, 4)); // nothing to copy
    EXPECT_TRUE(pointer.setAndMask(mask, 0));
    EXPECT_EQ(pointer.andMaskData, nullptr);
    ASSERT_NE(pointer.xorMaskData, mask);
    EXPECT_EQ(pointer.lengthXorMask, 4u);
    EXPECT_EQ(std::memcmp(pointer.xorMaskData, mask, 4), 0);
    ASSERT_TRUE(pointer.setXorMask(mask + 1, 3)); // a second copy replaces the first
    EXPECT_EQ(pointer.lengthXorMask, 3u);
    pointer.release();
    EXPECT_EQ(pointer.xorMaskData, nullptr);
    // The bases free the pixels and glyph bits they were handed (the leak checker watches).
    struct Bitmap : RdpBitmapBase {
        void newBitmap(rdpContext*) override { }
        void freeBitmap(rdpContext*) override { }
        void paint(rdpContext*) override { }
        void decompress(rdpContext*, const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, bool) override { }
        void setSurface(rdpContext*, bool) override { }
    } bitmap;
    bitmap.data = static_cast<uint8_t*>(std::malloc(16));
    bitmap.setRectangle(1, 2, 3, 4);
    bitmap.setDimensions(3, 3);
    EXPECT_EQ(bitmap.right, 3u);
    EXPECT_EQ(bitmap.height, 3u);
    struct Glyph : RdpGlyphBase {
        void newGlyph(rdpContext*) override { }
        void draw(rdpContext*, int32_t, int32_t) override { }
    } glyph;
    glyph.aj = static_cast<uint8_t*>(std::malloc(4));
}

} // namespace

namespace {

TEST(RdpOrders, CacheBitmapRevisionTwoFields)
{
    RdpUpdateObject update;
    std::string seen;
    update.CacheBitmapV2.append([&seen](rdpContext*, const CACHE_BITMAP_V2_ORDER* o) {
        seen = std::to_string(o->cacheId) + " " + std::to_string(o->bitmapWidth) + "x" + std::to_string(o->bitmapHeight)
            + "x" + std::to_string(o->bitmapBpp) + " #" + std::to_string(o->cacheIndex) + " "
            + (o->compressed ? "rle " : "raw ") + rdpHex(o->bitmapDataStream, o->bitmapLength);
    });
    // Cache 1, 16 bpp, height same as width, no compression header: width 256 (two bytes), length 3, index 5.
    const uint16_t extra = 1 | 4 << 3 | (0x01 | 0x08) << 7;
    Bytes order = { 0x03, 0, 0, uint8_t(extra), uint8_t(extra >> 8), 0x05, 0x81, 0x00, 0x03, 0x05, 7, 8, 9 };
    ASSERT_TRUE(update.recvOrders(order.data(), order.size(), 1));
    EXPECT_EQ(seen, "1 256x256x16 #5 rle 070809");
    // A length past the order fails it.
    order[8] = 0x04;
    EXPECT_FALSE(update.recvOrders(order.data(), order.size(), 1));
}

} // namespace
