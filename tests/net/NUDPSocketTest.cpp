// NUDP connections on a clock the test drives: connect attempts, the retransmission and
// keep-alive rules, loss and recovery, fragment sizes, shift-sequence and the socket's states.
// The peer is a plain UDP socket on loopback that the test reads and answers packet by packet.
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/SocketTestSupport.h"
#include "CvShared/text/NString.h"
#include "NUDPTestSupport.h"
#include "net/NSocketNUDP.h"
#include "net/NUDPPacket.h"
#include "net/NUDPSender.h"

namespace {

// Real seconds, unlike the manual clock's. It bounds waits that are expected to succeed, so a
// passing test returns as soon as its event comes and a slow machine has room.
constexpr double kWait = 60.0;
// Tests set absolute times as kStart plus an offset. The clock stands still during the connect, so
// an offset also counts from the moment the connection stood.
constexpr double kStart = 1000.0;
const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f";

// Time moves only when the test says so.
class ManualClock final : public NObject, public MNUDPClock {
    N_CLASS_NAME(ManualClock)
public:
    N_QUERY_INTERFACE(NObject, MNUDPClock)

    double now() override { return m_now.load(); }
    // A short real wait: the sender looks at the time again at once, and sees a stop or a wake.
    int32_t wait(NCondition* condition, NRecursiveMutex& mutex, double) override
    {
        // Counted before the real wait begins, so a nonzero count says that the sender has reached
        // its first wait, not that the wait is over.
        m_waits.fetch_add(1);
        // The timeout asked for is in manual seconds and is ignored. set() signals nothing, so
        // this 2 ms wait is what makes a sender notice the new time soon.
        return NCondition::wait(condition, mutex, 0.002);
    }
    // How often a sender has waited: once it has, it runs and has armed its timers.
    int waits() const { return m_waits.load(); }
    // Wakes nobody and would also accept an earlier time; callers keep the readings rising.
    void set(double seconds) { m_now.store(seconds); }

private:
    // Atomic because the test thread sets the time while the sender's thread reads it.
    std::atomic<double> m_now { kStart };
    std::atomic<int> m_waits { 0 };
};

// A plain UDP socket standing in for the far end.
class Peer {
public:
    // Port 0 lets the system pick a free port; endpoint() gives the one it chose.
    Peer()
        : m_socket(NSocket::createBoundUDP(loopback(0)))
    {
    }

    NSmartPtr<NSocketEndpoint> endpoint() const { return m_socket->localEndpoint(); }

    // The next datagram, parsed; false when none came in time.
    bool receive(NUDPPacket* packet, size_t* length = nullptr, double seconds = kWait)
    {
        // Well above the largest datagram these tests expect, 1383 bytes, so one that is too long
        // shows its real length to a length check instead of being cut to fit.
        uint8_t buffer[4096];
        double deadline = NMonotonicSeconds() + seconds;
        while (NMonotonicSeconds() < deadline) {
            uint64_t count = 0;
            // Also records the datagram's sender in m_from, which is where send() replies. A peer
            // must therefore have received something, or been given a target with sendTo(), before
            // it can send.
            int32_t result = m_socket->receiveFrom(buffer, sizeof buffer, &count, &m_from);
            if (result == kNResultOK) {
                // The size on the wire, header included, not the payload's. It is stored even when
                // the parse below fails.
                if (length != nullptr)
                    *length = count;
                // A datagram that does not parse gives false at once, without using up the
                // remaining time.
                return NUDPPacket::depacketize(packet, buffer, count, kNUDPMaxPayload) == kNResultOK;
            }
            (void)m_socket->pollReadWithTimeout(std::max(0.001, deadline - NMonotonicSeconds()));
        }
        return false;
    }
    // The next datagram of the type, passing over acks and keep-alives that may come between.
    bool receiveType(uint8_t type, NUDPPacket* packet, size_t* length = nullptr)
    {
        // One deadline for the whole search: skipped datagrams do not extend it. They are consumed
        // too, so a test cannot look at them afterwards.
        double deadline = NMonotonicSeconds() + kWait;
        while (NMonotonicSeconds() < deadline) {
            if (receive(packet, length, deadline - NMonotonicSeconds()) && packet->type == type)
                return true;
        }
        return false;
    }
    // Nothing arrives for a short while.
    bool quiet(double seconds = 0.1)
    {
        // Any datagram that parses breaks the quiet, acks and keep-alives included, and is
        // consumed. A true result costs the full interval in real time.
        NUDPPacket packet;
        return !receive(&packet, nullptr, seconds);
    }
    void send(const NUDPPacket& packet)
    {
        // The ASSERT macros need a void function, and a failure ends this helper but not the test
        // that called it.
        uint8_t buffer[kNUDPMaxDatagram];
        size_t length = 0;
        ASSERT_EQ(NUDPPacket::packetize(packet, buffer, &length), 0);
        uint64_t sent = 0;
        ASSERT_EQ(m_socket->sendTo(buffer, length, &sent, m_from), 0);
    }
    // Further datagrams go to TO.
    void sendTo(NSocketEndpoint* to) { m_from = to; }
    void sendControl(uint8_t type, uint32_t window = kNUDPDefaultWindow)
    {
        NUDPPacket packet;
        packet.type = type;
        // Eight bytes: the seven characters and the terminating null.
        std::copy_n("NUDP102", 8, packet.magic);
        packet.window = window;
        send(packet);
    }
    // SEQ says that everything up to it has arrived; each range adds an inclusive run received
    // beyond a gap. TRANSMISSION echoes the number of the copy being answered. With seq 5 and the
    // range 7 to 9, packet 6 is the missing one.
    void ack(uint16_t seq, uint16_t transmission, const std::vector<std::pair<uint16_t, uint16_t>>& ranges = {},
        uint32_t window = kNUDPDefaultWindow)
    {
        NUDPPacket packet;
        packet.type = kNUDPAck;
        packet.seq = seq;
        packet.transmission = transmission;
        packet.window = window;
        for (auto [first, last] : ranges) {
            // Each range takes four payload bytes, its first and last sequence as 16-bit values,
            // so two ranges make a payload of 8.
            NUDPWire::put16(packet.payload + packet.payloadLength, first);
            NUDPWire::put16(packet.payload + packet.payloadLength + 2, last);
            packet.payloadLength += 4;
        }
        send(packet);
    }

private:
    NSmartPtr<NSocket> m_socket;
    NSmartPtr<NSocketEndpoint> m_from;
};

// Polls every millisecond for state that another thread changes. The condition is tested before
// the deadline, so one that already holds returns true without a sleep.
template <class Condition> bool eventually(Condition condition)
{
    double deadline = NMonotonicSeconds() + kWait;
    while (!condition()) {
        if (NMonotonicSeconds() > deadline)
            return false;
        NThread::sleepForInterval(0.001);
    }
    return true;
}

// A socket connected to the scripted peer on the manual clock.
struct Connection {
    // Members are built in this order before the constructor body connects. They go in reverse
    // after the destructor body, so the close there still has its clock and its peer.
    NSmartPtr<ManualClock> clock = nMake<ManualClock>();
    Peer peer;
    NSmartPtr<NSocketNUDP> socket = NSocketNUDP::createBound(loopback(0));

