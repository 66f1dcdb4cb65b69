// The connection racer against the Python tunnel server and discovery doubles, inside a network
// namespace of the suite's own (in-netns.sh: lo plus two private addresses on a veth end). The peer is
// either a second racer in the agent role or a scripted side that speaks the tunnel messages itself,
// so that every answer the racer gets is chosen by the test. One run loop; timers on a scaled clock.
#include "cloud/zurar/ZVHyperConnection.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/SocketTestSupport.h"
#include "CvShared/core/NClock.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/sockets/NSocketStream.h"
#include "cloud/zurar/ZVHyperMessage.h"
#include "cloud/zurar/ZVHyperP2P.h"
#include "cloud/zurar/ZVHyperPeerInfo.h"
#include "cloud/zurar/ZVHyperProto.h"
#include "cloud/zurar/ZurarDoubles.h"
#include "net/NSocketNUDP.h"

namespace {

using zurartest::Double;

const bool kInNamespace = zurartest::enterNetworkNamespace();

constexpr const char kToken[] = "TOKEN-1";
constexpr const char kClientUID[] = "CLIENT-UID";
constexpr const char kAgentUID[] = "AGENT-UID";

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

NSmartPtr<NData> keyData(const char* key = "0123456789abcdef")
{
    return NData::dataWithBytes(key, 16);
}

std::string textOf(const NObject* object)
{
    auto* text = queryInterfaceAs<NString>(const_cast<NObject*>(object));
    return text ? text->stdString() : std::string();
}

std::vector<std::string> stringsOf(const NArray* array)
{
    std::vector<std::string> result;
    for (uint64_t i = 0; array && i < array->count(); ++i)
        result.push_back(textOf(array->objectAtIndex(i).get()));
    return result;
}

// What one racer reported.
class Outcome final : public NObject {
public:
    void connected(ZVHyperConnection*, NInputStream* input, NOutputStream* output)
    {
        ++m_connects;
        m_input = input;
        m_output = output;
    }
    void failed(ZVHyperConnection*, int32_t code) { m_failures.push_back(code); }

    int m_connects = 0;
    std::vector<int32_t> m_failures;
    NSmartPtr<NInputStream> m_input;
    NSmartPtr<NOutputStream> m_output;
};

// A side of the tunnel conversation whose every message the test writes: the peer's information is the
// dictionary given, every message read is kept, and the stream reads on after each one.
class Scripted final : public NObject {
public:
    Scripted(NRunLoop* loop, const NArray* tunnels, NDictionary* info)
        : m_proto(nMake<ZVHyperProto>(loop, tunnels, info, str(kToken), nullptr))
    {
        m_proto->didReadMessage.add(this, &Scripted::read);
        m_proto->connect(true, false, false);
    }
    ~Scripted() override { m_proto->cancel(); }

    void read(ZVHyperProto*, ZVHyperMessage* message, NIOPlistStream* stream)
    {
        m_messages.push_back(message);
        if (!m_proto->mainStream())
            m_proto->selectMainStream(stream);
        // After the relay is asked for, the stream carries raw bytes.
        if (!(message->name() && message->name()->stdString() == "starttunnel"))
            m_proto->readMessage(nullptr);
    }
    ZVHyperMessage* find(const char* name) const
    {
        for (auto& message : m_messages)
            if (message->name() && message->name()->stdString() == name)
                return message.get();
        return nullptr;
    }
    void respond(const char* name, NDictionary* payload)
    {
        m_proto->sendMessage(ZVHyperMessage::response(str(name), payload), nullptr);
    }
    void request(const char* name, NDictionary* payload)
    {
        m_proto->sendMessage(ZVHyperMessage::request(str(name), payload), nullptr);
    }
    NIOStream* raw() const { return m_proto->mainStream() ? m_proto->mainStream()->stream() : nullptr; }

