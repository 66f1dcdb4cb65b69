/*
 * Keeps a set of pixels as non-overlapping rectangles and offers union, intersection and hit tests
 * on it. The rectangles lie behind a Region16Data header in one heap block, sorted into bands:
 * neighbours in the list with the same top and bottom, ordered from left to right. The operations
 * that build new lists write them to a fresh block, swap it in for the old one and finish with
 * mergeBands, which joins stacked bands with equal spans. Right and bottom edges are exclusive.
 * Empty regions may share one static header, so blocks are released through freeData, and
 * region16_init must run before a region is first used.
 */
#include "rdp/codec/Region16.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Shared by all regions without a block of their own. Its size of 0 marks it as not allocated, so
// it must never be written to or freed.
Region16Data gEmptyData = { 0, 0 };

// The rectangles start directly after the header, in the same allocation.
Rect16* rectsOf(Region16Data* data)
{
    return reinterpret_cast<Rect16*>(data + 1);
}

const Rect16* rectsOf(const Region16Data* data)
{
    return reinterpret_cast<const Rect16*>(data + 1);
}

Region16Data* allocData(int64_t count)
{
    auto* data = static_cast<Region16Data*>(std::malloc(sizeof(Region16Data) + size_t(count) * sizeof(Rect16)));
    if (!data)
        return nullptr;
    data->size = int64_t(sizeof(Region16Data) + size_t(count) * sizeof(Rect16));
    data->count = count;
    return data;
}

void freeData(Region16Data* data)
{
    if (data && data != &gEmptyData && data->size != 0)
        std::free(data);
}

// On failure realloc leaves the old block alive, so the caller still owns data and has to free it.
// A count of 0 keeps a block with just the header.
Region16Data* shrinkData(Region16Data* data, int64_t count)
{
    auto* shrunk = static_cast<Region16Data*>(std::realloc(data, sizeof(Region16Data) + size_t(count) * sizeof(Rect16)));
    if (!shrunk)
        return nullptr;
    shrunk->size = int64_t(sizeof(Region16Data) + size_t(count) * sizeof(Rect16));
    shrunk->count = count;
    return shrunk;
}

// The end of the band that starts at rects[i].
int64_t bandEnd(const Rect16* rects, int64_t i, int64_t count)
{
    int64_t j = i + 1;
    while (j < count && rects[j].top == rects[i].top)
        ++j;
    return j;
}

// Compares the horizontal spans alone, as the two bands naturally differ in top and bottom.
bool bandsMatch(const Rect16* a, int64_t aCount, const Rect16* b, int64_t bCount)
{
    if (aCount != bCount)
        return false;
    for (int64_t i = 0; i < aCount; ++i)
        if (a[i].left != b[i].left || a[i].right != b[i].right)
            return false;
    return true;
}

// Joins vertically touching bands with identical spans, in place, then shrinks the block. Spans 5
// to 9 in rows 0 to 10 and again in rows 10 to 20 become one rectangle over rows 0 to 20.
bool mergeBands(Region16* region)
{
    Region16Data* data = region->data;
    if (!data || data->count < 2)
        return true;
    Rect16* rects = rectsOf(data);
    int64_t count = data->count;
    int64_t band = 0;
    while (band < count) {
        int64_t next = bandEnd(rects, band, count);
        if (next >= count)
            break;
        int64_t nextEnd = bandEnd(rects, next, count);
        if (rects[band].bottom == rects[next].top
            && bandsMatch(rects + band, next - band, rects + next, nextEnd - next)) {
            for (int64_t i = band; i < next; ++i)
                rects[i].bottom = rects[next].bottom;
            std::memmove(rects + next, rects + nextEnd, size_t(count - nextEnd) * sizeof(Rect16));
            count -= nextEnd - next;
            // band stays put, because the grown band may also match the one that has just moved up
            // behind it.
            continue;
        }
        band = next;
    }
    if (count != data->count) {
        Region16Data* shrunk = shrinkData(data, count);
        if (!shrunk) {
            std::free(data);
            region->data = &gEmptyData;
            return false;
        }
        region->data = shrunk;
    }
    return true;
}

// Appends to a block the caller has already sized; emit does no bounds check.
struct Emitter {
    Rect16* out;
    int64_t n = 0;
    void emit(uint16_t l, uint16_t t, uint16_t r, uint16_t b) { out[n++] = Rect16 { l, t, r, b }; }
};

