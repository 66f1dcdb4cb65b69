// The NUDP receiver: packets reach the connection that owns their source endpoint, else the
// listener; undecodable and empty datagrams and ICMP reports are passed over; a failing carrier
// fails every connection. Real loopback sockets, a Python sender, and a scripted carrier.
#include "net/NUDPReceiver.h"

#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

#include "CvShared/CryptoInterop.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/text/NString.h"
#include "net/NUDPPacket.h"

namespace {

// An upper bound in seconds, not a delay: waitFor() returns as soon as enough lines are there, so
// a passing test does not spend it.
constexpr double kWait = 60.0;

// Null gives "-", so a missing endpoint shows up as a differing line in the comparison instead of
// a crash in the handler.
std::string describe(const NObject* object)
{
    return object != nullptr ? object->description()->UTF8String() : "-";
}

// Writes down what it is handed, one line per call.
class RecordingTarget final : public NObject, public MNUDPReceiverTarget {
    N_CLASS_NAME(RecordingTarget)
public:
    N_QUERY_INTERFACE(NObject, MNUDPReceiverTarget)

    void handleConnect(const NUDPPacket& packet, NSocketEndpoint* from) override
    {
        // Kept before the line is added, so that whoever sees the line sees the endpoint.
        m_kept = from;
        add("connect attempt=" + std::to_string(packet.attempt) + " window=" + std::to_string(packet.window)
            + " from=" + describe(from));
    }
    void handleAccept(const NUDPPacket&, NSocketEndpoint* from) override { add("accept from=" + describe(from)); }
    void handleReject(const NUDPPacket&, NSocketEndpoint* from) override { add("reject from=" + describe(from)); }
    void handleData(const NUDPPacket& packet) override
    {
        // The payload is raw bytes with a separate length, so the string is built from both rather
        // than by looking for a terminator.
        add("data type=" + std::to_string(packet.type) + " seq=" + std::to_string(packet.seq)
            + " payload=" + std::string(reinterpret_cast<const char*>(packet.payload), packet.payloadLength));
    }
    void handleAck(const NUDPPacket& packet) override { add("ack seq=" + std::to_string(packet.seq)); }
    void handleDisconnect(const NUDPPacket&) override { add("disconnect"); }
    void handleShiftSequence(const NUDPPacket& packet) override { add("shift " + std::to_string(packet.skipTo)); }
    void receiverFailed(int32_t code) override { add("failed " + std::to_string(code)); }

    // The lines once there are at least `count` of them, or what came within the wait.
    std::vector<std::string> waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked under the lock before sleeping, so lines added before the call
        // count too. On a timeout the shorter list is returned and the caller's comparison shows
        // what did arrive.
        m_condition.wait_for(lock, std::chrono::duration<double>(kWait), [&] { return m_lines.size() >= count; });
        return m_lines;
    }
    // A snapshot without waiting. It can show that nothing came once a later datagram is known to
    // have been handled.
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

    // Not guarded by m_mutex. handleConnect() writes it before add() takes the lock, so a test may
    // read it after waitFor() has shown it the matching connect line.
    NSmartPtr<NSocketEndpoint> m_kept;

private:
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
        m_condition.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::vector<std::string> m_lines;
};

NSmartPtr<NSocket> loopbackUDP()
{
    // Port 0 lets the system choose a free port, so sockets in one test do not collide. The chosen
    // port is read back through localEndpoint().
    auto any = NSocketEndpoint::createWithString(NString::stringWithUTF8String("127.0.0.1"), 0);
    return NSocket::createBoundUDP(any);
}

