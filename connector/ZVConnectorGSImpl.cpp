#include "connector/ZVConnectorGSImpl.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/threads/NMainThread.h"
#include "net/NProxySettings.h"

N_REGISTER_CLASS(ZVConnectorGSImpl, ZVConnectorGS)

namespace {

constexpr const char kTag[] = "ZVConnectorGS";
// The gateway's answer when the agent asks for an access code.
constexpr int32_t kResultAccessCodeRequired = -10007;

} // namespace

ZVConnectorGSImpl::~ZVConnectorGSImpl()
{
    cancel();
}

void ZVConnectorGSImpl::connect(
    const NString* machineUID, const NString*, const NString*, bool, bool tcpEnabled, bool udpEnabled)
{
    NLog(kTag, nullptr, kNLogDebug, "starting connect through GS");
    {
        NRecursiveLock lock(m_mutex);
        m_machineUID = machineUID ? machineUID->stringByTrimmingWhitespace() : nullptr;
        m_tcpEnabled = tcpEnabled;
        m_udpEnabled = udpEnabled;
        m_gateway = ZVGSConnection::shared();
    }
    sendClientConnect();
}

void ZVConnectorGSImpl::sendClientConnect()
{
    NSmartPtr<ZVGSMessage> message;
    {
        NRecursiveLock lock(m_mutex);
        if (m_cancelled)
            return;
        NLog(kTag, nullptr, kNLogDebug, "Starting clientconnect");
        if (!m_gateway) {
            // No gateway session in this program: nothing can broker the connection.
            lock.unlock();
            fail(kNResultFail);
            return;
        }
        NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
        parameters->setOrRemoveObject(m_machineUID, NSTR("machineuid"));
        parameters->setObject(NSTR("aes128_cbc"), NSTR("crypt"));
        parameters->setObject(NDictionary::dictionaryWithObject(NSTR("hyper"), NSTR("transport")), NSTR("info"));
        NLog(kTag, nullptr, kNLogDebug, "sending clientconnect to !%N!", m_machineUID.get());
        m_request = m_gateway->createMessage(NSTR("clientconnect"), parameters, false);
        message = m_request;
        if (!message) {
            lock.unlock();
            fail(kNResultFail);
            return;
        }
        message->didSucceed.add(this, &ZVConnectorGSImpl::replied);
        message->didFail.add(this, &ZVConnectorGSImpl::requestFailed);
    }
    message->send();
}

void ZVConnectorGSImpl::replied(ZVGSMessage*, NDictionary* reply)
{
    NRecursiveLock lock(m_mutex);
    if (m_cancelled)
        return;
    NLog(kTag, nullptr, kNLogDebug, "got clientconnect answer OK");
    NSmartPtr<NArray> tunnels = reply ? reply->objectForKeyAs<NArray>(NSTR("tunnels")) : nullptr;
    NSmartPtr<NString> token = reply ? reply->objectForKeyAs<NString>(NSTR("token")) : nullptr;
    NSmartPtr<NString> crypt = reply ? reply->objectForKeyAs<NString>(NSTR("crypt")) : nullptr;
    NSmartPtr<NData> cryptKey = reply ? reply->objectForKeyAs<NData>(NSTR("cryptkey")) : nullptr;
    if (!tunnels || !token) {
        lock.unlock();
        fail(kResultNoTunnels);
        return;
    }
    NLog(kTag, nullptr, kNLogDebug, "starting hyper connection");
    NSmartPtr<ZVHyperSettings> settings = nMake<ZVHyperSettings>();
    settings->tcpEnabled = m_tcpEnabled;
    settings->udpEnabled = m_udpEnabled;
    settings->cryptMethod = crypt;
    settings->cryptKey = cryptKey;
    settings->proxySettings = NProxySettings::current();
    if (m_hyper) {
        // The old racer runs on the old thread's loop: stop that loop first, then cancel it.
        NSmartPtr<ZVHyperConnection> old = m_hyper;
        m_hyper = nullptr;
        stopThread(lock);
        old->cancel();
    } else {
        stopThread(lock);
    }
    if (m_cancelled)
        return;
    m_hyper = nMake<ZVHyperConnection>(
        token, tunnels, m_gateway ? m_gateway->machineUID().get() : nullptr, m_machineUID, settings, cryptKey);
    m_hyper->setTimeScale(m_timeScale);
    NSmartPtr<ZVConnectorGSImpl> self(this);
    m_thread = NThread::threadWithSelector(NSelector::withFunction([self] { self->threadBody(); }), "Zurar", true);
    if (m_thread)
        m_thread->start();
}

