// The NVS decoder: the tile types and their entries, the store ring, refinements, quantisation
// factors, the frame's failures, and the faults it must not have (indices outside the grid, the
// store or the band; tables that fail their checks; unchecked sizes and formats).
#include <cstring>
#include <gtest/gtest.h>

#include "CvShared/core/NClassFactory.h"
#include "NVSFrameWriter.h"
#include "media/NMediaSample.h"
#include "media/NMediaType.h"
#include "session/ZVPLayer.h"
#include "zvp/nvs/ZVPNVSDecoder.h"

namespace {

class NVSDecoderTest : public ::testing::Test {
protected:
    void make(int32_t format = kNBitmapFormatRGBA32)
    {
        framebuffer = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
        framebuffer->setInternalFormat(format);
        layer = ZVPPlainFrameBufferLayer::create(framebuffer);
        decoder = ZVPNVSDecoder::create();
        decoder->setFrameBufferLayer(layer);
    }
    void SetUp() override { make(); }

    int32_t decode(const std::vector<uint8_t>& frame, int64_t width = 64, int64_t height = 32)
    {
        return decoder->decodeFrame(frame.data(), frame.size(), width, height);
    }
    // The pixel's four bytes in memory order as a word (byte 0 lowest).
    uint32_t pixel(int64_t x, int64_t y)
    {
        uint32_t value;
        std::memcpy(&value, framebuffer->bitmap()->rowAddress(y) + 4 * x, 4);
        return value;
    }
    void expectArea(int64_t x0, int64_t y0, int64_t w, int64_t h, uint32_t value)
    {
        for (int64_t y = y0; y < y0 + h; ++y) {
            for (int64_t x = x0; x < x0 + w; ++x)
                ASSERT_EQ(pixel(x, y), value) << x << "," << y;
        }
    }
    // A tile entry's coefficients: one value at a storage index of the luma block, the chroma DCs.
    static std::vector<int16_t> block(int16_t dc, int index = 0, int16_t value = 0)
    {
        std::vector<int16_t> coef(192, 0);
        coef[0] = dc;
        coef[size_t(index)] = index ? value : dc;
        coef[64] = int16_t(dc / 2);
        coef[128] = int16_t(-dc / 3);
        return coef;
    }
    std::vector<uint8_t> solidFrame(uint32_t x8, uint32_t y8, uint32_t w, uint32_t h, uint8_t grey)
    {
        NVSFrameWriter f;
        f.flags(false, false, false);
        f.rect(x8, y8, w, h);
        for (uint32_t n = 0; n < ((w + 7) / 8) * ((h + 7) / 8); ++n)
            f.solid(grey, grey, grey);
        return f.end();
    }

    NSmartPtr<RFBFramebuffer> framebuffer;
    NSmartPtr<ZVPPlainFrameBufferLayer> layer;
    NSmartPtr<ZVPNVSDecoder> decoder;
};

constexpr uint32_t kRed = 0xFF0000FFu; // bytes FF 00 00 FF

} // namespace

TEST_F(NVSDecoderTest, RegisteredAndTypedAsTheVideoClientExpects)
{
    NSmartPtr<ZVPDecoder> made = NClassFactory::create<ZVPDecoder>();
    ASSERT_TRUE(made);
    EXPECT_STREQ(made->className(), "ZVPNVSDecoder");
    EXPECT_NE(made->queryInterface(MObject::kClassName), nullptr);
    EXPECT_NE(queryInterfaceAs<MMediaDest>(made.get()), nullptr);
    EXPECT_EQ(made->name()->stdString(), "NVS");
    EXPECT_FALSE(made->isReusable());
    EXPECT_EQ(made->setInputType(NMediaType::createVideoType(414)), 0);
    EXPECT_EQ(made->setInputType(NMediaType::createVideoType(415)), -1);
    EXPECT_EQ(made->setInputType(nullptr), -1);

    // The size comes from the sample's type, at the first frame only.
    NSmartPtr<NMediaType> type = NMediaType::createVideoType(414);
    type->setInt(kNMediaTypeWidth, 20);
    type->setInt(kNMediaTypeHeight, 12);
    std::vector<uint8_t> frame = solidFrame(0, 0, 20, 12, 9);
    EXPECT_EQ(decoder->pushSample(NMediaSample::createWithBytes(type, frame.data(), frame.size(), 0, nullptr, -1)), 0);
    EXPECT_EQ(framebuffer->size().width, 20);
    EXPECT_EQ(framebuffer->size().height, 12);
    EXPECT_EQ(layer->contentRect().width, 20);
    EXPECT_EQ(layer->contentRect().height, 12);
    EXPECT_EQ(decoder->tilesWide(), 3);
    EXPECT_EQ(decoder->tilesHigh(), 2);
    EXPECT_EQ(pixel(19, 11), 0xFF090909u);
}

