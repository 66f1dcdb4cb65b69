// The remote connector and the tunnel listener in process: where a direct attempt goes, when the
// proxy is used, cancel in each blocking step, the cloud path over a fake gateway connector, and the
// agent's relay and the listener's relays over a fake synchronous ZVP client. Sockets stay on
// loopback; nothing here sends Wake-on-LAN packets (the namespace cases of the tool test do).
#include "connector/ZVRemoteConnector.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NLoggerOutput.h"
#include "CvShared/io/NDataInputStream.h"
#include "CvShared/io/NDataOutputStream.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/sockets/NSocketStream.h"
#include "CvShared/threads/NThread.h"
#include "connector/ZVConnectorSSH.h"
#include "connector/ZVConnectorSSHImpl.h"
#include "keychain/NKeychainMemory.h"
#include "net/NARPQuery.h"
#include "net/NProxySettings.h"
#include "net/NSSHKnownHosts.h"
#include "session/ZVTestConnection.h"
#include "settings/ZVGlobalPolicy.h"
#include "tests/net/SSHPeer.h"
#include "zvp/tunnel/ZVConnectorTunnel.h"
#include "zvp/wire/ZVPClient.h"

namespace {

constexpr double kWait = 30;

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithUTF8String(text.c_str());
}

NSmartPtr<RFBServerSettings> computer(const char* type, const char* address, int32_t port)
{
    NSmartPtr<NKeychain> keychain = nMake<NKeychainMemory>();
    NSmartPtr<RFBServerSettings> settings
        = RFBServerSettings::createForConnectionType(str(type), str("test"), str(address), keychain);
    settings->setPort(port);
    return settings;
}

NSmartPtr<SSHServerSettings> tunnel(const char* host, int32_t port)
{
    auto entry = nMake<SSHServerSettings>(nMake<NKeychainMemory>().get());
    if (host != nullptr)
        entry->setHost(str(host));
    entry->setPort(NNumber::numberWithInt(port));
    return entry;
}

