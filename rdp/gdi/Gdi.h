// A small raster GDI in the manner of Windows: device contexts with a selected bitmap, brush, pen and clip, and
// for the primary surface a window record of invalid rectangles. Plain heap records, each starting with its
// object type, created and deleted through the functions below; drawing runs on the session's update thread.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint8_t {
    kGdiObjectBitmap = 0,
    kGdiObjectPen = 1,
    kGdiObjectPalette = 2,
    kGdiObjectBrush = 3,
    kGdiObjectRegion = 4,
};

enum : uint32_t { kGdiBrushSolid = 0, kGdiBrushHatched = 2, kGdiBrushPattern = 3 };

// Binary raster operations (drawing modes) of lines.
enum : uint32_t {
    kGdiR2Black = 1,
    kGdiR2NotMergePen,
    kGdiR2MaskNotPen,
    kGdiR2NotCopyPen,
    kGdiR2MaskPenNot,
    kGdiR2Not,
    kGdiR2XorPen,
    kGdiR2NotMaskPen,
    kGdiR2MaskPen,
    kGdiR2NotXorPen,
    kGdiR2Nop,
    kGdiR2MergeNotPen,
    kGdiR2CopyPen,
    kGdiR2MergePenNot,
    kGdiR2MergePen,
    kGdiR2White,
};

// Ternary raster operations: the full 32-bit codes; the third byte is the truth table over P, S and D.
enum : uint32_t {
    kGdiBlackness = 0x00000042,
    kGdiSPna = 0x000C0324,
    kGdiNotSrcErase = 0x001100A6,
    kGdiDSna = 0x00220326,
    kGdiNotSrcCopy = 0x00330008,
    kGdiSrcErase = 0x00440328,
    kGdiDstInvert = 0x00550009,
    kGdiPatInvert = 0x005A0049,
    kGdiSrcInvert = 0x00660046,
    kGdiPDSxxn = 0x00690145,
    kGdiSrcAnd = 0x008800C6,
    kGdiDPa = 0x00A000C9,
    kGdiPDxn = 0x00A50065,
    kGdiSPDSxax = 0x00AC0744,
    kGdiPSDPxax = 0x00B8074A,
    kGdiMergePaint = 0x00BB0226,
    kGdiMergeCopy = 0x00C000CA,
    kGdiSrcCopy = 0x00CC0020,
    kGdiDSPDxax = 0x00E20746,
    kGdiSrcPaint = 0x00EE0086,
    kGdiPatCopy = 0x00F00021,
    kGdiPatPaint = 0x00FB0A09,
    kGdiWhiteness = 0x00FF0062,
};

struct GdiObject {
    uint8_t objectType;
};

struct GdiBitmap : GdiObject {
    uint32_t bytesPerPixel;
    uint32_t bitsPerPixel;
    uint32_t width;
    uint32_t height;
    uint32_t scanline;
    uint8_t* data; // owned, std::malloc'ed; rows top-down
};

struct GdiRegion : GdiObject {
    int32_t x, y, width, height;
    uint32_t null; // 1: no region
};

struct GdiRect {
    int32_t left, top, right, bottom; // inclusive
};

struct GdiPen : GdiObject {
    uint32_t style;
    uint32_t width;
    int32_t posX, posY;
    uint32_t colour;
};

struct GdiBrush : GdiObject {
    uint32_t style;
    GdiBitmap* pattern; // styles 2 and 3, in the destination's depth
    uint32_t colour; // style 0
    // The destination pixel at which pattern pixel (0, 0) lies; pixel (x, y) reads ((x - originX) mod w,
    // (y - originY) mod h), so that neighbouring fills join without seams.
    int32_t originX, originY;
};

struct GdiWindow {
    int32_t capacity;
    int32_t count;
    GdiRegion* invalid; // bounding box of the recorded rectangles
    GdiRegion* rectangles;
};

struct GdiDC {
    GdiObject* selectedObject;
    uint32_t bytesPerPixel;
    uint32_t bitsPerPixel;
    uint32_t backgroundColour;
    uint32_t textColour;
    GdiBrush* brush;
    GdiRegion* clip;
    GdiPen* pen;
    GdiWindow* window;
    uint32_t drawMode;
    uint32_t backgroundMode;
    uint32_t alpha;
    uint32_t exchange;
    uint32_t rgb555;
};

