#include "net/NSocketConnector.h"

#include "CvShared/core/NLogger.h"
#include "CvShared/sockets/NSocketAddressResolver.h"
#include "CvShared/sockets/NSocketStream.h"
#include "CvShared/text/NString.h"

namespace {

constexpr const char* kTag = "NSocketConnector";

bool isPort(int64_t port)
{
    return port >= 0 && port <= 65535;
}

// The address at the index, or null when the element is no address.
NSocketAddress* addressAt(NArray* addresses, uint64_t index, NSmartPtr<NObject>& holder)
{
    holder = addresses->objectAtIndex(index);
    return queryInterfaceAs<NSocketAddress>(holder.get());
}

NSmartPtr<NSocket> socketFor(NSocketFactory* factory, const NSocketAddress* address)
{
    return factory != nullptr ? factory->createSocket(address->family()) : NSocket::createTCP(address->family());
}

} // namespace

NSmartPtr<NSocketConnector> NSocketConnector::create()
{
    return nMake<NSocketConnector>();
}

bool NSocketConnector::isLocalHost(const NString* host)
{
    if (host == nullptr)
        return false;
    NSmartPtr<NString> text(const_cast<NString*>(host));
    uint64_t length = text->length();
    if (length >= 2 && text->characterAtIndex(0) == u'[' && text->characterAtIndex(length - 1) == u']')
        text = text->substringWithRange(1, length - 2);
    if (NSmartPtr<NSocketAddress> address = NSocketAddress::addressWithString(text))
        return address->isLoopback();
    return text->lowercaseString()->isEqual(NSTR("localhost"));
}

void NSocketConnector::setProxy(NProxyInfo* proxy)
{
    NRecursiveLock lock(m_mutex);
    m_proxy = proxy;
}

int32_t NSocketConnector::chooseProxy(const NString* host)
{
    m_proxyClient = nullptr;
    if (m_proxy == nullptr || isLocalHost(host))
        return kNResultOK;
    m_proxyClient = NProxyClient::clientForProxy(m_proxy);
    if (m_proxyClient == nullptr) {
        // Going around a proxy the user set up would be a surprise, and may be forbidden.
        NLog(kTag, this, kNLogWarn, "no proxy client for proxy %N", m_proxy.get());
        return kNResultProxyInvalidResponse;
    }
    NLog(kTag, this, kNLogDebug, "using proxy %N", m_proxy.get());
    return kNResultOK;
}

NSocketConnector::~NSocketConnector()
{
    cancelAsync();
}

NSmartPtr<NSocket> NSocketConnector::socket() const
{
    NRecursiveLock lock(m_mutex);
    return m_socket;
}

NSmartPtr<NInputStream> NSocketConnector::inputStream() const
{
    NRecursiveLock lock(m_mutex);
    return m_input;
}

NSmartPtr<NOutputStream> NSocketConnector::outputStream() const
{
    NRecursiveLock lock(m_mutex);
    return m_output;
}

