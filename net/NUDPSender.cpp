/*
 * Sends the outgoing half of a connection from one thread, which repeats step and then waits on
 * m_wake. Message fragments enter m_sendQueue directly, while stream bytes stay in their
 * NUDPDestStream until sendRound has room for another packet. Queued packets have consecutive
 * sequence numbers and leave from the front when handleAck sees them covered, so a number's
 * distance from the head is its index in the queue. Sequence numbers order the content;
 * transmission numbers are fresh for each successful write of a queued packet and tell handleAck
 * which write an ack answers. m_mutex guards this state, and the thread gives it up while it
 * waits.
 */
#include "net/NUDPSender.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "CvShared/core/NClock.h"
#include "CvShared/core/NLogger.h"

namespace {

constexpr const char* kTag = "NUDPSender";

bool isDataType(uint8_t type)
{
    return type == kNUDPData;
}

// A record fresh for the send queue: none of the sending-side marks of its last use.
void resetSendState(NUDPPacket* packet)
{
    packet->acked = false;
    packet->inFlight = false;
    // Negative means not sent yet; handleAck takes no round-trip sample from such a record.
    packet->lastSendTime = -1;
    packet->lossCount = 0;
    packet->consumed = false;
}

} // namespace

NUDPSender::NUDPSender(
    NSocket* udpSocket, const NSocketEndpoint* peer, uint64_t packetSize, uint64_t window, MNUDPClock* clock)
    : m_clock(clock != nullptr ? clock : NUDPClock::shared())
    , m_packetSize(packetSize)
    , m_udpSocket(udpSocket)
    , m_peerWindow(window)
    , m_cc(nMake<NUDPCC>(window, packetSize))
{
    NSmartPtr<NObject> copy = peer != nullptr ? peer->copy() : nullptr;
    m_peer = queryInterfaceAs<NSocketEndpoint>(copy.get());
    m_startTime = m_clock->now();
    // A data packet without payload is what the receiving queue recognises as a keep-alive. It
    // stays outside m_sendQueue and takes no number from m_nextSeq.
    m_keepAlive.type = kNUDPData;
    m_keepAlive.seq = 0;
    m_keepAlive.channel = 0;
    m_keepAlive.payloadLength = 0;
}

// Callers may still hold streams they got from openChannel, so these are cancelled before the
// sender goes.
NUDPSender::~NUDPSender()
{
    for (auto& stream : m_streams)
        stream->cancel();
}

void NUDPSender::start()
{
    NRecursiveLock lock(m_mutex);
    if (m_thread)
        return;
    // Registered: the thread keeps the sender alive while it runs and is awaited at exit.
    m_thread = NThread::threadWithSelector(NSelectorBind(this, &NUDPSender::run), kTag, true);
    m_thread->start();
}

// Only prepares the packet: step writes it at its next pass, as the due time is set to now, and
// repeats it until connected takes it away. The eight bytes of magic are the seven characters and
// the closing zero.
void NUDPSender::connect(uint64_t window)
{
    NRecursiveLock lock(m_mutex);
    m_connectPacket = takeRecord();
    m_connectPacket->type = kNUDPConnect;
    std::copy_n("NUDP102", 8, m_connectPacket->magic);
    m_connectPacket->window = uint32_t(std::min<uint64_t>(window, UINT32_MAX));
    m_nextConnectTime = m_clock->now();
    NCondition::broadcast(m_wake);
}

void NUDPSender::connected()
{
    NRecursiveLock lock(m_mutex);
    if (m_connectPacket)
        m_freeRecords.recycle(std::move(m_connectPacket));
}

void NUDPSender::setPeerWindow(uint64_t window)
{
    NRecursiveLock lock(m_mutex);
    m_cc->setWindow(window);
}

// A channel that is already open returns its existing stream, and the condition and capacity
// passed in are then ignored. After stop has begun, a new stream is handed out already cancelled.
NSmartPtr<NUDPDestStream> NUDPSender::openChannel(int64_t channel, NCondition* spaceCondition, uint64_t capacity)
{
    NRecursiveLock lock(m_mutex);
    for (auto& stream : m_streams) {
        if (stream->channel() == channel)
            return stream;
    }
    auto stream = nMake<NUDPDestStream>(channel, m_wake, spaceCondition, capacity);
    if (m_stopping)
        stream->cancel();
    m_streams.push_back(stream);
    return stream;
}

// Splits the message and queues its fragments under one lock, so they get consecutive sequence
// numbers, which the receiver needs to see the message as whole. With a fragment size of 1000,
// 2500 bytes become first, middle and last, the last with 500; 2000 bytes become first and last;
// 1000 bytes travel as one whole packet. A length of zero queues nothing.
void NUDPSender::sendMessage(int64_t channel, const void* bytes, uint64_t length, double)
{
    NRecursiveLock lock(m_mutex);
    uint64_t fragment = fragmentSize();
    const auto* cursor = static_cast<const uint8_t*>(bytes);
    for (uint64_t offset = 0; offset < length; offset += fragment) {
        uint64_t size = std::min(fragment, length - offset);
        Record record = takeRecord();
        if (length <= fragment)
            record->type = kNUDPMessageWhole;
        else if (offset == 0)
            record->type = kNUDPMessageFirst;
        else if (offset + size == length)
            record->type = kNUDPMessageLast;
        else
            record->type = kNUDPMessageMiddle;
        record->seq = m_nextSeq++;
        record->channel = uint16_t(channel);
        record->payloadLength = uint32_t(size);
        std::copy_n(cursor + offset, size, record->payload);
        m_sendQueue.push_back(std::move(record));
    }
    NCondition::broadcast(m_wake);
}