// The lines one tag logs at debug level, while it lives.
class LogCapture final : public NLoggerOutput {
public:
    explicit LogCapture(const char* tag)
        : NLoggerOutput(kNLogDebug)
        , m_tag(tag)
    {
    }
    static NSmartPtr<LogCapture> install(const char* tag)
    {
        auto capture = nMake<LogCapture>(tag);
        (void)NLogger::shared()->addOutput(capture);
        return capture;
    }
    // The logger keeps its outputs; a detached one writes nothing more.
    void detach() { setLevel(kNLogNone); }
    void write(const NLogEntry& entry) override
    {
        if (entry.tag == nullptr || m_tag != entry.tag)
            return;
        std::lock_guard lock(m_mutex);
        m_lines.push_back(entry.messageUTF8());
    }
    bool contains(const std::string& text)
    {
        std::lock_guard lock(m_mutex);
        for (const std::string& line : m_lines) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    std::string m_tag;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A loopback listener that counts the connections it takes; each is held open, unanswered, so that
// a proxy handshake or an SSH handshake through it stalls.
class Listener {
public:
    explicit Listener(const char* address = "127.0.0.1")
        : m_server(NServerSocket::createBound(NSocketEndpoint::createWithString(str(address), 0), true))
    {
        EXPECT_TRUE(m_server && m_server->listen(16) == kNResultOK);
        m_thread = std::thread([this] {
            while (!m_stop) {
                NSmartPtr<NSocket> connection;
                if (m_server->acceptWithTimeout(&connection, 0.05) == kNResultOK && connection) {
                    std::lock_guard lock(m_mutex);
                    m_held.push_back(connection);
                    m_changed.notify_all();
                }
            }
        });
    }
    ~Listener()
    {
        m_stop = true;
        m_thread.join();
    }
    int32_t port() const { return static_cast<int32_t>(m_server->localEndpoint()->port()); }
    size_t accepted()
    {
        std::lock_guard lock(m_mutex);
        return m_held.size();
    }
    bool waitForConnections(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::duration<double>(kWait), [&] { return m_held.size() >= count; });
    }

private:
    NSmartPtr<NServerSocket> m_server;
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<NSmartPtr<NSocket>> m_held;
};

// Makes the system proxy a SOCKS proxy on a loopback port for the test's lifetime.
class ProxyScope {
public:
    explicit ProxyScope(int32_t port)
    {
        m_previous = NProxySettings::current();
        auto custom = nMake<NProxySettingsCustom>();
        custom->addProxy(nMake<NProxyInfo>(NSTR("socks"), NSTR("127.0.0.1"), port, nullptr, nullptr).get());
        NProxySettings::setCurrent(custom);
    }
    ~ProxyScope() { NProxySettings::setCurrent(m_previous); }

private:
    NSmartPtr<NProxySettings> m_previous;
};

TEST(ZVRemoteConnectorTest, ResolvesTheTargetOfADirectAttempt)
{
    struct Case {
        const char* name;
        NSmartPtr<RFBServerSettings> settings;
        NSmartPtr<SSHServerSettings> tunnel;
        NSmartPtr<NMutableDictionary> hosts;
        const char* host;
        int64_t port;
    };
    NSmartPtr<RFBServerSettings> rdp = computer("connectionTypeRDP", "pc.example", 3389);
    rdp->setBoolForKey(true, NSTR("rdp.tsgEnabled"));
    rdp->setValueForKey(NSTR("gateway.example"), NSTR("rdp.tsgHost"));
    rdp->setIntForKey(8443, NSTR("rdp.tsgPort"));
    NSmartPtr<RFBServerSettings> rdpOff = computer("connectionTypeRDP", "pc.example", 3389);
    rdpOff->setValueForKey(NSTR("gateway.example"), NSTR("rdp.tsgHost"));
    auto hosts = NMutableDictionary::dictionary();
    hosts->setObject(NArray::arrayWithObjects2(NSTR("127.0.0.9"), NSTR("127.0.0.10")), NSTR("named.example"));
    hosts->setObject(NArray::emptyArray(), NSTR("empty.example"));
    std::vector<Case> cases = {
        { "plain", computer("connectionTypeVNC", "vnc.example", 5901), nullptr, nullptr, "vnc.example", 5901 },
        { "tunnel host empty", computer("connectionTypeVNC", "vnc.example", 5901), tunnel("", 2222), nullptr,
            "vnc.example", 2222 },
        { "tunnel host absent", computer("connectionTypeVNC", "vnc.example", 5901), tunnel(nullptr, 2223), nullptr,
            "vnc.example", 2223 },
        { "tunnel host", computer("connectionTypeVNC", "vnc.example", 5901), tunnel("ssh.example", 22), nullptr,
            "ssh.example", 22 },
        { "RD gateway", rdp, nullptr, nullptr, "gateway.example", 8443 },
        { "RD gateway off", rdpOff, nullptr, nullptr, "pc.example", 3389 },
        { "server list", computer("connectionTypeVNC", "named.example", 5900), nullptr, hosts, "127.0.0.9", 5900 },
        { "server list, empty entry", computer("connectionTypeVNC", "empty.example", 5900), nullptr, hosts,
            "empty.example", 5900 },
        { "server list, tunnel host", computer("connectionTypeVNC", "x", 1), tunnel("named.example", 22), hosts,
            "127.0.0.9", 22 },
    };
    for (const Case& entry : cases) {
        NSmartPtr<ZVRemoteConnector> connector
            = ZVRemoteConnector::create(entry.settings, entry.tunnel, entry.hosts, 0);
        NSmartPtr<NString> host;
        int64_t port = 0;
        connector->resolveTarget(host, port);
        EXPECT_EQ(host ? host->stdString() : "-", entry.host) << entry.name;
        EXPECT_EQ(port, entry.port) << entry.name;
    }
}

TEST(ZVRemoteConnectorTest, UsesTheProxyOnlyWithoutTunnelAndNeverForDirect)
{
    Listener proxy;
    Listener target("127.0.0.2");
    ProxyScope scope(proxy.port());
    NSmartPtr<LogCapture> log = LogCapture::install("RemoteConnector");

    // The target is not this host by name, so the proxy applies; the stalled SOCKS greeting ends
    // with the cancel.
    NSmartPtr<ZVRemoteConnector> proxied
        = ZVRemoteConnector::create(computer("connectionTypeVNC", "127.0.0.2", target.port()), nullptr, nullptr, 0);
    std::thread canceller([&] {
        EXPECT_TRUE(proxy.waitForConnections(1));
        proxied->cancel();
    });
    EXPECT_EQ(proxied->connect(false), kNResultCancelled);
    canceller.join();
    EXPECT_EQ(proxy.accepted(), 1u);
    EXPECT_EQ(target.accepted(), 0u);
    EXPECT_TRUE(log->contains("WoL disabled - don't have mac address"));

    NSmartPtr<ZVRemoteConnector> direct
        = ZVRemoteConnector::create(computer("connectionTypeVNC", "127.0.0.2", target.port()), nullptr, nullptr, 0);
    EXPECT_EQ(direct->connectDirect(nullptr), kNResultOK);
    EXPECT_TRUE(direct->inputStream() && direct->outputStream());
    EXPECT_TRUE(target.waitForConnections(1));
    EXPECT_EQ(proxy.accepted(), 1u);

    // With a tunnel the socket goes straight to the SSH server; its silence stalls the handshake,
    // so the attempt is cancelled from outside once the server holds the connection.
    Listener sshServer("127.0.0.2");
    NSmartPtr<ZVRemoteConnector> tunnelled = ZVRemoteConnector::create(
        computer("connectionTypeVNC", "10.1.1.1", 5900), tunnel("127.0.0.2", sshServer.port()), nullptr, 0);
    ASSERT_TRUE(tunnelled->sshConnector());
    std::thread closer([&] {
        EXPECT_TRUE(sshServer.waitForConnections(1));
        tunnelled->cancel();
    });
    EXPECT_EQ(tunnelled->connect(true), kNResultCancelled);
    closer.join();
    EXPECT_EQ(proxy.accepted(), 1u);
    log->detach();
}

// An ARP table that knows every address while a test switches it on; off, it knows none, so that no
// other test's computer learns an address (and would send Wake-on-LAN packets on its next attempt).
class FakeARPQuery final : public NARPQuery {
    N_CLASS_NAME(FakeARPQuery)
public:
    N_QUERY_INTERFACE(NARPQuery)
    static inline std::atomic<bool> s_answering { false };
    int32_t macAddressOf(const NSocketAddress* address, NSmartPtr<NData>& macAddress) override
    {
        if (!s_answering || address == nullptr || !address->isLoopback())
            return kNResultFail;
        macAddress = NData::dataWithBytes("\x02\x00\x5e\x10\x20\x30", 6);
        return kNResultOK;
    }
};

TEST(ZVRemoteConnectorTest, LearnsThePeersHardwareAddressAfterConnecting)
{
    NClassFactory::shared()->registerClass(
        FakeARPQuery::kClassName, NARPQuery::kClassName, []() -> NObject* { return new FakeARPQuery; }, 1);
    Listener target;
    for (bool answering : { false, true }) {
        FakeARPQuery::s_answering = answering;
        NSmartPtr<RFBServerSettings> settings = computer("connectionTypeVNC", "127.0.0.1", target.port());
        NSmartPtr<ZVRemoteConnector> connector = ZVRemoteConnector::create(settings, nullptr, nullptr, 0);
        EXPECT_EQ(connector->connectDirect(nullptr), kNResultOK);
        NSmartPtr<NData> learned = settings->macAddress();
        if (answering)
            EXPECT_TRUE(learned && learned->isEqual(NData::dataWithBytes("\x02\x00\x5e\x10\x20\x30", 6)));
        else
            EXPECT_FALSE(learned) << "a failed lookup is silent";
    }
    FakeARPQuery::s_answering = false;
}

// A gateway connector whose outcome each test chooses.
class FakeGatewayConnector final : public ZVConnectorGS {
    N_CLASS_NAME(FakeGatewayConnector)
public:
    N_QUERY_INTERFACE(ZVConnectorGS)

