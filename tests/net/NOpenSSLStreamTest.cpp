// TLS streams between our own client and server over loopback: the handshake on first use,
// reads and waits (ready only for plaintext, so a quiet peer stays quiet), the ends of a session,
// verification and its sticky failure, the asynchronous handshake and writes, and cancelling.
#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/sockets/NSSLCertificate.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSync.h"
#include "TLSTestSupport.h"

namespace {

class NOpenSSLStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (testPKI().empty())
            GTEST_SKIP() << "the test PKI needs ZV_SOURCE_DIR and openssl";
    }

    static std::string readExactly(NInputStream* input, uint64_t length)
    {
        std::string bytes(length, '\0');
        uint64_t count = 0;
        EXPECT_EQ(input->readFully(bytes.data(), length, &count), 0);
        bytes.resize(count);
        return bytes;
    }

    // Reads until the stream answers something other than data or "nothing yet".
    static int32_t readToEnd(NInputStream* input, std::string* received = nullptr)
    {
        char buffer[4096];
        for (;;) {
            uint64_t count = 0;
            int32_t result = input->read(buffer, sizeof buffer, &count);
            if (result == kNResultOK) {
                if (received != nullptr)
                    received->append(buffer, count);
                continue;
            }
            if (result != kNResultSocketEmpty)
                return result;
            EXPECT_EQ(count, 0u);
            result = input->waitForData(20);
            if (result == kNResultSocketEmpty)
                return kNResultTimeout;
        }
    }

    TrustStore m_store { "root.pem" };
};

TEST_F(NOpenSSLStreamTest, FirstReadPerformsTheHandshake)
{
    TLSPair pair = makeTLSPair("localhost", "localhost");
    std::thread server([&] {
        EXPECT_EQ(pair.server->handshake(), 0);
        EXPECT_EQ(pair.serverOutput()->write("hello", 5), 0);
        EXPECT_EQ(readExactly(pair.serverInput(), 3), "bye");
    });
    EXPECT_EQ(readExactly(pair.clientInput(), 5), "hello");
    EXPECT_EQ(pair.client->handshake(), 0) << "a second handshake is done at once";
    EXPECT_EQ(pair.clientOutput()->write("bye", 3), 0);
    server.join();
    NSmartPtr<NSSLCertificate> peer = pair.client->peerCertificate();
    ASSERT_TRUE(peer);
    EXPECT_STREQ(peer->subjectCommonName()->UTF8String(), "localhost");
    EXPECT_FALSE(pair.server->peerCertificate()) << "clients send no certificate";
    EXPECT_EQ(pair.clientInput()->bytesRead(), 5u);
    EXPECT_EQ(pair.clientOutput()->bytesWritten(), 3u);
}

TEST_F(NOpenSSLStreamTest, ReadIsEmptyUntilARecordArrivesAndCloseNotifyIsTheEnd)
{
    TLSPair pair = makeTLSPair("localhost", "localhost");
    ServerHandshake handshake(pair.server);
    ASSERT_EQ(pair.client->handshake(), 0);
    ASSERT_EQ(handshake.result(), 0);

    char buffer[16];
    uint64_t count = 99;
    // TLS 1.3 tickets may come first; they carry no plaintext.
    int32_t result = pair.clientInput()->read(buffer, sizeof buffer, &count);
    EXPECT_EQ(result, kNResultSocketEmpty);
    EXPECT_EQ(count, 0u);

    std::thread server([&] {
        EXPECT_EQ(pair.serverOutput()->write("data", 4), 0);
        pair.serverOutput()->cancel(); // close_notify, then the connection closes
    });
    std::string received;
    EXPECT_EQ(readToEnd(pair.clientInput(), &received), kNResultEOF);
    EXPECT_EQ(received, "data");
    count = 99;
    EXPECT_EQ(pair.clientInput()->read(buffer, sizeof buffer, &count), kNResultEOF);
    EXPECT_EQ(count, 0u);
    server.join();
}

