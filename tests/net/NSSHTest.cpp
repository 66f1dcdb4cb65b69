// SSH sessions, channels and streams: the error mapping, the helper's lifetime, keyboard-interactive
// answers and the key-text check on their own; host keys, methods, the input buffer, the end of data,
// the window and the output stream's waits against a loopback OpenSSH server (ssh_peer.py).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/SocketTestSupport.h"
#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/io/NBase64.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NThread.h"
#include "net/NSSHChannel.h"
#include "net/NSSHHelper.h"
#include "net/NSSHKnownHosts.h"
#include "net/NSSHSession.h"
#include "net/NSSHSocketTunnel.h"
#include "net/NSSHStream.h"
#include "tests/net/SSHPeer.h"

namespace {

constexpr double kWait = 60;

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithUTF8String(text.c_str());
}

TEST(NSSHSessionTest, MapsLibraryErrorsToResults)
{
    const std::pair<int, int32_t> cases[] = { { 0, 0 }, { -37, -101 }, { -1, -2105 }, { -3, -2105 }, { -14, -2105 },
        { -5, -2114 }, { -7, -1 }, { -9, -2 }, { -13, -103 }, { -26, -103 }, { -15, -2109 }, { -16, -2111 },
        { -18, -2108 }, { -19, -2107 }, { -21, -2112 }, { -22, -2113 }, { -43, -2105 }, { -48, -2105 } };
    for (auto [error, result] : cases)
        EXPECT_EQ(NSSHSession::resultFromSSHError(error), result) << error;
}

TEST(NSSHSessionTest, LibraryStaysInitialisedWhileAnySessionLives)
{
    ASSERT_EQ(NSSHHelper::liveCount(), 0u);
    SocketPair first = connectedPair();
    SocketPair second = connectedPair();
    NSmartPtr<NSSHSession> one = NSSHSession::create(first.client);
    NSmartPtr<NSSHSession> two = NSSHSession::create(second.client);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(NSSHHelper::liveCount(), 2u);
    one = nullptr;
    EXPECT_TRUE(NSSHHelper::isLibraryInitialised());
    two = nullptr;
    EXPECT_EQ(NSSHHelper::liveCount(), 0u);
    EXPECT_FALSE(NSSHHelper::isLibraryInitialised());
}

class Responder final : public NObject {
public:
    explicit Responder(std::vector<std::string> answers)
        : m_answers(std::move(answers))
    {
    }
    void respond(NString* name, NString* instruction, NArray* prompts, NSmartPtr<NArray>* outAnswers)
    {
        m_name = name;
        m_instruction = instruction;
        m_promptCount = prompts->count();
        NSmartPtr<NMutableArray> answers = NMutableArray::array();
        for (const std::string& answer : m_answers)
            answers->addObject(str(answer));
        *outAnswers = answers;
    }

    std::vector<std::string> m_answers;
    NSmartPtr<NString> m_name;
    NSmartPtr<NString> m_instruction;
    uint64_t m_promptCount = 0;
};

TEST(NSSHSessionTest, AnswersPromptsInOrderAndLeavesTheRestEmpty)
{
    struct Case {
        std::vector<std::string> answers;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { { "one" }, { "one", "" } },
        { { "one", "two", "three" }, { "one", "two" } },
        { {}, { "", "" } },
    };
    NSmartPtr<NArray> prompts = NArray::arrayWithObjects2(str("Password: "), str("Code: "));
    for (const Case& test : cases) {
        NSmartPtr<Responder> responder = nMake<Responder>(test.answers);
        std::vector<std::string> answers = NSSHSession::answerPrompts(
            NSelectorMake(responder.get(), &Responder::respond), str("name"), nullptr, prompts);
        EXPECT_EQ(answers, test.expected);
        EXPECT_EQ(responder->m_promptCount, 2u);
        EXPECT_TRUE(responder->m_name && responder->m_name->isEqual(str("name")));
        EXPECT_FALSE(responder->m_instruction);
    }
    EXPECT_EQ(NSSHSession::answerPrompts(nullptr, nullptr, nullptr, prompts), std::vector<std::string>(2));
}

