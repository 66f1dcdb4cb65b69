// Discovery, hole punching and the NAT punch on loopback sockets, all on one run loop: the discovery
// servers are crafted here so that every NAT kind can be told.
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "CvShared/SocketTestSupport.h"
#include "CvShared/core/NClock.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NRandomStream.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "cloud/zurar/ZVHyperNATPunch.h"
#include "cloud/zurar/ZVHyperP2P.h"
#include "cloud/zurar/ZVHyperUDP.h"

namespace {

NSmartPtr<NString> str(const char* text)
{
    return NString::stringWithUTF8String(text);
}

// What a discovery server answers to one probe: address and port to report (null: the probe's
// source), or no answer at all.
struct Answer {
    bool silent = false;
    const char* address = nullptr;
    int64_t port = -1;
    const char* session = nullptr;
    bool leaveOutPort = false;
};

class DiscoveryServer final : public NObject {
public:
    DiscoveryServer(NRunLoop* runLoop, Answer answer)
        : m_answer(answer)
        , m_loop(runLoop)
    {
        m_socket = NSocket::createBoundUDP(loopback(0));
        m_stream = nMake<NIOUDPStream>(m_socket);
        m_stream->startReading(runLoop, NSelectorMake(this, &DiscoveryServer::received));
    }
    void received(NIOUDPStream* stream, NSocketEndpoint* source, NData* data, int32_t result)
    {
        if (result == 0 && data) {
            NSmartPtr<NObject> root = NPropertyList::parseBinary(data->bytes(), data->length());
            if (auto* probe = queryInterfaceAs<NDictionary>(root.get())) {
                ++m_probes;
                m_tries.push_back(probe->intForKey(str("try")));
                if (!m_answer.silent) {
                    NSmartPtr<NMutableDictionary> reply = NMutableDictionary::dictionary();
                    reply->setObject(
                        m_answer.session ? str(m_answer.session) : probe->stringForKey(str("session")), str("session"));
                    reply->setObject(
                        m_answer.address ? str(m_answer.address) : source->address()->stringValue(), str("ip_address"));
                    if (!m_answer.leaveOutPort)
                        reply->setObject(
                            NNumber::numberWithInt64(m_answer.port >= 0 ? m_answer.port : source->port()), str("port"));
                    reply->setObject(str("extra"), str("ignored"));
                    NSmartPtr<NMutableData> bytes = NPropertyListWriter::binaryData(reply);
                    uint64_t sent = 0;
                    m_socket->sendTo(bytes->bytes(), bytes->length(), &sent, source);
                }
            }
        }
        stream->startReading(m_loop, NSelectorMake(this, &DiscoveryServer::received));
    }
    NSmartPtr<NHostEndpoint> target() const
    {
        return NHostEndpoint::create(str("127.0.0.1"), m_socket->localEndpoint()->port());
    }
    Answer m_answer;
    NSmartPtr<NRunLoop> m_loop;
    NSmartPtr<NSocket> m_socket;
    NSmartPtr<NIOUDPStream> m_stream;
    int m_probes = 0;
    std::vector<int> m_tries;
};

class Outcome final : public NObject {
public:
    void discovered(ZVHyperUDP*, int32_t kind, NArray* candidates)
    {
        ++m_events;
        m_kind = kind;
        for (uint64_t i = 0; candidates && i < candidates->count(); ++i)
            m_candidates.push_back(candidates->objectAtIndex(i)->description()->stdString());
    }
    void failed(ZVHyperUDP*)
    {
        ++m_events;
        m_failed = true;
    }
    int m_events = 0;
    int32_t m_kind = -1;
    bool m_failed = false;
    std::vector<std::string> m_candidates;
};

class ZurarDiscoveryLoopTest : public ::testing::Test {
protected:
    NSmartPtr<DiscoveryServer> server(Answer answer)
    {
        auto made = nMake<DiscoveryServer>(m_loop, answer);
        m_servers.push_back(made);
        return made;
    }
    NSmartPtr<ZVHyperUDP> discovery(std::vector<uint16_t> ports = {}, bool required = false, double failAfter = 10.0)
    {
        NSmartPtr<NMutableArray> targets = NMutableArray::array();
        for (auto& s : m_servers)
            targets->addObject(s->target());
        auto udp = nMake<ZVHyperUDP>(str("SESSION"), targets, ports, required, failAfter);
        udp->didDiscover.add(m_outcome.get(), &Outcome::discovered);
        udp->didFail.add(m_outcome.get(), &Outcome::failed);
        return udp;
    }
    bool finished(double seconds = 20)
    {
        return runUntil(
            m_loop, [&] { return m_outcome->m_events != 0; }, seconds);
    }