TEST_F(NVSDecoderTest, EmptyFrameAndPartialTiles)
{
    EXPECT_EQ(decode({ 0x10, 0x00 }), 0);
    EXPECT_FALSE(framebuffer->isDirty());
    framebuffer->fillRectConverted(0u, { 0, 0, 64, 32 });

    // 10 x 10 at (0, 0): tiles of 8x8, 2x8, 8x2 and 2x2.
    NVSFrameWriter f;
    f.flags(false, false, false);
    f.rect(0, 0, 10, 10);
    f.solid(1, 0, 0);
    f.solid(2, 0, 0);
    f.solid(3, 0, 0);
    f.solid(4, 0, 0);
    EXPECT_EQ(decode(f.end()), 0);
    expectArea(0, 0, 8, 8, 0xFF000001u);
    expectArea(8, 0, 2, 8, 0xFF000002u);
    expectArea(0, 8, 8, 2, 0xFF000003u);
    expectArea(8, 8, 2, 2, 0xFF000004u);
    EXPECT_EQ(pixel(10, 0), 0u);
    EXPECT_EQ(pixel(0, 10), 0u);
    NIntRect dirty = framebuffer->dirtyRect();
    EXPECT_EQ(dirty.x, 0);
    EXPECT_EQ(dirty.width, 10);
    EXPECT_EQ(dirty.height, 10);
}

TEST_F(NVSDecoderTest, SkipCountsAcrossRowsButNotRectangles)
{
    EXPECT_EQ(decode(solidFrame(0, 0, 64, 32, 0x11)), 0);
    NVSFrameWriter f;
    f.flags(false, false, false);
    f.rect(0, 0, 16, 16); // two tiles wide
    f.tile(kNVSTileSkip);
    f.bits(3, 16); // this tile, the next, and the first of the second row
    f.solid(0x22, 0x22, 0x22);
    f.rect(4, 0, 16, 8);
    f.tile(kNVSTileSkip);
    f.bits(5, 16); // runs past the rectangle's end; nothing carries over
    f.rect(6, 0, 8, 8);
    f.tile(kNVSTileWhite);
    EXPECT_EQ(decode(f.end()), 0);
    expectArea(0, 0, 16, 8, 0xFF111111u);
    expectArea(0, 8, 8, 8, 0xFF111111u);
    expectArea(8, 8, 8, 8, 0xFF222222u);
    expectArea(48, 0, 8, 8, 0xFFFFFFFFu);
}

TEST_F(NVSDecoderTest, MasksAndSolidsInBothByteOrders)
{
    for (int32_t format : { kNBitmapFormatRGBA32, kNBitmapFormatBGRA32 }) {
        SCOPED_TRACE(format);
        make(format);
        const uint8_t red[3] = { 0xFF, 0, 0 }, blue[3] = { 0, 0, 0xFF };
        const uint8_t rows[8] = { 0x01, 0, 0, 0, 0, 0, 0, 0x80 };
        NVSFrameWriter f;
        f.flags(false, false, false);
        f.rect(0, 0, 24, 8);
        f.solid(0xFF, 0, 0);
        f.mask(blue, red, rows);
        f.tile(kNVSTileBlackWhiteMask);
        for (uint8_t row : rows)
            f.byte(row);
        EXPECT_EQ(decode(f.end()), 0);
        // Memory order FF 00 00 FF for red in RGBA32, 00 00 FF FF in BGRA32.
        uint32_t pureRed = format == kNBitmapFormatRGBA32 ? kRed : 0xFFFF0000u;
        uint32_t pureBlue = format == kNBitmapFormatRGBA32 ? 0xFFFF0000u : kRed;
        expectArea(0, 0, 8, 8, pureRed);
        EXPECT_EQ(pixel(8, 0), pureRed); // bit 0 of row 0: the top-left pixel only
        EXPECT_EQ(pixel(9, 0), pureBlue);
        EXPECT_EQ(pixel(8, 1), pureBlue);
        EXPECT_EQ(pixel(15, 7), pureRed);
        EXPECT_EQ(pixel(16, 0), 0xFFFFFFFFu);
        EXPECT_EQ(pixel(17, 0), 0xFF000000u);
    }
}

