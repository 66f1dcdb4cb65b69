#include "rdp/channels/RDPGFXPlugin.h"

#include <cstdlib>
#include <cstring>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "rdp/codec/Rdp8Bulk.h"
#include "rdp/core/bytereader.h"
#include "rdp/core/settings.h"

namespace {

constexpr const char* kTag = "RDPGFX";
constexpr const char* kCodecTag = "RDPGFX.Codec";
constexpr size_t kHeaderSize = 8;
constexpr size_t kResetGraphicsBody = 332;
constexpr uint32_t kMaxMonitors = 16;

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void putHeader(std::vector<uint8_t>& out, uint16_t cmdId, uint32_t length)
{
    put16(out, cmdId);
    put16(out, 0);
    put32(out, length);
}

RDPGFX_RECT16 readRect(RdpByteReader& r)
{
    RDPGFX_RECT16 rect;
    rect.left = r.u16();
    rect.top = r.u16();
    rect.right = r.u16();
    rect.bottom = r.u16();
    return rect;
}

class RDPGFXChannelCallback : public NObject, public ZVWTSVirtualChannelCallback {
    N_CLASS_NAME(RDPGFXChannelCallback)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSVirtualChannelCallback)
    RDPGFXChannelCallback(RDPGFXPlugin* plugin, ZVWTSVirtualChannel* channel)
        : m_plugin(plugin)
        , m_channel(channel)
    {
    }
    uint32_t OnDataReceived(uint32_t size, const uint8_t* data) override { return m_plugin->receive(data, size); }
    uint32_t OnOpen() override { return m_plugin->channelOpened(m_channel); }
    uint32_t OnClose() override { return m_plugin->channelClosed(); }

private:
    ~RDPGFXChannelCallback() override = default;
    RDPGFXPlugin* m_plugin; // the plug-in outlives its channels
    ZVWTSVirtualChannel* m_channel; // the channel holds this callback
};

class RDPGFXListenerCallback : public NObject, public ZVWTSListenerCallback {
    N_CLASS_NAME(RDPGFXListenerCallback)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSListenerCallback)
    explicit RDPGFXListenerCallback(RDPGFXPlugin* plugin)
        : m_plugin(plugin)
    {
    }
    uint32_t OnNewChannelConnection(ZVWTSVirtualChannel* channel, const uint8_t*, int32_t*,
        NSmartPtr<ZVWTSVirtualChannelCallback>& callbackOut) override
    {
        callbackOut = nMake<RDPGFXChannelCallback>(m_plugin, channel);
        return 0;
    }

private:
    ~RDPGFXListenerCallback() override = default;
    RDPGFXPlugin* m_plugin;
};

} // namespace

N_REGISTER_CLASS(RDPGFXPlugin, ZVWTSPlugin)

const char* rdpgfx_get_cmd_id_string(uint16_t cmdId)
{
    static const char* const names[] = { "RDPGFX_CMDID_UNUSED_0000", "RDPGFX_CMDID_WIRETOSURFACE_1",
        "RDPGFX_CMDID_WIRETOSURFACE_2", "RDPGFX_CMDID_DELETEENCODINGCONTEXT", "RDPGFX_CMDID_SOLIDFILL",
        "RDPGFX_CMDID_SURFACETOSURFACE", "RDPGFX_CMDID_SURFACETOCACHE", "RDPGFX_CMDID_CACHETOSURFACE",
        "RDPGFX_CMDID_EVICTCACHEENTRY", "RDPGFX_CMDID_CREATESURFACE", "RDPGFX_CMDID_DELETESURFACE",
        "RDPGFX_CMDID_STARTFRAME", "RDPGFX_CMDID_ENDFRAME", "RDPGFX_CMDID_FRAMEACKNOWLEDGE",
        "RDPGFX_CMDID_RESETGRAPHICS", "RDPGFX_CMDID_MAPSURFACETOOUTPUT", "RDPGFX_CMDID_CACHEIMPORTOFFER",
        "RDPGFX_CMDID_CACHEIMPORTREPLY", "RDPGFX_CMDID_CAPSADVERTISE", "RDPGFX_CMDID_CAPSCONFIRM",
        "RDPGFX_CMDID_UNUSED_0014", "RDPGFX_CMDID_MAPSURFACETOWINDOW" };
    return cmdId < sizeof(names) / sizeof(names[0]) ? names[cmdId] : "RDPGFX_CMDID_UNKNOWN";
}

