#include "net/NSocketNUDP.h"

#include <algorithm>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/text/NString.h"
#include "net/NUDPDestStream.h"
#include "net/NUDPPacket.h"
#include "net/NUDPRecvQueue.h"
#include "net/NUDPSender.h"

namespace {

constexpr const char* kTag = "NSocketNUDP";

NSmartPtr<NSocketEndpoint> copyEndpoint(const NSocketEndpoint* endpoint)
{
    NSmartPtr<NObject> copy = endpoint != nullptr ? endpoint->copy() : nullptr;
    return queryInterfaceAs<NSocketEndpoint>(copy.get());
}

} // namespace

NSocketNUDP::NSocketNUDP(NSocket* udpSocket)
    : m_udpSocket(udpSocket)
    , m_recvQueue(nMake<NUDPRecvQueue>(kPacketSize, kReceiveWindow))
{
    if (m_udpSocket)
        (void)m_udpSocket->setSendBufferSize(kCarrierSendBuffer);
}

NSocketNUDP::~NSocketNUDP()
{
    (void)closeConnection(false);
}

NSmartPtr<NSocketNUDP> NSocketNUDP::create(uint32_t family)
{
    NSmartPtr<NSocket> carrier = NSocket::createUDP(family);
    return carrier ? nMake<NSocketNUDP>(carrier) : nullptr;
}

NSmartPtr<NSocketNUDP> NSocketNUDP::createBound(const NSocketEndpoint* local)
{
    NSmartPtr<NSocket> carrier = NSocket::createBoundUDP(local);
    return carrier ? nMake<NSocketNUDP>(carrier) : nullptr;
}

NSmartPtr<NSocketNUDP> NSocketNUDP::createWithSocket(NSocket* udpSocket)
{
    return udpSocket != nullptr ? nMake<NSocketNUDP>(udpSocket) : nullptr;
}

void NSocketNUDP::setClock(MNUDPClock* clock)
{
    NRecursiveLock lock(m_mutex);
    m_clock = clock;
}

int32_t NSocketNUDP::enableReadEncryption(const NData* key)
{
    NLog(kTag, this, kNLogDebug, "enabling read encryption");
    NRecursiveLock lock(m_mutex);
    if (key != nullptr && key->length() < 16)
        return kNResultInvalidArguments;
    // A listening socket hands its keys to every connection it accepts from now on.
    m_readKey = const_cast<NData*>(key);
    return m_recvQueue->setKey(key);
}

int32_t NSocketNUDP::enableWriteEncryption(const NData* key)
{
    NLog(kTag, this, kNLogDebug, "enabling write encryption");
    NRecursiveLock lock(m_mutex);
    if (key != nullptr && key->length() < 16)
        return kNResultInvalidArguments;
    m_writeKey = const_cast<NData*>(key);
    return m_sender ? m_sender->setKey(key) : kNResultOK;
}

int32_t NSocketNUDP::state() const
{
    NRecursiveLock lock(m_mutex);
    return m_state;
}

NSmartPtr<NUDPSender> NSocketNUDP::sender() const
{
    NRecursiveLock lock(m_mutex);
    return m_sender;
}

NSmartPtr<NString> NSocketNUDP::description() const
{
    return NString::stringWithUTF8String(kClassName);
}

int32_t NSocketNUDP::bind(const NSocketEndpoint*)
{
    return kNResultNotImplemented;
}

void NSocketNUDP::makeSender(uint64_t peerWindow)
{
    m_sender = nMake<NUDPSender>(m_udpSocket, m_peer, kPacketSize, peerWindow, m_clock);
    m_sender->addFailureHandler(NSelectorMake(this, &NSocketNUDP::senderFailed));
    if (m_writeKey)
        (void)m_sender->setKey(m_writeKey);
    m_defaultStream = m_sender->openChannel(0, m_writeCondition, kStreamCapacity);
    m_sender->start();
}

