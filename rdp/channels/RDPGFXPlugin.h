// The client side of the graphics pipeline on the dynamic channel "Microsoft::Windows::RDS::Graphics": the
// capability advertisement, the RDP 8.0 segmented data, a reader per server command, frame acknowledgements, the
// framing of H.264 bitmap data, and the two client-side tables (surfaces by id, cache slots). The drawing itself
// is the client context's.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "rdp/channels/ZVWTS.h"

struct Rdp8BulkContext;
struct RDPGFXSurface;
struct RDPGFXCacheEntry;

inline constexpr const char* kRdpgfxChannelName = "Microsoft::Windows::RDS::Graphics";

// Results of the channel's handlers (Win32 error codes).
inline constexpr uint32_t kGfxErrorBadFormat = 11; // unknown or refused command
inline constexpr uint32_t kGfxErrorNoMemory = 12; // short header, allocation, short reset body
inline constexpr uint32_t kGfxErrorInvalidData = 13; // short or inconsistent body
inline constexpr uint32_t kGfxErrorInternal = 1359; // refused command, decompression failure
inline constexpr uint32_t kGfxErrorInvalidIndex = 1413; // cache slot out of range

enum : uint16_t {
    RDPGFX_CMDID_UNUSED_0000 = 0,
    RDPGFX_CMDID_WIRETOSURFACE_1 = 1,
    RDPGFX_CMDID_WIRETOSURFACE_2 = 2,
    RDPGFX_CMDID_DELETEENCODINGCONTEXT = 3,
    RDPGFX_CMDID_SOLIDFILL = 4,
    RDPGFX_CMDID_SURFACETOSURFACE = 5,
    RDPGFX_CMDID_SURFACETOCACHE = 6,
    RDPGFX_CMDID_CACHETOSURFACE = 7,
    RDPGFX_CMDID_EVICTCACHEENTRY = 8,
    RDPGFX_CMDID_CREATESURFACE = 9,
    RDPGFX_CMDID_DELETESURFACE = 10,
    RDPGFX_CMDID_STARTFRAME = 11,
    RDPGFX_CMDID_ENDFRAME = 12,
    RDPGFX_CMDID_FRAMEACKNOWLEDGE = 13,
    RDPGFX_CMDID_RESETGRAPHICS = 14,
    RDPGFX_CMDID_MAPSURFACETOOUTPUT = 15,
    RDPGFX_CMDID_CACHEIMPORTOFFER = 16,
    RDPGFX_CMDID_CACHEIMPORTREPLY = 17,
    RDPGFX_CMDID_CAPSADVERTISE = 18,
    RDPGFX_CMDID_CAPSCONFIRM = 19,
    RDPGFX_CMDID_UNUSED_0014 = 20,
    RDPGFX_CMDID_MAPSURFACETOWINDOW = 21,
};

enum : uint16_t {
    RDPGFX_CODECID_UNCOMPRESSED = 0,
    RDPGFX_CODECID_CAVIDEO = 3,
    RDPGFX_CODECID_CLEARCODEC = 8,
    RDPGFX_CODECID_CAPROGRESSIVE = 9,
    RDPGFX_CODECID_PLANAR = 10,
    RDPGFX_CODECID_AVC420 = 11,
    RDPGFX_CODECID_ALPHA = 12,
    RDPGFX_CODECID_CAPROGRESSIVE_V2 = 13,
    RDPGFX_CODECID_AVC444 = 14,
    RDPGFX_CODECID_AVC444V2 = 15,
};

inline constexpr uint32_t RDPGFX_CAPVERSION_8 = 0x00080004;
inline constexpr uint32_t RDPGFX_CAPVERSION_81 = 0x00080105;
inline constexpr uint32_t RDPGFX_CAPVERSION_10 = 0x000A0002;
inline constexpr uint32_t RDPGFX_CAPVERSION_102 = 0x000A0200;
inline constexpr uint32_t RDPGFX_CAPVERSION_103 = 0x000A0301;

