#include "CvShared/core/NObjectSlab.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NVector.h"
#include "CvShared/text/NString.h"

namespace {

NSmartPtr<NString> placedString(NObjectSlab& slab, const std::string& text)
{
    char16_t* units = nullptr;
    NSmartPtr<NString> string = NMutableStringCFString::stringWithInlineUnits(text.size(), units, &slab);
    for (size_t i = 0; i < text.size(); ++i)
        units[i] = char16_t(text[i]);
    return string;
}

// Objects over several blocks stay whole after the slab ends and are released in any order; one
// released while its block is still being filled leaves the block to the others. (The sanitizer
// build sees a block freed too early or never.)
TEST(NObjectSlabTest, PlacedObjectsOutliveTheSlabAndGoInAnyOrder)
{
    std::vector<NSmartPtr<NObject>> kept;
    {
        NObjectSlab slab;
        // About 48 bytes each: over three blocks.
        for (int i = 0; i < 150000; ++i) {
            if (i % 1000 == 0) {
                NSmartPtr<NNumber> dropped(slab.make<NNumber>(0, int64_t(-i)));
                ASSERT_EQ(dropped->int64Value(), -i);
            }
            switch (i % 3) {
            case 0:
                kept.emplace_back(slab.make<NNumber>(0, int64_t(i) * 1000003));
                break;
            case 1:
                kept.emplace_back(placedString(slab, std::string("s").append(std::to_string(i))));
                break;
            default: {
                const uint64_t bytes = uint64_t(i) * 0x9E3779B97F4A7C15ull;
                kept.emplace_back(NConstData::dataWithInlineCopy(&bytes, sizeof bytes, &slab));
                break;
            }
            }
        }
    }
    std::vector<size_t> order(kept.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(56));
    for (size_t n = 0; n < order.size(); ++n) {
        const size_t i = order[n];
        if (i % 3 == 0) {
            ASSERT_EQ(queryInterfaceAs<NNumber>(kept[i])->int64Value(), int64_t(i) * 1000003) << i;
        } else if (i % 3 == 1) {
            ASSERT_EQ(queryInterfaceAs<NString>(kept[i])->stdString(), std::string("s").append(std::to_string(i))) << i;
        } else {
            const uint64_t bytes = uint64_t(i) * 0x9E3779B97F4A7C15ull;
            const NData* data = queryInterfaceAs<NData>(kept[i]);
            ASSERT_EQ(data->length(), sizeof bytes);
            ASSERT_EQ(std::memcmp(data->bytes(), &bytes, sizeof bytes), 0) << i;
        }
        kept[i] = nullptr;
    }
}

// Arrays keep their elements after themselves; copies and edits of them own their lists. Objects too
// large for a block are made the usual way.
TEST(NObjectSlabTest, ArraysAndLargeObjectsBehaveAsUsual)
{
    NSmartPtr<NArray> array;
    NSmartPtr<NString> large;
    NSmartPtr<NData> largeData;
    {
        NObjectSlab slab;
        NObject* items[3] = { slab.make<NNumber>(0, 1.5), NString::stringWithUTF8String("two").leak(),
            NConstData::dataWithInlineCopy("3", 1, &slab).leak() };
        items[0]->retain();
        array = NArray::adoptingInSlab(&slab, items, 3);
        std::string text(NObjectSlab::kMaxObjectSize, 'x');
        large = placedString(slab, text);
        largeData = NConstData::dataWithInlineCopy(text.data(), text.size(), &slab);
        EXPECT_EQ(NArray::adoptingInSlab(&slab, nullptr, 0)->count(), 0u);
    }
    ASSERT_EQ(array->count(), 3u);
    EXPECT_DOUBLE_EQ(queryInterfaceAs<NNumber>(array->rawObjectAtIndex(0))->doubleValue(), 1.5);
    EXPECT_EQ(queryInterfaceAs<NString>(array->rawObjectAtIndex(1))->stdString(), "two");
    EXPECT_EQ(large->length(), NObjectSlab::kMaxObjectSize);
    EXPECT_EQ(largeData->length(), NObjectSlab::kMaxObjectSize);

    NSmartPtr<NMutableArray> edited = array->mutableCopy().as<NMutableArray>();
    ASSERT_NE(edited, nullptr);
    edited->addObject(NNumber::numberWithInt(4));
    EXPECT_EQ(edited->count(), 4u);
    EXPECT_TRUE(array->isEqual(NArray::arrayWithArray(array)));
    array = nullptr;
    EXPECT_EQ(queryInterfaceAs<NString>(edited->rawObjectAtIndex(1))->stdString(), "two");
}

// A record over memory it does not own copies it out before its first change of capacity and never
// frees it.
TEST(NObjectSlabTest, BorrowedVectorsCopyOutBeforeGrowing)
{
    uint32_t storage[4] = { 1, 2, 3, 4 };
    for (uint8_t growth : { uint8_t(0), uint8_t(kNVectorPowerOfTwo) }) {
        NVector<uint32_t> vector(growth);
        vector.items = storage;
        vector.capacity = 4;
        vector.count = 4;
        vector.flags |= kNVectorBorrowed;
        ASSERT_TRUE(vector.append(5));
        EXPECT_NE(vector.items, storage);
        EXPECT_EQ(vector.count, 5u);
        for (uint32_t i = 0; i < 5; ++i)
            EXPECT_EQ(vector[i], i + 1);
        EXPECT_EQ(storage[3], 4u);
    }
    NVector<uint32_t> emptied;
    emptied.items = storage;
    emptied.capacity = emptied.count = 4;
    emptied.flags |= kNVectorBorrowed;
    ASSERT_TRUE(emptied.setCount(0));
    EXPECT_EQ(emptied.items, nullptr);
}

// Released on other threads at once, the last one of each block frees it exactly once.
TEST(NObjectSlabTest, ObjectsReleasedOnManyThreads)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 40000;
    std::vector<std::vector<NSmartPtr<NObject>>> shares(kThreads);
    {
        NObjectSlab slab;
        for (int i = 0; i < kThreads * kEach; ++i)
            shares[size_t(i % kThreads)].emplace_back(slab.make<NNumber>(0, double(i)));
    }
    std::vector<std::thread> threads;
    for (auto& share : shares)
        threads.emplace_back([&share] { share.clear(); });
    for (auto& thread : threads)
        thread.join();
    for (auto& share : shares)
        EXPECT_TRUE(share.empty());
}

} // namespace
