// RemoteFX: the entropy decoder against an independent encoder, the LL3 differences, dequantisation shifts, the
// inverse wavelet, the colour formats of a tile, and messages: header state across messages, block order, regions,
// tile sets and hostile tiles.
#include "rdp/codec/RemoteFX.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>

#include "tests/rdp/RfxTestSupport.h"

namespace {

using namespace rfxtest;

TEST(RemoteFXTest, RlgrHandBuiltCodes)
{
    struct Case {
        uint32_t mode;
        Bytes input;
        uint32_t capacity;
        std::vector<int16_t> expected;
    } cases[] = {
        // run of 0, +2 (GR code 1), then Golomb-Rice zeros and a zero run.
        { kRfxRlgr1, { 0x88 }, 16, { 2, 0, 0, 0, 0 } },
        { kRfxRlgr1, { 0xA8 }, 16, { -2, 0, 0, 0, 0 } },
        { kRfxRlgr1, { 0x88 }, 3, { 2, 0, 0 } },
        // RLGR3 writes two values for each Golomb-Rice code.
        { kRfxRlgr3, { 0x88 }, 16, { 2, 0, 0, 0, 0, 0, 0 } },
        // A code cut by the end of the input writes nothing for it.
        { kRfxRlgr1, { 0xFF }, 16, { 0 } },
    };
    for (const Case& c : cases) {
        std::vector<int16_t> out(c.capacity, 0x5555);
        int32_t n = rlgr_decode(c.mode, c.input.data(), int32_t(c.input.size()), out.data(), c.capacity);
        ASSERT_EQ(n, int32_t(c.expected.size()));
        EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + n), c.expected);
        for (size_t i = size_t(n); i < out.size(); ++i)
            EXPECT_EQ(out[i], 0x5555) << "written past the count";
    }
    // Zeros all the way fill exactly the capacity.
    Bytes zeros(64, 0);
    std::vector<int16_t> plane(4100, 1);
    EXPECT_EQ(rlgr_decode(kRfxRlgr1, zeros.data(), 64, plane.data(), 4096), 4096);
    EXPECT_EQ(plane[4095], 0);
    EXPECT_EQ(plane[4096], 1);
}

TEST(RemoteFXTest, RlgrRoundTrips)
{
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        std::vector<int16_t> values(4096);
        int density = 1 + round % 10;
        for (int16_t& v : values) {
            if (int(random() % 10) < density) {
                int magnitude = round % 3 == 0 ? 2000 : 40;
                v = int16_t(int(random() % (2 * magnitude + 1)) - magnitude);
            }
        }
        Bytes coded = rlgr1Encode(values);
        std::vector<int16_t> out(4096, 0x5555);
        ASSERT_EQ(rlgr_decode(kRfxRlgr1, coded.data(), int32_t(coded.size()), out.data(), 4096), 4096);
        ASSERT_EQ(out, values) << "round " << round;
    }
}

TEST(RemoteFXTest, DifferentialAndDequantisation)
{
    int16_t ll3[4] = { 10, 1, 1, -2 };
    differential_decode(ll3, 4);
    EXPECT_EQ(std::vector<int16_t>(ll3, ll3 + 4), (std::vector<int16_t> { 10, 11, 12, 10 }));
    int16_t single = 9;
    differential_decode(&single, 1);
    EXPECT_EQ(single, 9);

    std::vector<int16_t> buffer(4096, 1);
    // LL3 q 1 (unshifted), HL1 q 6 (shift 5), HH1 q 15.
    uint32_t quants[10] = { 1, 6, 6, 6, 6, 6, 6, 6, 6, 15 };
    rfx_dequantize(buffer.data(), quants);
    EXPECT_EQ(buffer[0], 32) << "HL1";
    EXPECT_EQ(buffer[2048], 16384) << "HH1";
    EXPECT_EQ(buffer[4032], 1) << "LL3";
}

