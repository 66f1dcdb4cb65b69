// The parsed drawing-order records of MS-RDPEGDI with the parser's field names: primary orders (delta-encoded
// against the previous order of the same type), secondary cache orders and the alternate secondary orders the
// client takes. The caches write the resolved bitmap and brush pattern into a record.
#pragma once

#include <cstddef>
#include <cstdint>

enum RdpPrimaryOrderType : uint8_t {
    ORDER_TYPE_DSTBLT = 0x00,
    ORDER_TYPE_PATBLT = 0x01,
    ORDER_TYPE_SCRBLT = 0x02,
    ORDER_TYPE_DRAW_NINE_GRID = 0x07,
    ORDER_TYPE_MULTI_DRAW_NINE_GRID = 0x08,
    ORDER_TYPE_LINE_TO = 0x09,
    ORDER_TYPE_OPAQUE_RECT = 0x0A,
    ORDER_TYPE_SAVE_BITMAP = 0x0B,
    ORDER_TYPE_MEMBLT = 0x0D,
    ORDER_TYPE_MEM3BLT = 0x0E,
    ORDER_TYPE_MULTI_DSTBLT = 0x0F,
    ORDER_TYPE_MULTI_PATBLT = 0x10,
    ORDER_TYPE_MULTI_SCRBLT = 0x11,
    ORDER_TYPE_MULTI_OPAQUE_RECT = 0x12,
    ORDER_TYPE_FAST_INDEX = 0x13,
    ORDER_TYPE_POLYGON_SC = 0x14,
    ORDER_TYPE_POLYGON_CB = 0x15,
    ORDER_TYPE_POLYLINE = 0x16,
    ORDER_TYPE_FAST_GLYPH = 0x18,
    ORDER_TYPE_ELLIPSE_SC = 0x19,
    ORDER_TYPE_ELLIPSE_CB = 0x1A,
    ORDER_TYPE_GLYPH_INDEX = 0x1B,
};

enum RdpSecondaryOrderType : uint8_t {
    ORDER_TYPE_BITMAP_UNCOMPRESSED = 0x00,
    ORDER_TYPE_CACHE_COLOR_TABLE = 0x01,
    ORDER_TYPE_CACHE_BITMAP_COMPRESSED = 0x02,
    ORDER_TYPE_CACHE_GLYPH = 0x03,
    ORDER_TYPE_BITMAP_UNCOMPRESSED_V2 = 0x04,
    ORDER_TYPE_BITMAP_COMPRESSED_V2 = 0x05,
    ORDER_TYPE_CACHE_BRUSH = 0x07,
    ORDER_TYPE_BITMAP_COMPRESSED_V3 = 0x08,
};

enum RdpAltSecOrderType : uint8_t {
    ORDER_TYPE_SWITCH_SURFACE = 0x00,
    ORDER_TYPE_CREATE_OFFSCREEN_BITMAP = 0x01,
    ORDER_TYPE_FRAME_MARKER = 0x0D,
};

// The MS-RDPEGDI name of an order type, or null for an unknown one.
const char* rdp_primary_order_name(uint8_t type);
const char* rdp_secondary_order_name(uint8_t type);
const char* rdp_altsec_order_name(uint8_t type);

inline constexpr size_t kMaxDeltaRects = 45;
inline constexpr size_t kMaxDeltaPoints = 32;

struct RdpOrderInfo {
    uint32_t orderType = ORDER_TYPE_PATBLT; // a session starts with PatBlt as the last order
    uint32_t fieldFlags = 0;
    int32_t boundLeft = 0, boundTop = 0, boundRight = 0, boundBottom = 0;
    bool deltaCoordinates = false;
};

struct RdpBrush {
    int32_t x, y;
    uint32_t bpp, style, hatch, index;
    uint8_t* data; // points at p8x8 or a cache's pattern
    uint8_t p8x8[8];
};

struct DELTA_RECT {
    int32_t left, top, width, height;
};

struct DELTA_POINT {
    int32_t x, y;
};

struct DSTBLT_ORDER {
    int32_t nLeftRect, nTopRect, nWidth, nHeight;
    uint32_t bRop;
};

struct PATBLT_ORDER {
    int32_t nLeftRect, nTopRect, nWidth, nHeight;
    uint32_t bRop, backColor, foreColor;
    RdpBrush brush;
};

