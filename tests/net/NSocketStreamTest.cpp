// Socket streams and the run-loop streams over real sockets on loopback.
#include "CvShared/sockets/NSocketStream.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <thread>

#include "CvShared/SocketTestSupport.h"
#include "CvShared/io/MOutputStreamGather.h"
#include "CvShared/io/NIOPlistStream.h"
#include "CvShared/io/NIOStream.h"
#include "CvShared/sockets/NIOUDPStream.h"
#include "CvShared/sockets/posix/NSocketPosix.h"
#include "CvShared/threads/NRunLoop.h"

namespace {

std::string readAvailable(NSocket* socket, uint64_t atLeast)
{
    std::string bytes;
    std::vector<char> buffer(65536);
    double deadline = NMonotonicSeconds() + 60;
    while (bytes.size() < atLeast && NMonotonicSeconds() < deadline) {
        uint64_t count = 0;
        int32_t result = socket->receiveFrom(buffer.data(), buffer.size(), &count, nullptr);
        if (result == kNResultSocketEmpty) {
            socket->pollReadWithTimeout(1);
            continue;
        }
        if (result != kNResultOK)
            break;
        bytes.append(buffer.data(), count);
    }
    return bytes;
}

// Counts completions and the thread they came on.
class Completions final : public NObject {
public:
    void written(NOutputStream*, int32_t result)
    {
        m_results.push_back(result);
        m_thread = std::this_thread::get_id();
        m_runLoop->stop();
    }
    void other(NOutputStream*, int32_t) { ++m_replaced; }
    NSmartPtr<NRunLoop> m_runLoop = NRunLoop::create();
    std::vector<int32_t> m_results;
    int m_replaced = 0;
    std::thread::id m_thread;
};

TEST(NSocketStreamTest, TwoAsyncWritesBeforeRoomGoOutInOrderWithOneCompletion)
{
    SocketPair pair = connectedPair();
    uint64_t filled = fillUntilBlocked(pair.client);
    auto output = NSocketOutputStream::create(pair.client);
    auto probe = nMake<Completions>();
    auto second = nMake<Completions>();
    ASSERT_EQ(output->writeAsync(probe->m_runLoop, "first|", 6, NSelectorMake(probe.get(), &Completions::other)), 0);
    ASSERT_EQ(output->writeAsync(second->m_runLoop, "second", 6, NSelectorMake(probe.get(), &Completions::written)), 0);
    EXPECT_EQ(second->m_runLoop->sourceCount(), 0u) << "a second loop is not used while one watches";

    std::string received;
    std::thread reader([&] { received = readAvailable(pair.server, filled + 12); });
    probe->m_runLoop->runForInterval(20);
    reader.join();
    ASSERT_EQ(received.size(), filled + 12);
    EXPECT_EQ(received.substr(filled), "first|second");
    EXPECT_EQ(probe->m_results, std::vector<int32_t> { 0 });
    EXPECT_EQ(probe->m_replaced, 0);
    EXPECT_EQ(probe->m_thread, std::this_thread::get_id());
    EXPECT_EQ(probe->m_runLoop->sourceCount(), 0u);
    EXPECT_EQ(output->bytesWritten(), 12u);
}

TEST(NSocketStreamTest, WritesOfNothingAfterResetAndAfterCancel)
{
    SocketPair pair = connectedPair();
    auto output = NSocketOutputStream::create(pair.client);
    EXPECT_EQ(output->write("", 0), 0);
    EXPECT_EQ(output->bytesWritten(), 0u);

    linger abort { 1, 0 };
    ASSERT_EQ(setsockopt(pair.server->nativeHandle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    pair.server->keepDescriptorOpen();
    int descriptor = pair.server->nativeHandle();
    pair.server->close();
    ::close(descriptor);
    ASSERT_EQ(pair.client->pollReadWithTimeout(5), 0) << "the reset arrives";
    std::vector<char> block(65536, 'x');
    int32_t result = output->write(block.data(), block.size());
    if (result == kNResultOK)
        result = output->write(block.data(), block.size());
    EXPECT_TRUE(result == -106 || result == -109) << result;

    auto input = NSocketInputStream::create(pair.client);
    input->cancel();
    char byte = 0;
    uint64_t count = 5;
    EXPECT_EQ(input->read(&byte, 1, &count), kNResultFail);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(input->socket(), nullptr);
    EXPECT_EQ(pair.client->nativeHandle(), -1) << "cancel closes the socket";
}

TEST(NSocketStreamTest, CancelOfTheInputEndsABlockedWriteOfTheOutput)
{
    SocketPair pair = connectedPair();
    fillUntilBlocked(pair.client);
    auto input = NSocketInputStream::create(pair.client);
    auto output = NSocketOutputStream::create(pair.client);
    output->setTimeout(30);
    pid_t writer = gettid();
    std::thread canceller([&] {
        waitUntilBlocked(writer);
        output->cancel();
    });
    // The kernel may still grow a filled buffer, so the write is larger than any buffer can become.
    std::vector<char> more(32 << 20, 'm');
    EXPECT_EQ(output->write(more.data(), more.size()), kNResultCancelled);
    canceller.join();

    SocketPair slow = connectedPair();
    fillUntilBlocked(slow.client);
    auto timed = NSocketOutputStream::create(slow.client);
    timed->setTimeout(0.05);
    EXPECT_EQ(timed->write(more.data(), more.size()), kNResultTimeout);
}

TEST(NSocketStreamTest, InputReadsWaitsAndAnswersItsSocket)
{
    SocketPair pair = connectedPair();
    auto input = NSocketInputStream::create(pair.client);
    EXPECT_EQ(input->socket().get(), pair.client.get());
    EXPECT_EQ(queryInterfaceAs<MStreamSocketInfo>(input.get())->socket().get(), pair.client.get());
    EXPECT_EQ(input->runLoopSource().get(), static_cast<MRunLoopSource*>(pair.client.get()));
    char buffer[16];
    uint64_t count = 0;
    EXPECT_EQ(input->read(buffer, sizeof buffer, &count), kNResultSocketEmpty);
    EXPECT_EQ(input->waitForData(0.01), kNResultSocketEmpty);
    uint64_t sent = 0;
    pair.server->sendTo("abc", 3, &sent, nullptr);
    input->setTimeout(5);
    ASSERT_EQ(input->readFully(buffer, 3, &count), 0);
    EXPECT_EQ(std::string(buffer, count), "abc");
    EXPECT_EQ(input->bytesRead(), 3u);
    pair.server->close();
    EXPECT_EQ(input->readFully(buffer, 3, &count), kNResultEOF);
}

// A connected pair of Unix stream sockets taken over by the platform socket (non-blocking, as
// every socket of ours).
SocketPair localPair()
{
    int fds[2] = { -1, -1 };
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    return { nMake<NSocketPosix>(fds[0], 0, false, nullptr), nMake<NSocketPosix>(fds[1], 0, false, nullptr) };
}

// Pieces of awkward sizes (empty ones, single bytes, some larger than a small socket buffer) over
// a counting pattern, so that any byte sent twice, skipped or out of order shows.
struct GatherFixture {
    explicit GatherFixture(const std::vector<uint64_t>& lengths)
    {
        uint64_t total = 0;
        for (uint64_t length : lengths)
            total += length;
        bytes.resize(total);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 131 + (i >> 8));
        uint64_t offset = 0;
        for (uint64_t length : lengths) {
            pieces.push_back({ bytes.data() + offset, length });
            offset += length;
        }
    }
    std::string bytes;
    std::vector<NGatherPiece> pieces;
};

// Mostly short pieces, an eighth empty and an eighth single bytes; with `large` an eighth of 20-70 KB.
std::vector<uint64_t> pieceLengths(size_t count, uint64_t seed, bool large)
{
    std::vector<uint64_t> lengths;
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        const uint64_t kind = (seed >> 60) % 8;
        lengths.push_back(kind == 0 ? 0 : kind == 1 ? 1 : kind == 2 && large ? 20000 + (seed >> 40) % 50000 : (seed >> 33) % 1500);
    }
    return lengths;
}

TEST(NSocketStreamTest, GatheredWritesArriveByteExactThroughSmallBuffers)
{
    struct Case {
        const char* what;
        bool local;
        std::vector<uint64_t> lengths;
    };
    const std::vector<Case> cases {
        { "TCP, mixed pieces", false, pieceLengths(600, 1, true) },
        { "Unix, mixed pieces", true, pieceLengths(600, 2, true) },
        { "TCP, more pieces than one call takes", false, pieceLengths(5000, 3, false) },
        { "Unix, one-byte pieces past the vector limit", true, std::vector<uint64_t>(4000, 1) },
        { "TCP, one piece of 3 MiB", false, { 3 << 20 } },
        { "Unix, only empty pieces", true, { 0, 0, 0 } },
    };
    for (const Case& item : cases) {
        SocketPair pair = item.local ? localPair() : connectedPair();
        // A small send buffer: the kernel takes a few KiB per call and stops inside pieces. (A tiny
        // TCP receive window below the segment size would only stall the transfer on persist timers.)
        (void)pair.client->setSendBufferSize(4096);
        auto output = NSocketOutputStream::create(pair.client);
        output->setTimeout(30);
        auto* gather = queryInterfaceAs<MOutputStreamGather>(output.get());
        ASSERT_NE(gather, nullptr) << item.what;
        GatherFixture fixture(item.lengths);
        std::string received;
        std::thread reader([&] { received = readAvailable(pair.server, fixture.bytes.size()); });
        EXPECT_EQ(gather->writeGather(fixture.pieces.data(), fixture.pieces.size()), 0) << item.what;
        reader.join();
        ASSERT_EQ(received.size(), fixture.bytes.size()) << item.what;
        EXPECT_TRUE(received == fixture.bytes) << item.what << ": bytes differ";
        EXPECT_EQ(output->bytesWritten(), fixture.bytes.size()) << item.what;
        EXPECT_EQ(uint64_t(pair.client->totalBytesWritten()), fixture.bytes.size()) << item.what;
    }
}

TEST(NSocketStreamTest, GatheredWritesOnlyWhereTheSocketSendsPiecesAndFailLikeWrites)
{
    // A datagram socket and a socket kind without gathered sends keep the plain write path.
    auto udp = NSocket::createUDP(NSocketAddress::kFamilyIPv4);
    EXPECT_EQ(queryInterfaceAs<MOutputStreamGather>(NSocketOutputStream::create(udp).get()), nullptr);
    auto scripted = nMake<ScriptedSocket>();
    auto plain = NSocketOutputStream::create(scripted);
    EXPECT_EQ(queryInterfaceAs<MOutputStreamGather>(plain.get()), nullptr);
    EXPECT_NE(queryInterfaceAs<MOutputStreamAsyncWrite>(plain.get()), nullptr);
    EXPECT_NE(queryInterfaceAs<MStreamSocketInfo>(plain.get()), nullptr);
    uint64_t sent = 7;
    EXPECT_EQ(scripted->sendGather(nullptr, 0, &sent), kNResultNotImplemented);
    EXPECT_EQ(sent, 0u);

    // The kernel may still grow a filled buffer, so the pieces are larger than any buffer can become.
    std::string big(16 << 20, 'g');
    const NGatherPiece pieces[] = { { "head", 4 }, { big.data(), big.size() }, { big.data(), big.size() } };

    SocketPair slow = connectedPair();
    fillUntilBlocked(slow.client);
    auto timed = NSocketOutputStream::create(slow.client);
    timed->setTimeout(0.05);
    EXPECT_EQ(queryInterfaceAs<MOutputStreamGather>(timed.get())->writeGather(pieces, 3), kNResultTimeout);

    SocketPair stuck = connectedPair();
    fillUntilBlocked(stuck.client);
    auto cancelled = NSocketOutputStream::create(stuck.client);
    cancelled->setTimeout(30);
    pid_t writer = gettid();
    std::thread canceller([&] {
        waitUntilBlocked(writer);
        cancelled->cancel();
    });
    EXPECT_EQ(queryInterfaceAs<MOutputStreamGather>(cancelled.get())->writeGather(pieces, 3), kNResultCancelled);
    canceller.join();

    // A peer gone is a failure, never success.
    SocketPair gone = localPair();
    gone.server->close();
    auto orphan = NSocketOutputStream::create(gone.client);
    int32_t result = queryInterfaceAs<MOutputStreamGather>(orphan.get())->writeGather(pieces, 3);
    EXPECT_LT(result, 0);
    EXPECT_NE(result, kNResultSocketInProgress);
}

// Records the reads and writes of an NIOStream.
class StreamProbe final : public NObject {
public:
    void readDone(NIOStream*, NData* data, int32_t result)
    {
        m_reads.push_back(
            { data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : "<none>", result });
    }
    void message(NIOPlistStream*, NObject* object, int32_t result)
    {
        m_message = object;
        m_messageResult = result;
    }
    NSmartPtr<NRunLoop> m_runLoop = NRunLoop::create();
    std::vector<std::pair<std::string, int32_t>> m_reads;
    NSmartPtr<NObject> m_message;
    int32_t m_messageResult = 1;
};

TEST(NIOStreamSocketTest, ReadsExactCountsThenSeesThePeerClose)
{
    SocketPair pair = connectedPair();
    auto probe = nMake<StreamProbe>();
    auto stream = NIOStream::createWithSocket(probe->m_runLoop, pair.client, "test");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->socket().get(), pair.client.get());
    uint64_t sent = 0;
    pair.server->sendTo("0123456789", 10, &sent, nullptr);
    ASSERT_EQ(pair.client->pollReadWithTimeout(5), 0);
    stream->read(4, NSelectorMake(probe.get(), &StreamProbe::readDone));
    EXPECT_TRUE(probe->m_reads.empty()) << "never completed inside the call";
    runUntil(probe->m_runLoop, [&] { return probe->m_reads.size() == 1; });
    stream->read(6, NSelectorMake(probe.get(), &StreamProbe::readDone));
    runUntil(probe->m_runLoop, [&] { return probe->m_reads.size() == 2; });
    stream->read(1, NSelectorMake(probe.get(), &StreamProbe::readDone));
    pair.server->close();
    runUntil(probe->m_runLoop, [&] { return probe->m_reads.size() == 3; });
    using Read = std::pair<std::string, int32_t>;
    EXPECT_EQ(probe->m_reads, (std::vector<Read> { { "0123", 0 }, { "456789", 0 }, { "<none>", kNResultEOF } }));
    stream->stop();
}