int32_t NUDPSender::setKey(const NData* key)
{
    NRecursiveLock lock(m_mutex);
    if (key == nullptr) {
        m_writeKey = nullptr;
        m_writeCryptor = nullptr;
        return kNResultOK;
    }
    // Returns before touching the current key, so a short key leaves encryption as it was.
    if (key->length() < 16)
        return kNResultInvalidArguments;
    NSmartPtr<NObject> copy = MObject::copyObject(key);
    m_writeKey = queryInterfaceAs<NData>(copy.get());
    m_writeCryptor = NAESCryptorCBC::create(m_writeKey->bytes(), 128, kNUDPPayloadIV);
    return m_writeCryptor ? kNResultOK : kNResultFail;
}

// fail copies the list at the moment of failure, so a handler added after that is not called.
void NUDPSender::addFailureHandler(FailureHandler* handler)
{
    NRecursiveLock lock(m_mutex);
    m_failureHandlers.emplace_back(handler);
}

// Sets the flag and wakes the thread under the lock, then cancels and joins with the lock
// released. The thread needs m_mutex to come out of its wait and finish, so joining while holding
// it would deadlock.
void NUDPSender::stop()
{
    NSmartPtr<NThread> thread;
    std::vector<NSmartPtr<NUDPDestStream>> streams;
    {
        NRecursiveLock lock(m_mutex);
        NLog(kTag, this, kNLogDebug, "stopping sender");
        m_stopping = true;
        thread = m_thread;
        streams = m_streams;
        // Under the lock, so that the thread is either waiting (and woken) or sees the flag.
        NCondition::broadcast(m_wake);
    }
    if (thread)
        thread->cancel();
    for (auto& stream : streams)
        stream->cancel();
    // From a failure handler the thread is this one: it ends by itself once the handler returns.
    if (thread && NThread::currentThread().get() != thread.get())
        thread->join();
    NLog(kTag, this, kNLogDebug, "stopped sender");
}

void NUDPSender::lingerUntilStopped()
{
    NRecursiveLock lock(m_mutex);
    m_lingering = true;
}

// Blocks until the send queue and the streams are both empty, which means the peer has
// acknowledged everything. idleSeconds limits the time without progress, not the total: with 5
// seconds, a drain that moves something every 4 seconds carries on. The wait gives up m_mutex,
// without which neither the thread nor handleAck could make progress.
int32_t NUDPSender::drain(double idleSeconds)
{
    NRecursiveLock lock(m_mutex);
    m_lingering = true;
    // Anything that moves counts as progress: bytes taken from the streams, acks moving the head.
    auto mark = [&] {
        uint64_t buffered = 0;
        for (auto& stream : m_streams)
            buffered += stream->bufferedBytes();
        return std::make_tuple(buffered, m_bytesTaken, m_sendQueue.size(), m_cumulativeSeq);
    };
    auto last = mark();
    double lastMove = m_clock->now();
    for (;;) {
        // Tested before the ended thread, so that a failure is reported with its own code rather
        // than as cancelled.
        if (m_failure != kNResultOK)
            return m_failure;
        // A thread that ended (cancelled before the close began) sends nothing more.
        if (m_stopping || !m_thread || m_threadEnded)
            return kNResultCancelled;
        auto current = mark();
        if (m_sendQueue.empty() && std::get<0>(current) == 0)
            return kNResultOK;
        double now = m_clock->now();
        if (current != last) {
            last = current;
            lastMove = now;
        } else if (now - lastMove >= idleSeconds) {
            NLog(kTag, this, kNLogDebug, "drain stalled with %d packets unacknowledged", int32_t(m_sendQueue.size()));
            return kNResultTimeout;
        }
        (void)m_clock->wait(m_wake, m_mutex, kDrainLook);
    }
}

bool NUDPSender::isSenderThread()
{
    NRecursiveLock lock(m_mutex);
    return m_thread && NThread::currentThread().get() == m_thread.get();
}

// The rate is one congestion window per smoothed round trip: 64000 bytes at 0.5 seconds give
// 128000 bytes per second and an rtt of 500000 microseconds. Before the first sample neither is
// set, which also avoids dividing by zero.
NNetworkRate NUDPSender::networkRateInfo()
{
    NRecursiveLock lock(m_mutex);
    NNetworkRate rate;
    if (m_srtt > 0) {
        rate.rtt = int64_t(m_srtt * 1000000);
        rate.rate = uint64_t(double(m_cc->cwnd()) / m_srtt);
    }
    for (auto& stream : m_streams)
        rate.queued += stream->bufferedBytes();
    rate.stamp = NUptimeMicroseconds();
    return rate;
}

