#include "zvp/tunnel/ZVConnectorTunnelImpl.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/sockets/NSocketStream.h"

N_REGISTER_CLASS(ZVConnectorTunnelImpl, ZVConnectorTunnel)

namespace {

constexpr const char* kTag = "ZVConnectorTunnelImpl";
constexpr const char* kAcceptName = "ZVConnectorTunnel entry listener";

} // namespace

ZVConnectorTunnelImpl::~ZVConnectorTunnelImpl()
{
    NLog(kTag, nullptr, kNLogDebug, "destroyed");
}

int32_t ZVConnectorTunnelImpl::start(ZVPClient* client, NSocketEndpoint* target)
{
    NRecursiveLock lock(m_mutex);
    if (m_thread)
        return kNResultFail;
    m_client = client;
    m_target = target;
    NSmartPtr<NSocketEndpoint> entry = NSocketEndpoint::createWithString(NSTR("127.0.0.1"), 0);
    m_listeningSocket = NServerSocket::createBound(entry, true);
    if (!m_listeningSocket)
        return kNResultFail;
    m_entryAddress = m_listeningSocket->localEndpoint();
    if (m_listeningSocket->listen(1) < 0 || !m_entryAddress) {
        m_listeningSocket = nullptr;
        m_entryAddress = nullptr;
        return kNResultFail;
    }
    NLog(kTag, nullptr, kNLogDebug, "entry addr %N", m_entryAddress.get());
    m_acceptCallback = NSelectorMake(this, &ZVConnectorTunnelImpl::onAccept);
    // The thread holds the listener until its loop ends; stop waits for that.
    NSmartPtr<ZVConnectorTunnelImpl> self(this);
    m_thread = NThread::threadWithSelector(NSelector::withFunction([self] { self->acceptLoop(); }), kTag, true);
    if (!m_thread)
        return kNResultFail;
    m_thread->start();
    return kNResultOK;
}

void ZVConnectorTunnelImpl::acceptLoop()
{
    NSmartPtr<NRunLoop> runLoop;
    {
        NRecursiveLock lock(m_mutex);
        if (m_stopping)
            return;
        runLoop = m_runLoop = NRunLoop::create();
        armAccept();
    }
    runLoop->run();
    NSmartPtr<NMutableArray> relays;
    {
        NRecursiveLock lock(m_mutex);
        m_listeningSocket->cancelAccept();
        relays = std::exchange(m_relays, NMutableArray::array());
    }
    // Stopped outside the mutex: their handlers take it.
    for (uint64_t i = 0; i < relays->count(); ++i) {
        if (NSmartPtr<NIORelay> relay = relays->objectAtIndex(i).as<NIORelay>()) {
            relay->m_failureHandlers.removeAll();
            relay->stop();
        }
    }
}

void ZVConnectorTunnelImpl::armAccept()
{
    if (m_listeningSocket->acceptAsync(m_runLoop, m_acceptCallback, kAcceptName) < 0)
        NLog(kTag, nullptr, kNLogDebug, "acceptAsync failed");
}

void ZVConnectorTunnelImpl::onAccept(NServerSocket*, int32_t error, NSocket* accepted)
{
    NRecursiveLock lock(m_mutex);
    if (m_stopping)
        return;
    if (error != kNResultOK || accepted == nullptr) {
        NLog(kTag, nullptr, kNLogDebug, "didAccept fail");
        fail(lock, error != kNResultOK ? error : kNResultFail);
        return;
    }
    NSmartPtr<NSocket> socket(accepted);
    NSmartPtr<ZVPClient> client = m_client;
    const uint16_t port = m_target ? static_cast<uint16_t>(m_target->port()) : 0;
    NSmartPtr<NInputStream> agentInput;
    NSmartPtr<NOutputStream> agentOutput;
    lock.unlock();
    int32_t result = client ? client->startRelay(port, false, &agentInput, &agentOutput) : kNResultFail;
    lock.lock();
    if (m_stopping)
        return;
    // A positive status is a refusal as well: there are no streams to relay.
    if (result != kNResultOK || !agentInput || !agentOutput) {
        NLog(kTag, nullptr, kNLogDebug, "zvpclient failed startRelay");
        fail(lock, result < 0 ? result : kNResultFail);
        return;
    }
    NLog(kTag, nullptr, kNLogDebug, "starting relay");
    NSmartPtr<NIORelay> relay = NIORelay::create(m_runLoop, NSocketInputStream::create(socket).get(),
        NSocketOutputStream::create(socket).get(), agentInput, agentOutput, "ZVConnectorGSTunnel");
    relay->m_failureHandlers.add(this, &ZVConnectorTunnelImpl::onRelayFailed);
    m_relays->addObject(relay);
    relay->start();
    armAccept();
}

void ZVConnectorTunnelImpl::onRelayFailed(NIORelay* relay, int32_t code)
{
    NSmartPtr<NIORelay> held(relay);
    {
        NRecursiveLock lock(m_mutex);
        NLog(kTag, nullptr, kNLogDebug, "relay failed %d", code);
        m_relays->removeObject(relay);
    }
    held->m_failureHandlers.removeAll();
    held->stop();
}

void ZVConnectorTunnelImpl::fail(NRecursiveLock& lock, int32_t code)
{
    NLog(kTag, nullptr, kNLogDebug, "tunnel fail");
    lock.unlock();
    failed.fire(this, code);
    lock.lock();
}

void ZVConnectorTunnelImpl::stop()
{
    NSmartPtr<NThread> thread;
    {
        NRecursiveLock lock(m_mutex);
        m_stopping = true;
        if (m_runLoop)
            m_runLoop->stop();
        thread = std::exchange(m_thread, nullptr);
    }
    if (!thread)
        return;
    thread->cancel();
    if (thread != NThread::currentThread())
        thread->join();
}

NSmartPtr<NSocketEndpoint> ZVConnectorTunnelImpl::entryAddress()
{
    NRecursiveLock lock(m_mutex);
    return m_entryAddress;
}
