#include "app/multiwindow/ZVMultiWindowRules.h"

#include <cmath>

namespace {

int64_t positive(int32_t margin)
{
    return margin > 0 ? margin : 0;
}

int64_t scaled(int64_t value, float scale)
{
    return int64_t(std::lround(float(value) / scale));
}

} // namespace

ZVMultiWindowGeometry ZVMultiWindowGeometry::of(ZVWindow* window)
{
    ZVMultiWindowGeometry g;
    NRecursiveLock lock(window->mutex());
    g.frame = window->frame();
    g.desktopSize = window->desktopSize();
    g.margins = window->margins();
    g.scale = window->scale();
    g.ownFramebuffer = window->ownFramebuffer();
    return g;
}

NIntRect zvClampedMultiWindowFrame(const ZVMultiWindowGeometry& geometry)
{
    NIntRect r = geometry.frame;
    const NIntSize& desktop = geometry.desktopSize;
    if (geometry.ownFramebuffer || (desktop.width == 0 && desktop.height == 0))
        return r;
    if (r.x < 0) {
        r.width += r.x;
        r.x = 0;
    }
    if (r.y < 0) {
        r.height += r.y;
        r.y = 0;
    }
    if (r.x + r.width > desktop.width)
        r.width = desktop.width - r.x;
    if (r.y + r.height > desktop.height)
        r.height = desktop.height - r.y;
    return r;
}

NIntRect zvMarginMultiWindowFrame(const NIntRect& rect, const ZVWindowMargins& margins)
{
    int64_t left = positive(margins.left), right = positive(margins.right);
    int64_t bottom = positive(margins.bottom), top = positive(margins.top);
    return { rect.x - left, rect.y - top, rect.width + left + right, rect.height + bottom + top };
}

NIntRect zvScaleMultiWindowFrame(const NIntRect& rect, float scale)
{
    if (!(scale > 0))
        return rect;
    return { scaled(rect.x, scale), scaled(rect.y, scale), scaled(rect.width, scale), scaled(rect.height, scale) };
}

NIntRect zvFlipMultiWindowFrame(const NIntRect& rect, double screenHeight, double menuBarHeight)
{
    NIntRect r = rect;
    r.y = int64_t(std::trunc(screenHeight - menuBarHeight - double(rect.y) - double(rect.height)));
    return r;
}

NIntRect zvShiftMultiWindowFrame(const NIntRect& rect, const ZVWindowMargins& margins)
{
    return { positive(margins.left), positive(margins.bottom), rect.width, rect.height };
}

NIntRect zvTopLeftMultiWindowFrame(const NIntRect& flipped, double screenHeight)
{
    NIntRect r = flipped;
    r.y = int64_t(std::trunc(screenHeight - double(flipped.y) - double(flipped.height)));
    return r;
}

ZVMultiWindowFrames zvMultiWindowFrames(
    const ZVMultiWindowGeometry& geometry, double screenHeight, double menuBarHeight)
{
    ZVMultiWindowFrames f;
    f.clamped = zvClampedMultiWindowFrame(geometry);
    if (f.clamped.width < 1 || f.clamped.height < 1)
        return f;
    f.valid = true;
    f.margin = zvMarginMultiWindowFrame(f.clamped, geometry.margins);
    f.scaled = zvScaleMultiWindowFrame(f.margin, geometry.scale);
    f.flipped = zvFlipMultiWindowFrame(f.scaled, screenHeight, menuBarHeight);
    f.shifted = zvShiftMultiWindowFrame(f.clamped, geometry.margins);
    f.windowRect = f.clamped;
    // Its framebuffer holds only the window.
    if (geometry.ownFramebuffer) {
        f.windowRect.x = 0;
        f.windowRect.y = 0;
    }
    return f;
}

ZVMultiWindowCursorSize zvMultiWindowCursorSize(
    int64_t width, int64_t height, int64_t hotspotX, int64_t hotspotY, float scale)
{
    ZVMultiWindowCursorSize c { width, height, float(hotspotX), float(hotspotY) };
    if (scale == 1.0f || !(scale > 0))
        return c;
    c.width = int64_t(float(width) / scale);
    c.height = int64_t(float(height) / scale);
    c.hotspotX = float(hotspotX) / scale;
    c.hotspotY = float(hotspotY) / scale;
    return c;
}

bool zvMultiWindowScroll(float& dx, float& dy, bool precise)
{
    if (!precise) {
        dx *= 10;
        dy *= 10;
    }
    return !(std::fabs(dx) <= 0.00001f && std::fabs(dy) <= 0.00001f);
}

bool zvMultiWindowApplyMouseEvent(int32_t type, uint8_t& mask, bool& leftButtonDown)
{
    switch (type) {
    case kZVMouseLeftDown:
        mask |= 1;
        leftButtonDown = true;
        return true;
    case kZVMouseLeftUp:
        mask &= uint8_t(~1);
        leftButtonDown = false;
        return true;
    case kZVMouseRightDown:
    case kZVMouseRightDragged:
        mask |= 4;
        return true;
    case kZVMouseRightUp:
        mask &= uint8_t(~4);
        return true;
    case kZVMouseLeftDragged:
        mask |= 1;
        return true;
    case kZVMouseOtherDown:
    case kZVMouseOtherDragged:
        mask |= 2;
        return true;
    case kZVMouseOtherUp:
        mask &= uint8_t(~2);
        return true;
    default:
        return false;
    }
}

NIntPoint zvMultiWindowRemotePoint(double x, double y, double menuBarHeight, float scale)
{
    return { int64_t(std::trunc(x * double(scale))), int64_t(std::trunc((y - menuBarHeight) * double(scale))) };
}
