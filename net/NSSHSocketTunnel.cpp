#include "net/NSSHSocketTunnel.h"

#include <libssh2.h>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NSocketPoll.h"
#include "CvShared/threads/NThread.h"
#include "net/NSSHChannel.h"
#include "net/NSSHSession.h"

namespace {

constexpr const char* kTag = "NSSHSocketTunnel";
constexpr double kStep = 0.01;
constexpr int64_t kPollMicroseconds = 10000;
constexpr size_t kPollCapacity = 64;

// One socket's registration with the relay's poller: only changes reach the poller.
struct Interest {
    NSocketPoll* poller;
    MRunLoopSourceNative* source;
    uint32_t kinds = 0;

    void set(uint32_t wanted)
    {
        if (wanted == kinds)
            return;
        if (wanted == 0)
            (void)poller->removeSource(source);
        else if (kinds == 0)
            (void)poller->addSource(source, wanted);
        else
            (void)poller->setSourceEvents(source, wanted);
        kinds = wanted;
    }
};

// An emptied ring starts again at its beginning, so that the next read fills it in one run and the
// channel is handed whole packets rather than the pieces on either side of the wrap.
void consumeFrom(NRingBuffer& ring, uint64_t count)
{
    ring.consume(count);
    if (ring.count() == 0)
        ring.reset();
}

uint32_t pollKinds(int32_t directions)
{
    uint32_t kinds = 0;
    if ((directions & NSSHSession::kBlockReading) != 0)
        kinds |= kNSocketPollRead;
    if ((directions & NSSHSession::kBlockWriting) != 0)
        kinds |= kNSocketPollWrite;
    return kinds;
}

} // namespace

NSmartPtr<NSSHSocketTunnel> NSSHSocketTunnel::create(
    NSSHSession* session, NHostEndpoint* target, NSocketEndpoint* local)
{
    if (session == nullptr || target == nullptr || local == nullptr)
        return nullptr;
    NSmartPtr<NSSHSocketTunnel> tunnel = nMake<NSSHSocketTunnel>(session, target, local);
    if (tunnel->listen() != kNResultOK)
        return nullptr;
    return tunnel;
}

NSSHSocketTunnel::NSSHSocketTunnel(NSSHSession* session, NHostEndpoint* target, NSocketEndpoint* local)
    : m_session(session)
    , m_target(target)
    , m_localEndpoint(local)
{
}

NSSHSocketTunnel::~NSSHSocketTunnel()
{
    NLog(kTag, this, kNLogDebug, "~SNSSHSocketTunnel");
    m_errorHandlers.destroy();
    m_peerToLocal.destroy();
    m_localToPeer.destroy();
    m_listener = nullptr;
    m_thread = nullptr;
    m_localEndpoint = nullptr;
    m_target = nullptr;
    m_channel = nullptr;
    m_session = nullptr;
}

int32_t NSSHSocketTunnel::listen()
{
    m_peerToLocal.initWithCapacity(kBufferCapacity);
    m_localToPeer.initWithCapacity(kBufferCapacity);
    m_listener = NServerSocket::createBound(m_localEndpoint, false);
    if (!m_listener)
        return kNResultFail;
    int32_t result = m_listener->listen(kListenBacklog);
    if (result != kNResultOK)
        return result;
    NSmartPtr<NSocketEndpoint> actual = m_listener->localEndpoint();
    if (actual)
        m_localEndpoint = actual;
    return kNResultOK;
}

void NSSHSocketTunnel::start()
{
    NRecursiveLock lock(m_mutex);
    if (m_thread)
        return;
    m_thread = NThread::threadWithSelector(
        NSelectorBind(this, &NSSHSocketTunnel::acceptLoop).get(), "SSHSocketTunnel", true);
    if (m_thread)
        m_thread->start();
}

void NSSHSocketTunnel::stop()
{
    NRecursiveLock lock(m_mutex);
    if (m_thread)
        m_thread->cancel();
}

NSmartPtr<NSocketEndpoint> NSSHSocketTunnel::localEndpoint()
{
    NRecursiveLock lock(m_mutex);
    return m_localEndpoint;
}