    enum Mode { kConnectAtOnce, kFailAtOnce, kConnectLater, kNever };
    static inline std::atomic<int> s_mode { kNever };
    static inline std::atomic<int32_t> s_failure { -10054 };
    static inline FakeGatewayConnector* s_last = nullptr;

    class Hyper final : public ZVHyperConnection {
        N_CLASS_NAME(Hyper)
    public:
        N_QUERY_INTERFACE(ZVHyperConnection)
        Hyper()
            : ZVHyperConnection(NSTR("t-1"), nullptr, NSTR("own"), NSTR("M-1"), nullptr, nullptr)
        {
        }
        int32_t mode() const override { return 3; }
        NSmartPtr<NDictionary> connectionInfo() const override
        {
            auto info = NMutableDictionary::dictionary();
            info->setObject(NSTR("tunnel"), NSTR("mode"));
            info->setObject(NSTR("t-1"), NSTR("token"));
            return info;
        }
    };

    FakeGatewayConnector() { s_last = this; }
    ~FakeGatewayConnector() override
    {
        // The last reference may go on the delivering thread itself.
        if (m_later.joinable() && m_later.get_id() == std::this_thread::get_id())
            m_later.detach();
        else if (m_later.joinable())
            m_later.join();
        if (s_last == this)
            s_last = nullptr;
    }

    void connect(const NString* machineUID, const NString*, const NString*, bool fileTransferOnly, bool tcpEnabled,
        bool udpEnabled) override
    {
        m_machineUID = machineUID ? machineUID->stdString() : "-";
        m_fileTransferOnly = fileTransferOnly;
        m_tcpEnabled = tcpEnabled;
        m_udpEnabled = udpEnabled;
        switch (s_mode.load()) {
        case kConnectAtOnce:
            deliver();
            break;
        case kFailAtOnce:
            failed.fire(this, s_failure.load());
            break;
        case kConnectLater:
            m_later = std::thread([this] { deliver(); });
            break;
        default:
            break;
        }
    }
    void removeAllListeners() override
    {
        ++m_removals;
        connected.removeAll();
        failed.removeAll();
    }
    void cancel() override { ++m_cancels; }
    NSmartPtr<ZVHyperConnection> hyperConnection() override { return m_hyper; }
    void sendClientConnect() override { }

    void deliver()
    {
        m_hyper = nMake<Hyper>();
        m_input = NDataInputStream::inputStreamWithBytes("abc", 3).get();
        m_output = NDataOutputStream::outputStreamWithData(NMutableData::data()).get();
        connected.fire(this, m_input, m_output);
    }

    std::string m_machineUID;
    bool m_fileTransferOnly = false;
    bool m_tcpEnabled = false;
    bool m_udpEnabled = false;
    std::atomic<int> m_removals { 0 };
    std::atomic<int> m_cancels { 0 };
    NSmartPtr<ZVHyperConnection> m_hyper;
    NSmartPtr<NInputStream> m_input;
    NSmartPtr<NOutputStream> m_output;
    std::thread m_later;
};

class ZVRemoteConnectorCloudTest : public ::testing::Test {
protected:
    // Priority 0: ahead of the real gateway connector the library registers.
    static void SetUpTestSuite()
    {
        NClassFactory::shared()->registerClass(
            FakeGatewayConnector::kClassName, ZVConnectorGS::kClassName,
            []() -> NObject* { return new FakeGatewayConnector; }, 0);
    }

