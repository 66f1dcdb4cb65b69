/*
 * Carries out one HTTP exchange and reports it through events, on a worker thread after start or
 * on the caller's thread with runSynchronously. run takes a connection from the pool or opens one,
 * sends the request, reads the header and the body, and gives the connection back when it can
 * serve another exchange. m_lock guards the settings and the state of the exchange; the worker
 * lets it go around connecting, the TLS handshake, the write and the main reads, then looks at
 * m_cancelled. A cancelled exchange raises neither the finish nor the failure event.
 */
#include "http/NHTTPSimpleConnection.h"

#include <algorithm>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NGZipStream.h"
#include "CvShared/sockets/NSSLStream.h"
#include "CvShared/sockets/NSocketStream.h"
#include "http/NHTTPChunkedInputStream.h"
#include "net/NProxySettings.h"

namespace {

constexpr const char* kTag = "NHTTPSimpleConnection";

// A null text, such as an absent field, equals nothing.
bool equalsIgnoringCase(const NString* text, const char* literal)
{
    return text != nullptr && text->compare(NString::stringWithUTF8String(literal), kNCompareCaseInsensitive) == 0;
}

// A host for the connector: an IPv6 literal without its brackets.
NSmartPtr<NString> bareHost(NString* host)
{
    // For "[::1]" the length is 5, so the 3 characters from index 1 give "::1". A null host counts
    // as length 0 and comes back as null.
    uint64_t length = host != nullptr ? host->length() : 0;
    if (length >= 2 && host->characterAtIndex(0) == u'[' && host->characterAtIndex(length - 1) == u']')
        return host->substringWithRange(1, length - 2);
    return host;
}

// "Content-Length": -1 when absent, else a decimal count of at most 18 digits; false when malformed.
bool contentLength(const NHTTPHeader* header, int64_t& length)
{
    length = -1;
    NSmartPtr<NString> value = header->valueForField(NSTR("Content-Length"));
    if (value == nullptr)
        return true;
    std::string digits = value->stringByTrimmingWhitespace()->stdString();
    // Signs, lists such as "5, 5" and an empty value are malformed. The largest value let through,
    // 18 nines, is below the int64_t limit of about 9.2e18, so stoll cannot fail for range.
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    length = std::stoll(digits);
    return true;
}

// Reads and drops bytes until the stream ends or fails; its last result.
int32_t drain(NInputStream* stream, uint64_t limit, double timeout)
{
    uint8_t scratch[4096];
    uint64_t total = 0;
    for (;;) {
        uint64_t count = 0;
        // The last read asks only for what is left of the limit, so bytes of a following message
        // are not taken: with 5000 to drop and 4096 read, the next read asks for 904.
        uint64_t want = std::min<uint64_t>(sizeof scratch, limit - total);
        if (want == 0)
            return kNResultOK;
        int32_t result = stream->read(scratch, want, &count);
        if (result == kNResultSocketEmpty) {
            // The timeout applies to each wait, not to the whole drain, so a slow stream that
            // keeps delivering is not cut off.
            result = stream->waitForData(timeout);
            if (result == kNResultSocketEmpty)
                return kNResultTimeout;
            if (result < 0)
                return result;
            continue;
        }
        if (result < 0)
            return result;
        total += count;
    }
}

} // namespace

NHTTPSimpleConnection::NHTTPSimpleConnection(NHTTPRequest* request, bool pipelining)
    : m_request(request)
    , m_pipelining(pipelining)
{
}

NHTTPSimpleConnection::~NHTTPSimpleConnection() = default;

void NHTTPSimpleConnection::start()
{
    NRecursiveLock lock(m_lock);
    // A second start, or one after runSynchronously, does nothing.
    if (m_started)
        return;
    m_started = true;
    m_thread = NThread::threadWithSelector(NSelectorBind(this, &NHTTPSimpleConnection::threadMain), kTag, true);
    m_thread->start();
}

void NHTTPSimpleConnection::cancel()
{
    NSmartPtr<NHTTPConnectionEntry> entry;
    NSmartPtr<NSocketConnector> connector;
    NSmartPtr<NInputStream> handshakeInput;
    NSmartPtr<NOutputStream> handshakeOutput;
    {
        // The flag is set and the objects are fetched under one lock. The smart pointers keep them
        // alive below even if the worker clears its members meanwhile.
        NRecursiveLock lock(m_lock);
        m_cancelled = true;
        entry = m_entry;
        connector = m_connector;
        handshakeInput = m_handshakeInput;
        handshakeOutput = m_handshakeOutput;
    }
    // These are the streams beneath TLS, set only while a handshake runs. m_entry does not exist
    // yet at that time, so closing it would not end the handshake.
    if (handshakeInput != nullptr)
        handshakeInput->cancel();
    if (handshakeOutput != nullptr)
        handshakeOutput->cancel();
    // Without the lock: the worker holds it except around the blocking calls these end.
    if (entry != nullptr)
        entry->close();
    if (connector != nullptr)
        connector->cancel();
}

