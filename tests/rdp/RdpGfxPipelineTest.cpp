// The graphics pipeline in process: the plug-in's cache table, its H.264 framing and frame acknowledgements against
// a recording client context, its teardown on close, and the surface records and commands of the client context
// on a drawing surface, RemoteFX tiles cut to the update region among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "rdp/channels/RDPGFXClientContext.h"
#include "rdp/channels/RDPGFXPlugin.h"
#include "rdp/gdi/GdiSurface.h"
#include "tests/rdp/RfxTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

Bytes pdu(uint16_t cmd, const Bytes& body)
{
    Bytes b;
    put16(b, cmd);
    put16(b, 0);
    put32(b, uint32_t(8 + body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// One uncompressed RDP 8.0 segment.
Bytes segmented(const std::vector<Bytes>& pdus)
{
    Bytes b { 0xE0, 0x04 };
    for (const Bytes& p : pdus)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

Bytes metablock(const std::vector<RDPGFX_RECT16>& rects, uint8_t qpVal = 0xC5)
{
    Bytes b;
    put32(b, uint32_t(rects.size()));
    for (const auto& r : rects) {
        put16(b, r.left);
        put16(b, r.top);
        put16(b, r.right);
        put16(b, r.bottom);
    }
    for (size_t i = 0; i < rects.size(); ++i) {
        b.push_back(qpVal);
        b.push_back(100);
    }
    return b;
}

Bytes wireToSurface1(uint16_t surface, uint16_t codec, const Bytes& data)
{
    Bytes b;
    put16(b, surface);
    put16(b, codec);
    b.push_back(0x20);
    for (uint16_t v : { 0, 0, 16, 16 })
        put16(b, v);
    put32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return pdu(RDPGFX_CMDID_WIRETOSURFACE_1, b);
}

class RecordingChannel : public NObject, public ZVWTSVirtualChannel {
    N_CLASS_NAME(RecordingChannel)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSVirtualChannel)
    uint32_t Write(uint32_t size, const uint8_t* data, void*) override
    {
        written.emplace_back(data, data + size);
        return 0;
    }
    uint32_t Close() override { return 0; }
    uint32_t GetChannelId() override { return 3; }
    std::vector<Bytes> written;
};

class RecordingManager : public NObject, public ZVWTSVirtualChannelManager {
    N_CLASS_NAME(RecordingManager)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSVirtualChannelManager)
    uint32_t CreateListener(const char* name, uint32_t, ZVWTSListenerCallback* callback, ZVWTSListener**) override
    {
        names.push_back(name);
        listener = callback;
        return 0;
    }
    uint32_t PushEvent(RDP_EVENT*) override { return 0; }
    NSmartPtr<ZVWTSVirtualChannel> FindChannelById(uint32_t) override { return nullptr; }
    std::vector<std::string> names;
    ZVWTSListenerCallback* listener = nullptr;
};

// Records the surface commands with copies of their H.264 records; EndFrame answers endFrameResult.
class RecordingContext : public NObject, public MRDPGFXClientContext {
    N_CLASS_NAME(RecordingContext)
public:
    N_QUERY_INTERFACE(NObject, MRDPGFXClientContext)
    explicit RecordingContext(RDPGFXPlugin* p)
        : plugin(p)
    {
    }
    uint32_t ResetGraphics(uint32_t width, uint32_t height, const RDPGFX_MONITOR*, uint32_t) override
    {
        resets.emplace_back(width, height);
        return 0;
    }
    uint32_t StartFrame(uint32_t, uint32_t) override { return 0; }
    uint32_t EndFrame(uint32_t) override { return endFrameResult; }
    uint32_t SurfaceCommand(const RDPGFX_SURFACE_COMMAND& c) override
    {
        codecs.push_back(c.codecId);
        if (c.codecId == RDPGFX_CODECID_AVC420 && c.extra) {
            const auto* m = static_cast<const RDPGFX_H264_METABLOCK*>(c.extra);
            avc420 = *m;
            main.assign(m->data, m->data + m->length);
        } else if (c.extra) {
            const auto* m = static_cast<const RDPGFX_AVC444_METABLOCK*>(c.extra);
            lc = m->LC;
            main.assign(m->bitstream[0].data, m->bitstream[0].data + m->bitstream[0].length);
            aux = m->bitstream[1].data ? Bytes(m->bitstream[1].data, m->bitstream[1].data + m->bitstream[1].length)
                                       : Bytes();
            auxRects = m->bitstream[1].numRegionRects;
        }
        return 0;
    }
    uint32_t CreateSurface(uint16_t id, uint16_t, uint16_t, uint8_t) override
    {
        plugin->SetSurfaceData(id, reinterpret_cast<RDPGFXSurface*>(uintptr_t(id) + 1));
        return 0;
    }
    uint32_t DeleteSurface(uint16_t id) override
    {
        deleted.push_back(id);
        plugin->SetSurfaceData(id, nullptr);
        return 0;
    }
    uint32_t SolidFill(uint16_t, RDPGFX_COLOR32, const RDPGFX_RECT16*, uint16_t) override { return 0; }
    uint32_t SurfaceToSurface(uint16_t, uint16_t, const RDPGFX_RECT16&, const RDPGFX_POINT16*, uint16_t) override
    {
        return 0;
    }
    uint32_t SurfaceToCache(uint16_t, uint64_t, uint16_t slot, const RDPGFX_RECT16&) override
    {
        return plugin->SetCacheSlotData(slot, reinterpret_cast<RDPGFXCacheEntry*>(uintptr_t(slot)));
    }
    uint32_t CacheToSurface(uint16_t, uint16_t, const RDPGFX_POINT16*, uint16_t) override { return 0; }
    uint32_t EvictCacheEntry(uint16_t slot) override
    {
        evicted.push_back(slot);
        return 0;
    }
    uint32_t MapSurfaceToOutput(uint16_t, uint32_t, uint32_t) override { return 0; }
    uint32_t MapSurfaceToWindow(uint16_t, uint64_t, uint32_t, uint32_t) override { return 0; }

    RDPGFXPlugin* plugin;
    uint32_t endFrameResult = 0;
    std::vector<uint16_t> codecs, deleted, evicted;
    std::vector<std::pair<uint32_t, uint32_t>> resets;
    RDPGFX_H264_METABLOCK avc420;
    Bytes main, aux;
    uint8_t lc = 0xFF;
    uint32_t auxRects = 0;
};

struct Fixture {
    NSmartPtr<RDPGFXPlugin> plugin = nMake<RDPGFXPlugin>();
    NSmartPtr<RecordingContext> context = nMake<RecordingContext>(plugin.get());
    NSmartPtr<RecordingChannel> channel = nMake<RecordingChannel>();
    Fixture()
    {
        plugin->setClientContext(context.get());
        plugin->channelOpened(channel.get());
    }
    ~Fixture() { plugin->setClientContext(nullptr); }
    uint32_t send(const std::vector<Bytes>& pdus)
    {
        const Bytes m = segmented(pdus);
        return plugin->receive(m.data(), uint32_t(m.size()));
    }
};

TEST(RdpGfxPluginTest, CacheSlotsAreOneBased)
{
    auto plugin = nMake<RDPGFXPlugin>();
    auto* entry = reinterpret_cast<RDPGFXCacheEntry*>(uintptr_t(0x10));
    const struct {
        uint16_t slot;
        uint32_t result;
    } cases[] = { { 0, kGfxErrorInvalidIndex }, { 1, 0 }, { 25600, 0 }, { 25601, kGfxErrorInvalidIndex } };
    for (const auto& c : cases) {
        EXPECT_EQ(plugin->SetCacheSlotData(c.slot, entry), c.result) << c.slot;
        EXPECT_EQ(plugin->GetCacheSlotData(c.slot), c.result == 0 ? entry : nullptr) << c.slot;
    }
    plugin->SetCacheSlotData(1, nullptr);
    plugin->SetCacheSlotData(25600, nullptr);

    // A thin client has 4096 slots.
    auto manager = nMake<RecordingManager>();
    plugin->settings.thinClient = true;
    EXPECT_EQ(plugin->Initialize(manager.get()), 0u);
    ASSERT_EQ(manager->names, std::vector<std::string> { kRdpgfxChannelName });
    EXPECT_EQ(plugin->MaxCacheSlots(), 4096);
    EXPECT_EQ(plugin->SetCacheSlotData(4097, entry), kGfxErrorInvalidIndex);
    EXPECT_EQ(plugin->SetCacheSlotData(4096, nullptr), 0u);
}

TEST(RdpGfxPluginTest, H264Framing)
{
    Fixture f;
    const std::vector<RDPGFX_RECT16> rects { { 0, 0, 16, 16 }, { 1, 2, 3, 4 } };
    const Bytes block = metablock(rects);
    const Bytes stream { 0, 0, 0, 1, 0x65, 0xAA };

    Bytes avc420 = block;
    avc420.insert(avc420.end(), stream.begin(), stream.end());
    ASSERT_EQ(f.send({ wireToSurface1(1, RDPGFX_CODECID_AVC420, avc420) }), 0u);
    ASSERT_EQ(f.context->avc420.numRegionRects, 2u);
    EXPECT_EQ(f.context->avc420.regionRects[1].bottom, 4);
    const RDPGFX_H264_QUANT_QUALITY& q = f.context->avc420.quantQualityVals[0];
    EXPECT_EQ(q.qpVal, 0xC5);
    EXPECT_EQ(q.qualityVal, 100);
    EXPECT_EQ(q.qp, 5);
    EXPECT_EQ(q.r, 1);
    EXPECT_EQ(q.p, 1);
    EXPECT_EQ(f.context->main, stream);
    EXPECT_EQ(f.plugin->lastCodecId(), RDPGFX_CODECID_AVC420);

    // LC 0: bitstream 1's count covers metablock 1; metablock 2 and bitstream 2 follow.
    const Bytes block2 = metablock({ { 0, 0, 8, 8 } });
    const Bytes stream2 { 9, 8, 7 };
    Bytes avc444;
    put32(avc444, uint32_t(block.size() + stream.size()));
    avc444.insert(avc444.end(), block.begin(), block.end());
    avc444.insert(avc444.end(), stream.begin(), stream.end());
    avc444.insert(avc444.end(), block2.begin(), block2.end());
    avc444.insert(avc444.end(), stream2.begin(), stream2.end());
    ASSERT_EQ(f.send({ wireToSurface1(1, RDPGFX_CODECID_AVC444, avc444) }), 0u);
    EXPECT_EQ(f.context->lc, 0);
    EXPECT_EQ(f.context->main, stream);
    EXPECT_EQ(f.context->aux, stream2);
    EXPECT_EQ(f.context->auxRects, 1u);

    // LC 1 and 2: everything after metablock 1 is the one bitstream.
    for (uint32_t lc : { 1u, 2u }) {
        Bytes one;
        put32(one, lc << 30 | 5);
        one.insert(one.end(), block.begin(), block.end());
        one.insert(one.end(), stream2.begin(), stream2.end());
        ASSERT_EQ(f.send({ wireToSurface1(1, RDPGFX_CODECID_AVC444V2, one) }), 0u) << lc;
        EXPECT_EQ(f.context->lc, lc);
        EXPECT_EQ(f.context->main, stream2);
        EXPECT_TRUE(f.context->aux.empty());
    }
    EXPECT_EQ(f.plugin->lastCodecId(), RDPGFX_CODECID_AVC444V2);

    // Refused framings never reach the context.
    const size_t seen = f.context->codecs.size();
    Bytes lc3;
    put32(lc3, 0xC0000000);
    Bytes shortBlock(block.begin(), block.begin() + 23);
    Bytes tooSmallCount;
    put32(tooSmallCount, uint32_t(block.size() - 1));
    tooSmallCount.insert(tooSmallCount.end(), block.begin(), block.end());
    Bytes countPastData;
    put32(countPastData, uint32_t(block.size() + 100));
    countPastData.insert(countPastData.end(), block.begin(), block.end());
    const struct {
        uint16_t codec;
        Bytes data;
    } refused[] = { { RDPGFX_CODECID_AVC444, lc3 }, { RDPGFX_CODECID_AVC420, shortBlock },
        { RDPGFX_CODECID_AVC444, Bytes { 1, 2, 3 } }, { RDPGFX_CODECID_AVC444, tooSmallCount },
        { RDPGFX_CODECID_AVC444, countPastData } };
    for (const auto& r : refused)
        EXPECT_EQ(f.send({ wireToSurface1(1, r.codec, r.data) }), kGfxErrorInvalidData);
    EXPECT_EQ(f.context->codecs.size(), seen);
}

TEST(RdpGfxPluginTest, ResetsToDesktopsTheSessionCannotDrawAreRefused)
{
    // A hostile server's reset to 65535 x 65535 made the desktop larger than its drawing surface.
    const struct {
        uint32_t width, height;
        bool taken;
    } cases[] = { { 8192, 8192, true }, { 1, 1, true }, { 0, 768, false }, { 1024, 0, false }, { 8193, 600, false },
        { 800, 8193, false }, { 65535, 65535, false }, { 0xFFFFFFFF, 1, false } };
    for (const auto& c : cases) {
        Fixture f;
        Bytes body;
        put32(body, c.width);
        put32(body, c.height);
        put32(body, 0);
        body.resize(332);
        EXPECT_EQ(f.send({ pdu(RDPGFX_CMDID_RESETGRAPHICS, body) }), c.taken ? 0u : kGfxErrorInvalidData)
            << c.width << "x" << c.height;
        EXPECT_EQ(f.context->resets.size(), c.taken ? 1u : 0u) << c.width << "x" << c.height;
    }
}

TEST(RdpGfxPluginTest, FrameAcknowledgements)
{
    Fixture f;
    Bytes start, end7, end8;
    put32(start, 0);
    put32(start, 7);
    put32(end7, 7);
    put32(end8, 8);
    f.channel->written.clear();
    ASSERT_EQ(f.send({ pdu(RDPGFX_CMDID_STARTFRAME, start), pdu(RDPGFX_CMDID_ENDFRAME, end7) }), 0u);
    ASSERT_EQ(f.channel->written.size(), 1u);
    const Bytes want { 13, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0 };
    EXPECT_EQ(f.channel->written[0], want);

    // A failing END_FRAME is not acknowledged and ends its message; the next message goes on.
    f.context->endFrameResult = kGfxErrorInternal;
    Bytes create;
    put16(create, 4);
    put16(create, 8);
    put16(create, 8);
    create.push_back(0x20);
    EXPECT_EQ(f.send({ pdu(RDPGFX_CMDID_ENDFRAME, end8), pdu(RDPGFX_CMDID_CREATESURFACE, create) }),
        kGfxErrorInternal);
    EXPECT_EQ(f.channel->written.size(), 1u);
    EXPECT_EQ(f.plugin->GetSurfaceData(4), nullptr);
    f.context->endFrameResult = 0;
    EXPECT_EQ(f.send({ pdu(RDPGFX_CMDID_ENDFRAME, end8) }), 0u);
    ASSERT_EQ(f.channel->written.size(), 2u);
    EXPECT_EQ(f.channel->written[1][16], 2);
    EXPECT_EQ(f.plugin->totalFramesDecoded(), 2u);
}

TEST(RdpGfxPluginTest, CloseDeletesSurfacesAndEvictsSlots)
{
    Fixture f;
    for (uint16_t id : { 1, 2 }) {
        Bytes create;
        put16(create, id);
        put16(create, 8);
        put16(create, 8);
        create.push_back(0x20);
        ASSERT_EQ(f.send({ pdu(RDPGFX_CMDID_CREATESURFACE, create) }), 0u);
    }
    f.plugin->SetCacheSlotData(3, reinterpret_cast<RDPGFXCacheEntry*>(uintptr_t(3)));
    f.plugin->SetCacheSlotData(25600, reinterpret_cast<RDPGFXCacheEntry*>(uintptr_t(4)));
    EXPECT_EQ(f.plugin->channelClosed(), 0u);
    std::sort(f.context->deleted.begin(), f.context->deleted.end());
    EXPECT_EQ(f.context->deleted, (std::vector<uint16_t> { 1, 2 }));
    EXPECT_EQ(f.context->evicted, (std::vector<uint16_t> { 3, 25600 }));
    EXPECT_TRUE(f.plugin->GetSurfaceIds().empty());
    EXPECT_EQ(f.plugin->GetCacheSlotData(3), nullptr);
    EXPECT_EQ(f.plugin->GetCacheSlotData(25600), nullptr);
    // The decompressor is new and works.
    EXPECT_EQ(f.send({}), 0u);
}

// The client context on a 16 x 8 drawing surface.
struct Drawing {
    NSmartPtr<RDPGFXPlugin> plugin = nMake<RDPGFXPlugin>();
    rdpGdi gdi { 16, 8 };
    NSmartPtr<RDPGFXClientContext> context;
    explicit Drawing(bool inverted = false)
        : context(nMake<RDPGFXClientContext>(plugin.get(), &gdi, nullptr, inverted))
    {
        plugin->setClientContext(context.get());
    }
    ~Drawing()
    {
        plugin->Terminated();
        plugin->setClientContext(nullptr);
    }
    const uint8_t* pixel(uint16_t id, uint32_t x, uint32_t y)
    {
        RDPGFXSurface* s = plugin->GetSurfaceData(id);
        return s->data + size_t(y) * s->scanline + x * 4;
    }
};

TEST(RdpGfxClientContextTest, SurfaceRecords)
{
    Drawing d;
    ASSERT_EQ(d.context->CreateSurface(1, 5, 2, GFX_PIXEL_FORMAT_XRGB_8888), 0u);
    ASSERT_EQ(d.context->CreateSurface(2, 7, 2, GFX_PIXEL_FORMAT_ARGB_8888), 0u);
    RDPGFXSurface* five = d.plugin->GetSurfaceData(1);
    RDPGFXSurface* seven = d.plugin->GetSurfaceData(2);
    EXPECT_EQ(five->scanline, 24u);
    EXPECT_EQ(seven->scanline, 40u);
    EXPECT_EQ(five->alpha, nullptr);
    ASSERT_NE(seven->alpha, nullptr);
    EXPECT_EQ(seven->alpha[0], 255);
    EXPECT_EQ(five->format, kRdpFormatXRGB32);

    // The alpha codec leaves a surface without alpha plane alone.
    const uint8_t alpha[] = { 'A', 'L', 0, 0, 1, 2, 3, 4 };
    RDPGFX_SURFACE_COMMAND c {};
    c.surfaceId = 1;
    c.codecId = RDPGFX_CODECID_ALPHA;
    c.right = c.width = 2;
    c.bottom = c.height = 2;
    c.data = alpha;
    c.length = sizeof(alpha);
    EXPECT_EQ(d.context->SurfaceCommand(c), 0u);
    EXPECT_TRUE(region16_is_empty(&five->invalid));

    // Sizes past the limits allocate nothing.
    EXPECT_EQ(d.context->CreateSurface(3, 16385, 1, 0x20), kGfxErrorInternal);
    EXPECT_EQ(d.context->CreateSurface(3, 16384, 8193, 0x20), kGfxErrorInternal);
    EXPECT_EQ(d.plugin->GetSurfaceData(3), nullptr);
}

TEST(RdpGfxClientContextTest, SolidFillMemoryOrder)
{
    for (bool inverted : { false, true }) {
        Drawing d(inverted);
        ASSERT_EQ(d.context->CreateSurface(1, 4, 4, GFX_PIXEL_FORMAT_ARGB_8888), 0u);
        const RDPGFX_RECT16 rect { 1, 1, 3, 2 };
        ASSERT_EQ(d.context->SolidFill(1, RDPGFX_COLOR32 { 1, 2, 3, 4 }, &rect, 1), 0u);
        const uint8_t plain[] = { 1, 2, 3, 4 }, swapped[] = { 3, 2, 1, 4 };
        EXPECT_EQ(std::memcmp(d.pixel(1, 2, 1), inverted ? swapped : plain, 4), 0) << inverted;
        const uint8_t zero[4] = {};
        EXPECT_EQ(std::memcmp(d.pixel(1, 3, 1), zero, 4), 0);
        RDPGFXSurface* s = d.plugin->GetSurfaceData(1);
        EXPECT_EQ(s->alpha[1 * 4 + 1], 4);
        EXPECT_EQ(s->alpha[1 * 4 + 3], 255);
    }
}

TEST(RdpGfxClientContextTest, OverlappingSurfaceToSurface)
{
    Drawing d;
    ASSERT_EQ(d.context->CreateSurface(1, 8, 1, GFX_PIXEL_FORMAT_ARGB_8888), 0u);
    RDPGFXSurface* s = d.plugin->GetSurfaceData(1);
    for (uint32_t x = 0; x < 8; ++x) {
        s->data[x * 4] = uint8_t(x + 1);
        s->alpha[x] = uint8_t(x + 10);
    }
    const RDPGFX_POINT16 right { 2, 0 }, left { 0, 0 };
    ASSERT_EQ(d.context->SurfaceToSurface(1, 1, RDPGFX_RECT16 { 0, 0, 5, 1 }, &right, 1), 0u);
    const uint8_t movedRight[] = { 1, 2, 1, 2, 3, 4, 5, 8 }, movedLeft[] = { 1, 2, 3, 4, 5, 4, 5, 8 };
    for (uint32_t x = 0; x < 8; ++x) {
        EXPECT_EQ(s->data[x * 4], movedRight[x]) << x;
        EXPECT_EQ(s->alpha[x], movedRight[x] + 9) << x;
    }
    ASSERT_EQ(d.context->SurfaceToSurface(1, 1, RDPGFX_RECT16 { 2, 0, 7, 1 }, &left, 1), 0u);
    for (uint32_t x = 0; x < 8; ++x) {
        EXPECT_EQ(s->data[x * 4], movedLeft[x]) << x;
        EXPECT_EQ(s->alpha[x], movedLeft[x] + 9) << x;
    }
}

TEST(RdpGfxClientContextTest, ScreenOnlyAfterResetAndFrameEnd)
{
    Drawing d;
    ASSERT_EQ(d.context->CreateSurface(1, 4, 4, 0x20), 0u);
    ASSERT_EQ(d.context->MapSurfaceToOutput(1, 2, 1), 0u);
    const RDPGFX_RECT16 rect { 0, 0, 1, 1 };
    ASSERT_EQ(d.context->SolidFill(1, RDPGFX_COLOR32 { 9, 9, 9, 0 }, &rect, 1), 0u);
    EXPECT_EQ(d.gdi.primary[(1 * 16 + 2) * 4], 0) << "drawn before the first reset";
    ASSERT_EQ(d.context->ResetGraphics(16, 8, nullptr, 0), 0u);
    ASSERT_EQ(d.context->StartFrame(1, 0), 0u);
    ASSERT_EQ(d.context->SolidFill(1, RDPGFX_COLOR32 { 7, 7, 7, 0 }, &rect, 1), 0u);
    EXPECT_EQ(d.gdi.primary[(1 * 16 + 2) * 4], 0) << "drawn inside the frame";
    ASSERT_EQ(d.context->EndFrame(1), 0u);
    EXPECT_EQ(d.gdi.primary[(1 * 16 + 2) * 4], 7);
    EXPECT_EQ(d.gdi.invalidLeft, 2);
    EXPECT_EQ(d.gdi.invalidRight, 3);

    // A surface mapped to a window whose window object does not exist draws nothing.
    ASSERT_EQ(d.context->MapSurfaceToWindow(1, 0x42, 4, 4), 0u);
    ASSERT_EQ(d.context->SolidFill(1, RDPGFX_COLOR32 { 5, 5, 5, 0 }, &rect, 1), 0u);
    EXPECT_EQ(d.gdi.primary[(1 * 16 + 2) * 4], 7);
}

TEST(RdpGfxClientContextTest, CacheSlotOutOfRangeBuildsNothing)
{
    Drawing d;
    ASSERT_EQ(d.context->CreateSurface(1, 4, 4, 0x20), 0u);
    const RDPGFX_RECT16 rect { 0, 0, 2, 2 };
    EXPECT_EQ(d.context->SurfaceToCache(1, 0, 30000, rect), 0u);
    EXPECT_EQ(d.context->SurfaceToCache(1, 0, 0, rect), 0u);
    EXPECT_EQ(d.context->SurfaceToCache(1, 0, 1, RDPGFX_RECT16 { 2, 2, 5, 3 }), kGfxErrorInternal);
    EXPECT_EQ(d.plugin->GetCacheSlotData(1), nullptr);
    EXPECT_EQ(d.context->SurfaceToCache(1, 0, 1, rect), 0u);
    EXPECT_EQ(d.context->SurfaceToCache(1, 0, 1, rect), 0u) << "replaced, the old entry freed";
    ASSERT_NE(d.plugin->GetCacheSlotData(1), nullptr);
    const RDPGFX_POINT16 inside { 2, 2 }, outside { 3, 3 };
    EXPECT_EQ(d.context->CacheToSurface(1, 1, &inside, 1), 0u);
    EXPECT_EQ(d.context->CacheToSurface(1, 1, &outside, 1), kGfxErrorInternal);
}

TEST(RdpGfxClientContextTest, RemoteFXCopiesOnlyTheUpdateRegion)
{
    using namespace rfxtest;
    Drawing d;
    ASSERT_EQ(d.context->CreateSurface(1, 100, 80, 0x20), 0u);
    Tile tile;
    tile.y = flatComponent(40);
    tile.cb = flatComponent(-10);
    tile.cr = flatComponent(20);
    // One tile at the message's origin; the region covers (10, 5)-(30, 20) of it.
    const Bytes message = concat(
        { headers(), frameBegin(), region({ { 10, 5, 20, 15 } }), tileSet({ kQuant6 }, { tile }), frameEnd() });
    RDPGFX_SURFACE_COMMAND c {};
    c.surfaceId = 1;
    c.codecId = RDPGFX_CODECID_CAVIDEO;
    c.left = 40;
    c.top = 30;
    c.right = 104;
    c.bottom = 94;
    c.width = c.height = 64;
    c.data = message.data();
    c.length = uint32_t(message.size());
    ASSERT_EQ(d.context->SurfaceCommand(c), 0u);
    const int r = ((1280 + 4096) * 65536 + 91947 * 640) >> 21;
    const int g = ((1280 + 4096) * 65536 + 22544 * 320 - 46792 * 640) >> 21;
    const int b = ((1280 + 4096) * 65536 - 115998 * 320) >> 21;
    for (uint32_t y = 0; y < 80; ++y)
        for (uint32_t x = 0; x < 100; ++x) {
            const bool inside = x >= 50 && x < 70 && y >= 35 && y < 50;
            const uint8_t* p = d.pixel(1, x, y);
            ASSERT_EQ(p[0], inside ? b : 0) << x << "," << y;
            ASSERT_EQ(p[1], inside ? g : 0) << x << "," << y;
            ASSERT_EQ(p[2], inside ? r : 0) << x << "," << y;
        }
    const Rect16* e = region16_extents(&d.plugin->GetSurfaceData(1)->invalid);
    EXPECT_EQ(e->left, 50);
    EXPECT_EQ(e->bottom, 50);

    // A message the decoder refuses is 1359 and leaves the surface as it was.
    const Bytes broken(message.begin(), message.begin() + 20);
    c.data = broken.data();
    c.length = uint32_t(broken.size());
    EXPECT_EQ(d.context->SurfaceCommand(c), kGfxErrorInternal);
}

} // namespace
