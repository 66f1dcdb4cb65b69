// RemoteFX tiles decoded on the context's thread pool match the same message decoded on the parsing thread, and
// surface-bits commands of RemoteFX and NSCodec land in the GDI's surface clipped by their rectangles.
#include <cstring>
#include <gtest/gtest.h>
#include <random>

#include "rdp/codec/RemoteFX.h"
#include "rdp/gdi/GdiSurface.h"
#include "rdp/gdi/GdiSurfaceBits.h"
#include "tests/rdp/RfxTestSupport.h"

namespace {

using namespace rfxtest;

Bytes randomComponent(std::mt19937& random)
{
    std::vector<int16_t> values(4096, 0);
    for (int i = 0; i < 300; ++i)
        values[random() % 4096] = int16_t(int(random() % 61) - 30);
    return rlgr1Encode(values);
}

TEST(RemoteFXThreadsTest, PoolDecodesLikeTheParsingThread)
{
    std::mt19937 random(3);
    std::vector<Tile> tiles;
    for (uint16_t i = 0; i < 40; ++i) {
        Tile t;
        t.xIdx = uint16_t(i % 8);
        t.yIdx = uint16_t(i / 8);
        t.qCb = 1;
        t.y = randomComponent(random);
        t.cb = randomComponent(random);
        t.cr = randomComponent(random);
        tiles.push_back(t);
    }
    const Bytes message = concat({ headers(512, 320), frameBegin(), region({}),
        tileSet({ kQuant6, { 6, 6, 7, 7, 8, 8, 8, 9, 9, 10 } }, tiles), frameEnd() });
    RfxContext* pooled = rfx_context_create(false);
    RfxContext* inline_ = rfx_context_create(false);
    ASSERT_TRUE(pooled && inline_);
    rfx_context_set_use_threads(pooled, true);
    rfx_context_set_use_threads(inline_, false);
    for (int round = 0; round < 5; ++round) {
        RfxMessage* a = rfx_process_message(pooled, message.data(), uint32_t(message.size()));
        RfxMessage* b = rfx_process_message(inline_, message.data(), uint32_t(message.size()));
        ASSERT_TRUE(a && b);
        ASSERT_EQ(rfx_message_tile_count(a), 40);
        for (uint32_t i = 0; i < 40; ++i)
            ASSERT_EQ(std::memcmp(rfx_message_tile(a, i)->data, rfx_message_tile(b, i)->data, 64 * 64 * 4), 0) << i;
        rfx_message_free(pooled, a);
        rfx_message_free(inline_, b);
    }
    rfx_context_destroy(pooled);
    rfx_context_destroy(inline_);
}

TEST(RemoteFXThreadsTest, SurfaceBitsIntoTheGdi)
{
    rdpGdi gdi(200, 100);
    RdpUpdateObject update;
    gdi.registerUpdateCallbacks(&update);
    Tile a, b;
    a.y = flatComponent(40);
    b.xIdx = 1;
    b.y = flatComponent(-40);
    // Rectangles relative to the destination (10, 20): one inside tile a, one across both tiles and the edge.
    Bytes message = concat({ headers(200, 100), frameBegin(), region({ { 0, 0, 8, 8 }, { 60, 40, 200, 10 } }),
        tileSet({ kQuant6 }, { a, b }), frameEnd() });
    RdpSurfaceBits bits {};
    bits.destLeft = 10;
    bits.destTop = 20;
    bits.codecID = kRdpCodecIdRemoteFx;
    bits.bitmapData = message.data();
    bits.bitmapDataLength = uint32_t(message.size());
    update.SurfaceBits.invoke(nullptr, &bits);
    EXPECT_EQ(gdi.refused, 0u);
    auto pixel = [&](int x, int y) { return gdi.primary[size_t(y) * gdi.stride + size_t(x) * 4]; };
    EXPECT_EQ(pixel(10, 20), 128 + 40);
    EXPECT_EQ(pixel(17, 27), 128 + 40);
    EXPECT_EQ(pixel(18, 27), 0) << "outside the rectangles";
    EXPECT_EQ(pixel(73, 60), 128 + 40);
    EXPECT_EQ(pixel(74, 60), 128 - 40);
    EXPECT_EQ(pixel(137, 69), 128 - 40);
    EXPECT_EQ(pixel(138, 69), 0) << "past tile b";
    EXPECT_EQ(pixel(74, 70), 0);
    EXPECT_EQ(gdi.invalidLeft, 10);
    EXPECT_EQ(gdi.invalidTop, 20);
    EXPECT_EQ(gdi.invalidRight, 138);
    EXPECT_EQ(gdi.invalidBottom, 70);

    // NSCodec: a 2 x 1 bitmap at (199, 99) is clipped to its first pixel.
    Bytes nsc;
    for (uint32_t count : { 2u, 2u, 2u, 0u })
        u32(nsc, count);
    nsc.insert(nsc.end(), { 1, 0, 0, 0, 50, 60, 0, 0, 0, 0 });
    RdpSurfaceBits n {};
    n.destLeft = 199;
    n.destTop = 99;
    n.bpp = 32;
    n.width = 2;
    n.height = 1;
    n.codecID = kRdpCodecIdNSCodec;
    n.bitmapData = nsc.data();
    n.bitmapDataLength = uint32_t(nsc.size());
    update.SurfaceBits.invoke(nullptr, &n);
    EXPECT_EQ(gdi.refused, 0u);
    EXPECT_EQ(pixel(199, 99), 50);
    // A broken message and an unknown codec are refused and counted.
    bits.bitmapDataLength = 20;
    update.SurfaceBits.invoke(nullptr, &bits);
    n.codecID = 9;
    update.SurfaceBits.invoke(nullptr, &n);
    EXPECT_EQ(gdi.refused, 2u);
}

} // namespace