    NSmartPtr<ZVHyperProto> m_proto;
    std::vector<NSmartPtr<ZVHyperMessage>> m_messages;
};

NSmartPtr<NMutableDictionary> agentInfo(const char* version, bool crypt = true)
{
    NSmartPtr<NMutableDictionary> info = NMutableDictionary::dictionary();
    info->setObject(str(kAgentUID), NSTR("machineuid"));
    info->setObject(str(kToken), NSTR("token"));
    if (version)
        info->setObject(str(version), NSTR("hyperversion"));
    if (crypt)
        info->setObject(NArray::arrayWithObject(NSTR("aes128_cbc")), NSTR("crypt_methods"));
    info->setObject(NArray::arrayWithObject(NSTR("nudp")), NSTR("udp_protocols"));
    return info;
}

NSmartPtr<NMutableDictionary> clientInfo()
{
    NSmartPtr<NMutableDictionary> info = agentInfo("1.1");
    info->setObject(str(kClientUID), NSTR("machineuid"));
    info->setObject(str(kAgentUID), NSTR("targetmachineuid"));
    return info;
}

NSmartPtr<NMutableDictionary> candidatesPayload(std::vector<std::string> candidates, int32_t nat)
{
    NSmartPtr<NMutableArray> list = NMutableArray::array();
    for (auto& candidate : candidates)
        list->addObject(str(candidate));
    NSmartPtr<NMutableDictionary> payload = NMutableDictionary::dictionary();
    payload->setObject(list, NSTR("candidates"));
    payload->setObject(NNumber::numberWithInt(nat), NSTR("nat"));
    return payload;
}

// Writes the bytes on one side and reads them on the other, blocking with a bound.
bool passes(NOutputStream* output, NInputStream* input, const std::string& bytes)
{
    if (output->write(bytes.data(), bytes.size()) < 0)
        return false;
    std::string got;
    const double deadline = NMonotonicSeconds() + 20;
    while (got.size() < bytes.size() && NMonotonicSeconds() < deadline) {
        char buffer[4096];
        uint64_t count = 0;
        int32_t result = input->read(buffer, sizeof buffer, &count);
        got.append(buffer, count);
        if (result == kNResultSocketEmpty)
            input->waitForData(0.05);
        else if (result < 0)
            break;
    }
    return got == bytes;
}

class ZVHyperConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kInNamespace) << "no network namespace";
        m_loop = NRunLoop::create();
        freshTunnel();
    }
    // A new tunnel server: the double pairs by token and keeps the sides of ended cases.
    void freshTunnel()
    {
        m_tunnel = std::make_unique<Double>(std::vector<std::string> { "tunnel" });
        std::vector<int64_t> ports = m_tunnel->ports();
        ASSERT_EQ(ports.size(), 2u) << "the tunnel double did not start";
        m_tunnelEntry = "tcp://127.0.0.1:" + std::to_string(ports[0]);
    }
    void TearDown() override
    {
        for (auto& racer : m_racers)
            racer->cancel();
        m_racers.clear();
        m_scripted.clear();
        m_loop->runForInterval(0.05);
    }

    // The tunnel list: the tunnel server, and the discovery servers' UDP entries when given.
    NSmartPtr<NArray> tunnels(const std::vector<int64_t>& discovery = {})
    {
        NSmartPtr<NMutableArray> entries = NMutableArray::arrayWithSingleObject(str(m_tunnelEntry));
        for (int64_t port : discovery)
            entries->addObject(str("udp://127.0.0.1:" + std::to_string(port)));
        NSmartPtr<NMutableDictionary> tunnel = NMutableDictionary::dictionary();
        tunnel->setObject(entries, NSTR("entries"));
        return NArray::arrayWithObject(tunnel);
    }
    std::vector<int64_t> discoveryServers(const std::vector<std::string>& answers)
    {
        std::vector<std::string> arguments { "discovery" };
        arguments.insert(arguments.end(), answers.begin(), answers.end());
        m_doubles.push_back(std::make_unique<Double>(arguments));
        return m_doubles.back()->ports();
    }

    NSmartPtr<ZVHyperSettings> settings(bool tcp, bool udp)
    {
        NSmartPtr<ZVHyperSettings> result = nMake<ZVHyperSettings>();
        result->tcpEnabled = tcp;
        result->udpEnabled = udp;
        return result;
    }

    // A racer started on the suite's loop; client role with a target.
    NSmartPtr<Outcome> race(const char* uid, const char* target, ZVHyperSettings* options, NData* key,
        NArray* list = nullptr, NSmartPtr<ZVHyperConnection>* out = nullptr, double scale = 0.1)
    {
        auto racer = nMake<ZVHyperConnection>(
            str(kToken), list ? list : tunnels().get(), str(uid), target ? str(target).get() : nullptr, options, key);
        racer->setTimeScale(scale);
        auto outcome = nMake<Outcome>();
        racer->connected.add(outcome.get(), &Outcome::connected);
        racer->failed.add(outcome.get(), &Outcome::failed);
        EXPECT_EQ(racer->start(m_loop), 0);
        m_racers.push_back(racer);
        if (out)
            *out = racer;
        return outcome;
    }
    Scripted* scripted(NDictionary* info, NArray* list = nullptr)
    {
        m_scripted.push_back(nMake<Scripted>(m_loop, list ? list : tunnels().get(), info));
        return m_scripted.back().get();
    }

    template <class Condition> bool runUntil(Condition condition, double seconds = 20)
    {
        const double deadline = NMonotonicSeconds() + seconds;
        while (!condition()) {
            if (NMonotonicSeconds() > deadline)
                return false;
            m_loop->runForInterval(0.005);
        }
        return true;
    }
    void runFor(double seconds)
    {
        const double until = NMonotonicSeconds() + seconds;
        while (NMonotonicSeconds() < until)
            m_loop->runForInterval(0.005);
    }

    NSmartPtr<NRunLoop> m_loop;
    std::unique_ptr<Double> m_tunnel;
    std::vector<std::unique_ptr<Double>> m_doubles;
    std::string m_tunnelEntry;
    std::vector<NSmartPtr<ZVHyperConnection>> m_racers;
    std::vector<NSmartPtr<Scripted>> m_scripted;
};

