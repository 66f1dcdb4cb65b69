// The pool of kept connections with a clock of the test's own: which entry a request gets, when an
// entry is too old, and the read buffer that keeps what follows a message for the next exchange.
#include "http/NHTTPConnectionManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CvShared/CryptoTestStreams.h"

namespace {

double gNow = 1000.0;
double testClock()
{
    return gNow;
}

NHTTPConnectionKey key(const char* host = "h.test", int64_t port = 80, const char* scheme = "http")
{
    NHTTPConnectionKey result;
    result.scheme = NString::stringWithUTF8String(scheme);
    result.endpoint = NHostEndpoint::create(NString::stringWithUTF8String(host), port);
    return result;
}

NSmartPtr<NHTTPConnectionEntry> entry(const NHTTPConnectionKey& key, const std::string& bytes = "")
{
    return nMake<NHTTPConnectionEntry>(
        key, nMake<test::ChunkedInputStream>(bytes, 7), nMake<test::CollectingOutputStream>(), false);
}

class NHTTPConnectionManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gNow = 1000.0;
        m_pool->setClock(&testClock);
    }
    NSmartPtr<NHTTPConnectionManager> m_pool = nMake<NHTTPConnectionManager>();
};

TEST_F(NHTTPConnectionManagerTest, ReusesEntriesIdleForLessThanAMinute)
{
    EXPECT_EQ(m_pool->takeEntry(key()), nullptr);
    auto first = entry(key());
    m_pool->returnEntry(first);
    gNow += 59.9;
    EXPECT_EQ(m_pool->takeEntry(key()).get(), first.get());
    m_pool->returnEntry(first);
    gNow += 60.0;
    EXPECT_EQ(m_pool->takeEntry(key()), nullptr);
    EXPECT_EQ(m_pool->count(), 0u);
}

TEST_F(NHTTPConnectionManagerTest, DropsStaleEntriesOnTheWayToAFreshOne)
{
    auto stale1 = entry(key()), stale2 = entry(key()), fresh = entry(key()), other = entry(key("o.test"));
    m_pool->returnEntry(stale1);
    m_pool->returnEntry(other);
    m_pool->returnEntry(stale2);
    gNow += 61;
    m_pool->returnEntry(fresh);
    EXPECT_EQ(m_pool->takeEntry(key()).get(), fresh.get());
    // Another server's entry is never looked at for its age.
    EXPECT_EQ(m_pool->count(), 1u);
}

TEST_F(NHTTPConnectionManagerTest, EveryPartOfTheKeyCounts)
{
    NHTTPConnectionKey base = key();
    auto withProxy = base;
    withProxy.proxy = nMake<NProxyInfo>(NSTR("http"), NSTR("p"), 3128, nullptr, nullptr);
    auto otherPort = key("h.test", 8080);
    auto https = key("h.test", 80, "https");
    auto unchecked = base;
    unchecked.validatesCertificates = false;
    auto pinned = base;
    pinned.targetAddress = NSocketEndpoint::createWithString(NSTR("127.0.0.2"), 80);
    std::vector<NHTTPConnectionKey> keys { base, withProxy, otherPort, https, unchecked, pinned };
    for (size_t i = 0; i < keys.size(); ++i)
        m_pool->returnEntry(entry(keys[i]));
    for (size_t i = keys.size(); i-- > 0;) {
        NSmartPtr<NHTTPConnectionEntry> taken = m_pool->takeEntry(keys[i]);
        ASSERT_NE(taken, nullptr) << i;
        EXPECT_TRUE(taken->key().matches(keys[i]));
        EXPECT_EQ(m_pool->takeEntry(keys[i]), nullptr) << i;
    }
}

TEST(NHTTPBufferedInputStreamTest, KeepsWhatFollowsAndTakesBytesBack)
{
    auto source = nMake<test::ChunkedInputStream>("first|second", 100);
    auto stream = nMake<NHTTPBufferedInputStream>(source);
    char buffer[5];
    uint64_t count = 0;
    ASSERT_EQ(stream->read(buffer, 5, &count), 0);
    EXPECT_EQ(std::string(buffer, count), "first");
    EXPECT_EQ(source->m_reads, 1u);
    EXPECT_EQ(stream->buffered(), 7u);
    stream->unread("ab", 2);
    std::string rest;
    while (stream->read(buffer, 5, &count) == 0)
        rest.append(buffer, count);
    EXPECT_EQ(rest, "ab|second");
    EXPECT_EQ(source->m_reads, 2u);
}


// A source that fills every block makes the blocks grow, and a reader asking for a block or more
// while nothing is buffered gets the bytes straight into its buffer: across growth, direct reads,
// bytes put back and a source that is empty every other call, no byte is lost, doubled or moved.
TEST(NHTTPBufferedInputStreamTest, GrowingBlocksAndDirectReadsKeepEveryByteInOrder)
{
    std::string bytes(3000000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131 + i / 7) & 0xff);
    auto source = nMake<test::ChunkedInputStream>(bytes, 1 << 20, true);
    auto stream = nMake<NHTTPBufferedInputStream>(source);
    const uint64_t sizes[] = { 1, 4096, 300000, 17, 8192, 262144, 5, 1 << 20 };
    std::vector<char> buffer(1 << 20);
    std::string got;
    for (size_t pass = 0; pass < 100000; ++pass) {
        uint64_t count = 0;
        int32_t result = stream->read(buffer.data(), sizes[pass % 8], &count);
        if (result == kNResultSocketEmpty)
            continue;
        if (result == kNResultEOF)
            break;
        ASSERT_EQ(result, 0) << pass;
        got.append(buffer.data(), count);
        if (pass % 5 == 3 && count >= 3) {
            stream->unread(buffer.data() + count - 3, 3);
            got.resize(got.size() - 3);
        }
    }
    EXPECT_TRUE(got == bytes) << got.size();

    // Read in pieces of 8 KiB, the same bytes take some 180 reads of the source in 16 KiB blocks.
    auto fast = nMake<test::ChunkedInputStream>(bytes, 1 << 20);
    stream = nMake<NHTTPBufferedInputStream>(fast);
    got.clear();
    uint64_t count = 0;
    while (stream->read(buffer.data(), 8192, &count) == 0)
        got.append(buffer.data(), count);
    EXPECT_TRUE(got == bytes) << got.size();
    EXPECT_LT(fast->m_reads, 30u);
}

} // namespace
