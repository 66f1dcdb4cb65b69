// Points, sizes and rectangles of doubles and of signed 64-bit integers, with the helpers that
// combine them. A rectangle covers x <= px < x + width and y <= py < y + height.
#pragma once

#include <cstdint>

struct NPoint {
    double x = 0;
    double y = 0;
};

struct NSize {
    double width = 0;
    double height = 0;
};

struct NRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct NIntPoint {
    int64_t x = 0;
    int64_t y = 0;
};

struct NIntSize {
    int64_t width = 0;
    int64_t height = 0;
};

struct NIntRect {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
};

// Type labels: the texts NValue stores for each structure.
inline constexpr const char kNPointType[] = "{NPoint=ff}";
inline constexpr const char kNSizeType[] = "{NSize=ff}";
inline constexpr const char kNRectType[] = "{NRect=ffff}";
inline constexpr const char kNIntPointType[] = "{NIntPoint=LL}";
inline constexpr const char kNIntSizeType[] = "{NIntSize=LL}";
inline constexpr const char kNIntRectType[] = "{NIntRect=LLLL}";
inline constexpr const char kNRangeType[] = "{NRange=LL}";

NIntRect NIntRectFromEdges(int64_t left, int64_t top, int64_t right, int64_t bottom);
NRect NRectUnion(const NRect& a, const NRect& b);
NIntRect NIntRectUnion(const NIntRect& a, const NIntRect& b);
// All zeros when the rectangles do not overlap (touching edges do not overlap).
NIntRect NIntRectIntersection(const NIntRect& a, const NIntRect& b);
bool NIntRectContainsPoint(const NIntRect& rect, int64_t x, int64_t y);
bool NRectContainsPoint(const NRect& rect, const NPoint& point);
bool NRectEqualToRect(const NRect& a, const NRect& b);
bool NRectIntersectsRect(const NRect& a, const NRect& b);
bool NIntRectIntersectsRect(const NIntRect& a, const NIntRect& b);
// Both coordinates truncated toward zero.
NIntPoint NIntPointFromPoint(const NPoint& point);
// Moves a point from the source rectangle's coordinates into the target's, rounding halves away
// from zero; a source without width or height maps everything to the target's origin.
NIntPoint NIntRectMapPoint(const NIntRect& source, int64_t x, int64_t y, const NIntRect& target);