TEST_F(ZVHyperConnectionTest, TheClientGatesThePeersVersionAndWithoutUDPSendsNoCandidates)
{
    struct Case {
        const char* version;
        bool passes;
    };
    const Case cases[] = { { "1.0", false }, { "0.9", false }, { "1", false }, { nullptr, false }, { "1.1", true },
        { "1.5", true }, { "2.0", true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version ? c.version : "missing");
        Scripted* agent = scripted(agentInfo(c.version));
        NSmartPtr<Outcome> client = race(kClientUID, kAgentUID, settings(true, false), keyData());
        if (!c.passes) {
            ASSERT_TRUE(runUntil([&] { return !client->m_failures.empty(); }));
            EXPECT_EQ(client->m_failures, std::vector<int32_t> { -10052 });
            runFor(0.2);
            EXPECT_EQ(agent->find("candidates"), nullptr);
        } else {
            ASSERT_TRUE(runUntil([&] { return agent->find("candidates") != nullptr; }));
            ZVHyperMessage* sent = agent->find("candidates");
            EXPECT_TRUE(sent->isRequest());
            EXPECT_TRUE(stringsOf(sent->payload()->arrayForKey(NSTR("candidates"))).empty());
            EXPECT_EQ(sent->payload()->intForKey(NSTR("nat")), 6);
            EXPECT_TRUE(client->m_failures.empty());
        }
        TearDown();
        freshTunnel();
    }
}

