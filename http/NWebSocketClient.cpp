/*
 * Performs the client side of the WebSocket opening handshake, blocking or driven by a run loop,
 * with one set of helpers for the connector, the transport, the request and the response check.
 * The blocking form runs through in connect(); the other is a chain in which connected(),
 * requestWritten() and responseReceived() each start the next step or end the attempt through
 * finish(). m_mutex guards the state and is let go around the blocking network calls and before a
 * completion is performed. A stored m_completion marks an asynchronous attempt as live: once it is
 * cleared, late callbacks return without effect.
 */
#include "http/NWebSocketClient.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/io/NBase64.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/sockets/NSSLStream.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "http/NHTTPMessage.h"

N_REGISTER_CLASS(NWebSocketClientGeneric, NWebSocketClient)

namespace {

constexpr const char* kTag = "NWebSocketClientGeneric";
// Fixed by RFC 6455 and appended by both peers; a change here would make the accept value of a
// conforming server mismatch.
constexpr const char* kKeyGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr int32_t kStatusSwitchingProtocols = 101;

// Decides whether TLS is stacked on the connection. A null or other scheme, "ws" among them, gets
// the plain streams.
bool isSecureScheme(const NString* scheme)
{
    return scheme != nullptr && (scheme->isEqual(NSTR("wss")) || scheme->isEqual(NSTR("https")));
}

// Compares the whole value after lowering it, so expected must itself be in lower case:
// "WebSocket" matches "websocket". A null value equals nothing.
bool lowerEquals(const NString* value, const char* expected)
{
    if (value == nullptr)
        return false;
    NSmartPtr<NString> lower = value->lowercaseString();
    return lower != nullptr && lower->stdString() == expected;
}

} // namespace

NSmartPtr<NWebSocketClient> NWebSocketClient::create()
{
    return NClassFactory::create<NWebSocketClient>();
}

NWebSocketClientGeneric::NWebSocketClientGeneric()
{
    uint8_t bytes[16] = {};
    if (NRandomBytes(bytes, sizeof bytes) != kNResultOK)
        NLog(kTag, this, kNLogDebug, "no random bytes for the key");
    // The 16 bytes become 24 characters of Base64, the last two "=". The key is set only here, so
    // the request and the later check of the response use the same text, and key() can read it
    // without the lock.
    m_key = NBase64Encode(NData::dataWithBytes(bytes, sizeof bytes));
    m_connectedHandler = NSelectorMake(this, &NWebSocketClientGeneric::connected);
    m_writtenHandler = NSelectorMake(this, &NWebSocketClientGeneric::requestWritten);
}

// Closing also stops asynchronous work on the frame streams, even when a caller still holds them
// after the client is gone.
NWebSocketClientGeneric::~NWebSocketClientGeneric()
{
    close();
}

// The key's text is hashed as it stands, not the 16 bytes it encodes: 24 characters and the 36 of
// the GUID make 60 bytes, whose 20-byte digest becomes 28 characters of Base64. Null at one stage
// is carried through to a null result.
NSmartPtr<NString> NWebSocketClientGeneric::acceptValueForKey(const NString* key)
{
    if (key == nullptr)
        return nullptr;
    NSmartPtr<NString> text = NString::stringWithUTF8String((key->stdString() + kKeyGUID).c_str());
    NSmartPtr<NData> bytes = text != nullptr ? text->dataUsingEncoding(kNStringEncodingUTF8) : nullptr;
    NSmartPtr<NData> digest = bytes != nullptr ? NSHA::sha1OfData(bytes) : nullptr;
    return digest != nullptr ? NBase64Encode(digest) : nullptr;
}

// Uses no member state, so the blocking and the asynchronous form share it. The status is tested
// first, then the fields, and the digest is computed only for a response that passed both.
int32_t NWebSocketClientGeneric::checkResponse(const NHTTPResponse* response, const NString* key)
{
    if (response == nullptr || response->statusCode() != kStatusSwitchingProtocols)
        return kNResultFail;
    NHTTPHeader* header = response->header().get();
    NSmartPtr<NString> accept = header->valueForField(NSTR("sec-websocket-accept"));
    if (!lowerEquals(header->valueForField(NSTR("connection")), "upgrade")
        || !lowerEquals(header->valueForField(NSTR("upgrade")), "websocket") || accept == nullptr) {
        NLog(kTag, nullptr, kNLogDebug, "web socket response fail");
        return kNResultFail;
    }
    // The comparison is made on the decoded digests, so the bytes count and not their spelling in
    // Base64. A value that does not decode is treated as a mismatch.
    NSmartPtr<NString> expected = acceptValueForKey(key);
    NSmartPtr<NData> expectedBytes = expected != nullptr ? NBase64Decode(expected) : nullptr;
    NSmartPtr<NData> given = NBase64Decode(accept);
    if (expectedBytes == nullptr || given == nullptr || !expectedBytes->isEqual(given)) {
        NLog(kTag, nullptr, kNLogDebug, "accept key fail");
        return kNResultFail;
    }
    return kNResultOK;
}