const char* rdpgfx_get_codec_id_string(uint16_t codecId)
{
    switch (codecId) {
    case RDPGFX_CODECID_UNCOMPRESSED:
        return "RDPGFX_CODECID_UNCOMPRESSED";
    case RDPGFX_CODECID_CAVIDEO:
        return "RDPGFX_CODECID_CAVIDEO";
    case RDPGFX_CODECID_CLEARCODEC:
        return "RDPGFX_CODECID_CLEARCODEC";
    case RDPGFX_CODECID_CAPROGRESSIVE:
        return "RDPGFX_CODECID_CAPROGRESSIVE";
    case RDPGFX_CODECID_PLANAR:
        return "RDPGFX_CODECID_PLANAR";
    case RDPGFX_CODECID_AVC420:
        return "RDPGFX_CODECID_AVC420";
    case RDPGFX_CODECID_ALPHA:
        return "RDPGFX_CODECID_ALPHA";
    case RDPGFX_CODECID_CAPROGRESSIVE_V2:
        return "RDPGFX_CODECID_CAPROGRESSIVE_V2";
    case RDPGFX_CODECID_AVC444:
        return "RDPGFX_CODECID_AVC444";
    case RDPGFX_CODECID_AVC444V2:
        return "RDPGFX_CODECID_AVC444V2";
    default:
        return "RDPGFX_CODECID_UNKNOWN";
    }
}

uint32_t rdpgfx_read_h264_metablock(const uint8_t* data, size_t size, RDPGFX_H264_METABLOCK& out, size_t& consumed)
{
    out = RDPGFX_H264_METABLOCK();
    RdpByteReader r(data, size);
    const uint32_t count = r.u32();
    if (!r.ok)
        return kGfxErrorInvalidData;
    if (r.remaining() / 8 < count)
        return kGfxErrorInvalidData;
    // Both arrays are checked before anything is kept, so a short block leaves nothing behind.
    if (r.remaining() - size_t(count) * 8 < size_t(count) * 2)
        return kGfxErrorInvalidData;
    out.numRegionRects = count;
    out.regionRects.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        out.regionRects[i] = readRect(r);
    out.quantQualityVals.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        RDPGFX_H264_QUANT_QUALITY& q = out.quantQualityVals[i];
        q.qpVal = r.u8();
        q.qualityVal = r.u8();
        q.qp = q.qpVal & 0x3F;
        q.r = (q.qpVal >> 6) & 1;
        q.p = (q.qpVal >> 7) & 1;
    }
    consumed = r.pos;
    return 0;
}

RDPGFXPlugin::RDPGFXPlugin()
    : m_bulk(rdp8_bulk_context_create(false))
    , m_cacheSlots(kRdpgfxCacheSlots, nullptr)
{
}

RDPGFXPlugin::~RDPGFXPlugin()
{
    Terminated();
}

NSmartPtr<NString> RDPGFXPlugin::GetName()
{
    return NString::stringWithUTF8String(kRdpgfxChannelName);
}

uint32_t RDPGFXPlugin::Initialize(ZVWTSVirtualChannelManager* manager)
{
    m_maxCacheSlots = settings.thinClient ? 4096 : kRdpgfxCacheSlots;
    m_listener = nMake<RDPGFXListenerCallback>(this);
    return manager->CreateListener(
        kRdpgfxChannelName, 0, m_listener.get(), nullptr);
}

uint32_t RDPGFXPlugin::Terminated()
{
    if (m_bulk) {
        rdp8_bulk_context_destroy(m_bulk);
        m_bulk = nullptr;
    }
    m_channel = nullptr;
    return clearTables(true);
}

void RDPGFXPlugin::setClientContext(MRDPGFXClientContext* context)
{
    m_context = context;
}