uint64_t NUDPSender::bytesTaken()
{
    NRecursiveLock lock(m_mutex);
    return m_bytesTaken;
}

uint64_t NUDPSender::segmentSize()
{
    NRecursiveLock lock(m_mutex);
    uint64_t plain = m_packetSize - kNUDPDataHeader;
    // An encrypted payload travels as whole blocks behind a two-byte length and a random byte.
    return m_writeCryptor ? plain / 16 * 16 - 3 : plain;
}

uint64_t NUDPSender::fragmentSize()
{
    NRecursiveLock lock(m_mutex);
    return m_writeCryptor ? (m_packetSize - 10) / 16 * 16 : m_packetSize - kNUDPMessageHeader;
}

int64_t NUDPSender::congestionWindow()
{
    NRecursiveLock lock(m_mutex);
    return m_cc->cwnd();
}

int64_t NUDPSender::slowStartThreshold()
{
    NRecursiveLock lock(m_mutex);
    return m_cc->ssthresh();
}

bool NUDPSender::inRecovery(uint16_t* outRecoveryPoint)
{
    NRecursiveLock lock(m_mutex);
    if (outRecoveryPoint != nullptr)
        *outRecoveryPoint = m_recoveryPoint;
    return m_inRecovery;
}

uint64_t NUDPSender::bytesInFlight()
{
    NRecursiveLock lock(m_mutex);
    return m_bytesInFlight;
}

int64_t NUDPSender::keepAlivesUnanswered()
{
    NRecursiveLock lock(m_mutex);
    return m_keepAliveCount;
}

NUDPSender::Record NUDPSender::takeRecord()
{
    Record record = m_freeRecords.take();
    resetSendState(record.get());
    return record;
}

uint32_t NUDPSender::millisecondsSinceStart(double time) const
{
    return time < 0 ? 0 : uint32_t(int64_t((time - m_startTime) * 1000));
}

// Holds m_mutex for the whole loop except during the wait, so step and what it calls may use the
// sender's state freely. The timers are armed again here only after a round that sent something;
// otherwise the running deadlines stand and can expire.
void NUDPSender::run()
{
    NRecursiveLock lock(m_mutex);
    arm(m_clock->now());
    // The registry cancels every thread at exit before it waits for them: a lingering sender
    // carries on until its close has drained it and stops it, within the close's idle limit.
    while (!m_stopping && (m_lingering || !NThread::isCurrentThreadCancelled())) {
        double now = m_clock->now();
        int64_t sent = 0;
        int32_t failure = step(now, &sent);
        if (failure != kNResultOK) {
            fail(failure, lock);
            return;
        }
        if (m_stopping)
            break;
        if (sent > 0)
            arm(now);
        (void)m_clock->wait(m_wake, m_mutex, sent > 0 ? kBusyPause : kIdlePause);
    }
    // Lets drain give up instead of waiting for a thread that has gone. The failure path above
    // returns earlier, and drain learns of that one through m_failure.
    m_threadEnded = true;
    NCondition::broadcast(m_wake);
}

