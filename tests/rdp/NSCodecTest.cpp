// NSCodec: raw and run-length planes, the colour-loss shift, chroma subsampling, and hostile messages that must
// fail and leave the pixels alone.
#include "rdp/codec/NSCodec.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void u32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

Bytes message(const std::vector<Bytes>& planes, uint8_t colorLoss = 1, uint8_t subsampling = 0)
{
    Bytes b;
    for (const Bytes& p : planes)
        u32(b, uint32_t(p.size()));
    b.push_back(colorLoss);
    b.push_back(subsampling);
    b.push_back(0);
    b.push_back(0);
    for (const Bytes& p : planes)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

struct Decoded {
    int result;
    Bytes pixels;
};

Decoded decode(const Bytes& m, uint16_t w, uint16_t h)
{
    NSCodecContext* context = nscodec_context_create();
    EXPECT_NE(context, nullptr);
    int result = nscodec_decode_message(context, 32, w, h, m.data(), uint32_t(m.size()));
    Decoded d { result, {} };
    if (result == 1)
        d.pixels.assign(context->pixels, context->pixels + size_t(w) * h * 4);
    nscodec_context_destroy(context);
    return d;
}

TEST(NSCodecTest, RawPlanesAndColourLoss)
{
    // 2 x 2, every plane raw: luma, orange chroma, green chroma, alpha.
    Bytes m = message({ { 100, 110, 120, 130 }, { 0, 10, 0x80, 0 }, { 0, 0, 0, uint8_t(-20) }, { 1, 2, 3, 4 } });
    Decoded d = decode(m, 2, 2);
    ASSERT_EQ(d.result, 1);
    // Pixel 1: Co 10, Cg 0 -> red 120, green 110, blue 100.
    EXPECT_EQ((Bytes(d.pixels.begin() + 4, d.pixels.begin() + 8)), (Bytes { 100, 110, 120, 2 }));
    // Pixel 2: Co 0x80 is -128 at colour-loss level 1.
    EXPECT_EQ((Bytes(d.pixels.begin() + 8, d.pixels.begin() + 12)), (Bytes { 248, 120, 0, 3 }));
    // Pixel 3: Cg -20 -> red 150, green 110, blue 150.
    EXPECT_EQ((Bytes(d.pixels.begin() + 12, d.pixels.begin() + 16)), (Bytes { 150, 110, 150, 4 }));

    // Level 3 shifts chroma left by 2 before the sign: 0x10 -> 64.
    Bytes shifted = message({ { 100 }, { 0x10 }, { 0 }, {} }, 3);
    Decoded s = decode(shifted, 1, 1);
    ASSERT_EQ(s.result, 1);
    EXPECT_EQ(s.pixels, (Bytes { 36, 100, 164, 0xFF })) << "an empty alpha plane is opaque";
}

TEST(NSCodecTest, RunLengthPlanes)
{
    // 20 x 20 luma: 300 copies of 7 (run with a 32-bit length), then 96 raw-coded 9s, then 4 raw tail bytes.
    Bytes luma = { 7, 7, 0xFF };
    u32(luma, 300);
    Bytes tail = { 9, 9, 94 }; // 96 nines
    luma.insert(luma.end(), tail.begin(), tail.end());
    luma.insert(luma.end(), { 1, 2, 3, 4 });
    Decoded d = decode(message({ luma, {}, {}, {} }), 20, 20);
    ASSERT_EQ(d.result, 1);
    // Empty chroma planes are 0xFF: -1 each, so red = Y, green = Y - 1, blue = Y + 2.
    EXPECT_EQ(d.pixels[299 * 4 + 2], 7);
    EXPECT_EQ(d.pixels[300 * 4 + 2], 9);
    EXPECT_EQ(d.pixels[395 * 4 + 2], 9);
    EXPECT_EQ(d.pixels[396 * 4 + 2], 1);
    EXPECT_EQ(d.pixels[399 * 4 + 2], 4);
}

TEST(NSCodecTest, ChromaSubsampling)
{
    // Width 10: luma rows 16 bytes apart, chroma planes 8 x 1 for a height of 2.
    Bytes luma(16 * 2, 0);
    for (int x = 0; x < 10; ++x) {
        luma[x] = uint8_t(50 + x);
        luma[16 + x] = uint8_t(80 + x);
    }
    Bytes co(8, 0), cg(8, 0);
    co[4] = 5; // pixels 8 and 9 of both rows
    Decoded d = decode(message({ luma, co, cg, {} }, 1, 1), 10, 2);
    ASSERT_EQ(d.result, 1);
    EXPECT_EQ(d.pixels[(10 + 3) * 4 + 2], 83) << "second row from the luma row 16 bytes on";
    EXPECT_EQ(d.pixels[8 * 4 + 2], 58 + 5);
    EXPECT_EQ(d.pixels[(10 + 9) * 4 + 0], 89 - 5);
    EXPECT_EQ(d.pixels[7 * 4 + 2], 57);
}

TEST(NSCodecTest, HostileMessagesLeavePixelsAlone)
{
    NSCodecContext* context = nscodec_context_create();
    Bytes good = message({ { 10, 20, 30, 40 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, {} });
    ASSERT_EQ(nscodec_decode_message(context, 32, 2, 2, good.data(), uint32_t(good.size())), 1);
    const Bytes before(context->pixels, context->pixels + 16);
    Bytes pastMessage = good;
    pastMessage[0] = 40; // luma plane longer than the message
    Bytes runPast = message({ { 7, 7, 10, 1, 2, 3, 4 }, {}, {}, {} }); // 12 sevens into a 4-byte plane
    Bytes rawTooLong = message({ { 1, 2, 3, 4, 5 }, {}, {}, {} });
    Bytes shortRun = message({ { 7, 7 }, {}, {}, {} });
    struct Case {
        const char* name;
        Bytes m;
        uint16_t w, h;
    } cases[] = {
        { "short header", Bytes(19, 0), 2, 2 },
        { "plane past the message", pastMessage, 2, 2 },
        { "colour loss 0", message({ {}, {}, {}, {} }, 0), 2, 2 },
        { "colour loss 8", message({ {}, {}, {}, {} }, 8), 2, 2 },
        { "raw plane too long", rawTooLong, 2, 2 },
        { "run past the plane", runPast, 2, 3 },
        { "run cut short", shortRun, 3, 3 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nscodec_decode_message(context, 32, c.w, c.h, c.m.data(), uint32_t(c.m.size())), -1) << c.name;
        EXPECT_EQ(Bytes(context->pixels, context->pixels + 16), before) << c.name;
    }
    nscodec_context_destroy(context);
}

} // namespace
