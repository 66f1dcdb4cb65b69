#include "http/NHTTPAsyncServer.h"

#include <openssl/crypto.h>
#include <string>

#include "CvShared/core/NClock.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/io/NBase64.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/sockets/NSocketStream.h"
#include "http/NWebSocketClient.h"

namespace {

constexpr const char* kTag = "HTTPServer";
constexpr const char* kServerName = "NHTTPAsyncServer/1.0";

// One TLS listener: its socket, certificate chain and private key.
class NHTTPAsyncServerSSLInfo final : public NObject {
    N_CLASS_NAME(NHTTPAsyncServerSSLInfo)
public:
    N_QUERY_INTERFACE(NObject)

    NHTTPAsyncServerSSLInfo(NServerSocket* socket, NData* certificate, NData* privateKey)
        : m_socket(socket)
        , m_certificate(certificate)
        , m_privateKey(privateKey)
    {
    }

    NSmartPtr<NServerSocket> m_socket;
    NSmartPtr<NData> m_certificate;
    NSmartPtr<NData> m_privateKey;
};

bool equalsIgnoringCase(const NString* value, const char* expected)
{
    if (value == nullptr)
        return false;
    NSmartPtr<NString> lower = value->lowercaseString();
    return lower != nullptr && lower->stdString() == expected;
}

std::string lowerText(const NString* value)
{
    NSmartPtr<NString> lower = value != nullptr ? value->lowercaseString() : nullptr;
    return lower != nullptr ? lower->stdString() : std::string();
}

// The loopback names a local client may use to reach this machine.
constexpr const char* kLoopbackHosts[] = { "127.0.0.1", "localhost", "[::1]" };

} // namespace

// Connection

NHTTPAsyncServerConnection::NHTTPAsyncServerConnection(
    NHTTPMessageInputStream* reader, NOutputStream* output, NSocket* socket, bool secure)
    : m_reader(reader)
    , m_output(output)
    , m_outputAsync(queryInterfaceAs<MOutputStreamAsyncWrite>(output))
    , m_socket(socket)
    , m_secure(secure)
{
    NSmartPtr<NSocketEndpoint> local = socket != nullptr ? socket->localEndpoint() : nullptr;
    if (local != nullptr)
        m_localPort = local->port();
}

NHTTPAsyncServerConnection::~NHTTPAsyncServerConnection()
{
    if (m_upgrading)
        return; // the frame streams own the reader and the output now
    if (m_reader != nullptr)
        m_reader->stopReading();
    if (m_outputAsync != nullptr)
        m_outputAsync->cancelAsyncWrites();
}

bool NHTTPAsyncServerConnection::keepAlive() const
{
    if (m_closeAfterResponse)
        return false;
    NSmartPtr<NHTTPRequest> request = m_reader->request();
    if (request == nullptr)
        return false;
    return equalsIgnoringCase(request->header()->valueForField(NSTR("Connection")), "keep-alive");
}

// Server

NHTTPAsyncServer::NHTTPAsyncServer(NArray* httpSockets)
    : m_httpSockets(httpSockets)
    , m_httpsSockets(NMutableArray::array())
    , m_connections(NMutableArray::array())
    , m_sslInfos(NMutableArray::array())
    , m_clock(NUptimeMicroseconds)
    , m_plainAccept(NSelectorMake(this, &NHTTPAsyncServer::acceptedPlain))
    , m_secureAccept(NSelectorMake(this, &NHTTPAsyncServer::acceptedSecure))
    , m_handshakeHandler(NSelectorMake(this, &NHTTPAsyncServer::handshakeDone))
    , m_responseHandler(NSelectorMake(this, &NHTTPAsyncServer::responseWritten))
    , m_upgradeHandler(NSelectorMake(this, &NHTTPAsyncServer::webSocketAnswerWritten))
    , m_idleHandler(NSelectorMake(this, &NHTTPAsyncServer::idleTimerFired))
{
}

NHTTPAsyncServer::~NHTTPAsyncServer()
{
    stop();
    for (Handshake& handshake : m_handshakes)
        handshake.tls->cancelAsync();
}

void NHTTPAsyncServer::addSSLServerSocket(NServerSocket* socket, NData* certificate, NData* privateKey)
{
    NRecursiveLock lock(m_mutex);
    m_httpsSockets->addObject(socket);
    m_sslInfos->addObject(nMake<NHTTPAsyncServerSSLInfo>(socket, certificate, privateKey));
}