void ZVConnectorGSImpl::requestFailed(ZVGSMessage*, int32_t code)
{
    {
        NRecursiveLock lock(m_mutex);
        if (m_cancelled)
            return;
    }
    if (code == kResultAccessCodeRequired) {
        NLog(kTag, nullptr, kNLogDebug, "clientconnect access code required, reporting agent is outdated");
        code = kResultAgentOutdated;
    } else {
        NLog(kTag, nullptr, kNLogDebug, "failed client connect %d", code);
        if (code == kNResultRFBAddressResolveError)
            code = kResultResolveFailed;
    }
    fail(code);
}

void ZVConnectorGSImpl::fail(int32_t code)
{
    NLog(kTag, nullptr, kNLogDebug, "gs fail %d", code);
    failed.fire(this, code);
}

void ZVConnectorGSImpl::threadBody()
{
    NRecursiveLock lock(m_mutex);
    NSmartPtr<NThread> current = NThread::currentThread();
    if (NThread::isCurrentThreadCancelled() || m_cancelled || !m_hyper)
        return;
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    if (!loop)
        return;
    if (current)
        current->threadDictionary()->setObject(loop, NThread::runLoopKey());
    m_runLoop = loop;
    NSmartPtr<ZVHyperConnection> hyper = m_hyper;
    hyper->connected.add(this, &ZVConnectorGSImpl::hyperConnected);
    hyper->failed.add(this, &ZVConnectorGSImpl::hyperFailed);
    // The racer's events take the mutex on this thread: the loop runs without it.
    lock.unlock();
    if (hyper->start(loop) == 0)
        loop->run();
    lock.lock();
    hyper->connected.removeTarget(this);
    hyper->failed.removeTarget(this);
    hyper->cancel();
    loop->dumpDebugInfo();
    if (current)
        current->threadDictionary()->removeObjectForKey(NThread::runLoopKey());
    NLog(kTag, nullptr, kNLogDebug, "ZVConnectorGSImpl thread terminated");
}

void ZVConnectorGSImpl::hyperConnected(ZVHyperConnection* hyper, NInputStream* input, NOutputStream* output)
{
    {
        NRecursiveLock lock(m_mutex);
        if (m_cancelled || hyper != m_hyper.get())
            return;
        NLog(kTag, nullptr, kNLogDebug, "hyper connection succeeded, mode %s.",
            ZVHyperConnection::modeNameForMode(hyper->mode()));
        m_input = input;
        m_output = output;
    }
    // Fired without the mutex: a listener may cancel the remote connector, which cancels this
    // connector from a thread that holds its own lock.
    connected.fire(this, input, output);
}

void ZVConnectorGSImpl::hyperFailed(ZVHyperConnection* hyper, int32_t code)
{
    {
        NRecursiveLock lock(m_mutex);
        if (m_cancelled || hyper != m_hyper.get())
            return;
    }
    NLog(kTag, nullptr, kNLogDebug, "hyper connection failed.");
    fail(code);
}

void ZVConnectorGSImpl::stopThread(NRecursiveLock& lock)
{
    if (m_runLoop) {
        m_runLoop->stop();
        m_runLoop = nullptr;
    }
    NSmartPtr<NThread> thread = m_thread;
    m_thread = nullptr;
    if (!thread)
        return;
    thread->cancel();
    if (NThread::currentThread().get() == thread.get())
        return;
    lock.unlock();
    thread->join();
    lock.lock();
}

void ZVConnectorGSImpl::cancel()
{
    NSmartPtr<ZVGSMessage> request;
    {
        NRecursiveLock lock(m_mutex);
        if (m_cancelled)
            return;
        m_cancelled = true;
        request = m_request;
    }
    if (request) {
        // The message's events fire on the main thread: only there may its lists change. Elsewhere the
        // cancelled flag silences the handlers and the cancel goes to the main thread without waiting: a
        // session cancels while it holds its own lock, which the main thread may be waiting for.
        NSmartPtr<ZVConnectorGSImpl> self(this);
        auto end = [self, request] {
            request->didSucceed.removeTarget(self.get());
            request->didFail.removeTarget(self.get());
            request->cancel();
        };
        if (NThread::isMainThread() || NMainThreadDispatcher::shared() == nullptr)
            end();
        else
            NSelector::performOnMainThread(NSelector::withFunction(end), false);
    }
    NRecursiveLock lock(m_mutex);
    stopThread(lock);
}

void ZVConnectorGSImpl::removeAllListeners()
{
    connected.removeAll();
    failed.removeAll();
}

NSmartPtr<ZVHyperConnection> ZVConnectorGSImpl::hyperConnection()
{
    NRecursiveLock lock(m_mutex);
    return m_hyper;
}

NSmartPtr<NString> ZVConnectorGSImpl::machineUID() const
{
    NRecursiveLock lock(m_mutex);
    return m_machineUID;
}

NSmartPtr<ZVGSMessage> ZVConnectorGSImpl::request() const
{
    NRecursiveLock lock(m_mutex);
    return m_request;
}

bool ZVConnectorGSImpl::threadRunning() const
{
    NRecursiveLock lock(m_mutex);
    return m_thread != nullptr;
}