const char* rdpgfx_get_cmd_id_string(uint16_t cmdId);
const char* rdpgfx_get_codec_id_string(uint16_t codecId);

struct RDPGFX_RECT16 {
    uint16_t left, top, right, bottom;
};
struct RDPGFX_POINT16 {
    uint16_t x, y;
};
struct RDPGFX_COLOR32 {
    uint8_t B, G, R, XA;
};
struct RDPGFX_MONITOR {
    uint32_t left, top, right, bottom, flags;
};
struct RDPGFX_H264_QUANT_QUALITY {
    uint8_t qpVal, qualityVal, qp, r, p;
};

// One H.264 metablock and the bitstream after it.
struct RDPGFX_H264_METABLOCK {
    uint32_t numRegionRects = 0;
    std::vector<RDPGFX_RECT16> regionRects;
    std::vector<RDPGFX_H264_QUANT_QUALITY> quantQualityVals;
    uint32_t length = 0; // of the bitstream
    const uint8_t* data = nullptr;
};

struct RDPGFX_AVC444_METABLOCK {
    uint32_t cbAvc420EncodedBitstream1 = 0;
    uint8_t LC = 0;
    RDPGFX_H264_METABLOCK bitstream[2];
};

struct RDPGFX_SURFACE_COMMAND {
    uint16_t surfaceId;
    uint16_t codecId;
    uint32_t contextId;
    uint8_t pixelFormat;
    uint32_t left, top, right, bottom, width, height;
    uint32_t length;
    const uint8_t* data; // valid during the call
    // RDPGFX_H264_METABLOCK for AVC420, RDPGFX_AVC444_METABLOCK for AVC444 and AVC444v2, else null.
    void* extra;
};

// Reads one metablock from the start of data: 0 with consumed set, or 13 on short data (the arrays left empty).
uint32_t rdpgfx_read_h264_metablock(const uint8_t* data, size_t size, RDPGFX_H264_METABLOCK& out, size_t& consumed);

// What the plug-in's commands do to the screen; every operation answers 0 for success.
class MRDPGFXClientContext : public virtual MObject {
    N_CLASS_NAME(MRDPGFXClientContext)
public:
    virtual uint32_t ResetGraphics(uint32_t width, uint32_t height, const RDPGFX_MONITOR* monitors, uint32_t count)
        = 0;
    virtual uint32_t StartFrame(uint32_t frameId, uint32_t timestamp) = 0;
    virtual uint32_t EndFrame(uint32_t frameId) = 0;
    virtual uint32_t SurfaceCommand(const RDPGFX_SURFACE_COMMAND& command) = 0;
    virtual uint32_t DeleteEncodingContext(uint16_t, uint32_t) { return 0; }
    virtual uint32_t CreateSurface(uint16_t surfaceId, uint16_t width, uint16_t height, uint8_t pixelFormat) = 0;
    virtual uint32_t DeleteSurface(uint16_t surfaceId) = 0;
    virtual uint32_t SolidFill(uint16_t surfaceId, RDPGFX_COLOR32 colour, const RDPGFX_RECT16* rects, uint16_t count)
        = 0;
    virtual uint32_t SurfaceToSurface(uint16_t srcId, uint16_t dstId, const RDPGFX_RECT16& rect,
        const RDPGFX_POINT16* points, uint16_t count)
        = 0;
    virtual uint32_t SurfaceToCache(uint16_t surfaceId, uint64_t cacheKey, uint16_t cacheSlot, const RDPGFX_RECT16& rect)
        = 0;
    virtual uint32_t CacheToSurface(uint16_t cacheSlot, uint16_t surfaceId, const RDPGFX_POINT16* points, uint16_t count)
        = 0;
    virtual uint32_t CacheImportOffer() { return 0; }
    virtual uint32_t CacheImportReply(const uint16_t*, uint16_t) { return 0; }
    virtual uint32_t EvictCacheEntry(uint16_t cacheSlot) = 0;
    virtual uint32_t MapSurfaceToOutput(uint16_t surfaceId, uint32_t x, uint32_t y) = 0;
    virtual uint32_t MapSurfaceToWindow(uint16_t surfaceId, uint64_t windowId, uint32_t width, uint32_t height) = 0;
    virtual bool UsesVideoLayer() { return false; }
};