    // With ACCEPT false the socket is left connecting, and its first attempt has already been
    // taken from the peer.
    explicit Connection(bool accept = true)
    {
        // Must come before connect, so that the pauses between attempts are measured on manual
        // time from the first attempt on.
        socket->setClock(clock);
        // The connect does not block; its outcome is read later through pollWriteWithTimeout.
        EXPECT_EQ(socket->connect(peer.endpoint()), kNResultSocketInProgress);
        NUDPPacket connect;
        // Receiving the attempt also teaches the peer the socket's address, which the accept below
        // is sent to.
        EXPECT_TRUE(peer.receiveType(kNUDPConnect, &connect));
        if (accept) {
            peer.sendControl(kNUDPAccept);
            EXPECT_EQ(socket->pollWriteWithTimeout(kWait), 0);
        }
    }
    // Runs for tests that have closed the socket themselves as well, so a second close has to
    // return too.
    ~Connection() { closeWhileTimePasses(); }

    // A close waits for the peer's acks on the socket's clock: time runs on until it has returned.
    void closeWhileTimePasses()
    {
        // The close runs on its own thread because it may block until this thread has moved the
        // clock far enough.
        std::atomic<bool> done { false };
        std::thread closer([&] {
            socket->close();
            done.store(true);
        });
        // Starts at the clock's present reading, so time does not jump back, and runs one manual
        // second per 2 ms or so: sixty manual seconds pass in about an eighth of a real one.
        for (double at = clock->now(); !done.load(); at += 1.0) {
            clock->set(at);
            NThread::sleepForInterval(0.002);
        }
        closer.join();
    }

    // Writes the bytes and returns the data packet they left in.
    NUDPPacket write(const std::string& bytes)
    {
        // Meant for bytes that fit one segment. Longer input would leave further packets waiting
        // at the peer, and the one returned would hold just the first part.
        uint64_t sent = 0;
        EXPECT_EQ(socket->sendTo(bytes.data(), bytes.size(), &sent, nullptr), 0);
        NUDPPacket packet;
        EXPECT_TRUE(peer.receiveType(kNUDPData, &packet));
        return packet;
    }
    // Polls without waiting: 0 while the connection stands and can be written, otherwise the code
    // it failed with.
    int32_t failure() { return socket->pollWriteWithTimeout(0); }
};

// Stops the sender from its own failure handler, as the socket does.
struct StoppingHandler final : public NObject {
    N_CLASS_NAME(StoppingHandler)
    N_QUERY_INTERFACE(NObject)
    void failed(int32_t code)
    {
        m_sender->stop();
        m_codes.push_back(code);
        // Raised last: a test that sees the count may then read m_codes, which has no lock of its
        // own.
        m_calls.fetch_add(1);
    }
    // A counted reference to the sender, which the test clears when it is done.
    NSmartPtr<NUDPSender> m_sender;
    std::vector<int32_t> m_codes;
    std::atomic<int> m_calls { 0 };
};

} // namespace

TEST(NUDPSocketTest, ConnectGivesUpAfterSixAttemptsHalfASecondApart)
{
    // The constructor has consumed attempt 1, so the loop starts at 2.
    Connection connection(false);
    for (uint16_t attempt = 2; attempt <= 6; ++attempt) {
        EXPECT_TRUE(connection.peer.quiet(0.02)) << "no attempt before its time";
        // Attempt 2 is due at 0.5 and attempt 6 at 2.5 seconds after the first.
        connection.clock->set(kStart + 0.5 * (attempt - 1));
        NUDPPacket connect;
        ASSERT_TRUE(connection.peer.receive(&connect));
        EXPECT_EQ(connect.type, kNUDPConnect);
        EXPECT_EQ(connect.attempt, attempt);
        EXPECT_EQ(connect.window, kNUDPDefaultWindow);
    }
    // Sending the sixth attempt is not yet the failure: it gets its half second too, and the
    // connect ends at 3.0.
    EXPECT_EQ(connection.socket->pollWriteWithTimeout(0), kNResultSocketInProgress);
    connection.clock->set(kStart + 3.0);
    EXPECT_EQ(connection.socket->pollWriteWithTimeout(kWait), kNResultSocketHostDown);
    EXPECT_EQ(connection.socket->state(), NSocketNUDP::kFailed);
}