int32_t NHTTPSimpleConnection::runSynchronously()
{
    // threadMain takes this recursive lock again on the same thread. The value returned says
    // nothing about the exchange, whose outcome comes only through the events.
    NRecursiveLock lock(m_lock);
    m_started = true;
    threadMain();
    return kNResultOK;
}

void NHTTPSimpleConnection::setTimeout(double seconds)
{
    NRecursiveLock lock(m_lock);
    m_timeout = seconds;
}

void NHTTPSimpleConnection::setCookieManager(NHTTPCookieManager* manager)
{
    NRecursiveLock lock(m_lock);
    m_cookieManager = manager;
}

void NHTTPSimpleConnection::setUseProxySettings(bool use)
{
    NRecursiveLock lock(m_lock);
    m_useProxySettings = use;
}

void NHTTPSimpleConnection::setValidatesCertificates(bool validates)
{
    NRecursiveLock lock(m_lock);
    m_validatesCertificates = validates;
}

int32_t NHTTPSimpleConnection::setTargetAddress(NSocketEndpoint* endpoint)
{
    NRecursiveLock lock(m_lock);
    // The address is part of the pool key and decides whether a proxy is used, so it is fixed once
    // the exchange has begun.
    if (m_started)
        return kNResultNotReady;
    m_targetAddress = endpoint;
    return kNResultOK;
}

void NHTTPSimpleConnection::setConnectionManager(NHTTPConnectionManager* manager)
{
    NRecursiveLock lock(m_lock);
    m_pool = manager;
}

void NHTTPSimpleConnection::threadMain()
{
    // Keeps the object alive until the handlers have returned, even if one of them drops the last
    // outside reference. It is declared before the lock, so the lock is released first.
    NSmartPtr<NHTTPSimpleConnection> self(this);
    NRecursiveLock lock(m_lock);
    int32_t result = run();
    // Cleared before the events, so that a cancel from a handler cannot close an entry that has
    // already gone back to the pool.
    m_entry = nullptr;
    m_connector = nullptr;
    if (m_cancelled)
        return;
    // The handlers run on this thread with the lock held. As the lock is recursive, they can call
    // cancel and the setters from there.
    if (result >= 0) {
        didFinishLoading.invokeAll(this);
    } else {
        NSmartPtr<NError> error = NError::errorWithCode(result);
        didFailWithError.invokeAll(this, error);
    }
}

NSmartPtr<NProxyInfo> NHTTPSimpleConnection::proxyForRequest() const
{
    // A fixed target address names the exact peer, so the proxy settings do not apply to it.
    if (!m_useProxySettings || m_targetAddress != nullptr)
        return nullptr;
    NSmartPtr<NProxySettings> settings = NProxySettings::current();
    if (settings == nullptr)
        return nullptr;
    return settings->proxyForHost(m_request->url()->scheme(), m_hostEndpoint->host(), m_hostEndpoint->port());
}

// Used by run to look for a pooled entry and by connect to label a new one. Both must fill it
// alike, and a new setting that changes the route or the TLS checks belongs in it, or connections
// made under different settings could be mixed up.
NHTTPConnectionKey NHTTPSimpleConnection::connectionKey(NProxyInfo* proxy) const
{
    NHTTPConnectionKey key;
    key.scheme = m_request->url()->scheme();
    key.endpoint = m_hostEndpoint;
    key.proxy = proxy;
    key.targetAddress = m_targetAddress;
    key.validatesCertificates = m_validatesCertificates;
    return key;
}

