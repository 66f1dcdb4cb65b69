#include "cloud/zurar/ZVHyperProto.h"

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/sockets/MStreamSocketInfo.h"
#include "CvShared/text/NURL.h"

namespace {

constexpr const char kTag[] = "ZVHyperProto";

int64_t indexOf(const NArray* array, const void* object)
{
    for (uint64_t i = 0; i < array->count(); ++i)
        if (array->objectAtIndex(i).get() == object)
            return static_cast<int64_t>(i);
    return -1;
}

// The dictionary as logged: the token never goes to the log.
NSmartPtr<NMutableDictionary> redacted(const NDictionary* dictionary)
{
    NSmartPtr<NMutableDictionary> copy = NMutableDictionary::dictionary();
    copy->addEntriesFromDictionary(dictionary);
    if (copy->objectForKey(NSTR("token")))
        copy->setObject(NString::stringWithUTF8String(kNLogRedacted), NSTR("token"));
    return copy;
}

// Stops the stream and closes the connection beneath, so that its server sees the end.
void closeStream(NIOPlistStream* stream)
{
    stream->stop();
    if (NSmartPtr<NSocket> socket = stream->socket())
        socket->close();
}

} // namespace

ZVHyperProto::ZVHyperProto(NRunLoop* runLoop, const NArray* tunnels, const NDictionary* clientInfo,
    const NString* routeCookie, NProxySettings* proxySettings)
    : m_runLoop(runLoop)
    , m_tunnels(tunnels ? const_cast<NArray*>(tunnels) : NArray::emptyArray().get())
    , m_clientInfo(NMutableDictionary::dictionary())
    , m_routeCookie(const_cast<NString*>(routeCookie))
    , m_proxySettings(proxySettings)
{
    if (clientInfo)
        m_clientInfo->addEntriesFromDictionary(clientInfo);
}

ZVHyperProto::~ZVHyperProto()
{
    abandonAttempts();
    for (uint64_t i = 0; i < m_candidates->count(); ++i)
        if (auto* stream = queryInterfaceAs<NIOPlistStream>(m_candidates->objectAtIndex(i).get()))
            stream->stop();
}