// The band [first, end) with new top and bottom edges, united with rect when one is given.
void copyBand(Emitter& e, const Rect16* first, const Rect16* end, uint16_t top, uint16_t bottom, const Rect16* rect)
{
    if (!rect) {
        for (const Rect16* r = first; r < end; ++r)
            e.emit(r->left, top, r->right, bottom);
        return;
    }
    const Rect16* r = first;
    // The comparison is strict, so a span that ends exactly where rect begins is joined with it.
    while (r < end && r->right < rect->left) {
        e.emit(r->left, top, r->right, bottom);
        ++r;
    }
    // Spans touched by rect collapse into one. With spans 0-10, 20-30 and 40-50 and a rect from 25
    // to 45, the first is copied, left becomes 20, the second is skipped, the third moves right to
    // 50, and 20-50 is emitted.
    uint16_t left = (r < end && r->left < rect->left) ? r->left : rect->left;
    while (r < end && r->right < rect->right)
        ++r;
    uint16_t right = rect->right;
    if (r < end && r->left < rect->right) {
        right = r->right;
        ++r;
    }
    e.emit(left, top, right, bottom);
    for (; r < end; ++r)
        e.emit(r->left, top, r->right, bottom);
}

// True when a single span of the band covers rect completely, in which case the union would change
// nothing. Spans are sorted by left, so the search stops at the first one starting to the right of
// rect.
bool rectInsideBand(const Rect16* first, const Rect16* end, const Rect16* rect)
{
    if (first->top > rect->top || rect->bottom > first->bottom)
        return false;
    for (const Rect16* r = first; r < end && r->left <= rect->left; ++r)
        if (rect->right <= r->right)
            return true;
    return false;
}

} // namespace

bool rect16_is_empty(const Rect16* rect)
{
    return rect->left >= rect->right || rect->top >= rect->bottom;
}