// Device contexts and objects. Creators return null when memory cannot be had.
GdiDC* gdi_create_dc();
GdiDC* gdi_create_compatible_dc(const GdiDC* dc);
// A window record of 32 entries with an empty bounding region, for the primary surface's DC.
GdiWindow* gdi_create_window();
GdiBitmap* gdi_create_bitmap(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint8_t* data);
GdiBitmap* gdi_create_compatible_bitmap(const GdiDC* dc, uint32_t width, uint32_t height);
GdiObject* gdi_select_object(GdiDC* dc, GdiObject* object);
int gdi_delete_object(GdiObject* object);
int gdi_delete_dc(GdiDC* dc);
GdiBrush* gdi_create_solid_brush(uint32_t colour);
GdiBrush* gdi_create_pattern_brush(GdiBitmap* pattern);
GdiBrush* gdi_create_hatch_brush(GdiBitmap* pattern);
GdiPen* gdi_create_pen(uint32_t style, uint32_t width, uint32_t colour);
uint32_t gdi_pen_color(const GdiPen* pen);
void gdi_move_to(GdiDC* dc, int32_t x, int32_t y, int32_t* previousX, int32_t* previousY);

uint32_t gdi_set_rop2(GdiDC* dc, uint32_t mode);
uint32_t gdi_set_bk_mode(GdiDC* dc, uint32_t mode);
uint32_t gdi_set_bk_color(GdiDC* dc, uint32_t colour);
uint32_t gdi_set_text_color(GdiDC* dc, uint32_t colour);

// Pixel addressing of the selected bitmap; null (after a log line) outside it.
uint8_t* gdi_get_bitmap_pointer(const GdiDC* dc, int32_t x, int32_t y);
// The brush pixel for destination pixel (x, y): a pattern pixel of a hatched or pattern brush, else the address
// of the DC's text colour.
const uint8_t* gdi_brush_pointer(const GdiDC* dc, int32_t x, int32_t y);

uint32_t gdi_color_to_argb(const GdiDC* dc, uint32_t colour);
uint16_t gdi_color_to_rgb16(const GdiDC* dc, uint32_t colour);

// Regions, clipping and invalidation.
GdiRegion* gdi_create_rect_rgn(int32_t left, int32_t top, int32_t right, int32_t bottom);
void gdi_set_rgn(GdiRegion* region, int32_t x, int32_t y, int32_t width, int32_t height);
void gdi_set_clip_rgn(GdiDC* dc, int32_t x, int32_t y, int32_t width, int32_t height);
void gdi_set_null_clip_rgn(GdiDC* dc);
GdiRect gdi_crgn_to_rect(int32_t x, int32_t y, int32_t width, int32_t height);
void gdi_rect_to_crgn(const GdiRect& rect, int32_t* x, int32_t* y, int32_t* width, int32_t* height);
GdiRect gdi_rgn_to_rect(const GdiRegion* region);
// 1 when something of the rectangle stays visible; the rectangle (and the source position, when given) clipped.
int gdi_clip_coords(
    const GdiDC* dc, int32_t* x, int32_t* y, int32_t* width, int32_t* height, int32_t* srcX, int32_t* srcY);
int gdi_copy_overlap(int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcX, int32_t srcY);
int gdi_invalidate_region(GdiDC* dc, int32_t x, int32_t y, int32_t width, int32_t height);

// Drawing, dispatched by the DC's depth (8, 15/16, 32; 1 and 24 draw nothing and give 0). 0 done or nothing to
// draw, 1 failed (unknown code, a source needed and missing).
int gdi_bit_blt(GdiDC* dc, int32_t x, int32_t y, int32_t width, int32_t height, GdiDC* srcDC, int32_t xSrc,
    int32_t ySrc, uint32_t rop);
int gdi_pat_blt(GdiDC* dc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t rop);
// The 32-bit code of a ternary raster operation index (the bRop of drawing orders): the standard code where this
// table knows it, else the index alone in bits 16-23. BitBlt and PatBlt draw every code it gives, the named ones
// directly and the others from their truth tables.
uint32_t gdi_rop3_code(uint32_t rop3);
int gdi_fill_rect(GdiDC* dc, const GdiRect* rect, const GdiBrush* brush);
// A line from the pen's position to (x, y), end point excluded, with the DC's drawing mode; 1. The pen stays.
int gdi_line_to(GdiDC* dc, int32_t x, int32_t y);