int32_t NSocketConnector::connect(const NHostEndpoint* endpoint, NSocketFactory* factory, double timeout)
{
    if (endpoint == nullptr || !isPort(endpoint->port()))
        return kNResultInvalidArguments;
    NRecursiveLock lock(m_mutex);
    if (m_cancelled)
        return kNResultCancelled;
    if (int32_t chosen = chooseProxy(endpoint->host()); chosen < 0)
        return chosen;
    if (m_proxyClient != nullptr && !NProxyClient::isSafeText(endpoint->host()))
        return kNResultInvalidArguments;
    const NString* host = m_proxyClient != nullptr ? m_proxy->host() : endpoint->host();
    int64_t port = m_proxyClient != nullptr ? m_proxy->port() : endpoint->port();
    if (!isPort(port))
        return kNResultInvalidArguments;
    // A numeric host is its own answer: no resolver thread to start and wait for.
    NSmartPtr<NArray> addresses = NSocketAddressResolver::numericAddresses(host);
    if (!addresses) {
        NSmartPtr<NSocketAddressResolver> resolver = NSocketAddressResolver::create();
        m_resolver = resolver;
        lock.unlock();
        addresses = resolver->resolve(host);
        lock.lock();
        if (m_cancelled)
            return kNResultCancelled;
    }
    if (!addresses) {
        NLog(kTag, this, kNLogDebug, "failed to connect %N", endpoint->host());
        return m_proxyClient != nullptr ? kNResultProxyInvalidResponse : kNResultRFBAddressResolveError;
    }
    int32_t result = kNResultFail;
    for (uint64_t i = 0; i < addresses->count(); ++i) {
        NSmartPtr<NObject> element;
        NSocketAddress* address = addressAt(addresses, i, element);
        if (address == nullptr)
            continue;
        NSmartPtr<NSocket> socket = socketFor(factory, address);
        if (!socket)
            continue;
        m_socket = socket;
        lock.unlock();
        result = socket->connectWithTimeout(NSocketEndpoint::create(address, port), timeout);
        lock.lock();
        if (m_cancelled || result == kNResultCancelled)
            return kNResultCancelled;
        if (result == kNResultOK)
            break;
    }
    if (result != kNResultOK) {
        NLog(kTag, this, kNLogDebug, "failed to connect %N", endpoint->host());
        return m_proxyClient != nullptr ? kNResultProxyInvalidResponse : result;
    }
    m_input = NSocketInputStream::create(m_socket);
    m_output = NSocketOutputStream::create(m_socket);
    if (m_proxyClient == nullptr)
        return kNResultOK;
    NSmartPtr<NProxyClient> client = m_proxyClient;
    NSmartPtr<NProxyInfo> proxy = m_proxy;
    NSmartPtr<NInputStream> input = m_input;
    NSmartPtr<NOutputStream> output = m_output;
    NLog(kTag, this, kNLogDebug, "using proxy client %s", client->className());
    input->setTimeout(timeout);
    output->setTimeout(timeout);
    lock.unlock();
    result = client->handshake(proxy->type(), input, output, endpoint, proxy->user(), proxy->password());
    lock.lock();
    if (m_cancelled)
        return kNResultCancelled;
    if (result >= 0) {
        m_input = client->inputStream();
        m_output = client->outputStream();
    }
    return result;
}

void NSocketConnector::cancel()
{
    NSmartPtr<NSocketAddressResolver> resolver;
    NSmartPtr<NSocket> socket;
    NSmartPtr<NProxyClient> client;
    {
        NRecursiveLock lock(m_mutex);
        m_cancelled = true;
        resolver = m_resolver;
        socket = m_socket;
        client = m_proxyClient;
    }
    if (resolver)
        resolver->cancel();
    if (client)
        client->cancel();
    if (socket)
        socket->close();
}

int32_t NSocketConnector::connectAsync(
    NRunLoop* runLoop, const NString* host, int32_t port, Completion* completion, NSocketFactory* factory)
{
    if (runLoop == nullptr || host == nullptr || !isPort(port))
        return kNResultInvalidArguments;
    NRecursiveLock lock(m_mutex);
    if (m_runLoop)
        return kNResultFail;
    if (int32_t chosen = chooseProxy(host); chosen < 0)
        return chosen;
    // A line break would let the target's text write lines of its own into the proxy's request; refused
    // before the host checks below, which would call it unresolvable.
    if (m_proxyClient != nullptr && !NProxyClient::isSafeText(host))
        return kNResultInvalidArguments;
    if (m_proxyClient != nullptr && !isPort(m_proxy->port()))
        return kNResultInvalidArguments;
    m_runLoop = runLoop;
    m_completion = completion;
    m_factory = factory;
    m_targetHost = const_cast<NString*>(host);
    m_targetPort = port;
    m_connectPort = m_proxyClient != nullptr ? int32_t(m_proxy->port()) : port;
    // A target that is no host name or address goes to no proxy either: its own resolution refuses it, as
    // a direct connection's does.
    const bool named
        = NSocketAddressResolver::numericAddresses(host) != nullptr || NSocketAddressResolver::isHostName(host);
    NString* connectHost = m_proxyClient != nullptr && named ? m_proxy->host() : m_targetHost.get();
    // The run loop hands the answer to its own thread: every completion runs there.
    m_resolveRequest
        = runLoop->resolveHost(connectHost, NSelectorMake(this, &NSocketConnector::resolved).get(), "NSocketConnector");
    return kNResultOK;
}