int32_t NSocketNUDP::connect(const NSocketEndpoint* endpoint)
{
    NSmartPtr<NUDPReceiver> receiver;
    NSmartPtr<NSocketEndpoint> peer;
    {
        NRecursiveLock lock(m_mutex);
        if (m_state != kIdle || m_destroyed)
            return kNResultFail;
        if (endpoint == nullptr || !m_udpSocket)
            return kNResultInvalidArguments;
        m_state = kConnecting;
        m_peer = copyEndpoint(endpoint);
        makeSender(kReceiveWindow);
        m_receiver = nMake<NUDPReceiver>(m_udpSocket, kPacketSize);
        receiver = m_receiver;
        peer = m_peer;
    }
    // The receiver's lock comes before the socket's: it is not taken with the socket's held.
    receiver->addTarget(this, peer);
    receiver->start();
    NRecursiveLock lock(m_mutex);
    if (m_destroyed) {
        // Closed meanwhile, perhaps before the target was added.
        lock.unlock();
        receiver->removeTarget(this);
        return kNResultCancelled;
    }
    m_sender->connect(m_recvQueue->freeSpace());
    return kNResultSocketInProgress;
}

int32_t NSocketNUDP::listen(int32_t backlog)
{
    NSmartPtr<NUDPReceiver> receiver;
    {
        NRecursiveLock lock(m_mutex);
        if (m_state != kIdle || m_destroyed || !m_udpSocket)
            return kNResultFail;
        m_backlog = backlog > 0 ? backlog : kDefaultBacklog;
        m_state = kListening;
        m_receiver = nMake<NUDPReceiver>(m_udpSocket, kPacketSize);
        receiver = m_receiver;
        m_pendingAccepts.clear();
    }
    receiver->setListener(this);
    receiver->start();
    NRecursiveLock lock(m_mutex);
    if (m_destroyed) {
        lock.unlock();
        receiver->setListener(nullptr);
        return kNResultCancelled;
    }
    return kNResultOK;
}

int32_t NSocketNUDP::accept(NSmartPtr<NSocket>* outSocket)
{
    NRecursiveLock lock(m_mutex);
    if (m_state != kListening || m_pendingAccepts.empty() || outSocket == nullptr)
        return kNResultFail;
    *outSocket = m_pendingAccepts.front();
    m_pendingAccepts.erase(m_pendingAccepts.begin());
    return kNResultOK;
}

int32_t NSocketNUDP::receiveFrom(void* buffer, uint64_t length, uint64_t* outReceived, NSmartPtr<NSocketEndpoint>*)
{
    return readChannel(nullptr, buffer, length, outReceived);
}

int32_t NSocketNUDP::sendTo(const void* buffer, uint64_t length, uint64_t* outSent, const NSocketEndpoint*)
{
    NSmartPtr<NUDPDestStream> stream;
    {
        NRecursiveLock lock(m_mutex);
        if (outSent != nullptr)
            *outSent = 0;
        if (m_state == kFailed)
            return m_error;
        if (m_state != kConnected || m_destroyed || m_closingInBackground)
            return kNResultFail;
        if (m_defaultStream->hasRoom() != kNResultOK)
            return kNResultSocketInProgress;
        stream = m_defaultStream;
    }
    // The stream's own lock suffices, and the sender takes from it without the socket's.
    (void)stream->write(buffer, length);
    if (outSent != nullptr)
        *outSent = length;
    return kNResultOK;
}

int32_t NSocketNUDP::receive(void*, uint64_t, uint64_t*, NSmartPtr<NSocketEndpoint>*)
{
    return kNResultNotImplemented;
}

int32_t NSocketNUDP::send(const void*, uint64_t, uint64_t*, const NSocketEndpoint*)
{
    return kNResultNotImplemented;
}

bool NSocketNUDP::readableLocked()
{
    // A peer that has left may leave bytes behind that were not read yet.
    return (m_state == kConnected || (m_state == kClosed && !m_destroyed)) && m_recvQueue->hasReadable();
}

int32_t NSocketNUDP::peerEndLocked()
{
    if (!m_recvQueue->hasUnreadData())
        return kNResultEOF;
    NLog(kTag, this, kNLogDebug, "peer left with stream data missing");
    return kNResultSocketResetByPeer;
}

int32_t NSocketNUDP::pollConnectWithTimeout(double seconds)
{
    return pollWriteWithTimeout(seconds);
}

