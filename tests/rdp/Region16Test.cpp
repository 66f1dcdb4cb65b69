// Banded regions: the union's band cuts and merge rules, intersections, and random unions and intersections
// against a per-pixel set, with the band invariants checked after every step.
#include "rdp/codec/Region16.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// Writes each rectangle as "left top right bottom" and joins them with ";", in the order the
// region stores them, so a comparison checks the band order as well as the area. A count of zero
// gives "empty".
std::string describe(const Region16& region)
{
    uint32_t count = 0;
    const Rect16* rects = region16_rects(&region, &count);
    std::string out;
    for (uint32_t i = 0; i < count; ++i) {
        if (i)
            out += ";";
        out += std::to_string(rects[i].left) + " " + std::to_string(rects[i].top) + " "
            + std::to_string(rects[i].right) + " " + std::to_string(rects[i].bottom);
    }
    return count ? out : "empty";
}

// Adds the rectangles one call at a time with the same region as source and destination, so the
// result can depend on their order. It returns a value, which rules out the ASSERT macros; a
// failed union is recorded and the loop goes on.
std::string unite(const std::vector<Rect16>& rects)
{
    Region16 region;
    region16_init(&region);
    for (const Rect16& r : rects)
        EXPECT_TRUE(region16_union_rect(&region, &region, &r));
    std::string out = describe(region);
    region16_uninit(&region);
    return out;
}

// Bands ordered and non-overlapping, rectangles of a band sharing edges and ordered, touching bands never equal,
// extents the bounding box.
void checkInvariants(const Region16& region)
{
    uint32_t count = 0;
    const Rect16* r = region16_rects(&region, &count);
    if (count == 0)
        return;
    Rect16 box = r[0];
    // Index of the first rectangle of the band being walked. When a new band starts at i, the band
    // before it is the range from bandStart to i - 1.
    uint32_t bandStart = 0;
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_FALSE(rect16_is_empty(&r[i]));
        box.left = std::min(box.left, r[i].left);
        box.top = std::min(box.top, r[i].top);
        box.right = std::max(box.right, r[i].right);
        box.bottom = std::max(box.bottom, r[i].bottom);
        if (i == 0)
            continue;
        // An equal top means the same band, so the bottoms must agree too. The left edge may equal
        // the previous right edge, because touching rectangles in a band can stay separate, as in
        // "right then left stays two".
        if (r[i].top == r[i - 1].top) {
            ASSERT_EQ(r[i].bottom, r[i - 1].bottom);
            ASSERT_GE(r[i].left, r[i - 1].right);
        } else {
            ASSERT_GE(r[i].top, r[i - 1].bottom);
            // Only bands that touch must differ. With a gap between them, two bands with the same
            // edges cannot become one rectangle, so they are left alone.
            if (r[i].top == r[i - 1].bottom) {
                uint32_t bandEnd = i, next = i;
                while (next < count && r[next].top == r[i].top)
                    ++next;
                // Bands are equal when they hold the same number of rectangles and each pair has
                // the same left and right; tops and bottoms differ by nature and are not compared.
                bool same = next - bandEnd == bandEnd - bandStart;
                for (uint32_t k = 0; same && k < bandEnd - bandStart; ++k)
                    same = r[bandStart + k].left == r[bandEnd + k].left && r[bandStart + k].right == r[bandEnd + k].right;
                ASSERT_FALSE(same) << "touching equal bands left unmerged";
            }
            bandStart = i;
        }
    }
    const Rect16* e = region16_extents(&region);
    EXPECT_TRUE(rect16_equal(e, &box));
}