TEST_F(ZVHyperConnectionTest, EmptyCandidatesOnBothSidesUseTheRelayByteExact)
{
    Scripted* agent = scripted(agentInfo("1.1"));
    NSmartPtr<ZVHyperConnection> racer;
    NSmartPtr<Outcome> client = race(kClientUID, kAgentUID, settings(true, false), keyData(), nullptr, &racer);
    ASSERT_TRUE(runUntil([&] { return agent->find("candidates") != nullptr; }));
    agent->respond("candidates", candidatesPayload({}, 6));
    ASSERT_TRUE(runUntil([&] { return agent->find("starttunnel") != nullptr; }));
    agent->respond("starttunnel", nullptr);
    ASSERT_TRUE(runUntil([&] { return client->m_connects > 0; }));
    EXPECT_EQ(racer->mode(), ZVHyperConnection::kModeTunnel);
    EXPECT_EQ(racer->modeName()->stdString(), "Tunnel");
    NSmartPtr<NDictionary> info = racer->connectionInfo();
    EXPECT_EQ(textOf(info->objectForKey(NSTR("mode")).get()), "tunnel");
    EXPECT_EQ(textOf(info->objectForKey(NSTR("token")).get()), kToken);
    EXPECT_TRUE(info->dictionaryForKey(NSTR("tunnel_info")));
    EXPECT_FALSE(racer->newClientSocket()) << "the relay has no second socket";
    std::string bytes(100000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + 3);
    EXPECT_TRUE(passes(client->m_output, agent->raw()->input(), bytes));
    EXPECT_TRUE(passes(agent->raw()->output(), client->m_input, bytes.substr(0, 5000)));
    EXPECT_EQ(client->m_connects, 1);
}

TEST_F(ZVHyperConnectionTest, TwoDirectWinnersHandOutOneTransport)
{
    // The agent listens on both namespace addresses; the client connects to both at once.
    NSmartPtr<ZVHyperConnection> agentRacer, clientRacer;
    NSmartPtr<Outcome> agent = race(kAgentUID, nullptr, settings(true, false), keyData(), nullptr, &agentRacer);
    NSmartPtr<Outcome> client = race(kClientUID, kAgentUID, settings(true, false), keyData(), nullptr, &clientRacer);
    ASSERT_TRUE(runUntil([&] { return client->m_connects > 0 && agent->m_connects > 0; }));
    runFor(0.3);
    EXPECT_EQ(client->m_connects, 1);
    EXPECT_EQ(agent->m_connects, 1);
    EXPECT_EQ(clientRacer->mode(), ZVHyperConnection::kModeTCP);
    EXPECT_EQ(agentRacer->mode(), ZVHyperConnection::kModeTCP);
    ASSERT_TRUE(clientRacer->remoteEndpoint());
    EXPECT_EQ(clientRacer->remoteEndpoint()->address()->stringValue()->stdString().rfind("10.231.7.", 0), 0u);
    EXPECT_TRUE(passes(client->m_output, agent->m_input, std::string(70000, 'x')));
    EXPECT_TRUE(passes(agent->m_output, client->m_input, "back"));
    NSmartPtr<NSocket> second = clientRacer->newClientSocket();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->keepAlive());
}

TEST_F(ZVHyperConnectionTest, AWrongCheckBlockFallsBackToTheRelay)
{
    // The agent seals with another key: both checks fail, neither side reports a failure, the relay wins.
    NSmartPtr<ZVHyperConnection> agentRacer, clientRacer;
    NSmartPtr<Outcome> agent
        = race(kAgentUID, nullptr, settings(true, false), keyData("fedcba9876543210"), nullptr, &agentRacer);
    NSmartPtr<Outcome> client = race(kClientUID, kAgentUID, settings(true, false), keyData(), nullptr, &clientRacer);
    ASSERT_TRUE(runUntil([&] { return client->m_connects > 0 && agent->m_connects > 0; }));
    EXPECT_EQ(clientRacer->mode(), ZVHyperConnection::kModeTunnel);
    EXPECT_EQ(agentRacer->mode(), ZVHyperConnection::kModeTunnel);
    EXPECT_TRUE(agent->m_failures.empty()) << "a failed check on an entry point ends that socket only";
    EXPECT_TRUE(client->m_failures.empty());
    EXPECT_TRUE(passes(client->m_output, agent->m_input, "through the relay"));
}