TEST(NSSHSessionTest, RecognisesPrivateKeyText)
{
    const std::pair<const char*, int32_t> cases[] = {
        { "-----BEGIN RSA PRIVATE KEY-----\nMIIE", 0 },
        { "-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0 },
        { "  -----BEGIN PRIVATE KEY-----", 0 },
        { "-----begin openssh private key-----\n", 0 },
        { "-----BEGIN PUBLIC KEY-----", -1 },
        { "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAA user@host", -1 },
        { "BEGIN EC PRIVATE KEY", -1 },
        { "", -1 },
    };
    for (auto [text, result] : cases)
        EXPECT_EQ(NSSHSession::checkPrivateKeyText(str(text)), result) << text;
    EXPECT_EQ(NSSHSession::checkPrivateKeyText(nullptr), -1);
}

TEST(NSSHSessionTest, RefusesAuthenticationBeforeTheHostKeyIsVerified)
{
    SocketPair pair = connectedPair();
    NSmartPtr<NSSHSession> session = NSSHSession::create(pair.client);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->authenticateWithPassword(str("user"), str("secret")), kNResultSSHPublicKeyUnverified);
    EXPECT_EQ(session->authenticateWithKey(str("user"), nullptr, NData::dataWithBytes("k", 1), nullptr),
        kNResultSSHPublicKeyUnverified);
    EXPECT_EQ(session->verifyHostKeyFingerprint(str("00:11")), kNResultFail);
    uint64_t received = 0;
    char byte = 0;
    EXPECT_EQ(pair.server->receiveFrom(&byte, 1, &received, nullptr), kNResultSocketEmpty) << "nothing was sent";
}

// The loopback sshd of ssh_peer.py, for the whole program; the tests skip without it.
using sshtest::SSHPeer;

SSHPeer* gPeer = nullptr;

// A target for direct-tcpip channels on its own thread: echoes, greets and closes, or sinks what it gets
// once released.
class Target {
public:
    enum Mode { kEcho, kGreeting, kSink, kSilent };

    explicit Target(Mode mode, std::string greeting = "")
        : m_mode(mode)
        , m_greeting(std::move(greeting))
        , m_listener(listener())
    {
        m_thread = std::thread([this] { serve(); });
    }
    ~Target()
    {
        m_stop = true;
        m_release = true;
        m_thread.join();
    }

    int64_t port() const { return m_listener->localEndpoint()->port(); }
    void release() { m_release = true; }
    uint64_t received() const { return m_received; }
    std::vector<uint8_t> sunk() const { return m_sunk; }
    void waitUntilReceived(uint64_t count)
    {
        double deadline = NMonotonicSeconds() + kWait;
        while (m_received < count && NMonotonicSeconds() < deadline)
            NThread::sleepForInterval(0.01);
    }

private:
    // Serves connections one after another.
    void serve()
    {
        while (!m_stop) {
            NSmartPtr<NSocket> connection;
            if (m_listener->acceptWithTimeout(&connection, 0.05) == kNResultOK && connection)
                handle(connection);
        }
    }

    void handle(NSocket* connection)
    {
        if (m_mode == kGreeting) {
            sendAll(connection, m_greeting.data(), m_greeting.size());
            connection->close();
            return;
        }
        while (!m_stop && !m_release)
            NThread::sleepForInterval(0.01);
        std::vector<uint8_t> buffer(65536);
        while (!m_stop) {
            uint64_t count = 0;
            int32_t result = connection->receiveFrom(buffer.data(), buffer.size(), &count, nullptr);
            if (result == kNResultSocketEmpty) {
                connection->pollReadWithTimeout(0.05);
                continue;
            }
            if (result != kNResultOK)
                return;
            if (m_mode == kSink)
                m_sunk.insert(m_sunk.end(), buffer.begin(), buffer.begin() + count);
            m_received += count;
            if (m_mode == kEcho)
                sendAll(connection, buffer.data(), count);
        }
    }

    void sendAll(NSocket* socket, const void* bytes, uint64_t length)
    {
        auto* cursor = static_cast<const uint8_t*>(bytes);
        while (length > 0 && !m_stop) {
            uint64_t sent = 0;
            int32_t result = socket->sendTo(cursor, length, &sent, nullptr);
            if (result == kNResultSocketInProgress) {
                socket->pollWriteWithTimeout(0.05);
                continue;
            }
            if (result != kNResultOK)
                return;
            cursor += sent;
            length -= sent;
        }
    }