TEST_F(NOpenSSLStreamTest, TransportEndWithoutCloseNotifyIsNoCleanEnd)
{
    TLSPair pair = makeTLSPair("localhost", "localhost");
    ServerHandshake handshake(pair.server);
    ASSERT_EQ(pair.client->handshake(), 0);
    ASSERT_EQ(handshake.result(), 0);
    EXPECT_EQ(pair.serverOutput()->write("cut", 3), 0);
    pair.sockets.server->close();
    std::string received;
    EXPECT_EQ(readToEnd(pair.clientInput(), &received), kNResultSocketResetByPeer);
    EXPECT_EQ(received, "cut");
}

// A reader that waits in short steps between messages and reads a message, once one is there, with the stream's
// time-out: a peer quiet for longer than that time-out is idle, so no wait may answer ready before it speaks,
// whatever the session did last. Plaintext left over from a record is ready with nothing on the socket.
TEST_F(NOpenSSLStreamTest, WaitIsReadyOnlyWhenPlaintextCanBeRead)
{
    struct Case {
        const char* last; // what the session did before the quiet
        const char* leftOver; // plaintext of the last record still unread
    };
    const Case cases[] = {
        { "handshake", "" }, // the server's TLS 1.3 tickets came after it: ciphertext, no plaintext
        { "read", "" },
        { "write", "" },
        { "read part", " world" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        TLSPair pair = makeTLSPair("localhost", "localhost");
        ServerHandshake handshake(pair.server);
        ASSERT_EQ(pair.client->handshake(), 0);
        ASSERT_EQ(handshake.result(), 0);
        NSSLInputStream* input = pair.clientInput();
        const std::string last = c.last;
        if (last == "read" || last == "read part") {
            const std::string record = std::string("hello") + c.leftOver;
            ASSERT_EQ(pair.serverOutput()->write(record.data(), record.size()), 0);
            EXPECT_EQ(readExactly(input, 5), "hello");
        } else if (last == "write") {
            ASSERT_EQ(pair.clientOutput()->write("hi", 2), 0);
            EXPECT_EQ(readExactly(pair.serverInput(), 2), "hi");
        }
        if (*c.leftOver != '\0') {
            EXPECT_EQ(input->waitForData(0), kNResultOK);
            EXPECT_EQ(input->poll(kNRunLoopEventRead), kNRunLoopEventRead);
            EXPECT_EQ(readExactly(input, strlen(c.leftOver)), c.leftOver);
        }

        constexpr double kTimeout = 0.2;
        input->setTimeout(kTimeout);
        const double waitStart = NMonotonicSeconds();
        EXPECT_EQ(input->waitForData(kTimeout), kNResultSocketEmpty);
        EXPECT_GE(NMonotonicSeconds() - waitStart, 0.9 * kTimeout) << "a wait that ran out waited its time";
        EXPECT_EQ(input->poll(kNRunLoopEventRead), 0);
        const double quietEnd = NMonotonicSeconds() + 2.5 * kTimeout;
        std::thread server([&] {
            while (NMonotonicSeconds() < quietEnd)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(pair.serverOutput()->write("next", 4), 0);
        });
        std::string message(4, '\0');
        int32_t read = kNResultSocketEmpty;
        for (int step = 0; step < 400 && read == kNResultSocketEmpty; ++step) {
            if (input->waitForData(0.05) != kNResultOK)
                continue;
            EXPECT_GE(NMonotonicSeconds(), quietEnd) << "ready before the peer spoke";
            uint64_t count = 0;
            read = input->readFully(message.data(), message.size(), &count);
        }
        server.join();
        EXPECT_EQ(read, kNResultOK);
        EXPECT_EQ(message, "next");
    }
}

// The wait reads the records that come to tell whether plaintext is among them; what it meets instead is the
// read's to answer, as it would have been without the wait.
TEST_F(NOpenSSLStreamTest, ARecordThatFailsIsTheReadsFailureAfterTheWait)
{
    TLSPair pair = makeTLSPair("localhost", "localhost");
    ServerHandshake handshake(pair.server);
    ASSERT_EQ(pair.client->handshake(), 0);
    ASSERT_EQ(handshake.result(), 0);
    // Application data whose authentication cannot hold.
    const char forged[] = "\x17\x03\x03\x00\x20 0123456789abcdef0123456789abcde";
    uint64_t sent = 0;
    ASSERT_EQ(pair.sockets.server->sendTo(forged, sizeof forged - 1, &sent, nullptr), 0);
    EXPECT_EQ(pair.clientInput()->waitForData(20), kNResultOK);
    char buffer[16];
    uint64_t count = 99;
    EXPECT_EQ(pair.clientInput()->read(buffer, sizeof buffer, &count), kNResultFail) << "no reset by the peer";
    EXPECT_EQ(count, 0u);
}

TEST_F(NOpenSSLStreamTest, LastReleaseSendsCloseNotify)
{
    TLSPair pair = makeTLSPair("localhost", "localhost");
    ServerHandshake handshake(pair.server);
    ASSERT_EQ(pair.client->handshake(), 0);
    ASSERT_EQ(handshake.result(), 0);
    pair.client = nullptr; // the streams went with it: the session's last reference
    EXPECT_EQ(readToEnd(pair.serverInput()), kNResultEOF);
}

TEST_F(NOpenSSLStreamTest, VerificationOfThePeer)
{
    struct Case {
        const char* leaf;
        const char* host;
        uint64_t flags;
        const char* store;
        int32_t expected;
    };
    const Case cases[] = {
        { "localhost", "localhost", 0, "root.pem", 0 },
        { "localhost", "127.0.0.1", 0, "root.pem", 0 },
        { "localhost", "LOCALHOST", 0, "root.pem", 0 },
        // A certificate valid for another host is refused after the system's look, with the reason.
        { "localhost", "other.test", 0, "root.pem", kNResultTLSAltNameMismatch },
        { "localhost", nullptr, 0, "root.pem", kNResultTLSAltNameMismatch },
        { "untrusted", "localhost", 0, "root.pem", kNResultTLSChainInvalid },
        { "untrusted", "localhost", 0, "otherroot.pem", 0 },
        { "selfsigned", "localhost", 0, "root.pem", kNResultTLSSelfSigned },
        { "clientonly", "localhost", 0, "root.pem", kNResultTLSChainInvalid },
        // No verification at all.
        { "untrusted", "other.test", kNSSLFlagNoVerify, "root.pem", 0 },
        { "selfsigned", nullptr, 0xD0, "root.pem", 0 },
    };
    for (const Case& c : cases) {
        TrustStore store(c.store);
        TLSPair pair = makeTLSPair(c.leaf, c.host, c.flags);
        ServerHandshake handshake(pair.server);
        EXPECT_EQ(pair.client->handshake(), c.expected) << c.leaf << " " << (c.host ? c.host : "(null)");
        EXPECT_EQ(handshake.result(), 0) << "servers verify nothing";
    }
}

TEST_F(NOpenSSLStreamTest, VerificationFailureIsSticky)
{
    TLSPair pair = makeTLSPair("untrusted", "localhost");
    std::thread server([&] {
        EXPECT_EQ(pair.server->handshake(), 0);
        (void)pair.serverOutput()->write("secret", 6);
    });
    char buffer[16];
    uint64_t count = 99;
    EXPECT_EQ(pair.clientInput()->read(buffer, sizeof buffer, &count), kNResultTLSChainInvalid);
    server.join();
    for (int round = 0; round < 2; ++round) {
        count = 99;
        EXPECT_EQ(pair.clientInput()->read(buffer, sizeof buffer, &count), kNResultTLSChainInvalid);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(pair.clientInput()->waitForData(1), kNResultTLSChainInvalid);
        EXPECT_EQ(pair.clientOutput()->write("x", 1), kNResultTLSChainInvalid);
        EXPECT_EQ(pair.client->handshake(), kNResultTLSChainInvalid);
    }
}

TEST_F(NOpenSSLStreamTest, FailedHandshakeIsReportedByEveryTransfer)
{
    // The server speaks no TLS: its bytes are no handshake record.
    TLSPair pair = makeTLSPair("localhost", "localhost");
    uint64_t sent = 0;
    ASSERT_EQ(pair.sockets.server->sendTo("HTTP/1.0 400 Bad\r\n\r\n", 20, &sent, nullptr), 0);
    EXPECT_EQ(pair.clientOutput()->write("x", 1), kNResultTLSFailure);
    char buffer[4];
    EXPECT_EQ(pair.clientInput()->read(buffer, sizeof buffer, nullptr), kNResultTLSFailure);
}

class Recorder final : public NObject {
public:
    void handshakeDone(NSSLStream*, int32_t result) { m_handshake = result; }
    void written(NOutputStream* stream, int32_t result)
    {
        m_writeStream = stream;
        m_written = result;
    }
    std::atomic<int32_t> m_handshake { 1 };
    std::atomic<int32_t> m_written { 1 };
    NOutputStream* m_writeStream = nullptr;
};

TEST_F(NOpenSSLStreamTest, WriteAsyncBeforeTheHandshakeRunsItFirst)
{
    TLSPair pair = makeTLSPair("localhost", "localhost");
    std::thread server([&] {
        EXPECT_EQ(pair.server->handshake(), 0);
        std::string request = readExactly(pair.serverInput(), 5);
        EXPECT_EQ(pair.serverOutput()->write(request.data(), request.size()), 0);
    });
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    auto recorder = nMake<Recorder>();
    auto* writer = queryInterfaceAs<MOutputStreamAsyncWrite>(pair.clientOutput());
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->writeAsync(loop, "hello", 5, NSelectorMake(recorder.get(), &Recorder::written)), 0);
    EXPECT_TRUE(runUntil(loop, [&] { return recorder->m_written != 1; }));
    EXPECT_EQ(recorder->m_written, 0);
    EXPECT_EQ(recorder->m_writeStream, static_cast<NOutputStream*>(pair.clientOutput()));
    EXPECT_EQ(readExactly(pair.clientInput(), 5), "hello");
    server.join();
}