// Builds one datagram of any type from a single number. The number goes into seq, skipTo and
// attempt alike, since each handler prints a different one: wire(kNUDPShiftSequence, 9) is
// recorded as "shift 9" and wire(kNUDPConnect, 4) as "attempt=4".
std::string wire(uint8_t type, uint16_t seq, const std::string& payload = "")
{
    NUDPPacket record;
    record.type = type;
    record.seq = seq;
    record.skipTo = seq;
    record.attempt = seq;
    record.window = 1048576;
    record.payloadLength = uint32_t(payload.size());
    // copy() writes no terminator and does not know the size of the destination, so the payload
    // passed in must fit the record's array.
    payload.copy(reinterpret_cast<char*>(record.payload), payload.size());
    uint8_t buffer[kNUDPMaxDatagram];
    size_t length = 0;
    EXPECT_EQ(NUDPPacket::packetize(record, buffer, &length), 0);
    return std::string(reinterpret_cast<char*>(buffer), length);
}

// The assertion returns from this helper alone; the calling test goes on after a failed send. An
// empty string is sent as a real datagram of zero bytes.
void send(NSocket* from, NSocketEndpoint* to, const std::string& datagram)
{
    uint64_t sent = 0;
    ASSERT_EQ(from->sendTo(datagram.data(), datagram.size(), &sent, to), 0);
}

} // namespace

TEST(NUDPReceiverTest, PacketsGoToTheOwnerOfTheirSourceElseToTheListener)
{
    auto carrier = loopbackUDP();
    ASSERT_NE(carrier, nullptr);
    auto address = carrier->localEndpoint();
    auto connected = loopbackUDP();
    auto stranger = loopbackUDP();
    auto target = nMake<RecordingTarget>();
    auto listener = nMake<RecordingTarget>();
    auto receiver = nMake<NUDPReceiver>(carrier.get(), 1372);
    // The target is registered under the sender's own endpoint, the one the receiver will see as
    // the source of its datagrams.
    receiver->addTarget(target.get(), connected->localEndpoint());
    receiver->setListener(listener.get());
    receiver->start();

    // Eleven datagrams, of which three must leave no line: the two-byte one, the empty one and the
    // five-byte one. They sit between good packets, so the eight lines expected below also show
    // that receiving goes on after each. Explicit lengths are needed because the bytes contain
    // zeros, which would end a C string.
    for (const std::string& datagram :
        { wire(kNUDPData, 1, "one"), std::string("\x03\x00", 2), std::string(), wire(kNUDPAck, 7),
            std::string("\x0b\x00\x01\x00\x01", 5), wire(kNUDPMessageWhole, 2, "msg"), wire(kNUDPShiftSequence, 9),
            wire(kNUDPAccept, 0), wire(kNUDPReject, 0), wire(kNUDPConnect, 4), wire(kNUDPDisconnect, 0) })
        send(connected, address, datagram);
    send(stranger, address, wire(kNUDPConnect, 1));
    send(stranger, address, wire(kNUDPData, 1, "hello"));

    std::string from = describe(connected->localEndpoint());
    // The whole list is compared, so order counts as well as content. The connect from this peer
    // goes to its target and not to the listener: the source decides, not the packet type. Message
    // fragments arrive through handleData() like stream data, told apart by their type.
    EXPECT_EQ(target->waitFor(8),
        (std::vector<std::string> { "data type=3 seq=1 payload=one", "ack seq=7", "data type=9 seq=2 payload=msg",
            "shift 9", "accept from=" + from, "reject from=" + from, "connect attempt=4 window=1048576 from=" + from,
            "disconnect" }));
    std::string strangerFrom = describe(stranger->localEndpoint());
    // Data from an unknown source goes to the listener just as a connect does.
    EXPECT_EQ(listener->waitFor(2),
        (std::vector<std::string> {
            "connect attempt=1 window=1048576 from=" + strangerFrom, "data type=3 seq=1 payload=hello" }));
    // The endpoint handed over is the listener's to keep: later receives do not change it.
    EXPECT_EQ(describe(listener->m_kept), strangerFrom);

    // Without its target the connected peer reaches the listener; with neither, nobody.
    receiver->removeTarget(target.get());
    send(connected, address, wire(kNUDPData, 2, "after"));
    EXPECT_EQ(listener->waitFor(3).back(), "data type=3 seq=2 payload=after");
    receiver->setListener(nullptr);
    // This datagram has nobody to go to. The next one, "back", is sent after it to the same
    // socket, so once the target has recorded "back" the lost one has been dealt with, and the
    // listener's count of three shows that it was dropped.
    send(stranger, address, wire(kNUDPData, 2, "lost"));
    receiver->addTarget(target.get(), connected->localEndpoint());
    send(connected, address, wire(kNUDPData, 3, "back"));
    EXPECT_EQ(target->waitFor(9).back(), "data type=3 seq=3 payload=back");
    EXPECT_EQ(listener->lines().size(), 3u);
    EXPECT_EQ(target->lines().size(), 9u);

    // Drops the test's reference to the receiver. The address was read at the start, so the send
    // below does not need to ask the closed socket for it.
    receiver = nullptr;
    uint64_t sent = 0;
    EXPECT_LT(carrier->sendTo("x", 1, &sent, address), 0) << "the receiver closes its carrier";
}