    Mode m_mode;
    std::string m_greeting;
    NSmartPtr<NServerSocket> m_listener;
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_release { false };
    std::atomic<uint64_t> m_received { 0 };
    std::vector<uint8_t> m_sunk;
};

// An ed25519 key's wire form with its 32 key bytes all FILL.
NSSHKnownHosts::Key ed25519Key(uint8_t fill)
{
    NSSHKnownHosts::Key key = { 0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9', 0, 0, 0, 32 };
    key.resize(key.size() + 32, fill);
    return key;
}

std::string base64(const NSSHKnownHosts::Key& key)
{
    return NBase64EncodeBytes(key.data(), key.size())->stdString();
}

TEST(NSSHKnownHostsTest, FindsTheKeysOfOneHostAndPortAsOpenSSHWritesThem)
{
    const std::string a = base64(ed25519Key(1)), b = base64(ed25519Key(2));
    struct Case {
        const char* name;
        std::string text;
        const char* host;
        int64_t port;
        size_t keys;
    };
    const Case cases[] = {
        { "port 22 by its plain name", "server.example ssh-ed25519 " + a + "\n", "server.example", 22, 1 },
        { "port 22 in brackets", "[server.example]:22 ssh-ed25519 " + a + "\n", "server.example", 22, 1 },
        { "another port", "[server.example]:2222 ssh-ed25519 " + a + " comment\n", "server.example", 2222, 1 },
        { "the plain name is port 22 only", "server.example ssh-ed25519 " + a + "\n", "server.example", 2222, 0 },
        { "names are not case-sensitive", "[Server.Example]:2222 ssh-ed25519 " + a + "\n", "SERVER.example", 2222, 1 },
        { "one of a list of names", "a.example,[10.0.0.1]:2222 ssh-ed25519 " + a + "\n", "10.0.0.1", 2222, 1 },
        { "two keys, CRLF lines", "[h]:2 ssh-ed25519 " + a + "\r\n[h]:2 ssh-ed25519 " + b + "\r\n", "h", 2, 2 },
        { "comments and markers are no keys",
            "#[h]:2 ssh-ed25519 " + a + "\n@revoked [h]:2 ssh-ed25519 " + a + "\n@cert-authority * ssh-ed25519 " + a
                + "\n",
            "h", 2, 0 },
        { "a hashed name never matches", "|1|c2FsdA==|aGFzaA== ssh-ed25519 " + a + "\n", "h", 22, 0 },
        { "a type field that is not the key's", "[h]:2 ssh-rsa " + a + "\n", "h", 2, 0 },
        { "a key that is no base64", "[h]:2 ssh-ed25519 !!!!\n", "h", 2, 0 },
        { "a line of only two fields", "[h]:2 ssh-ed25519\n", "h", 2, 0 },
        { "a host no line can name", "h*,x ssh-ed25519 " + a + "\n", "h*", 22, 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(NSSHKnownHosts::keysFor(c.text, c.host, c.port).size(), c.keys) << c.name;
    const std::vector<NSSHKnownHosts::Key> keys
        = NSSHKnownHosts::keysFor("[h]:2 ssh-ed25519 " + a + "\n[h]:2 ssh-ed25519 " + b + "\n", "h", 2);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], ed25519Key(1));
    EXPECT_EQ(keys[1], ed25519Key(2));
}

TEST(NSSHKnownHostsTest, AnAcceptedKeyReplacesTheHostsLinesAndKeepsEveryOtherLine)
{
    const std::string a = base64(ed25519Key(1)), b = base64(ed25519Key(2));
    const std::string others
        = "# kept\n[other]:2222 ssh-ed25519 " + a + "\n|1|c2FsdA==|aGFzaA== ssh-ed25519 " + a + "\n";
    const std::string text = "[h]:2222 ssh-ed25519 " + a + "\n" + others + "h,[H]:2222 ssh-ed25519 " + a + "\n";
    EXPECT_EQ(NSSHKnownHosts::withKey(text, "H", 2222, ed25519Key(2)), others + "[h]:2222 ssh-ed25519 " + b + "\n");
    EXPECT_EQ(NSSHKnownHosts::withKey("", "h", 22, ed25519Key(2)), "h ssh-ed25519 " + b + "\n");
    // Other lines stay byte for byte, carriage returns and all, so that accepting twice changes nothing more.
    const std::string windows = "# kept\r\r\n[other]:22 ssh-ed25519 " + a + "\r\n";
    const std::string once = NSSHKnownHosts::withKey(windows, "h", 22, ed25519Key(2));
    EXPECT_EQ(once, windows + "h ssh-ed25519 " + b + "\n");
    EXPECT_EQ(NSSHKnownHosts::withKey(once, "h", 22, ed25519Key(2)), once);
    // A host that would write a line of its own, or several names, is never written.
    for (const char* host : { "h\n[evil]:22", "h,evil", "h evil", "" })
        EXPECT_EQ(NSSHKnownHosts::withKey(others, host, 22, ed25519Key(2)), others) << host;
}

TEST(NSSHKnownHostsTest, NamesTheKeyTypeOnlyWhenTheWireFormHoldsOne)
{
    EXPECT_EQ(NSSHKnownHosts::keyType(ed25519Key(0)), "ssh-ed25519");
    EXPECT_EQ(NSSHKnownHosts::keyKind(ed25519Key(0)), "ED25519");
    const NSSHKnownHosts::Key broken[] = { {}, { 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 9, 's', 's', 'h' },
        { 0, 0, 1, 0, 's' }, { 0, 0, 0, 2, 'a', '\n' } };
    for (const NSSHKnownHosts::Key& key : broken)
        EXPECT_EQ(NSSHKnownHosts::keyType(key), "") << key.size();
}

class NSSHInteropTest : public ::testing::Test {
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

    // Connected, handshaken, host key pinned to OpenSSH's fingerprint, logged in with the password.
    NSmartPtr<NSSHSession> login()
    {
        NSmartPtr<NSocket> socket = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
        EXPECT_EQ(socket->connectWithTimeout(loopback(gPeer->m_port), kWait), kNResultOK);
        NSmartPtr<NSSHSession> session = NSSHSession::create(socket);
        session->setBlocking(true);
        session->setTimeout(kWait);
        EXPECT_EQ(session->handshake(), kNResultOK);
        EXPECT_EQ(session->verifyHostKeyFingerprint(str(gPeer->m_fingerprint)), kNResultOK);
        EXPECT_EQ(session->authenticateWithPassword(str(gPeer->m_user), str(gPeer->m_password)), kNResultOK);
        return session;
    }

    NSmartPtr<NSSHChannel> openChannel(NSSHSession* session, int64_t port)
    {
        session->setBlocking(false);
        NSmartPtr<NSSHChannel> channel;
        double deadline = NMonotonicSeconds() + kWait;
        int32_t result;
        while ((result = session->openDirectTcpip(str("127.0.0.1"), port, &channel)) == kNResultSocketInProgress
            && NMonotonicSeconds() < deadline)
            NThread::sleepForInterval(0.01);
        EXPECT_EQ(result, kNResultOK);
        return channel;
    }
};

TEST_F(NSSHInteropTest, HostKeyFingerprintsMatchOpenSSH)
{
    NSmartPtr<NSocket> socket = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
    ASSERT_EQ(socket->connectWithTimeout(loopback(gPeer->m_port), kWait), kNResultOK);
    NSmartPtr<NSSHSession> session = NSSHSession::create(socket);
    session->setBlocking(true);
    session->setTimeout(kWait);
    ASSERT_EQ(session->handshake(), kNResultOK);
    NSmartPtr<NString> sha1 = session->hostKeyFingerprint();
    ASSERT_TRUE(sha1);
    EXPECT_EQ(sha1->length(), 59u);
    EXPECT_EQ(session->hostKeyHash()->length(), 20u);
    EXPECT_EQ(session->hostKeySHA256Fingerprint()->length(), 95u);
    EXPECT_EQ(session->hostKeySHA256Hash()->length(), 32u);
    ASSERT_TRUE(session->hostKeyOpenSSHFingerprint());
    EXPECT_EQ(session->hostKeyOpenSSHFingerprint()->stdString(), gPeer->m_fingerprint);
    NSmartPtr<NData> key = session->hostKey();
    ASSERT_TRUE(key);
    const NSSHKnownHosts::Key blob(key->bytes(), key->bytes() + key->length());
    EXPECT_EQ(NSSHKnownHosts::keyType(blob), "ssh-ed25519");
    EXPECT_EQ(NSSHKnownHosts::fingerprint(blob), gPeer->m_fingerprint);
    EXPECT_EQ(session->verifyHostKeyFingerprint(str("SHA256:AAAA")), kNResultFail);
    EXPECT_FALSE(session->isHostKeyVerified());
    EXPECT_EQ(session->verifyHostKeyFingerprint(sha1->uppercaseString()), kNResultOK);
    EXPECT_EQ(session->verifyHostKeyFingerprint(str(gPeer->m_fingerprint)), kNResultOK);
    EXPECT_TRUE(session->isHostKeyVerified());

    NSmartPtr<NArray> methods = session->authenticationMethods(str(gPeer->m_user));
    ASSERT_TRUE(methods);
    ASSERT_EQ(methods->count(), 3u);
    EXPECT_TRUE(methods->objectAtIndex(0)->isEqual(str("publickey")));
    EXPECT_TRUE(methods->objectAtIndex(1)->isEqual(str("password")));
    EXPECT_TRUE(methods->objectAtIndex(2)->isEqual(str("keyboard-interactive")));
}

TEST_F(NSSHInteropTest, WrongPasswordAndInteractiveAnswersFail)
{
    NSmartPtr<NSocket> socket = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
    ASSERT_EQ(socket->connectWithTimeout(loopback(gPeer->m_port), kWait), kNResultOK);
    NSmartPtr<NSSHSession> session = NSSHSession::create(socket);
    session->setBlocking(true);
    session->setTimeout(kWait);
    ASSERT_EQ(session->handshake(), kNResultOK);
    ASSERT_EQ(session->verifyHostKeyFingerprint(str(gPeer->m_fingerprint)), kNResultOK);
    EXPECT_EQ(session->authenticateWithPassword(str(gPeer->m_user), str("wrong")), kNResultSSHAuthenticationFailed);
    NSmartPtr<Responder> responder = nMake<Responder>(std::vector<std::string> { gPeer->m_password });
    EXPECT_EQ(
        session->authenticateInteractively(str(gPeer->m_user), NSelectorMake(responder.get(), &Responder::respond)),
        kNResultOK);
    EXPECT_EQ(responder->m_promptCount, 1u);
}

TEST_F(NSSHInteropTest, InputStreamHandsOutBufferedBytesFirst)
{
    std::string greeting(100, 'g');
    for (size_t i = 0; i < greeting.size(); ++i)
        greeting[i] = char('a' + i % 26);
    Target target(Target::kGreeting, greeting);
    NSmartPtr<NSSHSession> session = login();
    NSmartPtr<NSSHChannel> channel = openChannel(session, target.port());
    ASSERT_TRUE(channel);
    NSmartPtr<NSSHInputStream> input = channel->inputStream();
    ASSERT_EQ(input->waitForData(kWait), kNResultOK);
    const uint64_t buffered = input->bufferedCount();
    ASSERT_GT(buffered, 0u);
    char part[40];
    uint64_t count = 0;
    ASSERT_EQ(input->read(part, sizeof part, &count), kNResultOK);
    EXPECT_EQ(count, std::min<uint64_t>(40, buffered));
    EXPECT_EQ(input->bufferedCount(), buffered - count);
    std::string all(part, count);
    std::vector<char> rest(256);
    int32_t result = kNResultOK;
    for (;;) {
        result = input->read(rest.data(), rest.size(), &count);
        if (result == kNResultOK) {
            all.append(rest.data(), count);
            continue;
        }
        if (result != kNResultSocketEmpty || input->waitForData(kWait) != kNResultOK)
            break;
    }
    EXPECT_EQ(all, greeting);
    // The target closed: both calls report the end of data.
    if (result != kNResultEOF)
        result = input->waitForData(kWait);
    EXPECT_EQ(result, kNResultEOF);
    EXPECT_EQ(input->read(rest.data(), rest.size(), &count), kNResultEOF);
    EXPECT_EQ(input->waitForData(kWait), kNResultEOF);
    EXPECT_EQ(channel->eofStatus(), kNResultEOF);
}

TEST_F(NSSHInteropTest, WaitOnASilentChannelRunsOut)
{
    Target target(Target::kSilent);
    NSmartPtr<NSSHSession> session = login();
    NSmartPtr<NSSHChannel> channel = openChannel(session, target.port());
    ASSERT_TRUE(channel);
    NSmartPtr<NSSHInputStream> input = channel->inputStream();
    const double start = NMonotonicSeconds();
    EXPECT_EQ(input->waitForData(0.05), kNResultSocketEmpty);
    EXPECT_GE(NMonotonicSeconds() - start, 0.05);
    uint64_t count = 0;
    char byte;
    EXPECT_EQ(input->read(&byte, 1, &count), kNResultSocketEmpty);
    input->cancel();
    EXPECT_EQ(input->waitForData(kWait), kNResultCancelled);
}

// Both directions at once through one channel from two threads, byte-exact, and the receive window
// kept wide.
TEST_F(NSSHInteropTest, StreamsCarryBulkDataBothWays)
{
    Target target(Target::kEcho);
    target.release();
    NSmartPtr<NSSHSession> session = login();
    NSmartPtr<NSSHChannel> channel = openChannel(session, target.port());
    ASSERT_TRUE(channel);
    std::vector<uint8_t> payload(6 * 1024 * 1024 + 3);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 7 + i / 4096);
    NSmartPtr<NSSHOutputStream> output = channel->outputStream();
    std::atomic<int32_t> written { 1 };
    std::thread writer([&] { written = output->write(payload.data(), payload.size()); });
    NSmartPtr<NSSHInputStream> input = channel->inputStream();
    input->setTimeout(kWait);
    std::vector<uint8_t> echoed(payload.size());
    uint64_t count = 0;
    int32_t result = input->readFully(echoed.data(), echoed.size(), &count);
    writer.join();
    EXPECT_EQ(written, kNResultOK);
    EXPECT_EQ(result, kNResultOK);
    EXPECT_EQ(count, payload.size());
    EXPECT_TRUE(echoed == payload);
    EXPECT_GE(channel->readWindow(), NSSHInputStream::kWindowMinimum);
    EXPECT_EQ(output->bytesWritten(), payload.size());
}

