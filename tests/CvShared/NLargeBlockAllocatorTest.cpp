#include "CvShared/core/NLargeBlockAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// Mapped blocks start on a huge-page boundary (only aligned ranges get huge pages) and hold every
// byte asked for, also when the size is no multiple of a page.
TEST(NLargeBlockAllocatorTest, MappedBlocksAreAlignedAndHoldTheWholeLength)
{
    for (size_t bytes : { size_t(1), size_t(4096), size_t(2 * 1024 * 1024), size_t(3 * 1024 * 1024 + 5) }) {
        auto* block = static_cast<uint8_t*>(NLargeBlock::map(bytes));
        ASSERT_NE(block, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (2 * 1024 * 1024), 0u) << bytes;
        std::memset(block, 0xA5, bytes);
        EXPECT_EQ(block[0], 0xA5);
        EXPECT_EQ(block[bytes - 1], 0xA5);
        NLargeBlock::unmap(block, bytes);
    }
}

// A table growing from small blocks into mapped ones and shrinking back keeps its contents.
TEST(NLargeBlockAllocatorTest, VectorsGrowingPastTheThresholdKeepTheirContents)
{
    NLargeVector<uint64_t> values;
    const uint64_t count = 3 * 1024 * 1024 / sizeof(uint64_t);
    for (uint64_t i = 0; i < count; ++i)
        values.push_back(i * 0x9E3779B97F4A7C15ull);
    for (uint64_t i = 0; i < count; i += 4099)
        ASSERT_EQ(values[i], i * 0x9E3779B97F4A7C15ull);
    EXPECT_EQ(values.back(), (count - 1) * 0x9E3779B97F4A7C15ull);
    values.resize(10);
    values.shrink_to_fit();
    EXPECT_EQ(values[9], 9 * 0x9E3779B97F4A7C15ull);
    NLargeVector<uint64_t> copy(values);
    EXPECT_EQ(copy, values);
}

} // namespace
