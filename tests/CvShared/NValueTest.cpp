#include "CvShared/core/NValue.h"

#include <gtest/gtest.h>

#include "ContainerTestSupport.h"
#include "CvShared/core/NArray.h"
#include "CvShared/core/NGeometry.h"

namespace {

TEST(NValueTest, TypeEncodingSizes)
{
    struct Case {
        const char* type;
        uint32_t size;
    } cases[] = {
        { "{NRange=LL}", 16 },
        { "{NPoint=ff}", 8 },
        { "^v", 8 },
        { "c", 1 },
        { "S", 2 },
        { "d", 8 },
        { "v", 0 },
        { "{_a1={in=ss}*}", 12 },
        { "^{NRect=ffff}", 8 },
        { "{NRange=LL}i", 0xFFFFFFFF },
        { "{1abc=i}", 0xFFFFFFFF },
        { "{abc}", 0xFFFFFFFF },
        { "{abc=ii", 0xFFFFFFFF },
        { "x", 0xFFFFFFFF },
        { "^", 0xFFFFFFFF },
        { "", 0xFFFFFFFF },
    };
    for (const Case& c : cases)
        EXPECT_EQ(NValue::sizeOfTypeEncoding(c.type), c.size) << c.type;
    std::string deep(10000, '^');
    deep += "v";
    EXPECT_EQ(NValue::sizeOfTypeEncoding(deep.c_str()), 0xFFFFFFFFu);
}

TEST(NValueTest, DescriptionsNameTheKnownStructures)
{
    EXPECT_EQ(text(NValue::valueWithRange({ 3, 4 })), "<NValue: NRange 3.4>");
    EXPECT_EQ(text(NValue::valueWithPoint({ 1.5, 2 })), "<NValue: NPoint 1.500000.2.000000>");
    EXPECT_EQ(text(NValue::valueWithIntRect({ 1, 2, 3, 4 })), "<NValue: NIntRect 1.2 3.4>");
    EXPECT_EQ(text(NValue::valueWithPointer(reinterpret_cast<void*>(0xABC))), "<NValue: ptr 0x00000abc>");
    EXPECT_EQ(text(NValue::valueWithBytes("ab", 2, "S")), "<NValue: type S size 2>");
}

TEST(NValueTest, ReadersEqualityAndHash)
{
    NRect rect { 1, 2, 3, 4 };
    NSmartPtr<NValue> value = NValue::valueWithRect(rect);
    EXPECT_TRUE(NRectEqualToRect(value->rectValue(), rect));
    EXPECT_EQ(value->length(), 32u);
    EXPECT_STREQ(value->objCType(), "{NRect=ffff}");
    NRect copy;
    value->getValue(&copy);
    EXPECT_TRUE(NRectEqualToRect(copy, rect));
    EXPECT_TRUE(value->isEqual(value->copy()));
    EXPECT_FALSE(value->isEqual(NValue::valueWithBytes(&rect, sizeof rect, "{Other=dddd}")));
    EXPECT_EQ(NValue::valueWithIntPoint({ 5, 6 })->intPointValue().y, 6);
    EXPECT_EQ(NValue::valueWithIntSize({ 7, 8 })->intSizeValue().width, 7);
    EXPECT_EQ(NValue::valueWithSize({ 0.5, 8 })->sizeValue().width, 0.5);

    EXPECT_EQ(NValue::valueWithBytes(nullptr, 0, "v")->hash(), 0u);
    const uint8_t small[] = { 0x01, 0x02, 0x03, 0x84 };
    EXPECT_EQ(NValue::valueWithBytes(small, 4, "i")->hash(), 0xFFFFFFFF84030201ull);
    NRange range { 7, 9 };
    EXPECT_EQ(NValue::valueWithRange(range)->hash(), 7u ^ 9u ^ 16u);
    // A short value reads as zeros beyond its bytes.
    EXPECT_EQ(NValue::valueWithBytes("\x05", 1, "c")->rangeValue().location, 5u);
}

TEST(NGeometryTest, RectangleHelpers)
{
    NIntRect a { 0, 0, 10, 10 };
    NIntRect touching { 10, 0, 5, 5 };
    NIntRect zero {};
    EXPECT_EQ(NIntRectIntersection(a, touching).width, 0);
    EXPECT_FALSE(NIntRectIntersectsRect(a, touching));
    NIntRect overlap = NIntRectIntersection(a, NIntRect { 5, 5, 10, 10 });
    EXPECT_EQ(overlap.x, 5);
    EXPECT_EQ(overlap.width, 5);
    EXPECT_FALSE(NIntRectContainsPoint(a, 10, 5));
    EXPECT_FALSE(NIntRectContainsPoint(a, 5, 10));
    EXPECT_TRUE(NIntRectContainsPoint(a, 9, 9));
    NIntRect grown = NIntRectUnion(NIntRect { 5, 5, 2, 2 }, zero);
    EXPECT_EQ(grown.x, 0);
    EXPECT_EQ(grown.width, 7);
    NIntRect edges = NIntRectFromEdges(1, 2, 5, 9);
    EXPECT_EQ(edges.width, 4);
    EXPECT_EQ(edges.height, 7);
    NRect u = NRectUnion(NRect { 1, 1, 1, 1 }, NRect { -1, 3, 1, 1 });
    EXPECT_TRUE(NRectEqualToRect(u, NRect { -1, 1, 3, 3 }));
    EXPECT_TRUE(NRectIntersectsRect(NRect { 0, 0, 1, 1 }, NRect { 0.5, 0.5, 1, 1 }));
    EXPECT_FALSE(NRectContainsPoint(NRect { 0, 0, 1, 1 }, NPoint { 1, 0.5 }));
    EXPECT_EQ(NIntPointFromPoint(NPoint { -1.7, 2.7 }).x, -1);
}

TEST(NGeometryTest, MapPointRoundsHalvesAwayFromZero)
{
    NIntRect source { 0, 0, 4, 4 };
    NIntRect target { 100, 200, 10, 10 };
    struct Case {
        int64_t x, y, expectedX, expectedY;
    } cases[] = {
        { 0, 0, 100, 200 },
        { 1, 1, 103, 203 }, // 2.5 rounds to 3
        { 2, 3, 105, 208 }, // 7.5 rounds to 8
        { -1, -1, 97, 197 }, // -2.5 rounds to -3
        { 4, 4, 110, 210 },
    };
    for (const Case& c : cases) {
        NIntPoint p = NIntRectMapPoint(source, c.x, c.y, target);
        EXPECT_EQ(p.x, c.expectedX) << c.x;
        EXPECT_EQ(p.y, c.expectedY) << c.y;
    }
    NIntPoint origin = NIntRectMapPoint(NIntRect { 0, 0, 0, 5 }, 3, 3, target);
    EXPECT_EQ(origin.x, 100);
    EXPECT_EQ(origin.y, 200);
}

} // namespace