TEST_F(NOpenSSLStreamTest, HandshakeFailureReachesTheAsyncWrite)
{
    TLSPair pair = makeTLSPair("selfsigned", "localhost");
    ServerHandshake handshake(pair.server);
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    auto recorder = nMake<Recorder>();
    auto* writer = queryInterfaceAs<MOutputStreamAsyncWrite>(pair.clientOutput());
    EXPECT_EQ(writer->writeAsync(loop, "hello", 5, NSelectorMake(recorder.get(), &Recorder::written)), 0);
    EXPECT_TRUE(runUntil(loop, [&] { return recorder->m_written != 1; }));
    EXPECT_EQ(recorder->m_written, kNResultTLSSelfSigned);
    EXPECT_EQ(pair.client->handshake(), kNResultTLSSelfSigned) << "the failure is kept";
    pair.clientInput()->cancel();
}

TEST_F(NOpenSSLStreamTest, AsyncHandshakeOnBothSides)
{
    TLSPair pair = makeTLSPair("localhost", "localhost");
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    auto client = nMake<Recorder>();
    auto server = nMake<Recorder>();
    ASSERT_EQ(pair.client->handshakeAsync(loop, NSelectorMake(client.get(), &Recorder::handshakeDone)), 0);
    ASSERT_EQ(pair.server->handshakeAsync(loop, NSelectorMake(server.get(), &Recorder::handshakeDone)), 0);
    EXPECT_TRUE(runUntil(loop, [&] { return client->m_handshake != 1 && server->m_handshake != 1; }));
    EXPECT_EQ(client->m_handshake, 0);
    EXPECT_EQ(server->m_handshake, 0);
    // After the completion the streams carry plaintext at once, blocking or not.
    std::thread echo([&] {
        std::string bytes = readExactly(pair.serverInput(), 4);
        EXPECT_EQ(pair.serverOutput()->write(bytes.data(), bytes.size()), 0);
    });
    EXPECT_EQ(pair.clientOutput()->write("ping", 4), 0);
    EXPECT_EQ(readExactly(pair.clientInput(), 4), "ping");
    echo.join();
    // A completed handshake completes again at once.
    client->m_handshake = 1;
    ASSERT_EQ(pair.client->handshakeAsync(loop, NSelectorMake(client.get(), &Recorder::handshakeDone)), 0);
    EXPECT_TRUE(runUntil(loop, [&] { return client->m_handshake != 1; }));
    EXPECT_EQ(client->m_handshake, 0);
}