NSmartPtr<NThread> NSSHSocketTunnel::thread()
{
    NRecursiveLock lock(m_mutex);
    return m_thread;
}

bool NSSHSocketTunnel::isCancelled() const
{
    return NThread::isCurrentThreadCancelled();
}

void NSSHSocketTunnel::report(int32_t result)
{
    if (isCancelled())
        return;
    m_errorHandlers.invokeAll(result);
}

void NSSHSocketTunnel::acceptLoop()
{
    NRecursiveLock lock(m_mutex);
    while (!isCancelled()) {
        lock.unlock();
        int32_t result = m_listener->pollReadWithTimeout(kStep);
        lock.lock();
        if (result == kNResultSocketEmpty)
            continue;
        if (result != kNResultOK) {
            NLog(kTag, this, kNLogDebug, "poll failed %d", result);
            report(result);
            return;
        }
        NSmartPtr<NSocket> accepted;
        result = m_listener->accept(&accepted);
        // A client that went away between the wake-up and the accept leaves nothing to accept.
        if (result == kNResultSocketEmpty || result == kNResultSocketInProgress)
            continue;
        if (result != kNResultOK) {
            NLog(kTag, this, kNLogDebug, "accept failed %d", result);
            report(result);
            return;
        }
        NLog(kTag, this, kNLogDebug, "accepted connection on %N", m_localEndpoint.get());
        m_channel = nullptr;
        m_session->setBlocking(false);

        NSmartPtr<NSSHChannel> channel;
        bool attempted = false;
        for (;;) {
            result = m_session->openDirectTcpip(m_target->host(), m_target->port(), &channel);
            if (result != kNResultSocketInProgress || isCancelled())
                break;
            attempted = true;
            lock.unlock();
            NThread::sleepForInterval(kStep);
            lock.lock();
        }
        if (!channel && isCancelled()) {
            if (attempted)
                NLog(kTag, this, kNLogDebug, "direct tcp ip fail %d, stopping tunnel", kNResultSocketInProgress);
            return;
        }
        if (result < 0) {
            NLog(kTag, this, kNLogDebug, "direct tcp ip fail %d, stopping tunnel", result);
            report(result);
            return;
        }
        m_channel = channel;
        m_session->setBlocking(false);
        m_peerToLocal.reset();
        m_localToPeer.reset();
        (void)accepted->enableNoDelay();
        result = relay(accepted, lock);
        if (result != kNResultOK)
            report(result);
        accepted->close();
    }
}