TEST(NIOStreamSocketTest, PlistStreamsOverSocketsExchangeAMessageAndNameTheirSocket)
{
    SocketPair pair = connectedPair();
    auto probe = nMake<StreamProbe>();
    auto sender = NIOPlistStream::createWithSocket(probe->m_runLoop, pair.client, "tx");
    auto receiver = NIOPlistStream::createWithSocket(probe->m_runLoop, pair.server, "rx");
    EXPECT_EQ(queryInterfaceAs<MStreamSocketInfo>(receiver.get())->socket().get(), pair.server.get());
    sender->writeMessage(NSTR("protodata"), nullptr);
    receiver->readMessage(NSelectorMake(probe.get(), &StreamProbe::message));
    runUntil(probe->m_runLoop, [&] { return probe->m_messageResult != 1; });
    EXPECT_EQ(probe->m_messageResult, 0);
    EXPECT_TRUE(NObjectEquals(probe->m_message, NSTR("protodata")));
    sender->stop();
    receiver->stop();
}

class DatagramProbe final : public NObject {
public:
    void received(NIOUDPStream*, NSocketEndpoint* sender, NData* datagram, int32_t result)
    {
        m_datagrams.push_back(
            datagram ? std::string(reinterpret_cast<const char*>(datagram->bytes()), datagram->length()) : "<none>");
        m_sender = sender;
        m_result = result;
    }
    void written(int32_t result) { m_written.push_back(result); }
    NSmartPtr<NRunLoop> m_runLoop = NRunLoop::create();
    std::vector<std::string> m_datagrams;
    NSmartPtr<NSocketEndpoint> m_sender;
    int32_t m_result = 1;
    std::vector<int32_t> m_written;
};