// Runs the due timers in order, connect, delayed ack, retransmission and keep-alive, and then
// sends what the windows allow. A result other than kNResultOK is final: run passes it to fail and
// the thread ends.
int32_t NUDPSender::step(double now, int64_t* outSent)
{
    if (m_connectPacket && now >= m_nextConnectTime) {
        // Tested before writing, so after the last attempt the peer still has one full interval to
        // answer. A failed connect write is merely logged and uses up an attempt.
        if (m_connectAttempts >= kMaxConnectAttempts) {
            NLog(kTag, this, kNLogDebug, "max connect attempts, failing");
            return kNResultSocketHostDown;
        }
        m_connectPacket->attempt = m_nextTransmission++;
        int32_t result = writePacket(*m_connectPacket);
        if (result == kNResultSocketInProgress)
            NLog(kTag, this, kNLogDebug, "connect write in progress");
        else if (result < 0)
            NLog(kTag, this, kNLogDebug, "connect write fail, EPIC");
        m_nextConnectTime = now + kConnectInterval;
        ++m_connectAttempts;
    }

    // Sends an ack that sendAck held back, once the delay since the previous one is over. If the
    // write does not succeed, m_ackPending stays set and the next pass tries again.
    if (m_ackPending && m_lastAckSentTime >= 0 && now >= m_lastAckSentTime + kAckDelay)
        (void)transmitAck(m_pendingAck.get(), now);

    // No accepted ack came in time. The first unacknowledged data packet goes out again, message
    // fragments in flight are written off as lost, and shiftCheck may tell the peer to skip them.
    // The interval doubles from 1 second: armed at 10, the timer fires at 11, then at 13, then at
    // 17, unless arm resets it in between. Once the interval has reached kMaxRetransmitInterval,
    // the next expiry ends the connection.
    if (m_retransmitDeadline >= 0 && now >= m_retransmitDeadline) {
        if (m_retransmitInterval >= kMaxRetransmitInterval) {
            NLog(kTag, this, kNLogDebug, "fail timer fail, EPIC FAIL");
            return kNResultTimeout;
        }
        m_cc->resetWindow();
        for (auto& packet : m_sendQueue) {
            if (isDataType(packet->type) && !packet->acked) {
                int32_t result = fastRetransmit(packet.get(), now);
                if (result < 0)
                    return result;
                break;
            }
        }
        for (auto& packet : m_sendQueue) {
            if (NUDPPacket::isMessage(packet->type) && packet->inFlight) {
                ++packet->lossCount;
                // Without this the lost fragments would go on filling the window, since sendRound
                // does not send them again.
                leaveFlight(packet.get());
            }
        }
        shiftCheck();
        m_retransmitInterval *= 2;
        m_retransmitDeadline = now + m_retransmitInterval;
    }

    if (m_keepAliveDeadline >= 0 && now >= m_keepAliveDeadline) {
        // Each keep-alive counts when it is tried, even if the carrier was busy. arm clears the
        // count when it finds the send queue empty, as it does after an accepted ack with nothing
        // left to acknowledge.
        if (m_keepAliveCount >= kMaxKeepAlives) {
            NLog(kTag, this, kNLogDebug, "keep alive fail, EPIC FAIL");
            return kNResultTimeout;
        }
        ++m_keepAliveCount;
        m_keepAlive.transmission = m_nextTransmission;
        int32_t result = writePacket(m_keepAlive);
        if (result == kNResultSocketInProgress) {
            NLog(kTag, this, kNLogDebug, "keep alive can't write, in progress");
        } else if (result < 0) {
            // Fails once: the thread ends with it.
            NLog(kTag, this, kNLogDebug, "keep alive send fail, EPIC FAIL");
            return kNResultTimeout;
        } else {
            ++m_nextTransmission;
        }
        m_keepAliveDeadline = now + kKeepAliveInterval;
    }

    int32_t result = sendRound(now, outSent);
    if (result < 0) {
        NLog(kTag, this, kNLogDebug, "sendWindow failure %d", result);
        return result;
    }
    return kNResultOK;
}

// Records the code before waking the waiters, so that drain finds it. The handlers are copied
// under the lock because it is released before they are called. They are not called when the
// sender is being stopped or its thread was cancelled.
void NUDPSender::fail(int32_t code, NRecursiveLock& lock)
{
    m_failure = code;
    NCondition::broadcast(m_wake);
    bool stopping = m_stopping;
    std::vector<NSmartPtr<FailureHandler>> handlers = m_failureHandlers;
    // The handlers take the socket's lock: calling them with the sender's held would invert the
    // socket-then-sender order of every other path.
    lock.unlock();
    if (stopping || NThread::isCurrentThreadCancelled())
        return;
    for (auto& handler : handlers)
        handler->perform(code);
}

// Runs one of two timers: retransmission while packets await an ack, keep-alive while the queue is
// empty. Both start afresh from now, and the doubled retransmission interval falls back to 1
// second.
void NUDPSender::arm(double now)
{
    m_keepAliveDeadline = -1;
    if (!m_sendQueue.empty()) {
        m_retransmitInterval = 1.0;
        m_retransmitDeadline = now + 1.0;
    } else {
        m_keepAliveCount = 0;
        m_keepAliveDeadline = now + kKeepAliveInterval;
        m_retransmitDeadline = -1;
    }
}

// Sends queued packets that are not in flight first, which are new fragments and data to be
// repeated, and takes new stream bytes with the room that remains. The smaller of congestion
// window and peer window is the limit.
int32_t NUDPSender::sendRound(double now, int64_t* outSent)
{
    *outSent = 0;
    // A peer window of zero still lets one segment's worth out, so that there is something for the
    // peer to acknowledge and its next ack can announce a larger window.
    uint64_t window = m_peerWindow == 0 ? segmentSize() : m_peerWindow;
    uint64_t limit = std::min(uint64_t(std::max<int64_t>(m_cc->cwnd(), 0)), window);
    // Tested before a packet is sent, not after, so the last one may overshoot: with a limit of
    // 3000 and 2900 in flight, a packet of 1400 still goes and makes 4300.
    auto roomLeft = [&] { return m_bytesInFlight < limit && *outSent < kMaxPacketsPerRound; };

    for (auto& record : m_sendQueue) {
        if (!roomLeft())
            break;
        NUDPPacket* packet = record.get();
        if (packet->acked || packet->inFlight)
            continue;
        if (!isDataType(packet->type) && packet->lossCount > 0)
            continue; // lost message fragments are never resent
        int32_t result = sendQueued(packet, now);
        if (result == kNResultSocketInProgress)
            continue;
        if (result < 0)
            return result;
        ++*outSent;
    }

    while (roomLeft()) {
        NUDPPacket* packet = nextDataPacket();
        if (packet == nullptr)
            break;
        int32_t result = sendQueued(packet, now);
        // The carrier is full: the packet waits in the queue, and the streams keep the rest.
        if (result == kNResultSocketInProgress)
            break;
        if (result < 0)
            return result;
        ++*outSent;
    }
    return kNResultOK;
}

