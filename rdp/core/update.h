// The update object of an active session: slow-path and fast-path update readers (fragment reassembly, bulk
// decompression), the drawing-order parser, pointers, palette, bitmap and surface commands, and the handler
// lists through which the GDI, the caches and the session take the parsed records. Records handed to a handler
// live only for the duration of the call unless the record says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rdp/codec/Bulk.h"
#include "rdp/core/graphics.h"
#include "rdp/core/orders.h"
#include "rdp/core/window.h"

struct rdpContext;
class RdpCoreConnection;

template <typename T> class RdpHandlerList {
public:
    using Handler = std::function<void(rdpContext*, const T*)>;
    void append(Handler handler) { m_handlers.push_back(std::move(handler)); }
    void invoke(rdpContext* context, const T* record) const
    {
        for (const auto& handler : m_handlers)
            handler(context, record);
    }
    bool empty() const { return m_handlers.empty(); }

private:
    std::vector<Handler> m_handlers;
};

struct RdpNoRecord { };

struct RdpPaletteUpdate {
    uint32_t number;
    struct {
        uint8_t red, green, blue;
    } entries[256];
};
static_assert(sizeof(RdpPaletteUpdate) == 772);

struct RdpBounds {
    uint32_t left, top, right, bottom;
};

struct RdpBitmapData {
    uint32_t destLeft, destTop, destRight, destBottom;
    uint32_t width, height, bitsPerPixel, flags;
    bool compressed;
    uint32_t bitmapLength;
    const uint8_t* bitmapDataStream;
};

struct RdpBitmapUpdate {
    uint32_t number;
    RdpBitmapData* rectangles;
};

// The ids the client gives its bitmap codecs in its Bitmap Codecs capability set; surface bits and cache orders
// name their codec by them.
constexpr uint32_t kRdpCodecIdNSCodec = 1;
constexpr uint32_t kRdpCodecIdRemoteFx = 3;
// The id of a cached bitmap whose pixels stay as they are.
constexpr uint32_t kRdpCodecIdKeep = 2;

struct RdpSurfaceBits {
    uint32_t destLeft, destTop;
    uint32_t bpp, codecID, width, height;
    uint32_t bitmapDataLength;
    const uint8_t* bitmapData;
    uint16_t cmdType; // set (1) or stream (6) surface bits
};

struct RdpSurfaceFrameMarker {
    uint32_t frameAction; // 0 begin, 1 end
    uint32_t frameId;
};

enum RdpPointerKind { POINTER_POSITION, POINTER_SYSTEM, POINTER_COLOR, POINTER_NEW, POINTER_CACHED, POINTER_LARGE };

// One pointer update of any kind; the masks point into the PDU and live for the call.
struct RdpPointerUpdate {
    RdpPointerKind kind;
    uint32_t xPos, yPos; // position
    uint32_t systemType; // system: 0 hidden, 0x7F00 default
    uint32_t xorBpp; // new and large; 24 for a colour pointer
    uint32_t cacheIndex;
    uint32_t xorHotSpot, yorHotSpot; // hot spot x and y
    uint32_t width, height;
    uint32_t lengthAndMask, lengthXorMask;
    const uint8_t* xorMaskData;
    const uint8_t* andMaskData;
};

// Plain function slots: a null slot skips the pointer update.
struct RdpPointerTable {
    std::function<void(rdpContext*, const RdpPointerUpdate*)> position, system, color, newPointer, cached, large;
};

// What the reader counted; zvtool prints it, the session ignores it.
struct RdpUpdateStats {
    uint32_t updates = 0, endPaints = 0, bitmapRects = 0, surfaceBits = 0, frameAcks = 0, windowOrders = 0;
    uint32_t compressedPdus = 0;
    uint32_t surfaceBitsCodec[256] = {}; // surface bits by codec id
    uint32_t primary[32] = {}, secondary[16] = {}, altsec[64] = {};
    uint32_t pointers[6] = {};
};

class RdpUpdateObject {
public:
    RdpUpdateObject();
    ~RdpUpdateObject();
    RdpUpdateObject(const RdpUpdateObject&) = delete;
    RdpUpdateObject& operator=(const RdpUpdateObject&) = delete;

    rdpContext* context = nullptr;
    RdpCoreConnection* rdp = nullptr; // for the frame acknowledgements; may be null in tests

    RdpHandlerList<RdpNoRecord> BeginPaint, EndPaint, DesktopResize, Heartbeat;
    RdpHandlerList<RdpPaletteUpdate> Palette;
    RdpHandlerList<RdpBounds> SetBounds; // null record clears the bounds
    RdpHandlerList<RdpBitmapUpdate> BitmapUpdate;
    RdpHandlerList<RdpSurfaceBits> SurfaceBits;
    RdpHandlerList<RdpSurfaceFrameMarker> SurfaceFrameMarker;