void NSocketConnector::resolved(int64_t request, NString*, NArray* addresses)
{
    NSmartPtr<NSocketConnector> self(this);
    {
        NRecursiveLock lock(m_mutex);
        if (request != m_resolveRequest)
            return;
        m_resolveRequest = -1;
        if (!addresses) {
            NLog(kTag, this, kNLogDebug, "address resolve error for host %N", m_targetHost.get());
            lock.unlock();
            complete(kNResultRFBAddressResolveError);
            return;
        }
    }
    startConnects(addresses);
}

void NSocketConnector::startConnects(NArray* addresses)
{
    NRecursiveLock lock(m_mutex);
    if (!m_socketCallback)
        m_socketCallback = NSelectorMake(this, &NSocketConnector::socketConnected);
    int32_t lastFailure = kNResultFail;
    for (uint64_t i = 0; i < addresses->count(); ++i) {
        NSmartPtr<NObject> element;
        NSocketAddress* address = addressAt(addresses, i, element);
        if (address == nullptr)
            continue;
        NSmartPtr<NSocket> socket = socketFor(m_factory, address);
        if (!socket)
            continue;
        NSmartPtr<NSocketEndpoint> endpoint = NSocketEndpoint::create(address, m_connectPort);
        int32_t result = socket->connectAsync(m_runLoop, endpoint, m_socketCallback, "NSocketConnector");
        if (result == kNResultSocketInProgress) {
            m_pending->addObject(socket);
            continue;
        }
        if (result == kNResultOK) {
            holdConnected(socket);
            finishConnected(lock);
            return;
        }
        NLog(kTag, this, kNLogDebug, "address %N immediately failed", endpoint.get());
        lastFailure = result;
    }
    m_lastFailure = lastFailure;
    if (m_pending->count() == 0) {
        lock.unlock();
        complete(lastFailure);
    }
}

// Keeps the winner, drops every other attempt, and wraps the winner in socket streams.
void NSocketConnector::holdConnected(NSocket* socket)
{
    NRecursiveLock lock(m_mutex);
    for (uint64_t i = 0; i < m_pending->count(); ++i) {
        NSmartPtr<NObject> element = m_pending->objectAtIndex(i);
        auto* other = queryInterfaceAs<NSocket>(element.get());
        if (other != nullptr && other != socket)
            other->cancelConnect();
    }
    m_pending->removeAllObjects();
    m_socket = socket;
    m_input = NSocketInputStream::create(socket);
    m_output = NSocketOutputStream::create(socket);
}

void NSocketConnector::socketConnected(NSocket* socket, int32_t result)
{
    NSmartPtr<NSocketConnector> self(this);
    NRecursiveLock lock(m_mutex);
    bool wasPending = false;
    for (uint64_t i = 0; i < m_pending->count(); ++i) {
        NSmartPtr<NObject> element = m_pending->objectAtIndex(i);
        if (element.get() == static_cast<NObject*>(socket)) {
            m_pending->removeObjectAtIndex(i);
            wasPending = true;
            break;
        }
    }
    if (!wasPending)
        return; // an attempt that lost or was cancelled
    if (result != kNResultOK) {
        m_lastFailure = result;
        if (m_pending->count() > 0)
            return;
        NLog(kTag, this, kNLogDebug, "failed to connect to any of the socket addresses");
        lock.unlock();
        complete(result);
        return;
    }
    NLog(kTag, this, kNLogDebug, "connected to %N", socket->peerEndpoint().get());
    holdConnected(socket);
    finishConnected(lock);
}