TEST(NUDPSocketTest, ARejectFailsTheConnectAndEndsTheAttempts)
{
    Connection connection(false);
    connection.peer.sendControl(kNUDPReject);
    EXPECT_EQ(connection.socket->pollWriteWithTimeout(kWait), kNResultSocketConnectionRefused);
    // Two more attempts would have been due by now, so silence shows that the refusal stopped
    // them.
    connection.clock->set(kStart + 1.0);
    EXPECT_TRUE(connection.peer.quiet());
    // A reject for a connected socket changes nothing.
    Connection accepted;
    // The second accept must not disturb the connection either: the first stream packet still
    // carries sequence 1.
    accepted.peer.sendControl(kNUDPReject);
    accepted.peer.sendControl(kNUDPAccept);
    EXPECT_EQ(accepted.write("x").seq, 1);
    EXPECT_EQ(accepted.socket->state(), NSocketNUDP::kConnected);
}

// The resends at 1, 3, 7, 15 and 31 seconds follow pauses of 1, 2, 4, 8 and 16. The next pause,
// 32, ends at 63, where the connection fails instead of sending again.
TEST(NUDPSocketTest, UnacknowledgedDataIsResentWithDoublingPausesAndGivenUpAt63Seconds)
{
    Connection connection;
    NUDPPacket first = connection.write("hello");
    uint16_t lastTransmission = first.transmission;
    for (double at : { 1.0, 3.0, 7.0, 15.0, 31.0 }) {
        // Just short of the due time nothing may leave, which pins each pause from below; the step
        // to the exact time pins it from above.
        connection.clock->set(kStart + at - 0.01);
        EXPECT_TRUE(connection.peer.quiet(0.02)) << at;
        connection.clock->set(kStart + at);
        NUDPPacket again;
        ASSERT_TRUE(connection.peer.receiveType(kNUDPData, &again)) << at;
        // A resend keeps its sequence and payload but takes a newer transmission number, and that
        // number tells an ack for this copy from one for an earlier copy.
        EXPECT_EQ(again.seq, first.seq);
        EXPECT_EQ(nudptest::payloadOf(again), "hello");
        EXPECT_EQ(NUDPPacket::compareSequence(again.transmission, lastTransmission), 1);
        lastTransmission = again.transmission;
    }
    connection.clock->set(kStart + 62.9);
    EXPECT_EQ(connection.failure(), 0);
    connection.clock->set(kStart + 63.0);
    // The sender's thread notices the time a little later, so the failure is polled for. Once it
    // is there, writes return the same code.
    EXPECT_TRUE(eventually([&] { return connection.failure() == kNResultRFBConnectionTimeout; }));
    uint64_t sent = 0;
    EXPECT_EQ(connection.socket->sendTo("x", 1, &sent, nullptr), kNResultRFBConnectionTimeout);
}

// Four keep-alives go out 30 seconds apart. With none of them answered, the fifth interval ends at
// 150 in a failure.
TEST(NUDPSocketTest, AnIdleConnectionSendsKeepAlivesAndGivesUpAt150Seconds)
{
    Connection connection;
    for (double at : { 30.0, 60.0, 90.0, 120.0 }) {
        connection.clock->set(kStart + at - 0.01);
        EXPECT_TRUE(connection.peer.quiet(0.02)) << at;
        connection.clock->set(kStart + at);
        NUDPPacket keepAlive;
        size_t length = 0;
        ASSERT_TRUE(connection.peer.receive(&keepAlive, &length)) << at;
        EXPECT_EQ(keepAlive.type, kNUDPData);
        // A keep-alive is a data packet with sequence 0 and no payload, so its 6 bytes are the
        // bare data header.
        EXPECT_EQ(keepAlive.seq, 0);
        EXPECT_EQ(length, 6u);
    }
    connection.clock->set(kStart + 149.9);
    EXPECT_EQ(connection.failure(), 0);
    connection.clock->set(kStart + 150.0);
    EXPECT_TRUE(eventually([&] { return connection.failure() == kNResultRFBConnectionTimeout; }));
}

TEST(NUDPSocketTest, AnAckedKeepAliveStartsTheCountAgain)
{
    Connection connection;
    connection.clock->set(kStart + 30);
    NUDPPacket keepAlive;
    ASSERT_TRUE(connection.peer.receive(&keepAlive));
    // Sequence 0 acknowledges no stream data; the echoed transmission number is what answers the
    // keep-alive.
    connection.peer.ack(0, keepAlive.transmission);
    auto sender = connection.socket->sender();
    // The ack must have been handled before the clock moves on, or the next keep-alive would be
    // timed from a later moment than 30.
    ASSERT_TRUE(eventually([&] { return sender->keepAlivesUnanswered() == 0; }));
    // Re-armed from the ack at 30: the next keep-alive is due at 60, and 150 passes without failure.
    for (double at : { 60.0, 90.0, 120.0, 150.0 }) {
        connection.clock->set(kStart + at);
        ASSERT_TRUE(connection.peer.receive(&keepAlive)) << at;
        EXPECT_EQ(keepAlive.seq, 0);
    }
    EXPECT_EQ(connection.failure(), 0);
}

