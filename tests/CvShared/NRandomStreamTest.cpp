#include "CvShared/io/NRandomStream.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

TEST(NRandomStreamTest, RegisteredStreamDeliversDistinctBytes)
{
    auto stream = NRandomStream::create();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->waitForData(0.0), 0);
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        std::string bytes(32, '\0');
        uint64_t count = 0;
        ASSERT_EQ(stream->readFully(bytes.data(), bytes.size(), &count), 0);
        EXPECT_EQ(count, 32u);
        seen.insert(bytes);
    }
    EXPECT_EQ(seen.size(), 16u);
}

TEST(NRandomStreamTest, LargeReadsComeInFull)
{
    auto stream = NRandomStream::create();
    ASSERT_NE(stream, nullptr);
    std::string bytes(1 << 20, '\0');
    uint64_t count = 0;
    ASSERT_EQ(stream->readFully(bytes.data(), bytes.size(), &count), 0);
    EXPECT_EQ(count, bytes.size());
    // Every byte value turns up in a megabyte of random data.
    std::set<char> values(bytes.begin(), bytes.end());
    EXPECT_EQ(values.size(), 256u);
}