void NHTTPAsyncServer::setIdleTimeout(double seconds)
{
    NRecursiveLock lock(m_mutex);
    m_idleTimeout = seconds;
}

void NHTTPAsyncServer::setCredentials(const NString* user, const NString* password)
{
    NRecursiveLock lock(m_mutex);
    m_user = const_cast<NString*>(user);
    m_password = const_cast<NString*>(password);
}

void NHTTPAsyncServer::setClock(Clock clock)
{
    NRecursiveLock lock(m_mutex);
    m_clock = std::move(clock);
}

uint64_t NHTTPAsyncServer::now() const
{
    return m_clock();
}

uint64_t NHTTPAsyncServer::connectionCount()
{
    NRecursiveLock lock(m_mutex);
    return m_connections->count();
}

void NHTTPAsyncServer::start(NRunLoop* runLoop)
{
    NRecursiveLock lock(m_mutex);
    m_runLoop = runLoop;
    bool armed = false;
    for (uint64_t i = 0; m_httpSockets != nullptr && i < m_httpSockets->count(); ++i) {
        NSmartPtr<NServerSocket> listener = m_httpSockets->objectAtIndex(i).as<NServerSocket>();
        if (listener != nullptr && listener->acceptAsync(runLoop, m_plainAccept, "NHTTPAsyncServer") >= 0)
            armed = true;
    }
    for (uint64_t i = 0; i < m_httpsSockets->count(); ++i) {
        NSmartPtr<NServerSocket> listener = m_httpsSockets->objectAtIndex(i).as<NServerSocket>();
        if (listener != nullptr && listener->acceptAsync(runLoop, m_secureAccept, "NHTTPAsyncServer SSL") >= 0)
            armed = true;
    }
    if (!armed)
        NLog(kTag, this, kNLogDebug, "no server sockets");
    m_idleTimer = runLoop->addTimer(m_idleHandler, true, "HTTPServAsync", kIdleCheckInterval);
}

void NHTTPAsyncServer::stop()
{
    NRecursiveLock lock(m_mutex);
    m_idleTimer.cancel();
    for (uint64_t i = 0; m_httpSockets != nullptr && i < m_httpSockets->count(); ++i) {
        if (NSmartPtr<NServerSocket> listener = m_httpSockets->objectAtIndex(i).as<NServerSocket>())
            listener->cancelAccept();
    }
    for (uint64_t i = 0; i < m_httpsSockets->count(); ++i) {
        if (NSmartPtr<NServerSocket> listener = m_httpsSockets->objectAtIndex(i).as<NServerSocket>())
            listener->cancelAccept();
    }
}

void NHTTPAsyncServer::acceptedPlain(NServerSocket* listener, int32_t result, NSocket* socket)
{
    handleAccepted(listener, result, socket, false);
}

void NHTTPAsyncServer::acceptedSecure(NServerSocket* listener, int32_t result, NSocket* socket)
{
    handleAccepted(listener, result, socket, true);
}

void NHTTPAsyncServer::handleAccepted(NServerSocket* listener, int32_t result, NSocket* socket, bool secure)
{
    NSmartPtr<NHTTPAsyncServer> self(this);
    NRecursiveLock lock(m_mutex);
    if (result < 0 || socket == nullptr) {
        NLog(kTag, this, kNLogInfo, "failed wait accept on http socket %N", listener);
    } else {
        if (socket->setKeepAlive(true) < 0)
            NLog(kTag, this, kNLogDebug, "failed to set tcp keepalive on new http connection from %N",
                socket->peerEndpoint().get());
        NSmartPtr<NInputStream> input = NSocketInputStream::create(socket);
        NSmartPtr<NOutputStream> output = NSocketOutputStream::create(socket);
        if (!secure) {
            addConnection(input, output, socket, false);
        } else {
            NHTTPAsyncServerSSLInfo* info = nullptr;
            for (uint64_t i = 0; i < m_sslInfos->count() && info == nullptr; ++i) {
                auto* candidate = queryInterfaceAs<NHTTPAsyncServerSSLInfo>(m_sslInfos->objectAtIndex(i).get());
                if (candidate != nullptr && candidate->m_socket.get() == listener)
                    info = candidate;
            }
            NSmartPtr<NSSLStream> tls = info != nullptr ? NSSLStream::create() : nullptr;
            // The handshake runs on the loop, so that a client that stalls in it holds up no other.
            if (tls == nullptr || tls->acceptServer(input, output, info->m_certificate, info->m_privateKey) < 0) {
                NLog(kTag, this, kNLogDebug, "TLS stream could not be started, closing");
                socket->close();
            } else {
                m_handshakes.push_back({ tls, socket, now() });
                if (tls->handshakeAsync(m_runLoop, m_handshakeHandler) < 0) {
                    m_handshakes.pop_back();
                    socket->close();
                }
            }
        }
    }
    if (listener != nullptr)
        listener->acceptAsync(m_runLoop, secure ? m_secureAccept : m_plainAccept,
            secure ? "NHTTPAsyncServer HTTPS" : "NHTTPAsyncServer HTTP");
}