struct SCRBLT_ORDER {
    int32_t nLeftRect, nTopRect, nWidth, nHeight;
    uint32_t bRop;
    int32_t nXSrc, nYSrc;
};

struct OPAQUE_RECT_ORDER {
    int32_t nLeftRect, nTopRect, nWidth, nHeight;
    uint32_t color;
};

struct DRAW_NINE_GRID_ORDER {
    int32_t srcLeft, srcTop, srcRight, srcBottom;
    uint32_t bitmapId;
};

struct MULTI_DRAW_NINE_GRID_ORDER {
    int32_t srcLeft, srcTop, srcRight, srcBottom;
    uint32_t bitmapId, nDeltaEntries, cbData;
    DELTA_RECT rectangles[kMaxDeltaRects + 1]; // from slot 1 on
};

struct MULTI_DSTBLT_ORDER {
    int32_t nLeftRect, nTopRect, nWidth, nHeight;
    uint32_t bRop, numRectangles, cbData;
    DELTA_RECT rectangles[kMaxDeltaRects + 1];
};

struct MULTI_PATBLT_ORDER {
    int32_t nLeftRect, nTopRect, nWidth, nHeight;
    uint32_t bRop, backColor, foreColor;
    RdpBrush brush;
    uint32_t numRectangles, cbData;
    DELTA_RECT rectangles[kMaxDeltaRects + 1];
};

struct MULTI_SCRBLT_ORDER {
    int32_t nLeftRect, nTopRect, nWidth, nHeight;
    uint32_t bRop;
    int32_t nXSrc, nYSrc;
    uint32_t numRectangles, cbData;
    DELTA_RECT rectangles[kMaxDeltaRects + 1];
};

struct MULTI_OPAQUE_RECT_ORDER {
    int32_t nLeftRect, nTopRect, nWidth, nHeight;
    uint32_t color, numRectangles, cbData;
    DELTA_RECT rectangles[kMaxDeltaRects + 1];
};

struct LINE_TO_ORDER {
    uint32_t backMode;
    int32_t nXStart, nYStart, nXEnd, nYEnd;
    uint32_t backColor, bRop2, penStyle, penWidth, penColor;
};

struct POLYLINE_ORDER {
    int32_t xStart, yStart;
    uint32_t bRop2, brushCacheEntry, penColor, numDeltaEntries, cbData;
    DELTA_POINT points[kMaxDeltaPoints];
};

struct MEMBLT_ORDER {
    uint32_t cacheId, colorIndex;
    int32_t nLeftRect, nTopRect, nWidth, nHeight;
    uint32_t bRop;
    int32_t nXSrc, nYSrc;
    uint32_t cacheIndex;
    void* bitmap; // resolved by the bitmap cache
};

struct MEM3BLT_ORDER {
    uint32_t cacheId, colorIndex;
    int32_t nLeftRect, nTopRect, nWidth, nHeight;
    uint32_t bRop;
    int32_t nXSrc, nYSrc;
    uint32_t backColor, foreColor;
    RdpBrush brush;
    uint32_t cacheIndex;
    void* bitmap;
};

struct SAVE_BITMAP_ORDER {
    uint32_t savedBitmapPosition;
    int32_t nLeftRect, nTopRect, nRightRect, nBottomRect;
    uint32_t operation;
};

struct GLYPH_INDEX_ORDER {
    uint32_t cacheId, flAccel, ulCharInc, fOpRedundant, backColor, foreColor;
    int32_t bkLeft, bkTop, bkRight, bkBottom, opLeft, opTop, opRight, opBottom;
    RdpBrush brush;
    int32_t x, y;
    uint32_t cbData;
    uint8_t data[256];
};

struct FAST_INDEX_ORDER {
    uint32_t cacheId, flAccel, ulCharInc, backColor, foreColor;
    int32_t bkLeft, bkTop, bkRight, bkBottom, opLeft, opTop, opRight, opBottom;
    int32_t x, y;
    uint32_t cbData;
    uint8_t data[256];
};

// Glyph data a FastGlyph or Cache Glyph order carries. A new glyph object takes over aj (std::malloc) by setting
// it to null in the record, which is the parser's own; whatever is left is freed after the handlers.
struct GLYPH_DATA {
    uint32_t cacheIndex;
    int32_t x, y;
    uint32_t cx, cy, cb;
    uint8_t* aj;
};