TEST(NUDPSocketTest, AHoleBeforeAckedRangesIsResentAtOnceAndStartsRecovery)
{
    Connection connection;
    std::vector<NUDPPacket> sent;
    // Nine writes make nine packets with sequences 1 to 9 and 7 payload bytes each.
    for (int i = 1; i <= 9; ++i)
        sent.push_back(connection.write("packet" + std::to_string(i)));
    auto sender = connection.socket->sender();
    // Packets 5 to 9 stay in flight, 35 bytes. The threshold is checked as well, to show that a
    // plain ack without a gap does not lower it.
    connection.peer.ack(4, sent[3].transmission);
    EXPECT_TRUE(eventually([&] { return sender->bytesInFlight() == 5 * 7; }));
    EXPECT_EQ(sender->slowStartThreshold(), 524288);

    // 5 arrived, 6 did not, 7-9 did: 6 went before the echoed 9 and is lost.
    connection.peer.ack(5, sent[8].transmission, { { 7, 9 } });
    NUDPPacket resent;
    // The clock has not moved since the connect, so this resend comes from the ack and not from
    // the one-second timer.
    ASSERT_TRUE(connection.peer.receiveType(kNUDPData, &resent));
    EXPECT_EQ(resent.seq, 6);
    EXPECT_EQ(nudptest::payloadOf(resent), "packet6");
    uint16_t recoveryPoint = 0;
    EXPECT_TRUE(sender->inRecovery(&recoveryPoint));
    // The recovery point is the lost packet's own sequence, not the highest one sent.
    EXPECT_EQ(recoveryPoint, 6);
    // Four segments of 1366 bytes make 5464, far more than the few bytes in flight here, so the
    // floor decides.
    EXPECT_EQ(sender->congestionWindow(), 5464) << "halved, but never below four segments";
    EXPECT_EQ(sender->slowStartThreshold(), 5464);

    // An ack echoing an older transmission changes nothing.
    connection.peer.ack(9, sent[7].transmission);
    EXPECT_TRUE(connection.peer.quiet());
    EXPECT_TRUE(sender->inRecovery());

    // The resent packet arrives: recovery ends.
    connection.peer.ack(9, resent.transmission);
    EXPECT_TRUE(eventually([&] { return !sender->inRecovery() && sender->bytesInFlight() == 0; }));
}

TEST(NUDPSocketTest, FiveLossesInOneAckDoNotStartRecovery)
{
    Connection connection;
    std::vector<NUDPPacket> sent;
    for (int i = 1; i <= 7; ++i)
        sent.push_back(connection.write(std::string("p").append(std::to_string(i))));
    auto sender = connection.socket->sender();
    // Nothing is acknowledged in order and 6 and 7 arrived, so 1 to 5, all sent before the echoed
    // 7, are lost together.
    connection.peer.ack(0, sent[6].transmission, { { 6, 7 } });
    NUDPPacket resent;
    ASSERT_TRUE(connection.peer.receiveType(kNUDPData, &resent));
    EXPECT_EQ(resent.seq, 1) << "the first lost packet goes again at once";
    // The losses still pull the threshold down to the four-segment floor of 5464; what does not
    // happen is the entry into recovery.
    EXPECT_TRUE(eventually([&] { return sender->slowStartThreshold() == 5464; }));
    EXPECT_FALSE(sender->inRecovery());
}

TEST(NUDPSocketTest, AClosedPeerWindowStillLetsOneSegmentOut)
{
    Connection connection;
    NUDPPacket first = connection.write("x");
    // Acknowledges the byte and announces a window of 0 in the same packet. The test waits for the
    // ack to take effect before writing more.
    connection.peer.ack(first.seq, first.transmission, {}, 0);
    auto sender = connection.socket->sender();
    EXPECT_TRUE(eventually([&] { return sender->bytesInFlight() == 0; }));
    // Enough for four segments, three of 1366 bytes and one of 902, so more is ready to go when
    // the first leaves.
    std::string bulk(5000, 'b');
    uint64_t written = 0;
    ASSERT_EQ(connection.socket->sendTo(bulk.data(), bulk.size(), &written, nullptr), 0);
    NUDPPacket one;
    ASSERT_TRUE(connection.peer.receiveType(kNUDPData, &one));
    EXPECT_EQ(one.payloadLength, 1366u);
    EXPECT_TRUE(connection.peer.quiet()) << "one segment in flight while the window is closed";
    // The window stays at 0; the ack alone frees the place for the next segment.
    connection.peer.ack(one.seq, one.transmission, {}, 0);
    NUDPPacket next;
    ASSERT_TRUE(connection.peer.receiveType(kNUDPData, &next));
    EXPECT_EQ(next.seq, uint16_t(one.seq + 1));
}