    NSmartPtr<RFBServerSettings> cloudComputer(const char* type = "connectionTypeZVP")
    {
        NSmartPtr<RFBServerSettings> settings = computer(type, "agent", 5950);
        settings->setValueForKey(NSTR("agent.useCloud"), NSTR("agent.useAgentKind"));
        settings->setValueForKey(NSTR("M-1"), NSTR("agent.machineUID"));
        return settings;
    }
};

TEST_F(ZVRemoteConnectorCloudTest, DeliversTheStreamsAndTheFailuresOfTheGatewayConnector)
{
    struct Case {
        const char* name;
        int mode;
        int32_t expected;
    };
    const Case cases[] = {
        { "connected on the caller's thread", FakeGatewayConnector::kConnectAtOnce, kNResultOK },
        { "connected from another thread", FakeGatewayConnector::kConnectLater, kNResultOK },
        { "failure before the wait", FakeGatewayConnector::kFailAtOnce, -10054 },
    };
    for (const Case& entry : cases) {
        FakeGatewayConnector::s_mode = entry.mode;
        NSmartPtr<ZVRemoteConnector> connector = ZVRemoteConnector::create(
            cloudComputer(), nullptr, nullptr, kZVConnectionOptionFileTransferOnly | kZVConnectionOptionNoPeerUDP);
        ASSERT_TRUE(connector->cloudConnector()) << entry.name;
        auto* fake = static_cast<FakeGatewayConnector*>(connector->cloudConnector().get());
        EXPECT_EQ(connector->connectViaCloud(), entry.expected) << entry.name;
        EXPECT_EQ(fake->m_machineUID, "M-1");
        EXPECT_TRUE(fake->m_fileTransferOnly);
        EXPECT_TRUE(fake->m_tcpEnabled);
        EXPECT_FALSE(fake->m_udpEnabled);
        if (entry.expected != kNResultOK) {
            EXPECT_FALSE(connector->inputStream());
            EXPECT_FALSE(connector->connectionInfo());
            continue;
        }
        EXPECT_EQ(connector->inputStream().get(), fake->m_input.get());
        EXPECT_EQ(connector->outputStream().get(), fake->m_output.get());
        NSmartPtr<NDictionary> info = connector->connectionInfo();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->stringObjectForKey(NSTR("mode"))->stdString(), "tunnel");
        EXPECT_EQ(connector->hyperConnection()->mode(), 3);
    }
}

TEST_F(ZVRemoteConnectorCloudTest, PassesFileTransferOnlyForTheOwnProtocolOnlyAndHonoursThePolicy)
{
    FakeGatewayConnector::s_mode = FakeGatewayConnector::kConnectAtOnce;
    NSmartPtr<ZVRemoteConnector> vnc = ZVRemoteConnector::create(cloudComputer("connectionTypeVNC"), nullptr, nullptr,
        kZVConnectionOptionFileTransferOnly | kZVConnectionOptionNoPeerLocalTCP);
    EXPECT_EQ(vnc->connectViaCloud(), kNResultOK);
    auto* fake = static_cast<FakeGatewayConnector*>(vnc->cloudConnector().get());
    EXPECT_FALSE(fake->m_fileTransferOnly);
    EXPECT_FALSE(fake->m_tcpEnabled);
    EXPECT_TRUE(fake->m_udpEnabled);

    NSmartPtr<ZVGlobalPolicy> policy = ZVGlobalPolicy::instance();
    ASSERT_TRUE(policy);
    policy->setAgentFeaturesAllowed(false);
    NSmartPtr<ZVRemoteConnector> forbidden = ZVRemoteConnector::create(cloudComputer(), nullptr, nullptr, 0);
    EXPECT_EQ(forbidden->connectViaCloud(), ZVRemoteConnector::kResultCloudForbidden);
    policy->setAgentFeaturesAllowed(true);

    // Computers not reached through the cloud have no cloud connector.
    NSmartPtr<ZVRemoteConnector> local
        = ZVRemoteConnector::create(computer("connectionTypeZVP", "127.0.0.1", 1), nullptr, nullptr, 0);
    EXPECT_FALSE(local->cloudConnector());
    EXPECT_EQ(local->connectViaCloud(), kNResultFail);
}

TEST_F(ZVRemoteConnectorCloudTest, TheConnectionBaseCreatesItsConnectorAndNamesItsTransport)
{
    FakeGatewayConnector::s_mode = FakeGatewayConnector::kConnectAtOnce;
    auto connection = nMake<zvtest::RecordingConnection>();
    NSmartPtr<ZVRemoteConnectionInitArgs> args = ZVRemoteConnectionInitArgs::create();
    args->settings = cloudComputer("connectionTypeVNC");
    connection->init(args);
    EXPECT_FALSE(connection->transportModeName());
    auto* connector = queryInterfaceAs<ZVRemoteConnector>(connection->connector().get());
    ASSERT_NE(connector, nullptr);
    ASSERT_TRUE(connector->cloudConnector());
    EXPECT_EQ(connector->connectViaCloud(), kNResultOK);
    EXPECT_EQ(connection->transportModeName()->stdString(), "Relay");
}

TEST_F(ZVRemoteConnectorCloudTest, CancelEndsTheWaitAndTheSecondCancelOnlySignals)
{
    FakeGatewayConnector::s_mode = FakeGatewayConnector::kNever;
    NSmartPtr<ZVRemoteConnector> connector = ZVRemoteConnector::create(cloudComputer(), nullptr, nullptr, 0);
    auto* fake = static_cast<FakeGatewayConnector*>(connector->cloudConnector().get());
    std::atomic<int32_t> result { 1 };
    std::thread worker([&] { result = connector->connectViaCloud(); });
    // The cancel may come before or during the wait: either way the wait ends with -3.
    connector->cancel();
    worker.join();
    EXPECT_EQ(result.load(), kNResultCancelled);
    connector->cancel();
    EXPECT_TRUE(connector->isCancelled());
    EXPECT_EQ(fake->m_cancels.load(), 1);
    EXPECT_EQ(fake->m_removals.load(), 1);
    EXPECT_EQ(connector->connectViaCloud(), kNResultCancelled);
    EXPECT_EQ(connector->connect(true), kNResultCancelled);
}

