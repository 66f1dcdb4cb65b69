// Virtual sockets over one carrier connection: the frames on the wire, checked against a raw peer
// written from the frame table, and two dispatchers carrying many connections at once.
#include "net/NSocketVirtual.h"

#include <array>
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/SocketTestSupport.h"
#include "CvShared/sockets/NSocketStream.h"
#include "net/NSocketDispatcherVirtual.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Polls for state that another thread changes. The condition is checked before the clock, so it
// runs at least once and can succeed even with zero seconds. False means that the time ran out.
template <class Condition> bool waitFor(Condition condition, double seconds = 60)
{
    const double deadline = NMonotonicSeconds() + seconds;
    while (!condition()) {
        if (NMonotonicSeconds() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Builds one wire frame: type, then id and payload length as 16-bit values with the low byte
// first, then the payload. frame(3, 9, { 1, 2, 3 }) gives 03 09 00 03 00 01 02 03. The length
// field holds at most 65535, so a payload has to stay within that for the frame to be readable.
Bytes frame(uint8_t type, uint16_t id, const Bytes& payload = {})
{
    Bytes bytes = { type, uint8_t(id), uint8_t(id >> 8), uint8_t(payload.size()), uint8_t(payload.size() >> 8) };
    bytes.reserve(bytes.size() + payload.size());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// Payload of a connect frame, low byte first like the header fields: port 4000 is 0x0FA0 and
// becomes A0 0F.
Bytes portPayload(uint16_t port)
{
    return { uint8_t(port), uint8_t(port >> 8) };
}

// Input and output streams share the one carrier socket. The dispatcher is already started when it
// is returned, so frames can flow at once, and the tests end it with cancel().
NSmartPtr<NSocketDispatcherVirtual> dispatcherOver(NSocket* carrier)
{
    auto dispatcher
        = NSocketDispatcherVirtual::create(NSocketInputStream::create(carrier), NSocketOutputStream::create(carrier));
    dispatcher->start();
    return dispatcher;
}

// The far end of the carrier, speaking frames byte by byte.
class RawPeer {
public:
    explicit RawPeer(NSocket* socket)
        : m_socket(socket)
    {
    }

    // ASSERT_EQ returns from the enclosing function, which must therefore be void. A failure here
    // ends send() but not the test that called it, and this is also why the loop with its result
    // codes lives in zvSendAll.
    void send(const Bytes& bytes) { ASSERT_EQ(zvSendAll(bytes), 0); }

    // Exactly count bytes, or fewer when the time runs out.
    Bytes receive(size_t count, double seconds = 60)
    {
        Bytes bytes(count);
        size_t have = 0;
        const double deadline = NMonotonicSeconds() + seconds;
        while (have < count && NMonotonicSeconds() < deadline) {
            uint64_t got = 0;
            // Reads behind the bytes already held and asks only for the missing ones, so bytes of
            // a following frame stay in the socket for the next receive().
            int32_t result = m_socket->receiveFrom(bytes.data() + have, count - have, &got, nullptr);
            // An empty socket is tested before the general error check, because it means waiting
            // for more and not giving up. The poll result can be ignored: the loop reads again and
            // checks the deadline itself.
            if (result == kNResultSocketEmpty) {
                (void)m_socket->pollReadWithTimeout(std::max(0.0, deadline - NMonotonicSeconds()));
                continue;
            }
            if (result < 0)
                break;
            have += got;
        }
        // Cuts the buffer to what really came, so that a comparison with the expected frame fails
        // on a short read instead of seeing zero padding.
        bytes.resize(have);
        return bytes;
    }

    // Whether anything arrives within a short while (for frames that must not come).
    bool quiet(double seconds = 0.2) { return m_socket->pollReadWithTimeout(seconds) == kNResultSocketEmpty; }

private:
    // sendTo may take only part of the bytes, so done moves on by what was sent until all are out.
    // A full socket is waited for, up to 10 seconds a time, and then tried again from the same
    // offset.
    int32_t zvSendAll(const Bytes& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            uint64_t sent = 0;
            int32_t result = m_socket->sendTo(bytes.data() + done, bytes.size() - done, &sent, nullptr);
            if (result == kNResultSocketInProgress) {
                if (m_socket->pollWriteWithTimeout(10) < 0)
                    return kNResultTimeout;
                continue;
            }
            if (result < 0)
                return result;
            done += sent;
        }
        return 0;
    }

    // Not owned. In the fixture it points to the server end in m_pair, which is declared before
    // m_peer and so is destroyed after it.
    NSocket* m_socket;
};

// Puts a real dispatcher on the client end of a socket pair and the hand-written peer on the
// server end. A new dispatcher for each test means that connection ids start at 1 again, which the
// tests with literal ids rely on.
class NSocketVirtualTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pair = connectedPair();
        m_dispatcher = dispatcherOver(m_pair.client);
        m_peer = std::make_unique<RawPeer>(m_pair.server);
    }
    // The dispatcher is cancelled while its carrier is still open, then the far end is closed.
    // CarrierEndAndCancelFailTheConnections has done both by itself before this runs, so both
    // calls get repeated there.
    void TearDown() override
    {
        m_dispatcher->cancel();
        m_pair.server->close();
    }

    // A socket connected to the port, the raw peer having accepted it; its id in *id.
    NSmartPtr<NSocketVirtual> connectedSocket(uint16_t port, uint16_t* id)
    {
        // connect() returns at once with the request under way, which lets one thread play both
        // sides: start the connect, read the request as the peer, accept it, then collect the
        // result.
        auto socket = m_dispatcher->createSocket();
        EXPECT_EQ(socket->connect(loopback(port)), kNResultSocketInProgress);
        // A connect frame is 7 bytes: 5 of header and 2 of port.
        Bytes request = m_peer->receive(7);
        EXPECT_EQ(request.size(), 7u);
        *id = uint16_t(request[1] | (request[2] << 8));
        // The accept carries the id that the connecting side chose. That id is how the dispatcher
        // finds the waiting socket.
        m_peer->send(frame(1, *id));
        EXPECT_EQ(socket->pollConnectWithTimeout(10), 0);
        return socket;
    }

    SocketPair m_pair;
    NSmartPtr<NSocketDispatcherVirtual> m_dispatcher;
    std::unique_ptr<RawPeer> m_peer;
};

TEST_F(NSocketVirtualTest, FirstConnectSendsTheGoldenFrameAndWaitsForTheAccept)
{
    auto socket = m_dispatcher->createSocket();
    EXPECT_EQ(socket->connect(loopback(0x1234)), kNResultSocketInProgress);
    // Type 0, id 1, length 2, then port 0x1234 with the low byte first. The bytes are spelled out
    // instead of built with frame(), so a mistake in that helper can't hide one in the dispatcher.
    EXPECT_EQ(m_peer->receive(7), (Bytes { 0x00, 0x01, 0x00, 0x02, 0x00, 0x34, 0x12 }));
    EXPECT_EQ(socket->pollConnectWithTimeout(0), kNResultSocketInProgress);
    // Sending the request does not make the socket writable; the accept has to arrive first.
    EXPECT_EQ(socket->poll(kNRunLoopEventWrite), 0);
    EXPECT_EQ(socket->connect(loopback(1)), kNResultFail); // not idle any more
    m_peer->send(frame(1, 1));
    EXPECT_EQ(socket->pollConnectWithTimeout(10), 0);
    // Both events are asked for but just write is reported, since no data has come in.
    EXPECT_EQ(socket->poll(kNRunLoopEventWrite | kNRunLoopEventRead), kNRunLoopEventWrite);
    // On the connecting side the local port is the connection id and the peer port is the
    // requested port. The transfer test uses this to number its connections.
    EXPECT_EQ(socket->localEndpoint()->port(), 1);
    EXPECT_EQ(socket->peerEndpoint()->port(), 0x1234);

    // The second connection takes the next id.
    auto second = m_dispatcher->createSocket();
    EXPECT_EQ(second->connect(loopback(80)), kNResultSocketInProgress);
    EXPECT_EQ(m_peer->receive(7), (Bytes { 0x00, 0x02, 0x00, 0x02, 0x00, 80, 0 }));
}

// An accept, reject or data frame for an unknown id is answered with an error frame (5), a connect
// nobody listens for with a reject (2). Unknown disconnects and unknown types draw no answer.
TEST_F(NSocketVirtualTest, StrayFramesAreAnsweredOrIgnoredAsTheFrameTableSays)
{
    struct Case {
        const char* name;
        Bytes sent;
        Bytes answer; // empty: nothing comes back
    };
    // The payload in the last case is itself shaped like the header of a connect with id 0x44 and
    // length 2. A reader that didn't skip it would parse it as a frame, take the first two marker
    // bytes as its port and lose step with the stream.
    const std::vector<Case> cases = {
        { "data for an unknown id", frame(3, 9, { 1, 2, 3 }), frame(5, 9) },
        { "accept for an unknown id", frame(1, 7), frame(5, 7) },
        { "reject for an unknown id", frame(2, 8), frame(5, 8) },
        { "connect to a port nobody listens on", frame(0, 33, portPayload(4000)), frame(2, 33) },
        { "disconnect for an unknown id", frame(4, 5), {} },
        { "unknown type with a payload", frame(9, 5, { 0, 0x44, 0, 2, 0 }), {} },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        m_peer->send(item.sent);
        // A connect to an unused port after each case: its reject shows the stream is still in step.
        m_peer->send(frame(0, 100, portPayload(1)));
        // The marker's reject is expected right behind the answer. For a case without an answer
        // the marker stands alone, so an unwanted frame would come first and break the comparison
        // without any wait for silence.
        Bytes expected = item.answer;
        Bytes marker = frame(2, 100);
        expected.insert(expected.end(), marker.begin(), marker.end());
        EXPECT_EQ(m_peer->receive(expected.size()), expected);
    }
}

TEST_F(NSocketVirtualTest, RejectFailsTheConnectWithRefused)
{
    auto socket = m_dispatcher->createSocket();
    // Starts at 1, a value the test does not expect, so a thread that stored nothing can't pass
    // for a result.
    std::atomic<int32_t> result { 1 };
    // This form blocks until the connect is decided, so it needs its own thread while the test
    // answers as the peer.
    std::thread connector([&] { result = socket->connectWithTimeout(loopback(22), 10); });
    Bytes request = m_peer->receive(7);
    ASSERT_EQ(request.size(), 7u);
    m_peer->send(frame(2, uint16_t(request[1] | (request[2] << 8))));
    connector.join();
    EXPECT_EQ(result.load(), kNResultSocketConnectionRefused);
    // The refusal stays on the socket: a later poll for write reports the error event instead.
    EXPECT_EQ(socket->poll(kNRunLoopEventWrite), kNRunLoopEventError);
}

TEST_F(NSocketVirtualTest, ErrorFrameFailsEveryConnection)
{
    uint16_t first = 0, second = 0;
    auto a = connectedSocket(10, &first);
    auto b = connectedSocket(11, &second);
    // Id 77 belongs to neither connection. An error frame concerns the carrier as a whole, so both
    // sockets fail whatever id it names.
    m_peer->send(frame(5, 77));
    for (NSocketVirtual* socket : { a.get(), b.get() }) {
        EXPECT_EQ(socket->pollReadWithTimeout(10), kNResultFail);
        uint8_t byte = 0;
        EXPECT_EQ(socket->receiveFrom(&byte, 1, nullptr, nullptr), kNResultFail);
    }
}

TEST_F(NSocketVirtualTest, LargeSendGoesAsOneFrameOfTheRoomLeft)
{
    uint16_t id = 0;
    auto socket = connectedSocket(10, &id);
    // Waits until the output buffer is empty again, so the send starts from a known amount of room
    // and not from whatever the connect frame still occupies.
    ASSERT_TRUE(waitFor([&] { return m_dispatcher->outputFreeSpace() == 131072; }));
    std::vector<uint8_t> bytes(100000, 0x5A);
    uint64_t sent = 0;
    EXPECT_EQ(socket->sendTo(bytes.data(), bytes.size(), &sent, nullptr), 0);
    // The send succeeds in part: 65531 bytes plus the 5-byte header make 65536, although 131072
    // were free. A caller has to look at the count and send the remaining 34469 bytes itself.
    EXPECT_EQ(sent, 65531u);
    // 65531 is 0xFFFB, hence FB FF in the length field.
    EXPECT_EQ(m_peer->receive(5), (Bytes { 3, uint8_t(id), uint8_t(id >> 8), 0xFB, 0xFF }));
    EXPECT_EQ(m_peer->receive(65531), Bytes(65531, 0x5A));
}

TEST_F(NSocketVirtualTest, ClosedConnectionHandsOutItsLastBytesThenTheEnd)
{
    uint16_t id = 0;
    auto socket = connectedSocket(10, &id);
    m_peer->send(frame(3, id, Bytes(10, 7)));
    m_peer->send(frame(4, id));
    // The disconnect follows the data on the same stream, so once the state is closed the 10 bytes
    // have been taken in too. Without this wait the polls below would race with the dispatcher.
    ASSERT_TRUE(waitFor([&] { return socket->handle()->state() == NSocketHandleVirtual::kStateClosed; }));
    EXPECT_EQ(socket->poll(kNRunLoopEventRead), kNRunLoopEventRead);
    std::array<uint8_t, 64> buffer {};
    uint64_t count = 0;
    EXPECT_EQ(socket->receiveFrom(buffer.data(), buffer.size(), &count, nullptr), 0);
    EXPECT_EQ(count, 10u);
    // The end is reported once the queued bytes are gone, and poll then changes from the read
    // event to the end event.
    EXPECT_EQ(socket->receiveFrom(buffer.data(), buffer.size(), &count, nullptr), kNResultEOF);
    EXPECT_EQ(socket->poll(kNRunLoopEventRead), kNRunLoopEventEnd);
    // Writing to a connection the other side closed fails here instead of provoking its error frame.
    EXPECT_EQ(socket->sendTo("x", 1, &count, nullptr), kNResultEOF);
    EXPECT_TRUE(m_peer->quiet());
}

TEST_F(NSocketVirtualTest, ReleasedSocketSendsDisconnect)
{
    uint16_t id = 0;
    auto socket = connectedSocket(10, &id);
    // Drops the test's reference without calling close(). The release alone has to tell the peer,
    // or the peer would keep the connection open.
    socket = nullptr;
    EXPECT_EQ(m_peer->receive(5), frame(4, id));
}

TEST_F(NSocketVirtualTest, FullBacklogRefusesOnlyTheExtraConnection)
{
    auto listening = m_dispatcher->createSocket();
    ASSERT_EQ(listening->bind(loopback(7)), 0);
    // With a backlog of 1, a single connection may wait to be accepted.
    ASSERT_EQ(listening->listen(1), 0);
    EXPECT_EQ(m_dispatcher->createSocket()->bind(loopback(7)), kNResultSocketAddressInUse);
    EXPECT_EQ(listening->pollReadWithTimeout(0), kNResultSocketEmpty);

    // Here the raw peer starts the connections, so it picks the ids. The first request fills the
    // backlog and the second finds it full.
    m_peer->send(frame(0, 1, portPayload(7)));
    m_peer->send(frame(0, 2, portPayload(7)));
    // The reject for id 2 is the first frame to come back, which shows that connection 1 has not
    // been accepted on the wire while it merely waits in the backlog.
    EXPECT_EQ(m_peer->receive(5), frame(2, 2));

    NSmartPtr<NSocket> accepted;
    ASSERT_EQ(listening->acceptWithTimeout(&accepted, 10), 0);
    EXPECT_EQ(m_peer->receive(5), frame(1, 1));
    // On the accepting side the roles are swapped: the peer port is the connection id and the
    // local port is the one listened on.
    EXPECT_EQ(accepted->peerEndpoint()->port(), 1);
    EXPECT_EQ(accepted->localEndpoint()->port(), 7);
    // The carrier carries on: data reaches the accepted connection.
    m_peer->send(frame(3, 1, { 'o', 'k' }));
    ASSERT_EQ(accepted->pollReadWithTimeout(10), 0);
    char text[2] = {};
    uint64_t count = 0;
    EXPECT_EQ(accepted->receiveFrom(text, 2, &count, nullptr), 0);
    EXPECT_EQ(std::string(text, count), "ok");
    // The queue is empty again, as connection 2 was refused and not kept for later. Plain accept()
    // reports this as kNResultFail, while the poll above reported kNResultSocketEmpty.
    EXPECT_EQ(listening->accept(&accepted), kNResultFail);
}

TEST_F(NSocketVirtualTest, CarrierEndAndCancelFailTheConnections)
{
    uint16_t id = 0;
    auto socket = connectedSocket(10, &id);
    // Never connected. It shows that cancel() reaches sockets without a connection as well.
    auto idle = m_dispatcher->createSocket();
    m_pair.server->close();
    // The end of the carrier reaches the connection as kNResultEOF, though no disconnect frame was
    // sent for it. cancel() comes after this check, so the two causes stay apart.
    EXPECT_EQ(socket->pollReadWithTimeout(10), kNResultEOF);
    EXPECT_EQ(socket->handle()->state(), NSocketHandleVirtual::kStateFailed);
    m_dispatcher->cancel();
    EXPECT_EQ(idle->handle()->state(), NSocketHandleVirtual::kStateFailed);
    EXPECT_EQ(idle->handle()->error(), kNResultCancelled);
    // A cancelled dispatcher hands out null, so callers have to check the socket.
    EXPECT_EQ(m_dispatcher->createSocket(), nullptr);
}

TEST_F(NSocketVirtualTest, CloseEndsAWaitWithCancelled)
{
    uint16_t id = 0;
    auto socket = connectedSocket(10, &id);
    std::atomic<int32_t> result { 1 };
    // The wait may not have begun when close() runs. The result must be the same either way, so no
    // synchronisation is needed between the two.
    std::thread reader([&] { result = socket->pollReadWithTimeout(-1); });
    socket->close();
    reader.join();
    EXPECT_EQ(result.load(), kNResultCancelled);
}

// A deterministic byte stream per connection and direction.
uint8_t streamByte(uint64_t seed, uint64_t index)
{
    // Eight neighbouring indexes share one 64-bit word, and index % 8 picks the byte, lowest
    // first: index 10 uses word 2 and shifts by 16. Nothing is kept between calls, so writer and
    // reader can compute any position on their own, whatever their block sizes.
    uint64_t x = (index / 8 + 1) * 0x9E3779B97F4A7C15ull ^ seed * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
    return uint8_t(x >> ((index % 8) * 8));
}

// Writes the stream through a socket output stream and reads the other direction through a socket
// input stream, checking every byte; the number of bytes that matched.
uint64_t exchange(NSocket* socket, uint64_t sendSeed, uint64_t receiveSeed, uint64_t total)
{
    // Writing runs on its own thread while this one reads. If both ends wrote everything before
    // reading, the buffers in between would fill and neither would get on.
    auto output = NSocketOutputStream::create(socket);
    auto input = NSocketInputStream::create(socket);
    // A stalled transfer then ends as a failed read or write instead of hanging the test.
    output->setTimeout(30);
    input->setTimeout(30);
    std::atomic<bool> written { false };
    std::thread writer([&] {
        // Blocks of 50000 on the writing side and 40000 on the reading side keep the two from
        // lining up, so the input has to be put together across write boundaries.
        std::vector<uint8_t> block(50000);
        for (uint64_t offset = 0; offset < total; offset += block.size()) {
            const uint64_t length = std::min<uint64_t>(block.size(), total - offset);
            for (uint64_t i = 0; i < length; ++i)
                block[i] = streamByte(sendSeed, offset + i);
            if (output->write(block.data(), length) != 0)
                return;
        }
        written = true;
    });
    std::vector<uint8_t> block(40000);
    uint64_t matched = 0;
    while (matched < total) {
        uint64_t count = 0;
        const uint64_t length = std::min<uint64_t>(block.size(), total - matched);
        if (input->readFully(block.data(), length, &count) != 0)
            break;
        // Counts up to the first wrong byte and then stops, so matched is the length of the
        // correct beginning and not a total of scattered hits.
        uint64_t i = 0;
        while (i < count && block[i] == streamByte(receiveSeed, matched + i))
            ++i;
        matched += i;
        if (i < count)
            break;
    }
    // The join comes before written is read, so the flag is final. A failed write turns the result
    // into 0, even if the whole other direction matched.
    writer.join();
    return written ? matched : 0;
}

TEST(NSocketVirtualTransferTest, FourConnectionsMoveTwentyMegabytesEachWayOverOneCarrier)
{
    constexpr uint64_t kTotal = 20 * 1000 * 1000;
    constexpr int kConnections = 4;
    SocketPair pair = connectedPair();
    auto clientSide = dispatcherOver(pair.client);
    // Both ends are real dispatchers here, so the frames of all connections and both directions
    // mix on one carrier.
    auto serverSide = dispatcherOver(pair.server);
    auto listening = serverSide->createSocket();
    ASSERT_EQ(listening->bind(loopback(5)), 0);
    ASSERT_EQ(listening->listen(kConnections), 0);

    std::vector<std::thread> threads;
    // Sized before any thread starts. Each thread writes the element of its own connection, so the
    // vectors need no lock and are read after the joins.
    std::vector<uint64_t> clientMatched(kConnections), serverMatched(kConnections);
    // Accepting needs its own thread, because connectWithTimeout below blocks until the other side
    // has accepted.
    threads.emplace_back([&] {
        std::vector<std::thread> served;
        for (int i = 0; i < kConnections; ++i) {
            NSmartPtr<NSocket> accepted;
            if (listening->acceptWithTimeout(&accepted, 30) != 0)
                break;
            // The smart pointer is captured by value, so the connection outlives the loop variable
            // that received it.
            served.emplace_back([&serverMatched, accepted] {
                const int index = int(accepted->peerEndpoint()->port()) - 1; // ids 1 to 4
                // The seeds mirror those on the client side: the server sends with 100 + index and
                // expects 200 + index. All eight streams differ, so bytes delivered to the wrong
                // connection or direction show up as a mismatch.
                serverMatched[index] = exchange(accepted, 100 + index, 200 + index, kTotal);
            });
        }
        for (auto& thread : served)
            thread.join();
    });
    // Each connection reads from the start: a connection whose bytes nobody takes stops the carrier's
    // reader, and with it the accept frames of the others.
    std::vector<NSmartPtr<NSocketVirtual>> sockets;
    for (int i = 0; i < kConnections; ++i) {
        sockets.push_back(clientSide->createSocket());
        const int32_t connected = sockets.back()->connectWithTimeout(loopback(5), 10);
        EXPECT_EQ(connected, 0) << "connection " << i + 1;
        // Cancelling both sides ends the acceptor and the exchanges already running, so the joins
        // below don't have to sit out their timeouts.
        if (connected != 0) {
            clientSide->cancel();
            serverSide->cancel();
            break;
        }
        // Copies the pointer out of the vector, since later push_back calls may move the elements
        // while this thread runs.
        threads.emplace_back([&clientMatched, socket = sockets.back()] {
            const int index = int(socket->localEndpoint()->port()) - 1;
            clientMatched[index] = exchange(socket, 200 + index, 100 + index, kTotal);
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < kConnections; ++i) {
        EXPECT_EQ(clientMatched[i], kTotal) << "connection " << i + 1;
        EXPECT_EQ(serverMatched[i], kTotal) << "connection " << i + 1;
    }
    // Drops the last references while both dispatchers still run; cancel follows once no
    // connection is in use.
    sockets.clear();
    clientSide->cancel();
    serverSide->cancel();
}

} // namespace