    NSmartPtr<NRunLoop> m_loop = NRunLoop::create();
    NSmartPtr<Outcome> m_outcome = nMake<Outcome>();
    std::vector<NSmartPtr<DiscoveryServer>> m_servers;
};

} // namespace

TEST_F(ZurarDiscoveryLoopTest, NATKindsFromCraftedServers)
{
    struct Case {
        Answer first, second;
        int32_t kind;
        std::vector<std::string> candidates;
    } cases[] = {
        { { false, "203.0.113.1", 40000 }, { false, "203.0.113.1", 40000 }, 1, { "udp://203.0.113.1:40000" } },
        { { false, "203.0.113.1", 40000 }, { false, "203.0.113.1", 40002 }, 2,
            { "udp://203.0.113.1:40003", "udp://203.0.113.1:40004", "udp://203.0.113.1:40005" } },
        { { false, "203.0.113.1", 40010 }, { false, "203.0.113.1", 40008 }, 3,
            { "udp://203.0.113.1:40007", "udp://203.0.113.1:40006", "udp://203.0.113.1:40005" } },
        { { false, "203.0.113.1", 40000 }, { false, "203.0.113.1", 40004 }, 4,
            { "udp://203.0.113.1:40004", "udp://203.0.113.1:40000" } },
        { { false, "203.0.113.1", 40000 }, { false, "203.0.113.2", 40000 }, 5, {} },
    };
    for (const Case& c : cases) {
        m_servers.clear();
        m_outcome = nMake<Outcome>();
        auto a = server(c.first);
        auto b = server(c.second);
        auto udp = discovery();
        udp->start(m_loop);
        ASSERT_TRUE(finished()) << "kind " << c.kind;
        EXPECT_FALSE(m_outcome->m_failed);
        EXPECT_EQ(m_outcome->m_kind, c.kind);
        EXPECT_EQ(m_outcome->m_candidates, c.candidates);
        EXPECT_EQ(a->m_tries.front(), 0);
        ASSERT_TRUE(udp->socket()) << "the socket lives on for the hole punching";
    }
}

TEST_F(ZurarDiscoveryLoopTest, OwnAddressAndPortIsKindZeroWithoutTheSecondTarget)
{
    auto a = server({});
    auto b = server({});
    auto udp = discovery();
    // The interface list leaves loopback out: name it as this machine's address here.
    udp->setInterfaceAddresses(NArray::arrayWithObject(NSocketAddress::loopbackIPv4()));
    udp->start(m_loop);
    ASSERT_TRUE(finished());
    EXPECT_EQ(m_outcome->m_kind, 0);
    EXPECT_EQ(m_outcome->m_candidates,
        (std::vector<std::string> { "udp://127.0.0.1:" + std::to_string(udp->localEndpoint()->port()) }));
    EXPECT_EQ(b->m_probes, 0);
}

TEST_F(ZurarDiscoveryLoopTest, KindFiveGoesOnWhileTargetsAreLeft)
{
    server({ false, "203.0.113.1", 40000 });
    server({ false, "203.0.113.2", 40000 });
    auto third = server({ false, "203.0.113.2", 40000 });
    auto udp = discovery();
    udp->start(m_loop);
    ASSERT_TRUE(finished());
    EXPECT_EQ(third->m_probes >= 1, true);
    EXPECT_EQ(m_outcome->m_kind, 1) << "the last two agree";
}