// Fills a record from the next stream that has bytes and appends it to the send queue. Null means
// that no stream had anything to give.
NUDPPacket* NUDPSender::nextDataPacket()
{
    size_t count = m_streams.size();
    if (count == 0)
        return nullptr;
    // Taken before a source is known because the stream writes straight into the payload; it goes
    // back to the pool if nothing was found.
    Record record = takeRecord();
    uint64_t segment = segmentSize();
    NUDPDestStream* source = nullptr;
    uint64_t taken = 0;
    // Streams of high priority first, then all of them, each round-robin from where it stopped.
    for (int pass = 0; pass < 2 && source == nullptr; ++pass) {
        uint64_t& index = pass == 0 ? m_priorityIndex : m_normalIndex;
        for (size_t look = 0; look < count; ++look) {
            if (index >= count)
                index = 0;
            NUDPDestStream* stream = m_streams[index].get();
            // Advanced before the stream is tried, so the next call begins after the one served
            // now. With three streams and index 2, the third is tried and the search then wraps to
            // the first.
            ++index;
            if (pass == 0 && stream->priority() < kPriorityStreams)
                continue;
            stream->take(record->payload, segment, &taken);
            if (taken > 0) {
                source = stream;
                break;
            }
        }
    }
    if (source == nullptr) {
        m_freeRecords.recycle(std::move(record));
        return nullptr;
    }
    record->type = kNUDPData;
    record->channel = uint16_t(source->channel() & 0xff);
    // Numbered only once bytes are in hand. A number given out without a packet would leave a gap,
    // and queue indexes would no longer match sequence distances.
    record->seq = m_nextSeq++;
    record->payloadLength = uint32_t(taken);
    m_bytesTaken += taken;
    m_sendQueue.push_back(std::move(record));
    return m_sendQueue.back().get();
}

int32_t NUDPSender::sendQueued(NUDPPacket* packet, double now)
{
    // Each successful write takes a new transmission number, repeats included, so an ack that
    // echoes it points to one write and not just to the packet. When the carrier is busy the
    // number is not used up and the next write takes it.
    packet->transmission = m_nextTransmission;
    int32_t result = writePacket(*packet);
    if (result == kNResultSocketInProgress)
        return result;
    if (result < 0) {
        NLog(kTag, this, kNLogDebug, "write packet fail %d", result);
        return result;
    }
    packet->lastSendTime = now;
    ++m_nextTransmission;
    // A packet already in flight must not be added again, or the totals would never come back to
    // zero.
    if (!packet->inFlight) {
        packet->inFlight = true;
        m_bytesInFlight += packet->payloadLength;
        ++m_packetsInFlight;
    }
    return kNResultOK;
}

// Writes a data packet again at once, without asking whether the window has room. A busy carrier
// is no error here: the packet leaves flight and sendRound picks it up from the queue.
int32_t NUDPSender::fastRetransmit(NUDPPacket* packet, double now)
{
    packet->transmission = m_nextTransmission;
    int32_t result = writePacket(*packet);
    if (result == kNResultSocketInProgress) {
        NLog(kTag, this, kNLogDebug, "can't send FR now, postponing");
        // Out of the totals, so that the next round sends it.
        leaveFlight(packet);
        return kNResultOK;
    }
    if (result < 0) {
        NLog(kTag, this, kNLogDebug, "send FR failed %d", result);
        return result;
    }
    if (!packet->inFlight) {
        packet->inFlight = true;
        m_bytesInFlight += packet->payloadLength;
        ++m_packetsInFlight;
    }
    packet->lastSendTime = now;
    ++m_nextTransmission;
    return kNResultOK;
}

// Encodes the packet, encrypted while a cryptor is set, and hands it to the carrier. A busy socket
// and a full buffer both come back as kNResultSocketInProgress, the one result that callers treat
// as try again later; negative results otherwise mean failure.
int32_t NUDPSender::writePacket(const NUDPPacket& packet)
{
    uint8_t buffer[kNUDPMaxDatagram];
    size_t length = 0;
    int32_t result = m_writeCryptor ? NUDPPacket::packetizeEncrypted(packet, buffer, &length, m_writeCryptor)
                                    : NUDPPacket::packetize(packet, buffer, &length);
    if (result < 0) {
        NLog(kTag, this, kNLogDebug, "packetize %d error %d", int32_t(packet.type), result);
        return result;
    }
    uint64_t sent = 0;
    result = m_udpSocket->send(buffer, length, &sent, m_peer);
    if (result == kNResultSocketInProgress || result == kNResultBufferFull) {
        NLog(kTag, this, kNLogDebug, "in progress");
        return kNResultSocketInProgress;
    }
    if (result == kNResultNoPermission) {
        // A local packet filter dropped the datagram: to the connection that is loss, not a failure.
        NLog(kTag, this, kNLogDebug, "write UDP dropped by a filter, sz %d", int32_t(length));
        // Reported as sent, so the packet is counted in flight and the usual loss handling deals
        // with it.
        return kNResultOK;
    }
    if (result < 0)
        NLog(kTag, this, kNLogDebug, "failed write UDP %d sz %d target %N", result, int32_t(length), m_peer.get());
    return result;
}