TEST(NUDPSocketTest, MessagesAndSegmentsFitThePacketWithAndWithoutAKey)
{
    // Without a key a datagram is at most 1372 bytes: a 6-byte header and 1366 of stream, or a
    // 7-byte header and 1365 of message. With a key the payload is padded to the next multiple of
    // 16, by a whole block if it is one already: 1360 becomes 1376, and 1383 with the header. The
    // last fragment has 3000 - 2 * 1360 = 280 bytes, which become 288, then 295.
    const struct {
        bool key;
        uint64_t segment;
        uint64_t fragment;
        std::vector<size_t> datagrams; // of a 3000-byte message
        std::vector<uint32_t> plain;
    } cases[] = {
        { false, 1366, 1365, { 1372, 1372, 277 }, { 1365, 1365, 270 } },
        { true, 1357, 1360, { 1383, 1383, 295 }, { 1360, 1360, 280 } },
    };
    auto key = NData::dataWithHexCString(kKeyHex.c_str());
    // The test's own cryptor, built from the same key, reads what the socket encrypts.
    auto cryptor = NAESCryptorCBC::create(key->bytes(), 128, kNUDPPayloadIV);
    for (const auto& c : cases) {
        Connection connection;
        // The key is set before the sizes are read and before anything is written, since both
        // sizes depend on it.
        if (c.key) {
            ASSERT_EQ(connection.socket->enableWriteEncryption(key), 0);
        }
        auto sender = connection.socket->sender();
        EXPECT_EQ(sender->segmentSize(), c.segment);
        EXPECT_EQ(sender->fragmentSize(), c.fragment);
        std::string message(3000, 'm');
        ASSERT_EQ(connection.socket->sendMessage(7, message.data(), message.size(), 0), 0);
        const uint8_t types[] = { kNUDPMessageFirst, kNUDPMessageMiddle, kNUDPMessageLast };
        for (size_t i = 0; i < 3; ++i) {
            NUDPPacket fragment;
            size_t length = 0;
            // Takes the very next datagram whatever its type, so the fragments must arrive in
            // order with nothing between them.
            ASSERT_TRUE(connection.peer.receive(&fragment, &length));
            EXPECT_EQ(fragment.type, types[i]);
            EXPECT_EQ(fragment.channel, 7);
            EXPECT_EQ(length, c.datagrams[i]) << c.key;
            if (c.key) {
                // Decrypts in place; payloadLength is then the plain length, without the padding.
                ASSERT_EQ(NUDPPacket::decrypt(&fragment, cryptor), 0);
            }
            EXPECT_EQ(fragment.payloadLength, c.plain[i]);
        }
        // Longer than a segment in both cases, so the first data packet is a full one. With a key,
        // 1357 bytes are padded to 1360, and the 6-byte header makes 1366.
        std::string bulk(2000, 's');
        uint64_t written = 0;
        ASSERT_EQ(connection.socket->sendTo(bulk.data(), bulk.size(), &written, nullptr), 0);
        NUDPPacket segment;
        size_t length = 0;
        ASSERT_TRUE(connection.peer.receiveType(kNUDPData, &segment, &length));
        EXPECT_EQ(length, c.key ? 1366u : 1372u);
    }
}

TEST(NUDPSocketTest, ALostFragmentGivesUpItsMessageAndTellsThePeerToSkipIt)
{
    Connection connection;
    std::string message(3000, 'm');
    ASSERT_EQ(connection.socket->sendMessage(1, message.data(), message.size(), 0), 0);
    // The three fragments take sequences 1 to 3. Messages and stream data share one numbering,
    // which is why the write that follows gets 4.
    NUDPPacket fragments[3];
    for (auto& fragment : fragments)
        ASSERT_TRUE(connection.peer.receive(&fragment));
    NUDPPacket data = connection.write("after");
    ASSERT_EQ(data.seq, 4);
    // Fragment 1 missing, 2-4 arrived.
    connection.peer.ack(0, data.transmission, { { 2, 4 } });
    NUDPPacket shift;
    ASSERT_TRUE(connection.peer.receiveType(kNUDPShiftSequence, &shift));
    // The skip goes to 3 although 2 and 3 arrived: without its first fragment the message is of no
    // use to the peer.
    EXPECT_EQ(shift.skipTo, 3) << "the last fragment of the lost message";
    // Past the one-second resend time, so a fragment still waiting for a resend would show up now.
    // The loop ends after 0.1 s of silence.
    connection.clock->set(kStart + 1.5);
    NUDPPacket packet;
    while (connection.peer.receive(&packet, nullptr, 0.1))
        EXPECT_FALSE(NUDPPacket::isMessage(packet.type)) << "a lost fragment is never resent";
}

// The first write has sequence 1, the message 2 and the later write 3. Skipping to 2 while 1 is
// missing would make the peer pass over stream bytes it still needs, so the shift has to wait for
// the ack of 1.
TEST(NUDPSocketTest, AShiftNeverPassesStreamDataThePeerLacks)
{
    Connection connection;
    NUDPPacket data = connection.write("first");
    std::string message(100, 'm');
    ASSERT_EQ(connection.socket->sendMessage(1, message.data(), message.size(), 0), 0);
    NUDPPacket whole;
    ASSERT_TRUE(connection.peer.receive(&whole));
    NUDPPacket later = connection.write("later");
    // The data and the message are missing; only the later packet arrived.
    connection.peer.ack(0, later.transmission, { { 3, 3 } });
    NUDPPacket packet;
    ASSERT_TRUE(connection.peer.receiveType(kNUDPData, &packet));
    EXPECT_EQ(packet.seq, data.seq);
    EXPECT_TRUE(connection.peer.quiet()) << "no shift while data 1 is outstanding";
    // Data 1 arrives; now the lost message is skipped.
    connection.peer.ack(1, packet.transmission, { { 3, 3 } });
    NUDPPacket shift;
    ASSERT_TRUE(connection.peer.receiveType(kNUDPShiftSequence, &shift));
    EXPECT_EQ(shift.skipTo, 2);
}