TEST(NUDPReceiverTest, DatagramsBuiltByPythonArrive)
{
    auto carrier = loopbackUDP();
    ASSERT_NE(carrier, nullptr);
    auto listener = nMake<RecordingTarget>();
    auto receiver = nMake<NUDPReceiver>(carrier.get(), 1372);
    receiver->setListener(listener.get());
    receiver->start();
    // The bytes are laid out by struct.pack instead of packetize(), so a mistake shared by our
    // writer and reader would show. The ">" means big-endian without padding: the connect is 1 + 8
    // + 2 + 1 + 4 = 16 bytes, and the data packet has a header of 6 bytes before "py". The script
    // prints its own port, which the test needs to predict the source endpoint.
    auto outcome = interop::python("import socket, struct\n"
                                   "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                                   "s.bind(('127.0.0.1', 0))\n"
                                   "to = ('127.0.0.1', "
        + std::to_string(carrier->localEndpoint()->port())
        + ")\n"
          "s.sendto(struct.pack('>B8sHBI', 0, b'NUDP102\\0', 6, 0, 65536), to)\n"
          "s.sendto(struct.pack('>BHHB', 3, 1, 2, 0) + b'py', to)\n"
          "print(s.getsockname()[1])\n");
    // Checked before the output is used: a script that failed would leave no port to compare, and
    // waitFor() would run to its limit.
    ASSERT_EQ(outcome.status, 0);
    std::string from = "127.0.0.1:" + outcome.output.substr(0, outcome.output.find('\n'));
    EXPECT_EQ(listener->waitFor(2),
        (std::vector<std::string> { "connect attempt=6 window=65536 from=" + from, "data type=3 seq=1 payload=py" }));
}

namespace {

// A carrier that plays a script of receive results, then waits until it is closed.
class ScriptedSocket final : public NSocket {
    N_CLASS_NAME(ScriptedSocket)
public:
    N_QUERY_INTERFACE(NSocket)

    struct Step {
        // Returned as it is by receiveFrom(). The datagram counts only when this is kNResultOK.
        int32_t result;
        std::string datagram;
    };
    explicit ScriptedSocket(std::deque<Step> steps)
        : m_steps(std::move(steps))
    {
    }