TEST_F(ZVHyperConnectionTest, TheDirectTimerAsksForTheRelayAndWithoutAKeyOnlyTheRelayIsUsed)
{
    // An entry point that accepts and never answers the check block.
    NSmartPtr<NServerSocket> silent = listener("10.231.7.1");
    ASSERT_TRUE(silent);
    const std::string candidate = "tcp://10.231.7.1:" + std::to_string(silent->localEndpoint()->port());
    for (bool withKey : { true, false }) {
        SCOPED_TRACE(withKey ? "with key" : "without key");
        Scripted* agent = scripted(agentInfo("1.1"));
        const double started = NMonotonicSeconds();
        NSmartPtr<ZVHyperConnection> racer;
        NSmartPtr<Outcome> client
            = race(kClientUID, kAgentUID, settings(true, false), withKey ? keyData().get() : nullptr, nullptr, &racer);
        ASSERT_TRUE(runUntil([&] { return agent->find("candidates") != nullptr; }));
        const double answered = NMonotonicSeconds();
        agent->respond("candidates", candidatesPayload({ candidate }, 6));
        ASSERT_TRUE(runUntil([&] { return agent->find("starttunnel") != nullptr; }));
        const double relay = NMonotonicSeconds() - answered;
        if (withKey)
            EXPECT_GE(relay, 0.9) << "the relay before the scaled 10-second direct timer";
        else
            EXPECT_LT(relay, 0.9) << "without a key no direct socket is tried";
        agent->respond("starttunnel", nullptr);
        ASSERT_TRUE(runUntil([&] { return client->m_connects > 0; }));
        EXPECT_EQ(racer->mode(), ZVHyperConnection::kModeTunnel);
        EXPECT_LT(NMonotonicSeconds() - started, 10.0);
        TearDown();
        freshTunnel();
    }
}

TEST_F(ZVHyperConnectionTest, TheOverallTimerFailsOnceAndCancelIsIdempotent)
{
    // Nobody pairs with the client: no "peerinfo" ever comes.
    NSmartPtr<ZVHyperConnection> racer;
    NSmartPtr<Outcome> client = race(kClientUID, kAgentUID, settings(true, false), keyData(), nullptr, &racer, 0.01);
    ASSERT_TRUE(runUntil([&] { return !client->m_failures.empty(); }, 10));
    runFor(0.3);
    EXPECT_EQ(client->m_failures, std::vector<int32_t> { -2 });

    NSmartPtr<ZVHyperConnection> second;
    NSmartPtr<Outcome> cancelled
        = race(kClientUID, kAgentUID, settings(true, false), keyData(), nullptr, &second, 0.01);
    second->cancel();
    second->cancel();
    runFor(1.5);
    EXPECT_TRUE(cancelled->m_failures.empty());
    EXPECT_EQ(cancelled->m_connects, 0);

    // No usable tunnel entry: -1, no timer, no event.
    NSmartPtr<NMutableDictionary> tunnel = NMutableDictionary::dictionary();
    tunnel->setObject(NArray::arrayWithObject(NSTR("ftp://127.0.0.1:1")), NSTR("entries"));
    auto none = nMake<ZVHyperConnection>(
        str(kToken), NArray::arrayWithObject(tunnel), nullptr, str(kAgentUID), settings(true, false), keyData());
    none->setTimeScale(0.01);
    auto outcome = nMake<Outcome>();
    none->failed.add(outcome.get(), &Outcome::failed);
    EXPECT_EQ(none->start(m_loop), -1);
    runFor(1.5);
    EXPECT_TRUE(outcome->m_failures.empty());
    EXPECT_EQ(m_loop->timerCount(), 0u);
    none->cancel();
}