TEST_F(NVSDecoderTest, RepeatsCopyPixelsAndEntries)
{
    int16_t coef[192] = {};
    coef[0] = 40;
    NVSFrameWriter f;
    f.flags(false, true, false);
    f.bits(16, 6);
    f.rect(0, 0, 24, 16);
    f.dct(coef, true, false, 0);
    f.tile(kNVSTileRepeatLeft);
    f.solid(5, 6, 7);
    f.tile(kNVSTileRepeatAbove);
    f.tile(kNVSTileRepeatLeft);
    f.tile(kNVSTileRepeatAbove);
    EXPECT_EQ(decode(f.end()), 0);
    EXPECT_EQ(decoder->tileEntry(1, 0)->type, uint32_t(kNVSTileDCT));
    EXPECT_EQ(decoder->tileEntry(1, 0)->coef[0], 40);
    EXPECT_EQ(decoder->tileEntry(1, 1)->type, uint32_t(kNVSTileDCT));
    EXPECT_EQ(decoder->tileEntry(2, 1)->type, uint32_t(kNVSTileSolid));
    EXPECT_EQ(pixel(8, 8), pixel(0, 0));
    EXPECT_EQ(pixel(23, 15), 0xFF070605u);

    // The first tile column and row have no neighbour to repeat.
    for (uint32_t type : { kNVSTileRepeatLeft, kNVSTileRepeatAbove }) {
        NVSFrameWriter g;
        g.flags(false, false, false);
        g.rect(type == kNVSTileRepeatLeft ? 0 : 2, type == kNVSTileRepeatLeft ? 2 : 0, 8, 8);
        g.tile(type);
        EXPECT_EQ(decode(g.end()), -1);
    }
}

TEST_F(NVSDecoderTest, FreshTilesFillTheStoreRing)
{
    // passLen 1: only the three DC values are read; the tile fills slot storeNext.
    NVSFrameWriter f;
    f.flags(false, true, false);
    f.bits(16, 6);
    f.rect(1, 0, 8, 8, 1);
    std::vector<int16_t> coef = block(30, 8, 5);
    f.dct(coef.data(), true, false, 0);
    EXPECT_EQ(decode(f.end()), 0);
    const NVSTileEntry* entry = decoder->tileEntry(1, 0);
    EXPECT_EQ(entry->count, 1);
    EXPECT_EQ(entry->coef[0], 30);
    EXPECT_EQ(entry->coef[8], 0); // AC never sent
    EXPECT_EQ(entry->coef[64], 15);
    EXPECT_EQ(decoder->storeCount(), 1u);
    EXPECT_EQ(decoder->storeNext(), 1u);
    EXPECT_EQ(decoder->storeSlot(0).count, 1);
    EXPECT_EQ(decoder->storeSlot(0).coef[128], -10);

    // 50000 fresh tiles bring storeNext back to 0; the count stays at 50000.
    make();
    const int64_t width = 800, height = 512; // 6400 tiles a rectangle
    int16_t dcOnly[192] = {};
    uint32_t written = 0;
    while (written < kNVSStoreSlots) {
        NVSFrameWriter g;
        g.flags(false, written == 0, false);
        if (written == 0)
            g.bits(16, 6);
        uint32_t tiles = std::min<uint32_t>(6400, kNVSStoreSlots - written);
        g.rect(0, 0, 800, uint32_t((tiles + 99) / 100 * 8), 1);
        for (uint32_t n = 0; n < (tiles + 99) / 100 * 100; ++n) {
            dcOnly[0] = int16_t((written + n) % 100);
            g.dct(dcOnly, true, false, 0);
        }
        written += (tiles + 99) / 100 * 100;
        ASSERT_EQ(decode(g.end(), width, height), 0);
    }
    EXPECT_EQ(written, kNVSStoreSlots);
    EXPECT_EQ(decoder->storeNext(), 0u);
    EXPECT_EQ(decoder->storeCount(), kNVSStoreSlots);
    NVSFrameWriter g;
    g.flags(false, false, false);
    g.rect(0, 0, 16, 8);
    g.tile(kNVSTileStoredDCT);
    g.bits(49999, 16);
    g.tile(kNVSTileStoredDCT);
    g.bits(50000, 16);
    EXPECT_EQ(decode(g.end(), width, height), -1);
    EXPECT_EQ(decoder->tileEntry(0, 0)->slot, 49999);
    EXPECT_EQ(decoder->tileEntry(0, 0)->coef[0], 49999 % 100);

    // A frame with C set makes every stored tile fail until new fresh tiles are stored.
    NVSFrameWriter h;
    h.flags(false, false, true);
    h.rect(0, 0, 8, 8);
    h.tile(kNVSTileStoredDCT);
    h.bits(0, 16);
    EXPECT_EQ(decode(h.end(), width, height), -1);
    EXPECT_EQ(decoder->storeCount(), 0u);
}