int32_t NSSHSocketTunnel::relay(NSocket* local, NRecursiveLock& lock)
{
    NSmartPtr<NSocketPoll> poller = NSocketPoll::create();
    auto* localSource = queryInterfaceAs<MRunLoopSourceNative>(local);
    auto* sshSource = queryInterfaceAs<MRunLoopSourceNative>(m_channel->socket());
    if (!poller || localSource == nullptr || sshSource == nullptr)
        return kNResultFail;
    Interest localInterest { poller.get(), localSource };
    Interest sshInterest { poller.get(), sshSource };
    localInterest.set(kNSocketPollRead);
    sshInterest.set(kNSocketPollRead);

    bool progress = true;
    bool localEnded = false;
    bool peerEnded = false;
    // What the session waits for after a channel write or read would block: a write stalled by a full
    // window needs the server's adjustment read, not a writable socket.
    int32_t blockedDirections = 0;
    NSocketPollEvent events[kPollCapacity];
    while (!isCancelled()) {
        uint32_t localKinds = (!localEnded && m_localToPeer.freeSpace() > 0 ? kNSocketPollRead : 0)
            | (m_peerToLocal.count() > 0 ? kNSocketPollWrite : 0);
        uint32_t sshKinds = (!peerEnded && m_peerToLocal.freeSpace() > 0 ? kNSocketPollRead : 0)
            | (m_localToPeer.count() > 0 || localEnded ? pollKinds(blockedDirections) : 0);
        localInterest.set(localKinds);
        sshInterest.set(sshKinds);

        if (!progress) {
            int64_t count = 0;
            lock.unlock();
            int32_t waited = poller->waitForEvents(events, kPollCapacity, &count, kPollMicroseconds);
            lock.lock();
            if (waited != kNResultOK && waited != kNResultSocketEmpty) {
                NLog(kTag, this, kNLogDebug, "failed with %d", waited);
                return waited;
            }
            if (isCancelled())
                break;
        }
        progress = false;
        blockedDirections = 0;

        // Local writes.
        while (m_peerToLocal.count() > 0) {
            uint64_t sent = 0;
            int32_t result
                = local->sendTo(m_peerToLocal.readPointer(), m_peerToLocal.contiguousReadLength(), &sent, nullptr);
            if (result == kNResultSocketInProgress)
                break;
            if (result != kNResultOK) {
                NLog(kTag, this, kNLogDebug, "->sock write failed with %d", result);
                return result;
            }
            consumeFrom(m_peerToLocal, sent);
            progress = true;
        }

        // Peer writes.
        while (m_localToPeer.count() > 0) {
            int32_t directions = 0;
            int64_t written
                = m_channel->write(m_localToPeer.readPointer(), m_localToPeer.contiguousReadLength(), &directions);
            if (written == LIBSSH2_ERROR_EAGAIN) {
                blockedDirections |= directions != 0 ? directions : NSSHSession::kBlockReading;
                break;
            }
            if (written < 0) {
                NLog(kTag, this, kNLogDebug, "->peer write failed with ssh code %d", static_cast<int32_t>(written));
                return NSSHSession::resultFromSSHError(static_cast<int>(written));
            }
            if (written == 0) {
                // The window is closed: the server's adjustment arrives by reading.
                blockedDirections |= NSSHSession::kBlockReading;
                break;
            }
            consumeFrom(m_localToPeer, static_cast<uint64_t>(written));
            progress = true;
        }

        // Local reads.
        while (!localEnded && m_localToPeer.freeSpace() > 0) {
            uint64_t received = 0;
            int32_t result = local->receiveFrom(
                m_localToPeer.writePointer(), m_localToPeer.contiguousWriteLength(), &received, nullptr);
            if (result == kNResultSocketEmpty)
                break;
            if (result == kNResultEOF) {
                NLog(kTag, this, kNLogDebug, "sock read failed with %d", result);
                localEnded = true;
                progress = true;
                break;
            }
            if (result != kNResultOK) {
                NLog(kTag, this, kNLogDebug, "sock read failed with %d", result);
                return result;
            }
            m_localToPeer.commitWrite(received);
            progress = true;
        }

        // Peer reads.
        while (!peerEnded && m_peerToLocal.freeSpace() > 0) {
            int64_t count = m_channel->read(m_peerToLocal.writePointer(), m_peerToLocal.contiguousWriteLength());
            if (count > 0) {
                m_peerToLocal.commitWrite(static_cast<uint64_t>(count));
                progress = true;
                continue;
            }
            if (count == LIBSSH2_ERROR_EAGAIN) {
                blockedDirections |= m_channel->blockDirections();
                break;
            }
            if (count < 0) {
                NLog(kTag, this, kNLogDebug, "peer read failed with ssh code %d", static_cast<int32_t>(count));
                return NSSHSession::resultFromSSHError(static_cast<int>(count));
            }
            if (m_channel->eofStatus() == kNResultEOF) {
                NLog(kTag, this, kNLogDebug, "peer sent end of data");
                peerEnded = true;
                progress = true;
            }
            break;
        }

        // The target ended its data: once the local client has every byte, it sees the end too.
        if (peerEnded && m_peerToLocal.count() == 0) {
            local->close();
            return kNResultEOF;
        }
        // The local client closed: its last bytes still go to the target, then the target sees the end.
        if (localEnded && m_localToPeer.count() == 0) {
            if (m_channel->sendEndOfData() != kNResultSocketInProgress)
                return kNResultEOF;
            blockedDirections |= m_channel->blockDirections();
        }
    }
    return kNResultOK;
}