TEST_F(NOpenSSLStreamTest, AsyncHandshakeReportsTheVerificationFailure)
{
    TLSPair pair = makeTLSPair("localhost", "other.test");
    ServerHandshake handshake(pair.server);
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    auto client = nMake<Recorder>();
    ASSERT_EQ(pair.client->handshakeAsync(loop, NSelectorMake(client.get(), &Recorder::handshakeDone)), 0);
    EXPECT_TRUE(runUntil(loop, [&] { return client->m_handshake != 1; }));
    EXPECT_EQ(client->m_handshake, kNResultTLSAltNameMismatch);
    EXPECT_EQ(pair.clientOutput()->write("x", 1), kNResultTLSAltNameMismatch);
}

TEST_F(NOpenSSLStreamTest, CancellingTheInputEndsABlockedWrite)
{
    TLSPair pair = makeTLSPair("localhost", "localhost");
    ServerHandshake handshake(pair.server);
    ASSERT_EQ(pair.client->handshake(), 0);
    ASSERT_EQ(handshake.result(), 0);
    // The server never reads: the write blocks once every buffer on the way is full.
    std::atomic<pid_t> writerThread { 0 };
    std::atomic<int32_t> written { 1 };
    std::thread writer([&] {
        writerThread = pid_t(::syscall(SYS_gettid));
        std::vector<char> block(64u << 20, 'w');
        written = pair.clientOutput()->write(block.data(), block.size());
    });
    while (writerThread == 0)
        std::this_thread::yield();
    waitUntilBlocked(writerThread);
    pair.clientInput()->cancel();
    writer.join();
    EXPECT_LT(written, 0);
    EXPECT_LT(pair.clientOutput()->write("x", 1), 0);
    pair.clientOutput()->cancel();
    EXPECT_EQ(pair.clientOutput()->write("x", 1), kNResultCancelled) << "a cancelled output answers at once";
}