TEST_F(NVSDecoderTest, RefinementsUpdatesAndRewinds)
{
    std::vector<int16_t> coef(192, 0);
    for (int k = 0; k < 64; ++k)
        coef[nvstables::kZigZag[k]] = int16_t(k % 5 == 0 ? 0 : (k % 2 ? k : -k));
    coef[0] = 20;
    NVSFrameWriter f;
    f.flags(false, true, false);
    f.bits(16, 6);
    f.rect(0, 0, 8, 8, 10);
    f.dct(coef.data(), true, false, 0);
    ASSERT_EQ(decode(f.end()), 0);
    EXPECT_EQ(decoder->tileEntry(0, 0)->count, 10);
    EXPECT_EQ(decoder->tileEntry(0, 0)->coef[nvstables::kZigZag[9]], 9);
    EXPECT_EQ(decoder->tileEntry(0, 0)->coef[nvstables::kZigZag[11]], 0);

    // Stored at slot 0; a stored tile there sets the entry's slot, refinements with U update it.
    NVSFrameWriter g;
    g.flags(false, false, false);
    g.rect(0, 0, 8, 8);
    g.tile(kNVSTileStoredDCT);
    g.bits(0, 16);
    g.rect(0, 0, 8, 8, 60);
    g.dct(coef.data(), false, true, 10);
    ASSERT_EQ(decode(g.end()), 0);
    EXPECT_EQ(decoder->tileEntry(0, 0)->count, 64);
    EXPECT_EQ(decoder->storeSlot(0).count, 64);
    EXPECT_EQ(decoder->storeSlot(0).coef[nvstables::kZigZag[63]], 63);
    EXPECT_EQ(0, std::memcmp(decoder->tileEntry(0, 0)->coef, coef.data(), 384));

    // At count 64 a refinement reads nothing, still updates the store and redraws.
    uint32_t before = pixel(3, 3);
    framebuffer->fillRectConverted(0xFF00FF00u, { 0, 0, 8, 8 });
    NVSFrameWriter h;
    h.flags(false, false, false);
    h.rect(0, 0, 8, 8, 5);
    h.dct(coef.data(), false, true, 64);
    h.tile(kNVSTileRewind); // the rewound count comes from slot 0
    std::vector<uint8_t> frame = h.end();
    ASSERT_EQ(decode(frame), 0);
    EXPECT_EQ(pixel(3, 3), before);

    // An entry never drawn refines from position 1: passLen 2 takes positions 1 and 2.
    NVSFrameWriter z;
    z.flags(false, false, false);
    z.rect(1, 0, 8, 8, 2);
    z.dct(coef.data(), false, false, 0);
    ASSERT_EQ(decode(z.end()), 0);
    EXPECT_EQ(decoder->tileEntry(1, 0)->count, 3);
    EXPECT_EQ(decoder->tileEntry(1, 0)->coef[0], 0);
    EXPECT_EQ(decoder->tileEntry(1, 0)->coef[nvstables::kZigZag[1]], 1);
    EXPECT_EQ(decoder->tileEntry(1, 0)->coef[nvstables::kZigZag[2]], -2);
    EXPECT_EQ(decoder->tileEntry(1, 0)->coef[nvstables::kZigZag[3]], 0);

    // A fresh tile with the update bit refreshes the slot it was loaded from as well.
    NVSFrameWriter k;
    k.flags(false, false, false);
    k.rect(0, 0, 8, 8, 2);
    std::vector<int16_t> other = block(-50, 8, 3);
    k.dct(other.data(), true, true, 0);
    ASSERT_EQ(decode(k.end()), 0);
    EXPECT_EQ(decoder->storeSlot(0).count, 2);
    EXPECT_EQ(decoder->storeSlot(0).coef[0], -50);
    EXPECT_EQ(decoder->storeSlot(1).coef[0], -50);
    EXPECT_EQ(decoder->storeCount(), 2u);
}