NSmartPtr<NMutableHTTPRequest> NWebSocketClientGeneric::upgradeRequest(
    const NURL* url, const NString* key, const NDictionary* extra)
{
    NSmartPtr<NMutableHTTPRequest> request = NMutableHTTPRequest::requestWithURL(url, NSTR("GET"), NSTR("HTTP/1.1"));
    if (request == nullptr)
        return nullptr;
    NHTTPHeader* header = request->header().get();
    header->setField(NSTR("Upgrade"), NSTR("websocket"));
    header->setField(NSTR("Sec-WebSocket-Key"), key);
    header->setField(NSTR("Sec-WebSocket-Version"), NSTR("13"));
    header->setField(NSTR("Connection"), NSTR("Upgrade"));
    // The caller's fields go in last, which is what lets them override the ones above. An entry
    // whose key or value is not a string is passed over without an error.
    if (extra != nullptr) {
        NSmartPtr<NMutableArray> names = extra->allKeys();
        for (uint64_t i = 0; i < names->count(); ++i) {
            auto* name = queryInterfaceAs<NString>(names->objectAtIndex(i).get());
            NSmartPtr<NString> value = name != nullptr ? extra->objectForKeyAs<NString>(name) : nullptr;
            if (value != nullptr)
                header->setField(name, value);
        }
    }
    return request;
}

// Runs under the caller's lock. The new connector also identifies the attempt: connect() and
// connected() compare theirs with m_connector to notice that a later attempt has taken over. The
// proxy is read here, so a change after this point waits for the next attempt.
void NWebSocketClientGeneric::setUpConnector()
{
    m_connector = NSocketConnector::create();
    m_connector->setProxy(m_proxy);
}

// Runs under the caller's lock. The members first name the connector's plain streams and are
// switched to the TLS ones only after connectClient() succeeded, so the later steps need not know
// which kind they use. The flag affects nothing but logging.
int32_t NWebSocketClientGeneric::makeTransport(bool logMissingTLSAsInfo)
{
    m_transportInput = m_connector->inputStream();
    m_transportOutput = m_connector->outputStream();
    m_tls = nullptr;
    if (!isSecureScheme(m_url->scheme()))
        return kNResultOK;
    NSmartPtr<NSSLStream> tls = NSSLStream::create();
    if (tls == nullptr) {
        if (logMissingTLSAsInfo)
            NLog(kTag, this, kNLogInfo, "SSL requested, but failed to create SSL stream");
        else
            NLog(kTag, this, kNLogDebug, "Failed to create SSL stream");
        return kNResultFail;
    }
    int32_t result = tls->connectClient(m_transportInput, m_transportOutput, m_url->host(), m_sslFlags);
    if (result < 0) {
        if (!logMissingTLSAsInfo)
            NLog(kTag, this, kNLogDebug, "SSL stream init fail");
        return result;
    }
    // Held as a member so that the TLS object lasts while its two streams are in use here.
    m_tls = tls;
    m_transportInput = tls->inputStream();
    m_transportOutput = tls->outputStream();
    return kNResultOK;
}

