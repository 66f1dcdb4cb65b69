#include <algorithm>
#include <cstdlib>
#include <new>

#include "rdp/gdi/Gdi.h"

GdiRegion* gdi_create_rect_rgn(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    auto* region = new (std::nothrow) GdiRegion {};
    if (!region)
        return nullptr;
    region->objectType = kGdiObjectRegion;
    gdi_set_rgn(region, left, top, right - left + 1, bottom - top + 1);
    return region;
}

void gdi_set_rgn(GdiRegion* region, int32_t x, int32_t y, int32_t width, int32_t height)
{
    region->x = x;
    region->y = y;
    region->width = width;
    region->height = height;
    region->null = 0;
}

void gdi_set_clip_rgn(GdiDC* dc, int32_t x, int32_t y, int32_t width, int32_t height)
{
    gdi_set_rgn(dc->clip, x, y, width, height);
}

void gdi_set_null_clip_rgn(GdiDC* dc)
{
    gdi_set_rgn(dc->clip, 0, 0, 0, 0);
    dc->clip->null = 1;
}

GdiRect gdi_crgn_to_rect(int32_t x, int32_t y, int32_t width, int32_t height)
{
    return { x, y, x + width - 1, y + height - 1 };
}

void gdi_rect_to_crgn(const GdiRect& rect, int32_t* x, int32_t* y, int32_t* width, int32_t* height)
{
    *x = rect.left;
    *y = rect.top;
    *width = rect.right - rect.left + 1;
    *height = rect.bottom - rect.top + 1;
}

GdiRect gdi_rgn_to_rect(const GdiRegion* region)
{
    return gdi_crgn_to_rect(region->x, region->y, region->width, region->height);
}

int gdi_clip_coords(
    const GdiDC* dc, int32_t* x, int32_t* y, int32_t* width, int32_t* height, int32_t* srcX, int32_t* srcY)
{
    if (!dc)
        return 0;
    const auto* bitmap = static_cast<const GdiBitmap*>(dc->selectedObject);
    if (bitmap && bitmap->objectType != kGdiObjectBitmap)
        bitmap = nullptr;
    GdiRect bounds;
    if (!bitmap) {
        bounds = gdi_rgn_to_rect(dc->clip);
    } else {
        bounds = { 0, 0, int32_t(bitmap->width) - 1, int32_t(bitmap->height) - 1 };
        if (!dc->clip->null) {
            GdiRect clip = gdi_rgn_to_rect(dc->clip);
            bounds.left = std::max(bounds.left, clip.left);
            bounds.top = std::max(bounds.top, clip.top);
            bounds.right = std::min(bounds.right, clip.right);
            bounds.bottom = std::min(bounds.bottom, clip.bottom);
        }
    }
    GdiRect r = gdi_crgn_to_rect(*x, *y, *width, *height);
    if (!(r.right >= bounds.left && r.left <= bounds.right && r.bottom >= bounds.top && r.top <= bounds.bottom)) {
        *x = 0;
        *y = 0;
        *width = 1;
        *height = 1;
        return 0;
    }
    if (bounds.left > r.left) {
        if (srcX)
            *srcX += bounds.left - r.left;
        r.left = bounds.left;
    }
    r.right = std::min(r.right, bounds.right);
    if (bounds.top > r.top) {
        if (srcY)
            *srcY += bounds.top - r.top;
        r.top = bounds.top;
    }
    r.bottom = std::min(r.bottom, bounds.bottom);
    gdi_rect_to_crgn(r, x, y, width, height);
    return 1;
}

int gdi_copy_overlap(int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcX, int32_t srcY)
{
    int32_t dstRight = x + width - 1, dstBottom = y + height - 1;
    int32_t srcRight = srcX + width - 1, srcBottom = srcY + height - 1;
    return dstRight >= srcX && srcRight >= x && dstBottom >= srcY && srcBottom >= y;
}

int gdi_invalidate_region(GdiDC* dc, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!dc || !dc->window || !dc->window->invalid)
        return 0;
    GdiWindow* window = dc->window;
    // One entry per glyph would grow without end over a long text run: past 256 the list becomes its bounding
    // rectangle, which the bounding region below already holds.
    if (window->count >= 256 && !window->invalid->null) {
        window->rectangles[0] = *window->invalid;
        window->count = 1;
    }
    if (window->count >= window->capacity) {
        int32_t capacity = window->capacity > 0 ? window->capacity * 2 : 32;
        auto* grown = static_cast<GdiRegion*>(std::realloc(window->rectangles, size_t(capacity) * sizeof(GdiRegion)));
        // Without memory the rectangle still widens the bounding region, which is what a repaint reads first.
        if (grown) {
            window->rectangles = grown;
            window->capacity = capacity;
        }
    }
    if (window->count < window->capacity) {
        GdiRegion& entry = window->rectangles[window->count++];
        entry = GdiRegion {};
        gdi_set_rgn(&entry, x, y, width, height);
    }
    GdiRegion* b = window->invalid;
    if (b->null) {
        gdi_set_rgn(b, x, y, width, height);
        return 0;
    }
    int32_t left = std::min(std::max(x, 0), b->x);
    int32_t top = std::min(std::max(y, 0), b->y);
    int32_t right = std::max(x + width - 1, b->x + b->width - 1);
    int32_t bottom = std::max(y + height - 1, b->y + b->height - 1);
    gdi_set_rgn(b, left, top, right - left + 1, bottom - top + 1);
    return 0;
}
