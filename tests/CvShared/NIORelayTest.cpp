#include "CvShared/io/NIORelay.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/text/NString.h"
#include "IOStreamTestSupport.h"

using iotest::runPasses;
using iotest::runUntil;

namespace {

class FailureRecorder final : public NObject {
    N_CLASS_NAME(FailureRecorder)
public:
    N_QUERY_INTERFACE(NObject)
    void relayFailed(NIORelay*, int32_t result) { m_results.push_back(result); }
    std::vector<int32_t> m_results;
};

std::string pattern(size_t length, int seed)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = char(i * 31 + seed + i / 257);
    return bytes;
}

class NIORelayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(m_loop, nullptr);
        ASSERT_GE(m_client.peer, 0);
        ASSERT_GE(m_agent.peer, 0);
        m_relay = NIORelay::create(m_loop, m_client.input, m_client.output, m_agent.input, m_agent.output, "test");
        ASSERT_NE(m_relay, nullptr);
        m_relay->m_failureHandlers.add(m_failures.get(), &FailureRecorder::relayFailed);
        m_relay->start();
    }
    void TearDown() override
    {
        m_relay = nullptr;
        EXPECT_EQ(m_loop->sourceCount(), 0u);
    }

    NSmartPtr<NRunLoop> m_loop = NRunLoop::create();
    iotest::SocketPair m_client;
    iotest::SocketPair m_agent;
    NSmartPtr<FailureRecorder> m_failures = nMake<FailureRecorder>();
    NSmartPtr<NIORelay> m_relay;
};

} // namespace

TEST_F(NIORelayTest, CopiesEachSideToTheOtherInOrder)
{
    EXPECT_EQ(
        m_relay->description()->stdString(), "a2c: RS: isRead 1 write pending 0\nc2a: RS: isRead 1 write pending 0\n");
    // More than the socket buffers hold, both ways at once, so that blocks wait for the peers.
    const std::string toAgent = pattern(3 << 20, 1);
    const std::string toClient = pattern(2 << 20, 2);
    size_t sentToAgent = 0;
    size_t sentToClient = 0;
    std::string atAgent;
    std::string atClient;
    auto feed = [](int fd, const std::string& bytes, size_t& sent) {
        if (sent < bytes.size()) {
            ssize_t count = ::send(
                fd, bytes.data() + sent, std::min<size_t>(65536, bytes.size() - sent), MSG_DONTWAIT | MSG_NOSIGNAL);
            sent += count > 0 ? size_t(count) : 0;
        }
    };
    ASSERT_TRUE(runUntil(
        m_loop,
        [&] {
            feed(m_client.peer, toAgent, sentToAgent);
            feed(m_agent.peer, toClient, sentToClient);
            atAgent += iotest::receiveAvailable(m_agent.peer);
            atClient += iotest::receiveAvailable(m_client.peer);
            return atAgent.size() == toAgent.size() && atClient.size() == toClient.size();
        },
        30));
    EXPECT_TRUE(atAgent == toAgent);
    EXPECT_TRUE(atClient == toClient);
    EXPECT_EQ(m_relay->clientToAgent()->bytesRelayed(), toAgent.size());
    EXPECT_EQ(m_relay->agentToClient()->bytesRelayed(), toClient.size());
    EXPECT_GT(m_relay->lastActivity(), 0.0);
    EXPECT_TRUE(m_failures->m_results.empty());
    EXPECT_STREQ(m_relay->clientToAgent()->tag(), "c->a");
    EXPECT_EQ(m_relay->clientInput(), m_client.input.get());
    EXPECT_EQ(m_relay->agentOutput(), m_agent.output.get());
}