void NHTTPAsyncServer::handshakeDone(NSSLStream* tls, int32_t result)
{
    NSmartPtr<NHTTPAsyncServer> self(this);
    NRecursiveLock lock(m_mutex);
    for (auto it = m_handshakes.begin(); it != m_handshakes.end(); ++it) {
        if (it->tls.get() != tls)
            continue;
        Handshake handshake = std::move(*it);
        m_handshakes.erase(it);
        if (result < 0) {
            NLog(kTag, this, kNLogDebug, "TLS handshake failed %d, closing", result);
            handshake.socket->close();
            return;
        }
        addConnection(tls->inputStream(), tls->outputStream(), handshake.socket, true);
        return;
    }
}

void NHTTPAsyncServer::addConnection(NInputStream* input, NOutputStream* output, NSocket* socket, bool secure)
{
    auto reader = nMake<NHTTPMessageInputStream>(input, true);
    reader->headerReceived().add(this, &NHTTPAsyncServer::serveConnection);
    reader->messageReceived().add(this, &NHTTPAsyncServer::bodyReceived);
    auto connection = nMake<NHTTPAsyncServerConnection>(reader, output, socket, secure);
    m_connections->addObject(connection);
    reader->readAsync(m_runLoop);
}

NHTTPAsyncServerConnection* NHTTPAsyncServer::connectionForReader(const NHTTPMessageInputStream* reader) const
{
    for (uint64_t i = 0; i < m_connections->count(); ++i) {
        auto* connection = queryInterfaceAs<NHTTPAsyncServerConnection>(m_connections->objectAtIndex(i).get());
        if (connection != nullptr && connection->m_reader.get() == reader)
            return connection;
    }
    return nullptr;
}

NHTTPAsyncServerConnection* NHTTPAsyncServer::connectionForOutput(const NOutputStream* output) const
{
    for (uint64_t i = 0; i < m_connections->count(); ++i) {
        auto* connection = queryInterfaceAs<NHTTPAsyncServerConnection>(m_connections->objectAtIndex(i).get());
        if (connection != nullptr && connection->m_output.get() == output)
            return connection;
    }
    return nullptr;
}

void NHTTPAsyncServer::drop(NHTTPAsyncServerConnection* connection)
{
    m_connections->removeObject(connection);
}

namespace {

bool isLoopbackAuthority(const std::string& text, const std::string& prefix, int64_t port, bool secure)
{
    bool defaultPort = port == (secure ? 443 : 80);
    for (const char* name : kLoopbackHosts) {
        std::string expected = prefix + name;
        if (text == expected + ":" + std::to_string(port) || (defaultPort && text == expected))
            return true;
    }
    return false;
}

} // namespace

bool NHTTPAsyncServer::isLoopbackHost(const NHTTPRequest* request, int64_t port, bool secure)
{
    // Another name means a page elsewhere reached this server through a name it controls (DNS rebinding).
    NSmartPtr<NString> host = request->header()->valueForField(NSTR("Host"));
    return host != nullptr && isLoopbackAuthority(lowerText(host), "", port, secure);
}

bool NHTTPAsyncServer::isOwnOrigin(const NHTTPRequest* request, int64_t port, bool secure)
{
    NSmartPtr<NString> origin = request->header()->valueForField(NSTR("Origin"));
    return origin == nullptr || isLoopbackAuthority(lowerText(origin), secure ? "https://" : "http://", port, secure);
}

bool NHTTPAsyncServer::isUpgradeRequest(const NHTTPRequest* request)
{
    NHTTPHeader* header = request->header().get();
    if (!equalsIgnoringCase(header->valueForField(NSTR("upgrade")), "websocket")
        || header->valueForField(NSTR("sec-websocket-key")) == nullptr)
        return false;
    NSmartPtr<NString> versionText = header->valueForField(NSTR("sec-websocket-version"));
    std::string version = versionText != nullptr ? versionText->stdString() : std::string();
    if (version.empty() || version.size() > 10 || version.find_first_not_of("0123456789") != std::string::npos)
        return false;
    int64_t number = std::stoll(version);
    return number <= INT32_MAX && number > 12;
}