int32_t ZVHyperProto::connect(bool tcp, bool ws, bool wss)
{
    for (uint64_t t = 0; t < m_tunnels->count(); ++t) {
        auto* tunnel = queryInterfaceAs<NDictionary>(m_tunnels->objectAtIndex(t).get());
        NSmartPtr<NArray> entries = tunnel ? tunnel->arrayForKey(NSTR("entries")) : nullptr;
        for (uint64_t e = 0; entries && e < entries->count(); ++e) {
            auto* text = queryInterfaceAs<NString>(entries->objectAtIndex(e).get());
            NSmartPtr<NURL> url = text ? NURL::URLWithString(text) : nullptr;
            NSmartPtr<NString> scheme = url ? url->scheme() : nullptr;
            if (scheme && scheme->isEqual(NSTR("tcp")) && tcp && url->host() && url->port()) {
                NSmartPtr<NSocketConnector> connector = NSocketConnector::create();
                NSmartPtr<NProxyInfo> proxy = m_proxySettings ? m_proxySettings->proxyForURL(NSTR("tcp")) : nullptr;
                if (proxy) {
                    NLog(kTag, this, kNLogDebug, "Using %N for URL %N", proxy.get(), url.get());
                    connector->setProxy(proxy);
                }
                NLog(kTag, this, kNLogDebug, "connecting to tunnel: %N", url->absoluteString().get());
                int32_t started = connector->connectAsync(m_runLoop, url->host(), url->port()->intValue(),
                    NSelectorMake(this, &ZVHyperProto::didConnect), nullptr);
                if (started >= 0) {
                    NSmartPtr<NMutableDictionary> information = NMutableDictionary::dictionary();
                    information->setObject(
                        NString::stringWithCFormat("tcp://%N:%d", url->host().get(), url->port()->intValue()),
                        NSTR("url"));
                    if (proxy)
                        information->setObject(NString::stringWithCFormat("%N://%N:%d", proxy->type(), proxy->host(),
                                                   static_cast<int32_t>(proxy->port())),
                            NSTR("proxy_url"));
                    m_pendingConnectors->addObject(connector);
                    m_connectorInformation->addObject(information);
                } else {
                    NLog(kTag, this, kNLogDebug, "bad connect %d", started);
                }
                continue;
            }
            const bool isWSS = scheme && scheme->isEqual(NSTR("wss"));
            const bool isWS = scheme && scheme->isEqual(NSTR("ws"));
            if ((isWSS && wss) || (isWS && ws)) {
                NLog(kTag, this, kNLogDebug, "wsurl %N", url->absoluteString().get());
                NSmartPtr<NWebSocketClient> client = NWebSocketClient::create();
                if (!client)
                    continue;
                NSmartPtr<NProxyInfo> proxy
                    = m_proxySettings ? m_proxySettings->proxyForURL(isWSS ? NSTR("https") : NSTR("http")) : nullptr;
                if (proxy) {
                    NLog(kTag, this, kNLogDebug, "Using %N for URL %N", proxy.get(), url.get());
                    client->setProxy(proxy);
                }
                if (m_routeCookie) {
                    NSmartPtr<NString> cookie
                        = NString::stringWithFormat(NSTR("QTVTUNNELROUTE=%N"), m_routeCookie.get());
                    client->setHeaders(NMutableDictionary::dictionaryWithObject(cookie, NSTR("Cookie")));
                }
                NLog(kTag, this, kNLogDebug, "connecting to tunnel: %N", url->absoluteString().get());
                if (client->connectAsync(m_runLoop, url, NSelectorMake(this, &ZVHyperProto::didConnectWS)) >= 0)
                    m_pendingClients->addObject(client);
                continue;
            }
            NLog(kTag, this, kNLogDebug, "no ways to connect via %N", text);
        }
    }
    if (m_pendingConnectors->count() == 0 && m_pendingClients->count() == 0)
        return -1;
    m_failTimer = m_runLoop->addTimer(
        NSelectorMake(this, &ZVHyperProto::failByTimer), false, "ZVHyperProto fail timer", m_failSeconds);
    return 0;
}

NSmartPtr<NMutableArray> ZVHyperProto::endpointsForScheme(const NString* scheme) const
{
    NSmartPtr<NMutableArray> result = NMutableArray::array();
    for (uint64_t t = 0; t < m_tunnels->count(); ++t) {
        auto* tunnel = queryInterfaceAs<NDictionary>(m_tunnels->objectAtIndex(t).get());
        NSmartPtr<NArray> entries = tunnel ? tunnel->arrayForKey(NSTR("entries")) : nullptr;
        for (uint64_t e = 0; entries && e < entries->count(); ++e) {
            auto* text = queryInterfaceAs<NString>(entries->objectAtIndex(e).get());
            NSmartPtr<NURL> url = text ? NURL::URLWithString(text) : nullptr;
            if (url && url->scheme() && url->scheme()->isEqual(scheme) && url->host() && url->port())
                result->addObject(NHostEndpoint::create(url->host(), url->port()->int64Value()));
        }
    }
    return result;
}

void ZVHyperProto::didConnect(NSocketConnector* connector, int32_t result)
{
    NSmartPtr<ZVHyperProto> self(this);
    NSmartPtr<NSocketConnector> held(connector);
    int64_t index = indexOf(m_pendingConnectors, connector);
    NSmartPtr<NDictionary> information;
    if (index >= 0) {
        information
            = NSmartPtr<NDictionary>(queryInterfaceAs<NDictionary>(m_connectorInformation->objectAtIndex(index).get()));
        m_pendingConnectors->removeObjectAtIndex(index);
        m_connectorInformation->removeObjectAtIndex(index);
    }
    NLog(kTag, this, kNLogDebug, "didConnect %N result %d",
        information ? information->objectForKey(NSTR("url")).get() : nullptr, result);
    if (result < 0 || !information) {
        NLog(kTag, this, kNLogDebug, "didConnect runloop error");
        checkShouldFail();
        return;
    }
    startStream(information, connector->inputStream(), connector->outputStream());
}

