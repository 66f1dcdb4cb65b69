#include <cstdlib>
#include <new>

#include "CvShared/core/NLogger.h"
#include "rdp/gdi/Gdi.h"

namespace {

int32_t positiveRemainder(int64_t value, int64_t modulus)
{
    if (modulus <= 0)
        return 0;
    int64_t r = value % modulus;
    return int32_t(r < 0 ? r + modulus : r);
}

} // namespace

GdiDC* gdi_create_dc()
{
    auto* dc = new (std::nothrow) GdiDC {};
    if (!dc)
        return nullptr;
    dc->bytesPerPixel = 4;
    dc->bitsPerPixel = 32;
    dc->drawMode = kGdiR2Black;
    dc->backgroundMode = 1;
    dc->clip = gdi_create_rect_rgn(0, 0, -1, -1);
    if (!dc->clip) {
        delete dc;
        return nullptr;
    }
    dc->clip->null = 1;
    return dc;
}

GdiDC* gdi_create_compatible_dc(const GdiDC* dc)
{
    GdiDC* copy = gdi_create_dc();
    if (!copy)
        return nullptr;
    copy->bytesPerPixel = dc->bytesPerPixel;
    copy->bitsPerPixel = dc->bitsPerPixel;
    copy->drawMode = dc->drawMode;
    copy->alpha = dc->alpha;
    copy->exchange = dc->exchange;
    copy->rgb555 = dc->rgb555;
    return copy;
}

GdiWindow* gdi_create_window()
{
    auto* window = new (std::nothrow) GdiWindow {};
    if (!window)
        return nullptr;
    window->capacity = 32;
    window->invalid = gdi_create_rect_rgn(0, 0, -1, -1);
    window->rectangles = static_cast<GdiRegion*>(std::calloc(32, sizeof(GdiRegion)));
    if (!window->invalid || !window->rectangles) {
        delete window->invalid;
        std::free(window->rectangles);
        delete window;
        return nullptr;
    }
    window->invalid->null = 1;
    return window;
}

GdiBitmap* gdi_create_bitmap(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint8_t* data)
{
    auto* bitmap = new (std::nothrow) GdiBitmap {};
    if (!bitmap)
        return nullptr;
    bitmap->objectType = kGdiObjectBitmap;
    bitmap->bitsPerPixel = bitsPerPixel;
    bitmap->bytesPerPixel = (bitsPerPixel + 1) / 8;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->scanline = bitmap->bytesPerPixel * width;
    bitmap->data = data;
    return bitmap;
}

GdiBitmap* gdi_create_compatible_bitmap(const GdiDC* dc, uint32_t width, uint32_t height)
{
    size_t size = size_t(width) * height * dc->bytesPerPixel;
    auto* data = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!data)
        return nullptr;
    GdiBitmap* bitmap = gdi_create_bitmap(width, height, dc->bitsPerPixel, data);
    if (!bitmap) {
        std::free(data);
        return nullptr;
    }
    bitmap->bytesPerPixel = dc->bytesPerPixel;
    bitmap->scanline = dc->bytesPerPixel * width;
    return bitmap;
}

GdiObject* gdi_select_object(GdiDC* dc, GdiObject* object)
{
    if (!dc || !object)
        return nullptr;
    GdiObject* previous = nullptr;
    switch (object->objectType) {
    case kGdiObjectBitmap:
    case kGdiObjectRegion:
        previous = dc->selectedObject;
        dc->selectedObject = object;
        break;
    case kGdiObjectPen:
        previous = dc->pen;
        dc->pen = static_cast<GdiPen*>(object);
        break;
    case kGdiObjectBrush:
        previous = dc->brush;
        dc->brush = static_cast<GdiBrush*>(object);
        break;
    default:
        break;
    }
    return previous;
}

int gdi_delete_object(GdiObject* object)
{
    if (!object)
        return 0;
    switch (object->objectType) {
    case kGdiObjectBitmap: {
        auto* bitmap = static_cast<GdiBitmap*>(object);
        std::free(bitmap->data);
        delete bitmap;
        return 1;
    }
    case kGdiObjectPen:
        delete static_cast<GdiPen*>(object);
        return 1;
    case kGdiObjectRegion:
        delete static_cast<GdiRegion*>(object);
        return 1;
    case kGdiObjectBrush: {
        auto* brush = static_cast<GdiBrush*>(object);
        if (brush->style == kGdiBrushPattern && brush->pattern)
            gdi_delete_object(brush->pattern);
        delete brush;
        return 1;
    }
    default:
        // Palettes and unknown records are not ours to interpret; the common header is all we can free.
        delete object;
        return 0;
    }
}

int gdi_delete_dc(GdiDC* dc)
{
    if (!dc)
        return 0;
    if (dc->window) {
        std::free(dc->window->rectangles);
        delete dc->window->invalid;
        delete dc->window;
    }
    delete dc->clip;
    delete dc;
    return 1;
}