std::vector<uint8_t> RDPGFXPlugin::capsAdvertise() const
{
    struct Set {
        uint32_t version, flags;
    };
    std::vector<Set> sets;
    const uint32_t base = (settings.thinClient ? 0x1u : 0) | (settings.smallCache ? 0x2u : 0);
    if (settings.thinClient)
        NLog(kTag, this, kNLogDebug, "thin client");
    if (settings.smallCache)
        NLog(kTag, this, kNLogDebug, "small cache client");
    sets.push_back({ RDPGFX_CAPVERSION_8, base });
    sets.push_back({ RDPGFX_CAPVERSION_81, base });
    const uint32_t v10 = (settings.smallCache ? 0x2u : 0) | (settings.avc420Enabled ? 0 : 0x20u);
    if (settings.avc444Enabled) {
        NLog(kTag, this, kNLogDebug, "avc444");
        sets.push_back({ RDPGFX_CAPVERSION_10, v10 });
        NLog(kTag, this, kNLogDebug, "avc444, 10.2");
        sets.push_back({ RDPGFX_CAPVERSION_102, v10 });
    }
    if (settings.avc444v103Enabled) {
        NLog(kTag, this, kNLogDebug, "avc444, 10.3");
        sets.push_back({ RDPGFX_CAPVERSION_103, v10 });
    }
    std::vector<uint8_t> out;
    putHeader(out, RDPGFX_CMDID_CAPSADVERTISE, uint32_t(10 + 12 * sets.size()));
    put16(out, uint16_t(sets.size()));
    for (const Set& set : sets) {
        put32(out, set.version);
        put32(out, 4);
        put32(out, set.flags);
    }
    return out;
}

uint32_t RDPGFXPlugin::channelOpened(ZVWTSVirtualChannel* channel)
{
    m_channel = channel;
    m_capsConfirmed = false;
    const std::vector<uint8_t> pdu = capsAdvertise();
    return channel->Write(uint32_t(pdu.size()), pdu.data(), nullptr);
}

uint32_t RDPGFXPlugin::channelClosed()
{
    m_channel = nullptr;
    if (m_bulk)
        rdp8_bulk_context_destroy(m_bulk);
    m_bulk = rdp8_bulk_context_create(false);
    clearTables(false);
    return m_bulk ? 0 : kGfxErrorNoMemory;
}

uint32_t RDPGFXPlugin::clearTables(bool stopAtFailure)
{
    for (uint16_t id : GetSurfaceIds()) {
        uint32_t r = 0;
        if (m_context)
            r = m_context->DeleteSurface(id);
        SetSurfaceData(id, nullptr);
        if (r != 0 && stopAtFailure)
            return r;
    }
    for (uint32_t i = 0; i < m_maxCacheSlots; ++i) {
        if (!m_cacheSlots[i])
            continue;
        uint32_t r = 0;
        if (m_context)
            r = m_context->EvictCacheEntry(uint16_t(i + 1));
        m_cacheSlots[i] = nullptr;
        if (r != 0 && stopAtFailure)
            return r;
    }
    return 0;
}

std::vector<uint16_t> RDPGFXPlugin::GetSurfaceIds() const
{
    std::lock_guard lock(m_surfaceMutex);
    std::vector<uint16_t> ids;
    ids.reserve(m_surfaces.size());
    for (const auto& entry : m_surfaces)
        ids.push_back(entry.first);
    return ids;
}

void RDPGFXPlugin::SetSurfaceData(uint16_t surfaceId, RDPGFXSurface* record)
{
    std::lock_guard lock(m_surfaceMutex);
    if (record)
        m_surfaces[surfaceId] = record;
    else
        m_surfaces.erase(surfaceId);
}

RDPGFXSurface* RDPGFXPlugin::GetSurfaceData(uint16_t surfaceId) const
{
    std::lock_guard lock(m_surfaceMutex);
    auto it = m_surfaces.find(surfaceId);
    return it == m_surfaces.end() ? nullptr : it->second;
}

// Slots are one-based on the wire: 1..MaxCacheSlots.
uint32_t RDPGFXPlugin::SetCacheSlotData(uint16_t slot, RDPGFXCacheEntry* entry)
{
    if (slot == 0 || slot > m_maxCacheSlots)
        return kGfxErrorInvalidIndex;
    m_cacheSlots[slot - 1u] = entry;
    return 0;
}