// Asks `answer` (true when it set the result) now and after each signal of the condition, until the
// time is up (negative: no limit); then the result is `none`. Broadcasts for other reasons do not end
// the wait early. The caller holds the mutex.
namespace {

template <class Answer>
int32_t waitForAnswer(NCondition* condition, NRecursiveMutex& mutex, double seconds, int32_t none, Answer answer)
{
    int32_t result = none;
    if (answer(&result))
        return result;
    if (!(seconds > 0) && seconds >= 0)
        return none;
    double deadline = NMonotonicSeconds() + seconds;
    for (;;) {
        double remaining = seconds < 0 ? -1 : deadline - NMonotonicSeconds();
        if (seconds >= 0 && remaining <= 0)
            return none;
        (void)NCondition::wait(condition, mutex, remaining);
        if (answer(&result))
            return result;
    }
}

} // namespace

int32_t NSocketNUDP::pollReadWithTimeout(double seconds)
{
    NRecursiveLock lock(m_mutex);
    // 1 answered, with *result; 0 keep waiting.
    auto answer = [&](int32_t* result) {
        if (m_destroyed || m_closingInBackground) {
            *result = kNResultCancelled;
        } else if (readableLocked()) {
            *result = kNResultOK;
        } else if (m_state == kClosed) {
            *result = peerEndLocked();
        } else if (m_state == kListening && !m_pendingAccepts.empty()) {
            *result = kNResultOK;
        } else if (m_state == kFailed) {
            NLog(kTag, this, kNLogDebug, "pollReadWithTimeout: error state, failing");
            *result = m_error;
        } else if (m_state == kIdle) {
            NLog(kTag, this, kNLogDebug, "pollReadWithTimeout: state %d, failing", m_state);
            *result = kNResultFail;
        } else {
            return false;
        }
        return true;
    };
    return waitForAnswer(m_readCondition, m_mutex, seconds, kNResultSocketEmpty, answer);
}

int32_t NSocketNUDP::pollWriteWithTimeout(double seconds)
{
    NRecursiveLock lock(m_mutex);
    auto answer = [&](int32_t* result) {
        if (m_destroyed || m_closingInBackground) {
            *result = kNResultCancelled;
        } else if (m_state == kClosed) {
            *result = kNResultEOF;
        } else if (m_state == kConnected) {
            *result = m_defaultStream->hasRoom();
            return *result != kNResultSocketInProgress;
        } else if (m_state == kFailed) {
            *result = m_error;
        } else if (m_state != kConnecting) {
            NLog(kTag, this, kNLogDebug, "pollWriteWithTimeout: state %d, failing", m_state);
            *result = kNResultFail;
        } else {
            return false;
        }
        return true;
    };
    return waitForAnswer(m_writeCondition, m_mutex, seconds, kNResultSocketInProgress, answer);
}

int32_t NSocketNUDP::pollReadWriteWithTimeout(bool*, bool*, double)
{
    return kNResultFail;
}

int32_t NSocketNUDP::pollEvents(int32_t mask)
{
    int32_t events = 0;
    if (mask & kNRunLoopEventRead) {
        int32_t result = pollReadWithTimeout(0);
        if (result == kNResultEOF) {
            events |= kNRunLoopEventEnd;
        } else if (result == kNResultOK) {
            events |= kNRunLoopEventRead;
        } else if (result != kNResultSocketEmpty) {
            NLog(kTag, this, kNLogDebug, "NSocketNUDP::pollEvents read error %d", result);
            events |= kNRunLoopEventError;
        }
    }
    if (mask & kNRunLoopEventWrite) {
        int32_t result = pollWriteWithTimeout(0);
        if (result == kNResultEOF) {
            events |= kNRunLoopEventEnd;
        } else if (result == kNResultOK) {
            events |= kNRunLoopEventWrite;
        } else if (result != kNResultSocketInProgress) {
            NLog(kTag, this, kNLogDebug, "NSocketNUDP::pollEvents write error %d", result);
            events |= kNRunLoopEventError;
        }
    }
    return events;
}

int32_t NSocketNUDP::poll(int32_t eventKind)
{
    return pollEvents(eventKind == kNRunLoopKindWrite ? kNRunLoopEventWrite : kNRunLoopEventRead);
}

NSmartPtr<NSocketEndpoint> NSocketNUDP::localEndpoint()
{
    return m_udpSocket ? m_udpSocket->localEndpoint() : nullptr;
}

NSmartPtr<NSocketEndpoint> NSocketNUDP::peerEndpoint()
{
    NRecursiveLock lock(m_mutex);
    return m_peer;
}

int32_t NSocketNUDP::nativeHandle() const
{
    return m_udpSocket ? m_udpSocket->nativeHandle() : -1;
}