TEST(RemoteFXTest, InverseWaveletOfFlatAndEdge)
{
    std::vector<int16_t> buffer(4096, 0), scratch(4096 * 2, 0x3333);
    for (int i = 4032; i < 4096; ++i)
        buffer[i] = 77;
    rfx_dwt_2d_decode(buffer.data(), scratch.data());
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(buffer[i], 77) << i;

    // One level: a single HL coefficient in a 2 x 2 block shapes only its row pair, symmetric at the edge.
    int16_t area[16] = {}, tmp[16] = {};
    area[0] = 4; // HL (w = 2): high-pass along x, low-pass along y
    rfx_dwt_2d_decode_level(area, tmp, 2);
    // Horizontal: even out[0] = 0 - ((4 + 4 + 1) >> 1) = -4, out[2] = 0 - ((4 + 0 + 1) >> 1) = -2,
    // odd out[1] = 8 + ((-4 - 2) >> 1) = 5, out[3] = 0 + -2 = -2. Vertically, with H = 0 and the second L row 0,
    // row 0 keeps L, row 1 is half of it (rounded down) and rows 2 and 3 are 0.
    const int16_t expected[4][4] = { { -4, 5, -2, -2 }, { -2, 2, -1, -1 }, {}, {} };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(area[y * 4 + x], expected[y][x]) << x << "," << y;
}

// The wavelet level as the lifting steps read, one coefficient at a time in 32 bits and cut to 16: the reference
// for the eight-at-a-time forms, on random coefficients of the whole 16-bit range (the sums wrap).
void referenceLevel(int16_t* area, uint32_t w)
{
    const uint32_t w2 = w * w, cols = 2 * w;
    std::vector<int16_t> L(2 * w2), H(2 * w2);
    auto row = [&](const int16_t* lo, const int16_t* hi, int16_t* out) {
        for (uint32_t n = 0; n < w; ++n)
            out[2 * n] = int16_t(lo[n] - ((int32_t(hi[n ? n - 1 : 0]) + hi[n] + 1) >> 1));
        for (uint32_t n = 0; n < w; ++n)
            out[2 * n + 1] = int16_t((int32_t(hi[n]) << 1)
                + (n + 1 < w ? (int32_t(out[2 * n]) + out[2 * n + 2]) >> 1 : out[2 * n]));
    };
    for (uint32_t y = 0; y < w; ++y) {
        row(area + 3 * w2 + y * w, area + y * w, L.data() + y * cols);
        row(area + w2 + y * w, area + 2 * w2 + y * w, H.data() + y * cols);
    }
    for (uint32_t n = 0; n < w; ++n)
        for (uint32_t x = 0; x < cols; ++x)
            area[2 * n * cols + x] = int16_t(L[n * cols + x]
                - ((int32_t(H[(n ? n - 1 : 0) * cols + x]) + H[n * cols + x] + 1) >> 1));
    for (uint32_t n = 0; n < w; ++n)
        for (uint32_t x = 0; x < cols; ++x) {
            const int32_t above = area[2 * n * cols + x];
            const int32_t below = n + 1 < w ? area[(2 * n + 2) * cols + x] : above;
            area[(2 * n + 1) * cols + x] = int16_t((int32_t(H[n * cols + x]) << 1) + ((above + below) >> 1));
        }
}

TEST(RemoteFXTest, InverseWaveletMatchesTheLiftingStepsOnAnyCoefficients)
{
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return int16_t(seed >> 16);
    };
    for (uint32_t w : { 2u, 8u, 16u, 32u }) {
        for (int round = 0; round < 4; ++round) {
            std::vector<int16_t> area(4 * w * w), scratch(4 * w * w);
            for (int16_t& v : area)
                v = round == 0 ? int16_t(next() % 64) : round == 3 ? int16_t(next() | 0x7FF0) : next();
            std::vector<int16_t> expected = area;
            referenceLevel(expected.data(), w);
            rfx_dwt_2d_decode_level(area.data(), scratch.data(), w);
            ASSERT_EQ(area, expected) << "w " << w << " round " << round;
        }
    }
}

RfxContext* newContext()
{
    RfxContext* context = rfx_context_create(false);
    EXPECT_NE(context, nullptr);
    rfx_context_set_use_threads(context, false);
    return context;
}

// One frame of tiles with the given quantisation sets.
Bytes frame(const std::vector<Rect>& rects, const std::vector<std::vector<uint8_t>>& quants, const std::vector<Tile>& tiles)
{
    return concat({ frameBegin(), region(rects), tileSet(quants, tiles), frameEnd() });
}