int32_t NHTTPSimpleConnection::run()
{
    NSmartPtr<NURL> url = m_request->url();
    NSmartPtr<NNumber> port = url != nullptr ? url->port() : nullptr;
    // A null URL leaves port null as well, so the first test keeps url->host() from being reached.
    if (port == nullptr || url->host() == nullptr) {
        NLog(kTag, this, kNLogDebug, "Don't know which port to connect, failing");
        return kNResultFail;
    }
    m_hostEndpoint = NHostEndpoint::create(bareHost(url->host()), port->int64Value());
    if (m_pool == nullptr)
        m_pool = NHTTPConnectionManager::shared();
    bool fromPool = false;
    if (m_pipelining && m_pool != nullptr) {
        m_entry = m_pool->takeEntry(connectionKey(proxyForRequest()));
        fromPool = m_entry != nullptr;
        if (fromPool) {
            // The entry may still carry the timeouts of its last exchange, so they are set anew.
            m_entry->inputStream()->setTimeout(m_timeout);
            m_entry->outputStream()->setTimeout(m_timeout);
        }
    }
    // Runs at most twice. A pooled connection may have been closed by the peer while it lay idle,
    // which shows only on the write or the header read. Such a failure clears fromPool, and the
    // next round connects anew; a failure on a new connection is returned.
    for (;;) {
        int32_t result = kNResultOK;
        if (m_entry == nullptr) {
            result = connect();
            if (m_cancelled)
                return kNResultCancelled;
            if (result < 0) {
                NLog(kTag, this, kNLogDebug, "failed to create entry with error [%d].", result);
                return result;
            }
        }
        result = sendRequest();
        if (m_cancelled)
            return kNResultCancelled;
        if (result < 0) {
            if (!fromPool) {
                NLog(kTag, this, kNLogDebug, "failed sendRequest, not pipelining");
                return result;
            }
            NLog(kTag, this, kNLogDebug, "%p sending request fail %d, pipelined", this, result);
            m_entry = nullptr;
            fromPool = false;
            continue;
        }
        result = readHeader();
        if (m_cancelled)
            return kNResultCancelled;
        if (result >= 0)
            break;
        NLog(
            kTag, this, kNLogDebug, "%p reading response fail %d (%s), no pipeline", this, result, NResultText(result));
        if (!fromPool)
            return result;
        m_entry = nullptr;
        fromPool = false;
    }
    // From here on there is no second try: the handlers begin to see the exchange, and a repeat
    // would report it to them twice.
    didUseSocket.invokeAll(this, m_entry->socket());
    NSmartPtr<NHTTPResponse> response = NHTTPResponse::responseWithStatus(m_responseParser->statusCode(),
        m_responseParser->reasonPhrase(), m_responseParser->version(), m_responseParser->header());
    // An answer may hold several "Set-Cookie" fields. They are stored before the body is read, so
    // they stay even when the body fails.
    if (m_cookieManager != nullptr) {
        NSmartPtr<NArray> values = m_responseParser->header()->valuesForField(NSTR("Set-Cookie"));
        for (uint64_t i = 0; values != nullptr && i < values->count(); ++i) {
            if (auto* value = queryInterfaceAs<NString>(values->rawObjectAtIndex(i)))
                m_cookieManager->setCookieFromHeader(value, url);
        }
    }
    bool consumedWhole = false;
    int32_t result = readBody(response, consumedWhole);
    if (result < 0)
        return result;
    NSmartPtr<NString> connection = m_responseParser->header()->valueForField(NSTR("Connection"));
    // Without a "Connection" field, HTTP/1.0 means close and HTTP/1.1 means stay open. An HTTP/1.0
    // answer with "Keep-Alive" can therefore be reused.
    bool closeAfter = equalsIgnoringCase(connection, "close")
        || (connection == nullptr && m_responseParser->version() != nullptr
            && m_responseParser->version()->isEqual(NSTR("HTTP/1.0")));
    // Only a message read whole leaves the connection at the start of the next one.
    if (m_pipelining && !closeAfter && consumedWhole && !m_cancelled && m_pool != nullptr)
        m_pool->returnEntry(m_entry);
    return kNResultOK;
}