int64_t NSocketNUDP::totalBytesWritten() const
{
    NRecursiveLock lock(m_mutex);
    return int64_t(m_sender ? m_sender->bytesTaken() : m_bytesTakenBySender);
}

void NSocketNUDP::setClosesInBackground(bool inBackground)
{
    NRecursiveLock lock(m_mutex);
    m_closesInBackground = inBackground;
}

int32_t NSocketNUDP::close()
{
    {
        NRecursiveLock lock(m_mutex);
        // Only a connection has acks to wait for; anything else closes at once as before.
        if (m_closesInBackground && m_state == kConnected && !m_destroyed) {
            if (m_closingInBackground)
                return kNResultOK;
            // Closed for its users at once: their waits end as for a close that has finished.
            m_closingInBackground = true;
            // The program may reach its exit before the closer has begun to drain.
            m_sender->lingerUntilStopped();
            NCondition::broadcast(m_readCondition);
            NCondition::broadcast(m_writeCondition);
        } else {
            lock.unlock();
            return closeConnection(true);
        }
    }
    // Registered, like the sender: a close under way is awaited at exit, within the idle limit.
    NSmartPtr<NSocketNUDP> self(this);
    NSmartPtr<NThread> closer = NThread::threadWithSelector(
        NSelector::withFunction([self] { (void)self->closeConnection(true); }).get(), "NUDPClose", true);
    closer->start();
    performWakeList();
    return kNResultOK;
}

int32_t NSocketNUDP::closeConnection(bool linger)
{
    // While the peer acknowledges what is outstanding the socket stays connected, so that its acks
    // still reach the sender. Without the socket's lock: the acks take it.
    bool delivered = true;
    NSmartPtr<NUDPSender> draining;
    {
        NRecursiveLock lock(m_mutex);
        if (m_destroyed)
            return kNResultOK;
        if (m_state == kConnected)
            draining = m_sender;
    }
    if (draining) {
        int32_t drained = draining->drain(linger && !draining->isSenderThread() ? kCloseIdleLimit : 0);
        delivered = drained == kNResultOK;
        if (!delivered)
            NLog(kTag, this, kNLogDebug, "close with data unacknowledged (%d): no disconnect", drained);
    }
    int32_t previous = kIdle;
    NSmartPtr<NUDPSender> sender;
    NSmartPtr<NUDPReceiver> receiver;
    NSmartPtr<NSocketEndpoint> peer;
    std::vector<NSmartPtr<NSocketNUDP>> pending;
    {
        NRecursiveLock lock(m_mutex);
        if (m_destroyed)
            return kNResultOK;
        NLog(kTag, this, kNLogDebug, "%p destroy begin", static_cast<const void*>(this));
        m_destroyed = true;
        NCondition::broadcast(m_readCondition);
        NCondition::broadcast(m_writeCondition);
        previous = m_state;
        m_state = kClosed;
        sender = m_sender;
        receiver = m_receiver;
        peer = m_peer;
        pending.swap(m_pendingAccepts);
    }
    // Outside the lock: the receiver may be dispatching to this socket, the sender reporting to it.
    if (receiver) {
        if (previous == kListening)
            receiver->setListener(nullptr);
        else
            receiver->removeTarget(this);
    }
    if (sender) {
        sender->stop();
        NRecursiveLock lock(m_mutex);
        m_bytesTakenBySender = sender->bytesTaken();
    }
    if (previous == kConnected && peer) {
        // A disconnect ends the peer's stream cleanly: only once it has everything. Sent twice, as
        // a lost one would leave the peer waiting minutes for our silence.
        if (delivered) {
            sendControl(kNUDPDisconnect, peer, 0);
            sendControl(kNUDPDisconnect, peer, 0);
        }
        // Stays open a moment while the packet leaves.
        NClassFactory::shared()->releaseAfterDelay(m_udpSocket, 1.0);
    }
    for (auto& connection : pending)
        (void)connection->close();
    performWakeList();
    NLog(kTag, this, kNLogDebug, "%p destroy finish", static_cast<const void*>(this));
    return kNResultOK;
}