TEST_F(NVSDecoderTest, SixteenZeroRunsThenEndOfBand)
{
    // DC only (count 1, stored in slot 0), then every AC position 7, then a rewind to the slot's count.
    std::vector<int16_t> coef(192, 7);
    NVSFrameWriter f;
    f.flags(false, true, false);
    f.bits(16, 6);
    f.rect(0, 0, 8, 8, 1);
    f.dct(coef.data(), true, false, 0);
    f.rect(0, 0, 8, 8, 63);
    f.dct(coef.data(), false, false, 1);
    f.rect(0, 0, 8, 8);
    f.tile(kNVSTileRewind);
    ASSERT_EQ(decode(f.end()), 0);
    const NVSTileEntry* entry = decoder->tileEntry(0, 0);
    EXPECT_EQ(entry->count, 1);
    EXPECT_EQ(entry->coef[nvstables::kZigZag[63]], 7); // the rewind keeps the coefficients

    // Positions 1-40 again: F0, F0, then the end symbol.
    NVSFrameWriter g;
    g.flags(false, false, false);
    g.rect(0, 0, 8, 8, 40);
    g.tile(kNVSTileDCT);
    g.bits(0, 1);
    g.bits(0, 1);
    for (int component = 0; component < 3; ++component) {
        g.code(component ? 3 : 1, 0xF0);
        g.code(component ? 3 : 1, 0xF0);
        g.code(component ? 3 : 1, 0x00);
    }
    ASSERT_EQ(decode(g.end()), 0);
    EXPECT_EQ(entry->count, 41);
    for (int component = 0; component < 3; ++component) {
        const int16_t* block = entry->coef + 64 * component;
        EXPECT_EQ(block[0], 7);
        for (int k = 1; k < 64; ++k)
            EXPECT_EQ(block[nvstables::kZigZag[k]], k <= 40 ? 0 : 7) << k;
    }
}