TEST_F(ZurarDiscoveryLoopTest, SilentTargetGetsTenProbesThenTheNext)
{
    auto silent = server({ true });
    auto answering = server({ false, "203.0.113.1", 40000 });
    server({ false, "203.0.113.1", 40000 });
    auto udp = discovery();
    udp->start(m_loop);
    ASSERT_TRUE(finished());
    EXPECT_EQ(silent->m_probes, 10);
    EXPECT_EQ(silent->m_tries, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }));
    EXPECT_EQ(m_outcome->m_kind, 1);
}

TEST_F(ZurarDiscoveryLoopTest, ForeignAndIncompleteRepliesChangeNothing)
{
    server({ false, "203.0.113.1", 40000, "OTHER SESSION" });
    server({ false, "203.0.113.1", 40000, nullptr, true });
    auto udp = discovery({}, false, 2.5);
    udp->start(m_loop);
    ASSERT_TRUE(finished());
    EXPECT_TRUE(m_outcome->m_failed) << "only the fail timer ends it";
    EXPECT_EQ(m_outcome->m_events, 1);
}

TEST_F(ZurarDiscoveryLoopTest, PortLists)
{
    server({ false, "203.0.113.1", 40000 });
    server({ false, "203.0.113.1", 40000 });
    auto taken = NSocket::createBoundUDP(NSocketEndpoint::create(NSocketAddress::anyIPv4(), 0));
    const auto busy = static_cast<uint16_t>(taken->localEndpoint()->port());

    auto required = discovery({ busy }, true);
    required->start(m_loop);
    ASSERT_TRUE(finished());
    EXPECT_TRUE(m_outcome->m_failed);
    EXPECT_EQ(m_servers[0]->m_probes, 0) << "fails before any probe";

    m_outcome = nMake<Outcome>();
    auto optional = discovery({ busy }, false);
    optional->start(m_loop);
    ASSERT_TRUE(finished());
    EXPECT_EQ(m_outcome->m_kind, 1);
    EXPECT_NE(optional->localEndpoint()->port(), busy);

    auto free = NSocket::createBoundUDP(NSocketEndpoint::create(NSocketAddress::anyIPv4(), 0));
    const auto wanted = static_cast<uint16_t>(free->localEndpoint()->port());
    free = nullptr;
    m_outcome = nMake<Outcome>();
    auto listed = discovery({ busy, wanted }, true);
    listed->start(m_loop);
    ASSERT_TRUE(finished());
    EXPECT_EQ(listed->localEndpoint()->port(), wanted);
}

TEST_F(ZurarDiscoveryLoopTest, NoTargetOrNoResolvedEndpointFails)
{
    auto none = discovery();
    none->start(m_loop);
    EXPECT_TRUE(finished(5));
    EXPECT_TRUE(m_outcome->m_failed);

    m_outcome = nMake<Outcome>();
    NSmartPtr<NArray> unresolvable = NArray::arrayWithObject(NHostEndpoint::create(str("host.invalid"), 9));
    auto udp = nMake<ZVHyperUDP>(str("S"), unresolvable, std::vector<uint16_t> {}, false, 10.0);
    udp->didFail.add(m_outcome.get(), &Outcome::failed);
    udp->start(m_loop);
    EXPECT_TRUE(finished(30));
    EXPECT_TRUE(m_outcome->m_failed);
}

namespace {

class PunchOutcome final : public NObject {
public:
    void acked(ZVHyperP2P*, NSocketEndpoint* endpoint) { m_acked.push_back(endpoint->description()->stdString()); }
    void failed(ZVHyperP2P*) { m_failedAt = NMonotonicSeconds(); }
    std::vector<std::string> m_acked;
    double m_failedAt = 0;
};

struct Side {
    NSmartPtr<NSocket> socket = NSocket::createBoundUDP(loopback(0));
    NSmartPtr<ZVHyperP2P> p2p;
    NSmartPtr<PunchOutcome> outcome = nMake<PunchOutcome>();
    std::string endpoint() const { return socket->localEndpoint()->description()->stdString(); }
};

void makeSide(Side& side, NRunLoop* loop, const char* token, const char* own, const char* peer, NAESCryptor* key)
{
    side.p2p = nMake<ZVHyperP2P>(loop, token ? str(token).get() : nullptr, side.socket, str(own), str(peer), key, 16);
    side.p2p->acked.add(side.outcome.get(), &PunchOutcome::acked);
    side.p2p->didFail.add(side.outcome.get(), &PunchOutcome::failed);
}

} // namespace

