// The synchronous client against the project's Python ZVP server: separate relays over a tunnel share
// one virtual socket dispatcher, started once, and reach the relay target (socat) through it.
#include <cstdlib>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <vector>

#include "CvShared/SocketTestSupport.h"
#include "CvShared/sockets/NSocketStream.h"
#include "tests/zvp/ZVPTestChild.h"
#include "zvp/wire/ZVPClient.h"

namespace {

using zvptest::Child;

class TunnelInfo final : public NObject, public MZVPConnectionInfo {
    N_CLASS_NAME(TunnelInfo)
public:
    N_QUERY_INTERFACE(NObject, MZVPConnectionInfo)
    NSmartPtr<NData> keyData() override { return NData::dataWithBytes("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16); }
    int32_t kind() override { return 2; }
    NSmartPtr<NSocketEndpoint> endpoint() override { return nullptr; }
    NSmartPtr<NSocket> createSocket() override { return nullptr; }
};

std::string echoThrough(NInputStream* input, NOutputStream* output, const std::string& data)
{
    if (output->write(data.data(), data.size()) != 0)
        return "";
    input->setTimeout(30);
    std::string back(data.size(), '\0');
    uint64_t count = 0;
    (void)input->readFully(back.data(), back.size(), &count);
    back.resize(count);
    return back;
}

TEST(ZVPRelayTest, SeparateRelaysOverATunnelShareOneDispatcher)
{
    const char* source = std::getenv("ZV_SOURCE_DIR");
    if (source == nullptr || ::access("/usr/bin/socat", X_OK) != 0)
        GTEST_SKIP() << "needs ZV_SOURCE_DIR and socat";
    Child echo;
    const int64_t echoPort = refusingPort();
    ASSERT_TRUE(echo.start({ "/usr/bin/socat", "TCP-LISTEN:" + std::to_string(echoPort) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE" }));
    Child server;
    ASSERT_TRUE(server.start({ "/usr/bin/python3", std::string(source) + "/tests/peers/zvp_server.py", "--relay-to",
        "127.0.0.1:" + std::to_string(echoPort), "--key", "00112233445566778899aabbccddeeff" }));
    const std::string listening = server.line();
    ASSERT_EQ(listening.rfind("listening ", 0), 0u) << listening;
    const int64_t port = std::stoll(listening.substr(10));
    // socat listens once it answers a connection.
    for (int attempt = 0; attempt < 600; ++attempt) {
        auto probe = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
        if (probe->connectWithTimeout(loopback(echoPort), 1) == 0)
            break;
        NThread::sleepForInterval(0.05);
    }

    auto socket = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
    ASSERT_EQ(socket->connectWithTimeout(loopback(port), 30), 0);
    auto client = nMake<ZVPClientImpl>();
    client->setStreams(NSocketInputStream::create(socket).get(), NSocketOutputStream::create(socket).get(), nMake<TunnelInfo>().get());
    ASSERT_EQ(client->hello(true), 0);
    EXPECT_TRUE(client->isEncrypted());
    std::vector<std::pair<NSmartPtr<NInputStream>, NSmartPtr<NOutputStream>>> relays(2);
    for (auto& relay : relays)
        ASSERT_EQ(client->startRelay(5900, false, &relay.first, &relay.second), 0);
    for (size_t i = 0; i < relays.size(); ++i) {
        const std::string data(100000 + i, static_cast<char>('a' + i));
        EXPECT_EQ(echoThrough(relays[i].first.get(), relays[i].second.get(), data), data) << i;
    }
    client->cancel();
    std::vector<std::string> log;
    ::kill(server.pid, SIGTERM);
    for (std::string line = server.line(); !line.empty(); line = server.line())
        log.push_back(line);
    int dispatchers = 0, relayed = 0;
    for (const std::string& line : log) {
        dispatchers += line.rfind("dispatcher started", 0) == 0;
        relayed += line.rfind("separate relay connected id=", 0) == 0;
    }
    EXPECT_EQ(dispatchers, 1);
    EXPECT_EQ(relayed, 2);
}

// An agent's non-zero status fails the request with its code, a positive status as well as a negative one.
TEST(ZVPRelayTest, ANonZeroStatusOfTheAgentIsAFailureWithItsCode)
{
    const char* source = std::getenv("ZV_SOURCE_DIR");
    if (source == nullptr)
        GTEST_SKIP() << "needs ZV_SOURCE_DIR";
    struct Case {
        int32_t status;
        bool encrypted;
        int32_t result;
    };
    const Case cases[] = { { 7, true, -7 }, { -10117, true, -10117 }, { 9, false, -9 }, { -10100, false, -10100 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.encrypted ? " encryption" : " relay"));
        Child server;
        ASSERT_TRUE(server.start({ "/usr/bin/python3", std::string(source) + "/tests/peers/zvp_server.py",
            "--sync-status", std::to_string(c.status), "--key", "00112233445566778899aabbccddeeff" }));
        const std::string listening = server.line();
        ASSERT_EQ(listening.rfind("listening ", 0), 0u) << listening;
        auto socket = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
        ASSERT_EQ(socket->connectWithTimeout(loopback(std::stoll(listening.substr(10))), 30), 0);
        auto client = nMake<ZVPClientImpl>();
        client->setStreams(NSocketInputStream::create(socket).get(), NSocketOutputStream::create(socket).get(),
            nMake<TunnelInfo>().get());
        if (c.encrypted) {
            EXPECT_EQ(client->hello(true), c.result);
            EXPECT_FALSE(client->isEncrypted());
        } else {
            ASSERT_EQ(client->hello(false), 0);
            NSmartPtr<NInputStream> input;
            NSmartPtr<NOutputStream> output;
            EXPECT_EQ(client->startRelay(5900, true, &input, &output), c.result);
            EXPECT_EQ(input, nullptr);
        }
        client->cancel();
    }
}

} // namespace