TEST(NUDPSenderTest, AFailingKeepAliveFailsOnceAndAStopFromTheHandlerDoesNotWaitForItself)
{
    // Each send through this carrier fails, so nothing goes to the network and the address given
    // below is never reached.
    auto carrier = nMake<ScriptedSocket>();
    carrier->m_sendResult = kNResultFail;
    auto clock = nMake<ManualClock>();
    auto sender = nMake<NUDPSender>(carrier, loopback(9), 1372, kNUDPDefaultWindow, clock);
    auto handler = nMake<StoppingHandler>();
    handler->m_sender = sender;
    sender->addFailureHandler(NSelectorMake(handler.get(), &StoppingHandler::failed));
    sender->start();
    // The clock may move only after the first wait. Earlier, the keep-alive could be armed from
    // the later time and would not be due at 30.
    ASSERT_TRUE(eventually([&] { return clock->waits() > 0; }));
    clock->set(kStart + 30);
    ASSERT_TRUE(eventually([&] { return handler->m_calls.load() == 1; }));
    // A sender still running would have further keep-alives due at these times; the counts below
    // must stay at one.
    clock->set(kStart + 60);
    clock->set(kStart + 90);
    EXPECT_TRUE(eventually([&] { return carrier->m_sends == 1; }));
    // A second stop, after the one from the handler, must return and must not report again.
    sender->stop();
    EXPECT_EQ(handler->m_calls.load(), 1);
    // The handler is given a timeout, not the carrier's own kNResultFail.
    EXPECT_EQ(handler->m_codes, std::vector<int32_t> { kNResultTimeout });
    handler->m_sender = nullptr;
}

// A peer whose accept was lost asks again: the accepted socket accepts again and refuses nothing, or a refusal
// arriving without the lost accept would fail a connection that stands.
TEST(NUDPSocketTest, ARepeatedConnectIsAcceptedAgainAndNeverRefused)
{
    auto server = NSocketNUDP::createBound(loopback(0));
    ASSERT_EQ(server->listen(1), 0);
    Peer peer;
    // This peer speaks first and has received nothing to reply to, so its target is set by hand.
    peer.sendTo(server->localEndpoint());
    peer.sendControl(kNUDPConnect);
    NUDPPacket packet;
    ASSERT_TRUE(peer.receiveType(kNUDPAccept, &packet));
    // That accept is taken as lost: the peer's next attempt.
    peer.sendControl(kNUDPConnect);
    ASSERT_TRUE(peer.receiveType(kNUDPAccept, &packet));
    // A window of 0.3 real seconds. More accepts may arrive in it without harm; a reject is the
    // one type that fails the test.
    double deadline = NMonotonicSeconds() + 0.3;
    while (NMonotonicSeconds() < deadline) {
        if (peer.receive(&packet, nullptr, deadline - NMonotonicSeconds())) {
            EXPECT_NE(packet.type, kNUDPReject) << "a refusal after the accept";
        }
    }
    // Taken from the listener only now, so both connects were answered while the connection was
    // still waiting to be accepted.
    NSmartPtr<NSocket> accepted;
    ASSERT_EQ(server->pollReadWithTimeout(kWait), 0);
    ASSERT_EQ(server->accept(&accepted), 0);
    EXPECT_EQ(accepted.as<NSocketNUDP>()->state(), NSocketNUDP::kConnected);
    accepted->close();
    server->close();
}

TEST(NUDPSocketTest, StatesAnswerAsTheSocketTableSays)
{
    auto server = NSocketNUDP::createBound(loopback(0));
    // A backlog of 0 still lets one client in: the connect further down succeeds against this
    // listener.
    ASSERT_EQ(server->listen(0), 0);
    EXPECT_EQ(server->connect(loopback(9)), kNResultFail);
    EXPECT_EQ(server->listen(4), kNResultFail);
    NSmartPtr<NSocket> none;
    // With no connection waiting, accept fails at once instead of blocking.
    EXPECT_EQ(server->accept(&none), kNResultFail);
    EXPECT_EQ(server->bind(loopback(0)), kNResultNotImplemented);
    uint8_t byte = 0;
    uint64_t count = 0;
    EXPECT_EQ(server->receive(&byte, 1, &count, nullptr), kNResultNotImplemented);
    EXPECT_EQ(server->send(&byte, 1, &count, nullptr), kNResultNotImplemented);

    // No manual clock here: both ends of this connection run on real time.
    auto client = NSocketNUDP::create(NSocketAddress::kFamilyIPv4);
    ASSERT_EQ(client->connect(server->localEndpoint()), kNResultSocketInProgress);
    EXPECT_EQ(client->listen(1), kNResultFail);
    EXPECT_EQ(client->connect(server->localEndpoint()), kNResultFail);
    ASSERT_EQ(client->pollWriteWithTimeout(kWait), 0);
    ASSERT_EQ(server->pollReadWithTimeout(kWait), 0);
    NSmartPtr<NSocket> accepted;
    ASSERT_EQ(server->accept(&accepted), 0);
    // Connected with nothing to read: a read poll answers empty, while the write event is already
    // up.
    EXPECT_EQ(client->pollReadWithTimeout(0), kNResultSocketEmpty);
    EXPECT_EQ(client->pollEvents(kNRunLoopEventRead), 0);
    EXPECT_EQ(client->pollEvents(kNRunLoopEventWrite), kNRunLoopEventWrite);

    // Stream bytes one way, a message the other, and the end of the stream.
    std::string bytes(200000, '\0');
    // The pattern repeats every 251 bytes, which does not divide the segment size (1366 = 5 * 251
    // + 111), so a missing or swapped segment would spoil the comparison.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7919 % 251);
    uint64_t sent = 0;
    ASSERT_EQ(client->sendTo(bytes.data(), bytes.size(), &sent, nullptr), 0);
    auto* multichannel = queryInterfaceAs<MMultichannelSource>(accepted.get());
    ASSERT_NE(multichannel, nullptr);
    std::string received;
    while (received.size() < bytes.size()) {
        ASSERT_EQ(accepted->pollReadWithTimeout(kWait), 0);
        char buffer[70000];
        // Starts at a value the stream does not use, so the 0 checked below must have come from
        // the call. Stream bytes read as channel 0.
        int32_t channel = -1;
        ASSERT_EQ(multichannel->readChannel(&channel, buffer, sizeof buffer, &count), 0);
        EXPECT_EQ(channel, 0);
        received.append(buffer, count);
    }
    EXPECT_EQ(received, bytes);
    auto* dest = queryInterfaceAs<MMultichannelDest>(accepted.get());
    ASSERT_NE(dest, nullptr);
    // Channel 300 does not fit in one byte, so this also checks that larger channel numbers
    // survive the trip.
    ASSERT_EQ(dest->sendMessage(300, "note", 4, 0), 0);
    ASSERT_EQ(client->pollReadWithTimeout(kWait), 0);
    int32_t channel = -1;
    uint64_t stamp = 1;
    NSmartPtr<NData> message;
    ASSERT_EQ(client->readMessage(&channel, &stamp, &message), 0);
    EXPECT_EQ(channel, 300);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(message->bytes()), message->length()), "note");
    EXPECT_GT(client->networkRateInfo().rtt, 0);

    client->close();
    // The side that closed reads cancelled; the far side, which got the disconnect, reads the end
    // of the stream.
    EXPECT_EQ(client->pollReadWithTimeout(0), kNResultCancelled);
    EXPECT_EQ(client->receiveFrom(&byte, 1, &count, nullptr), kNResultCancelled);
    EXPECT_EQ(accepted->pollReadWithTimeout(kWait), kNResultEOF);
    EXPECT_EQ(accepted.as<NSocketNUDP>()->pollEvents(kNRunLoopEventRead), kNRunLoopEventEnd);
    EXPECT_EQ(accepted->receiveFrom(&byte, 1, &count, nullptr), kNResultEOF);
    accepted->close();
    server->close();
}