RDPGFXCacheEntry* RDPGFXPlugin::GetCacheSlotData(uint16_t slot) const
{
    if (slot == 0 || slot > m_maxCacheSlots)
        return nullptr;
    return m_cacheSlots[slot - 1u];
}

uint32_t RDPGFXPlugin::receive(const uint8_t* data, uint32_t size)
{
    if (!m_bulk)
        return kGfxErrorInternal;
    uint8_t* plain = nullptr;
    uint32_t plainSize = 0;
    if (rdp8_bulk_decompress(m_bulk, data, size, &plain, &plainSize) < 0) {
        NLog(kTag, this, kNLogDebug, "gfx_bulk_decompress failure");
        return kGfxErrorInternal;
    }
    uint32_t result = 0;
    size_t pos = 0;
    while (pos < plainSize) {
        result = processPdu(plain, plainSize, pos);
        if (result != 0) {
            NLog(kTag, this, kNLogDebug, "fail %d", int(result));
            break;
        }
    }
    std::free(plain);
    return result;
}

uint32_t RDPGFXPlugin::processPdu(const uint8_t* data, size_t size, size_t& pos)
{
    if (size - pos < kHeaderSize)
        return kGfxErrorNoMemory;
    RdpByteReader header(data + pos, size - pos);
    const uint16_t cmdId = header.u16();
    header.u16(); // flags
    const uint32_t pduLength = header.u32();
    if (pduLength < kHeaderSize || pduLength > size - pos)
        return kGfxErrorInvalidData;
    NLog(kTag, this, kNLogDebug, "cmdId: %s (0x%04X) pduLength: %u", rdpgfx_get_cmd_id_string(cmdId), cmdId,
        pduLength);
    const uint8_t* body = data + pos + kHeaderSize;
    const size_t bodySize = pduLength - kHeaderSize;
    RdpByteReader r(body, bodySize);
    MRDPGFXClientContext* context = m_context.get();
    uint32_t result = 0;
    switch (cmdId) {
    case RDPGFX_CMDID_WIRETOSURFACE_1:
        result = wireToSurface1(body, bodySize);
        break;
    case RDPGFX_CMDID_WIRETOSURFACE_2:
        result = wireToSurface2(body, bodySize);
        break;
    case RDPGFX_CMDID_DELETEENCODINGCONTEXT: {
        const uint16_t surfaceId = r.u16();
        const uint32_t contextId = r.u32();
        if (!r.ok)
            return kGfxErrorInvalidData;
        result = context ? context->DeleteEncodingContext(surfaceId, contextId) : 0;
        break;
    }
    case RDPGFX_CMDID_SOLIDFILL: {
        const uint16_t surfaceId = r.u16();
        RDPGFX_COLOR32 colour { r.u8(), r.u8(), r.u8(), r.u8() };
        const uint16_t count = r.u16();
        if (!r.ok || r.remaining() / 8 < count)
            return kGfxErrorInvalidData;
        std::vector<RDPGFX_RECT16> rects(count);
        for (auto& rect : rects)
            rect = readRect(r);
        result = context ? context->SolidFill(surfaceId, colour, rects.data(), count) : 0;
        break;
    }
    case RDPGFX_CMDID_SURFACETOSURFACE: {
        const uint16_t src = r.u16();
        const uint16_t dst = r.u16();
        const RDPGFX_RECT16 rect = readRect(r);
        const uint16_t count = r.u16();
        if (!r.ok || r.remaining() / 4 < count)
            return kGfxErrorInvalidData;
        std::vector<RDPGFX_POINT16> points(count);
        for (auto& p : points) {
            p.x = r.u16();
            p.y = r.u16();
        }
        result = context ? context->SurfaceToSurface(src, dst, rect, points.data(), count) : 0;
        break;
    }
    case RDPGFX_CMDID_SURFACETOCACHE: {
        const uint16_t surfaceId = r.u16();
        const uint64_t key = uint64_t(r.u32()) | uint64_t(r.u32()) << 32;
        const uint16_t slot = r.u16();
        const RDPGFX_RECT16 rect = readRect(r);
        if (!r.ok)
            return kGfxErrorInvalidData;
        result = context ? context->SurfaceToCache(surfaceId, key, slot, rect) : 0;
        break;
    }
    case RDPGFX_CMDID_CACHETOSURFACE: {
        const uint16_t slot = r.u16();
        const uint16_t surfaceId = r.u16();
        const uint16_t count = r.u16();
        if (!r.ok || r.remaining() / 4 < count)
            return kGfxErrorInvalidData;
        std::vector<RDPGFX_POINT16> points(count);
        for (auto& p : points) {
            p.x = r.u16();
            p.y = r.u16();
        }
        result = context ? context->CacheToSurface(slot, surfaceId, points.data(), count) : 0;
        break;
    }
    case RDPGFX_CMDID_EVICTCACHEENTRY: {
        const uint16_t slot = r.u16();
        if (!r.ok)
            return kGfxErrorInvalidData;
        result = context ? context->EvictCacheEntry(slot) : 0;
        break;
    }
    case RDPGFX_CMDID_CREATESURFACE: {
        const uint16_t surfaceId = r.u16();
        const uint16_t width = r.u16();
        const uint16_t height = r.u16();
        const uint8_t format = r.u8();
        if (!r.ok)
            return kGfxErrorInvalidData;
        result = context ? context->CreateSurface(surfaceId, width, height, format) : 0;
        break;
    }
    case RDPGFX_CMDID_DELETESURFACE: {
        const uint16_t surfaceId = r.u16();
        if (!r.ok)
            return kGfxErrorInvalidData;
        result = context ? context->DeleteSurface(surfaceId) : 0;
        break;
    }
    case RDPGFX_CMDID_STARTFRAME: {
        const uint32_t timestamp = r.u32();
        const uint32_t frameId = r.u32();
        if (!r.ok)
            return kGfxErrorInvalidData;
        result = context ? context->StartFrame(frameId, timestamp) : 0;
        break;
    }
    case RDPGFX_CMDID_ENDFRAME: {
        const uint32_t frameId = r.u32();
        if (!r.ok)
            return kGfxErrorInvalidData;
        result = context ? context->EndFrame(frameId) : 0;
        if (result == 0)
            result = sendFrameAcknowledge(frameId);
        break;
    }
    case RDPGFX_CMDID_RESETGRAPHICS:
        result = resetGraphics(body, bodySize);
        break;
    case RDPGFX_CMDID_MAPSURFACETOOUTPUT: {
        const uint16_t surfaceId = r.u16();
        r.u16(); // reserved
        const uint32_t x = r.u32();
        const uint32_t y = r.u32();
        if (!r.ok)
            return kGfxErrorInvalidData;
        result = context ? context->MapSurfaceToOutput(surfaceId, x, y) : 0;
        break;
    }
    case RDPGFX_CMDID_CACHEIMPORTREPLY: {
        const uint16_t count = r.u16();
        if (!r.ok || r.remaining() / 2 < count)
            return kGfxErrorInvalidData;
        std::vector<uint16_t> slots(count);
        for (auto& slot : slots)
            slot = r.u16();
        result = context ? context->CacheImportReply(slots.data(), count) : 0;
        break;
    }
    case RDPGFX_CMDID_CAPSCONFIRM: {
        const uint32_t version = r.u32();
        r.u32(); // capsDataLength
        const uint32_t flags = r.u32();
        if (!r.ok)
            return kGfxErrorInvalidData;
        m_confirmedVersion = version;
        m_confirmedFlags = flags;
        m_capsConfirmed = true;
        NLog(kTag, this, kNLogDebug, "RecvCapsConfirmPdu: version: 0x%04X flags: 0x%04X", version, flags);
        break;
    }
    case RDPGFX_CMDID_MAPSURFACETOWINDOW: {
        const uint16_t surfaceId = r.u16();
        const uint64_t windowId = uint64_t(r.u32()) | uint64_t(r.u32()) << 32;
        const uint32_t w = r.u32();
        const uint32_t h = r.u32();
        if (!r.ok)
            return kGfxErrorInvalidData;
        result = context ? context->MapSurfaceToWindow(surfaceId, windowId, w, h) : 0;
        break;
    }
    default:
        return kGfxErrorBadFormat;
    }
    if (result == 0)
        pos += pduLength;
    return result;
}