void NSocketConnector::finishConnected(NRecursiveLock& lock)
{
    if (m_proxyClient == nullptr) {
        lock.unlock();
        complete(kNResultOK);
        return;
    }
    // A socket may connect at once on the resolver's thread; the handshake runs on the loop's. The
    // loop is asked without the connector's lock, as everywhere it calls back into the connector.
    NSmartPtr<NSocketConnector> self(this);
    NSmartPtr<NRunLoop> runLoop = m_runLoop;
    lock.unlock();
    runLoop->performSelector(NSelector::withFunction([self] { self->startProxyHandshake(); }), false);
}

void NSocketConnector::startProxyHandshake()
{
    NRecursiveLock lock(m_mutex);
    if (m_completion == nullptr || m_proxyClient == nullptr)
        return; // cancelled meanwhile
    NSmartPtr<NProxyClient> client = m_proxyClient;
    NSmartPtr<NProxyInfo> proxy = m_proxy;
    NSmartPtr<NRunLoop> runLoop = m_runLoop;
    NSmartPtr<NInputStream> input = m_input;
    NSmartPtr<NOutputStream> output = m_output;
    NSmartPtr<NHostEndpoint> target = NHostEndpoint::create(m_targetHost, m_targetPort);
    NLog(kTag, this, kNLogDebug, "using proxy client %s", client->className());
    lock.unlock();
    // Without the lock: a client may finish at once, and the completion runs without it.
    int32_t started = client->handshakeAsync(runLoop, proxy->type(), input, output, target, proxy->user(),
        proxy->password(), NSelectorMake(this, &NSocketConnector::proxyFinished).get());
    if (started >= 0)
        return;
    NLog(kTag, this, kNLogDebug, "proxy connect failed");
    complete(started);
}

void NSocketConnector::proxyFinished(NProxyClient* client, int32_t result)
{
    NSmartPtr<NSocketConnector> self(this);
    {
        NRecursiveLock lock(m_mutex);
        if (client != m_proxyClient.get())
            return;
        if (result >= 0) {
            m_input = client->inputStream();
            m_output = client->outputStream();
            m_proxyClient = nullptr;
        } else {
            NLog(kTag, this, kNLogDebug, "proxy connection failed with %d", result);
        }
    }
    complete(result);
}

int32_t NSocketConnector::connectEndpointAsync(
    NRunLoop* runLoop, const NSocketEndpoint* endpoint, Completion* completion)
{
    if (runLoop == nullptr || endpoint == nullptr)
        return kNResultInvalidArguments;
    NRecursiveLock lock(m_mutex);
    if (m_runLoop)
        return kNResultFail;
    m_runLoop = runLoop;
    m_completion = completion;
    NSmartPtr<NSocket> socket = NSocket::createTCP(endpoint->address()->family());
    if (!socket)
        return kNResultFail;
    if (!m_socketCallback)
        m_socketCallback = NSelectorMake(this, &NSocketConnector::socketConnected);
    m_pending->addObject(socket);
    int32_t result = socket->connectAsync(runLoop, endpoint, m_socketCallback, "NSocketConnector");
    if (result == kNResultSocketInProgress)
        return result;
    m_pending->removeAllObjects();
    if (result == kNResultOK)
        m_socket = socket;
    return result;
}

void NSocketConnector::complete(int32_t result)
{
    NSmartPtr<Completion> completion;
    {
        NRecursiveLock lock(m_mutex);
        completion = std::move(m_completion);
    }
    if (completion)
        completion->perform(this, result);
}

void NSocketConnector::cancelAsync()
{
    NRecursiveLock lock(m_mutex);
    m_completion = nullptr;
    if (m_resolveRequest >= 0 && m_runLoop) {
        m_runLoop->cancelResolve(m_resolveRequest);
        m_resolveRequest = -1;
    }
    for (uint64_t i = 0; i < m_pending->count(); ++i) {
        NSmartPtr<NObject> element = m_pending->objectAtIndex(i);
        if (auto* socket = queryInterfaceAs<NSocket>(element.get()))
            socket->cancelConnect();
    }
    m_pending->removeAllObjects();
    if (m_socket)
        m_socket->cancelConnect();
    if (m_proxyClient)
        m_proxyClient->cancelHandshake();
}