// A close right after a write: the disconnect waits until the peer has acknowledged every packet.
TEST(NUDPSocketTest, CloseSaysGoodbyeOnlyOnceThePeerHasEverything)
{
    Connection connection;
    // Exactly three full segments, with sequences 1 to 3.
    std::string bytes(3 * 1366, 'b');
    uint64_t sent = 0;
    ASSERT_EQ(connection.socket->sendTo(bytes.data(), bytes.size(), &sent, nullptr), 0);
    NUDPPacket data[3];
    for (auto& packet : data)
        ASSERT_TRUE(connection.peer.receiveType(kNUDPData, &packet));
    std::atomic<bool> closed { false };
    // The close blocks, so it has its own thread. The manual clock stands still meanwhile, so its
    // idle limit cannot run out and end the wait early.
    std::thread closer([&] {
        connection.socket->close();
        closed.store(true);
    });
    EXPECT_TRUE(connection.peer.quiet(0.2)) << "a disconnect with three packets unacknowledged";
    // The first two arrive; the third is lost and resent when the ack shows the gap.
    connection.peer.ack(1, data[0].transmission);
    // Packet 3 arrived and its transmission is echoed, so 2, sent before it, counts as lost and is
    // resent without any time passing.
    connection.peer.ack(1, data[2].transmission, { { 3, 3 } });
    NUDPPacket resent;
    ASSERT_TRUE(connection.peer.receiveType(kNUDPData, &resent));
    EXPECT_EQ(resent.seq, 2);
    // Two of the three packets are acknowledged, yet the goodbye still has to wait for the resent
    // one.
    EXPECT_TRUE(connection.peer.quiet(0.1));
    EXPECT_FALSE(closed.load());
    connection.peer.ack(3, resent.transmission);
    NUDPPacket goodbye;
    ASSERT_TRUE(connection.peer.receiveType(kNUDPDisconnect, &goodbye));
    closer.join();
    EXPECT_EQ(connection.socket->state(), NSocketNUDP::kClosed);
}

// A peer that stops acknowledging: close gives up after its idle limit and sends no disconnect,
// so that the peer fails instead of taking the cut stream for a whole one.
TEST(NUDPSocketTest, CloseGivesUpOnASilentPeerWithoutADisconnect)
{
    Connection connection;
    (void)connection.write("tail");
    std::atomic<bool> closed { false };
    std::thread closer([&] {
        connection.socket->close();
        closed.store(true);
    });
    EXPECT_TRUE(connection.peer.quiet(0.2));
    EXPECT_FALSE(closed.load());
    // The clock has stood at kStart since the connect, so this one step takes it past the limit.
    connection.clock->set(kStart + NSocketNUDP::kCloseIdleLimit + 0.5);
    ASSERT_TRUE(eventually([&] { return closed.load(); }));
    closer.join();
    NUDPPacket packet;
    // Resends of the data may still turn up here and are allowed; a disconnect is not.
    while (connection.peer.receive(&packet, nullptr, 0.2))
        EXPECT_NE(packet.type, kNUDPDisconnect);
}