void ZVHyperProto::didConnectWS(NWebSocketClient* client, int32_t result)
{
    NSmartPtr<ZVHyperProto> self(this);
    NSmartPtr<NWebSocketClient> held(client);
    NSmartPtr<NURL> url = client->url();
    NLog(kTag, this, kNLogDebug, "didConnectWS %N result %d", url ? url->absoluteString().get() : nullptr, result);
    int64_t index = indexOf(m_pendingClients, client);
    if (index >= 0)
        m_pendingClients->removeObjectAtIndex(index);
    if (result != 0) {
        NLog(kTag, this, kNLogDebug, "didConnectWS error %d", result);
        checkShouldFail();
        return;
    }
    // The client owns the connection beneath its streams: it lives as long as they do.
    m_connectedClients->addObject(client);
    NSmartPtr<NMutableDictionary> information = NMutableDictionary::dictionary();
    if (url)
        information->setObject(url->absoluteString(), NSTR("url"));
    startStream(information, client->inputStream(), client->outputStream());
}

NSmartPtr<ZVHyperMessage> ZVHyperProto::clientInfoRequest(const NDictionary* clientInfo, NIOPlistStream* stream)
{
    NSmartPtr<NMutableDictionary> payload = NMutableDictionary::dictionary();
    if (clientInfo)
        payload->addEntriesFromDictionary(clientInfo);
    NSmartPtr<NSocket> socket = stream ? stream->socket() : nullptr;
    NSmartPtr<NSocketEndpoint> local = socket ? socket->localEndpoint() : nullptr;
    if (local && local->address()) {
        payload->setObject(local->address()->stringValue(), NSTR("internal_ip"));
        payload->setObject(NNumber::numberWithInt(static_cast<int32_t>(local->port())), NSTR("internal_port"));
    }
    return ZVHyperMessage::request(NSTR("clientinfo"), payload);
}

void ZVHyperProto::startStream(NDictionary* information, NInputStream* input, NOutputStream* output)
{
    m_failTimer.cancel();
    NSmartPtr<NIOPlistStream> stream = NIOPlistStream::create(m_runLoop, input, output, "ZVHyperProto stream");
    if (!stream) {
        checkShouldFail();
        return;
    }
    NSmartPtr<NMutableDictionary> form = clientInfoRequest(m_clientInfo, stream)->dictionary();
    NLog(kTag, this, kNLogDebug, "protodata start");
    NLog(kTag, this, kNLogDebug, "protodata: %N", redacted(form).get());
    m_candidates->addObject(stream);
    m_information->addObject(information);
    stream->writeMessage(form, NSelectorMake(this, &ZVHyperProto::didWrite));
    stream->readMessage(NSelectorMake(this, &ZVHyperProto::didRead));
}

void ZVHyperProto::dropCandidate(NIOPlistStream* stream)
{
    int64_t index = indexOf(m_candidates, stream);
    if (index < 0)
        return;
    closeStream(stream);
    m_candidates->removeObjectAtIndex(index);
    m_information->removeObjectAtIndex(index);
}

void ZVHyperProto::didWrite(NIOPlistStream* stream, int32_t result)
{
    NSmartPtr<ZVHyperProto> self(this);
    if (result != 0 && !m_mainStream) {
        dropCandidate(stream);
        checkShouldFail();
    } else if (result != 0) {
        NLog(kTag, this, kNLogDebug, "main stream selected, didwrite %d result, failing", result);
        fail(result);
    } else if (m_mainStream) {
        NSmartPtr<ZVHyperMessage> message = std::move(m_pendingMessage);
        didWriteMessage.invokeAll(this, message, stream);
    }
}

