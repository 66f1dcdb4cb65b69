#include <algorithm>
#include <cstdlib>

#include "rdp/gdi/Gdi.h"
#include "rdp/gdi/GdiPixel.h"

namespace {

template <class T> T rop2(uint32_t mode, T d, T p)
{
    switch (mode) {
    case kGdiR2Black:
        return 0;
    case kGdiR2NotMergePen:
        return T(~(d | p));
    case kGdiR2MaskNotPen:
        return T(d & ~p);
    case kGdiR2NotCopyPen:
        return T(~p);
    case kGdiR2MaskPenNot:
        return T(p & ~d);
    case kGdiR2Not:
        return T(~d);
    case kGdiR2XorPen:
        return T(d ^ p);
    case kGdiR2NotMaskPen:
        return T(~(d & p));
    case kGdiR2MaskPen:
        return T(d & p);
    case kGdiR2NotXorPen:
        return T(~(d ^ p));
    case kGdiR2Nop:
        return d;
    case kGdiR2MergeNotPen:
        return T(d | ~p);
    case kGdiR2CopyPen:
        return p;
    case kGdiR2MergePenNot:
        return T(p | ~d);
    case kGdiR2MergePen:
        return T(d | p);
    default:
        // White leaves the alpha byte clear at 32 bpp.
        return sizeof(T) == 4 ? T(0x00FFFFFF) : T(~T(0));
    }
}

template <class T> int lineTo(GdiDC* dc, int32_t x1, int32_t y1)
{
    if (!dc->pen)
        return 1;
    int32_t x0 = dc->pen->posX, y0 = dc->pen->posY;
    int64_t dx = std::abs(int64_t(x1) - x0), dy = std::abs(int64_t(y1) - y0);
    int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;

    const auto* bitmap = static_cast<const GdiBitmap*>(dc->selectedObject);
    int32_t bitmapWidth = bitmap ? int32_t(bitmap->width) : 0, bitmapHeight = bitmap ? int32_t(bitmap->height) : 0;
    int32_t left, top, right, bottom;
    if (dc->clip->null) {
        left = std::min(x0, x1);
        top = std::min(y0, y1);
        right = std::max(x0, x1);
        bottom = std::max(y0, y1);
    } else {
        GdiRect clip = gdi_rgn_to_rect(dc->clip);
        left = clip.left;
        top = clip.top;
        right = clip.right;
        bottom = clip.bottom;
    }
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, bitmapWidth - 1);
    bottom = std::min(bottom, bitmapHeight - 1);
    gdi_invalidate_region(dc, left, top, right - left + 1, bottom - top + 1);

    T p = gdi_convert_color<T>(dc, gdi_pen_color(dc->pen));
    if (x0 == x1 && y0 == y1)
        return 1;
    if (!gdi_selected_bitmap(dc, sizeof(T)))
        return 1;
    uint32_t mode = dc->drawMode;
    int64_t err = dx - dy;
    // The walk always reaches the end point, so its length is bounded by the larger distance.
    while (x0 != x1 || y0 != y1) {
        if (x0 >= left && x0 <= right && y0 >= top && y0 <= bottom) {
            uint8_t* d = gdi_get_bitmap_pointer(dc, x0, y0);
            if (d)
                gdi_store<T>(d, rop2<T>(mode, gdi_load<T>(d), p));
        }
        int64_t e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x0 += sx;
        }
        if (e2 < dx) {
            err += dx;
            y0 += sy;
        }
    }
    return 1;
}

} // namespace

int gdi_line_to(GdiDC* dc, int32_t x, int32_t y)
{
    if (!dc)
        return 0;
    switch (gdi_depth_index(dc)) {
    case 1:
        return lineTo<uint8_t>(dc, x, y);
    case 2:
        return lineTo<uint16_t>(dc, x, y);
    case 4:
        return lineTo<uint32_t>(dc, x, y);
    default:
        return 0;
    }
}
