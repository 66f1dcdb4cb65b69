// zvtool gs against the Python gateway peer on loopback: the connectivity check's states over HTTP,
// over HTTPS with and without trust in its certificate, through a proxy that refuses CONNECT, and a
// session driven through standard input; the cloud access token.
#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "tests/cloud/GatewayPeer.h"

namespace {

using gatewaytest::GatewayPeer;

struct ToolRun {
    int status = -1;
    std::string out;
};

// zvtool with the words (the shell quotes them), the environment prefix and standard input from a file.
ToolRun zvtool(const std::string& words, const std::string& environment = "", const std::string& input = "")
{
    const char* tool = std::getenv("ZVTOOL");
    ToolRun run;
    if (tool == nullptr)
        return run;
    std::string folder = gatewaytest::scratchFolder();
    std::string inputFile = folder + "/stdin";
    std::ofstream(inputFile) << input;
    std::string command
        = "env " + environment + " timeout 60 " + tool + " " + words + " <" + inputFile + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::array<char, 4096> buffer {};
    size_t count;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.out.append(buffer.data(), count);
    int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::filesystem::remove_all(folder);
    return run;
}

std::string checkWords(const std::string& url)
{
    return "gs check --url '" + url + "' --device-uid DEV";
}

int freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    int port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// tinyproxy on loopback that allows CONNECT to port 1 only, so it refuses every tunnel the test asks for.
class RefusingProxy {
public:
    RefusingProxy()
    {
        m_folder = gatewaytest::scratchFolder();
        m_port = freePort();
        std::string config = m_folder + "/tinyproxy.conf";
        std::ofstream(config) << "Port " << m_port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 4\nConnectPort 1\n"
                              << "LogLevel Critical\n";
        std::vector<std::string> words { "/usr/bin/tinyproxy", "-d", "-c", config };
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = 0;
        // Ready once it accepts.
        uint64_t end = NUptimeMicroseconds() + 20000000;
        while (NUptimeMicroseconds() < end) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(uint16_t(m_port));
            bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (up)
                break;
            ::usleep(10000);
        }
    }
    ~RefusingProxy()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        std::filesystem::remove_all(m_folder);
    }
    int port() const { return m_port; }

private:
    pid_t m_pid = 0;
    int m_port = 0;
    std::string m_folder;
};

class GatewayToolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new std::string(gatewaytest::scratchFolder());
        s_cert = new std::string;
        s_key = new std::string;
        ASSERT_TRUE(gatewaytest::makeCertificate(*s_folder, *s_cert, *s_key));
    }
    static void TearDownTestSuite()
    {
        std::filesystem::remove_all(*s_folder);
        delete s_folder;
        delete s_cert;
        delete s_key;
    }
    static std::string* s_folder;
    static std::string* s_cert;
    static std::string* s_key;
};
std::string* GatewayToolTest::s_folder;
std::string* GatewayToolTest::s_cert;
std::string* GatewayToolTest::s_key;

const char* kNoProxy = "-u http_proxy -u https_proxy -u HTTPS_PROXY -u no_proxy -u NO_PROXY";

TEST_F(GatewayToolTest, CheckReportsEachState)
{
    GatewayPeer plain("{\"register\": {\"no_session\": true, \"times\": 1}}");
    ASSERT_GT(plain.port(), 0);
    ToolRun run = zvtool(checkWords(plain.url("/gs")), kNoProxy);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "ServerError\n") << run.status;
    run = zvtool(checkWords(plain.url("/gs")), kNoProxy);
    EXPECT_EQ(run.out, "Connected\n") << run.status;
    // Secrets never go in clear to another host: refused before any request.
    EXPECT_EQ(zvtool(checkWords("http://192.0.2.1/gs"), kNoProxy).status, 1);

    // TLS that fails in the handshake: https to the plain peer.
    std::string plainAsTLS = "https://127.0.0.1:" + std::to_string(plain.port()) + "/gs";
    EXPECT_EQ(zvtool(checkWords(plainAsTLS), kNoProxy).out, "SSLError\n");

    GatewayPeer secure("{}", { *s_cert, *s_key });
    ASSERT_GT(secure.port(), 0);
    run = zvtool(checkWords(secure.url("/gs")), std::string(kNoProxy) + " SSL_CERT_FILE=" + *s_cert);
    EXPECT_EQ(run.out, "Connected\n") << run.status;
    // An untrusted certificate is a TLS failure, not an outage.
    run = zvtool(checkWords(secure.url("/gs")), std::string(kNoProxy) + " SSL_CERT_FILE=" + *s_folder + "/none.pem");
    EXPECT_EQ(run.out, "SSLError\n") << run.status;

    // Loopback targets never go through a proxy: the refused tunnel is asked for a name that is never
    // resolved, since the proxy refuses the port first.
    RefusingProxy proxy;
    run = zvtool(checkWords("https://gateway.invalid/gs"),
        std::string(kNoProxy) + " https_proxy=http://127.0.0.1:" + std::to_string(proxy.port()));
    EXPECT_EQ(run.out, "ProxyError\n") << run.status;
}