TEST_F(NVSDecoderTest, QuantisationFactorsRescaleTheCache)
{
    // Before the first factor every value is that of factor 0.
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(decoder->lumaQuant()[i], 32);
        EXPECT_EQ(decoder->chromaQuant()[i], 32);
    }
    const struct {
        uint32_t from, to;
        int16_t dcAfter;
    } cases[] = { { 4, 16, 25 }, { 4, 5, 50 }, { 16, 4, 100 }, { 4, 63, 6 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        make();
        std::vector<int16_t> coef = block(100, 1, -7);
        NVSFrameWriter f;
        f.flags(false, true, false);
        f.bits(c.from, 6);
        f.rect(0, 0, 24, 8);
        f.dct(coef.data(), true, false, 0);
        f.solid(1, 2, 3);
        f.tile(kNVSTileStoredDCT);
        f.bits(0, 16);
        ASSERT_EQ(decode(f.end()), 0);
        NVSFrameWriter g;
        g.flags(false, true, false);
        g.bits(c.to, 6);
        ASSERT_EQ(decode(g.end()), 0);
        EXPECT_EQ(decoder->quantFactor(), c.to);
        EXPECT_EQ(decoder->tileEntry(0, 0)->coef[0], c.dcAfter);
        EXPECT_EQ(decoder->tileEntry(2, 0)->coef[0], c.dcAfter);
        EXPECT_EQ(decoder->tileEntry(0, 0)->coef[1], int16_t(-7 / (100 / c.dcAfter)));
        EXPECT_EQ(decoder->storeSlot(0).coef[0], 100); // the store is left alone
    }
    // Values: 2 x clamp((K >> 1) x f, 16, 16384).
    EXPECT_EQ(decoder->lumaQuant()[0], 2 * 8 * 63);
    EXPECT_EQ(decoder->chromaQuant()[63], 2 * 49 * 63);
    make();
    NVSFrameWriter f;
    f.flags(false, true, false);
    f.bits(1, 6);
    f.rect(0, 0, 8, 8);
    f.white();
    ASSERT_EQ(decode(f.end()), 0);
    EXPECT_EQ(decoder->lumaQuant()[2], 32); // 5 x 1 clamps to 16
}

TEST_F(NVSDecoderTest, ReceivedTablesAndLongCodes)
{
    // DC tables with one 1-bit code ('0' = size 0): seventeen 1 bits are no code, so the symbol is 0.
    const uint8_t dcBits[17] = { 0, 1 };
    const uint8_t dcValues[1] = { 0 };
    using namespace nvstables;
    const uint8_t* const bits[4] = { dcBits, kACLumaBits, dcBits, kACChromaBits };
    const uint8_t* const values[4] = { dcValues, kACLumaValues, dcValues, kACChromaValues };
    const int counts[4] = { 1, 162, 1, 162 };
    NVSFrameWriter f;
    f.flags(true, true, false);
    f.tables(bits, values, counts);
    f.bits(16, 6);
    f.rect(0, 0, 16, 8, 1);
    f.tile(kNVSTileDCT);
    f.bits(1, 1);
    f.bits(0, 1);
    f.bits(0x1FFFF, 17); // luma DC: bad input, symbol 0
    f.code(2, 0);
    f.code(2, 0);
    f.solid(8, 8, 8);
    EXPECT_EQ(decode(f.end()), 0);
    EXPECT_EQ(pixel(0, 0), 0x00808080u);
    EXPECT_EQ(pixel(8, 0), 0xFF080808u);

    // A table that fails its checks fails the frame, and the tables in use stay.
    const uint8_t full[17] = { 0, 2 }; // both 1-bit codes: no code left free
    const uint8_t* const badBits[4] = { kDCLumaBits, kACLumaBits, full, kACChromaBits };
    const uint8_t* const badValues[4] = { kDCLumaValues, kACLumaValues, dcValues, kACChromaValues };
    NVSFrameWriter g;
    g.flags(true, false, false);
    g.tables(badBits, badValues, counts);
    g.rect(0, 0, 8, 8);
    g.white();
    EXPECT_EQ(decode(g.end()), -1);
    EXPECT_EQ(pixel(0, 0), 0x00808080u);
    const uint8_t dcSixteen[2] = { 0, 16 };
    const uint8_t twoCodes[17] = { 0, 0, 2 };
    const uint8_t* const bad3Bits[4] = { twoCodes, kACLumaBits, dcBits, kACChromaBits };
    const uint8_t* const bad3Values[4] = { dcSixteen, kACLumaValues, dcValues, kACChromaValues };
    const int bad3Counts[4] = { 2, 162, 1, 162 };
    NVSFrameWriter g3;
    g3.flags(true, false, false);
    g3.tables(bad3Bits, bad3Values, bad3Counts);
    EXPECT_EQ(decode(g3.end()), -1);
    const uint8_t tooMany[17] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 255 };
    const uint8_t* const bad1Bits[4] = { dcBits, tooMany, tooMany, kACChromaBits };
    NVSFrameWriter g1;
    g1.flags(true, false, false);
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 17; ++i)
            g1.byte(bad1Bits[t][i]);
        for (int i = 0; i < 162; ++i)
            g1.byte(0);
    }
    EXPECT_EQ(decode(g1.end()), -1);

    // The kept tables still decode what the good frame's tables coded.
    NVSFrameWriter h;
    h.flags(false, false, false);
    h.rect(1, 0, 8, 8, 1);
    h.tile(kNVSTileDCT);
    h.bits(1, 1);
    h.bits(0, 1);
    for (int component = 0; component < 3; ++component)
        h.bits(0, 1); // '0' = size 0 in the received DC tables
    EXPECT_EQ(decode(h.end()), 0);
    EXPECT_EQ(pixel(8, 0), 0x00808080u);
}