TEST(Region16Test, UnionCases)
{
    // The expected text pins the exact split. In "gap filled", the third rectangle cuts the others
    // at 5 and 25; the pieces 5-10, 10-20 and 20-25 all span 0 to 20 and merge into one band,
    // giving three rectangles.
    struct Case {
        const char* name;
        std::vector<Rect16> rects;
        const char* expected;
    } cases[] = {
        { "into empty", { { 1, 2, 3, 4 } }, "1 2 3 4" },
        { "left then right joins", { { 0, 0, 10, 10 }, { 10, 0, 20, 10 } }, "0 0 20 10" },
        { "right then left stays two", { { 10, 0, 20, 10 }, { 0, 0, 10, 10 } }, "0 0 10 10;10 0 20 10" },
        { "vertical neighbours merge", { { 0, 0, 10, 10 }, { 0, 10, 10, 20 } }, "0 0 10 20" },
        { "covered rectangle", { { 0, 0, 100, 100 }, { 10, 10, 20, 20 } }, "0 0 100 100" },
        { "gap filled", { { 0, 0, 10, 10 }, { 0, 20, 10, 30 }, { 0, 5, 20, 25 } },
            "0 0 10 5;0 5 20 25;0 25 10 30" },
        { "piece above and below", { { 10, 10, 20, 20 }, { 0, 0, 5, 30 } }, "0 0 5 10;0 10 5 20;10 10 20 20;0 20 5 30" },
        { "cross", { { 10, 0, 20, 30 }, { 0, 10, 30, 20 } }, "10 0 20 10;0 10 30 20;10 20 20 30" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(unite(c.rects), c.expected) << c.name;
}

TEST(Region16Test, IntersectAndQueries)
{
    Region16 one, many, out;
    region16_init(&one);
    region16_init(&many);
    region16_init(&out);
    Rect16 a { 0, 0, 10, 10 }, b { 20, 20, 30, 30 }, far { 100, 100, 110, 110 };
    ASSERT_TRUE(region16_union_rect(&one, &one, &a));
    ASSERT_TRUE(region16_intersect_rect(&out, &one, &far));
    EXPECT_TRUE(region16_is_empty(&out));
    EXPECT_EQ(out.data->size, 0) << "a one-rectangle miss gives the shared empty block";

    ASSERT_TRUE(region16_union_rect(&many, &many, &a));
    ASSERT_TRUE(region16_union_rect(&many, &many, &b));
    // Here the source has two rectangles, unlike the miss above, and the result must still have a
    // count of zero and all-zero extents.
    ASSERT_TRUE(region16_intersect_rect(&out, &many, &far));
    EXPECT_EQ(region16_rect_count(&out), 0u);
    Rect16 zero {};
    EXPECT_TRUE(rect16_equal(region16_extents(&out), &zero));

    // Overlaps one corner of each rectangle: 5 to 10 of the first and 20 to 25 of the second, on
    // both axes.
    Rect16 middle { 5, 5, 25, 25 };
    ASSERT_TRUE(region16_intersect_rect(&out, &many, &middle));
    EXPECT_EQ(describe(out), "5 5 10 10;20 20 25 25");
    EXPECT_TRUE(region16_intersects_rect(&many, &middle));
    // Lies inside the extents (0 to 30 across) but in the empty columns between 10 and 20, so a
    // test against the extents alone would wrongly report a hit.
    Rect16 between { 12, 0, 18, 40 };
    EXPECT_FALSE(region16_intersects_rect(&many, &between));

    ASSERT_TRUE(region16_copy(&one, &many));
    EXPECT_EQ(describe(one), describe(many));
    region16_uninit(&one);
    // Starts at a non-zero value to show that the call writes the count even for a region that has
    // been released.
    uint32_t count = 7;
    EXPECT_EQ(region16_rects(&one, &count), nullptr);
    EXPECT_EQ(count, 0u);
    region16_uninit(&many);
    region16_uninit(&out);
}

// Random unions and intersections on a small grid against a per-pixel set.
TEST(Region16Test, AgainstPixelSet)
{
    constexpr int kSide = 48;
    std::mt19937 random(97);
    // Both ends are inclusive, so 48 can be drawn; it is a valid right or bottom edge because
    // those edges are exclusive.
    std::uniform_int_distribution<int> coord(0, kSide);
    auto randomRect = [&]() {
        int x0 = coord(random), x1 = coord(random), y0 = coord(random), y1 = coord(random);
        if (x0 > x1)
            std::swap(x0, x1);
        if (y0 > y1)
            std::swap(y0, y1);
        // Widens an empty span to one pixel without leaving the grid: 5,5 becomes 5 to 6, and
        // 48,48 becomes 47 to 48.
        if (x0 == x1)
            x1 = std::min(kSide, x0 + 1), x0 = x1 - 1;
        if (y0 == y1)
            y1 = std::min(kSide, y0 + 1), y0 = y1 - 1;
        return Rect16 { uint16_t(x0), uint16_t(y0), uint16_t(x1), uint16_t(y1) };
    };
    // Paints the region into a bitmap and reports any pixel covered twice, which comparing the
    // finished bitmap would not reveal.
    auto pixels = [&](const Region16& region) {
        std::vector<bool> set(kSide * kSide);
        uint32_t count = 0;
        const Rect16* r = region16_rects(&region, &count);
        for (uint32_t i = 0; i < count; ++i)
            for (int y = r[i].top; y < r[i].bottom; ++y)
                for (int x = r[i].left; x < r[i].right; ++x) {
                    EXPECT_FALSE(set[y * kSide + x]) << "rectangles overlap";
                    set[y * kSide + x] = true;
                }
        return set;
    };
    for (int round = 0; round < 200; ++round) {
        Region16 region, batch;
        region16_init(&region);
        region16_init(&batch);
        std::vector<bool> model(kSide * kSide);
        std::vector<Rect16> added;
        int steps = 1 + round % 12;
        for (int s = 0; s < steps; ++s) {
            Rect16 r = randomRect();
            // The first step is a union, since intersecting an empty region would test little;
            // later steps intersect about one time in five.
            bool intersect = s > 0 && random() % 5 == 0;
            if (intersect) {
                ASSERT_TRUE(region16_intersect_rect(&region, &region, &r));
                for (int y = 0; y < kSide; ++y)
                    for (int x = 0; x < kSide; ++x)
                        model[y * kSide + x] = model[y * kSide + x] && x >= r.left && x < r.right && y >= r.top
                            && y < r.bottom;
                // Rectangles added before an intersection no longer describe the region. The batch
                // region takes a copy of the result and the list restarts, so the final batched
                // union replays only the later additions. If the last step was an intersection,
                // that list is empty.
                added.clear();
                ASSERT_TRUE(region16_copy(&batch, &region));
            } else {
                ASSERT_TRUE(region16_union_rect(&region, &region, &r));
                for (int y = r.top; y < r.bottom; ++y)
                    for (int x = r.left; x < r.right; ++x)
                        model[y * kSide + x] = true;
                added.push_back(r);
            }
            checkInvariants(region);
            ASSERT_EQ(pixels(region), model) << "round " << round << " step " << s;
        }
        // The same rectangles in one batched union cover the same pixels.
        ASSERT_TRUE(region16_union_rects(&batch, &batch, added.data(), uint32_t(added.size())));
        checkInvariants(batch);
        // Compares pixels rather than rectangle lists, since the order of unions can split the
        // same area differently.
        EXPECT_EQ(pixels(batch), model) << "batched round " << round;
        region16_uninit(&region);
        region16_uninit(&batch);
    }
}

// A long list united in one call builds its bands once and stays exact.
TEST(Region16Test, BatchedUnionOfManyRectangles)
{
    // A checkerboard of 4 x 4 cells on a 100 x 100 grid.
    std::vector<Rect16> rects;
    for (uint16_t y = 0; y < 100; ++y)
        for (uint16_t x = 0; x < 100; ++x)
            if ((x + y) % 2 == 0)
                rects.push_back(Rect16 { uint16_t(x * 4), uint16_t(y * 4), uint16_t(x * 4 + 4), uint16_t(y * 4 + 4) });
    Region16 region;
    region16_init(&region);
    ASSERT_TRUE(region16_union_rects(&region, &region, rects.data(), uint32_t(rects.size())));
    // Each of the 100 rows holds 50 separate cells, and neighbouring rows are shifted by one cell,
    // so nothing joins or merges.
    EXPECT_EQ(region16_rect_count(&region), 5000u);
    checkInvariants(region);
    // Filling the holes gives one rectangle.
    for (Rect16& r : rects)
        r.left = uint16_t(r.left >= 4 ? r.left - 4 : 0), r.right = uint16_t(r.right + 4 > 400 ? 400 : r.right + 4);
    // Each cell now reaches 4 further on both sides, clamped to 0 and 400: 4 to 8 becomes 0 to 12.
    // Cells in a row start 8 apart, so they overlap and fill it, and the equal rows then merge.
    ASSERT_TRUE(region16_union_rects(&region, &region, rects.data(), uint32_t(rects.size())));
    EXPECT_EQ(describe(region), "0 0 400 400");
    region16_uninit(&region);
}

} // namespace
