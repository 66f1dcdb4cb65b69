// The primary surface every update draws into: 32-bit (B, G, R, X bytes) or 16-bit pixels of the desktop size, the
// palette of 8-bpp sessions, the current drawing target (the primary or an offscreen bitmap), and the area drawn since
// the last time the owner took it. Drawing orders go through the device contexts of Gdi.h.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rdp/codec/ImageCopy.h"
#include "rdp/core/update.h"
#include "rdp/gdi/Gdi.h"

class rdpBitmapCache;
class rdpGlyphCache;
class rdpBrushCache;
class rdpOffscreenCache;
class rdpPaletteCache;
class rdpPointerCache;
class rdpGdi;
class GdiSurfaceBits;
struct ColorConv;

// A bitmap of the caches or an offscreen surface, held in the GDI's pixel format, rows top-down, with a device
// context over those pixels once attached.
class GdiBitmapObject : public RdpBitmapBase {
public:
    ~GdiBitmapObject() override;
    void newBitmap(rdpContext*) override { attach(); }
    void freeBitmap(rdpContext*) override { release(); }
    // A source copy of (left, top, right, bottom), inclusive, onto the owner's primary surface.
    void paint(rdpContext*) override;
    // Decoded (interleaved RLE or planar when compressed, else bottom-up rows) and converted; on failure the
    // bitmap keeps no pixels.
    void decompress(rdpContext* context, const uint8_t* bytes, uint32_t w, uint32_t h, uint32_t bitsPerPixel,
        uint32_t byteCount, bool isCompressed) override;
    // The owner draws on its primary surface again (primary set) or on this bitmap.
    void setSurface(rdpContext*, bool primary) override;
    bool decode(const uint8_t* bytes, uint32_t w, uint32_t h, uint32_t bitsPerPixel, uint32_t byteCount,
        bool isCompressed, const uint8_t* palette);
    // A zeroed w x h surface; false without memory or for an empty size.
    bool allocate(uint32_t w, uint32_t h);
    // The device context over the pixels (made on first use); null without pixels.
    GdiDC* attach();
    void release();

    GdiDC* dc = nullptr;
    GdiBitmap* surface = nullptr; // does not own data
    uint32_t format = kRdpFormatXRGB32; // of the pixels: the GDI's buffer's
    rdpGdi* owner = nullptr; // the GDI whose registry made it, for paint, set-surface and the palette
};

// A cached glyph: its 1-bpp rows expanded to a byte mask selected into a 1-byte device context.
class GdiGlyphObject : public RdpGlyphBase {
public:
    explicit GdiGlyphObject(rdpGdi* owner)
        : m_owner(owner)
    {
    }
    ~GdiGlyphObject() override;
    void newGlyph(rdpContext*) override;
    // The mask's set pixels take the drawing target's text colour at (x, y).
    void draw(rdpContext*, int32_t x, int32_t y) override;

    GdiDC* dc = nullptr;
    GdiBitmap* mask = nullptr;

private:
    rdpGdi* m_owner;
};

// The caches the GDI's handlers consult; any may be null, and the orders needing it are then dropped.
struct rdpGdiCaches {
    rdpBitmapCache* bitmap = nullptr;
    rdpGlyphCache* glyph = nullptr;
    rdpBrushCache* brush = nullptr;
    rdpOffscreenCache* offscreen = nullptr;
    rdpPaletteCache* palette = nullptr;
    rdpPointerCache* pointer = nullptr;
};

// A rectangle of a fill: left, top, width, height.
struct GdiSpan {
    int32_t x, y, width, height;
};

// What the glyph-string engine draws: one GlyphIndex, FastIndex or FastGlyph order after its rectangles are
// settled.
struct GdiGlyphString {
    uint32_t cacheId, flAccel, ulCharInc, backColor, foreColor;
    int32_t x, y;
    int32_t bkX, bkY, bkWidth, bkHeight;
    int32_t opX, opY, opWidth, opHeight;
    const uint8_t* data;
    uint32_t length;
};

// The flag word a GDI is made with: alpha, red and blue exchanged, 5-5-5, and the buffer depths asked for.
enum : uint32_t {
    kGdiFlagAlpha = 1,
    kGdiFlagExchange = 2,
    kGdiFlag555 = 4,
    kGdiFlag16 = 8,
    kGdiFlag24 = 16,
    kGdiFlag32 = 32,
};