    // Plays one step per call and does not block. A scripted kNResultSocketEmpty is used up when
    // it is returned, so the caller sees a pause and the next poll finds the rest of the script.
    int32_t receiveFrom(void* buffer, uint64_t length, uint64_t* outReceived, NSmartPtr<NSocketEndpoint>* from) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        *outReceived = 0;
        if (m_steps.empty() || m_steps.front().result == kNResultSocketEmpty) {
            if (!m_steps.empty())
                m_steps.pop_front();
            return kNResultSocketEmpty;
        }
        Step step = m_steps.front();
        m_steps.pop_front();
        if (step.result == kNResultOK) {
            step.datagram.copy(static_cast<char*>(buffer), length);
            *outReceived = std::min<uint64_t>(length, step.datagram.size());
            *from = NSocketEndpoint::createWithString(NString::stringWithUTF8String("127.0.0.2"), 4000);
        }
        return step.result;
    }
    // Readable while the script lasts; afterwards the wait lasts until close.
    int32_t pollReadWithTimeout(double seconds) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_condition.wait_for(
            lock, std::chrono::duration<double>(seconds), [&] { return m_closed || !m_steps.empty(); });
        // Closing wins over steps still left, so a closed carrier stops being readable even in the
        // middle of its script.
        return m_closed ? kNResultCancelled : m_steps.empty() ? kNResultSocketEmpty : kNResultOK;
    }
    int32_t close() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Set under the lock the waiter holds while testing its predicate; otherwise the wake-up
        // could fall between the test and the sleep and be missed.
        m_closed = true;
        m_condition.notify_all();
        return 0;
    }
    // The remaining calls are stubs: this carrier only receives, and has no native handle or
    // endpoints of its own.
    int32_t bind(const NSocketEndpoint*) override { return kNResultNotImplemented; }
    int32_t connect(const NSocketEndpoint*) override { return kNResultNotImplemented; }
    int32_t sendTo(const void*, uint64_t, uint64_t*, const NSocketEndpoint*) override { return kNResultNotImplemented; }
    int32_t pollConnectWithTimeout(double) override { return kNResultNotImplemented; }
    int32_t pollWriteWithTimeout(double) override { return kNResultNotImplemented; }
    int32_t pollReadWriteWithTimeout(bool*, bool*, double) override { return kNResultNotImplemented; }
    NSmartPtr<NSocketEndpoint> localEndpoint() override { return nullptr; }
    NSmartPtr<NSocketEndpoint> peerEndpoint() override { return nullptr; }
    int32_t nativeHandle() const override { return -1; }

private:
    std::mutex m_lock;
    std::condition_variable m_condition;
    std::deque<Step> m_steps;
    bool m_closed = false;
};

} // namespace

TEST(NUDPReceiverTest, IcmpReportsEndABurstAndOtherErrorsFailEveryConnection)
{
    // The reset, the refusal and the empty datagram must be passed over, so "a" and "b" both
    // arrive. The scripted pause then ends one round of receiving and "ack" needs another poll.
    // The invalid-arguments result is the fatal one: it ends the list before "never".
    auto carrier = nMake<ScriptedSocket>(std::deque<ScriptedSocket::Step> {
        { kNResultSocketResetByPeer, "" },
        { kNResultOK, wire(kNUDPData, 1, "a") },
        { kNResultSocketConnectionRefused, "" },
        { kNResultOK, "" },
        { kNResultOK, wire(kNUDPData, 2, "b") },
        { kNResultSocketEmpty, "" },
        { kNResultOK, wire(kNUDPAck, 5) },
        { kNResultInvalidArguments, "" },
        { kNResultOK, wire(kNUDPData, 3, "never") },
    });
    auto target = nMake<RecordingTarget>();
    auto other = nMake<RecordingTarget>();
    auto listener = nMake<RecordingTarget>();
    auto receiver = nMake<NUDPReceiver>(carrier.get(), 1372);
    auto peer = NSocketEndpoint::createWithString(NString::stringWithUTF8String("127.0.0.2"), 4000);
    receiver->addTarget(target.get(), peer);
    // Nothing in the script comes from this endpoint, so its one line shows that a failure also
    // reaches a connection without traffic.
    receiver->addTarget(other.get(), NSocketEndpoint::createWithString(NString::stringWithUTF8String("127.0.0.3"), 1));
    receiver->setListener(listener.get());
    receiver->start();
    EXPECT_EQ(target->waitFor(4),
        (std::vector<std::string> {
            "data type=3 seq=1 payload=a", "data type=3 seq=2 payload=b", "ack seq=5", "failed -5" }));
    EXPECT_EQ(other->waitFor(1), (std::vector<std::string> { "failed -5" }));
    EXPECT_TRUE(listener->lines().empty()) << "the listener is not told";
}