bool rect16_equal(const Rect16* a, const Rect16* b)
{
    return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

bool rect16_intersects(const Rect16* a, const Rect16* b)
{
    // Strict comparisons: rectangles that merely share an edge do not intersect.
    return std::max(a->left, b->left) < std::min(a->right, b->right)
        && std::max(a->top, b->top) < std::min(a->bottom, b->bottom);
}

// out is written even when the result is false, and then holds an empty or inverted rectangle.
bool rect16_intersection(const Rect16* a, const Rect16* b, Rect16* out)
{
    out->left = std::max(a->left, b->left);
    out->top = std::max(a->top, b->top);
    out->right = std::min(a->right, b->right);
    out->bottom = std::min(a->bottom, b->bottom);
    return out->left < out->right && out->top < out->bottom;
}

void region16_init(Region16* region)
{
    region->extents = Rect16 {};
    region->data = &gEmptyData;
}

// Leaves data null, unlike region16_clear, which makes the region ready for use again.
void region16_uninit(Region16* region)
{
    freeData(region->data);
    region->data = nullptr;
}

void region16_clear(Region16* region)
{
    freeData(region->data);
    region16_init(region);
}

bool region16_copy(Region16* dst, const Region16* src)
{
    if (dst == src)
        return true;
    dst->extents = src->extents;
    freeData(dst->data);
    // Size 0 means the shared header, which is pointed to rather than duplicated.
    if (!src->data || src->data->size == 0) {
        dst->data = &gEmptyData;
        return true;
    }
    dst->data = static_cast<Region16Data*>(std::malloc(size_t(src->data->size)));
    if (!dst->data)
        return false;
    // The stored size covers header and rectangles, so a single copy moves the whole block.
    std::memcpy(dst->data, src->data, size_t(src->data->size));
    return true;
}

uint32_t region16_rect_count(const Region16* region)
{
    return region->data ? uint32_t(region->data->count) : 0;
}

const Rect16* region16_rects(const Region16* region, uint32_t* count)
{
    if (!region->data) {
        if (count)
            *count = 0;
        return nullptr;
    }
    if (count)
        *count = uint32_t(region->data->count);
    return rectsOf(static_cast<const Region16Data*>(region->data));
}

const Rect16* region16_extents(const Region16* region)
{
    return &region->extents;
}

bool region16_is_empty(const Region16* region)
{
    return !region->data || region->data->count == 0;
}

// Adds one rectangle by walking the bands and splitting those that rect cuts. With a region of
// 0-10 by 0-10 and a rect of 5-15 by 5-15, the result is 0-10 in rows 0 to 5, 0-15 in rows 5 to 10
// and 5-15 in rows 10 to 15. dst may be src, because the old block is released after the last read
// from it.
bool region16_union_rect(Region16* dst, const Region16* src, const Rect16* rect)
{
    if (!src->data || src->data->count == 0) {
        Region16Data* data = allocData(1);
        if (!data)
            return false;
        rectsOf(data)[0] = *rect;
        freeData(dst->data);
        dst->data = data;
        dst->extents = *rect;
        return true;
    }
    const Rect16 E = src->extents;
    const Rect16* rects = rectsOf(static_cast<const Region16Data*>(src->data));
    const int64_t count = src->data->count;
    // Room for the worst case: a band can be split into up to three, the middle one can gain a
    // span, and pieces of rect may be added above, between and below the bands.
    Region16Data* work = allocData(4 * (count + 1));
    if (!work)
        return false;
    Emitter e { rectsOf(work) };
    const Rect16 R = *rect;
    // The part of rect above the first band forms a band of its own.
    if (R.top < E.top)
        e.emit(R.left, R.top, R.right, std::min(E.top, R.bottom));
    int64_t band = 0;
    while (band < count) {
        int64_t next = bandEnd(rects, band, count);
        const Rect16* first = rects + band;
        const Rect16* end = rects + next;
        uint16_t bt = first->top, bb = first->bottom;
        uint16_t gapStart;
        // A band that rect misses or that already covers it is copied unchanged.
        if (bb <= R.top || R.bottom <= bt || rectInsideBand(first, end, &R)) {
            copyBand(e, first, end, bt, bb, nullptr);
            // If rect starts below this band, the piece in the following gap starts at rect's own
            // top, not at the band's bottom.
            gapStart = R.top;
        } else {
            // Up to three slices: the rows above rect, the shared rows joined with it, and the
            // rows below it.
            if (R.top > bt)
                copyBand(e, first, end, bt, R.top, nullptr);
            copyBand(e, first, end, std::max(bt, R.top), std::min(bb, R.bottom), &R);
            if (R.bottom < bb)
                copyBand(e, first, end, R.bottom, bb, nullptr);
            gapStart = bb;
        }
        // Rows between two bands belong to no band, so rect's share of them is emitted here,
        // before the next band, to keep the list sorted by top.
        if (next < count) {
            uint16_t nextTop = rects[next].top;
            if (nextTop != bb && R.bottom > bb && R.top < nextTop)
                e.emit(R.left, gapStart, R.right, std::min(nextTop, R.bottom));
        }
        band = next;
    }
    // The part of rect below the last band. The maximum handles a rect lying entirely below the
    // region, where a gap must stay uncovered.
    if (E.bottom < R.bottom)
        e.emit(R.left, std::max(E.bottom, R.top), R.right, R.bottom);
    freeData(dst->data);
    dst->extents = Rect16 { std::min(E.left, R.left), std::min(E.top, R.top), std::max(E.right, R.right),
        std::max(E.bottom, R.bottom) };
    Region16Data* shrunk = shrinkData(work, e.n);
    if (!shrunk) {
        std::free(work);
        dst->data = nullptr;
        return false;
    }
    dst->data = shrunk;
    return mergeBands(dst);
}

bool region16_intersect_rect(Region16* dst, const Region16* src, const Rect16* rect)
{
    if (!src->data || src->data->count == 0) {
        region16_clear(dst);
        return true;
    }
    if (src->data->count == 1) {
        // With one rectangle the extents are that rectangle. The piece is computed before dst is
        // cleared, since dst and src may be the same region.
        Rect16 piece;
        bool any = rect16_intersection(&src->extents, rect, &piece);
        region16_clear(dst);
        if (any)
            return region16_union_rect(dst, dst, &piece);
        return true;
    }
    const Rect16* rects = rectsOf(src->data);
    const int64_t count = src->data->count;
    // Each source rectangle yields at most one piece, so count entries are enough.
    Region16Data* work = allocData(count);
    if (!work)
        return false;
    Rect16* out = rectsOf(work);
    int64_t n = 0;
    Rect16 extents {};
    // Tops never decrease along the list, so the first rectangle starting at or below rect's
    // bottom ends the search.
    for (int64_t i = 0; i < count && rect->bottom > rects[i].top; ++i) {
        Rect16 piece;
        if (!rect16_intersection(&rects[i], rect, &piece))
            continue;
        if (n == 0) {
            extents = piece;
        } else {
            extents.left = std::min(extents.left, piece.left);
            extents.top = std::min(extents.top, piece.top);
            extents.right = std::max(extents.right, piece.right);
            extents.bottom = std::max(extents.bottom, piece.bottom);
        }
        out[n++] = piece;
    }
    // Released only after the loop, which still reads these rectangles when dst is src.
    freeData(dst->data);
    Region16Data* shrunk = shrinkData(work, n);
    if (!shrunk) {
        std::free(work);
        dst->data = nullptr;
        dst->extents = Rect16 {};
        return false;
    }
    dst->data = shrunk;
    dst->extents = extents;
    // Clipping can make the spans of neighbouring bands equal, so they are merged again.
    return mergeBands(dst);
}

bool region16_intersects_rect(const Region16* region, const Rect16* rect)
{
    if (!region->data || region->data->count == 0)
        return false;
    if (region->data->count == 1)
        return rect16_intersects(&region->extents, rect);
    // The extents rule out distant rectangles cheaply; a hit on them proves nothing yet, as it may
    // fall in a gap between rectangles.
    if (!rect16_intersects(&region->extents, rect))
        return false;
    const Rect16* rects = rectsOf(region->data);
    for (int64_t i = 0; i < region->data->count && rect->bottom > rects[i].top; ++i)
        if (rect16_intersects(&rects[i], rect))
            return true;
    return false;
}

// Sweeps from top to bottom over the distinct edges. Rows 0-10 and 5-15 give edges 0, 5, 10 and
// 15, hence three strips, with both rectangles active in the middle one. The input is copied first
// and dst replaced last, so dst may be src, and a failed allocAllocation leaves it unchanged.
bool region16_union_rects(Region16* dst, const Region16* src, const Rect16* add, uint32_t addCount)
{
    // Every rectangle, old and new, in one list; the bands are cut at each distinct edge and each band's spans
    // merged once, so the cost grows with the rectangles instead of one rebuilt block per rectangle.
    std::vector<Rect16> all;
    uint32_t srcCount = 0;
    const Rect16* srcRects = region16_rects(src, &srcCount);
    all.reserve(size_t(srcCount) + addCount);
    for (uint32_t i = 0; i < srcCount; ++i)
        all.push_back(srcRects[i]);
    for (uint32_t i = 0; i < addCount; ++i)
        if (!rect16_is_empty(&add[i]))
            all.push_back(add[i]);
    if (all.empty()) {
        region16_clear(dst);
        return true;
    }
    std::vector<uint16_t> edges;
    edges.reserve(all.size() * 2);
    for (const Rect16& r : all) {
        edges.push_back(r.top);
        edges.push_back(r.bottom);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    // Sorting by top lets the sweep take in rectangles with one forward index. The list must not
    // grow after this, since active holds pointers into it.
    std::sort(all.begin(), all.end(), [](const Rect16& a, const Rect16& b) { return a.top < b.top; });

    std::vector<Rect16> out;
    std::vector<const Rect16*> active;
    std::vector<std::pair<uint16_t, uint16_t>> spans;
    size_t next = 0;
    for (size_t k = 0; k + 1 < edges.size(); ++k) {
        uint16_t top = edges[k], bottom = edges[k + 1];
        // No edge lies inside a strip, so a rectangle that is active here spans its full height
        // and just left and right matter.
        while (next < all.size() && all[next].top <= top)
            active.push_back(&all[next++]);
        active.erase(std::remove_if(active.begin(), active.end(), [&](const Rect16* r) { return r->bottom <= top; }),
            active.end());
        // A strip with no active rectangle is a vertical gap and adds nothing.
        if (active.empty())
            continue;
        spans.clear();
        for (const Rect16* r : active)
            spans.emplace_back(r->left, r->right);
        std::sort(spans.begin(), spans.end());
        uint16_t l = spans[0].first, r = spans[0].second;
        for (size_t i = 1; i < spans.size(); ++i) {
            // Touching spans are joined as well as overlapping ones: 0-10 and 10-20 become 0-20.
            // The maximum matters when a span lies inside the current one.
            if (spans[i].first <= r) {
                r = std::max(r, spans[i].second);
            } else {
                out.push_back(Rect16 { l, top, r, bottom });
                l = spans[i].first;
                r = spans[i].second;
            }
        }
        out.push_back(Rect16 { l, top, r, bottom });
    }
    Region16Data* data = allocData(int64_t(out.size()));
    if (!data)
        return false;
    std::memcpy(rectsOf(data), out.data(), out.size() * sizeof(Rect16));
    // Strips are produced from top to bottom, so the first rectangle already has the smallest top
    // and the loop leaves that field alone.
    Rect16 extents = out[0];
    for (const Rect16& r : out) {
        extents.left = std::min(extents.left, r.left);
        extents.right = std::max(extents.right, r.right);
        extents.bottom = std::max(extents.bottom, r.bottom);
    }
    freeData(dst->data);
    dst->data = data;
    dst->extents = extents;
    return mergeBands(dst);
}