// The agent's side of a punched NUDP connection, written by the test: hole punching from its own socket,
// then, once the client asks with "p2p", an NUDP listener on that socket that checks the client's block
// and answers with its own.
class PunchedAgent final : public NObject {
public:
    PunchedAgent(NRunLoop* loop, NAESCryptor* cryptor)
        : m_loop(loop)
        , m_cryptor(cryptor)
        , m_socket(NSocket::createBoundUDP(loopback(0)))
    {
    }
    std::string candidate() const { return "udp://127.0.0.1:" + std::to_string(m_socket->localEndpoint()->port()); }
    void punch(NArray* clientCandidates)
    {
        m_p2p = nMake<ZVHyperP2P>(m_loop, str(kToken), m_socket, str(kAgentUID), str(kClientUID), m_cryptor, 16);
        m_p2p->startPartyWait();
        m_p2p->startConnectAttempts(ZVHyperPeer::endpointsForScheme(clientCandidates, NSTR("udp")));
    }
    void listen()
    {
        m_p2p->stop();
        m_nudp = NSocketNUDP::createWithSocket(m_socket);
        m_nudp->listen(10);
        m_nudp->acceptAsync(m_loop, NSelectorMake(this, &PunchedAgent::accepted), "test accept");
    }
    void accepted(NServerSocket*, int32_t result, NSocket* socket)
    {
        if (result != 0 || socket == nullptr)
            return;
        m_stream = NIOStream::createWithSocket(m_loop, socket, "test agent stream");
        m_stream->read(1024, NSelectorMake(this, &PunchedAgent::read));
    }
    void read(NIOStream* stream, NData* data, int32_t result)
    {
        if (result != 0 || ZVHyperPeer::verifyCheckBlock(m_cryptor, data, str(kToken), str(kClientUID)) < 0)
            return;
        m_block = ZVHyperPeer::makeCheckBlock(m_cryptor, str(kAgentUID), str(kToken));
        stream->write(m_block->bytes(), m_block->length(), nullptr);
        m_checked = true;
    }
    void stop()
    {
        if (m_p2p)
            m_p2p->stop();
        if (m_stream)
            m_stream->stop();
        if (m_nudp)
            m_nudp->close();
    }

    NSmartPtr<NRunLoop> m_loop;
    NSmartPtr<NAESCryptor> m_cryptor;
    NSmartPtr<NSocket> m_socket;
    NSmartPtr<ZVHyperP2P> m_p2p;
    NSmartPtr<NSocketNUDP> m_nudp;
    NSmartPtr<NIOStream> m_stream;
    NSmartPtr<NMutableData> m_block;
    bool m_checked = false;
};

TEST_F(ZVHyperConnectionTest, AP2PAnswerWithoutAProtocolMeansNUDP)
{
    std::vector<int64_t> discovery = discoveryServers({ "mirror", "mirror" });
    ASSERT_EQ(discovery.size(), 2u);
    NSmartPtr<NArray> list = tunnels(discovery);
    Scripted* agent = scripted(agentInfo("1.1"), list);
    auto punched = nMake<PunchedAgent>(m_loop, NAESCryptorECB::create("0123456789abcdef", 128));
    NSmartPtr<ZVHyperConnection> racer;
    NSmartPtr<Outcome> client = race(kClientUID, kAgentUID, settings(false, true), keyData(), list, &racer);
    ASSERT_TRUE(runUntil([&] { return agent->find("candidates") != nullptr; }));
    NSmartPtr<NArray> clientCandidates = agent->find("candidates")->payload()->arrayForKey(NSTR("candidates"));
    ASSERT_FALSE(ZVHyperPeer::endpointsForScheme(clientCandidates, NSTR("udp"))->count() == 0);
    punched->punch(clientCandidates);
    agent->respond("candidates", candidatesPayload({ punched->candidate() }, 6));
    ASSERT_TRUE(runUntil([&] { return agent->find("p2p") != nullptr; }));
    ZVHyperMessage* asked = agent->find("p2p");
    EXPECT_EQ(textOf(asked->payload()->objectForKey(NSTR("udp_protocol")).get()), "nudp");
    punched->listen();
    agent->respond("p2p", nullptr);
    ASSERT_TRUE(runUntil([&] { return client->m_connects > 0; }));
    EXPECT_TRUE(punched->m_checked);
    EXPECT_EQ(racer->mode(), ZVHyperConnection::kModeNUDP);
    EXPECT_EQ(textOf(racer->connectionInfo()->objectForKey(NSTR("mode")).get()), "nudp");
    EXPECT_EQ(racer->remoteEndpoint()->port(), punched->m_socket->localEndpoint()->port());
    racer->cancel();
    punched->stop();
}