TEST(RemoteFXTest, FlatTileColoursInEveryFormat)
{
    // Y = 32 x -100 + grey... each flat component c gives c x 32 after the q-6 shift.
    Tile tile;
    tile.y = flatComponent(40); // Y 1280: +40 on the 8-bit scale
    tile.cb = flatComponent(-10);
    tile.cr = flatComponent(20);
    const Bytes message = concat({ headers(), frame({ { 0, 0, 64, 64 } }, { kQuant6 }, { tile }) });
    // t = (1280 + 4096) << 16; R = (t + 91947 x 640) >> 21, G = (t + 22544 x 320 - 46792 x 640) >> 21,
    // B = (t - 115998 x 320) >> 21.
    const int r = ((1280 + 4096) * 65536 + 91947 * 640) >> 21;
    const int g = ((1280 + 4096) * 65536 + 22544 * 320 - 46792 * 640) >> 21;
    const int b = ((1280 + 4096) * 65536 - 115998 * 320) >> 21;
    struct Format {
        uint32_t format;
        int bytes;
        std::vector<int> pixel;
    } formats[] = {
        { 0, 4, { b, g, r, 255 } },
        { 1, 4, { r, g, b, 255 } },
        { 2, 3, { b, g, r } },
        { 3, 3, { r, g, b } },
    };
    for (const Format& f : formats) {
        RfxContext* context = newContext();
        rfx_context_set_pixel_format(context, f.format);
        RfxMessage* m = rfx_process_message(context, message.data(), uint32_t(message.size()));
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(rfx_message_tile_count(m), 1);
        const RfxTile* t = rfx_message_tile(m, 0);
        if (f.bytes == 3)
            std::memset(t->data, 0xAB, 64 * 256); // so the untouched tail of each row shows
        rfx_message_free(context, m);
        m = rfx_process_message(context, message.data(), uint32_t(message.size()));
        ASSERT_NE(m, nullptr);
        t = rfx_message_tile(m, 0);
        for (int y = 0; y < 64; y += 21)
            for (int x = 0; x < 64; x += 9)
                for (int c = 0; c < f.bytes; ++c)
                    ASSERT_EQ(t->data[y * 256 + x * f.bytes + c], f.pixel[c]) << f.format << " " << x << "," << y;
        if (f.bytes == 3) {
            EXPECT_EQ(t->data[5 * 256 + 192], 0xAB) << "a 24-bit row holds 192 bytes";
        }
        rfx_message_free(context, m);
        rfx_context_destroy(context);
    }
}

TEST(RemoteFXTest, HeaderStateAcrossMessages)
{
    RfxContext* context = newContext();
    const Bytes headerOnly = headers(100, 80);
    const Bytes frameOnly = frame({}, { kQuant6 }, { Tile {} });
    // Frames before the four header blocks are refused.
    EXPECT_EQ(rfx_process_message(context, frameOnly.data(), uint32_t(frameOnly.size())), nullptr);
    RfxMessage* m = rfx_process_message(context, headerOnly.data(), uint32_t(headerOnly.size()));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(rfx_message_rect_count(m), 0);
    EXPECT_EQ(rfx_message_tile_count(m), 0);
    rfx_message_free(context, m);
    EXPECT_EQ(context->headerFlags, 15u);
    // numRects 0: one rectangle of the channel's size.
    m = rfx_process_message(context, frameOnly.data(), uint32_t(frameOnly.size()));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(rfx_message_rect_count(m), 1);
    EXPECT_EQ(rfx_message_rect(m, 0)->width, 100);
    EXPECT_EQ(rfx_message_rect(m, 0)->height, 80);
    EXPECT_EQ(rfx_message_tile(m, 0)->data[0], 128) << "an empty tile is mid grey";
    rfx_message_free(context, m);
    // A failed header block clears its bit: frames are refused again.
    Bytes badSync = block(0xCCC0, { 1, 2, 3, 4, 0, 1 });
    EXPECT_EQ(rfx_process_message(context, badSync.data(), uint32_t(badSync.size())), nullptr);
    EXPECT_EQ(context->headerFlags, 14u);
    EXPECT_EQ(rfx_process_message(context, frameOnly.data(), uint32_t(frameOnly.size())), nullptr);
    rfx_context_destroy(context);
}