void NSocketNUDP::sendControl(uint8_t type, const NSocketEndpoint* to, uint32_t window)
{
    NUDPPacket packet;
    packet.type = type;
    std::copy_n("NUDP102", 8, packet.magic);
    packet.window = window;
    uint8_t buffer[kNUDPMaxDatagram];
    size_t length = 0;
    if (NUDPPacket::packetize(packet, buffer, &length) != kNResultOK || !m_udpSocket)
        return;
    uint64_t sent = 0;
    (void)m_udpSocket->sendTo(buffer, length, &sent, to);
}

void NSocketNUDP::handleConnect(const NUDPPacket& packet, NSocketEndpoint* from)
{
    NRecursiveLock lock(m_mutex);
    if (m_destroyed)
        return;
    if (m_state == kConnected) {
        // The peer missed the accept and asks again: it gets the accept once more and nothing else. A refusal
        // after it would fail the peer's connect whenever that accept is lost too, for a connection that stands.
        NLog(kTag, this, kNLogDebug, "conn request onto connected %d from %N", int32_t(packet.attempt), from);
        sendControl(kNUDPAccept, from, uint32_t(kReceiveWindow));
        return;
    }
    if (m_state != kListening) {
        NLog(kTag, this, kNLogDebug, "connect request in wrong %d state", m_state);
        sendControl(kNUDPReject, from, 0);
        return;
    }
    NLog(kTag, this, kNLogDebug, "conn request %d from %N", int32_t(packet.attempt), from);
    // Every accepted connection runs a thread: only as many as the backlog wait unaccepted.
    if (m_pendingAccepts.size() >= size_t(m_backlog)) {
        NLog(kTag, this, kNLogDebug, "backlog of %d full, rejecting %N", m_backlog, from);
        sendControl(kNUDPReject, from, 0);
        return;
    }
    auto accepted = nMake<NSocketNUDP>(m_receiver->udpSocket());
    {
        NRecursiveLock acceptedLock(accepted->m_mutex);
        accepted->m_state = kConnected;
        accepted->m_peer = from;
        accepted->m_receiver = m_receiver;
        accepted->m_clock = m_clock;
        accepted->m_readKey = m_readKey;
        accepted->m_writeKey = m_writeKey;
        (void)accepted->m_recvQueue->setKey(m_readKey);
        accepted->makeSender(packet.window);
    }
    m_pendingAccepts.push_back(accepted);
    sendControl(kNUDPAccept, from, uint32_t(kReceiveWindow));
    m_receiver->addTarget(accepted, from);
    NCondition::broadcast(m_readCondition);
    lock.unlock();
    performWakeList();
}

void NSocketNUDP::handleAccept(const NUDPPacket& packet, NSocketEndpoint*)
{
    NRecursiveLock lock(m_mutex);
    if (m_state != kConnecting) {
        NLog(kTag, this, kNLogDebug, "wrong state %d for connAccepted", m_state);
        return;
    }
    m_sender->setPeerWindow(packet.window);
    m_sender->connected();
    m_state = kConnected;
    NCondition::broadcast(m_writeCondition);
    lock.unlock();
    performWakeList();
}

void NSocketNUDP::handleReject(const NUDPPacket&, NSocketEndpoint*)
{
    NRecursiveLock lock(m_mutex);
    if (m_state != kConnecting)
        return;
    m_state = kFailed;
    m_error = kNResultSocketConnectionRefused;
    // No more attempts: the refusal is the answer.
    m_sender->connected();
    NCondition::broadcast(m_writeCondition);
    NCondition::broadcast(m_readCondition);
    lock.unlock();
    performWakeList();
}

void NSocketNUDP::handleData(const NUDPPacket& packet)
{
    NRecursiveLock lock(m_mutex);
    if (m_state != kConnected) {
        NLog(kTag, this, kNLogDebug, "wrong state %d for data receive", m_state);
        return;
    }
    bool readable = false;
    bool empty = false;
    NUDPPacket ack;
    m_recvQueue->receivePacket(packet, &readable, &ack, &empty);
    if (readable)
        NCondition::broadcast(m_readCondition);
    (void)m_sender->sendAck(ack, empty, false);
    lock.unlock();
    if (readable)
        performWakeList();
}

void NSocketNUDP::handleAck(const NUDPPacket& packet)
{
    NRecursiveLock lock(m_mutex);
    if (m_state == kConnected)
        m_sender->handleAck(packet);
}