TEST_F(ZVHyperConnectionTest, NUDPWinsOverThePunchedSocket)
{
    std::vector<int64_t> discovery = discoveryServers({ "mirror", "mirror" });
    ASSERT_EQ(discovery.size(), 2u);
    NSmartPtr<NArray> list = tunnels(discovery);
    NSmartPtr<ZVHyperConnection> agentRacer, clientRacer;
    NSmartPtr<Outcome> agent = race(kAgentUID, nullptr, settings(false, true), keyData(), list, &agentRacer);
    NSmartPtr<Outcome> client = race(kClientUID, kAgentUID, settings(false, true), keyData(), list, &clientRacer);
    ASSERT_TRUE(runUntil([&] { return client->m_connects > 0 && agent->m_connects > 0; }, 30));
    EXPECT_EQ(clientRacer->mode(), ZVHyperConnection::kModeNUDP);
    EXPECT_EQ(agentRacer->mode(), ZVHyperConnection::kModeNUDP);
    EXPECT_EQ(clientRacer->modeName()->stdString(), "NUDP");
    std::string bytes(200000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 13);
    EXPECT_TRUE(passes(client->m_output, agent->m_input, bytes));
    EXPECT_TRUE(passes(agent->m_output, client->m_input, "pong"));
}

TEST_F(ZVHyperConnectionTest, TheAgentAnswersCandidatesOnceItsDiscoveryEnded)
{
    // Silent discovery servers: the client's candidates come first, the answer after the discovery's
    // scaled bound, with the agent's TCP entry points alone and NAT kind 6.
    std::vector<int64_t> discovery = discoveryServers({ "silent", "silent" });
    ASSERT_EQ(discovery.size(), 2u);
    NSmartPtr<NArray> list = tunnels(discovery);
    Scripted* client = scripted(clientInfo(), list);
    NSmartPtr<ZVHyperConnection> racer;
    race(kAgentUID, nullptr, settings(true, true), keyData(), list, &racer);
    ASSERT_TRUE(runUntil([&] { return client->find("peerinfo") != nullptr; }));
    const double sent = NMonotonicSeconds();
    client->request("candidates", candidatesPayload({ "udp://127.0.0.1:9" }, 6));
    ASSERT_TRUE(runUntil([&] { return client->find("candidates") != nullptr; }));
    EXPECT_GE(NMonotonicSeconds() - sent, 0.5) << "answered before the agent's own discovery ended";
    ZVHyperMessage* answer = client->find("candidates");
    EXPECT_FALSE(answer->isRequest());
    EXPECT_EQ(answer->payload()->intForKey(NSTR("nat")), 6);
    std::vector<std::string> candidates = stringsOf(answer->payload()->arrayForKey(NSTR("candidates")));
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].rfind("tcp://10.231.7.1:", 0), 0u);
    EXPECT_EQ(candidates[1].rfind("tcp://10.231.7.2:", 0), 0u);
}

TEST_F(ZVHyperConnectionTest, TheAgentTakesTheFirstFreeListedPortAndAnswersP2PWithUDTByDefault)
{
    NSmartPtr<NServerSocket> taken = listener("10.231.7.1");
    ASSERT_TRUE(taken);
    const uint16_t busy = uint16_t(taken->localEndpoint()->port());
    NSmartPtr<NServerSocket> probe = listener("10.231.7.1");
    const uint16_t free = uint16_t(probe->localEndpoint()->port());
    probe->close();
    NSmartPtr<ZVHyperSettings> options = settings(true, false);
    options->tcpPorts = { busy, free };
    Scripted* client = scripted(clientInfo());
    race(kAgentUID, nullptr, options, keyData());
    ASSERT_TRUE(runUntil([&] { return client->find("peerinfo") != nullptr; }));
    client->request("candidates", candidatesPayload({}, 6));
    ASSERT_TRUE(runUntil([&] { return client->find("candidates") != nullptr; }));
    std::vector<std::string> candidates
        = stringsOf(client->find("candidates")->payload()->arrayForKey(NSTR("candidates")));
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates[0], "tcp://10.231.7.1:" + std::to_string(free));

    client->request("p2p", nullptr);
    ASSERT_TRUE(runUntil([&] { return client->find("p2p") != nullptr; }));
    EXPECT_EQ(textOf(client->find("p2p")->payload()->objectForKey(NSTR("udp_protocol")).get()), "udt");
}

} // namespace