struct RDPGFXSettings {
    bool thinClient = false;
    bool smallCache = false;
    bool avc420Enabled = true;
    bool avc444Enabled = true;
    bool avc444v103Enabled = true;
};

inline constexpr uint16_t kRdpgfxCacheSlots = 25600;

class RDPGFXPlugin : public NObject, public ZVWTSPlugin {
    N_CLASS_NAME(RDPGFXPlugin)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSPlugin)

    RDPGFXPlugin();

    NSmartPtr<NString> GetName() override;
    uint32_t Initialize(ZVWTSVirtualChannelManager* manager) override;
    uint32_t Terminated() override;

    RDPGFXSettings settings;
    void setClientContext(MRDPGFXClientContext* context);
    MRDPGFXClientContext* clientContext() const { return m_context.get(); }

    // The channel's side, also driven directly by tests.
    uint32_t channelOpened(ZVWTSVirtualChannel* channel);
    uint32_t channelClosed();
    // One whole server message (segmented data); the result of the first PDU that failed, else 0.
    uint32_t receive(const uint8_t* data, uint32_t size);
    // One plain PDU at the reader's position: its result; the reader moves past it on success.
    uint32_t processPdu(const uint8_t* data, size_t size, size_t& pos);

    // The tables the client context keeps its records in.
    std::vector<uint16_t> GetSurfaceIds() const;
    void SetSurfaceData(uint16_t surfaceId, RDPGFXSurface* record);
    RDPGFXSurface* GetSurfaceData(uint16_t surfaceId) const;
    uint32_t SetCacheSlotData(uint16_t slot, RDPGFXCacheEntry* entry);
    RDPGFXCacheEntry* GetCacheSlotData(uint16_t slot) const;
    uint16_t MaxCacheSlots() const { return m_maxCacheSlots; }

    // The CAPS_ADVERTISE PDU the settings give.
    std::vector<uint8_t> capsAdvertise() const;
    uint32_t totalFramesDecoded() const { return m_totalFramesDecoded; }
    uint32_t lastCodecId() const { return m_lastCodecId; }
    bool capsConfirmed() const { return m_capsConfirmed; }
    uint32_t confirmedVersion() const { return m_confirmedVersion; }
    uint32_t confirmedFlags() const { return m_confirmedFlags; }

private:
    ~RDPGFXPlugin() override;
    uint32_t wireToSurface1(const uint8_t* body, size_t size);
    uint32_t wireToSurface2(const uint8_t* body, size_t size);
    uint32_t resetGraphics(const uint8_t* body, size_t size);
    uint32_t decodeAvc420(RDPGFX_SURFACE_COMMAND& command);
    uint32_t decodeAvc444(RDPGFX_SURFACE_COMMAND& command);
    uint32_t sendFrameAcknowledge(uint32_t frameId);
    // Deletes every surface and evicts every filled slot; stopAtFailure gives the first failure.
    uint32_t clearTables(bool stopAtFailure);

    NSmartPtr<MRDPGFXClientContext> m_context;
    NSmartPtr<ZVWTSListenerCallback> m_listener;
    NSmartPtr<ZVWTSVirtualChannel> m_channel;
    Rdp8BulkContext* m_bulk = nullptr;
    uint32_t m_totalFramesDecoded = 0;
    mutable std::mutex m_surfaceMutex;
    std::unordered_map<uint16_t, RDPGFXSurface*> m_surfaces;
    uint16_t m_maxCacheSlots = kRdpgfxCacheSlots;
    std::vector<RDPGFXCacheEntry*> m_cacheSlots;
    // Written on the session thread, read by the connection information on any.
    std::atomic<uint32_t> m_lastCodecId { 0xFFFFFFFF };
    bool m_capsConfirmed = false;
    uint32_t m_confirmedVersion = 0;
    uint32_t m_confirmedFlags = 0;
};