// A synchronous ZVP client whose relays are plain connections to a loopback echo target, or refused.
class FakeRelayClient final : public ZVPClient {
    N_CLASS_NAME(FakeRelayClient)
public:
    N_QUERY_INTERFACE(ZVPClient)

    static inline FakeRelayClient* s_last = nullptr;

    FakeRelayClient() { s_last = this; }
    ~FakeRelayClient() override
    {
        if (s_last == this)
            s_last = nullptr;
    }

    std::atomic<int32_t> m_refusal { 0 };
    std::atomic<int> m_requests { 0 };
    std::atomic<int> m_lastPort { 0 };
    // What the client was told, in its order.
    std::vector<std::string> m_calls;
    NInputStream* m_peerInput = nullptr;
    NOutputStream* m_peerOutput = nullptr;

    void setStreams(NInputStream* input, NOutputStream* output, MZVPConnectionInfo*) override
    {
        m_calls.push_back("streams");
        m_peerInput = input;
        m_peerOutput = output;
    }
    NSmartPtr<MZVPConnectionInfo> connectionInfo() override { return nullptr; }
    int32_t hello(bool encryptionWanted) override
    {
        m_calls.push_back(encryptionWanted ? "hello encrypted" : "hello");
        return 0;
    }
    void cancel() override { }
    int32_t startRelay(
        uint16_t port, bool inPlace, NSmartPtr<NInputStream>* outInput, NSmartPtr<NOutputStream>* outOutput) override
    {
        m_calls.push_back(inPlace ? "relay in place" : "relay");
        ++m_requests;
        m_lastPort = port;
        if (m_refusal != 0)
            return m_refusal;
        NSmartPtr<NSocket> socket = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
        if (int32_t result
            = socket->connectWithTimeout(NSocketEndpoint::createWithString(NSTR("127.0.0.1"), port), kWait);
            result < 0)
            return result;
        *outInput = NSocketInputStream::create(socket).get();
        *outOutput = NSocketOutputStream::create(socket).get();
        return 0;
    }
    int32_t connectRelaySocket(NSmartPtr<NSocket>*) override { return kNResultFail; }
    NSmartPtr<NSocketEndpoint> relayAddress() override { return nullptr; }
};

// Echoes every connection on a thread of its own.
class EchoTarget {
public:
    EchoTarget()
        : m_server(NServerSocket::createBound(NSocketEndpoint::createWithString(NSTR("127.0.0.1"), 0), true))
    {
        EXPECT_EQ(m_server->listen(8), kNResultOK);
        m_thread = std::thread([this] {
            std::vector<std::thread> echoes;
            while (!m_stop) {
                NSmartPtr<NSocket> connection;
                if (m_server->acceptWithTimeout(&connection, 0.05) != kNResultOK || !connection)
                    continue;
                echoes.emplace_back([this, connection] {
                    char buffer[4096];
                    while (!m_stop) {
                        if (connection->pollReadWithTimeout(0.05) == kNResultSocketEmpty)
                            continue;
                        uint64_t count = 0;
                        if (connection->receiveFrom(buffer, sizeof buffer, &count, nullptr) != kNResultOK || count == 0)
                            return;
                        uint64_t sent = 0;
                        (void)connection->sendTo(buffer, count, &sent, nullptr);
                    }
                });
            }
            for (std::thread& echo : echoes)
                echo.join();
        });
    }
    ~EchoTarget()
    {
        m_stop = true;
        m_thread.join();
    }
    int64_t port() const { return m_server->localEndpoint()->port(); }

private:
    NSmartPtr<NServerSocket> m_server;
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
};

// The cloud path with the agent's relay, whose synchronous client is the fake above (priority 0, ahead of the
// real client).
class ZVRemoteConnectorRelayTest : public ZVRemoteConnectorCloudTest {
protected:
    static void SetUpTestSuite()
    {
        ZVRemoteConnectorCloudTest::SetUpTestSuite();
        NClassFactory::shared()->registerClass(
            FakeRelayClient::kClassName, ZVPClient::kClassName, []() -> NObject* { return new FakeRelayClient; }, 0);
    }
};

TEST_F(ZVRemoteConnectorRelayTest, RelaysTheComputersPortOverThePeerConnectionWhileTheRelayLives)
{
    EchoTarget target;
    FakeGatewayConnector::s_mode = FakeGatewayConnector::kConnectAtOnce;
    NSmartPtr<ZVRemoteConnector> connector
        = ZVRemoteConnector::create(cloudComputer("connectionTypeVNC"), nullptr, nullptr, 0);
    ASSERT_EQ(connector->connectViaCloud(), kNResultOK);
    NSmartPtr<ZVConnectorRelay> relay;
    NSmartPtr<NInputStream> input;
    NSmartPtr<NOutputStream> output;
    ASSERT_EQ(connector->openCloudRelay(uint16_t(target.port()), &relay, &input, &output), kNResultOK);
    ASSERT_TRUE(relay && input && output);
    FakeRelayClient* client = FakeRelayClient::s_last;
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->m_calls, std::vector<std::string>({ "streams", "hello", "relay in place" }));
    EXPECT_EQ(client->m_peerInput, connector->inputStream().get());
    EXPECT_EQ(client->m_peerOutput, connector->outputStream().get());
    EXPECT_EQ(client->m_lastPort.load(), target.port());

    const std::string text = "through the agent";
    ASSERT_EQ(output->write(text.data(), text.size()), kNResultOK);
    std::string echoed(text.size(), '\0');
    uint64_t count = 0;
    input->setTimeout(kWait);
    ASSERT_EQ(input->readFully(echoed.data(), echoed.size(), &count), kNResultOK);
    EXPECT_EQ(echoed, text);

    relay = nullptr;
    EXPECT_EQ(FakeRelayClient::s_last, nullptr) << "the relay holds its client, and only the relay";
}