// Keeps one pending record that a newer ack overwrites, which loses nothing because an ack
// describes the whole receiving state. afterRead marks an ack made because the reader freed space:
// it does not count as an arrival, and its ranges do not force it out at once.
int32_t NUDPSender::sendAck(const NUDPPacket& ack, bool emptyPayload, bool afterRead)
{
    NRecursiveLock lock(m_mutex);
    double now = m_clock->now();
    if (!afterRead)
        m_lastArrivalTime = now;
    if (!m_pendingAck)
        m_pendingAck = takeRecord();
    NUDPPacket* pending = m_pendingAck.get();
    pending->copyFrom(ack);
    pending->receivedAt = millisecondsSinceStart(m_lastArrivalTime);
    // Goes out now if it is the first ack, the delay has passed, the peer's packets have advanced
    // by three, an arrival left a gap, or a keep-alive wants its answer. With 20 acknowledged
    // last, 22 waits and 23 is sent.
    bool sendNow = m_lastAckSentTime < 0 || now >= m_lastAckSentTime + kAckDelay
        || NUDPPacket::forwardDistance(ack.seq, m_lastAckSentSeq) >= 3 || (ack.payloadLength > 0 && !afterRead)
        || emptyPayload;
    if (!sendNow) {
        m_ackPending = true;
        return kNResultOK;
    }
    int32_t result = transmitAck(pending, now);
    if (result == kNResultSocketInProgress) {
        NLog(kTag, this, kNLogDebug, "can't send ack now, in progress, pending");
        return kNResultOK;
    }
    return result;
}

int32_t NUDPSender::transmitAck(NUDPPacket* ack, double now)
{
    // Stamped at the actual write, so that sentAt minus receivedAt is the time the ack was held
    // back, which the other side takes off its round-trip sample.
    ack->sentAt = millisecondsSinceStart(now);
    int32_t result = writePacket(*ack);
    if (result == kNResultSocketInProgress) {
        NLog(kTag, this, kNLogDebug, "in progress on ack");
        m_ackPending = true;
        return result;
    }
    if (result < 0)
        return result;
    // Cleared only after a successful write, which leaves a failed ack pending for step. An ack
    // uses no transmission number of its own, as that field carries the echo.
    m_ackPending = false;
    m_lastAckSentSeq = ack->seq;
    m_lastAckSentTime = now;
    return kNResultOK;
}

// Safe to repeat for the same packet, since the flag is tested first. The subtractions are capped
// at the totals, because an unsigned value going below zero would wrap and close the window for
// good.
void NUDPSender::leaveFlight(NUDPPacket* packet)
{
    if (!packet->inFlight)
        return;
    packet->inFlight = false;
    m_bytesInFlight -= std::min<uint64_t>(m_bytesInFlight, packet->payloadLength);
    m_packetsInFlight -= std::min<uint64_t>(m_packetsInFlight, 1);
}

// Per ack, the first lost data packet is written again immediately; the flag shared through
// retransmitted holds back the others until the next round.
void NUDPSender::declareLost(NUDPPacket* packet, double now, bool* retransmitted)
{
    ++packet->lossCount;
    if (isDataType(packet->type) && !*retransmitted) {
        *retransmitted = true;
        (void)fastRetransmit(packet, now);
        return;
    }
    // Lost data goes out again with a later round; lost fragments never do.
    leaveFlight(packet);
}

void NUDPSender::updateRoundTrip(double sample)
{
    if (!(sample > 0))
        return;
    constexpr double alpha = 0.125;
    constexpr double beta = 0.25;
    if (m_srtt == 0) {
        m_srtt = sample;
        m_rttvar = sample / 2;
    } else {
        // Computed before m_srtt changes, as the deviation is measured against the old average.
        m_rttvar = (1 - beta) * m_rttvar + beta * std::fabs(m_srtt - sample);
        m_srtt = (1 - alpha) * m_srtt + alpha * sample;
    }
    m_rto = m_srtt + 4 * m_rttvar;
}

