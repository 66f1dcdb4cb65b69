#include "net/NUDPReceiver.h"

#include <vector>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/threads/NSync.h"
#include "net/NUDPPacket.h"

namespace {

constexpr const char* kTag = "NUDPReceiver";
constexpr size_t kReceiveBuffer = 2048;
constexpr double kPollSeconds = 60.0;

} // namespace

struct NUDPReceiver::Core {
    NRecursiveMutex mutex;
    NSmartPtr<NSocket> udpSocket;
    uint64_t packetSize = 0;
    // Every receive refills this one endpoint with the sender's address.
    NSmartPtr<NSocketEndpoint> fromEndpoint;
    MNUDPReceiverTarget* listener = nullptr;
    std::vector<MNUDPReceiverTarget*> targets;
    std::vector<NSmartPtr<NSocketEndpoint>> targetEndpoints;
    bool stopped = false;

    void run();
    // 0 when the burst ended normally; otherwise the failure.
    int32_t receiveBurst(uint8_t* buffer);
    void dispatch(const NUDPPacket& packet);
    void fail(int32_t code);
};

NUDPReceiver::NUDPReceiver(NSocket* udpSocket, uint64_t packetSize)
    : m_core(std::make_shared<Core>())
{
    m_core->udpSocket = udpSocket;
    m_core->packetSize = packetSize;
    m_core->fromEndpoint = NSocketEndpoint::createIPv4(0, 0);
}

NUDPReceiver::~NUDPReceiver()
{
    NSmartPtr<NThread> thread;
    {
        NRecursiveLock lock(m_core->mutex);
        m_core->stopped = true;
        thread = m_thread;
    }
    if (thread)
        thread->cancel();
    // Closing ends the thread's wait on the carrier.
    if (m_core->udpSocket)
        (void)m_core->udpSocket->close();
    if (thread && NThread::currentThread().get() != thread.get())
        thread->join();
}

void NUDPReceiver::start()
{
    NRecursiveLock lock(m_core->mutex);
    if (m_thread)
        return;
    std::shared_ptr<Core> core = m_core;
    m_thread = NThread::threadWithSelector(NSelector::withFunction([core] { core->run(); }), kTag, false);
    m_thread->start();
}

void NUDPReceiver::setListener(MNUDPReceiverTarget* listener)
{
    NRecursiveLock lock(m_core->mutex);
    m_core->listener = listener;
}

void NUDPReceiver::addTarget(MNUDPReceiverTarget* target, const NSocketEndpoint* peer)
{
    NRecursiveLock lock(m_core->mutex);
    m_core->targets.push_back(target);
    NSmartPtr<NObject> copy = peer != nullptr ? peer->copy() : nullptr;
    m_core->targetEndpoints.emplace_back(queryInterfaceAs<NSocketEndpoint>(copy.get()));
}

void NUDPReceiver::removeTarget(MNUDPReceiverTarget* target)
{
    NRecursiveLock lock(m_core->mutex);
    for (size_t i = 0; i < m_core->targets.size(); ++i) {
        if (m_core->targets[i] == target) {
            m_core->targets.erase(m_core->targets.begin() + long(i));
            m_core->targetEndpoints.erase(m_core->targetEndpoints.begin() + long(i));
            return;
        }
    }
}

NSocket* NUDPReceiver::udpSocket() const
{
    return m_core->udpSocket.get();
}

void NUDPReceiver::Core::run()
{
    uint8_t buffer[kReceiveBuffer];
    NRecursiveLock lock(mutex);
    for (;;) {
        if (NThread::isCurrentThreadCancelled() || stopped)
            return;
        lock.unlock();
        int32_t result = udpSocket->pollReadWithTimeout(kPollSeconds);
        lock.lock();
        if (NThread::isCurrentThreadCancelled() || stopped)
            return;
        if (result < 0 && result != kNResultSocketEmpty) {
            NLog(kTag, this, kNLogDebug, "NUDPReceiver error %d", result);
            fail(result);
            return;
        }
        result = receiveBurst(buffer);
        if (result != kNResultOK) {
            NLog(kTag, this, kNLogDebug, "NUDPReceiver error %d", result);
            fail(result);
            return;
        }
    }
}

int32_t NUDPReceiver::Core::receiveBurst(uint8_t* buffer)
{
    NUDPPacket packet;
    for (;;) {
        if (stopped)
            return kNResultOK;
        uint64_t count = 0;
        int32_t result = udpSocket->receive(buffer, kReceiveBuffer, &count, &fromEndpoint);
        // Linux reports an earlier ICMP error on the carrier as a refused connection, the
        // design's platform as a reset: neither ends the receiver.
        if (result == kNResultSocketEmpty || result == kNResultSocketResetByPeer
            || result == kNResultSocketConnectionRefused)
            return kNResultOK;
        if (result != kNResultOK)
            return result;
        if (count == 0 || NUDPPacket::depacketize(&packet, buffer, count, kNUDPMaxPayload) != kNResultOK) {
            NLog(kTag, this, kNLogDebug, "depacketize failed, ignoring packet");
            continue;
        }
        dispatch(packet);
    }
}

void NUDPReceiver::Core::dispatch(const NUDPPacket& packet)
{
    MNUDPReceiverTarget* target = listener;
    for (size_t i = 0; i < targets.size(); ++i) {
        if (NObjectEquals(targetEndpoints[i], fromEndpoint)) {
            target = targets[i];
            break;
        }
    }
    if (target == nullptr) {
        NLog(kTag, this, kNLogDebug, "no target for packet of type %d from %N, ignoring", int32_t(packet.type),
            fromEndpoint.get());
        return;
    }
    // A control packet may make the target keep the endpoint; the receiver refills its own.
    auto sender = [this] {
        NSmartPtr<NObject> copy = fromEndpoint->copy();
        return NSmartPtr<NSocketEndpoint>(queryInterfaceAs<NSocketEndpoint>(copy.get()));
    };
    switch (packet.type) {
    case kNUDPConnect:
        target->handleConnect(packet, sender());
        break;
    case kNUDPAccept:
        target->handleAccept(packet, sender());
        break;
    case kNUDPReject:
        target->handleReject(packet, sender());
        break;
    case kNUDPData:
    case kNUDPMessageFirst:
    case kNUDPMessageMiddle:
    case kNUDPMessageLast:
    case kNUDPMessageWhole:
        target->handleData(packet);
        break;
    case kNUDPAck:
        target->handleAck(packet);
        break;
    case kNUDPDisconnect:
        target->handleDisconnect(packet);
        break;
    case kNUDPShiftSequence:
        target->handleShiftSequence(packet);
        break;
    default:
        NLog(kTag, this, kNLogDebug, "unknown packet of type %d, ignoring", int32_t(packet.type));
        break;
    }
}

void NUDPReceiver::Core::fail(int32_t code)
{
    // The listener is not told: it keeps listening on a carrier that no longer delivers.
    std::vector<MNUDPReceiverTarget*> told = targets;
    for (MNUDPReceiverTarget* target : told)
        target->receiverFailed(code);
}