class ZurarPunchLoopTest : public ::testing::TestWithParam<bool> {
protected:
    NSmartPtr<NRunLoop> m_loop = NRunLoop::create();
};

TEST_P(ZurarPunchLoopTest, BothSidesAckWhenOneKnowsTheOther)
{
    NSmartPtr<NAESCryptor> key = GetParam() ? NAESCryptorECB::create("0123456789abcdef", 128) : nullptr;
    Side client, agent;
    makeSide(client, m_loop, "TOKEN", "CLIENT", "AGENT", key);
    makeSide(agent, m_loop, "TOKEN", "AGENT", "CLIENT", key);
    client.p2p->startPartyWait();
    agent.p2p->startPartyWait();
    // The agent knows no candidate: it learns the client from its datagrams.
    agent.p2p->startConnectAttempts(nullptr);
    client.p2p->startConnectAttempts(NArray::arrayWithObject(agent.socket->localEndpoint()));
    ASSERT_TRUE(runUntil(
        m_loop, [&] { return !client.outcome->m_acked.empty() && !agent.outcome->m_acked.empty(); }, 10));
    EXPECT_EQ(client.outcome->m_acked.front(), agent.endpoint());
    EXPECT_EQ(agent.outcome->m_acked.front(), client.endpoint());
    EXPECT_TRUE(client.p2p->heardPeer());
    EXPECT_EQ(agent.p2p->candidates()->count(), 1u);
    client.p2p->stop();
    agent.p2p->stop();
    client.p2p->stop();
    EXPECT_TRUE(client.p2p->stopped());
    // Stopped: no failure follows later.
    m_loop->runForInterval(0.1);
    EXPECT_EQ(client.outcome->m_failedAt, 0);
}

INSTANTIATE_TEST_SUITE_P(SealedAndPlain, ZurarPunchLoopTest, ::testing::Bool());

TEST(ZurarPunchTest, WrongTokenNeverAcksAndFailsAfterTheRearmedBound)
{
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    Side client, agent;
    makeSide(client, loop, "TOKEN", "CLIENT", "AGENT", nullptr);
    makeSide(agent, loop, "OTHER", "AGENT", "CLIENT", nullptr);
    client.p2p->startPartyWait();
    agent.p2p->startPartyWait();
    agent.p2p->startConnectAttempts(NArray::arrayWithObject(client.socket->localEndpoint()));
    const double start = NMonotonicSeconds();
    client.p2p->startConnectAttempts(NArray::arrayWithObject(agent.socket->localEndpoint()));
    runUntil(
        loop, [&] { return NMonotonicSeconds() - start > 2.0; }, 5);
    const double rearmed = NMonotonicSeconds();
    client.p2p->startConnectAttempts(nullptr);
    ASSERT_TRUE(runUntil(
        loop, [&] { return client.outcome->m_failedAt != 0; }, 10));
    EXPECT_GE(client.outcome->m_failedAt - rearmed, ZVHyperP2P::kRestartSeconds - 0.1);
    EXPECT_TRUE(client.outcome->m_acked.empty());
    EXPECT_FALSE(client.p2p->heardPeer());
    EXPECT_TRUE(client.p2p->stopped());
}