TEST_F(NVSDecoderTest, FailuresEndTheFrameAndKeepWhatWasDrawn)
{
    ASSERT_EQ(decode(solidFrame(0, 0, 64, 32, 0x33)), 0);
    framebuffer->clearDirtyRect();
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        int32_t result;
    };
    std::vector<Case> cases;
    {
        NVSFrameWriter f; // unknown tile type after a drawn tile
        f.flags(false, false, false);
        f.rect(0, 0, 16, 8);
        f.white();
        f.tile(11);
        cases.push_back({ "type 11", f.end(), -1 });
    }
    {
        NVSFrameWriter f; // beyond the grid of the first frame: the drawn tile stays
        f.flags(false, false, false);
        f.rect(7, 3, 16, 8);
        f.white();
        f.white();
        cases.push_back({ "outside the grid", f.end(), -1 });
    }
    {
        NVSFrameWriter f; // y beyond the grid
        f.flags(false, false, false);
        f.rect(0, 4, 8, 8);
        f.white();
        cases.push_back({ "below the grid", f.end(), -1 });
    }
    {
        NVSFrameWriter f; // a never-written entry and an empty store
        f.flags(false, false, false);
        f.rect(2, 2, 8, 8);
        f.tile(kNVSTileRewind);
        cases.push_back({ "rewind of nothing", f.end(), -1 });
    }
    {
        NVSFrameWriter f;
        f.flags(false, false, false);
        f.rect(2, 2, 8, 8);
        int16_t coef[192] = {};
        f.dct(coef, false, true, 0);
        cases.push_back({ "update of nothing", f.end(), -1 });
    }
    {
        NVSFrameWriter f;
        f.flags(false, false, false);
        f.rect(2, 2, 8, 8);
        f.tile(kNVSTileStoredDCT);
        f.bits(65535, 16);
        cases.push_back({ "slot 65535", f.end(), -1 });
    }
    {
        NVSFrameWriter f; // a zero run past the band's last position
        f.flags(false, false, false);
        f.rect(2, 2, 8, 8, 4);
        f.tile(kNVSTileDCT);
        f.bits(1, 1);
        f.bits(0, 1);
        f.code(0, 0);
        f.code(1, 0xF1);
        f.bits(1, 1);
        cases.push_back({ "run past the band", f.end(), -1 });
    }
    {
        NVSFrameWriter f; // runs of 16 owed then a value beyond position 63
        f.flags(false, false, false);
        f.rect(2, 2, 8, 8, 64);
        f.tile(kNVSTileDCT);
        f.bits(1, 1);
        f.bits(0, 1);
        f.code(0, 0);
        for (int i = 0; i < 4; ++i)
            f.code(1, 0xF0);
        f.code(1, 0x01);
        f.bits(1, 1);
        cases.push_back({ "owed zeros past 63", f.end(), -1 });
    }
    {
        NVSFrameWriter f; // an AC symbol of size 0 other than 0x00 and 0xF0
        const uint8_t acBits[17] = { 0, 0, 3 };
        const uint8_t acValues[3] = { 0x10, 0x00, 0x01 };
        using namespace nvstables;
        const uint8_t* const bits[4] = { kDCLumaBits, acBits, kDCChromaBits, acBits };
        const uint8_t* const values[4] = { kDCLumaValues, acValues, kDCChromaValues, acValues };
        const int counts[4] = { 12, 3, 12, 3 };
        f.flags(true, false, false);
        f.tables(bits, values, counts);
        f.rect(2, 2, 8, 8, 8);
        f.tile(kNVSTileDCT);
        f.bits(1, 1);
        f.bits(0, 1);
        f.code(0, 0);
        f.code(1, 0x10);
        cases.push_back({ "AC size 0", f.end(), -1 });
    }
    {
        std::vector<uint8_t> cut = solidFrame(4, 0, 16, 8, 1);
        cut.resize(cut.size() - 3);
        cases.push_back({ "cut inside a field", cut, -10 });
    }
    cases.push_back({ "no bytes", {}, -10 });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.frame), c.result);
        EXPECT_FALSE(framebuffer->isDirty());
    }
    expectArea(0, 0, 8, 8, 0xFFFFFFFFu);
    expectArea(56, 24, 8, 8, 0xFFFFFFFFu);
    expectArea(8, 0, 24, 8, 0xFF333333u);
    expectArea(32, 0, 8, 8, 0xFF010101u);
}