void NHTTPAsyncServer::refuse(NHTTPAsyncServerConnection* connection)
{
    writeResponse(connection, NHTTPResponse::responseWithStatus(403, nullptr, nullptr, nullptr), true);
}

void NHTTPAsyncServer::refuseHost(NHTTPAsyncServerConnection* connection)
{
    // A body that says why, for the JSON clients of the local API.
    static const char kBody[] = "{\"error\":\"Forbidden host\"}";
    writeResponse(connection,
        NHTTPResponse::responseWithData(
            NData::dataWithBytes(kBody, sizeof kBody - 1), NSTR("application/json"), 403),
        true);
}

void NHTTPAsyncServer::refuseBody(NHTTPAsyncServerConnection* connection, int32_t status, const char* message)
{
    const std::string body = std::string("{\"error\":\"") + message + "\"}";
    writeResponse(connection,
        NHTTPResponse::responseWithData(
            NData::dataWithBytes(body.data(), body.size()), NSTR("application/json"), status),
        true);
}

void NHTTPAsyncServer::serveConnection(NHTTPMessageInputStream* reader, int32_t code)
{
    NSmartPtr<NHTTPAsyncServer> self(this);
    NRecursiveLock lock(m_mutex);
    NSmartPtr<NHTTPAsyncServerConnection> connection = connectionForReader(reader);
    if (connection == nullptr)
        return;
    if (code == kNResultEOF) {
        NLog(kTag, this, kNLogDebug, "EOF from client, closing");
        return drop(connection);
    }
    if (code != kNResultOK) {
        NLog(kTag, this, kNLogDebug, "read header fail %d, dropping", code);
        return drop(connection);
    }
    NSmartPtr<NHTTPRequest> request = reader->request();
    // Before any listener: a request that does not name this server by a loopback name is refused.
    if (request == nullptr || !isLoopbackHost(request, connection->localPort(), connection->isSecure())) {
        NLog(kTag, this, kNLogDebug, "request for another host, refusing");
        return refuseHost(connection);
    }
    if (request->url() == nullptr) {
        NLog(kTag, this, kNLogDebug, "bad or empty request");
        return;
    }
    int64_t length = request->header()->contentLength();
    if (length > m_maxContentLength) {
        // Answered before the body is read, and the connection closed: the client learns why it was cut off.
        NLog(kTag, this, kNLogDebug, "content length is too big, refusing");
        return refuseBody(connection, 413, "Request body too large");
    }
    if (request->header()->valueForField(NSTR("Transfer-Encoding")) != nullptr) {
        // Only bodies of a declared length are read; the rest would be taken for the next request.
        NLog(kTag, this, kNLogDebug, "body without a length, refusing");
        return refuseBody(connection, 411, "Length required");
    }
    if (length < 1) {
        connection->m_lastActivity = now();
        return dispatch(lock, connection, request);
    }
    reader->readAsync(m_runLoop);
}

void NHTTPAsyncServer::bodyReceived(NHTTPMessageInputStream* reader, int32_t code)
{
    NSmartPtr<NHTTPAsyncServer> self(this);
    NRecursiveLock lock(m_mutex);
    NSmartPtr<NHTTPAsyncServerConnection> connection = connectionForReader(reader);
    if (connection == nullptr)
        return;
    if (code != kNResultOK) {
        NLog(kTag, this, kNLogDebug, "http body read fail, dropping");
        return drop(connection);
    }
    NSmartPtr<NHTTPRequest> request = reader->request();
    if (request == nullptr)
        return drop(connection);
    connection->m_lastActivity = now();
    dispatch(lock, connection, request);
}

void NHTTPAsyncServer::dispatch(NRecursiveLock& lock, NHTTPAsyncServerConnection* connection, NHTTPRequest* request)
{
    if (m_webSocketOpened.count() > 0 && isWebSocketUpgrade(connection, request))
        return;
    if (m_requestReceived.count() == 0) {
        NLog(kTag, this, kNLogDebug, "no http handler set, ignoring");
        return drop(connection);
    }
    NSmartPtr<NHTTPAsyncServerConnection> held(connection);
    NSmartPtr<NHTTPRequest> heldRequest(request);
    lock.unlock();
    m_requestReceived.invokeAll(this, connection, request);
    lock.lock();
}