uint32_t RDPGFXPlugin::resetGraphics(const uint8_t* body, size_t size)
{
    RdpByteReader r(body, size);
    const uint32_t width = r.u32();
    const uint32_t height = r.u32();
    const uint32_t count = r.u32();
    if (!r.ok)
        return kGfxErrorInvalidData;
    if (count > kMaxMonitors)
        return kGfxErrorNoMemory;
    if (r.remaining() / 20 < count)
        return kGfxErrorInvalidData;
    std::vector<RDPGFX_MONITOR> monitors(count);
    for (auto& m : monitors) {
        m.left = r.u32();
        m.top = r.u32();
        m.right = r.u32();
        m.bottom = r.u32();
        m.flags = r.u32();
    }
    if (size < kResetGraphicsBody)
        return kGfxErrorNoMemory;
    // The desktop follows the reset: one the session cannot draw is refused, and the desktop stays.
    if (width == 0 || height == 0 || width > kRdpMaxDesktopSide || height > kRdpMaxDesktopSide)
        return kGfxErrorInvalidData;
    return m_context ? m_context->ResetGraphics(width, height, monitors.data(), count) : 0;
}

uint32_t RDPGFXPlugin::wireToSurface1(const uint8_t* body, size_t size)
{
    RdpByteReader r(body, size);
    RDPGFX_SURFACE_COMMAND command {};
    command.surfaceId = r.u16();
    command.codecId = r.u16();
    command.pixelFormat = r.u8();
    const RDPGFX_RECT16 rect = readRect(r);
    if (!r.ok) {
        NLog(kTag, this, kNLogDebug, "wire_to_surface_1 rdpgfx_read_rect16 failed with error %lu",
            static_cast<unsigned long>(kGfxErrorInvalidData));
        return kGfxErrorInvalidData;
    }
    const uint32_t length = r.u32();
    const uint8_t* data = r.ok ? r.take(length) : nullptr;
    if (!r.ok) {
        NLog(kTag, this, kNLogDebug, "wire_to_surface_1 not enough data!");
        return kGfxErrorInvalidData;
    }
    command.contextId = 0;
    command.left = rect.left;
    command.top = rect.top;
    command.right = rect.right;
    command.bottom = rect.bottom;
    // The difference, as the wire gives it; the client context refuses rectangles whose edges are crossed.
    command.width = uint32_t(rect.right - rect.left);
    command.height = uint32_t(rect.bottom - rect.top);
    command.length = length;
    command.data = data;
    command.extra = nullptr;
    uint32_t result = 0;
    switch (command.codecId) {
    case RDPGFX_CODECID_AVC420:
        result = decodeAvc420(command);
        break;
    case RDPGFX_CODECID_AVC444:
    case RDPGFX_CODECID_AVC444V2:
        result = decodeAvc444(command);
        if (result != 0)
            NLog(kCodecTag, this, kNLogDebug,
                command.codecId == RDPGFX_CODECID_AVC444 ? "rdpgfx_decode_AVC444 failed with error %lu"
                                                         : "rdpgfx_decode_AVC444v2 failed with error %lu",
                static_cast<unsigned long>(result));
        break;
    default:
        if (m_context) {
            result = m_context->SurfaceCommand(command);
            if (result != 0)
                NLog(kCodecTag, this, kNLogDebug, "context->SurfaceCommand failed with error %lu",
                    static_cast<unsigned long>(result));
        }
        break;
    }
    m_lastCodecId = command.codecId;
    return result;
}