TEST_F(NIORelayTest, TheAgentSideClosingIsReportedWithItsDirection)
{
    NSmartPtr<NLogger> logger = NLogger::shared();
    logger->setMemoryOutput(100);
    ASSERT_TRUE(iotest::sendAll(m_agent.peer, "last words"));
    m_agent.closePeer();
    std::string atClient;
    ASSERT_TRUE(runUntil(m_loop, [&] {
        atClient += iotest::receiveAvailable(m_client.peer);
        return !m_failures->m_results.empty();
    }));
    runPasses(m_loop);
    atClient += iotest::receiveAvailable(m_client.peer);
    EXPECT_EQ(atClient, "last words");
    EXPECT_EQ(m_failures->m_results, std::vector<int32_t> { kNResultEOF });

    bool logged = false;
    NSmartPtr<NArray> lines = logger->memoryLines();
    for (uint64_t i = 0; lines != nullptr && i < lines->count(); ++i)
        logged |= lines->objectAtIndex(i)->description()->stdString().find("relay test fail -103, isAgent 1")
            != std::string::npos;
    EXPECT_TRUE(logged);
    logger->setMemoryOutput(0);

    // The relay does not stop itself: the client's next bytes are still read, and writing them to the
    // closed agent fails in its turn.
    ASSERT_TRUE(iotest::sendAll(m_client.peer, "unwritable"));
    ASSERT_TRUE(runUntil(m_loop, [&] { return m_failures->m_results.size() == 2; }));
    EXPECT_LT(m_failures->m_results[1], 0);
    m_relay->stop();
}

TEST_F(NIORelayTest, TheClientSideClosingIsNotTheAgent)
{
    NSmartPtr<NLogger> logger = NLogger::shared();
    logger->setMemoryOutput(100);
    m_client.closePeer();
    ASSERT_TRUE(runUntil(m_loop, [&] { return !m_failures->m_results.empty(); }));
    bool logged = false;
    NSmartPtr<NArray> lines = logger->memoryLines();
    for (uint64_t i = 0; lines != nullptr && i < lines->count(); ++i)
        logged |= lines->objectAtIndex(i)->description()->stdString().find("relay test fail -103, isAgent 0")
            != std::string::npos;
    EXPECT_TRUE(logged);
    logger->setMemoryOutput(0);
}

TEST_F(NIORelayTest, StopEndsTheCopying)
{
    runPasses(m_loop);
    m_relay->stop();
    EXPECT_EQ(m_loop->sourceCount(), 0u);
    EXPECT_EQ(
        m_relay->description()->stdString(), "a2c: RS: isRead 0 write pending 0\nc2a: RS: isRead 0 write pending 0\n");
    ASSERT_TRUE(iotest::sendAll(m_client.peer, "unheard"));
    runPasses(m_loop);
    EXPECT_EQ(iotest::receiveAvailable(m_agent.peer), "");
    EXPECT_TRUE(m_failures->m_results.empty());
}

TEST_F(NIORelayTest, AWriteThatWaitsForThePeerShowsInTheDescriptionUntilStopped)
{
    // The agent's peer reads nothing, so a block soon waits for room in its socket.
    const std::string bytes = pattern(8 << 20, 3);
    size_t sent = 0;
    NIORelaySingle* single = m_relay->clientToAgent();
    ASSERT_TRUE(runUntil(m_loop, [&] {
        if (sent < bytes.size()) {
            ssize_t count = ::send(m_client.peer, bytes.data() + sent, std::min<size_t>(65536, bytes.size() - sent),
                MSG_DONTWAIT | MSG_NOSIGNAL);
            sent += count > 0 ? size_t(count) : 0;
        }
        return single->pendingCount() > 0 && m_agent.output->m_pending.size() > 0;
    }));
    runPasses(m_loop);
    ASSERT_GT(single->pendingCount(), 0);
    const std::string description = single->description()->stdString();
    const std::string expected = "RS: isRead 1 write pending " + std::to_string(single->pendingCount());
    EXPECT_EQ(description.substr(0, expected.size()), expected);
    EXPECT_EQ(description.substr(expected.size()), m_agent.output->description()->stdString());

    m_relay->stop();
    EXPECT_EQ(single->pendingCount(), 0);
    EXPECT_EQ(m_loop->sourceCount(), 0u);
    runPasses(m_loop);
    EXPECT_TRUE(m_failures->m_results.empty());
}