    RdpHandlerList<DSTBLT_ORDER> DstBlt;
    RdpHandlerList<PATBLT_ORDER> PatBlt;
    RdpHandlerList<SCRBLT_ORDER> ScrBlt;
    RdpHandlerList<OPAQUE_RECT_ORDER> OpaqueRect;
    RdpHandlerList<DRAW_NINE_GRID_ORDER> DrawNineGrid;
    RdpHandlerList<MULTI_DSTBLT_ORDER> MultiDstBlt;
    RdpHandlerList<MULTI_PATBLT_ORDER> MultiPatBlt;
    RdpHandlerList<MULTI_SCRBLT_ORDER> MultiScrBlt;
    RdpHandlerList<MULTI_OPAQUE_RECT_ORDER> MultiOpaqueRect;
    RdpHandlerList<MULTI_DRAW_NINE_GRID_ORDER> MultiDrawNineGrid;
    RdpHandlerList<LINE_TO_ORDER> LineTo;
    RdpHandlerList<POLYLINE_ORDER> Polyline;
    RdpHandlerList<MEMBLT_ORDER> MemBlt;
    RdpHandlerList<MEM3BLT_ORDER> Mem3Blt;
    RdpHandlerList<SAVE_BITMAP_ORDER> SaveBitmap;
    RdpHandlerList<GLYPH_INDEX_ORDER> GlyphIndex;
    RdpHandlerList<FAST_INDEX_ORDER> FastIndex;
    RdpHandlerList<FAST_GLYPH_ORDER> FastGlyph;
    RdpHandlerList<POLYGON_SC_ORDER> PolygonSC;
    RdpHandlerList<POLYGON_CB_ORDER> PolygonCB;
    RdpHandlerList<ELLIPSE_SC_ORDER> EllipseSC;
    RdpHandlerList<ELLIPSE_CB_ORDER> EllipseCB;

    RdpHandlerList<CACHE_BITMAP_ORDER> CacheBitmap;
    RdpHandlerList<CACHE_BITMAP_V2_ORDER> CacheBitmapV2;
    RdpHandlerList<CACHE_BITMAP_V3_ORDER> CacheBitmapV3;
    RdpHandlerList<CACHE_COLOR_TABLE_ORDER> CacheColorTable;
    RdpHandlerList<CACHE_GLYPH_ORDER> CacheGlyph;
    RdpHandlerList<CACHE_GLYPH_V2_ORDER> CacheGlyphV2;
    RdpHandlerList<CACHE_BRUSH_ORDER> CacheBrush;
    RdpHandlerList<CREATE_OFFSCREEN_BITMAP_ORDER> CreateOffscreenBitmap;
    RdpHandlerList<SWITCH_SURFACE_ORDER> SwitchSurface;

    RdpPointerTable pointer;
    WindowOrderHandlers window;
    RdpGraphicsRegistry graphics; // installed by the GDI

    RdpOrderInfo orderInfo; // the primary-order state that carries from order to order
    RdpPrimaryOrders primary; // the last record of each primary order, the base of the next delta
    bool glyphV2 = false; // the server encodes Cache Glyph in revision 2
    bool frameMarkers = false; // frame markers seen: each end is acknowledged
    uint32_t multifragMaxRequestSize = 0xFFFF * 64;
    RdpUpdateStats stats;
    // Sees every body the readers below are handed, before they parse it (kind 0 fast-path, 1 slow-path update,
    // 2 slow-path pointer): replayed in order into a fresh object, the bodies rebuild the session's drawing.
    std::function<void(uint8_t kind, const uint8_t* data, size_t length)> recorder;
    BulkDecompressor bulk {};
    BulkDecompressor channelBulk {}; // virtual channels have their own history

    // Everything an activation starts over with, at a new connection and at every reactivation alike: the primary
    // order history, fragments, the frame-marker mode. The caches stay.
    void reset();

    // A slow-path update body (after the share data header): updateType and its update. False when malformed.
    bool recvSlowPathUpdate(const uint8_t* data, size_t length);
    // A slow-path pointer body (messageType, pad, the pointer).
    bool recvSlowPathPointer(const uint8_t* data, size_t length);
    // The plain bytes of a fast-path output PDU (after the header, length and any signature): its updates,
    // fragments reassembled, payloads decompressed.
    bool recvFastPath(const uint8_t* data, size_t length);
    // The orders of an orders update: count orders in data. False on the first malformed one.
    bool recvOrders(const uint8_t* data, size_t length, uint32_t count);
    // A surface commands run.
    bool recvSurfaceCommands(const uint8_t* data, size_t length);
    bool recvBitmapUpdate(const uint8_t* data, size_t length);
    bool recvPalette(const uint8_t* data, size_t length);

private:
    bool dispatchFastPathUpdate(uint8_t code, const uint8_t* data, size_t length);
    bool recvPointer(uint16_t type, const uint8_t* data, size_t length);
    bool recvPrimaryOrder(const uint8_t* data, size_t length, size_t& used, uint8_t flags);
    bool recvSecondaryOrder(const uint8_t* data, size_t length, size_t& used);
    bool recvAltSecOrder(const uint8_t* data, size_t length, size_t& used, uint8_t flags);

    std::vector<uint8_t> m_fragments;
    int m_fragmentCode = -1;
};

// A recording of the recorder's bodies (each its kind byte, its 32-bit little-endian length, its bytes) handed to
// the readers in order, as the session handed them. false when the last record is cut short.
bool rdp_replay_updates(RdpUpdateObject* update, const uint8_t* data, size_t size);

// What a session's drawing came as, in one line for the log: the bitmap rectangles, the orders by name, the surface
// bits by codec id, the pointers and the compressed PDUs; kinds that never came are left out.
std::string rdp_update_stats_summary(const RdpUpdateStats& stats);

// Pointer mask lengths as MS-RDPBCGR lays them out (scan lines padded to two bytes): false when a length does not
// match width, height and depth, or the pointer passes 384 x 384.
bool rdp_pointer_masks_valid(
    uint32_t width, uint32_t height, uint32_t xorBpp, uint32_t lengthAndMask, uint32_t lengthXorMask);
