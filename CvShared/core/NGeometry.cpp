#include "CvShared/core/NGeometry.h"

#include <algorithm>

namespace {

// (delta × targetExtent) / sourceExtent rounded to the nearest integer, halves away from zero.
int64_t scaleRounded(int64_t delta, int64_t targetExtent, int64_t sourceExtent)
{
    __int128 product = __int128(delta) * targetExtent;
    __int128 half = sourceExtent / 2;
    if (half < 0)
        half = -half;
    if (product < 0)
        half = -half;
    return int64_t((product + half) / sourceExtent);
}

} // namespace

NIntRect NIntRectFromEdges(int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    return { left, top, right - left, bottom - top };
}

NRect NRectUnion(const NRect& a, const NRect& b)
{
    double x = std::min(a.x, b.x);
    double y = std::min(a.y, b.y);
    return { x, y, std::max(a.x + a.width, b.x + b.width) - x, std::max(a.y + a.height, b.y + b.height) - y };
}

NIntRect NIntRectUnion(const NIntRect& a, const NIntRect& b)
{
    int64_t x = std::min(a.x, b.x);
    int64_t y = std::min(a.y, b.y);
    return { x, y, std::max(a.x + a.width, b.x + b.width) - x, std::max(a.y + a.height, b.y + b.height) - y };
}

NIntRect NIntRectIntersection(const NIntRect& a, const NIntRect& b)
{
    int64_t x = std::max(a.x, b.x);
    int64_t y = std::max(a.y, b.y);
    int64_t right = std::min(a.x + a.width, b.x + b.width);
    int64_t bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= x || bottom <= y)
        return {};
    return { x, y, right - x, bottom - y };
}

bool NIntRectContainsPoint(const NIntRect& rect, int64_t x, int64_t y)
{
    return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

bool NRectContainsPoint(const NRect& rect, const NPoint& point)
{
    return point.x >= rect.x && point.x < rect.x + rect.width && point.y >= rect.y && point.y < rect.y + rect.height;
}

bool NRectEqualToRect(const NRect& a, const NRect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

bool NRectIntersectsRect(const NRect& a, const NRect& b)
{
    return a.x < b.x + b.width && a.x + a.width > b.x && a.y < b.y + b.height && a.y + a.height > b.y;
}

bool NIntRectIntersectsRect(const NIntRect& a, const NIntRect& b)
{
    return a.x < b.x + b.width && a.x + a.width > b.x && a.y < b.y + b.height && a.y + a.height > b.y;
}

NIntPoint NIntPointFromPoint(const NPoint& point)
{
    return { int64_t(point.x), int64_t(point.y) };
}

NIntPoint NIntRectMapPoint(const NIntRect& source, int64_t x, int64_t y, const NIntRect& target)
{
    if (source.width == 0 || source.height == 0)
        return { target.x, target.y };
    return { target.x + scaleRounded(x - source.x, target.width, source.width),
        target.y + scaleRounded(y - source.y, target.height, source.height) };
}
