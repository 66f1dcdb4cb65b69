#include "serverlist/netscan/NNetScannerPort.h"

#include "CvShared/core/NResult.h"
#include "serverlist/netscan/NNetScannerWorker.h"

namespace {

// Wait between passes while every connection is still in progress.
constexpr double kIdleWait = 0.01;

} // namespace

NNetScannerPort::NNetScannerPort(bool onlyAliveHosts)
    : m_onlyAliveHosts(onlyAliveHosts)
{
}

void NNetScannerPort::start()
{
    NRecursiveLock lock(m_mutex);
    if (m_thread)
        return;
    m_thread = NThread::threadWithSelector(NSelectorBind(this, &NNetScannerPort::run), "NNetScannerPort", true);
    m_thread->start();
}

void NNetScannerPort::stop()
{
    NRecursiveLock lock(m_mutex);
    NNetScannerStopWorker(lock, m_thread);
}

void NNetScannerPort::setDiscoveryDone()
{
    NRecursiveLock lock(m_mutex);
    m_discoveryDone = true;
}

void NNetScannerPort::setTimeout(double seconds)
{
    NRecursiveLock lock(m_mutex);
    m_timeout = seconds;
}

uint32_t NNetScannerPort::maxInProgress() const
{
    NRecursiveLock lock(const_cast<NRecursiveMutex&>(m_mutex));
    return m_maxActive;
}

void NNetScannerPort::close(NNetScannerService* service)
{
    service->setState(NNetScannerService::kStateClosed);
    if (NSocket* socket = service->socket())
        socket->close();
    service->setSocket(nullptr);
    --m_active;
}

void NNetScannerPort::stepProbe(NNetScannerServer* host, NNetScannerService* service, bool* busy)
{
    if (service->step(m_timeout))
        *busy = true;
    // Reported in the same pass, so that the one service in the probed state during a report is the
    // one being reported.
    if (service->state() == NNetScannerService::kStateProbed)
        finishProbe(host, service, busy);
}

void NNetScannerPort::finishProbe(NNetScannerServer* host, NNetScannerService* service, bool* busy)
{
    if (service->isValid()) {
        NSmartPtr<NNetScannerServer> held(host);
        m_mutex.unlock();
        onServerFound.invokeAll(this, host);
        m_mutex.lock();
    }
    close(service);
    *busy = true;
}

void NNetScannerPort::advance(
    NNetScannerServer* host, NNetScannerService* service, double now, bool* busy, bool* pending)
{
    switch (service->state()) {
    case NNetScannerService::kStateNew: {
        *pending = true;
        if (m_active >= m_maxConnections)
            return;
        NSmartPtr<NSocketAddress> address = host->firstAddress();
        NSmartPtr<NSocketEndpoint> endpoint = NSocketEndpoint::create(address, service->port());
        NSmartPtr<NSocket> socket = NSocket::createTCP(address->family());
        int32_t result = socket ? socket->connect(endpoint) : kNResultFail;
        if (result != kNResultSocketInProgress && result != kNResultOK) {
            if (socket)
                socket->close();
            service->setState(NNetScannerService::kStateClosed);
            return;
        }
        service->setSocket(socket);
        service->setLastActivity(now);
        ++m_active;
        m_maxActive = m_active > m_maxActive ? m_active : m_maxActive;
        *busy = true;
        if (result == kNResultSocketInProgress) {
            service->setState(NNetScannerService::kStateConnecting);
            return;
        }
        service->setState(NNetScannerService::kStateConnected);
        stepProbe(host, service, busy);
        return;
    }
    case NNetScannerService::kStateConnecting: {
        *pending = true;
        int32_t result = service->socket()->pollConnectWithTimeout(0);
        if (result == kNResultSocketInProgress) {
            if (now - service->lastActivity() > m_timeout)
                close(service);
            return;
        }
        if (result < 0) {
            close(service);
            *busy = true;
            return;
        }
        service->setState(NNetScannerService::kStateConnected);
        service->setLastActivity(now);
        stepProbe(host, service, busy);
        return;
    }
    case NNetScannerService::kStateConnected:
    case NNetScannerService::kStateSending:
    case NNetScannerService::kStateReading:
        *pending = true;
        stepProbe(host, service, busy);
        return;
    case NNetScannerService::kStateProbed:
        *pending = true;
        finishProbe(host, service, busy);
        return;
    default:
        return;
    }
}

void NNetScannerPort::run()
{
    NRecursiveLock lock(m_mutex);
    m_active = 0;
    m_maxActive = 0;
    for (;;) {
        if (NThread::isCurrentThreadCancelled())
            break;
        bool busy = false;
        bool pending = false;
        const double now = NMonotonicSeconds();
        NSmartPtr<NArray> servers = m_servers;
        for (uint64_t i = 0; i < servers->count() && !NThread::isCurrentThreadCancelled(); ++i) {
            auto* host = queryInterfaceAs<NNetScannerServer>(servers->rawObjectAtIndex(i));
            if (host == nullptr)
                continue;
            if (m_onlyAliveHosts) {
                if (!m_discoveryDone)
                    pending = true;
                if (!host->pingReplied() && !host->netbiosReplied())
                    continue;
            }
            if (!host->firstAddress()) {
                if (host->isResolving())
                    pending = true;
                continue;
            }
            NSmartPtr<NMutableArray> services = host->services();
            for (uint64_t j = 0; j < services->count(); ++j) {
                NSmartPtr<NObject> element = services->objectAtIndex(j);
                if (auto* service = queryInterfaceAs<NNetScannerService>(element.get()))
                    advance(host, service, now, &busy, &pending);
            }
        }
        if (NThread::isCurrentThreadCancelled())
            break;
        if (!busy && !pending) {
            if (onFinished.count() > 0) {
                lock.unlock();
                onFinished.invokeAll(this);
            }
            return;
        }
        if (!busy) {
            lock.unlock();
            NThread::sleepForInterval(kIdleWait);
            lock.lock();
        }
    }
    // Cancelled: the connections in progress are dropped without a report.
    NSmartPtr<NArray> servers = m_servers;
    for (uint64_t i = 0; i < servers->count(); ++i) {
        auto* host = queryInterfaceAs<NNetScannerServer>(servers->rawObjectAtIndex(i));
        NSmartPtr<NMutableArray> services = host ? host->services() : nullptr;
        for (uint64_t j = 0; services && j < services->count(); ++j) {
            auto* service = queryInterfaceAs<NNetScannerService>(services->rawObjectAtIndex(j));
            if (service == nullptr || service->state() == NNetScannerService::kStateNew
                || service->state() == NNetScannerService::kStateClosed)
                continue;
            // Back to new, so that a later scan tries it again with a fresh count of connections.
            if (NSocket* socket = service->socket())
                socket->close();
            service->setSocket(nullptr);
            service->setBuffer(nullptr, 0);
            service->setValid(false);
            service->setState(NNetScannerService::kStateNew);
        }
    }
}