TEST_F(NVSDecoderTest, ShortLastCodesDecodeAndOnlyLongerOnesFail)
{
    // A DC-only tile whose last codes and the end command sit in fewer than 8 bits.
    NVSFrameWriter f;
    f.flags(false, true, false);
    f.bits(16, 6);
    f.rect(0, 0, 8, 8, 1);
    f.tile(kNVSTileDCT);
    f.bits(1, 1);
    f.bits(0, 1);
    f.code(0, 0);
    f.code(2, 0);
    f.code(2, 0);
    std::vector<uint8_t> frame = f.end();
    EXPECT_EQ(decode(frame), 0);
    // Without the end command's bits the frame runs out: a read past the data.
    NVSFrameWriter g;
    g.flags(false, false, false);
    g.rect(0, 0, 8, 8, 1);
    g.tile(kNVSTileDCT);
    g.bits(1, 1);
    g.bits(0, 1);
    g.code(0, 0);
    g.code(2, 0);
    std::vector<uint8_t> cut = g.finish();
    // The 2-bit chroma code may be read from the pad bits only when they are within the data.
    EXPECT_EQ(decode(cut), -10);
    NVSFrameWriter h;
    h.flags(false, false, false);
    h.rect(0, 0, 8, 8, 1);
    h.tile(kNVSTileDCT);
    h.bits(1, 1);
    h.bits(0, 1);
    h.code(0, 5); // '110' then five bits
    std::vector<uint8_t> partial = h.finish();
    EXPECT_EQ(decode(partial), -10);
}

TEST_F(NVSDecoderTest, SizeAndFormatChecks)
{
    const struct {
        int64_t width, height;
        int32_t result;
    } sizes[] = { { 0, 10, -1 }, { 10, 0, -1 }, { 16385, 8, -1 }, { 8, -3, -1 }, { 16384, 8, 0 } };
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        make();
        EXPECT_EQ(decode({ 0x10, 0x00 }, s.width, s.height), s.result);
    }
    // A failed size leaves the decoder uninitialised: the next frame's size is taken.
    make();
    EXPECT_EQ(decode({ 0x10, 0x00 }, 0, 0), -1);
    EXPECT_EQ(decode({ 0x10, 0x00 }, 16, 8), 0);
    EXPECT_EQ(decoder->tilesWide(), 2);
    EXPECT_EQ(decode({ 0x10, 0x00 }, 99, 99), 0);
    EXPECT_EQ(decoder->tilesWide(), 2);

    // 16-bit framebuffers get no 4-byte pixels.
    for (int32_t format : { kNBitmapFormatRGB565, kNBitmapFormatRGB555 }) {
        make(format);
        EXPECT_EQ(decode(solidFrame(0, 0, 8, 8, 1), 8, 8), -1);
    }
    // A framebuffer switched to 16 bits after the set-up is refused too.
    make();
    ASSERT_EQ(decode(solidFrame(0, 0, 8, 8, 1), 8, 8), 0);
    framebuffer->setInternalFormat(kNBitmapFormatRGB565);
    EXPECT_EQ(decode(solidFrame(0, 0, 8, 8, 1), 8, 8), -1);
    framebuffer->setInternalFormat(kNBitmapFormatBGRA32);
    EXPECT_EQ(decode(solidFrame(0, 0, 8, 8, 1), 8, 8), 0);
}