struct FAST_GLYPH_ORDER {
    uint32_t cacheId, flAccel, ulCharInc, backColor, foreColor;
    int32_t bkLeft, bkTop, bkRight, bkBottom, opLeft, opTop, opRight, opBottom;
    int32_t x, y;
    uint32_t cbData;
    uint8_t data[256];
    GLYPH_DATA glyphData; // cb 0 when the order only names a cached glyph
};

struct POLYGON_SC_ORDER {
    int32_t xStart, yStart;
    uint32_t bRop2, fillMode, brushColor, numPoints, cbData;
    DELTA_POINT points[kMaxDeltaPoints];
};

struct POLYGON_CB_ORDER {
    int32_t xStart, yStart;
    uint32_t bRop2, fillMode, backColor, foreColor;
    RdpBrush brush;
    uint32_t numPoints, cbData;
    DELTA_POINT points[kMaxDeltaPoints];
};

struct ELLIPSE_SC_ORDER {
    int32_t leftRect, topRect, rightRect, bottomRect;
    uint32_t bRop2, fillMode, color;
};

struct ELLIPSE_CB_ORDER {
    int32_t leftRect, topRect, rightRect, bottomRect;
    uint32_t bRop2, fillMode, backColor, foreColor;
    RdpBrush brush;
};

// The last record of each primary order type.
struct RdpPrimaryOrders {
    DSTBLT_ORDER dstblt;
    PATBLT_ORDER patblt;
    SCRBLT_ORDER scrblt;
    OPAQUE_RECT_ORDER opaqueRect;
    DRAW_NINE_GRID_ORDER drawNineGrid;
    MULTI_DRAW_NINE_GRID_ORDER multiDrawNineGrid;
    MULTI_DSTBLT_ORDER multiDstblt;
    MULTI_PATBLT_ORDER multiPatblt;
    MULTI_SCRBLT_ORDER multiScrblt;
    MULTI_OPAQUE_RECT_ORDER multiOpaqueRect;
    LINE_TO_ORDER lineTo;
    POLYLINE_ORDER polyline;
    MEMBLT_ORDER memblt;
    MEM3BLT_ORDER mem3blt;
    SAVE_BITMAP_ORDER saveBitmap;
    GLYPH_INDEX_ORDER glyphIndex;
    FAST_INDEX_ORDER fastIndex;
    FAST_GLYPH_ORDER fastGlyph;
    POLYGON_SC_ORDER polygonSC;
    POLYGON_CB_ORDER polygonCB;
    ELLIPSE_SC_ORDER ellipseSC;
    ELLIPSE_CB_ORDER ellipseCB;
};

struct CACHE_BITMAP_ORDER {
    uint32_t cacheId, bitmapBpp, bitmapWidth, bitmapHeight, bitmapLength, cacheIndex;
    bool compressed;
    const uint8_t* bitmapDataStream;
    void* bitmap;
};

struct CACHE_BITMAP_V2_ORDER {
    uint32_t cacheId, flags, key1, key2, bitmapBpp, bitmapWidth, bitmapHeight, bitmapLength, cacheIndex;
    bool compressed;
    const uint8_t* bitmapDataStream;
    void* bitmap;
};

struct CACHE_BITMAP_V3_ORDER {
    uint32_t cacheId, flags, bpp, cacheIndex, key1, key2;
    struct {
        uint32_t bpp, codecID, width, height, length;
        const uint8_t* data;
    } bitmapData;
    void* bitmap;
};

struct CACHE_COLOR_TABLE_ORDER {
    uint32_t cacheIndex, numberColors;
    uint32_t colorTable[256];
};

struct CACHE_GLYPH_ORDER {
    uint32_t cacheId, cGlyphs;
    GLYPH_DATA glyphData[256];
    uint16_t unicodeCharacters[256];
};

struct CACHE_GLYPH_V2_ORDER {
    uint32_t cacheId, flags, cGlyphs;
    GLYPH_DATA glyphData[256];
    uint16_t unicodeCharacters[256];
};

struct CACHE_BRUSH_ORDER {
    uint32_t index, bpp, cx, cy, style, length;
    bool compressed; // the data is the 2-bit indexed form with its palette
    uint8_t data[256];
};

struct CREATE_OFFSCREEN_BITMAP_ORDER {
    uint32_t id, cx, cy;
    uint32_t cIndices;
    const uint16_t* indices; // the delete list, valid for the call
};

struct SWITCH_SURFACE_ORDER {
    uint32_t bitmapId;
};