// The timeout is passed to the connector alone. Members needed while the lock is off are first
// copied into local references, since another call may replace them meanwhile.
int32_t NWebSocketClientGeneric::connect(const NURL* url, double timeout)
{
    NRecursiveLock lock(m_mutex);
    if (url == nullptr || url->host() == nullptr || url->port() == nullptr)
        return kNResultFail;
    m_url = const_cast<NURL*>(url);
    setUpConnector();
    NSmartPtr<NSocketConnector> connector = m_connector;
    NSmartPtr<NHostEndpoint> endpoint = NHostEndpoint::create(url->host(), url->port()->int64Value());
    lock.unlock();
    int32_t result = connector->connect(endpoint, nullptr, timeout);
    lock.lock();
    if (result < 0)
        return result;
    // Another attempt replaced the connector while the lock was off; this one withdraws before it
    // touches the transport members, which now belong to the newer attempt.
    if (connector != m_connector)
        return kNResultCancelled;
    result = makeTransport(true);
    if (result < 0)
        return result;
    NSmartPtr<NMutableHTTPRequest> request = upgradeRequest(m_url, m_key, m_headers);
    NSmartPtr<NData> bytes = request != nullptr ? request->serializedData(false) : nullptr;
    if (bytes == nullptr)
        return kNResultFail;
    NSmartPtr<NInputStream> input = m_transportInput;
    NSmartPtr<NOutputStream> output = m_transportOutput;
    lock.unlock();
    result = output->write(bytes->bytes(), bytes->length());
    if (result < 0)
        return result;
    // Byte by byte: the first frame may follow the empty line in the same packet.
    NSmartPtr<NHTTPMessage> parser = NHTTPMessage::newResponseParser();
    result = parser->readHeaderFromStream(input);
    lock.lock();
    if (result < 0)
        return result;
    NSmartPtr<NHTTPResponse> response = NHTTPResponse::responseFromMessage(parser);
    if (response == nullptr)
        return kNResultFail;
    result = checkResponse(response, m_key);
    if (result < 0) {
        NLog(kTag, this, kNLogDebug, "Check response failed");
        NLogString(kTag, this, kNLogDebug, response);
        return result;
    }
    // The frame stream can sit directly on the transport because the parser took nothing beyond
    // the empty line. The second argument below turns masking on, which RFC 6455 requires of a
    // client.
    m_inputStream = nMake<NWebSocketInputStream>(input);
    m_outputStream = nMake<NWebSocketOutputStream>(output, true);
    // Wired up before the lock is released, so a caller of inputStream() gets a stream that can
    // already answer pings.
    m_inputStream->setPongOutput(m_outputStream);
    return kNResultOK;
}

// The lock is taken just to copy the connector. connect() does not hold it while it waits for the
// connection, so this call can get through and end that wait.
void NWebSocketClientGeneric::cancel()
{
    NSmartPtr<NSocketConnector> connector;
    {
        NRecursiveLock lock(m_mutex);
        connector = m_connector;
    }
    if (connector != nullptr)
        connector->cancel();
}

// The result tells only whether the start worked; the outcome of the handshake goes to the
// completion through finish(). The members are filled before the connector starts, as connected()
// relies on them.
int32_t NWebSocketClientGeneric::connectAsync(NRunLoop* runLoop, const NURL* url, Completion* completion)
{
    if (url == nullptr || url->port() == nullptr || url->host() == nullptr || runLoop == nullptr)
        return kNResultFail;
    NRecursiveLock lock(m_mutex);
    m_url = const_cast<NURL*>(url);
    m_completion = completion;
    m_secure = isSecureScheme(url->scheme());
    setUpConnector();
    // Kept because the request write and the reading of the response are started on it later.
    m_runLoop = runLoop;
    return m_connector->connectAsync(
        runLoop, url->host(), static_cast<int32_t>(url->port()->int64Value()), m_connectedHandler, nullptr);
}

void NWebSocketClientGeneric::connected(NSocketConnector* connector, int32_t result)
{
    // Keeps the client alive if its owner lets go of it inside the completion. It is declared
    // before the lock and so destroyed after it, which matters because the mutex is a member. The
    // two callbacks below do the same.
    NSmartPtr<NWebSocketClientGeneric> self(this);
    NRecursiveLock lock(m_mutex);
    // Drops the event when close() has cleared the completion or when it comes from the connector
    // of an earlier attempt.
    if (m_completion == nullptr || connector != m_connector.get())
        return;
    if (result < 0) {
        NLog(kTag, this, kNLogDebug, "TCP connect failed");
        return finish(lock, result);
    }
    result = makeTransport(false);
    if (result < 0)
        return finish(lock, result);
    // Looked up on the topmost stream, so with TLS the request goes through the encrypted output.
    m_transportAsync = queryInterfaceAs<MOutputStreamAsyncWrite>(m_transportOutput.get());
    if (m_transportAsync == nullptr) {
        NLog(kTag, this, kNLogDebug, "async write is required");
        return finish(lock, kNResultFail);
    }
    NSmartPtr<NMutableHTTPRequest> request = upgradeRequest(m_url, m_key, m_headers);
    NSmartPtr<NData> bytes = request != nullptr ? request->serializedData(false) : nullptr;
    if (bytes == nullptr)
        return finish(lock, kNResultFail);
    result = m_transportAsync->writeAsync(m_runLoop, bytes->bytes(), bytes->length(), m_writtenHandler);
    if (result < 0)
        finish(lock, result);
}