uint32_t RDPGFXPlugin::decodeAvc420(RDPGFX_SURFACE_COMMAND& command)
{
    RDPGFX_H264_METABLOCK meta;
    size_t used = 0;
    uint32_t result = rdpgfx_read_h264_metablock(command.data, command.length, meta, used);
    if (result != 0) {
        NLog(kCodecTag, this, kNLogDebug, "rdpgfx_read_h264_metablock failed with error %lu!",
            static_cast<unsigned long>(result));
    } else {
        meta.data = command.data + used;
        meta.length = uint32_t(command.length - used);
        command.extra = &meta;
        if (m_context) {
            result = m_context->SurfaceCommand(command);
            if (result != 0)
                NLog(kCodecTag, this, kNLogDebug, "context->SurfaceCommand failed with error %lu",
                    static_cast<unsigned long>(result));
        }
        command.extra = nullptr;
    }
    if (result != 0)
        NLog(kCodecTag, this, kNLogDebug, "rdpgfx_decode_AVC420 failed with error %lu",
            static_cast<unsigned long>(result));
    return result;
}

uint32_t RDPGFXPlugin::decodeAvc444(RDPGFX_SURFACE_COMMAND& command)
{
    RdpByteReader r(command.data, command.length);
    const uint32_t word = r.u32();
    if (!r.ok)
        return kGfxErrorInvalidData;
    RDPGFX_AVC444_METABLOCK meta;
    meta.cbAvc420EncodedBitstream1 = word & 0x3FFFFFFF;
    meta.LC = uint8_t(word >> 30);
    if (meta.LC == 3)
        return kGfxErrorInvalidData;
    const uint8_t* at = command.data + 4;
    size_t left = command.length - 4;
    size_t used = 0;
    uint32_t result = rdpgfx_read_h264_metablock(at, left, meta.bitstream[0], used);
    if (result != 0) {
        NLog(kCodecTag, this, kNLogDebug, "rdpgfx_read_h264_metablock failed with error %lu!",
            static_cast<unsigned long>(result));
        return result;
    }
    at += used;
    left -= used;
    if (meta.LC == 0) {
        // The first bitstream's count includes its metablock.
        if (meta.cbAvc420EncodedBitstream1 < used || meta.cbAvc420EncodedBitstream1 - used > left)
            return kGfxErrorInvalidData;
        const size_t first = meta.cbAvc420EncodedBitstream1 - used;
        meta.bitstream[0].data = at;
        meta.bitstream[0].length = uint32_t(first);
        at += first;
        left -= first;
        result = rdpgfx_read_h264_metablock(at, left, meta.bitstream[1], used);
        if (result != 0) {
            NLog(kCodecTag, this, kNLogDebug, "rdpgfx_read_h264_metablock failed with error %lu!",
                static_cast<unsigned long>(result));
            return result;
        }
        meta.bitstream[1].data = at + used;
        meta.bitstream[1].length = uint32_t(left - used);
    } else {
        meta.bitstream[0].data = at;
        meta.bitstream[0].length = uint32_t(left);
    }
    command.extra = &meta;
    if (m_context) {
        result = m_context->SurfaceCommand(command);
        if (result != 0)
            NLog(kCodecTag, this, kNLogDebug, "context->SurfaceCommand failed with error %lu",
                static_cast<unsigned long>(result));
    }
    command.extra = nullptr;
    return result;
}