bool NHTTPAsyncServer::isWebSocketUpgrade(NHTTPAsyncServerConnection* connection, NHTTPRequest* request)
{
    if (!isUpgradeRequest(request))
        return false;
    // A page of another origin must not open a socket into the local API, and no upgrade passes
    // without the owner's decision or its credentials.
    if (!isOwnOrigin(request, connection->localPort(), connection->isSecure())) {
        NLog(kTag, this, kNLogDebug, "upgrade from another origin, refusing");
        acceptWebSocket(connection, request, false);
    } else if (m_webSocketRequested.count() > 0) {
        m_webSocketRequested.invokeAll(this, connection, request);
    } else {
        acceptWebSocket(connection, request, checkBasicAuthorization(request, m_user, m_password));
    }
    return true;
}

NSmartPtr<NString> NHTTPAsyncServer::webSocketAcceptValue(const NString* key)
{
    return NWebSocketClientGeneric::acceptValueForKey(key);
}

void NHTTPAsyncServer::acceptWebSocket(NHTTPAsyncServerConnection* connection, NHTTPRequest* request, bool accept)
{
    NRecursiveLock lock(m_mutex);
    if (connectionForOutput(connection->output()) != connection)
        return;
    if (!accept)
        return refuse(connection);
    NSmartPtr<NString> value = webSocketAcceptValue(request->header()->valueForField(NSTR("sec-websocket-key")));
    NSmartPtr<NHTTPResponse> response = NHTTPResponse::responseWithStatus(101, nullptr, NSTR("HTTP/1.1"), nullptr);
    NSmartPtr<NData> bytes;
    if (response != nullptr && value != nullptr) {
        response->header()->setField(NSTR("Connection"), NSTR("Upgrade"));
        response->header()->setField(NSTR("Upgrade"), NSTR("websocket"));
        response->header()->setField(NSTR("Sec-WebSocket-Accept"), value);
        bytes = response->serializedData();
    }
    if (bytes == nullptr || connection->m_outputAsync == nullptr
        || connection->m_outputAsync->writeAsync(m_runLoop, bytes->bytes(), bytes->length(), m_upgradeHandler) < 0) {
        NLog(kTag, this, kNLogDebug, "failed to write ws, dropping connection");
        drop(connection);
    }
}

void NHTTPAsyncServer::webSocketAnswerWritten(NOutputStream* output, int32_t code)
{
    NSmartPtr<NHTTPAsyncServer> self(this);
    NRecursiveLock lock(m_mutex);
    NSmartPtr<NHTTPAsyncServerConnection> connection = connectionForOutput(output);
    if (connection == nullptr)
        return;
    if (code != kNResultOK) {
        NLog(kTag, this, kNLogDebug, "failed to write ws, dropping connection");
        return drop(connection);
    }
    // Over the reader, so that frames that came with the request are not lost.
    auto input = nMake<NWebSocketInputStream>(connection->m_reader);
    auto frames = nMake<NWebSocketOutputStream>(connection->m_output, false);
    input->setPongOutput(frames);
    NSmartPtr<NHTTPRequest> request = connection->m_reader->request();
    connection->m_upgrading = true;
    drop(connection);
    m_webSocketOpened.invokeAll(this, request, input, frames);
}

void NHTTPAsyncServer::writeResponse(NHTTPAsyncServerConnection* connection, NHTTPResponse* response, bool closeAfter)
{
    NRecursiveLock lock(m_mutex);
    if (connection == nullptr || response == nullptr || connectionForOutput(connection->output()) != connection)
        return;
    if (closeAfter)
        connection->m_closeAfterResponse = true;
    bool keep = connection->keepAlive();
    NHTTPHeader* header = response->header().get();
    header->replaceField(NSTR("Connection"), keep ? NSTR("keep-alive") : NSTR("close"));
    if (header->valueForField(NSTR("Date")) == nullptr)
        header->setField(NSTR("Date"), NDate::date()->rfc1123String());
    if (header->valueForField(NSTR("Server")) == nullptr)
        header->setField(NSTR("Server"), NString::stringWithUTF8String(kServerName));
    NSmartPtr<NData> bytes = response->serializedData();
    if (bytes == nullptr || connection->m_outputAsync == nullptr
        || connection->m_outputAsync->writeAsync(m_runLoop, bytes->bytes(), bytes->length(), m_responseHandler) < 0) {
        NLog(kTag, this, kNLogDebug, "writing response failed, dropping connection");
        drop(connection);
    }
}

