// Against the Python doubles of the services (tests/peers/zurar.py), on loopback: the tunnel stream
// over TCP and WebSocket up to the raw splice, discovery servers, a punch peer and check blocks.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "CvShared/SocketTestSupport.h"
#include "CvShared/core/NClock.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NIOStream.h"
#include "cloud/zurar/ZVHyperP2P.h"
#include "cloud/zurar/ZVHyperPeerInfo.h"
#include "cloud/zurar/ZVHyperProto.h"
#include "cloud/zurar/ZVHyperUDP.h"
#include "cloud/zurar/ZurarDoubles.h"

namespace {

using zurartest::Double;
using zurartest::doubleScript;

constexpr const char kKeyHex[] = "30313233343536373839616263646566"; // "0123456789abcdef"

NSmartPtr<NString> str(const char* text)
{
    return NString::stringWithUTF8String(text);
}

std::string runDouble(const std::string& arguments, const std::string& input = "")
{
    std::string command = "echo '" + input + "' | /usr/bin/python3 '" + doubleScript() + "' " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    while (size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, count);
    pclose(pipe);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

NSmartPtr<NAESCryptor> key()
{
    return NAESCryptorECB::create("0123456789abcdef", 128);
}

TEST(ZurarPeerTest, CheckBlocksBothWays)
{
    NSmartPtr<NMutableData> ours = ZVHyperPeer::makeCheckBlock(key(), str("CLIENT-UID"), str("TOKEN-1"));
    std::string hex = ours->hexString()->stdString();
    EXPECT_EQ(
        runDouble(std::string("checkblock verify --key ") + kKeyHex + " --token TOKEN-1 --peer CLIENT-UID", hex), "0");
    EXPECT_EQ(
        runDouble(std::string("checkblock verify --key ") + kKeyHex + " --token TOKEN-2 --peer CLIENT-UID", hex), "-1");

    std::string theirs
        = runDouble(std::string("checkblock make --key ") + kKeyHex + " --token TOKEN-1 --uid AGENT-UID");
    NSmartPtr<NData> block = NData::dataWithHexCString(theirs.c_str());
    ASSERT_TRUE(block);
    EXPECT_EQ(ZVHyperPeer::verifyCheckBlock(key(), block, str("TOKEN-1"), str("AGENT-UID")), 0);
    EXPECT_EQ(ZVHyperPeer::verifyCheckBlock(key(), block, str("TOKEN-1"), str("OTHER-UID")), -1);
}

class Acks final : public NObject {
public:
    void acked(ZVHyperP2P*, NSocketEndpoint* endpoint) { m_acked = endpoint->description()->stdString(); }
    void failed(ZVHyperP2P*) { m_failed = true; }
    std::string m_acked;
    bool m_failed = false;
};

class ZurarPeerPunchTest : public ::testing::TestWithParam<bool> { };

TEST_P(ZurarPeerPunchTest, PunchPeerAcknowledges)
{
    std::vector<std::string> arguments { "punch", "--token", "TOKEN", "--uid", "AGENT", "--peer", "CLIENT" };
    if (GetParam()) {
        arguments.push_back("--key");
        arguments.push_back(kKeyHex);
    }
    Double peer(arguments);
    std::vector<int64_t> port = peer.ports();
    ASSERT_EQ(port.size(), 1u);
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    auto socket = NSocket::createBoundUDP(loopback(0));
    auto p2p = nMake<ZVHyperP2P>(
        loop, str("TOKEN"), socket, str("CLIENT"), str("AGENT"), GetParam() ? key().get() : nullptr, 16);
    auto acks = nMake<Acks>();
    p2p->acked.add(acks.get(), &Acks::acked);
    p2p->didFail.add(acks.get(), &Acks::failed);
    p2p->startPartyWait();
    p2p->startConnectAttempts(NArray::arrayWithObject(loopback(port[0])));
    ASSERT_TRUE(runUntil(
        loop, [&] { return !acks->m_acked.empty() || acks->m_failed; }, 10));
    EXPECT_EQ(acks->m_acked, "127.0.0.1:" + std::to_string(port[0]));
    // Sending on with "is_ack" until stopped, so that the peer hears its acknowledgement too.
    std::string heard;
    std::thread reader([&] { heard = peer.line(); });
    runUntil(
        loop, [&] { return !heard.empty(); }, 10);
    reader.join();
    EXPECT_EQ(heard, "acked 127.0.0.1:" + std::to_string(socket->localEndpoint()->port()));
    p2p->stop();
    EXPECT_EQ(peer.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(SealedAndPlain, ZurarPeerPunchTest, ::testing::Bool());

class Discovered final : public NObject {
public:
    void discovered(ZVHyperUDP*, int32_t kind, NArray* candidates)
    {
        m_kind = kind;
        for (uint64_t i = 0; candidates && i < candidates->count(); ++i)
            m_candidates.push_back(candidates->objectAtIndex(i)->description()->stdString());
    }
    void failed(ZVHyperUDP*) { m_failed = true; }
    int32_t m_kind = -1;
    bool m_failed = false;
    std::vector<std::string> m_candidates;
};

TEST(ZurarPeerTest, DiscoveryServers)
{
    struct Case {
        std::vector<std::string> specs;
        int32_t kind;
        std::vector<std::string> candidates;
    } cases[] = {
        { { "mirror", "mirror" }, 0, {} },
        { { "203.0.113.1:40000", "203.0.113.1:40002" }, 2,
            { "udp://203.0.113.1:40003", "udp://203.0.113.1:40004", "udp://203.0.113.1:40005" } },
        { { "silent", "203.0.113.1:40000", "203.0.113.1:40000" }, 1, { "udp://203.0.113.1:40000" } },
        { { "203.0.113.1:40000", "203.0.113.9:40000" }, 5, {} },
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments { "discovery" };
        arguments.insert(arguments.end(), c.specs.begin(), c.specs.end());
        Double servers(arguments);
        std::vector<int64_t> ports = servers.ports();
        ASSERT_EQ(ports.size(), c.specs.size());
        NSmartPtr<NMutableArray> targets = NMutableArray::array();
        for (int64_t port : ports)
            targets->addObject(NHostEndpoint::create(str("127.0.0.1"), port));
        NSmartPtr<NRunLoop> loop = NRunLoop::create();
        auto udp = nMake<ZVHyperUDP>(str("SESSION"), targets, std::vector<uint16_t> {}, false, 10.0);
        udp->setInterfaceAddresses(NArray::arrayWithObject(NSocketAddress::loopbackIPv4()));
        auto outcome = nMake<Discovered>();
        udp->didDiscover.add(outcome.get(), &Discovered::discovered);
        udp->didFail.add(outcome.get(), &Discovered::failed);
        udp->start(loop);
        ASSERT_TRUE(runUntil(
            loop, [&] { return outcome->m_kind >= 0 || outcome->m_failed; }, 15));
        EXPECT_EQ(outcome->m_kind, c.kind) << c.specs.front();
        std::vector<std::string> expected = c.candidates;
        if (c.kind == 0)
            expected = { "udp://127.0.0.1:" + std::to_string(udp->localEndpoint()->port()) };
        EXPECT_EQ(outcome->m_candidates, expected);
    }
}

// One side of the tunnel conversation: selects the stream that brought "peerinfo", then keeps what it reads.
class TunnelSide final : public NObject {
public:
    void read(ZVHyperProto* proto, ZVHyperMessage* message, NIOPlistStream* stream)
    {
        m_names.push_back(message->name()->stdString());
        if (message->name()->isEqual(NSTR("peerinfo"))) {
            m_information = proto->selectMainStream(stream);
            ZVHyperPeer::parsePeerInfo(message->payload(), m_peer, m_ownExternal);
        }
    }
    void wrote(ZVHyperProto*, ZVHyperMessage* message, NIOPlistStream*)
    {
        m_wrote.push_back(message ? message->name()->stdString() : "-");
    }
    void failed(ZVHyperProto*, int32_t code) { m_failures.push_back(code); }
    void rawRead(NIOStream*, NData* data, int32_t result)
    {
        if (result == 0 && data)
            m_raw.assign(reinterpret_cast<const char*>(data->bytes()), data->length());
    }
    void attach(ZVHyperProto* proto)
    {
        proto->didReadMessage.add(this, &TunnelSide::read);
        proto->didWriteMessage.add(this, &TunnelSide::wrote);
        proto->didFail.add(this, &TunnelSide::failed);
    }
    std::vector<std::string> m_names;
    std::vector<std::string> m_wrote;
    std::vector<int32_t> m_failures;
    NSmartPtr<NDictionary> m_information;
    NSmartPtr<ZVHyperPeerInfo> m_peer;
    NSmartPtr<NSocketEndpoint> m_ownExternal;
    std::string m_raw;
};

NSmartPtr<NArray> tunnelList(std::initializer_list<std::string> entries)
{
    NSmartPtr<NMutableArray> list = NMutableArray::array();
    for (const std::string& entry : entries)
        list->addObject(str(entry.c_str()));
    return NArray::arrayWithObject(NMutableDictionary::dictionaryWithObject(list, NSTR("entries")));
}

TEST(ZurarPeerTest, TunnelStreamPairsExchangesAndSplices)
{
    Double tunnel({ "tunnel" });
    std::vector<int64_t> ports = tunnel.ports();
    ASSERT_EQ(ports.size(), 2u);
    const std::string tcp = "tcp://127.0.0.1:" + std::to_string(ports[0]);
    const std::string ws = "ws://127.0.0.1:" + std::to_string(ports[1]) + "/";
    NSmartPtr<NRunLoop> loop = NRunLoop::create();

    NSmartPtr<NArray> none;
    auto clientInfo = ZVHyperPeer::clientInfo(str("CLIENT"), str("AGENT"), str("TOKEN"), none, true);
    auto agentInfo = ZVHyperPeer::clientInfo(str("AGENT"), nullptr, str("TOKEN"), none, true);
    auto client
        = nMake<ZVHyperProto>(loop, tunnelList({ ws, "udp://127.0.0.1:9" }), clientInfo, str("ROUTE-1"), nullptr);
    auto agent = nMake<ZVHyperProto>(loop, tunnelList({ tcp }), agentInfo, nullptr, nullptr);
    auto clientSide = nMake<TunnelSide>();
    auto agentSide = nMake<TunnelSide>();
    clientSide->attach(client);
    agentSide->attach(agent);
    EXPECT_EQ(client->udpEndpoints()->count(), 1u);
    ASSERT_EQ(client->connect(true, true, false), 0);
    ASSERT_EQ(agent->connect(true, false, false), 0);

    ASSERT_TRUE(runUntil(
        loop, [&] { return client->mainStream() && agent->mainStream(); }, 20));
    ASSERT_TRUE(clientSide->m_information);
    const std::string url = clientSide->m_information->stringForKey(NSTR("url"))->stdString();
    EXPECT_EQ(url, ws) << "the client goes over WebSocket, the agent over TCP";
    EXPECT_FALSE(clientSide->m_information->objectForKey(NSTR("proxy_url")));
    ASSERT_TRUE(clientSide->m_peer);
    EXPECT_EQ(clientSide->m_peer->machineUID()->stdString(), "AGENT");
    EXPECT_EQ(clientSide->m_peer->versionMajor(), 1);
    EXPECT_TRUE(clientSide->m_peer->supportsNUDP());
    ASSERT_TRUE(clientSide->m_ownExternal);
    EXPECT_EQ(clientSide->m_ownExternal->address()->stringValue()->stdString(), "127.0.0.1");
    EXPECT_FALSE(client->selectMainStream(client->mainStream())) << "a second selection changes nothing";
    // The WebSocket attempt carried the route cookie, exactly.
    std::string cookie;
    std::thread reader([&] {
        for (std::string line = tunnel.line(); !line.empty(); line = tunnel.line())
            if (line.rfind("ws cookie ", 0) == 0) {
                cookie = line.substr(10);
                return;
            }
    });
    reader.join();
    EXPECT_EQ(cookie, "QTVTUNNELROUTE=ROUTE-1");

    // candidates there and back through the server.
    NSmartPtr<NMutableDictionary> payload = NMutableDictionary::dictionary();
    payload->setObject(NArray::arrayWithObject(str("udp://127.0.0.1:4000")), NSTR("candidates"));
    payload->setObject(NNumber::numberWithInt(6), NSTR("nat"));
    agent->readMessage(nullptr);
    client->sendMessage(ZVHyperMessage::request(NSTR("candidates"), payload), nullptr);
    ASSERT_TRUE(runUntil(
        loop, [&] { return agentSide->m_names.size() == 2; }, 10));
    EXPECT_EQ(agentSide->m_names.back(), "candidates");
    EXPECT_EQ(clientSide->m_wrote, (std::vector<std::string> { "candidates" }));

    // starttunnel, then raw bytes right behind it: the agent's message read must leave them in the stream.
    agent->readMessage(nullptr);
    client->sendMessage(ZVHyperMessage::request(NSTR("starttunnel"), nullptr), nullptr);
    client->mainStream()->stream()->write("RAW-BYTES", 9, nullptr);
    ASSERT_TRUE(runUntil(
        loop, [&] { return agentSide->m_names.size() == 3; }, 10));
    EXPECT_EQ(agentSide->m_names.back(), "starttunnel");
    agent->mainStream()->stream()->read(9, NSelectorMake(agentSide.get(), &TunnelSide::rawRead));
    ASSERT_TRUE(runUntil(
        loop, [&] { return !agentSide->m_raw.empty(); }, 10));
    EXPECT_EQ(agentSide->m_raw, "RAW-BYTES");

    client->cancel();
    agent->cancel();
    loop->runForInterval(0.05);
    EXPECT_TRUE(clientSide->m_failures.empty());
    EXPECT_TRUE(agentSide->m_failures.empty());
}

TEST(ZurarPeerTest, TunnelStreamFailures)
{
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    auto side = nMake<TunnelSide>();
    // Nothing to connect: -1, no timer, no event.
    auto none = nMake<ZVHyperProto>(loop,
        tunnelList({ "udp://127.0.0.1:9", "udpproxy://127.0.0.1:9", "wss://127.0.0.1:9/" }), nullptr, nullptr, nullptr);
    none->didFail.add(side.get(), &TunnelSide::failed);
    EXPECT_EQ(none->connect(true, true, false), -1);
    EXPECT_FALSE(none->failTimerArmed());

    // Every attempt refused: -10055.
    auto refused = nMake<ZVHyperProto>(
        loop, tunnelList({ "tcp://127.0.0.1:" + std::to_string(refusingPort()) }), nullptr, nullptr, nullptr);
    refused->didFail.add(side.get(), &TunnelSide::failed);
    ASSERT_EQ(refused->connect(true, false, false), 0);
    EXPECT_TRUE(refused->failTimerArmed());
    ASSERT_TRUE(runUntil(
        loop, [&] { return !side->m_failures.empty(); }, 10));
    EXPECT_EQ(side->m_failures, (std::vector<int32_t> { ZVHyperProto::kNoTunnels }));

    // A WebSocket server that never answers the upgrade: the fail timer, -2; after cancel, nothing.
    auto silent = listener();
    side->m_failures.clear();
    auto slow = nMake<ZVHyperProto>(loop,
        tunnelList({ "ws://127.0.0.1:" + std::to_string(silent->localEndpoint()->port()) + "/" }), nullptr, nullptr,
        nullptr);
    slow->didFail.add(side.get(), &TunnelSide::failed);
    slow->setFailSeconds(0.3);
    ASSERT_EQ(slow->connect(false, true, false), 0);
    ASSERT_TRUE(runUntil(
        loop, [&] { return !side->m_failures.empty(); }, 10));
    EXPECT_EQ(side->m_failures, (std::vector<int32_t> { -2 }));
    slow->cancel();

    auto cancelled = nMake<ZVHyperProto>(loop,
        tunnelList({ "ws://127.0.0.1:" + std::to_string(silent->localEndpoint()->port()) + "/" }), nullptr, nullptr,
        nullptr);
    cancelled->didFail.add(side.get(), &TunnelSide::failed);
    cancelled->setFailSeconds(0.1);
    ASSERT_EQ(cancelled->connect(false, true, false), 0);
    cancelled->cancel();
    side->m_failures.clear();
    loop->runForInterval(0.3);
    EXPECT_TRUE(side->m_failures.empty());
}

} // namespace

namespace {

// A tunnel server scripted by the test on a loopback listener: accepts, reads the framed "clientinfo",
// and sends whatever dictionary the case wants.
struct ScriptedServer {
    NSmartPtr<NServerSocket> server = listener();
    NSmartPtr<NSocket> accepted;
    std::string entry() const { return "tcp://127.0.0.1:" + std::to_string(server->localEndpoint()->port()); }
    bool accept() { return server->acceptWithTimeout(&accepted, 5) == 0 && accepted; }
    // The first framed message the client sent. The client writes from its run loop, so the loop runs while
    // this waits (else a client still queued behind the connect never sends).
    NSmartPtr<NDictionary> clientinfo(NRunLoop* loop)
    {
        std::string bytes;
        uint8_t buffer[4096];
        double deadline = NMonotonicSeconds() + 5;
        while (NMonotonicSeconds() < deadline) {
            if (bytes.size() >= 4) {
                uint32_t length = uint8_t(bytes[0]) | uint8_t(bytes[1]) << 8 | uint8_t(bytes[2]) << 16
                    | uint32_t(uint8_t(bytes[3])) << 24;
                if (bytes.size() >= 4 + length) {
                    NSmartPtr<NObject> root;
                    NIOPlistStream::objectFromBody(reinterpret_cast<const uint8_t*>(bytes.data()) + 4, length, root);
                    return NSmartPtr<NDictionary>(queryInterfaceAs<NDictionary>(root.get()));
                }
            }
            loop->runForInterval(0.02);
            accepted->pollReadWithTimeout(0.02);
            uint64_t count = 0;
            if (accepted->receive(buffer, sizeof buffer, &count, nullptr) == 0)
                bytes.append(reinterpret_cast<const char*>(buffer), count);
        }
        return nullptr;
    }
    void send(NDictionary* message)
    {
        NSmartPtr<NMutableData> framed = NIOPlistStream::messageData(message);
        uint64_t sent = 0;
        accepted->send(framed->bytes(), framed->length(), &sent, nullptr);
    }
};

} // namespace

TEST(ZurarPeerTest, TwoStreamsTheSecondSelectedAndBadMessages)
{
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    ScriptedServer first, second;
    auto side = nMake<TunnelSide>();
    NSmartPtr<NMutableDictionary> info = NMutableDictionary::dictionary();
    info->setObject(str("SECRET"), NSTR("token"));
    NSmartPtr<NMutableArray> list = NMutableArray::array();
    list->addObject(
        NMutableDictionary::dictionaryWithObject(NArray::arrayWithObject(str(first.entry().c_str())), NSTR("entries")));
    list->addObject(NMutableDictionary::dictionaryWithObject(
        NArray::arrayWithObject(str(second.entry().c_str())), NSTR("entries")));
    auto proto = nMake<ZVHyperProto>(loop, list, info, nullptr, nullptr);
    proto->didReadMessage.add(side.get(), &TunnelSide::read);
    proto->didFail.add(side.get(), &TunnelSide::failed);
    proto->setFailSeconds(0.3);
    ASSERT_EQ(proto->connect(true, false, false), 0);
    ASSERT_TRUE(runUntil(
        loop, [&] { return proto->candidateStreams()->count() == 2; }, 10));
    EXPECT_FALSE(proto->failTimerArmed()) << "the first stream up cancels the timer";
    ASSERT_TRUE(first.accept());
    ASSERT_TRUE(second.accept());
    for (ScriptedServer* server : { &first, &second }) {
        NSmartPtr<NDictionary> clientinfo = server->clientinfo(loop.get());
        ASSERT_TRUE(clientinfo) << "both streams get the client information";
        EXPECT_EQ(clientinfo->stringForKey(NSTR("message"))->stdString(), "clientinfo");
        EXPECT_EQ(clientinfo->stringForKey(NSTR("token"))->stdString(), "SECRET");
        EXPECT_EQ(clientinfo->intForKey(NSTR("internal_port")), server->accepted->peerEndpoint()->port());
    }
    // The second server pairs the client.
    NSmartPtr<NMutableDictionary> peerinfo = NMutableDictionary::dictionary();
    peerinfo->setObject(str("request"), NSTR("type"));
    peerinfo->setObject(str("peerinfo"), NSTR("message"));
    second.send(peerinfo);
    ASSERT_TRUE(runUntil(
        loop, [&] { return proto->mainStream() != nullptr; }, 10));
    EXPECT_EQ(side->m_information->stringForKey(NSTR("url"))->stdString(), second.entry());
    EXPECT_EQ(proto->mainStream(), proto->candidateStreams()->objectAtIndex(1).get());
    loop->runForInterval(0.4);
    EXPECT_TRUE(side->m_failures.empty()) << "no timer after the first stream";
    // The other candidate is closed: its server reads the end.
    uint8_t byte = 0;
    uint64_t count = 1;
    first.accepted->pollReadWithTimeout(5);
    int32_t end = first.accepted->receive(&byte, 1, &count, nullptr);
    EXPECT_TRUE(end == kNResultEOF || (end == 0 && count == 0)) << end;

    // A dictionary without "message" fails the stream with -1.
    NSmartPtr<NMutableDictionary> broken = NMutableDictionary::dictionary();
    broken->setObject(str("request"), NSTR("type"));
    proto->readMessage(nullptr);
    second.send(broken);
    ASSERT_TRUE(runUntil(
        loop, [&] { return !side->m_failures.empty(); }, 10));
    EXPECT_EQ(side->m_failures, (std::vector<int32_t> { -1 }));
    // The peer closing the main stream fails with the stream's code.
    proto->readMessage(nullptr);
    second.accepted = nullptr;
    ASSERT_TRUE(runUntil(
        loop, [&] { return side->m_failures.size() == 2; }, 10));
    EXPECT_LT(side->m_failures.back(), 0);
    proto->cancel();
}