int32_t NHTTPSimpleConnection::connect()
{
    NSmartPtr<NURL> url = m_request->url();
    NSmartPtr<NProxyInfo> proxy = proxyForRequest();
    NSmartPtr<NSocketConnector> connector = NSocketConnector::create();
    // Put into the member before the lock is let go, so that cancel can reach a connect under way.
    m_connector = connector;
    connector->setProxy(proxy);
    NSmartPtr<NInputStream> input;
    NSmartPtr<NOutputStream> output;
    // Read under the lock, since setTimeout may change the member while the lock is open.
    double timeout = m_timeout;
    if (m_targetAddress != nullptr) {
        NSmartPtr<NSocket> socket = NSocket::createTCP(m_targetAddress->address()->family());
        if (socket == nullptr) {
            NLog(kTag, this, kNLogDebug, "Cant find socket for %N", m_targetAddress.get());
            return kNResultFail;
        }
        NSmartPtr<NSocketEndpoint> target = m_targetAddress;
        m_lock.unlock();
        int32_t result = socket->connectWithTimeout(target, timeout);
        m_lock.lock();
        if (result < 0)
            return result;
        input = NSocketInputStream::create(socket);
        output = NSocketOutputStream::create(socket);
    } else {
        NSmartPtr<NHostEndpoint> endpoint = m_hostEndpoint;
        m_lock.unlock();
        int32_t result = connector->connect(endpoint, nullptr, timeout);
        m_lock.lock();
        if (result < 0)
            return result;
        input = connector->inputStream();
        output = connector->outputStream();
    }
    if (url->scheme() != nullptr && url->scheme()->isEqual(NSTR("https"))) {
        // The URL's host goes to TLS as the name, even when a fixed target address chose the peer.
        int32_t result = startTLS(bareHost(url->host()), input, output);
        if (result < 0)
            return result;
    }
    // A proxy of type "http" receives the request itself and needs the absolute form. Through the
    // tunnel of an "https" proxy the target gets the origin form.
    bool viaHTTPProxy = m_targetAddress == nullptr && proxy != nullptr && proxy->type() != nullptr
        && proxy->type()->isEqual(NSTR("http"));
    m_entry = nMake<NHTTPConnectionEntry>(connectionKey(proxy), input, output, viaHTTPProxy);
    m_entry->inputStream()->setTimeout(m_timeout);
    m_entry->outputStream()->setTimeout(m_timeout);
    return kNResultOK;
}

// Puts TLS over the connection's streams and runs the handshake; the streams become its plaintext side.
int32_t NHTTPSimpleConnection::startTLS(NString* host, NSmartPtr<NInputStream>& input, NSmartPtr<NOutputStream>& output)
{
    NSmartPtr<NSSLStream> tls = NSSLStream::create();
    if (tls == nullptr) {
        NLog(kTag, this, kNLogDebug, "no NSSLStream found");
        return kNResultFail;
    }
    // The handshake reads and writes through these streams, so their timeouts must be set before
    // it.
    input->setTimeout(m_timeout);
    output->setTimeout(m_timeout);
    int32_t result = tls->connectClient(input, output, host, m_validatesCertificates ? 0 : kNSSLFlagNoVerify);
    if (result >= 0) {
        // Without the lock, so that cancel can end a stalled handshake through the streams beneath.
        m_handshakeInput = input;
        m_handshakeOutput = output;
        m_lock.unlock();
        result = tls->handshake();
        m_lock.lock();
        m_handshakeInput = nullptr;
        m_handshakeOutput = nullptr;
    }
    if (result < 0 || m_cancelled) {
        NLog(kTag, this, kNLogDebug, "%p ssl fail %d", this, result);
        return result < 0 ? result : kNResultCancelled;
    }
    // Replaced only on success: after a failure above, the caller's two streams are still the ones
    // it passed.
    input = tls->inputStream();
    output = tls->outputStream();
    return kNResultOK;
}

int32_t NHTTPSimpleConnection::sendRequest()
{
    NSmartPtr<NURL> url = m_request->url();
    // The fields below are changed on a copy, so the caller's request keeps its own header and a
    // second round of run starts from it again.
    NSmartPtr<NHTTPRequest> copy = m_request->mutableCopy().as<NHTTPRequest>();
    if (copy == nullptr)
        return kNResultFail;
    NSmartPtr<NHTTPHeader> header = copy->header();
    // The port is written even when it is the scheme's default, as in "h:80".
    header->replaceField(NSTR("Host"), NString::stringWithCFormat("%N:%d", url->host().get(), url->port()->intValue()));
    // Overrules the caller's field, so that the server is offered only an encoding that readBody
    // can unpack.
    header->replaceField(NSTR("Accept-Encoding"), NSTR("gzip"));
    header->replaceField(NSTR("Connection"), m_pipelining ? NSTR("Keep-Alive") : NSTR("Close"));
    if (m_cookieManager != nullptr) {
        // When no cookie matches the URL, a "Cookie" field set by the caller stays.
        if (NSmartPtr<NHTTPCookie> cookie = m_cookieManager->cookieForURL(url))
            header->replaceField(NSTR("Cookie"), cookie->cookieHeaderValue());
    }
    NSmartPtr<NData> bytes = copy->serializedData(m_entry->viaHTTPProxy());
    if (bytes == nullptr)
        return kNResultInvalidArguments;
    NSmartPtr<NOutputStream> output = m_entry->outputStream();
    m_lock.unlock();
    int32_t result = output->write(bytes->bytes(), bytes->length());
    m_lock.lock();
    return result;
}