class FailureCounter final : public NObject {
    N_CLASS_NAME(FailureCounter)
public:
    N_QUERY_INTERFACE(NObject)
    void onFailed(ZVConnectorTunnel*, int32_t code)
    {
        std::lock_guard lock(m_mutex);
        m_codes.push_back(code);
        m_changed.notify_all();
    }
    bool waitFor(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::duration<double>(kWait), [&] { return m_codes.size() >= count; });
    }
    std::vector<int32_t> codes()
    {
        std::lock_guard lock(m_mutex);
        return m_codes;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int32_t> m_codes;
};

NSmartPtr<NSocket> connectTo(NSocketEndpoint* entry)
{
    NSmartPtr<NSocket> socket = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
    EXPECT_EQ(socket->connectWithTimeout(entry, kWait), kNResultOK);
    return socket;
}

// Sends the text and reads as many bytes back; the empty string when the connection ends first.
std::string roundTrip(NSocket* socket, const std::string& text)
{
    uint64_t sent = 0;
    if (socket->sendTo(text.data(), text.size(), &sent, nullptr) != kNResultOK || sent != text.size())
        return "";
    std::string received;
    const double deadline = NMonotonicSeconds() + kWait;
    while (received.size() < text.size() && NMonotonicSeconds() < deadline) {
        if (socket->pollReadWithTimeout(0.1) == kNResultSocketEmpty)
            continue;
        char buffer[256];
        uint64_t count = 0;
        if (socket->receiveFrom(buffer, sizeof buffer, &count, nullptr) != kNResultOK || count == 0)
            return received;
        received.append(buffer, count);
    }
    return received;
}

// True when the peer closed the connection (or reset it) within the wait.
bool closedByPeer(NSocket* socket)
{
    const double deadline = NMonotonicSeconds() + kWait;
    while (NMonotonicSeconds() < deadline) {
        if (socket->pollReadWithTimeout(0.1) == kNResultSocketEmpty)
            continue;
        char byte;
        uint64_t count = 0;
        int32_t result = socket->receiveFrom(&byte, 1, &count, nullptr);
        if (result != kNResultSocketEmpty)
            return result != kNResultOK || count == 0;
    }
    return false;
}

TEST(ZVConnectorTunnelTest, RelaysSimultaneousClientsAndStopsAcceptingAfterARefusal)
{
    EchoTarget target;
    auto client = nMake<FakeRelayClient>();
    NSmartPtr<ZVConnectorTunnel> listener = NClassFactory::create<ZVConnectorTunnel>();
    ASSERT_TRUE(listener);
    EXPECT_FALSE(listener->entryAddress());
    auto failures = nMake<FailureCounter>();
    listener->failed.add(failures.get(), &FailureCounter::onFailed);
    ASSERT_EQ(listener->start(client, NSocketEndpoint::createWithString(NSTR("127.0.0.1"), target.port())), 0);
    NSmartPtr<NSocketEndpoint> entry = listener->entryAddress();
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->address()->isEqual(NSocketAddress::loopbackIPv4()));
    EXPECT_NE(entry->port(), 0);

    NSmartPtr<NSocket> first = connectTo(entry);
    EXPECT_EQ(roundTrip(first, "first"), "first");
    NSmartPtr<NSocket> second = connectTo(entry);
    EXPECT_EQ(roundTrip(second, "second"), "second");
    EXPECT_EQ(roundTrip(first, "again"), "again") << "both relays run at once";
    EXPECT_EQ(client->m_lastPort.load(), target.port());

    // A refusal with a positive status is a refusal as well.
    client->m_refusal = 1;
    NSmartPtr<NSocket> refused = connectTo(entry);
    ASSERT_TRUE(failures->waitFor(1));
    EXPECT_TRUE(closedByPeer(refused)) << "the refused client's socket is dropped";
    const int requests = client->m_requests.load();
    NSmartPtr<NSocket> late = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
    (void)late->connectWithTimeout(entry, kWait);
    EXPECT_EQ(roundTrip(second, "still"), "still") << "running relays go on";
    EXPECT_EQ(client->m_requests.load(), requests) << "nothing more is accepted";
    EXPECT_EQ(failures->codes(), std::vector<int32_t>({ kNResultFail }));

    listener->stop();
    EXPECT_TRUE(closedByPeer(first)) << "stop ends the relays";
    EXPECT_EQ(failures->codes().size(), 1u);
}

TEST(ZVConnectorTunnelTest, ANegativeRefusalIsPassedOn)
{
    auto client = nMake<FakeRelayClient>();
    client->m_refusal = -10100;
    NSmartPtr<ZVConnectorTunnel> listener = NClassFactory::create<ZVConnectorTunnel>();
    auto failures = nMake<FailureCounter>();
    listener->failed.add(failures.get(), &FailureCounter::onFailed);
    ASSERT_EQ(listener->start(client, NSocketEndpoint::createWithString(NSTR("127.0.0.1"), 9)), 0);
    NSmartPtr<NSocket> socket = connectTo(listener->entryAddress());
    ASSERT_TRUE(failures->waitFor(1));
    EXPECT_EQ(failures->codes(), std::vector<int32_t>({ -10100 }));
    listener->stop();
    listener->stop();
}