// A target that does not read fills the channel's window: the write then waits for the server's
// adjustment, which arrives by reading, and goes on once the target reads.
TEST_F(NSSHInteropTest, WriteWaitsForTheWindowAndResumes)
{
    Target target(Target::kSink);
    NSmartPtr<NSSHSession> session = login();
    NSmartPtr<NSSHChannel> channel = openChannel(session, target.port());
    ASSERT_TRUE(channel);
    NSmartPtr<NSSHOutputStream> output = channel->outputStream();
    std::vector<uint8_t> payload(48 * 1024 * 1024);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i ^ (i >> 13));

    // Fill until the window is closed: the session then waits to read, not to write.
    uint64_t offset = 0;
    bool windowClosed = false;
    double deadline = NMonotonicSeconds() + kWait;
    while (!windowClosed && offset < payload.size() && NMonotonicSeconds() < deadline) {
        uint64_t count = 0;
        int32_t result = output->writeSome(payload.data() + offset, payload.size() - offset, &count);
        if (result == kNResultOK) {
            offset += count;
            continue;
        }
        ASSERT_EQ(result, kNResultSocketInProgress);
        if (channel->blockDirections() == NSSHSession::kBlockReading) {
            windowClosed = true;
        } else {
            bool readable = false;
            bool writable = false;
            session->socket()->pollReadWriteWithTimeout(&readable, &writable, 0.05);
        }
    }
    ASSERT_TRUE(windowClosed) << "wrote " << offset;

    std::atomic<int32_t> written { 1 };
    std::thread writer([&] { written = output->write(payload.data() + offset, payload.size() - offset); });
    target.release();
    writer.join();
    EXPECT_EQ(written, kNResultOK);
    target.waitUntilReceived(payload.size());
    EXPECT_TRUE(target.sunk() == payload);
}