TEST(RemoteFXTest, MessageStructure)
{
    const Bytes h = headers(64, 64);
    Tile t0, t1;
    t1.xIdx = 1;
    t1.yIdx = 2;
    t0.extra = 9; // the next tile starts at the announced block end
    struct Case {
        const char* name;
        Bytes message;
        bool accepted;
        int tiles;
        int rects;
    } cases[] = {
        { "two tiles", concat({ h, frame({ { 0, 0, 64, 64 }, { 64, 128, 10, 10 } }, { kQuant6 }, { t0, t1 }) }), true,
            2, 2 },
        { "unknown region type", concat({ h, frameBegin(), region({ { 1, 2, 3, 4 } }, 0x1234),
                                          tileSet({ kQuant6 }, { t0 }), frameEnd() }),
            true, 1, 1 },
        { "no tiles", concat({ h, frame({ { 0, 0, 8, 8 } }, { kQuant6 }, {}) }), true, 0, 1 },
        { "trailing six bytes", concat({ h, frame({}, { kQuant6 }, { t0 }), Bytes(6, 0xFF) }), true, 1, 1 },
        { "second channel skipped", concat({ syncBlock(), codecVersions(), channels(64, 64, 1), context(),
                                            frame({}, { kQuant6 }, { t0 }) }),
            true, 1, 1 },
        { "two regions",
            concat({ h, frameBegin(), region({ { 0, 0, 1, 1 } }), region({ { 0, 0, 1, 1 } }), frameEnd() }), false, 0,
            0 },
        { "tile set before region", concat({ h, frameBegin(), tileSet({ kQuant6 }, { t0 }), frameEnd() }), false, 0,
            0 },
        { "two frames", concat({ h, frame({}, { kQuant6 }, { t0 }), frame({}, { kQuant6 }, { t0 }) }), false, 0, 0 },
        { "frame end first", concat({ h, frameEnd() }), false, 0, 0 },
        { "unknown block", concat({ h, block(0xCCC8, { 1, 0 }) }), false, 0, 0 },
        { "zero blockLen", concat({ h, Bytes { 0xC4, 0xCC, 0, 0, 0, 0, 1, 0 } }), false, 0, 0 },
        { "blockLen past the end", concat({ h, Bytes { 0xC4, 0xCC, 0x40, 0, 0, 0, 1, 0 } }), false, 0, 0 },
        { "wrong codec id", concat({ h, block(0xCCC4, { 2, 0, 0, 0, 0, 0, 1, 0 }) }), false, 0, 0 },
        { "wrong channel id", concat({ h, block(0xCCC4, { 1, 5, 0, 0, 0, 0, 1, 0 }) }), false, 0, 0 },
        { "unknown entropy", concat({ syncBlock(), codecVersions(), channels(64, 64), context(2) }), false, 0, 0 },
        { "zero channel size", concat({ syncBlock(), codecVersions(), channels(0, 64), context() }), false, 0, 0 },
    };
    for (const Case& c : cases) {
        RfxContext* context = newContext();
        RfxMessage* m = rfx_process_message(context, c.message.data(), uint32_t(c.message.size()));
        EXPECT_EQ(m != nullptr, c.accepted) << c.name;
        if (m) {
            EXPECT_EQ(rfx_message_tile_count(m), c.tiles) << c.name;
            EXPECT_EQ(rfx_message_rect_count(m), c.rects) << c.name;
            if (c.tiles == 2) {
                EXPECT_EQ(rfx_message_tile(m, 1)->x, 64);
                EXPECT_EQ(rfx_message_tile(m, 1)->y, 128);
                EXPECT_EQ(rfx_message_rect(m, 1)->y, 128);
            }
        }
        rfx_message_free(context, m);
        rfx_context_destroy(context);
    }
}

TEST(RemoteFXTest, HostileTilesAreRefused)
{
    const Bytes h = headers();
    Tile badIndex;
    badIndex.qCb = 1; // only one set
    Tile tooLong;
    tooLong.y = Bytes(10, 0);
    std::vector<uint8_t> lowQuant = kQuant6;
    lowQuant[3] = 0; // would shift by 31
    std::vector<uint8_t> highOk(10, 15);
    tooLong.yLen = 200; // more than the tile block holds
    Bytes longComponents = frame({}, { kQuant6 }, { tooLong });
    struct Case {
        const char* name;
        Bytes message;
        bool accepted;
    } cases[] = {
        { "index past the sets", concat({ h, frame({}, { kQuant6 }, { badIndex }) }), false },
        { "quant value 0", concat({ h, frame({}, { lowQuant }, { Tile {} }) }), false },
        { "quant value 15", concat({ h, frame({}, { highOk }, { Tile {} }) }), true },
        { "components past the block", concat({ h, longComponents }), false },
        { "no quantisation sets", concat({ h, frame({}, {}, { Tile {} }) }), false },
    };
    for (const Case& c : cases) {
        RfxContext* context = newContext();
        RfxMessage* m = rfx_process_message(context, c.message.data(), uint32_t(c.message.size()));
        EXPECT_EQ(m != nullptr, c.accepted) << c.name;
        rfx_message_free(context, m);
        rfx_context_destroy(context);
    }
    // Every cut of a good message is refused or decodes inside its bounds.
    Tile tile;
    tile.y = flatComponent(5);
    const Bytes good = concat({ h, frame({ { 0, 0, 64, 64 } }, { kQuant6 }, { tile, tile }) });
    RfxContext* context = newContext();
    for (size_t cut = 1; cut < good.size(); ++cut) {
        Bytes part(good.begin(), good.begin() + long(cut));
        rfx_message_free(context, rfx_process_message(context, part.data(), uint32_t(part.size())));
    }
    rfx_context_destroy(context);
}

} // namespace