// The loopback sshd of tests/net/ssh_peer.py for the SSH connector's threads; skipped without root.
using sshtest::SSHPeer;

SSHPeer* gPeer = nullptr;

// Answers the password and host-key questions from a thread of its own once they were asked.
class Answerer final : public NObject {
    N_CLASS_NAME(Answerer)
public:
    N_QUERY_INTERFACE(NObject)
    void onPasswordNeeded(ZVConnectorSSH*)
    {
        std::lock_guard lock(m_mutex);
        ++m_questions;
        m_changed.notify_all();
    }
    void onHostKey(ZVConnectorSSH*, NDictionary* question)
    {
        std::lock_guard lock(m_mutex);
        m_hostKeyQuestions.push_back(NSmartPtr<NDictionary>(question));
        m_changed.notify_all();
    }
    // False when finished without a question.
    bool waitForQuestion()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::duration<double>(kWait), [&] { return m_questions > 0 || m_done; });
        return m_questions > 0;
    }
    bool waitForHostKeyQuestion()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(
            lock, std::chrono::duration<double>(kWait), [&] { return !m_hostKeyQuestions.empty() || m_done; });
        return !m_hostKeyQuestions.empty();
    }
    // Ends the waits of questions never asked.
    void finish()
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
        m_changed.notify_all();
    }
    int questions()
    {
        std::lock_guard lock(m_mutex);
        return m_questions;
    }
    std::vector<NSmartPtr<NDictionary>> hostKeyQuestions()
    {
        std::lock_guard lock(m_mutex);
        return m_hostKeyQuestions;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_questions = 0;
    std::vector<NSmartPtr<NDictionary>> m_hostKeyQuestions;
    bool m_done = false;
};

TEST(ZVConnectorSSHTest, AnswersNoKeyboardInteractiveRoundButASinglePasswordPrompt)
{
    struct Case {
        const char* name;
        std::vector<const char*> prompts;
    };
    const Case cases[] = {
        { "no prompt", {} },
        { "another question", { "Verification code: " } },
        { "two prompts", { "Password: ", "Code: " } },
    };
    auto ssh = nMake<ZVConnectorSSHImpl>();
    for (const Case& entry : cases) {
        NSmartPtr<NMutableArray> prompts = NMutableArray::array();
        for (const char* prompt : entry.prompts)
            prompts->addObject(str(prompt));
        NSmartPtr<NArray> answers;
        ssh->answerPrompts(nullptr, nullptr, prompts, &answers);
        EXPECT_FALSE(answers) << entry.name;
    }
    // A password prompt waits for the answer; a cancel ends the wait without one.
    ssh->cancel();
    NSmartPtr<NArray> answers;
    ssh->answerPrompts(nullptr, nullptr, NArray::arrayWithObject(str("Password: ")), &answers);
    EXPECT_FALSE(answers);
}

class ZVConnectorSSHInteropTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gPeer = new SSHPeer;
        if (!gPeer->start()) {
            gPeer->stop();
            delete gPeer;
            gPeer = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        if (gPeer != nullptr)
            gPeer->stop();
        delete gPeer;
        gPeer = nullptr;
    }
    void SetUp() override
    {
        if (gPeer == nullptr)
            GTEST_SKIP() << "no loopback sshd (needs root, python3 and openssh-server)";
    }
};

// One connector over a new socket to the peer: its answerer, the host-key answer it gives, and connect's result.
struct Attempt {
    NSmartPtr<ZVConnectorSSH> ssh;
    NSmartPtr<Answerer> answerer = nMake<Answerer>();
    int32_t result = 0;
};

Attempt connectThroughPeer(
    RFBServerSettings* settings, SSHServerSettings* entry, const NString* knownHosts, std::optional<bool> hostKeyAnswer)
{
    Attempt attempt;
    NSmartPtr<NSocket> socket = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
    EXPECT_EQ(socket->connectWithTimeout(NSocketEndpoint::createWithString(NSTR("127.0.0.1"), gPeer->m_port), kWait),
        kNResultOK);
    attempt.ssh = NClassFactory::create<ZVConnectorSSH>();
    queryInterfaceAs<ZVConnectorSSHImpl>(attempt.ssh.get())->setKnownHostsPath(knownHosts);
    attempt.ssh->passwordNeeded.add(attempt.answerer.get(), &Answerer::onPasswordNeeded);
    if (hostKeyAnswer)
        attempt.ssh->hostKeyToConfirm.add(attempt.answerer.get(), &Answerer::onHostKey);
    std::thread answering([&] {
        if (hostKeyAnswer && attempt.answerer->waitForHostKeyQuestion())
            attempt.ssh->answerHostKey(*hostKeyAnswer);
    });
    std::thread password([&] {
        if (attempt.answerer->waitForQuestion())
            attempt.ssh->providePassword(str(gPeer->m_password));
    });
    attempt.result = attempt.ssh->connect(settings, entry, socket, true, true);
    attempt.answerer->finish();
    answering.join();
    password.join();
    return attempt;
}

std::string fileText(const std::string& path)
{
    NSmartPtr<NData> data = NData::dataWithContentsOfFile(str(path));
    return data != nullptr ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : std::string();
}