// A socket that closes in the background returns from close at once on a clock that stands still,
// where a waiting close could not return, and its users' waits end; behind it, the goodbye follows
// once the peer has everything, and a silent peer is given up after the idle limit without one.
TEST(NUDPSocketTest, ABackgroundCloseReturnsAtOnceAndFinishesBehindIt)
{
    for (const bool peerAcks : { true, false }) {
        SCOPED_TRACE(peerAcks ? "the peer acknowledges" : "the peer is silent");
        Connection connection;
        connection.socket->setClosesInBackground(true);
        const NUDPPacket data = connection.write("tail");
        std::atomic<bool> returned { false };
        std::thread closer([&] {
            connection.socket->close();
            returned.store(true);
        });
        // Real time: the manual clock must stay put, or a close that waits could return as well
        // and hide the difference.
        const double deadline = NMonotonicSeconds() + 10.0;
        while (!returned.load() && NMonotonicSeconds() < deadline)
            NThread::sleepForInterval(0.001);
        EXPECT_TRUE(returned.load()) << "close waited for the peer";
        // If the close did block, time is moved past its limit so that the join below can finish
        // and the test fails instead of hanging.
        if (!returned.load())
            connection.clock->set(kStart + NSocketNUDP::kCloseIdleLimit + 0.5);
        closer.join();
        // Its users see it closed at once; the connection stays up for the acks.
        EXPECT_EQ(connection.socket->pollWriteWithTimeout(1.0), kNResultCancelled);
        EXPECT_EQ(connection.socket->pollReadWithTimeout(1.0), kNResultCancelled);
        uint8_t byte = 0;
        uint64_t count = 0;
        EXPECT_EQ(connection.socket->receiveFrom(&byte, 1, &count, nullptr), kNResultCancelled);
        EXPECT_TRUE(connection.peer.quiet(0.2)) << "a disconnect with data unacknowledged";
        // The socket still counts as connected although its users' calls are already cancelled;
        // the state turns to closed once the work behind it ends.
        EXPECT_EQ(connection.socket->state(), NSocketNUDP::kConnected);
        if (peerAcks) {
            connection.peer.ack(data.seq, data.transmission);
            NUDPPacket goodbye;
            EXPECT_TRUE(connection.peer.receiveType(kNUDPDisconnect, &goodbye));
        } else {
            connection.clock->set(kStart + NSocketNUDP::kCloseIdleLimit + 0.5);
        }
        ASSERT_TRUE(eventually([&] { return connection.socket->state() == NSocketNUDP::kClosed; }));
        EXPECT_EQ(connection.socket->receiveFrom(&byte, 1, &count, nullptr), kNResultCancelled);
        NUDPPacket packet;
        // For the silent peer, whatever still arrives is read until 0.2 s pass without a datagram,
        // and none of it may be a disconnect.
        while (!peerAcks && connection.peer.receive(&packet, nullptr, 0.2))
            EXPECT_NE(packet.type, kNUDPDisconnect);
    }
}

// What arrived before the peer's disconnect is read first; then the end, or a reset when stream
// data stays behind a gap (the peer left without it).
TEST(NUDPSocketTest, APeersDisconnectIsReadAfterItsDataAndAGapReadsAsAReset)
{
    // In the gap case sequence 2 is never sent, so "ghi" in packet 3 stays undeliverable: "abc" is
    // read and then the reset, not a normal end.
    struct Case {
        const char* name;
        std::vector<uint16_t> seqs;
        std::string readable;
        int32_t end;
    };
    const Case cases[] = {
        { "whole", { 1, 2 }, "abcdef", kNResultEOF },
        { "gap", { 1, 3 }, "abc", kNResultSocketResetByPeer },
    };
    // Indexed by sequence number. Sequences start at 1, so the first entry is a filler.
    const char* payloads[] = { "", "abc", "def", "ghi" };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Connection connection;
        // One socket to another over loopback: the datagrams arrive in the order sent.
        for (uint16_t seq : test.seqs)
            connection.peer.send(nudptest::packet(kNUDPData, seq, seq, 0, payloads[seq]));
        connection.peer.sendControl(kNUDPDisconnect);
        // The socket is closed before the first read, so the loop below shows that received data
        // outlives the connection.
        ASSERT_TRUE(eventually([&] { return connection.socket->state() == NSocketNUDP::kClosed; }));
        std::string received;
        char buffer[64];
        uint64_t count = 0;
        int32_t result = kNResultOK;
        // Reads until the poll gives something other than OK. That result is the end, and it must
        // not come before the data has been read.
        while ((result = connection.socket->pollReadWithTimeout(kWait)) == kNResultOK) {
            ASSERT_EQ(connection.socket->receiveFrom(buffer, sizeof buffer, &count, nullptr), kNResultOK);
            received.append(buffer, count);
        }
        EXPECT_EQ(received, test.readable);
        EXPECT_EQ(result, test.end);
        // The end is lasting: another read gives the same code, and the event poll reports an end
        // or an error to match.
        EXPECT_EQ(connection.socket->receiveFrom(buffer, sizeof buffer, &count, nullptr), test.end);
        EXPECT_EQ(connection.socket->pollEvents(kNRunLoopEventRead),
            test.end == kNResultEOF ? kNRunLoopEventEnd : kNRunLoopEventError);
    }
}

TEST(NUDPSocketTest, TheFactoryMakesIdleSocketsForTheConnector)
{
    auto factory = nMake<NUDPSocketFactory>();
    auto socket = factory->createSocket(NSocketAddress::kFamilyIPv4);
    // The factory hands out the general socket type, so the test asks for the NUDP class and for
    // the polling interface that a run loop needs.
    auto* nudp = queryInterfaceAs<NSocketNUDP>(socket.get());
    ASSERT_NE(nudp, nullptr);
    EXPECT_EQ(nudp->state(), NSocketNUDP::kIdle);
    EXPECT_NE(queryInterfaceAs<MRunLoopSourcePoll>(socket.get()), nullptr);
}