uint32_t RDPGFXPlugin::wireToSurface2(const uint8_t* body, size_t size)
{
    RdpByteReader r(body, size);
    RDPGFX_SURFACE_COMMAND command {};
    command.surfaceId = r.u16();
    command.codecId = r.u16();
    command.contextId = r.u32();
    command.pixelFormat = r.u8();
    const uint32_t length = r.u32();
    const uint8_t* data = r.ok ? r.take(length) : nullptr;
    if (!r.ok)
        return kGfxErrorInvalidData;
    command.length = length;
    command.data = data;
    uint32_t result = 0;
    if (m_context) {
        result = m_context->SurfaceCommand(command);
        if (result != 0)
            NLog(kCodecTag, this, kNLogDebug, "context->SurfaceCommand failed with error %lu",
                static_cast<unsigned long>(result));
    }
    return result;
}

uint32_t RDPGFXPlugin::sendFrameAcknowledge(uint32_t frameId)
{
    ++m_totalFramesDecoded;
    std::vector<uint8_t> pdu;
    putHeader(pdu, RDPGFX_CMDID_FRAMEACKNOWLEDGE, 20);
    put32(pdu, 0); // queueDepth
    put32(pdu, frameId);
    put32(pdu, m_totalFramesDecoded);
    if (!m_channel)
        return 0;
    return m_channel->Write(uint32_t(pdu.size()), pdu.data(), nullptr);
}