std::string text(NDictionary* question, const char* key)
{
    NSmartPtr<NString> value = question != nullptr ? question->stringObjectForKey(str(key)) : nullptr;
    return value != nullptr ? value->stdString() : std::string();
}

TEST_F(ZVConnectorSSHInteropTest, AsksOnceAboutAnUnknownHostKeyAndForwardsALocalPort)
{
    EchoTarget target;
    NSmartPtr<RFBServerSettings> settings = computer("connectionTypeVNC", "127.0.0.1", int32_t(target.port()));
    NSmartPtr<SSHServerSettings> entry = tunnel("127.0.0.1", gPeer->m_port);
    entry->setUsername(str(gPeer->m_user));
    char folder[] = "/tmp/zv-known-hosts-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/known_hosts";

    // Without anybody to ask, an unknown key is refused before any login.
    Attempt unasked = connectThroughPeer(settings, entry, str(path), std::nullopt);
    EXPECT_EQ(unasked.result, kNResultSSHHostKeyNotAccepted);
    EXPECT_EQ(unasked.answerer->questions(), 0) << "no password was asked for an unchecked server";

    Attempt first = connectThroughPeer(settings, entry, str(path), true);
    EXPECT_EQ(first.result, kNResultOK);
    ASSERT_EQ(first.answerer->hostKeyQuestions().size(), 1u);
    NDictionary* question = first.answerer->hostKeyQuestions().front().get();
    EXPECT_EQ(text(question, "fingerprint"), gPeer->m_fingerprint) << "OpenSSH's own SHA256 form";
    EXPECT_EQ(text(question, "keyType"), "ED25519");
    EXPECT_EQ(text(question, "host"), "127.0.0.1");
    EXPECT_EQ(question->intForKey(str("port")), gPeer->m_port);
    EXPECT_FALSE(question->objectForKey(str("previousFingerprint")));
    EXPECT_EQ(first.answerer->questions(), 1);
    ASSERT_TRUE(entry->password());
    EXPECT_EQ(entry->password()->stdString(), gPeer->m_password) << "the answer went to the entry";
    EXPECT_EQ(fileText(path).rfind("[127.0.0.1]:" + std::to_string(gPeer->m_port) + " ssh-ed25519 AAAA", 0), 0u)
        << fileText(path);

    // Accepted once, the key is known: nothing is asked and the port forward works.
    Attempt second = connectThroughPeer(settings, entry, str(path), true);
    ASSERT_EQ(second.result, kNResultOK);
    EXPECT_TRUE(second.answerer->hostKeyQuestions().empty());
    NSmartPtr<NSocketEndpoint> local;
    ASSERT_EQ(second.ssh->openLocalTunnel(&local), kNResultOK);
    ASSERT_TRUE(local);
    NSmartPtr<NSocket> client = connectTo(local);
    EXPECT_EQ(roundTrip(client, "through the forward"), "through the forward");
    client->close();
    second.ssh->cancel();
    std::filesystem::remove_all(folder);
}

TEST_F(ZVConnectorSSHInteropTest, RefusesAChangedHostKeyUnlessTheNewOneIsAccepted)
{
    NSmartPtr<RFBServerSettings> settings = computer("connectionTypeVNC", "127.0.0.1", 5900);
    NSmartPtr<SSHServerSettings> entry = tunnel("127.0.0.1", gPeer->m_port);
    entry->setUsername(str(gPeer->m_user));
    entry->setPassword(str(gPeer->m_password));
    char folder[] = "/tmp/zv-known-hosts-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/known_hosts";
    // Another ed25519 key accepted before for this server, beside a line of another server that must stay.
    NSSHKnownHosts::Key other = { 0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9', 0, 0, 0, 32 };
    other.resize(other.size() + 32, 0x5a);
    const std::string kept
        = "[10.0.0.9]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpa\n";
    const std::string before = NSSHKnownHosts::withKey(kept, "127.0.0.1", gPeer->m_port, other);
    NSmartPtr<NData> bytes = NData::dataWithBytes(before.data(), before.size());
    ASSERT_EQ(NFileManager::defaultManager()->writeFileAtPath(str(path), bytes), kNResultOK);

    Attempt refused = connectThroughPeer(settings, entry, str(path), false);
    EXPECT_EQ(refused.result, kNResultSSHHostKeyChanged);
    ASSERT_FALSE(refused.answerer->hostKeyQuestions().empty());
    NDictionary* question = refused.answerer->hostKeyQuestions().front().get();
    EXPECT_EQ(text(question, "previousFingerprint"), NSSHKnownHosts::fingerprint(other));
    EXPECT_EQ(text(question, "fingerprint"), gPeer->m_fingerprint);
    EXPECT_EQ(fileText(path), before) << "a refused key is not written";

    Attempt accepted = connectThroughPeer(settings, entry, str(path), true);
    EXPECT_EQ(accepted.result, kNResultOK);
    const std::string after = fileText(path);
    EXPECT_EQ(after.rfind(kept, 0), 0u) << after;
    const std::vector<NSSHKnownHosts::Key> keys = NSSHKnownHosts::keysFor(after, "127.0.0.1", gPeer->m_port);
    ASSERT_EQ(keys.size(), 1u) << "the new key replaced the old one";
    EXPECT_EQ(NSSHKnownHosts::fingerprint(keys.front()), gPeer->m_fingerprint);
    std::filesystem::remove_all(folder);
}

} // namespace
