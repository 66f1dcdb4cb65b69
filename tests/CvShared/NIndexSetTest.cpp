#include "CvShared/core/NIndexSet.h"

#include <gtest/gtest.h>
#include <vector>

#include "ContainerTestSupport.h"

namespace {

std::vector<NRange> ranges(const NIndexSet* set)
{
    std::vector<NRange> out;
    for (uint64_t i = 0; i < set->rangeCount(); ++i)
        out.push_back(set->rangeAt(i));
    return out;
}

using Ranges = std::vector<NRange>;

TEST(NIndexSetTest, AddMergesTouchingRangesAndRemoveSplits)
{
    NSmartPtr<NMutableIndexSet> set = NMutableIndexSet::indexSet();
    set->addIndexesInRange(5, 3);
    set->addIndexesInRange(8, 2);
    EXPECT_EQ(ranges(set), (Ranges { { 5, 5 } }));
    set->removeIndex(7);
    EXPECT_EQ(ranges(set), (Ranges { { 5, 2 }, { 8, 2 } }));
    EXPECT_EQ(set->count(), 4u);
    EXPECT_EQ(set->firstIndex(), 5u);
    EXPECT_EQ(set->lastIndex(), 9u);
    EXPECT_EQ(set->indexGreaterThanIndex(6), 8u);
    EXPECT_EQ(set->indexGreaterThanIndex(5), 6u);
    EXPECT_EQ(set->indexGreaterThanIndex(9), NNotFound);
    EXPECT_EQ(set->indexGreaterThanOrEqualToIndex(7), 8u);
    EXPECT_EQ(set->indexLessThanIndex(8), 6u);
    EXPECT_EQ(set->indexLessThanIndex(9), 8u);
    EXPECT_EQ(set->indexLessThanIndex(20), 9u);
    EXPECT_EQ(set->indexLessThanIndex(5), NNotFound);
    EXPECT_EQ(set->indexLessThanIndex(0), NNotFound);
    EXPECT_EQ(set->indexLessThanOrEqualToIndex(7), 6u);
    EXPECT_EQ(set->indexLessThanOrEqualToIndex(8), 8u);
    EXPECT_EQ(set->indexLessThanOrEqualToIndex(4), NNotFound);
    EXPECT_TRUE(set->intersectsIndexesInRange(7, 2));
    EXPECT_FALSE(set->intersectsIndexesInRange(7, 1));

    // One addition bridging several ranges merges them all.
    set->addIndexesInRange(20, 2);
    set->addIndexesInRange(0, 21);
    EXPECT_EQ(ranges(set), (Ranges { { 0, 22 } }));
}

TEST(NIndexSetTest, ContainsRangeOnlyWithoutGaps)
{
    NSmartPtr<NMutableIndexSet> set = NMutableIndexSet::indexSetWithIndexesInRange(5, 2); // 5 6
    set->addIndexesInRange(8, 2); // 8 9
    struct Case {
        uint64_t location, length;
        bool contained;
    } cases[] = {
        { 5, 2, true },
        { 6, 1, true },
        { 8, 2, true },
        { 5, 5, false },
        { 6, 3, false },
        { 4, 1, false },
        { 9, 2, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(set->containsIndexesInRange(c.location, c.length), c.contained) << c.location << "+" << c.length;
    EXPECT_TRUE(set->containsIndex(9));
    EXPECT_FALSE(set->containsIndex(7));
    EXPECT_TRUE(set->containsIndexes(NMutableIndexSet::indexSetWithIndex(8)));
    EXPECT_FALSE(set->containsIndexes(NMutableIndexSet::indexSetWithIndexesInRange(6, 3)));
    EXPECT_TRUE(set->containsIndexes(NMutableIndexSet::indexSet()));
}

TEST(NIndexSetTest, NewAndClearedSetsDescribeThemselves)
{
    NSmartPtr<NMutableIndexSet> fresh = NMutableIndexSet::indexSet();
    EXPECT_EQ(fresh->count(), 0u);
    EXPECT_EQ(fresh->firstIndex(), NNotFound);
    EXPECT_EQ(fresh->lastIndex(), NNotFound);
    EXPECT_EQ(text(fresh), "[number of indexes: 0 (in 1 ranges), indexes: ([])");

    NSmartPtr<NMutableIndexSet> cleared = NMutableIndexSet::indexSet();
    cleared->addIndex(3);
    EXPECT_EQ(text(cleared), "[number of indexes: 1 (in 1 ranges), indexes: ([3])");
    cleared->removeAllIndexes();
    EXPECT_EQ(text(cleared), "[number of indexes: 0 (in 0 ranges), indexes: ([])");
    EXPECT_FALSE(cleared->isEqualToIndexSet(fresh));
    EXPECT_EQ(cleared->firstIndex(), NNotFound);

    NSmartPtr<NMutableIndexSet> two = NMutableIndexSet::indexSetWithIndexesInRange(1, 2);
    two->addIndex(7);
    EXPECT_EQ(text(two), "[number of indexes: 3 (in 2 ranges), indexes: ([1, 2, 7])");
    EXPECT_EQ(two->copy(), nullptr);
    NSmartPtr<NMutableIndexSet> copy = nMake<NMutableIndexSet>(two);
    EXPECT_TRUE(copy->isEqualToIndexSet(two));
    EXPECT_FALSE(copy->isEqual(two));
}

TEST(NIndexSetTest, RemovingASpanOverAGapTrimsBothSides)
{
    NSmartPtr<NMutableIndexSet> set = NMutableIndexSet::indexSetWithIndexesInRange(0, 5);
    set->addIndexesInRange(10, 5);
    set->removeIndexesInRange(3, 9); // 3..11
    EXPECT_EQ(ranges(set), (Ranges { { 0, 3 }, { 12, 3 } }));
    set->removeIndexesInRange(0, 100);
    EXPECT_EQ(set->count(), 0u);
    EXPECT_EQ(set->rangeCount(), 0u);

    NSmartPtr<NMutableIndexSet> other = NMutableIndexSet::indexSetWithIndexesInRange(0, 10);
    NSmartPtr<NMutableIndexSet> holes = NMutableIndexSet::indexSetWithIndex(2);
    holes->addIndex(5);
    other->removeIndexes(holes);
    EXPECT_EQ(ranges(other), (Ranges { { 0, 2 }, { 3, 2 }, { 6, 4 } }));
    other->addIndexes(holes);
    EXPECT_EQ(ranges(other), (Ranges { { 0, 10 } }));
}

TEST(NIndexSetTest, ShiftingMovesTheIndexesAtAndAbove)
{
    NSmartPtr<NMutableIndexSet> set = NMutableIndexSet::indexSetWithIndexesInRange(5, 5);
    set->shiftIndexesStartingAtIndex(6, 10);
    EXPECT_EQ(ranges(set), (Ranges { { 5, 1 }, { 16, 4 } }));
    // Back down: the gap closes and the two parts merge again.
    set->shiftIndexesStartingAtIndex(16, -10);
    EXPECT_EQ(ranges(set), (Ranges { { 5, 5 } }));
    // Down over a window that holds indexes: those disappear.
    set->shiftIndexesStartingAtIndex(8, -2); // 6 and 7 go; 8 and 9 become 6 and 7
    EXPECT_EQ(ranges(set), (Ranges { { 5, 3 } }));
    set->shiftIndexesStartingAtIndex(100, 5);
    EXPECT_EQ(ranges(set), (Ranges { { 5, 3 } }));
}

TEST(NIndexSetTest, GetIndexesPagesThroughWithoutRepeating)
{
    NSmartPtr<NMutableIndexSet> set = NMutableIndexSet::indexSetWithIndexesInRange(2, 5); // 2..6
    set->addIndexesInRange(10, 2); // 10 11
    uint64_t buffer[3];
    NRange range { 0, 100 };
    std::vector<uint64_t> all;
    for (;;) {
        uint64_t n = set->getIndexes(buffer, 3, &range);
        if (n == 0)
            break;
        all.insert(all.end(), buffer, buffer + n);
    }
    EXPECT_EQ(all, (std::vector<uint64_t> { 2, 3, 4, 5, 6, 10, 11 }));
    EXPECT_EQ(range, (NRange { 0, 100 }));
    EXPECT_EQ(set->getIndexes(buffer, 2, nullptr), 2u);
    EXPECT_EQ(buffer[1], 3u);
}

} // namespace