TEST_F(NSSHInteropTest, StalledWriteTimesOutOrIsCancelled)
{
    Target target(Target::kSink);
    NSmartPtr<NSSHSession> session = login();
    NSmartPtr<NSSHChannel> channel = openChannel(session, target.port());
    ASSERT_TRUE(channel);
    std::vector<uint8_t> payload(64 * 1024 * 1024, 0x5a);
    NSmartPtr<NSSHOutputStream> output = channel->outputStream();
    output->setTimeout(0.5);
    EXPECT_EQ(output->write(payload.data(), payload.size()), kNResultTimeout);

    output->setTimeout(kWait);
    std::atomic<int32_t> written { 1 };
    std::thread writer([&] { written = output->write(payload.data(), payload.size()); });
    output->cancel();
    writer.join();
    EXPECT_EQ(written, kNResultCancelled);
}

class TunnelResults final : public NObject {
public:
    void reported(int32_t result)
    {
        std::lock_guard lock(m_mutex);
        m_results.push_back(result);
    }
    std::vector<int32_t> results()
    {
        std::lock_guard lock(m_mutex);
        return m_results;
    }

private:
    std::mutex m_mutex;
    std::vector<int32_t> m_results;
};

// The tunnel relays one client at a time; a stop during a relay ends it without a report.
TEST_F(NSSHInteropTest, TunnelRelaysOneClientAtATimeAndStopsQuietly)
{
    Target target(Target::kEcho);
    target.release();
    NSmartPtr<NSSHSession> session = login();
    NSmartPtr<NSSHSocketTunnel> tunnel
        = NSSHSocketTunnel::create(session, NHostEndpoint::create(str("127.0.0.1"), target.port()), loopback(0));
    ASSERT_TRUE(tunnel);
    const int64_t port = tunnel->localEndpoint()->port();
    EXPECT_GT(port, 0);
    NSmartPtr<TunnelResults> results = nMake<TunnelResults>();
    tunnel->m_errorHandlers.add(results.get(), &TunnelResults::reported);
    tunnel->start();

    NSmartPtr<NSocket> first = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
    NSmartPtr<NSocket> second = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
    ASSERT_EQ(first->connectWithTimeout(loopback(port), kWait), kNResultOK);
    ASSERT_EQ(second->connectWithTimeout(loopback(port), kWait), kNResultOK);
    auto echo = [](NSocket* socket, const std::string& text) {
        uint64_t sent = 0;
        EXPECT_EQ(socket->sendTo(text.data(), text.size(), &sent, nullptr), kNResultOK);
        std::string answer;
        char buffer[256];
        double deadline = NMonotonicSeconds() + kWait;
        while (answer.size() < text.size() && NMonotonicSeconds() < deadline) {
            uint64_t count = 0;
            if (socket->receiveFrom(buffer, sizeof buffer, &count, nullptr) == kNResultOK)
                answer.append(buffer, count);
            else
                socket->pollReadWithTimeout(0.1);
        }
        return answer;
    };
    EXPECT_EQ(echo(first, "first client"), "first client");
    // The second client waits in the backlog: nothing comes back while the first relay runs.
    uint64_t sent = 0;
    ASSERT_EQ(second->sendTo("early", 5, &sent, nullptr), kNResultOK);
    EXPECT_EQ(second->pollReadWithTimeout(0.3), kNResultSocketEmpty);
    first->close();
    std::string answer;
    char buffer[16];
    double deadline = NMonotonicSeconds() + kWait;
    while (answer.size() < 5 && NMonotonicSeconds() < deadline) {
        uint64_t count = 0;
        if (second->receiveFrom(buffer, sizeof buffer, &count, nullptr) == kNResultOK)
            answer.append(buffer, count);
        else
            second->pollReadWithTimeout(0.1);
    }
    EXPECT_EQ(answer, "early");
    EXPECT_EQ(results->results(), std::vector<int32_t> { kNResultEOF });

    NSmartPtr<NThread> thread = tunnel->thread();
    tunnel->stop();
    thread->join();
    EXPECT_EQ(results->results(), std::vector<int32_t> { kNResultEOF }) << "a stop is not reported";
}

} // namespace