void NSocketNUDP::handleShiftSequence(const NUDPPacket& packet)
{
    NRecursiveLock lock(m_mutex);
    if (m_state != kConnected)
        return;
    bool readable = false;
    NUDPPacket ack;
    m_recvQueue->shiftSequence(packet, &readable, &ack);
    if (readable)
        NCondition::broadcast(m_readCondition);
    (void)m_sender->sendAck(ack, false, false);
}

void NSocketNUDP::handleDisconnect(const NUDPPacket&)
{
    NSmartPtr<NUDPSender> sender;
    {
        NRecursiveLock lock(m_mutex);
        if (m_state == kListening) {
            NLog(kTag, this, kNLogDebug, "wrong state %d for disconnect", m_state);
            return;
        }
        NLog(kTag, this, kNLogDebug, "got disconnect packet");
        if (m_state != kFailed)
            m_state = kClosed;
        sender = m_sender;
        NCondition::broadcast(m_readCondition);
        NCondition::broadcast(m_writeCondition);
    }
    // Nothing more goes to a peer that has left; keep-alives into the void would only fail later.
    if (sender)
        sender->stop();
    performWakeList();
}

void NSocketNUDP::receiverFailed(int32_t code)
{
    fail("receiver failed %d", code);
}

void NSocketNUDP::senderFailed(int32_t code)
{
    fail("sender failed %d", code);
}

void NSocketNUDP::fail(const char* text, int32_t code)
{
    NSmartPtr<NUDPSender> sender;
    {
        NRecursiveLock lock(m_mutex);
        NLog(kTag, this, kNLogDebug, text, code);
        if (m_destroyed || m_state == kFailed)
            return;
        m_state = kFailed;
        m_error = code == kNResultTimeout ? kNResultRFBConnectionTimeout : code;
        sender = m_sender;
        NCondition::broadcast(m_readCondition);
        NCondition::broadcast(m_writeCondition);
    }
    // Stopped outside the lock: a sender reporting its own failure at this moment waits for it,
    // and a stop on the sender's own thread does not wait for itself.
    if (sender)
        sender->stop();
    performWakeList();
}

int32_t NSocketNUDP::readChannel(int32_t* outChannel, void* buffer, uint64_t length, uint64_t* outLength)
{
    NRecursiveLock lock(m_mutex);
    if (outLength != nullptr)
        *outLength = 0;
    // Our own close ends the reads as it ends their waits, also once it has finished: a reader that
    // comes after it must not take it for a failure of the connection.
    if (m_destroyed || m_closingInBackground)
        return kNResultCancelled;
    if (m_state == kFailed)
        return m_error;
    bool peerLeft = m_state == kClosed;
    if (m_state != kConnected && !peerLeft)
        return kNResultFail;
    if (length == 0 || buffer == nullptr)
        return kNResultSocketEmpty;
    uint64_t count = 0;
    bool ackReady = false;
    NUDPPacket ack;
    m_recvQueue->read(outChannel, buffer, length, &count, &ackReady, &ack);
    if (count == 0)
        return peerLeft ? peerEndLocked() : kNResultSocketEmpty;
    addBytesRead(count);
    if (outLength != nullptr)
        *outLength = count;
    // A peer that has left takes no acks.
    return ackReady && !peerLeft ? m_sender->sendAck(ack, false, true) : kNResultOK;
}

int32_t NSocketNUDP::readMessage(int32_t* outChannel, uint64_t* outStamp, NSmartPtr<NData>* outData)
{
    NRecursiveLock lock(m_mutex);
    return m_recvQueue->readMessage(outChannel, outStamp, outData);
}

NSmartPtr<NOutputStream> NSocketNUDP::openChannel(int64_t channel)
{
    NRecursiveLock lock(m_mutex);
    if (!m_sender)
        return nullptr;
    return m_sender->openChannel(channel, m_writeCondition, kStreamCapacity);
}

int32_t NSocketNUDP::sendMessage(int64_t channel, const void* bytes, uint64_t length, double timeBudget)
{
    NRecursiveLock lock(m_mutex);
    if (m_sender)
        m_sender->sendMessage(channel, bytes, length, timeBudget);
    return kNResultOK;
}

NNetworkRate NSocketNUDP::networkRateInfo()
{
    NRecursiveLock lock(m_mutex);
    return m_sender ? m_sender->networkRateInfo() : NNetworkRate {};
}

NSmartPtr<NSocket> NUDPSocketFactory::createSocket(uint32_t family)
{
    return NSocketNUDP::create(family);
}