TEST(NIOUDPStreamTest, OneDatagramPerStartAndSendsThatNeedNoWait)
{
    auto socket = NSocket::createBoundUDP(loopback(0));
    auto peer = NSocket::createBoundUDP(loopback(0));
    auto stream = nMake<NIOUDPStream>(socket);
    auto probe = nMake<DatagramProbe>();
    ASSERT_EQ(stream->startReading(probe->m_runLoop, NSelectorMake(probe.get(), &DatagramProbe::received)), 0);
    uint64_t sent = 0;
    peer->sendTo("one", 3, &sent, socket->localEndpoint());
    peer->sendTo("", 0, &sent, socket->localEndpoint());
    runUntil(probe->m_runLoop, [&] { return probe->m_datagrams.size() == 1; });
    probe->m_runLoop->runForInterval(0.02);
    EXPECT_EQ(probe->m_datagrams, std::vector<std::string> { "one" });
    EXPECT_EQ(probe->m_runLoop->sourceCount(), 0u) << "the read source goes when nobody asks again";
    ASSERT_NE(probe->m_sender, nullptr);
    EXPECT_TRUE(probe->m_sender->isEqual(peer->localEndpoint()));

    ASSERT_EQ(stream->startReading(probe->m_runLoop, NSelectorMake(probe.get(), &DatagramProbe::received)), 0);
    runUntil(probe->m_runLoop, [&] { return probe->m_datagrams.size() == 2; });
    EXPECT_EQ(probe->m_datagrams, (std::vector<std::string> { "one", "" })) << "an empty datagram is delivered";

    EXPECT_EQ(stream->write("back", 4, probe->m_sender, NSelectorMake(probe.get(), &DatagramProbe::written)), 0);
    char buffer[8];
    uint64_t count = 0;
    ASSERT_EQ(peer->pollReadWithTimeout(5), 0);
    ASSERT_EQ(peer->receiveFrom(buffer, sizeof buffer, &count, nullptr), 0);
    EXPECT_EQ(std::string(buffer, count), "back");
    probe->m_runLoop->runForInterval(0.02);
    EXPECT_TRUE(probe->m_written.empty()) << "writeDone is only for sends that waited";
}

TEST(NIOUDPStreamTest, SendThatMustWaitWithoutALoopFailsInsteadOfRegisteringOnNone)
{
    auto socket = nMake<ScriptedSocket>();
    socket->m_sendResult = kNResultSocketInProgress;
    auto stream = nMake<NIOUDPStream>(socket);
    auto probe = nMake<DatagramProbe>();
    EXPECT_EQ(
        stream->write("x", 1, loopback(9), NSelectorMake(probe.get(), &DatagramProbe::written)), kNResultNotReady);
    EXPECT_TRUE(probe->m_written.empty());
}

} // namespace