static GdiBrush* createBrush(uint32_t style, GdiBitmap* pattern, uint32_t colour)
{
    auto* brush = new (std::nothrow) GdiBrush {};
    if (!brush)
        return nullptr;
    brush->objectType = kGdiObjectBrush;
    brush->style = style;
    brush->pattern = pattern;
    brush->colour = colour;
    return brush;
}

GdiBrush* gdi_create_solid_brush(uint32_t colour)
{
    return createBrush(kGdiBrushSolid, nullptr, colour);
}
GdiBrush* gdi_create_pattern_brush(GdiBitmap* pattern)
{
    return createBrush(kGdiBrushPattern, pattern, 0);
}
GdiBrush* gdi_create_hatch_brush(GdiBitmap* pattern)
{
    return createBrush(kGdiBrushHatched, pattern, 0);
}

GdiPen* gdi_create_pen(uint32_t style, uint32_t width, uint32_t colour)
{
    auto* pen = new (std::nothrow) GdiPen {};
    if (!pen)
        return nullptr;
    pen->objectType = kGdiObjectPen;
    pen->style = style;
    pen->width = width;
    pen->colour = colour;
    return pen;
}

uint32_t gdi_pen_color(const GdiPen* pen)
{
    return pen->colour;
}

void gdi_move_to(GdiDC* dc, int32_t x, int32_t y, int32_t* previousX, int32_t* previousY)
{
    if (!dc || !dc->pen)
        return;
    if (previousX)
        *previousX = dc->pen->posX;
    if (previousY)
        *previousY = dc->pen->posY;
    dc->pen->posX = x;
    dc->pen->posY = y;
}

uint32_t gdi_set_rop2(GdiDC* dc, uint32_t mode)
{
    uint32_t previous = dc->drawMode;
    if (mode >= 1 && mode <= 16)
        dc->drawMode = mode;
    return previous;
}

uint32_t gdi_set_bk_mode(GdiDC* dc, uint32_t mode)
{
    dc->backgroundMode = mode == 1 || mode == 2 ? mode : 1;
    return 0;
}

uint32_t gdi_set_bk_color(GdiDC* dc, uint32_t colour)
{
    uint32_t previous = dc->backgroundColour;
    dc->backgroundColour = colour;
    return previous;
}

uint32_t gdi_set_text_color(GdiDC* dc, uint32_t colour)
{
    uint32_t previous = dc->textColour;
    dc->textColour = colour;
    return previous;
}

uint8_t* gdi_get_bitmap_pointer(const GdiDC* dc, int32_t x, int32_t y)
{
    const auto* bitmap = static_cast<const GdiBitmap*>(dc->selectedObject);
    if (!bitmap || bitmap->objectType != kGdiObjectBitmap)
        return nullptr;
    if (x < 0 || y < 0 || uint32_t(x) >= bitmap->width || uint32_t(y) >= bitmap->height) {
        NLog("freerdp.gdi", nullptr, kNLogDebug,
            "gdi_get_bitmap_pointer: requesting invalid pointer: (%d,%d) in %dx%d\n", x, y, int32_t(bitmap->width),
            int32_t(bitmap->height));
        return nullptr;
    }
    return bitmap->data + (size_t(y) * bitmap->width + size_t(x)) * dc->bytesPerPixel;
}

const uint8_t* gdi_brush_pointer(const GdiDC* dc, int32_t x, int32_t y)
{
    const GdiBrush* brush = dc->brush;
    if (brush && (brush->style == kGdiBrushHatched || brush->style == kGdiBrushPattern) && brush->pattern) {
        const GdiBitmap* pattern = brush->pattern;
        int32_t i = positiveRemainder(int64_t(x) - brush->originX, pattern->width);
        int32_t j = positiveRemainder(int64_t(y) - brush->originY, pattern->height);
        return pattern->data + size_t(j) * pattern->scanline + size_t(i) * pattern->bytesPerPixel;
    }
    return reinterpret_cast<const uint8_t*>(&dc->textColour);
}

uint32_t gdi_color_to_argb(const GdiDC* dc, uint32_t colour)
{
    if (dc->exchange)
        colour = (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
    return (colour & 0x00FFFFFF) | 0xFF000000u;
}

uint16_t gdi_color_to_rgb16(const GdiDC* dc, uint32_t colour)
{
    uint32_t high = colour >> 16 & 0xFF, middle = colour >> 8 & 0xFF, low = colour & 0xFF;
    if (dc->exchange) {
        uint32_t t = high;
        high = low;
        low = t;
    }
    if (dc->rgb555)
        return uint16_t((high >> 3) << 10 | (middle >> 3) << 5 | low >> 3);
    return uint16_t((high >> 3) << 11 | (middle >> 2) << 5 | low >> 3);
}
