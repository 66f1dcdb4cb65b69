// Banded regions of rectangles with 16-bit edges: the pieces of a surface command's area, the clipping of decoded
// tiles and the invalid area of a surface. Rectangles are kept in horizontal bands (same top and bottom), ordered
// top to bottom and left to right, never overlapping; touching bands with the same x-spans are merged.
#pragma once

#include <cstdint>

struct Rect16 {
    uint16_t left, top, right, bottom; // right and bottom exclusive
};

struct Region16Data {
    int64_t size; // bytes of the block; 0 marks the shared empty block
    int64_t count;
    // count Rect16 follow
};

struct Region16 {
    Rect16 extents;
    Region16Data* data;
};

bool rect16_is_empty(const Rect16* rect);
bool rect16_equal(const Rect16* a, const Rect16* b);
bool rect16_intersects(const Rect16* a, const Rect16* b);
bool rect16_intersection(const Rect16* a, const Rect16* b, Rect16* out);

void region16_init(Region16* region);
void region16_uninit(Region16* region);
void region16_clear(Region16* region);
// false when memory cannot be had (the destination's data is then null).
bool region16_copy(Region16* dst, const Region16* src);
uint32_t region16_rect_count(const Region16* region);
const Rect16* region16_rects(const Region16* region, uint32_t* count);
const Rect16* region16_extents(const Region16* region);
bool region16_is_empty(const Region16* region);
// dst = src united with rect; dst may be src. false when memory cannot be had.
bool region16_union_rect(Region16* dst, const Region16* src, const Rect16* rect);
// dst = src intersected with rect; dst may be src. false when memory cannot be had.
bool region16_intersect_rect(Region16* dst, const Region16* src, const Rect16* rect);
bool region16_intersects_rect(const Region16* region, const Rect16* rect);
// dst = src united with count rectangles in one pass over the bands: the bands are cut once at every edge.
bool region16_union_rects(Region16* dst, const Region16* src, const Rect16* rects, uint32_t count);