TEST_F(NOpenSSLStreamTest, CancellingTheOutputEndsABlockedWait)
{
    TLSPair pair = makeTLSPair("localhost", "localhost");
    ServerHandshake handshake(pair.server);
    ASSERT_EQ(pair.client->handshake(), 0);
    ASSERT_EQ(handshake.result(), 0);
    std::atomic<pid_t> readerThread { 0 };
    std::atomic<int32_t> waited { 1 };
    std::thread reader([&] {
        readerThread = pid_t(::syscall(SYS_gettid));
        waited = readToEnd(pair.clientInput());
    });
    while (readerThread == 0)
        std::this_thread::yield();
    waitUntilBlocked(readerThread);
    pair.clientOutput()->cancel();
    reader.join();
    EXPECT_LT(waited, 0);
    EXPECT_NE(waited, kNResultEOF) << "a cancelled connection is no clean end";
    // The server saw close_notify: the cancel ended the session cleanly.
    EXPECT_EQ(readToEnd(pair.serverInput()), kNResultEOF);
}

TEST_F(NOpenSSLStreamTest, FactoryWithoutStreamsAnswersNone)
{
    NSmartPtr<NSSLStream> tls = NSSLStream::create();
    ASSERT_TRUE(tls);
    EXPECT_FALSE(tls->inputStream());
    EXPECT_FALSE(tls->peerCertificate());
    EXPECT_EQ(tls->handshake(), kNResultFail);
    EXPECT_EQ(tls->connectClient(nullptr, nullptr, nullptr, 0), kNResultInvalidArguments);
    auto sockets = connectedPair();
    EXPECT_EQ(tls->acceptServer(NSocketInputStream::create(sockets.server), NSocketOutputStream::create(sockets.server),
                  pkiFile("localhost-chain.pem"), pkiFile("other.key")),
        kNResultFail);
    EXPECT_FALSE(tls->outputStream()) << "a failed context makes no streams";
}

} // namespace
