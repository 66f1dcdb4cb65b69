// ClearCodec and the alpha codec against frames built here: sequence numbers, the residual layer, bands with V-bar
// misses and hits, the glyph cache, the three subcodecs, alpha runs, and hostile frames.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "rdp/codec/Clear.h"
#include "rdp/codec/ImageCopy.h"

namespace {

using Bytes = std::vector<uint8_t>;

void u16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void u32(Bytes& b, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        b.push_back(uint8_t(v >> shift));
}
void bgr(Bytes& b, uint32_t rgb)
{
    for (int shift = 0; shift < 24; shift += 8)
        b.push_back(uint8_t(rgb >> shift));
}

// A frame of the three layers with the given flags, sequence number and optional glyph index.
Bytes frame(uint8_t flags, uint8_t seq, const Bytes& residual, const Bytes& bands = {}, const Bytes& subcodecs = {},
    int glyphIndex = -1)
{
    Bytes f { flags, seq };
    if (glyphIndex >= 0)
        u16(f, uint32_t(glyphIndex));
    u32(f, uint32_t(residual.size()));
    u32(f, uint32_t(bands.size()));
    u32(f, uint32_t(subcodecs.size()));
    f.insert(f.end(), residual.begin(), residual.end());
    f.insert(f.end(), bands.begin(), bands.end());
    f.insert(f.end(), subcodecs.begin(), subcodecs.end());
    return f;
}

Bytes run(uint32_t rgb, uint32_t length)
{
    Bytes b;
    bgr(b, rgb);
    if (length < 0xFF) {
        b.push_back(uint8_t(length));
    } else {
        b.push_back(0xFF);
        u16(b, length);
    }
    return b;
}

Bytes band(uint16_t xs, uint16_t xe, uint16_t ys, uint16_t ye, uint32_t background, const Bytes& bars)
{
    Bytes b;
    for (uint32_t v : { xs, xe, ys, ye })
        u16(b, v);
    bgr(b, background);
    b.insert(b.end(), bars.begin(), bars.end());
    return b;
}

Bytes subcodec(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint8_t id, const Bytes& data)
{
    Bytes b;
    for (uint32_t v : { x, y, w, h })
        u16(b, v);
    u32(b, uint32_t(data.size()));
    b.push_back(id);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

struct Surface {
    int width, height;
    std::vector<uint8_t> bytes;
    ClearContext* context = clearcodec_context_create(false);
    Surface(int w, int h)
        : width(w)
        , height(h)
        , bytes(size_t(w) * h * 4, 0)
    {
    }
    ~Surface() { clearcodec_context_destroy(context); }
    bool keepSequence = false; // otherwise every frame may carry any sequence number
    int decode(const Bytes& f, int x, int y, int w, int h, uint32_t format = kRdpFormatXRGB32)
    {
        if (!keepSequence)
            context->seqNumber = 0;
        uint8_t* dst = bytes.data();
        return clear_decompress(context, f.data(), uint32_t(f.size()), &dst, format, width * 4, x, y, w, h);
    }
    uint32_t at(int x, int y) const
    {
        const uint8_t* p = &bytes[size_t(y * width + x) * 4];
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    std::vector<uint32_t> column(int x, int y0, int n) const
    {
        std::vector<uint32_t> out;
        for (int y = y0; y < y0 + n; ++y)
            out.push_back(at(x, y));
        return out;
    }
};

TEST(ClearCodec, SequenceNumbersFollowTheFirstFrame)
{
    Surface s(4, 4);
    s.keepSequence = true;
    const Bytes fill = run(0x112233, 4);
    EXPECT_EQ(s.decode(frame(0, 7, fill), 0, 0, 2, 2), 1);
    EXPECT_EQ(s.decode(frame(0, 9, fill), 0, 0, 2, 2), -1005);
    EXPECT_EQ(s.decode(frame(0, 8, fill), 0, 0, 2, 2), 1);
    EXPECT_EQ(s.context->seqNumber, 9u);
    s.context->seqNumber = 255;
    EXPECT_EQ(s.decode(frame(0, 255, fill), 0, 0, 2, 2), 1);
    EXPECT_EQ(s.context->seqNumber, 0u);
    clearcodec_context_reset(s.context);
    EXPECT_EQ(s.decode(frame(0, 42, fill), 0, 0, 2, 2), 1);
}

TEST(ClearCodec, ResidualRunsFillTheTargetInOrder)
{
    Surface s(6, 4);
    Bytes residual = run(0x0000FF, 3);
    const Bytes rest = run(0x00FF00, 5);
    residual.insert(residual.end(), rest.begin(), rest.end());
    ASSERT_EQ(s.decode(frame(0, 0, residual), 1, 1, 4, 2), 1);
    EXPECT_EQ(s.at(0, 1), 0u);
    EXPECT_EQ(s.at(1, 1), 0x0000FFu);
    EXPECT_EQ(s.at(3, 1), 0x0000FFu);
    EXPECT_EQ(s.at(4, 1), 0x00FF00u);
    EXPECT_EQ(s.at(4, 2), 0x00FF00u);
    EXPECT_EQ(s.at(5, 2), 0u);
    // Red and blue change places for destinations of the exchanged type.
    ASSERT_EQ(s.decode(frame(0, 0, run(0x0000FF, 8)), 1, 1, 4, 2, kRdpFormatXBGR32), 1);
    EXPECT_EQ(s.at(1, 1), 0xFF0000u);
    // A long run through the u16 form covers a larger target.
    Surface big(20, 20);
    EXPECT_EQ(big.decode(frame(0, 0, run(0x010203, 400)), 0, 0, 20, 20), 1);
    EXPECT_EQ(big.at(19, 19), 0x010203u);
}

TEST(ClearCodec, BandsBuildAndReuseVBars)
{
    Surface s(8, 12);
    // Short V-bar miss: yOn 2, yOff 5 (three pixels) in a band of height 8.
    Bytes bars;
    u16(bars, 5 << 8 | 2);
    bgr(bars, 0xA00001);
    bgr(bars, 0xA00002);
    bgr(bars, 0xA00003);
    ASSERT_EQ(s.decode(frame(0, 0, {}, band(1, 1, 2, 9, 0x0000EE, bars)), 0, 0, 8, 12), 1);
    const std::vector<uint32_t> expected { 0xEE, 0xEE, 0xA00001, 0xA00002, 0xA00003, 0xEE, 0xEE, 0xEE };
    EXPECT_EQ(s.column(1, 2, 8), expected);
    EXPECT_EQ(s.at(1, 1), 0u);
    EXPECT_EQ(s.at(1, 10), 0u);
    // A full V-bar hit on slot 0 draws the stored bar again; a short V-bar hit on slot 0 with yOn 0 builds a new
    // bar with the band's own background.
    Bytes hits;
    u16(hits, 0x8000);
    u16(hits, 0x4000);
    hits.push_back(0);
    ASSERT_EQ(s.decode(frame(0, 0, {}, band(4, 5, 0, 7, 0x000011, hits)), 0, 0, 8, 12), 1);
    EXPECT_EQ(s.column(4, 0, 8), expected);
    EXPECT_EQ(
        s.column(5, 0, 8), (std::vector<uint32_t> { 0xA00001, 0xA00002, 0xA00003, 0x11, 0x11, 0x11, 0x11, 0x11 }));
    // A stored bar of another height is refused.
    Bytes wrong;
    u16(wrong, 0x8000);
    EXPECT_EQ(s.decode(frame(0, 0, {}, band(0, 0, 0, 3, 0, wrong)), 0, 0, 8, 12), -1038);
    // The cache-reset flag sends the cursors back to slot 0 but keeps the bars.
    EXPECT_EQ(s.context->vBarCursor, 2u);
    EXPECT_EQ(s.decode(frame(0x04, 0, {}, band(6, 6, 0, 7, 0, { 0x00, 0x80 })), 0, 0, 8, 12), 1);
    EXPECT_EQ(s.context->vBarCursor, 0u);
    EXPECT_EQ(s.column(6, 0, 8), expected);
}

TEST(ClearCodec, GlyphsAreStoredAndReplayed)
{
    Surface s(16, 16);
    ASSERT_EQ(s.decode(frame(0x01, 0, run(0x123456, 12), {}, {}, 3999), 2, 2, 4, 3), 1);
    // A hit with a smaller rectangle copies only its rows, from the stored pixels in order.
    const Bytes hit { 0x03, 0, 0x9F, 0x0F };
    ASSERT_EQ(s.decode(hit, 8, 8, 2, 2), 1);
    EXPECT_EQ(s.at(8, 8), 0x123456u);
    EXPECT_EQ(s.at(9, 9), 0x123456u);
    EXPECT_EQ(s.at(10, 8), 0u);
    EXPECT_EQ(s.decode(hit, 0, 0, 4, 4), -1011);
    EXPECT_EQ(s.decode({ 0x03, 0, 0x00, 0x00 }, 0, 0, 1, 1), -1010);
    EXPECT_EQ(s.decode({ 0x02, 0 }, 0, 0, 1, 1), -1006);
    // An empty glyph (no columns) stores nothing to copy.
    EXPECT_EQ(s.decode(frame(0x01, 0, {}, {}, {}, 5), 0, 0, 0, 3), 1);
    EXPECT_EQ(s.decode({ 0x01, 0, 0xA0, 0x0F }, 0, 0, 1, 1), -1009);
    EXPECT_EQ(s.decode({ 0x01, 0 }, 0, 0, 1, 1), -1008);
    EXPECT_EQ(s.decode({ 0x01, 0, 0, 0 }, 0, 0, 1025, 1025), -1007);
}

TEST(ClearCodec, SubcodecsDrawInsideTheTarget)
{
    Surface s(10, 10);
    Bytes raw;
    for (uint32_t p : { 0x010101u, 0x020202u, 0x030303u, 0x040404u })
        bgr(raw, p);
    // RLEX with two colours: numBits 1; 0x03 is stopIndex 1, suiteDepth 1: a run of palette[0], then 0 and 1.
    Bytes rlex { 2 };
    bgr(rlex, 0x0000AA);
    bgr(rlex, 0x0000BB);
    rlex.insert(rlex.end(), { 0x03, 2, 0x01, 0 });
    Bytes layer = subcodec(1, 1, 2, 2, 0, raw);
    const Bytes second = subcodec(5, 5, 5, 1, 2, rlex);
    layer.insert(layer.end(), second.begin(), second.end());
    ASSERT_EQ(s.decode(frame(0, 0, {}, {}, layer), 0, 0, 10, 10), 1);
    EXPECT_EQ(s.at(1, 1), 0x010101u);
    EXPECT_EQ(s.at(2, 2), 0x040404u);
    EXPECT_EQ(s.column(5, 5, 1)[0], 0xAAu);
    EXPECT_EQ(s.at(6, 5), 0xAAu);
    EXPECT_EQ(s.at(7, 5), 0xAAu);
    EXPECT_EQ(s.at(8, 5), 0xBBu);
    EXPECT_EQ(s.at(9, 5), 0xBBu);

    auto rlexWith = [](std::initializer_list<uint8_t> tail, uint8_t count = 2) {
        Bytes b { count };
        for (int i = 0; i < count; ++i)
            bgr(b, 0x0000AA);
        b.insert(b.end(), tail);
        return subcodec(0, 0, 2, 2, 2, b);
    };
    const std::vector<std::tuple<const char*, Bytes, int>> cases {
        { "raw past the right edge", subcodec(9, 0, 2, 1, 0, Bytes(6)), -1042 },
        { "raw past the bottom", subcodec(0, 9, 1, 2, 0, Bytes(6)), -1043 },
        { "raw size", subcodec(0, 0, 1, 1, 0, Bytes(2)), -1045 },
        { "unknown id", subcodec(0, 0, 1, 1, 7, {}), -1056 },
        { "nscodec garbage", subcodec(0, 0, 2, 2, 1, Bytes(3)), -1046 },
        { "rlex empty palette", rlexWith({}, 0), -1047 },
        { "rlex palette over 127", subcodec(0, 0, 1, 1, 2, { 128 }), -1047 },
        { "rlex half a segment", rlexWith({ 0x00 }), -1048 },
        { "rlex cut u16 run", rlexWith({ 0x00, 0xFF, 0x01 }), -1049 },
        { "rlex depth above stop", rlexWith({ 0x02, 0 }), -1051 },
        { "rlex run past the rectangle", rlexWith({ 0x00, 5 }), -1053 },
        { "rlex suite past the rectangle", rlexWith({ 0x00, 4 }), -1054 },
        { "rlex short of the rectangle", rlexWith({ 0x00, 2 }), -1055 },
        { "header cut", Bytes(12), -1040 },
    };
    for (const auto& [name, data, code] : cases)
        EXPECT_EQ(s.decode(frame(0, 0, {}, {}, data), 0, 0, 10, 10), code) << name;
}

TEST(ClearCodec, HostileFramesFail)
{
    Surface s(8, 8);
    Bytes lying = frame(0, 0, run(0x1, 4));
    lying[2] = 200; // residual byte count past the frame
    Bytes trailing = frame(0, 0, run(0x1, 4));
    trailing.push_back(0);
    Bytes bar;
    u16(bar, 3 << 8 | 5); // yOff below yOn
    Bytes longBar;
    u16(longBar, 0x8000);
    const std::vector<std::tuple<const char*, Bytes, int>> cases {
        { "one byte", { 0 }, -1003 },
        { "no composite header", { 0, 0, 0 }, -1012 },
        { "residual past the frame", lying, -1013 },
        { "residual short run", frame(0, 0, { 1, 2, 3 }), -1015 },
        { "residual cut u16", frame(0, 0, { 1, 2, 3, 0xFF, 0 }), -1016 },
        { "residual past the target", frame(0, 0, run(1, 5)), -1018 },
        { "residual short of the target", frame(0, 0, run(1, 3)), -1019 },
        { "band header cut", frame(0, 0, {}, Bytes(10)), -1021 },
        { "band past the right edge", frame(0, 0, {}, band(0, 2, 0, 0, 0, {})), -1022 },
        { "band past the bottom", frame(0, 0, {}, band(0, 0, 1, 2, 0, {})), -1023 },
        { "band inverted", frame(0, 0, {}, band(1, 0, 0, 0, 0, {})), -1022 },
        { "bar header missing", frame(0, 0, {}, band(0, 0, 0, 0, 0, {})), -1024 },
        { "bar yOff below yOn", frame(0, 0, {}, band(0, 0, 0, 0, 0, bar)), -1029 },
        { "short hit without yOn", frame(0, 0, {}, band(0, 0, 0, 0, 0, { 0x00, 0x40 })), -1027 },
        { "short miss pixels cut", frame(0, 0, {}, band(0, 0, 0, 0, 0, { 0x00, 0x01, 1, 2 })), -1031 },
        { "empty full bar", frame(0, 0, {}, band(0, 0, 0, 0, 0, { 0x05, 0x80 })), -1038 },
        { "trailing byte", trailing, -1058 },
    };
    for (const auto& [name, data, code] : cases)
        EXPECT_EQ(s.decode(data, 0, 0, 2, 2), code) << name;
    uint8_t* none = nullptr;
    const Bytes ok = frame(0, 0, run(1, 4));
    EXPECT_EQ(clear_decompress(s.context, ok.data(), uint32_t(ok.size()), nullptr, 0, 32, 0, 0, 2, 2), -1001);
    EXPECT_EQ(clear_decompress(s.context, ok.data(), uint32_t(ok.size()), &none, 0, 32, 0, 0, 2, 2), -1002);
    EXPECT_EQ(s.decode(ok, 0, 0, 65536, 1), -1004);
    // Bars taller than 52 pixels are refused before anything is stored.
    Surface tall(2, 60);
    EXPECT_EQ(tall.decode(frame(0, 0, {}, band(0, 0, 0, 52, 0, { 0x00, 0x00 })), 0, 0, 2, 60), -1025);
}

TEST(AlphaCodec, RawAndRunLengthUpdates)
{
    const int width = 4, height = 16, stride = 16 * 4;
    std::vector<uint8_t> plane(16 * 16, 0xFF);
    Bytes raw { 0x4C, 0x41, 0, 0 };
    for (int i = 0; i < width * height; ++i)
        raw.push_back(uint8_t(i));
    // Uncompressed at top 10 is rows 10 onward from column 2 (the plane is 16 rows, the rectangle fits in 6).
    Bytes rawSmall { 0x4C, 0x41, 0, 0 };
    for (int i = 0; i < width * 6; ++i)
        rawSmall.push_back(uint8_t(i));
    ASSERT_EQ(alpha_decompress(
                  rawSmall.data(), uint32_t(rawSmall.size()), plane.data(), 2, 10, width, 6, stride, kRdpFormatARGB32),
        1);
    EXPECT_EQ(plane[10 * 16 + 2], 0);
    EXPECT_EQ(plane[11 * 16 + 3], 5);
    EXPECT_EQ(plane[10 * 16 + 1], 0xFF);
    EXPECT_EQ(alpha_decompress(
                  raw.data(), uint32_t(raw.size()) - 1, plane.data(), 0, 0, width, height, stride, kRdpFormatARGB32),
        -1);
    // One segment of 0x80 with the u16 run 16 fills 16 pixels across four rows of the 4-wide rectangle.
    std::vector<uint8_t> plane2(16 * 16, 0xFF);
    const Bytes runs { 0x4C, 0x41, 1, 0, 0x80, 0xFF, 0x10, 0x00, 0x00, 0x01 };
    ASSERT_EQ(alpha_decompress(
                  runs.data(), uint32_t(runs.size()), plane2.data(), 0, 0, width, height, stride, kRdpFormatARGB32),
        1);
    EXPECT_EQ(plane2[3 * 16 + 3], 0x80);
    EXPECT_EQ(plane2[4 * 16 + 0], 0x00);
    EXPECT_EQ(plane2[4 * 16 + 1], 0xFF);
    EXPECT_EQ(plane2[0 * 16 + 4], 0xFF);

    const std::vector<std::pair<const char*, Bytes>> hostile {
        { "wrong signature", { 0x4D, 0x41, 0, 0 } },
        { "cut segment", { 0x4C, 0x41, 1, 0, 0x80 } },
        { "cut u16 run", { 0x4C, 0x41, 1, 0, 0x80, 0xFF, 0x10 } },
        { "run past the rectangle", { 0x4C, 0x41, 1, 0, 0x80, 0xFF, 0x41, 0x00 } },
        { "short header", { 0x4C, 0x41 } },
    };
    for (const auto& [name, data] : hostile)
        EXPECT_EQ(alpha_decompress(
                      data.data(), uint32_t(data.size()), plane2.data(), 0, 0, width, height, stride, kRdpFormatARGB32),
            -1)
            << name;
    EXPECT_EQ(alpha_decompress(
                  runs.data(), uint32_t(runs.size()), plane2.data(), 0, 0, width, height, stride, kRdpFormatRGB565),
        -1);
    EXPECT_EQ(alpha_decompress(
                  runs.data(), uint32_t(runs.size()), plane2.data(), 14, 0, width, height, stride, kRdpFormatARGB32),
        -1);
    const Bytes tiny { 0x4C, 0x41, 1, 0 };
    EXPECT_EQ(alpha_decompress(tiny.data(), 4, plane2.data(), 0, 0, width, height, stride, kRdpFormatARGB32), 1);
}

} // namespace
