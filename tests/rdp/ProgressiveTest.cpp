// Progressive RemoteFX against messages built here: grid sizes, block rules, the region's decoded-tile list, a
// first pass and an upgrade of a tile, the reduce-extrapolate step, SRL values, and hostile regions.
#include "rdp/codec/Progressive.h"

#include <array>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "rdp/codec/ImageCopy.h"

namespace {

using Bytes = std::vector<uint8_t>;

void u16(Bytes& b, uint32_t v)
{
    b.insert(b.end(), { uint8_t(v), uint8_t(v >> 8) });
}
void u32(Bytes& b, uint32_t v)
{
    b.insert(b.end(), { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24) });
}

Bytes block(uint16_t type, const Bytes& body)
{
    Bytes b;
    u16(b, type);
    u32(b, uint32_t(body.size() + 6));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes sync()
{
    return block(0xCCC0, { 0xCA, 0xAC, 0xCC, 0xCA, 0x00, 0x01 });
}

// Ten nibbles of one value; ten of LL3 = ll and the rest = rest for progressive sets.
Bytes quantSet(uint8_t value)
{
    return Bytes(5, uint8_t(value | value << 4));
}
Bytes progSet(uint8_t quality, uint8_t ll)
{
    Bytes b { quality };
    for (int c = 0; c < 3; ++c) {
        b.push_back(ll); // LL3 in the low nibble of the first byte
        b.insert(b.end(), 4, 0);
    }
    return b;
}

Bytes firstTile(uint16_t x, uint16_t y, uint8_t quality, uint8_t flags = 0)
{
    Bytes b { 0, 0, 0 };
    u16(b, x);
    u16(b, y);
    b.push_back(flags);
    b.push_back(quality);
    for (int i = 0; i < 4; ++i)
        u16(b, 0); // empty areas: every coefficient 0
    return block(0xCCC6, b);
}

Bytes upgradeTile(uint16_t x, uint16_t y, uint8_t quality, const Bytes raw[3])
{
    Bytes b { 0, 0, 0 };
    u16(b, x);
    u16(b, y);
    b.push_back(quality);
    for (int c = 0; c < 3; ++c) {
        u16(b, 0);
        u16(b, uint32_t(raw[c].size()));
    }
    for (int c = 0; c < 3; ++c)
        b.insert(b.end(), raw[c].begin(), raw[c].end());
    return block(0xCCC7, b);
}

Bytes region(const std::vector<std::array<uint16_t, 4>>& rects, const std::vector<Bytes>& quants,
    const std::vector<Bytes>& progs, const std::vector<Bytes>& tiles, int numTiles = -1)
{
    Bytes tileData;
    for (const Bytes& t : tiles)
        tileData.insert(tileData.end(), t.begin(), t.end());
    Bytes b { 64 };
    u16(b, uint32_t(rects.size()));
    b.push_back(uint8_t(quants.size()));
    b.push_back(uint8_t(progs.size()));
    b.push_back(0);
    u16(b, numTiles < 0 ? uint32_t(tiles.size()) : uint32_t(numTiles));
    u32(b, uint32_t(tileData.size()));
    for (const auto& r : rects)
        for (uint16_t v : r)
            u16(b, v);
    for (const Bytes& q : quants)
        b.insert(b.end(), q.begin(), q.end());
    for (const Bytes& p : progs)
        b.insert(b.end(), p.begin(), p.end());
    b.insert(b.end(), tileData.begin(), tileData.end());
    return block(0xCCC4, b);
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Codec {
    ProgressiveContext* c = progressive_context_new(false);
    ~Codec() { progressive_context_free(c); }
    int run(const Bytes& m, uint16_t surface = 1)
    {
        return progressive_decompress(
            c, m.data(), uint32_t(m.size()), nullptr, kRdpFormatXRGB32, 0, 0, 0, nullptr, surface);
    }
};

const std::array<uint16_t, 4> kTile0 { 0, 0, 64, 64 };

TEST(Progressive, SurfaceGridsAndEmptyInputs)
{
    Codec codec;
    ASSERT_EQ(progressive_create_surface_context(codec.c, 1, 128, 100), 1);
    ProgressiveSurface* s = progressive_get_surface_data(codec.c, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->gridWidth, 3u);
    EXPECT_EQ(s->gridHeight, 2u);
    EXPECT_EQ(progressive_create_surface_context(codec.c, 1, 10, 10), 1);
    EXPECT_EQ(progressive_get_surface_data(codec.c, 1)->width, 128u);
    // 16384 x 16384 is 257 x 257 cells, past the 16-bit cell index.
    EXPECT_EQ(progressive_create_surface_context(codec.c, 2, 16384, 16384), -1);
    EXPECT_EQ(codec.run({}), 1);
    EXPECT_EQ(codec.run({ 1, 2, 3 }), -1041);
    EXPECT_EQ(codec.run(sync(), 9), -1001);
    EXPECT_EQ(codec.run(sync()), 1);
    EXPECT_EQ(progressive_delete_surface_context(codec.c, 1), 1);
    EXPECT_EQ(codec.run(sync()), -1001);
}

TEST(Progressive, ReduceExtrapolateAndSrl)
{
    // A constant low band with zero highs stays constant at every level's shape.
    for (auto [nL, nH] : { std::pair { 33u, 31u }, { 17u, 16u }, { 9u, 8u } }) {
        std::vector<int16_t> low(nL, 5), high(nH, 0), out(nL + nH, -1);
        progressive_idwt_row(low.data(), 0, high.data(), 0, out.data(), 0, nL, nH, 1);
        EXPECT_EQ(out, std::vector<int16_t>(nL + nH, 5)) << nL;
    }
    const std::vector<int16_t> low { 10, 20, 30 }, high { 2, 4 };
    std::vector<int16_t> out(5);
    progressive_idwt_row(low.data(), 0, high.data(), 0, out.data(), 0, 3, 2, 1);
    // X0 = 10 - 2; E = 20 - 3 = 17; X1 = (8 + 17) / 2 + 4 = 16; then E = 30 - 4 = 26; X3 = (17 + 26) / 2 + 8.
    EXPECT_EQ(out, (std::vector<int16_t> { 8, 16, 17, 29, 26 }));
    uint32_t used = 0;
    EXPECT_EQ(progressive_srl_read_bits("101", 1, &used), -1);
    EXPECT_EQ(used, 3u);
    EXPECT_EQ(progressive_srl_read_bits("100", 1, &used), 1);
    EXPECT_EQ(progressive_srl_read_bits("0", 4, &used), 0);
    // Magnitude bits: 0 0 1 gives 3 with the sign 0.
    EXPECT_EQ(progressive_srl_read_bits("100001", 4, &used), 3);
    EXPECT_EQ(used, 6u);
}

TEST(Progressive, FirstPassUpgradeAndTileList)
{
    Codec codec;
    ASSERT_EQ(progressive_create_surface_context(codec.c, 1, 200, 130), 1);
    // First pass: every coefficient 0 is mid grey; LL3 kept at bit position 8 (6 + 2).
    const Bytes first = sync()
        + region({ kTile0 }, { quantSet(6) }, { progSet(0, 2) }, { firstTile(0, 0, 0), firstTile(2, 1, 0xFF) });
    ASSERT_EQ(codec.run(first), 1);
    const ProgressiveRegion& r = codec.c->region;
    ASSERT_EQ(r.numTiles, 1); // (2, 1) lies outside the tile bounds 0-1
    ProgressiveTile* tile = r.tiles[0];
    EXPECT_EQ(tile->xIdx, 0);
    EXPECT_EQ(tile->pass, 1u);
    EXPECT_EQ(tile->data[0], 128);
    EXPECT_EQ(tile->data[3], 255);
    EXPECT_EQ(tile->data[63 * 256 + 252], 128);
    ProgressiveSurface* s = progressive_get_surface_data(codec.c, 1);
    EXPECT_EQ(s->tiles[2 + 1 * s->gridWidth].pass, 1u);
    // Upgrade to bit position 6: two raw bits for each of the 81 LL3 values (21 bytes), none elsewhere. Y's LL3
    // gains 3 << 5 = 96 everywhere, which the transform spreads flat: (96 + 4096 + 16) >> 5 = 131.
    const Bytes raw[3] = { Bytes(21, 0xFF), Bytes(21, 0), Bytes(21, 0) };
    const Bytes upgrade
        = region({ kTile0 }, { quantSet(6) }, { progSet(0, 2), progSet(0, 0) }, { upgradeTile(0, 0, 1, raw) });
    ASSERT_EQ(codec.run(upgrade), 1);
    EXPECT_EQ(tile->pass, 2u);
    EXPECT_EQ(tile->data[0], 131);
    EXPECT_EQ(tile->data[40 * 256 + 100], 131);
    // A raw area one byte longer than the bits read fails the pass.
    const Bytes longer[3] = { Bytes(22, 0), Bytes(21, 0), Bytes(21, 0) };
    EXPECT_EQ(codec.run(region(
                  { kTile0 }, { quantSet(6) }, { progSet(0, 2), progSet(0, 0) }, { upgradeTile(0, 0, 1, longer) })),
        -1);
    // Two regions in one call: the lists describe the second.
    const Bytes two = region({ kTile0 }, { quantSet(6) }, {}, { firstTile(0, 0, 0xFF) })
        + region({ { 128, 64, 10, 10 } }, { quantSet(6) }, {}, { firstTile(2, 1, 0xFF) });
    ASSERT_EQ(codec.run(two), 1);
    ASSERT_EQ(r.numRects, 1);
    EXPECT_EQ(r.rects[0].x, 128);
    ASSERT_EQ(r.numTiles, 1);
    EXPECT_EQ(r.tiles[0]->xIdx, 2);
}

TEST(Progressive, HostileMessagesFail)
{
    Codec codec;
    ASSERT_EQ(progressive_create_surface_context(codec.c, 1, 10, 10), 1); // one cell
    const Bytes raw[3] = { Bytes(21, 0), Bytes(21, 0), Bytes(21, 0) };
    Bytes longBlock = sync();
    longBlock[2] = 40;
    Bytes badMagic = sync();
    badMagic[6] = 0;
    const std::vector<std::tuple<const char*, Bytes, int>> cases {
        { "block past the input", longBlock, -1003 },
        { "sync magic", badMagic, -1005 },
        { "trailing bytes", sync() + Bytes { 1, 2, 3 }, -1041 },
        { "unknown block", block(0xCCC9, {}), -1039 },
        { "frame end length", block(0xCCC2, { 0 }), -1008 },
        { "context tile size", block(0xCCC3, { 0, 32, 0, 0 }), -1010 },
        { "short region", block(0xCCC4, Bytes(4)), -1011 },
        { "no rectangles", region({}, { quantSet(6) }, {}, {}), -1013 },
        { "quant value 5", region({ kTile0 }, { quantSet(5) }, {}, { firstTile(0, 0, 0xFF) }), -1 },
        { "eight quant sets", region({ kTile0 }, std::vector<Bytes>(8, quantSet(6)), {}, {}), -1014 },
        { "quality equal to the count", region({ kTile0 }, { quantSet(6) }, { progSet(0, 0) }, { firstTile(0, 0, 1) }),
            -1 },
        { "quant index past the sets", region({ kTile0 }, {}, {}, { firstTile(0, 0, 0xFF) }), -1 },
        { "upgrade without a first pass",
            region({ kTile0 }, { quantSet(6) }, { progSet(0, 0) }, { upgradeTile(0, 0, 0, raw) }), -1 },
        { "cell outside the grid", region({ kTile0 }, { quantSet(6) }, {}, { firstTile(1, 0, 0xFF) }), -1 },
        { "more tile blocks than cells",
            region({ kTile0 }, { quantSet(6) }, {}, { firstTile(0, 0, 0xFF), firstTile(0, 0, 0xFF) }), -1 },
        { "numTiles above the blocks", region({ kTile0 }, { quantSet(6) }, {}, { firstTile(0, 0, 0xFF) }, 2), -1 },
        { "tile header cut", region({ kTile0 }, { quantSet(6) }, {}, { block(0xCCC6, Bytes(10)) }), -1027 },
        { "unknown tile block", region({ kTile0 }, { quantSet(6) }, {}, { block(0xCCC8, Bytes(30)) }), -1039 },
    };
    for (const auto& [name, message, code] : cases)
        EXPECT_EQ(codec.run(message), code) << name;
    // A tile whose y area runs past its block.
    Bytes tile = firstTile(0, 0, 0xFF);
    tile[15] = 9;
    EXPECT_EQ(codec.run(region({ kTile0 }, { quantSet(6) }, {}, { tile })), -1028);
    // A region refused after its header leaves empty lists for a later call without a region.
    Bytes badTileSize = region({ kTile0 }, { quantSet(6) }, {}, { firstTile(0, 0, 0xFF) });
    badTileSize[6] = 32;
    EXPECT_EQ(codec.run(badTileSize), -1012);
    EXPECT_EQ(codec.run(sync()), 1);
    EXPECT_EQ(codec.c->region.numTiles, 0);
    EXPECT_EQ(codec.c->region.numRects, 0);
    // The context still decodes afterwards.
    EXPECT_EQ(codec.run(region({ kTile0 }, { quantSet(6) }, {}, { firstTile(0, 0, 0xFF) })), 1);
    EXPECT_EQ(codec.c->region.numTiles, 1);
}

} // namespace