void NHTTPAsyncServer::writeInternalError(NHTTPAsyncServerConnection* connection)
{
    NRecursiveLock lock(m_mutex);
    if (connection == nullptr || connectionForOutput(connection->output()) != connection)
        return;
    NSmartPtr<NHTTPResponse> response = NHTTPResponse::responseWithStatusAndText(NSTR("Internal server error"), 500);
    NSmartPtr<NData> bytes = response != nullptr ? response->serializedData() : nullptr;
    if (bytes == nullptr || connection->m_outputAsync == nullptr
        || connection->m_outputAsync->writeAsync(m_runLoop, bytes->bytes(), bytes->length(), m_responseHandler) < 0) {
        NLog(kTag, this, kNLogDebug, "writing response failed, dropping connection");
        drop(connection);
    }
}

void NHTTPAsyncServer::responseWritten(NOutputStream* output, int32_t code)
{
    NSmartPtr<NHTTPAsyncServer> self(this);
    NRecursiveLock lock(m_mutex);
    NSmartPtr<NHTTPAsyncServerConnection> connection = connectionForOutput(output);
    if (connection == nullptr)
        return;
    if (code < 0) {
        NLog(kTag, this, kNLogDebug, "writing response failed, dropping connection");
        return drop(connection);
    }
    if (connection->keepAlive())
        connection->m_reader->readAsync(m_runLoop);
    else
        drop(connection);
}

void NHTTPAsyncServer::idleTimerFired(NRunLoop*, int64_t)
{
    dropIdleConnections();
}

void NHTTPAsyncServer::dropIdleConnections()
{
    NSmartPtr<NHTTPAsyncServer> self(this);
    NRecursiveLock lock(m_mutex);
    uint64_t current = now();
    uint64_t limit = static_cast<uint64_t>(static_cast<int64_t>(m_idleTimeout)) * 1000000;
    for (uint64_t i = 0; i < m_connections->count();) {
        auto* connection = queryInterfaceAs<NHTTPAsyncServerConnection>(m_connections->objectAtIndex(i).get());
        if (connection != nullptr && current - connection->m_lastActivity > limit) {
            NLog(kTag, this, kNLogDebug, "dropping old connection");
            m_connections->removeObjectAtIndex(i);
        } else {
            ++i;
        }
    }
    for (auto it = m_handshakes.begin(); it != m_handshakes.end();) {
        if (current - it->started > limit) {
            NLog(kTag, this, kNLogDebug, "dropping unfinished TLS handshake");
            it->tls->cancelAsync();
            it->socket->close();
            it = m_handshakes.erase(it);
        } else {
            ++it;
        }
    }
}

void NHTTPAsyncServer::logConnections()
{
    NRecursiveLock lock(m_mutex);
    if (m_connections->count() == 0)
        return;
    NLog(kTag, this, kNLogDebug, "connections:");
    for (uint64_t i = 0; i < m_connections->count(); ++i) {
        auto* connection = queryInterfaceAs<NHTTPAsyncServerConnection>(m_connections->objectAtIndex(i).get());
        NSmartPtr<NSocketEndpoint> peer
            = connection != nullptr && connection->socket() != nullptr ? connection->socket()->peerEndpoint() : nullptr;
        NLog(kTag, this, kNLogDebug, "%N", peer.get());
    }
    NLog(kTag, this, kNLogDebug, "----");
}

bool NHTTPAsyncServer::checkBasicAuthorization(
    const NHTTPRequest* request, const NString* user, const NString* password)
{
    // Without configured credentials nothing can be checked, so nothing passes.
    if (request == nullptr || user == nullptr || password == nullptr)
        return false;
    NSmartPtr<NString> value = request->header()->valueForField(NSTR("Authorization"));
    if (value == nullptr)
        return false;
    std::string text = value->stdString();
    if (text.size() < 6 || text.compare(0, 5, "Basic") != 0)
        return false;
    NSmartPtr<NString> pair = NString::stringWithCFormat("%N:%N", user, password);
    NSmartPtr<NData> bytes = pair != nullptr ? pair->dataUsingEncoding(kNStringEncodingUTF8) : nullptr;
    NSmartPtr<NString> expectedText = bytes != nullptr ? NBase64Encode(bytes) : nullptr;
    if (expectedText == nullptr)
        return false;
    std::string expected = expectedText->stdString();
    std::string given = text.substr(6);
    // Constant time: the comparison must not tell how much of a guess was right.
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

NString* NHTTPAsyncServer::installTokenUser()
{
    return NSTR("token");
}