// Feeds the parser from the entry's buffer; bytes after the header go back for the body.
int32_t NHTTPSimpleConnection::readHeader()
{
    // Each round gets a new parser, so a header half read from a failed pooled connection leaves
    // nothing behind.
    m_responseParser = NHTTPMessage::newResponseParser();
    NSmartPtr<NHTTPMessage> parser = m_responseParser;
    NSmartPtr<NHTTPBufferedInputStream> input(m_entry->inputStream());
    double timeout = m_timeout;
    m_lock.unlock();
    uint8_t block[4096];
    int32_t result = kNResultOK;
    // The header may come in several blocks, and the parser keeps its state between them. Each
    // wait has the full timeout.
    while (!parser->isHeaderComplete()) {
        uint64_t count = 0;
        result = input->read(block, sizeof block, &count);
        if (result == kNResultSocketEmpty) {
            result = input->waitForData(timeout);
            if (result == kNResultSocketEmpty)
                result = kNResultTimeout;
            if (result < 0)
                break;
            continue;
        }
        if (result < 0)
            break;
        uint64_t consumed = 0;
        result = parser->appendBytes(block, count, &consumed, NHTTPMessage::kHeaderOnly);
        // With 4096 bytes read and a header that ends after 300, the other 3796 go back into the
        // entry's buffer, where readBody finds them.
        if (consumed < count)
            input->unread(block + consumed, count - consumed);
        if (result < 0)
            break;
    }
    m_lock.lock();
    return result < 0 ? result : kNResultOK;
}