TEST(ZurarPunchTest, ForeignDatagramsAreDroppedAndLearntEndpointsCapped)
{
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    NSmartPtr<NAESCryptor> key = NAESCryptorECB::create("0123456789abcdef", 128);
    Side agent;
    makeSide(agent, loop, "TOKEN", "AGENT", "CLIENT", key);
    agent.p2p->startPartyWait();
    agent.p2p->startConnectAttempts(nullptr);
    NSmartPtr<NRandomStream> random = NRandomStream::create();
    NSmartPtr<NMutableData> good = ZVHyperP2P::makeDatagram(str("CLIENT"), false, str("TOKEN"), key, 16, random);
    std::vector<NSmartPtr<NSocket>> senders;
    for (int i = 0; i < 20; ++i) {
        senders.push_back(NSocket::createBoundUDP(loopback(0)));
        uint64_t sent = 0;
        senders.back()->sendTo("0123456789abcdef!", 17, &sent, agent.socket->localEndpoint()); // unaligned
        senders.back()->sendTo(good->bytes(), 16, &sent, agent.socket->localEndpoint()); // cut short
        senders.back()->sendTo(good->bytes(), good->length(), &sent, agent.socket->localEndpoint());
    }
    ASSERT_TRUE(runUntil(
        loop, [&] { return agent.p2p->candidates()->count() == ZVHyperP2P::kMaxLearntEndpoints; }, 10));
    loop->runForInterval(0.2);
    EXPECT_EQ(agent.p2p->candidates()->count(), ZVHyperP2P::kMaxLearntEndpoints);
    EXPECT_TRUE(agent.p2p->heardPeer());
    EXPECT_TRUE(agent.outcome->m_acked.empty());

    // The agent now sends "is_ack" to the learnt endpoints (the very first datagram may go out before
    // it counts the peer as heard).
    std::vector<uint8_t> buffer(2048);
    bool sawAck = false;
    ASSERT_TRUE(runUntil(
        loop,
        [&] {
            uint64_t received = 0;
            while (senders[0]->receiveFrom(buffer.data(), buffer.size(), &received, nullptr) == 0) {
                NSmartPtr<NDictionary> fields = ZVHyperP2P::openDatagram(buffer.data(), received, key, 16);
                if (fields && fields->boolForKey(str("is_ack")))
                    sawAck = true;
            }
            return sawAck;
        },
        10));
    agent.p2p->stop();
}

TEST(ZurarNATPunchTest, PunchesTheRangeAndRestoresTheTimeToLive)
{
    // The range is ports this test holds itself, so that no datagram reaches anyone else's socket.
    constexpr int kCount = 16;
    std::vector<NSmartPtr<NSocket>> receivers;
    for (int attempt = 0; attempt < 50 && receivers.size() < kCount; ++attempt) {
        receivers.clear();
        receivers.push_back(NSocket::createBoundUDP(loopback(0)));
        const int64_t first = receivers.front()->localEndpoint()->port();
        for (int i = 1; i < kCount && first + i < 65536; ++i) {
            NSmartPtr<NSocket> next = NSocket::createBoundUDP(loopback(first + i));
            if (!next)
                break;
            receivers.push_back(next);
        }
    }
    ASSERT_EQ(receivers.size(), static_cast<size_t>(kCount));
    const int64_t first = receivers.front()->localEndpoint()->port();
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    auto socket = NSocket::createBoundUDP(loopback(0));
    int32_t before = 0;
    ASSERT_EQ(socket->ttl(&before), 0);
    auto punch = nMake<ZVHyperNATPunch>(NSocketAddress::loopbackIPv4(), first, kCount, socket, 5);
    punch->start(loop);
    ASSERT_TRUE(runUntil(
        loop, [&] { return punch->finished(); }, 10));
    EXPECT_EQ(punch->nextPort(), first + kCount);
    int32_t after = 0;
    ASSERT_EQ(socket->ttl(&after), 0);
    EXPECT_EQ(after, before) << "set back for the hole punching on the same socket";
    for (auto& receiver : receivers) {
        uint8_t byte = 0;
        uint64_t received = 0;
        ASSERT_TRUE(runUntil(
            loop, [&] { return receiver->receiveFrom(&byte, 1, &received, nullptr) == 0; }, 5));
        EXPECT_EQ(byte, '1');
        EXPECT_EQ(received, 1u);
    }
}