// Processes an ack in stages that depend on their order: pop what is covered, check the ranges,
// mark them, find losses, then adjust round trip, recovery and congestion control. Marking must
// come before loss detection, or packets that a later range confirms would be declared lost.
void NUDPSender::handleAck(const NUDPPacket& ack)
{
    NRecursiveLock lock(m_mutex);
    double now = m_clock->now();
    uint16_t echoed = ack.transmission;
    // Acks that echo an older write than one already seen are dropped whole, window included. An
    // equal number passes, because an ack sent after a read repeats the last echo with a larger
    // window.
    if (NUDPPacket::compareSequence(echoed, m_cumulativeTransmission) < 0) {
        NLog(kTag, this, kNLogDebug, "dropping unordered loss %d, cum ts %d", int32_t(echoed),
            int32_t(m_cumulativeTransmission));
        return;
    }
    m_peerWindow = ack.window;
    // Both stamps come from the peer's clock, so their difference needs no common time: 1500 and
    // 1540 give 0.04 seconds, the time the peer held the ack.
    double ackDelay = (double(ack.sentAt) - double(ack.receivedAt)) / 1000.0;

    // The cumulative part: everything up to the ack's seq has arrived.
    m_cumulativeSeq = ack.seq;
    m_cumulativeTransmission = echoed;
    uint64_t ackedBytes = 0;
    double sample = -1;
    while (!m_sendQueue.empty() && NUDPPacket::compareSequence(m_sendQueue.front()->seq, ack.seq) <= 0) {
        Record packet = std::move(m_sendQueue.front());
        m_sendQueue.pop_front();
        bool wasInFlight = packet->inFlight;
        leaveFlight(packet.get());
        // Data that an earlier range confirmed is left out, as its bytes were counted when the
        // range was marked.
        if (isDataType(packet->type) ? !packet->acked && wasInFlight
                                     : wasInFlight && (packet->acked || packet->lossCount == 0))
            ackedBytes += packet->payloadLength;
        // Only the packet whose latest write is the one echoed gives a sample. After a repeat, an
        // ack for the earlier write no longer matches and cannot distort the measurement.
        if (packet->transmission == echoed && packet->lastSendTime >= 0)
            sample = now - packet->lastSendTime - ackDelay;
        m_freeRecords.recycle(std::move(packet));
    }

    // The ranges beyond it, checked whole before anything is marked: a broken ack changes nothing more.
    uint32_t remainder = ack.payloadLength % 4;
    // Two or three bytes left over mean a run with a first number but no complete last one. A
    // single extra byte is ignored by the division: 9 bytes hold two runs.
    if (remainder >= 2) {
        NLog(kTag, this, kNLogDebug, "uneven indexes, broken packet, failing");
        NLog(kTag, this, kNLogDebug, "bad ack packet, skipping");
        return;
    }
    uint32_t runs = ack.payloadLength / 4;
    uint16_t previousEnd = ack.seq;
    for (uint32_t run = 0; run < runs; ++run) {
        uint16_t first = NUDPWire::get16(ack.payload + run * 4);
        uint16_t last = NUDPWire::get16(ack.payload + run * 4 + 2);
        if (m_sendQueue.empty()) {
            NLog(kTag, this, kNLogDebug, "queue empty, failing");
            NLog(kTag, this, kNLogDebug, "bad ack packet, skipping");
            return;
        }
        uint16_t head = m_sendQueue.front()->seq;
        // Indexes follow from sequence distances: with the head at 12, the run 14-15 covers
        // indexes 2 to 3. The loops below rely on these checks and do not test the bounds again.
        size_t index = NUDPPacket::forwardDistance(first, head);
        size_t end = index + NUDPPacket::forwardDistance(last, first);
        // Runs lie beyond the cumulative point, in order, inside what was sent.
        if (NUDPPacket::compareSequence(first, previousEnd) <= 0 || NUDPPacket::compareSequence(last, first) < 0
            || end >= m_sendQueue.size() || NUDPPacket::forwardDistance(uint16_t(previousEnd + 1), head) > index) {
            NLog(kTag, this, kNLogDebug, "bad ack packet index, failing");
            NLog(kTag, this, kNLogDebug, "bad ack packet, skipping");
            return;
        }
        previousEnd = last;
    }

    uint16_t highestAcked = 0;
    bool anyRangeAcked = false;
    double rangeSample = -1;
    for (uint32_t run = 0; run < runs; ++run) {
        uint16_t first = NUDPWire::get16(ack.payload + run * 4);
        uint16_t last = NUDPWire::get16(ack.payload + run * 4 + 2);
        size_t index = NUDPPacket::forwardDistance(first, m_sendQueue.front()->seq);
        size_t end = index + NUDPPacket::forwardDistance(last, first);
        for (size_t at = index; at <= end; ++at) {
            NUDPPacket* packet = m_sendQueue[at].get();
            if (packet->acked)
                continue;
            packet->acked = true;
            leaveFlight(packet);
            ackedBytes += packet->payloadLength;
            // The range sample comes from the highest number newly confirmed here, and it counts
            // only if that packet's latest write is the echoed one. When valid, it replaces the
            // sample of the cumulative part.
            if (!anyRangeAcked || NUDPPacket::compareSequence(packet->seq, highestAcked) > 0) {
                anyRangeAcked = true;
                highestAcked = packet->seq;
                rangeSample = packet->transmission == echoed && packet->lastSendTime >= 0
                    ? now - packet->lastSendTime - ackDelay
                    : -1;
            }
        }
    }
    if (rangeSample > 0)
        sample = rangeSample;

    // Losses: what lies in the holes and was sent before the echoed packet, and whatever is still
    // in flight from before it.
    uint64_t lostCount = 0;
    uint16_t highLoss = ack.seq;
    bool retransmitted = false;
    // Counts a packet towards lostCount the first time it is lost, so repeated reports of the same
    // hole do not look like new losses, and keeps the highest lost number as a possible recovery
    // point.
    auto lose = [&](NUDPPacket* packet) {
        if (packet->lossCount == 0)
            ++lostCount;
        if (NUDPPacket::compareSequence(packet->seq, highLoss) > 0)
            highLoss = packet->seq;
        declareLost(packet, now, &retransmitted);
    };
    // Example: with seq 11, one run 14-15 and echo 40, packets 12 and 13 are lost if they were
    // last written before 40. If 12 was already repeated as 41, it is spared, since that copy may
    // still be on its way.
    previousEnd = ack.seq;
    for (uint32_t run = 0; run < runs; ++run) {
        uint16_t first = NUDPWire::get16(ack.payload + run * 4);
        uint16_t last = NUDPWire::get16(ack.payload + run * 4 + 2);
        uint16_t head = m_sendQueue.front()->seq;
        size_t from = NUDPPacket::forwardDistance(uint16_t(previousEnd + 1), head);
        size_t to = NUDPPacket::forwardDistance(first, head);
        for (size_t at = from; at < to; ++at) {
            NUDPPacket* packet = m_sendQueue[at].get();
            if (!packet->acked && NUDPPacket::compareSequence(packet->transmission, echoed) < 0)
                lose(packet);
        }
        if (to > from && NUDPPacket::compareSequence(uint16_t(first - 1), highLoss) > 0)
            highLoss = uint16_t(first - 1);
        previousEnd = last;
    }
    // Catches packets beyond the last run as well. Losses from the loop above do not count twice:
    // they have either left flight or carry a newer transmission number.
    for (auto& record : m_sendQueue) {
        NUDPPacket* packet = record.get();
        if (packet->inFlight && !packet->acked && NUDPPacket::compareSequence(packet->transmission, echoed) < 0)
            lose(packet);
    }

    updateRoundTrip(sample);

    // Recovery ends once the cumulative point reaches the highest number lost when it began.
    if (m_inRecovery && NUDPPacket::compareSequence(m_recoveryPoint, ack.seq) <= 0) {
        m_inRecovery = false;
        m_cc->resetAccumulator();
    }
    if (m_inRecovery) {
        if (lostCount > 0)
            shiftCheck();
    } else if (lostCount > 0) {
        // One to four new losses start recovery, during which further losses are not reported to
        // m_cc, so one burst is reported once. With five or more, recovery is not entered, and the
        // next ack with new losses reports again.
        if (lostCount < 5) {
            m_inRecovery = true;
            m_recoveryPoint = highLoss;
        }
        m_cc->onLoss(lostCount);
        shiftCheck();
    } else {
        m_cc->onAck(ackedBytes, m_bytesInFlight, m_srtt, now);
    }
    // The peer waits at a fragment it will never get: tell it again to skip.
    if (!m_sendQueue.empty() && NUDPPacket::isMessage(m_sendQueue.front()->type) && m_sendQueue.front()->lossCount > 0)
        shiftCheck();

    arm(now);
    NCondition::broadcast(m_wake);
}