// The buffer a session of colourDepth gets for flags: its bits and bytes per pixel and format word (a 24-bit buffer
// keeps the 32-bit word). false for the 24-bit buffer, which the raster layer cannot draw.
bool gdi_buffer_layout(
    uint32_t colourDepth, uint32_t flags, uint32_t* bitsPerPixel, uint32_t* bytesPerPixel, uint32_t* format);

class rdpGdi {
public:
    // A 32-bit buffer.
    rdpGdi(uint32_t width, uint32_t height);
    // The buffer of gdi_buffer_layout for the session's depth and the flags; 24 bits become 32.
    rdpGdi(uint32_t width, uint32_t height, uint32_t colourDepth, uint32_t flags);
    ~rdpGdi();
    rdpGdi(const rdpGdi&) = delete;
    rdpGdi& operator=(const rdpGdi&) = delete;

    // Subscribes to the update object's bitmap, palette, bounds, resize, surface-bits and drawing-order lists, the
    // cache orders of the caches given and the graphics registry.
    void registerUpdateCallbacks(RdpUpdateObject* update, const rdpGdiCaches& caches);
    void registerUpdateCallbacks(RdpUpdateObject* update, rdpBitmapCache* cache = nullptr);

    // Cache orders. Each fails (nothing stored, counted in refused) beyond the budgets the client advertised.
    bool cacheBitmap(rdpBitmapCache* cache, const CACHE_BITMAP_ORDER* order);
    bool cacheBitmapV2(rdpBitmapCache* cache, const CACHE_BITMAP_V2_ORDER* order);
    bool cacheBitmapV3(rdpBitmapCache* cache, const CACHE_BITMAP_V3_ORDER* order);
    bool cacheGlyph(rdpGlyphCache* cache, uint32_t cacheId, const GLYPH_DATA& glyph);
    bool cacheBrush(rdpBrushCache* cache, const CACHE_BRUSH_ORDER* order);
    bool cacheColorTable(rdpPaletteCache* cache, const CACHE_COLOR_TABLE_ORDER* order);
    bool createOffscreenBitmap(rdpOffscreenCache* cache, const CREATE_OFFSCREEN_BITMAP_ORDER* order);
    void switchSurface(rdpOffscreenCache* cache, const SWITCH_SURFACE_ORDER* order);

    // Primary orders on the drawing target, clipped to the bounds and the target. false when dropped (a missing
    // cached object, an unknown brush style or raster operation).
    bool memBlt(rdpBitmapCache* cache, const MEMBLT_ORDER* order, rdpOffscreenCache* offscreen = nullptr);
    bool mem3Blt(rdpBitmapCache* cache, rdpBrushCache* brushes, const MEM3BLT_ORDER* order,
        rdpOffscreenCache* offscreen = nullptr);
    bool dstBlt(const DSTBLT_ORDER* order);
    bool patBlt(const PATBLT_ORDER* order, rdpBrushCache* brushes = nullptr);
    bool scrBlt(const SCRBLT_ORDER* order);
    void opaqueRect(const OPAQUE_RECT_ORDER* order);
    void multiOpaqueRect(const MULTI_OPAQUE_RECT_ORDER* order);
    bool multiDstBlt(const MULTI_DSTBLT_ORDER* order);
    bool multiPatBlt(const MULTI_PATBLT_ORDER* order, rdpBrushCache* brushes = nullptr);
    bool multiScrBlt(const MULTI_SCRBLT_ORDER* order);
    bool lineTo(const LINE_TO_ORDER* order);
    bool polyline(const POLYLINE_ORDER* order);
    // Filled polygons (alternate or winding rule) and ellipses (filled, or outlined for a fill mode of 0) with the
    // line's drawing mode over a solid or pattern brush.
    bool polygonSC(const POLYGON_SC_ORDER* order);
    bool polygonCB(const POLYGON_CB_ORDER* order, rdpBrushCache* brushes = nullptr);
    bool ellipseSC(const ELLIPSE_SC_ORDER* order);
    bool ellipseCB(const ELLIPSE_CB_ORDER* order, rdpBrushCache* brushes = nullptr);
    bool glyphIndex(rdpGlyphCache* cache, const GLYPH_INDEX_ORDER* order);
    bool fastIndex(rdpGlyphCache* cache, const FAST_INDEX_ORDER* order);
    bool fastGlyph(rdpGlyphCache* cache, const FAST_GLYPH_ORDER* order);
    // The glyph-string engine: paints the opaque rectangle, walks the string with its fragments and spacing, draws
    // the glyphs found. A string that ends inside an entry stops there.
    void drawGlyphString(rdpGlyphCache* cache, const GdiGlyphString& string);