int32_t NHTTPSimpleConnection::readBody(NHTTPResponse* response, bool& consumedWhole)
{
    consumedWhole = false;
    NSmartPtr<NHTTPHeader> header = m_responseParser->header();
    int32_t status = m_responseParser->statusCode();
    bool isHead = equalsIgnoringCase(m_request->method(), "HEAD");
    // These answers end with their header, whatever length they declare.
    bool noBody = isHead || (status >= 100 && status < 200) || status == 204 || status == 304;
    // -1 stands for no known length: the body then ends with the stream or where its chunks say.
    int64_t length = -1;
    // This check comes before the transfer encoding, so a malformed length fails even a chunked
    // answer.
    if (!noBody && !contentLength(header, length)) {
        NSmartPtr<NString> value = header->valueForField(NSTR("Content-Length"));
        NLog(kTag, this, kNLogDebug, "bad content length %N", value.get());
        return kNResultHTTPBadContentLength;
    }
    NSmartPtr<NHTTPBufferedInputStream> raw(m_entry->inputStream());
    // The decoders are stacked on the raw stream, first the chunks and then the inflater, the
    // reverse of the order in which the sender applied them. body is the outermost layer, while
    // raw stays at hand to count bytes on the wire.
    NSmartPtr<NInputStream> body = raw;
    NSmartPtr<NHTTPChunkedInputStream> chunked;
    NSmartPtr<NString> transfer = header->valueForField(NSTR("Transfer-Encoding"));
    if (!noBody && transfer != nullptr && transfer->isEqual(NSTR("chunked"))) {
        chunked = nMake<NHTTPChunkedInputStream>();
        chunked->setSourceStream(raw);
        body = chunked;
        // Chunks mark their own end, so a length declared beside them is ignored.
        length = -1;
    }
    NSmartPtr<NGUnZipStream> inflater;
    NSmartPtr<NString> encoding = header->valueForField(NSTR("Content-Encoding"));
    if (!noBody && encoding != nullptr && (encoding->isEqual(NSTR("gzip")) || encoding->isEqual(NSTR("deflate")))) {
        inflater = nMake<NGUnZipStream>(encoding->isEqual(NSTR("gzip")) ? 2 : 1);
        inflater->setInputStream(body);
        // The length counts compressed bytes. The setter takes an int32_t, so a larger one is not
        // passed on.
        if (length >= 0 && length <= INT32_MAX)
            inflater->setExpectedLength(int32_t(length));
        body = inflater;
    }
    // The count may already include the header and earlier exchanges on this connection, so only
    // the difference from here belongs to this body.
    uint64_t rawStart = raw->bytesRead();
    if (!m_cancelled)
        didReceiveResponse.invokeAll(this, response);
    // The handlers have been told of the response by now, so an answer without a body is reported
    // too. No body bytes are due, and the connection stands at the next message.
    if (noBody || length == 0) {
        consumedWhole = true;
        return kNResultOK;
    }
    int64_t total = 0;
    bool ended = false;
    double timeout = m_timeout;
    while (!m_cancelled) {
        uint64_t wanted = kPieceSize;
        // Here total and length count the same bytes, so reading stops exactly at the end: with 8
        // of 10 read, at most 2 are asked for, and then 0 ends the loop. Behind an inflater total
        // counts unpacked bytes, where 100 declared may become 400, so a full piece is asked for.
        if (length >= 0 && inflater == nullptr)
            wanted = uint64_t(std::min<int64_t>(length - total, int64_t(kPieceSize)));
        if (wanted == 0) {
            ended = true;
            break;
        }
        // Room without clearing it: the read fills what is handed out.
        NSmartPtr<NMutableData> data = NMutableData::dataWithCapacity(kPieceSize);
        if (data == nullptr || !data->setLength(kPieceSize))
            return kNResultFail;
        // The read comes first and the wait only when it finds nothing: a fast body then costs no
        // poll per piece.
        uint64_t count = 0;
        m_lock.unlock();
        int32_t read = body->read(data->mutableBytes(), wanted, &count);
        m_lock.lock();
        if (read == kNResultSocketEmpty && !m_cancelled) {
            willWaitForData.invokeAll(this);
            m_lock.unlock();
            int32_t waited = body->waitForData(timeout);
            m_lock.lock();
            // This is only the end of the stream. Whether the message is whole is decided after
            // the loop.
            if (waited == kNResultEOF) {
                NLog(kTag, this, kNLogDebug, "eof finish poll");
                ended = true;
                break;
            }
            if (waited == kNResultSocketEmpty)
                waited = kNResultTimeout;
            if (waited < 0 || m_cancelled) {
                NLog(kTag, this, kNLogDebug, "pollFail or cancel %d", int32_t(m_cancelled));
                return waited < 0 ? waited : kNResultCancelled;
            }
            continue;
        }
        if (read == kNResultEOF) {
            ended = true;
            break;
        }
        if (read < 0 || m_cancelled) {
            NLog(kTag, this, kNLogDebug, "read fail poll");
            // The inflater fails once the declared length is used up before the compressed data ends:
            // the body was cut short, as when the connection ends early.
            if (read == kNResultFail && inflater != nullptr && length >= 0 && !inflater->hasEnded()
                && int64_t(raw->bytesRead() - rawStart) >= length)
                return kNResultEOF;
            return read < 0 ? read : kNResultCancelled;
        }
        if (count == 0)
            continue;
        // Cut down to what came in, as a read may give less than was asked for. Each round has a
        // new buffer, so a handler may keep this one.
        data->setLength(count);
        total += int64_t(count);
        if (!m_cancelled)
            didReceiveData.invokeAll(this, data);
    }
    // Without ended, the loop can only have stopped because m_cancelled was set.
    if (!ended)
        return kNResultCancelled;
    // The end must be the message's own: a cut-short body is a failure, and only a body read to its
    // last byte leaves the connection usable for the next exchange. Compressed data must come to its
    // own end too, whatever the framing around it says.
    if (inflater != nullptr && !inflater->hasEnded())
        return kNResultEOF;
    if (chunked != nullptr) {
        if (!chunked->isEnded()) {
            // The inflater can finish before the closing chunk has been read. Draining the rest,
            // with a limit that is never reached in practice, puts the next answer's status line
            // first. A stream that ends before the chunks do is a failure.
            int32_t drained = drain(chunked, UINT64_MAX, timeout);
            if (drained != kNResultEOF || !chunked->isEnded())
                return drained == kNResultEOF ? kNResultEOF : drained;
        }
        consumedWhole = true;
        return kNResultOK;
    }
    if (length >= 0) {
        int64_t taken = int64_t(raw->bytesRead() - rawStart);
        // 60 bytes of a declared 100 mean that the connection ended early.
        if (inflater == nullptr && total < length)
            return kNResultEOF;
        // An inflater may stop before the declared length is used up. With 100 declared and 92
        // taken, the last 8 are dropped here, or the next exchange would read them as the start of
        // its header.
        if (taken < length) {
            int32_t drained = drain(raw, uint64_t(length - taken), timeout);
            if (drained < 0)
                return drained;
        }
        consumedWhole = true;
        return kNResultOK;
    }
    return kNResultOK; // read to the end of the stream: never reused
}