// Looks from the head of the queue for lost message fragments and tells the peer the last number
// it may stop waiting for. One lost fragment spoils its message, so the rest is given up too: with
// 12 first and lost, 13 middle, 14 last and unacknowledged data at 15, the peer is told to skip to
// 14.
void NUDPSender::shiftCheck()
{
    bool inside = false;
    bool found = false;
    uint16_t candidate = m_cumulativeSeq;
    for (auto& record : m_sendQueue) {
        NUDPPacket* packet = record.get();
        // Skipping past stream data the peer still lacks would lose it for good.
        if (isDataType(packet->type) && !packet->acked)
            break;
        if (!NUDPPacket::isMessage(packet->type))
            continue;
        if (inside) {
            // Marks the remaining fragments as lost, so that sendRound does not spend window on a
            // message that cannot be completed. Fragments of one message are neighbours in the
            // queue, so no channel needs comparing.
            ++packet->lossCount;
            if (packet->type == kNUDPMessageLast) {
                inside = false;
                candidate = packet->seq;
                found = true;
            }
        } else if (packet->lossCount > 0) {
            // A middle fragment also opens the run, since the head of its message may have left
            // the queue after an earlier skip.
            if (packet->type == kNUDPMessageFirst || packet->type == kNUDPMessageMiddle)
                inside = true;
            candidate = packet->seq;
            found = true;
        }
    }
    if (!found || NUDPPacket::compareSequence(candidate, m_cumulativeSeq) <= 0)
        return;
    NLog(kTag, this, kNLogDebug, "sending shiftseq %d", int32_t(candidate));
    // The shift packet is not queued or repeated by itself. If it gets lost, the next
    // retransmission timeout, or an ack that still finds a lost fragment at the head, sends
    // another.
    NUDPPacket shift;
    shift.type = kNUDPShiftSequence;
    shift.skipTo = candidate;
    shift.transmission = m_nextTransmission;
    if (writePacket(shift) == kNResultOK)
        ++m_nextTransmission;
}