TEST_F(GatewayToolTest, SessionThroughStandardInput)
{
    GatewayPeer peer("{\"upgrade\": {\"gs_status\": -10009}}");
    ASSERT_GT(peer.port(), 0);
    std::string input = "login me pw\nstart\nwait-state Connected LoggedIn\nsend echo {\"a\":1}\npush PT 3\nping\n"
                        "chat send {}\nchat-location 0 unit\nchat send {}\nsleep 0.3\nshow\nlogout\n"
                        "wait-state Connected NoLogin\npost upgrade {}\nwait-state UpgradeRequired\nquit\n";
    ToolRun run
        = zvtool("gs session --url " + peer.url("/gs") + " --device-uid DEV --delay-scale 0.01", kNoProxy, input);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("state Connecting LoggingIn\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("state Connected LoggedIn\n"), std::string::npos);
    EXPECT_NE(run.out.find("reply echo {\"status\":0}"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("no-chat\n"), std::string::npos);
    EXPECT_NE(run.out.find("\"userEmail\":\"user@example.com\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"canEditGroups\":false"), std::string::npos);
    EXPECT_NE(run.out.find("state UpgradeRequired NoLogin\n"), std::string::npos) << run.out;
    EXPECT_EQ(peer.countOf("\"path\": \"/gs/pushtokenupdate\""), 1u);
    EXPECT_EQ(peer.countOf("\"path\": \"/api/vantor_chat_service/v1/send\""), 1u);
    EXPECT_EQ(peer.countOf("\"path\": \"/gs/logout\""), 1u);
    // The logout reply registers again without credentials.
    EXPECT_EQ(peer.countOf("\"path\": \"/gs/register\""), 2u);
    // A half login has no state name: its number is printed.
    run = zvtool("gs session --url " + peer.url("/gs") + " --device-uid DEV --extra '{\"want_login_status\": -2}'",
        kNoProxy, "start\nwait-state Connected 5\nquit\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("state Connected 5\n"), std::string::npos) << run.out;
    // wait-state that is never reached.
    run = zvtool("gs session --url " + peer.url("/gs") + " --device-uid DEV", kNoProxy, "wait-state Connected 0.2\n");
    EXPECT_EQ(run.status, 1);
}

TEST_F(GatewayToolTest, RedirectFromHTTPSToHTTPIsRefused)
{
    GatewayPeer plain;
    ASSERT_GT(plain.port(), 0);
    GatewayPeer secure("{\"moved\": {\"redirect\": \"" + plain.url("/gs/echo") + "\"}}", { *s_cert, *s_key });
    ASSERT_GT(secure.port(), 0);
    ToolRun run = zvtool("gs session --url " + secure.url("/gs") + " --device-uid DEV",
        std::string(kNoProxy) + " SSL_CERT_FILE=" + *s_cert,
        "start\nwait-state Connected\nsend moved {\"password\":\"x\"}\nsleep 1\nquit\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("failed moved -603\n"), std::string::npos) << run.out;
    EXPECT_EQ(plain.countOf("/gs/echo"), 0u);
}

TEST_F(GatewayToolTest, CloudAccessToken)
{
    GatewayPeer peer;
    ASSERT_GT(peer.port(), 0);
    ToolRun run = zvtool("gs access " + peer.url("/dc") + " --client-id client --secret secret", kNoProxy);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "token cloud-access-token\n");
    EXPECT_EQ(peer.countOf("\"path\": \"/dc//api/2/idp/token/\""), 1u);
    EXPECT_EQ(peer.countOf("\"path\": \"/dc//bc/idp/token\""), 1u);
    // The second request carries no authorization.
    std::string log = peer.log();
    std::string second = log.substr(log.find("/bc/idp/token"));
    EXPECT_EQ(second.substr(0, second.find('\n')).find("Authorization"), std::string::npos);
    run = zvtool("gs access " + peer.url("") + " --client-id client --secret wrong", kNoProxy);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "failed\n");
    EXPECT_EQ(peer.countOf("\"path\": \"/bc/idp/token\""), 0u);
}

} // namespace