void NWebSocketClientGeneric::requestWritten(NOutputStream*, int32_t result)
{
    NSmartPtr<NWebSocketClientGeneric> self(this);
    NRecursiveLock lock(m_mutex);
    if (m_completion == nullptr)
        return;
    if (result < 0) {
        NLog(kTag, this, kNLogDebug, "Write request failed");
        return finish(lock, result);
    }
    m_reader = nMake<NHTTPMessageInputStream>(m_transportInput, false);
    // The handler is added before reading starts, so that the header event cannot pass unheard.
    m_reader->headerReceived().add(this, &NWebSocketClientGeneric::responseReceived);
    m_reader->readAsync(m_runLoop);
}

void NWebSocketClientGeneric::responseReceived(NHTTPMessageInputStream* reader, int32_t result)
{
    NSmartPtr<NWebSocketClientGeneric> self(this);
    NRecursiveLock lock(m_mutex);
    if (m_completion == nullptr || reader != m_reader.get())
        return;
    if (result < 0) {
        NLog(kTag, this, kNLogDebug, "Read response failed");
        return finish(lock, result);
    }
    NSmartPtr<NHTTPResponse> response = reader->response();
    // A missing response is refused in here too, which is why only the logging below tests for
    // null.
    result = checkResponse(response, m_key);
    if (result < 0) {
        NLog(kTag, this, kNLogDebug, "check response failed");
        if (response != nullptr)
            NLogString(kTag, this, kNLogDebug, response);
        return finish(lock, result);
    }
    // Through the reader: bytes that came with the 101 are served first.
    m_inputStream = nMake<NWebSocketInputStream>(m_reader);
    m_outputStream = nMake<NWebSocketOutputStream>(m_transportOutput, true);
    m_inputStream->setPongOutput(m_outputStream);
    // Comes after both streams are set, so the completion can fetch them from the client.
    finish(lock, kNResultOK);
}

// Moving the completion out under the lock lets it run at most once. The lock is released first so
// that the completion may call back into the client. The caller's lock object comes back unlocked,
// so callers return at once and touch no member afterwards.
void NWebSocketClientGeneric::finish(NRecursiveLock& lock, int32_t result)
{
    NSmartPtr<NWebSocketClientGeneric> self(this);
    NSmartPtr<Completion> completion = std::move(m_completion);
    lock.unlock();
    if (completion != nullptr)
        completion->perform(this, result);
}

// Clears the completion first, so an attempt in progress ends without reporting. The parts are
// copied under the lock and stopped outside it, as their callbacks take m_mutex themselves. Absent
// parts are skipped, so this can be called at any stage and repeatedly; the stream members stay
// set.
void NWebSocketClientGeneric::close()
{
    NSmartPtr<NSocketConnector> connector;
    NSmartPtr<NHTTPMessageInputStream> reader;
    NSmartPtr<NWebSocketInputStream> input;
    NSmartPtr<NWebSocketOutputStream> output;
    {
        NRecursiveLock lock(m_mutex);
        m_completion = nullptr;
        connector = m_connector;
        reader = m_reader;
        input = m_inputStream;
        output = m_outputStream;
        // This pointer is borrowed, so it is used under the lock and not copied out like the
        // references above.
        if (m_transportAsync != nullptr)
            m_transportAsync->cancelAsyncWrites();
    }
    if (connector != nullptr)
        connector->cancelAsync();
    if (reader != nullptr)
        reader->stopReading();
    if (input != nullptr)
        input->stopAsyncRead();
    if (output != nullptr)
        output->cancelAsyncWrites();
}

void NWebSocketClientGeneric::setProxy(NProxyInfo* proxy)
{
    NRecursiveLock lock(m_mutex);
    m_proxy = proxy;
}

// Read when the request is built, after the connection stands. The dictionary is held, not copied,
// so later changes to it show in the request.
void NWebSocketClientGeneric::setHeaders(NDictionary* headers)
{
    NRecursiveLock lock(m_mutex);
    m_headers = headers;
}

// Replaces the default flags as a whole; a caller who wants to keep them must include them in the
// value. Read when TLS is set up.
void NWebSocketClientGeneric::setSSLFlags(uint64_t flags)
{
    NRecursiveLock lock(m_mutex);
    m_sslFlags = flags;
}

// Set as an attempt starts, so it names the last URL tried even if that attempt failed.
NSmartPtr<NURL> NWebSocketClientGeneric::url()
{
    NRecursiveLock lock(m_mutex);
    return m_url;
}

NSmartPtr<NWebSocketInputStream> NWebSocketClientGeneric::inputStream()
{
    NRecursiveLock lock(m_mutex);
    return m_inputStream;
}

NSmartPtr<NWebSocketOutputStream> NWebSocketClientGeneric::outputStream()
{
    NRecursiveLock lock(m_mutex);
    return m_outputStream;
}