namespace {

// The published annotated capture of a frame's data messages (frame begin, a region of one 64 x 64 rectangle, a
// tile set of one tile in RLGR3 with one quantisation set), as far as its dump is reachable: the first 0x170
// bytes, which end nine bytes before the end of the tile's Y data.
const uint8_t kPublishedDataMessages[] = {
    0xc4, 0xcc, 0x0e, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0xc6, 0xcc, //
    0x17, 0x00, 0x00, 0x00, 0x01, 0x00, 0xcd, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x40, //
    0x00, 0xc1, 0xca, 0x01, 0x00, 0xc7, 0xcc, 0xd9, 0x03, 0x00, 0x00, 0x01, 0x00, 0xc2, 0xca, 0x00, //
    0x00, 0x51, 0x50, 0x01, 0x40, 0x01, 0x00, 0xbe, 0x03, 0x00, 0x00, 0x66, 0x66, 0x77, 0x88, 0x98, //
    0xc3, 0xca, 0xbe, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x26, 0x01, 0x3d, //
    0x01, 0x48, 0x01, 0x19, 0x82, 0x1d, 0x10, 0x62, 0x9d, 0x28, 0x85, 0x2c, 0xa2, 0x14, 0xb2, 0x88, //
    0x52, 0xca, 0x21, 0x4b, 0x28, 0x85, 0x2c, 0xa2, 0x14, 0xb2, 0x88, 0x52, 0xca, 0x21, 0x4b, 0x28, //
    0x85, 0x2c, 0xa2, 0x14, 0xb2, 0x88, 0x52, 0xca, 0x21, 0x4b, 0x28, 0x85, 0x2c, 0xa2, 0x14, 0xb2, //
    0x88, 0x52, 0xca, 0x21, 0x4b, 0x28, 0x85, 0x2c, 0xa2, 0x14, 0xb2, 0x88, 0x52, 0xca, 0x21, 0x4b, //
    0x28, 0x85, 0x2c, 0xa2, 0x14, 0xb2, 0x88, 0x52, 0xca, 0x21, 0x4b, 0x28, 0x85, 0x2c, 0xa2, 0x14, //
    0xb2, 0x88, 0x52, 0xca, 0x21, 0x4b, 0x28, 0x85, 0x2c, 0xa2, 0x14, 0xb0, 0x00, 0x20, 0xf4, 0x40, //
    0x0c, 0xc1, 0x1e, 0x20, 0x26, 0x22, 0x20, 0x33, 0x23, 0xc4, 0x23, 0x88, 0x86, 0x50, 0xf1, 0x22, //
    0x68, 0x4c, 0x91, 0x85, 0x10, 0x34, 0x4c, 0x84, 0x78, 0xa2, 0x0d, 0x13, 0x21, 0x1e, 0x29, 0x06, //
    0x89, 0x90, 0x8f, 0x14, 0x83, 0x44, 0xf4, 0x23, 0xc5, 0x20, 0xd1, 0x3d, 0x08, 0xf1, 0x48, 0x34, //
    0x4f, 0x42, 0x3c, 0x52, 0x0d, 0x13, 0xd0, 0x8f, 0x14, 0x83, 0x44, 0xf4, 0x23, 0xc5, 0x20, 0xd1, //
    0x3d, 0x08, 0xf1, 0x48, 0x34, 0x4f, 0x42, 0x3c, 0x52, 0x0d, 0x13, 0xd0, 0x8f, 0x14, 0x83, 0x44, //
    0xf4, 0x23, 0xc5, 0x20, 0x00, 0x08, 0x47, 0x70, 0x15, 0x02, 0xe0, 0x7f, 0xe4, 0x9d, 0xc2, 0x51, //
    0x71, 0xf4, 0x99, 0xc9, 0x57, 0xff, 0x32, 0x87, 0x9d, 0x17, 0xd6, 0x50, 0x6e, 0x06, 0x2f, 0xac, //
    0xa0, 0x9c, 0x0c, 0x5f, 0x59, 0x41, 0x38, 0x18, 0xbe, 0xb2, 0x82, 0x70, 0x31, 0x7d, 0x65, 0x00, //
    0x00, 0x10, 0xff, 0x9c, 0x33, 0x41, 0xf1, 0xc4, 0xb0, 0x3c, 0xff, 0xa2, 0x15, 0xbd, 0x7b, 0xea, //
    0x86, 0x9b, 0x5f, 0xfc, 0x78, 0x8c, 0xf5, 0xed, 0xa8, 0x68, 0xda, 0xfd, 0x3c, 0x45, 0x7a, 0xf4, //
    0xd4, 0x34, 0x6d, 0x7e, 0x9e, 0x22, 0xbd, 0x7a, 0x6a, 0x1a, 0x36, 0xbf, 0x4f, 0x11, 0x5e, 0xbd, //
    0x35, 0x0d, 0x1b, 0x5f, 0xa7, 0x88, 0xaf, 0x5e, 0x9a, 0x86, 0x8d, 0xaf, 0xd3, 0xc4, 0x57, 0xaf, //
};

// The published bytes, the rest of the tile (the last Y bytes and the Cb and Cr data) as zeros up to the
// announced block ends, and a frame end.
Bytes publishedFrame()
{
    Bytes message(std::begin(kPublishedDataMessages), std::end(kPublishedDataMessages));
    const size_t tileEnd = 0x40 + 0x3be;
    message.resize(tileEnd, 0);
    const Bytes end = frameEnd();
    message.insert(message.end(), end.begin(), end.end());
    return message;
}

TEST(RemoteFXTest, PublishedDataMessagesDecodeToTheirTile)
{
    RfxContext* context = newContext();
    const Bytes h = headers(64, 64, 4);
    RfxMessage* m = rfx_process_message(context, h.data(), uint32_t(h.size()));
    ASSERT_NE(m, nullptr);
    rfx_message_free(context, m);

    const Bytes message = publishedFrame();
    m = rfx_process_message(context, message.data(), uint32_t(message.size()));
    ASSERT_NE(m, nullptr) << "reserved region flags (0xCD) and the tile set's own properties are not refused";
    EXPECT_EQ(m->frameIndex, 0u);
    ASSERT_EQ(rfx_message_rect_count(m), 1);
    const RfxRect* rect = rfx_message_rect(m, 0);
    EXPECT_EQ((std::vector<uint16_t> { rect->x, rect->y, rect->width, rect->height }),
        (std::vector<uint16_t> { 0, 0, 64, 64 }));
    // One set: 66 66 77 88 98, low half first.
    ASSERT_EQ(context->numQuant, 1);
    EXPECT_EQ(std::vector<uint32_t>(context->quants, context->quants + 10),
        (std::vector<uint32_t> { 6, 6, 6, 6, 7, 7, 8, 8, 8, 9 }));
    ASSERT_EQ(rfx_message_tile_count(m), 1);
    const RfxTile* tile = rfx_message_tile(m, 0);
    EXPECT_EQ(tile->x, 0);
    EXPECT_EQ(tile->y, 0);
    ASSERT_NE(tile->data, nullptr);
    rfx_message_free(context, m);

    // The tile's component lengths (294, 317, 328) fill its block exactly: one byte more is refused, and so is a
    // quantisation index past the one set.
    for (size_t at : { size_t(0x4d), size_t(0x46) }) {
        Bytes changed = message;
        ++changed[at];
        EXPECT_EQ(rfx_process_message(context, changed.data(), uint32_t(changed.size())), nullptr) << at;
    }

    // The reachable Y bytes decode in RLGR3 without reading past them, and as a prefix of the whole component:
    // the coefficients they give are those of the complete (zero-padded) Y data.
    const uint32_t reachable = uint32_t(sizeof kPublishedDataMessages - 0x53);
    std::vector<int16_t> cut(4096, 0x7777), whole(4096, 0x7777);
    const int32_t fromCut = rlgr_decode(kRfxRlgr3, message.data() + 0x53, int32_t(reachable), cut.data(), 4096);
    const int32_t fromWhole = rlgr_decode(kRfxRlgr3, message.data() + 0x53, 294, whole.data(), 4096);
    ASSERT_GT(fromCut, 0);
    ASSERT_LE(fromCut, fromWhole);
    EXPECT_TRUE(std::equal(cut.begin(), cut.begin() + fromCut, whole.begin()));
    rfx_context_destroy(context);
}

} // namespace