    void setBounds(const RdpBounds* bounds);
    // Each rectangle decoded (compressed: interleaved RLE or planar; else bottom-up rows), converted and clipped to
    // the surface. Returns the rectangles drawn; a refused one draws nothing and is counted in refused.
    uint32_t bitmapUpdate(const RdpBitmapUpdate* update);
    // Uncompressed surface bits (bottom-up rows at the command's depth) onto the primary; other codecs are logged
    // and dropped, as is a command whose length is not width x height x bytes per pixel.
    bool surfaceBits(const RdpSurfaceBits* command);
    void palette(const RdpPaletteUpdate* update);
    // New desktop size: the surface is cleared and becomes the drawing target again. The same size changes nothing.
    void resize(uint32_t width, uint32_t height);

    // The device context orders draw into, and the primary's.
    GdiDC* target() const;
    GdiDC* primaryDC() const { return m_primaryDC; }
    void setTarget(GdiBitmapObject* offscreen) { m_drawing = offscreen; }
    GdiBitmapObject* offscreenTarget() const { return m_drawing; }
    // A colour of the session's depth as the DC's 0xRRGGBB.
    uint32_t sessionColour(uint32_t colour) const;
    // The RemoteFX and NSCodec decoders of surface bits and cached bitmaps, made on first use.
    GdiSurfaceBits& codecs();

    uint32_t width = 0, height = 0;
    uint32_t bytesPerPixel = 4;
    uint32_t format = kRdpFormatXRGB32; // of primary
    uint32_t stride;
    std::vector<uint8_t> primary;
    uint8_t paletteBGRX[1024] = {};
    uint32_t refused = 0;
    uint32_t sessionBpp = 32; // for cached bitmaps that give none
    uint32_t savedTextColour = 0;
    bool hasBounds = false;
    RdpBounds bounds {};
    // Union of what was drawn; empty when invalidRight <= invalidLeft.
    int32_t invalidLeft = 0, invalidTop = 0, invalidRight = 0, invalidBottom = 0;
    // Per-cache hits of the lookups orders made, for the statistics.
    uint32_t bitmapHits = 0, glyphHits = 0, brushHits = 0, offscreenHits = 0;

private:
    // A revision-3 cached bitmap in RemoteFX or NSCodec, or with the id that leaves a bitmap as it is.
    bool cacheCodecBitmap(rdpBitmapCache* cache, const CACHE_BITMAP_V3_ORDER* order);
    std::unique_ptr<GdiSurfaceBits> m_codecs;
    bool drawRectangle(const RdpBitmapData& data);
    void invalidate(int32_t x, int32_t y, int32_t w, int32_t h);
    // Folds what the primary DC recorded into the union and empties its record.
    void takeInvalid();
    void applyClip(GdiDC* dc) const;
    GdiBrush* makeBrush(const RdpBrush& brush, uint32_t backColor, uint32_t foreColor, bool hatchAllowed);
    bool resolveBrush(rdpBrushCache* brushes, const RdpBrush& in, RdpBrush& out, uint8_t* pattern);
    GdiDC* bitmapSource(rdpBitmapCache* cache, rdpOffscreenCache* offscreen, uint32_t cacheId, uint32_t index);
    bool drawPatBlt(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rop, const RdpBrush& brush, uint32_t backColor,
        uint32_t foreColor);
    bool fillSpans(const GdiSpan* spans, size_t count, uint32_t rop3, const RdpBrush& brush, uint32_t backColor,
        uint32_t foreColor);
    void glyphEntry(rdpGlyphCache* cache, const GdiGlyphString& string, const uint8_t* bytes, uint32_t length,
        uint32_t& i, int32_t& x, int32_t& y, bool& ended);

    GdiDC* m_primaryDC = nullptr;
    GdiBitmap* m_primaryBitmap = nullptr; // over primary, not owning it
    GdiBitmapObject* m_drawing = nullptr; // offscreen target, owned by the offscreen cache
    ColorConv* m_clrconv = nullptr;
};

// The six hatch patterns, eight rows of eight bits each (most significant bit leftmost).
extern const uint8_t kGdiHatchPatterns[6][8];