void ZVHyperProto::didRead(NIOPlistStream* stream, NObject* object, int32_t result)
{
    NSmartPtr<ZVHyperProto> self(this);
    NSmartPtr<NIOPlistStream> held(stream);
    if (result == 0) {
        NSmartPtr<ZVHyperMessage> message
            = ZVHyperMessage::messageWithDictionary(queryInterfaceAs<NDictionary>(object));
        if (!message) {
            NLog(kTag, this, kNLogDebug, "bad message format, failing");
            fail(-1);
            return;
        }
        didReadMessage.invokeAll(this, message, stream);
    } else if (!m_mainStream) {
        NLog(kTag, this, kNLogDebug, "fail result to read msg");
        dropCandidate(stream);
        checkShouldFail();
    } else {
        NLog(kTag, this, kNLogDebug, "main stream %p selected, didread on %p %d result, failing", m_mainStream.get(),
            stream, result);
        fail(result);
    }
}

void ZVHyperProto::checkShouldFail()
{
    NLog(kTag, this, kNLogDebug, "check should fail");
    if (m_pendingConnectors->count() != 0 || m_candidates->count() != 0 || m_pendingClients->count() != 0)
        return;
    NLog(kTag, this, kNLogDebug, "no sockets, no streams, failing");
    fail(kNoTunnels);
}

void ZVHyperProto::failByTimer(NRunLoop*, int64_t)
{
    NSmartPtr<ZVHyperProto> self(this);
    NLog(kTag, this, kNLogDebug, "failing by timer");
    fail(-2);
}

void ZVHyperProto::fail(int32_t code)
{
    if (m_cancelled)
        return;
    didFail.invokeAll(this, code);
}

void ZVHyperProto::abandonAttempts()
{
    for (uint64_t i = 0; i < m_pendingConnectors->count(); ++i)
        if (auto* connector = queryInterfaceAs<NSocketConnector>(m_pendingConnectors->objectAtIndex(i).get()))
            connector->cancelAsync();
    for (uint64_t i = 0; i < m_pendingClients->count(); ++i)
        if (auto* client = queryInterfaceAs<NWebSocketClient>(m_pendingClients->objectAtIndex(i).get()))
            client->close();
    m_pendingConnectors->removeAllObjects();
    m_connectorInformation->removeAllObjects();
    m_pendingClients->removeAllObjects();
}

NSmartPtr<NDictionary> ZVHyperProto::selectMainStream(NIOPlistStream* stream)
{
    if (m_mainStream || stream == nullptr)
        return nullptr;
    NSmartPtr<NSocket> socket = stream->socket();
    NLog(kTag, this, kNLogDebug, "tunnel main stream selected: [%N].", socket ? socket->peerEndpoint().get() : nullptr);
    m_mainStream = stream;
    int64_t index = indexOf(m_candidates, stream);
    NSmartPtr<NDictionary> information = index >= 0
        ? NSmartPtr<NDictionary>(queryInterfaceAs<NDictionary>(m_information->objectAtIndex(index).get()))
        : nullptr;
    abandonAttempts();
    for (uint64_t i = 0; i < m_candidates->count(); ++i) {
        auto* other = queryInterfaceAs<NIOPlistStream>(m_candidates->objectAtIndex(i).get());
        if (other && other != stream)
            closeStream(other);
    }
    return information;
}

void ZVHyperProto::sendMessage(ZVHyperMessage* message, NIOPlistStream* stream)
{
    NIOPlistStream* target = stream ? stream : m_mainStream.get();
    if (target == nullptr || message == nullptr)
        return;
    m_pendingMessage = message;
    target->writeMessage(message->dictionary(), NSelectorMake(this, &ZVHyperProto::didWrite));
}

void ZVHyperProto::readMessage(NIOPlistStream* stream)
{
    NIOPlistStream* target = stream ? stream : m_mainStream.get();
    if (target != nullptr)
        target->readMessage(NSelectorMake(this, &ZVHyperProto::didRead));
}

void ZVHyperProto::cancel()
{
    NLog(kTag, this, kNLogDebug, "cancel");
    m_cancelled = true;
    abandonAttempts();
    for (uint64_t i = 0; i < m_candidates->count(); ++i)
        if (auto* stream = queryInterfaceAs<NIOPlistStream>(m_candidates->objectAtIndex(i).get()))
            closeStream(stream);
    if (m_mainStream)
        closeStream(m_mainStream);
    m_failTimer.cancel();
}
