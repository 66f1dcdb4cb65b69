#include "http/linux/NHTTPConnectionCurl.h"

#include <algorithm>
#include <cstdlib>
#include <curl/curl.h>
#include <map>
#include <utility>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/io/NZLibHelper.h"
#include "CvShared/platform/NDLL.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NRunLoop.h"
#include "net/NProxySettings.h"

N_REGISTER_CLASS(NHTTPConnectionCurl, NHTTPConnection)

namespace {

constexpr const char* kTag = "NHTTPConnectionCurl";
constexpr uint64_t kBodyBlockSize = 262144;

// The libcurl functions used here, resolved at the first transfer: a process that never uses the system loader
// does not pay at its start for loading libcurl and the TLS, LDAP and Kerberos libraries it brings.
struct CurlLibrary {
    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_multi_init) multiInit = nullptr;
    decltype(&::curl_multi_setopt) multiSetopt = nullptr;
    decltype(&::curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&::curl_multi_cleanup) multiCleanup = nullptr;
    decltype(&::curl_multi_add_handle) multiAddHandle = nullptr;
    decltype(&::curl_multi_socket_action) multiSocketAction = nullptr;
    decltype(&::curl_multi_info_read) multiInfoRead = nullptr;
    decltype(&::curl_multi_assign) multiAssign = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
    decltype(&::curl_easy_init) easyInit = nullptr;
    decltype(&::curl_easy_setopt) easySetopt = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;

    static constexpr const char* kFile = "libcurl.so.4";

    bool load(const NDLL* dll)
    {
        return dll->functionWithName(&globalInit, "curl_global_init")
            && dll->functionWithName(&multiInit, "curl_multi_init")
            && dll->functionWithName(&multiSetopt, "curl_multi_setopt")
            && dll->functionWithName(&multiRemoveHandle, "curl_multi_remove_handle")
            && dll->functionWithName(&easyCleanup, "curl_easy_cleanup")
            && dll->functionWithName(&multiCleanup, "curl_multi_cleanup")
            && dll->functionWithName(&multiAddHandle, "curl_multi_add_handle")
            && dll->functionWithName(&multiSocketAction, "curl_multi_socket_action")
            && dll->functionWithName(&multiInfoRead, "curl_multi_info_read")
            && dll->functionWithName(&multiAssign, "curl_multi_assign")
            && dll->functionWithName(&slistFreeAll, "curl_slist_free_all")
            && dll->functionWithName(&easyInit, "curl_easy_init")
            && dll->functionWithName(&easySetopt, "curl_easy_setopt")
            && dll->functionWithName(&slistAppend, "curl_slist_append");
    }
};

// Only reached once a transfer has started, that is with the library loaded.
const CurlLibrary& curl()
{
    return *NDLL::sharedTable<CurlLibrary>();
}

// The statuses the own client follows; a 308 is delivered like any other answer there, too.
bool isRedirect(int32_t status)
{
    return status == 301 || status == 302 || status == 303 || status == 307;
}

std::string trimmed(std::string text)
{
    size_t first = text.find_first_not_of(" \t\r\n");
    size_t last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// A socket of libcurl as something the run loop can watch.
class CurlSocketSource final : public NObject, public MRunLoopSourceNative {
    N_CLASS_NAME(CurlSocketSource)
public:
    N_QUERY_INTERFACE(NObject, MRunLoopSourceNative)

    explicit CurlSocketSource(curl_socket_t socket)
        : m_socket(socket)
    {
    }
    int32_t descriptor() const override { return int32_t(m_socket); }

    curl_socket_t m_socket;
    bool m_read = false;
    bool m_write = false;
};

// The process's one multi handle, on the main run loop. libcurl's calls into it are never made from
// inside its own callbacks: removals asked for meanwhile wait until the call has returned.
class CurlMulti final : public NObject {
    N_CLASS_NAME(CurlMulti)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<CurlMulti> shared()
    {
        static NSmartPtr<CurlMulti> multi = [] {
            curl().globalInit(CURL_GLOBAL_DEFAULT);
            return nMake<CurlMulti>();
        }();
        return multi;
    }

    CurlMulti()
        : m_multi(curl().multiInit())
        , m_runLoop(
              NMainThreadLoop::mainRunLoop() != nullptr ? NMainThreadLoop::mainRunLoop() : NRunLoop::currentRunLoop())
    {
        curl().multiSetopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::socketCallback);
        curl().multiSetopt(m_multi, CURLMOPT_SOCKETDATA, this);
        curl().multiSetopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::timerCallback);
        curl().multiSetopt(m_multi, CURLMOPT_TIMERDATA, this);
    }

    // At exit: the handles, the kept connections and the loop's watches go with the multi handle.
    ~CurlMulti() override
    {
        for (auto& [easy, connection] : m_transfers) {
            if (std::find(m_pendingAdds.begin(), m_pendingAdds.end(), easy) == m_pendingAdds.end())
                curl().multiRemoveHandle(m_multi, easy);
            curl().easyCleanup(easy);
        }
        m_transfers.clear();
        m_pendingAdds.clear();
        finishRemovals();
        for (auto& [socket, source] : m_sources)
            watch(source.get(), false, false);
        m_sources.clear();
        curl().multiSetopt(m_multi, CURLMOPT_SOCKETFUNCTION, nullptr);
        curl().multiSetopt(m_multi, CURLMOPT_TIMERFUNCTION, nullptr);
        curl().multiCleanup(m_multi);
        m_timer.cancel();
    }

    int32_t add(CURL* easy, NHTTPConnectionCurl* connection)
    {
        if (m_runLoop == nullptr)
            return kNResultFail;
        // From inside an event of another transfer (a queue starting its next item) libcurl takes
        // no new handle: it is added once the call in progress has returned.
        if (m_depth > 0) {
            m_transfers[easy] = connection;
            m_pendingAdds.push_back(easy);
            return kNResultOK;
        }
        if (curl().multiAddHandle(m_multi, easy) != CURLM_OK)
            return kNResultFail;
        m_transfers[easy] = connection;
        return kNResultOK;
    }

    // Ends the transfer without a report; inside a libcurl call it ends once the call has returned.
    void remove(CURL* easy)
    {
        auto found = m_transfers.find(easy);
        if (found == m_transfers.end())
            return;
        // libcurl may still call into the connection until the call in progress returns.
        NSmartPtr<NHTTPConnectionCurl> connection = found->second;
        m_transfers.erase(found);
        auto pending = std::find(m_pendingAdds.begin(), m_pendingAdds.end(), easy);
        if (pending != m_pendingAdds.end()) {
            m_pendingAdds.erase(pending);
            curl().easyCleanup(easy);
            return;
        }
        if (m_depth > 0) {
            m_pendingRemovals.emplace_back(easy, connection);
            return;
        }
        curl().multiRemoveHandle(m_multi, easy);
        curl().easyCleanup(easy);
    }

    void sourceReady(MRunLoopSource* source, int32_t kind)
    {
        auto* socket = queryInterfaceAs<CurlSocketSource>(source);
        if (socket == nullptr)
            return;
        int mask = (kind & kNRunLoopKindWrite) != 0 ? CURL_CSELECT_OUT : CURL_CSELECT_IN;
        if ((kind & kNRunLoopEventError) != 0)
            mask |= CURL_CSELECT_ERR;
        drive(socket->m_socket, mask);
    }

    void timerFired(NRunLoop*, int64_t id)
    {
        if (id == m_timer.id())
            m_timer.m_id = -1; // one-shot: it is gone already
        drive(CURL_SOCKET_TIMEOUT, 0);
    }

private:
    void drive(curl_socket_t socket, int mask)
    {
        NSmartPtr<CurlMulti> self(this);
        int running = 0;
        ++m_depth;
        curl().multiSocketAction(m_multi, socket, mask, &running);
        --m_depth;
        finishRemovals();
        collectDone();
    }

    void finishRemovals()
    {
        std::vector<std::pair<CURL*, NSmartPtr<NHTTPConnectionCurl>>> removals;
        removals.swap(m_pendingRemovals);
        for (auto& [easy, connection] : removals) {
            curl().multiRemoveHandle(m_multi, easy);
            curl().easyCleanup(easy);
        }
        std::vector<CURL*> adds;
        adds.swap(m_pendingAdds);
        for (CURL* easy : adds) {
            if (curl().multiAddHandle(m_multi, easy) == CURLM_OK)
                continue;
            NSmartPtr<NHTTPConnectionCurl> connection = m_transfers[easy];
            m_transfers.erase(easy);
            curl().easyCleanup(easy);
            if (connection != nullptr)
                connection->transferDone(CURLE_FAILED_INIT);
        }
    }

    void collectDone()
    {
        int left = 0;
        while (CURLMsg* message = curl().multiInfoRead(m_multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* easy = message->easy_handle;
            CURLcode code = message->data.result;
            auto found = m_transfers.find(easy);
            NSmartPtr<NHTTPConnectionCurl> connection
                = found != m_transfers.end() ? found->second : NSmartPtr<NHTTPConnectionCurl>();
            if (found != m_transfers.end())
                m_transfers.erase(found);
            curl().multiRemoveHandle(m_multi, easy);
            curl().easyCleanup(easy);
            // The report may start the next hop, which adds a handle: allowed here, outside libcurl.
            if (connection != nullptr)
                connection->transferDone(int(code));
        }
    }

    static int socketCallback(CURL*, curl_socket_t socket, int what, void* user, void* assigned)
    {
        auto* multi = static_cast<CurlMulti*>(user);
        auto* source = static_cast<CurlSocketSource*>(assigned);
        if (what == CURL_POLL_REMOVE) {
            if (source != nullptr) {
                multi->watch(source, false, false);
                curl().multiAssign(multi->m_multi, socket, nullptr);
                multi->m_sources.erase(socket);
            }
            return 0;
        }
        if (source == nullptr) {
            NSmartPtr<CurlSocketSource> made = nMake<CurlSocketSource>(socket);
            multi->m_sources[socket] = made;
            source = made.get();
            curl().multiAssign(multi->m_multi, socket, source);
        }
        multi->watch(
            source, what == CURL_POLL_IN || what == CURL_POLL_INOUT, what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
        return 0;
    }

    void watch(CurlSocketSource* source, bool read, bool write)
    {
        if (source->m_read != read) {
            if (read)
                m_runLoop->addSource(source, NSelectorMake(this, &CurlMulti::sourceReady), kNRunLoopKindRead, kTag);
            else
                m_runLoop->removeSource(source, kNRunLoopKindRead);
            source->m_read = read;
        }
        if (source->m_write != write) {
            if (write)
                m_runLoop->addSource(source, NSelectorMake(this, &CurlMulti::sourceReady), kNRunLoopKindWrite, kTag);
            else
                m_runLoop->removeSource(source, kNRunLoopKindWrite);
            source->m_write = write;
        }
    }

    static int timerCallback(CURLM*, long milliseconds, void* user)
    {
        auto* multi = static_cast<CurlMulti*>(user);
        multi->m_timer.cancel();
        if (milliseconds >= 0) {
            multi->m_timer = multi->m_runLoop->addTimer(
                NSelectorMake(multi, &CurlMulti::timerFired), false, kTag, double(milliseconds) / 1000.0);
        }
        return 0;
    }

    CURLM* m_multi;
    NSmartPtr<NRunLoop> m_runLoop;
    NRunLoopTimer m_timer;
    std::map<curl_socket_t, NSmartPtr<CurlSocketSource>> m_sources;
    // Each running transfer keeps its connection alive until it has been reported or removed.
    std::map<CURL*, NSmartPtr<NHTTPConnectionCurl>> m_transfers;
    std::vector<std::pair<CURL*, NSmartPtr<NHTTPConnectionCurl>>> m_pendingRemovals;
    std::vector<CURL*> m_pendingAdds;
    int m_depth = 0;
};

size_t headerCallback(char* bytes, size_t size, size_t count, void* user)
{
    return static_cast<NHTTPConnectionCurl*>(user)->headerLine(bytes, size * count);
}

size_t writeCallback(char* bytes, size_t size, size_t count, void* user)
{
    return static_cast<NHTTPConnectionCurl*>(user)->bodyBytes(bytes, size * count);
}

} // namespace

NHTTPConnectionCurl::NHTTPConnectionCurl()
    : m_cookieManager(NHTTPCookieManager::shared())
{
}

NHTTPConnectionCurl::~NHTTPConnectionCurl()
{
    if (m_headerList != nullptr)
        curl().slistFreeAll(static_cast<curl_slist*>(m_headerList));
}

void NHTTPConnectionCurl::setRequest(NHTTPRequest* request)
{
    m_request = request;
}

void NHTTPConnectionCurl::setPipelining(bool pipelining)
{
    m_pipelining = pipelining;
}

void NHTTPConnectionCurl::setCookieManager(NHTTPCookieManager* manager)
{
    m_cookieManager = manager;
}

void NHTTPConnectionCurl::setValidatesCertificates(bool validates)
{
    if (!validates)
        NLog(kTag, this, kNLogDebug, "not impl");
}

void NHTTPConnectionCurl::setTimeout(double seconds)
{
    if (m_easy != nullptr)
        NLog(kTag, this, kNLogDebug, "setting timeout while connecting running won't work");
    m_timeout = seconds;
}

int32_t NHTTPConnectionCurl::resultForCurlCode(int code)
{
    switch (code) {
    case CURLE_OK:
        return kNResultOK;
    case CURLE_COULDNT_CONNECT:
        return kNResultSocketHostDown;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return -109;
    case CURLE_WEIRD_SERVER_REPLY:
        return -601;
    default:
        NLog(kTag, nullptr, kNLogDebug, "curl http error %d", code);
        return kNResultFail;
    }
}

void NHTTPConnectionCurl::start()
{
    if (m_started || m_cancelled)
        return;
    m_started = true;
    NSmartPtr<NHTTPConnectionCurl> self(this);
    int32_t result = startTransfer();
    if (result < 0) {
        // Reported from the loop, never from inside start.
        NSelector::performOnMainThread(NSelector::withFunction([self, result] {
            if (!self->m_cancelled)
                self->fail(result);
        }),
            false);
    }
}

void NHTTPConnectionCurl::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    endTransfer();
}

void NHTTPConnectionCurl::endTransfer()
{
    if (m_easy == nullptr)
        return;
    CURL* easy = static_cast<CURL*>(m_easy);
    m_easy = nullptr;
    NSmartPtr<NHTTPConnectionCurl> self(this);
    CurlMulti::shared()->remove(easy);
}

int32_t NHTTPConnectionCurl::startTransfer()
{
    NSmartPtr<NURL> url = m_request != nullptr ? m_request->url() : nullptr;
    NSmartPtr<NString> text = url != nullptr ? url->absoluteString() : nullptr;
    if (text == nullptr)
        return kNResultFail;
    if (NDLL::sharedTable<CurlLibrary>() == nullptr)
        return kNResultFail;
    CURL* easy = curl().easyInit();
    if (easy == nullptr)
        return kNResultFail;
    m_status = 0;
    m_header = NHTTPHeader::header();
    m_redirectResponse = nullptr;
    m_inflater = nullptr;
    m_bodyFailure = kNResultOK;
    curl().easySetopt(easy, CURLOPT_URL, text->UTF8String());
    curl().easySetopt(easy, CURLOPT_PRIVATE, this);
    curl().easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl().easySetopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easySetopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The body is inflated here rather than by libcurl, which takes compressed data cut short inside
    // whole framing for a complete body; the request asks for what the own client asks for.
    curl().easySetopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl().easySetopt(easy, CURLOPT_HEADERFUNCTION, &headerCallback);
    curl().easySetopt(easy, CURLOPT_HEADERDATA, this);
    curl().easySetopt(easy, CURLOPT_WRITEFUNCTION, &writeCallback);
    curl().easySetopt(easy, CURLOPT_WRITEDATA, this);
    // Receive blocks of 256 KiB rather than libcurl's 16 KiB: a fast body then costs a sixteenth of
    // the reads and of the pieces handed to the subscribers.
    curl().easySetopt(easy, CURLOPT_BUFFERSIZE, long(kBodyBlockSize));
    curl().easySetopt(easy, CURLOPT_FORBID_REUSE, m_pipelining ? 0L : 1L);
    // A connect time-out, and a stalled transfer (below 1 byte/s) ends after the same time.
    long seconds = m_timeout > 0 ? long(m_timeout + 0.999) : 60L;
    curl().easySetopt(easy, CURLOPT_CONNECTTIMEOUT, seconds);
    curl().easySetopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl().easySetopt(easy, CURLOPT_LOW_SPEED_TIME, seconds);
    // libcurl takes its proxies from the environment; which hosts go around them is decided by the
    // system's settings, as for the own client (no_proxy entries with a port included).
    NSmartPtr<NProxySettings> system = NProxySettings::create();
    NSmartPtr<NNumber> port = url->port();
    bool direct = system != nullptr && url->host() != nullptr
        && system->bypassesProxy(url->host(), port != nullptr ? port->int64Value() : -1);
    curl().easySetopt(easy, CURLOPT_NOPROXY, direct ? "*" : "");
    // The trust store the TLS layer reads: Debian's, or the one the environment names.
    if (const char* file = std::getenv("SSL_CERT_FILE"))
        curl().easySetopt(easy, CURLOPT_CAINFO, file);
    if (const char* directory = std::getenv("SSL_CERT_DIR"))
        curl().easySetopt(easy, CURLOPT_CAPATH, directory);

    std::string method = m_request->method() != nullptr ? m_request->method()->stdString() : "GET";
    NSmartPtr<NData> body = m_request->body();
    NSmartPtr<NHTTPHeader> fields = m_request->header()->mutableCopy().as<NHTTPHeader>();
    if (body == nullptr && m_request->parts() != nullptr && m_request->parts()->count() > 0) {
        NSmartPtr<NString> boundary;
        body = NMIMENode::bodyFromParts(m_request->parts(), boundary);
        fields->replaceField(
            NSTR("Content-Type"), NString::stringWithCFormat("multipart/form-data; boundary=%N", boundary.get()));
    }
    if (method == "HEAD") {
        curl().easySetopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method != "GET" || body != nullptr) {
        curl().easySetopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (body != nullptr) {
        curl().easySetopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body->length()));
        curl().easySetopt(easy, CURLOPT_COPYPOSTFIELDS, reinterpret_cast<const char*>(body->bytes()));
    }
    fields->removeField(NSTR("Host"));
    fields->removeField(NSTR("Content-Length"));
    fields->replaceField(NSTR("Accept-Encoding"), NSTR("gzip"));
    if (m_cookieManager != nullptr) {
        if (NSmartPtr<NHTTPCookie> cookie = m_cookieManager->cookieForURL(url))
            fields->replaceField(NSTR("Cookie"), cookie->cookieHeaderValue());
    }
    if (!m_pipelining)
        fields->replaceField(NSTR("Connection"), NSTR("Close"));
    // No wait for "100 Continue" before a large body: the own client sends it at once, too.
    if (body != nullptr && fields->valueForField(NSTR("Expect")) == nullptr)
        fields->replaceField(NSTR("Expect"), NSTR(""));
    curl_slist* list = nullptr;
    fields->forEachLine([&](const NString* name, const NString* value) {
        // "Name:" with nothing after it keeps libcurl from sending its own field of that name.
        std::string text = value->stdString();
        std::string line = name->stdString() + ":" + (text.empty() ? text : " " + text);
        // A line break would make a second header line out of a value.
        if (line.find_first_of("\r\n") == std::string::npos)
            list = curl().slistAppend(list, line.c_str());
    });
    if (m_headerList != nullptr)
        curl().slistFreeAll(static_cast<curl_slist*>(m_headerList));
    m_headerList = list;
    curl().easySetopt(easy, CURLOPT_HTTPHEADER, list);
    if (CurlMulti::shared()->add(easy, this) < 0) {
        curl().easyCleanup(easy);
        return kNResultFail;
    }
    m_easy = easy;
    return kNResultOK;
}

size_t NHTTPConnectionCurl::headerLine(const char* bytes, size_t length)
{
    if (m_cancelled)
        return 0;
    std::string line(bytes, length);
    if (line.rfind("HTTP/", 0) == 0) {
        // A status line starts a new response (after 100 Continue, too).
        m_header = NHTTPHeader::header();
        size_t space = line.find(' ');
        std::string version = line.substr(0, space);
        std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        m_status = std::atoi(rest.c_str());
        size_t reason = rest.find(' ');
        m_version = NString::stringWithStdString(version);
        m_reason = NString::stringWithStdString(
            reason == std::string::npos ? std::string() : trimmed(rest.substr(reason + 1)));
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        if (m_status >= 200)
            headerComplete();
        return length;
    }
    size_t colon = line.find(':');
    if (colon != std::string::npos && m_header != nullptr) {
        NSmartPtr<NString> name = NString::stringWithStdString(trimmed(line.substr(0, colon)));
        NSmartPtr<NString> value = NString::stringWithStdString(trimmed(line.substr(colon + 1)));
        if (name != nullptr && value != nullptr)
            m_header->addField(name, value);
    }
    return length;
}

void NHTTPConnectionCurl::headerComplete()
{
    NSmartPtr<NHTTPConnectionCurl> self(this);
    NSmartPtr<NHTTPResponse> response = NHTTPResponse::responseWithStatus(m_status, m_reason, m_version, m_header);
    NSmartPtr<NArray> cookies = m_header->valuesForField(NSTR("Set-Cookie"));
    for (uint64_t i = 0; m_cookieManager != nullptr && cookies != nullptr && i < cookies->count(); ++i) {
        if (auto* value = queryInterfaceAs<NString>(cookies->rawObjectAtIndex(i)))
            m_cookieManager->setCookieFromHeader(value, m_request->url());
    }
    // With a handler every redirect status is offered (one without a location fails); without one,
    // only a redirect that leads somewhere is followed.
    if (isRedirect(m_status) && (willSendRequest || m_header->valueForField(NSTR("Location")) != nullptr)) {
        m_redirectResponse = response; // its body is not delivered
        return;
    }
    startInflater();
    didReceiveResponse.invokeAll(this, response);
}

void NHTTPConnectionCurl::startInflater()
{
    m_inflater = nullptr;
    m_inflateEnded = false;
    // As the own client: these answers end with their header, and a declared length of 0 is an empty body.
    bool isHead
        = m_request->method() != nullptr && m_request->method()->compare(NSTR("HEAD"), kNCompareCaseInsensitive) == 0;
    if (isHead || m_status == 204 || m_status == 304)
        return;
    NSmartPtr<NString> length = m_header->valueForField(NSTR("Content-Length"));
    if (length != nullptr && length->stringByTrimmingWhitespace()->isEqual(NSTR("0")))
        return;
    NSmartPtr<NString> encoding = m_header->valueForField(NSTR("Content-Encoding"));
    if (encoding == nullptr || !(encoding->isEqual(NSTR("gzip")) || encoding->isEqual(NSTR("deflate"))))
        return;
    m_inflater = nMake<NZLibHelper>();
    m_inflateFormat = encoding->isEqual(NSTR("gzip")) ? kNZLibFormatGZip : kNZLibFormatZLib;
}

bool NHTTPConnectionCurl::inflateBody(const uint8_t* bytes, size_t length)
{
    const uint8_t* in = bytes;
    uint64_t inLength = length;
    m_inflated.resize(kBodyBlockSize);
    for (;;) {
        uint8_t* out = m_inflated.data();
        uint64_t outLength = m_inflated.size();
        int32_t result = m_inflater->decompressBufferPart(&in, &inLength, &out, &outLength, false, m_inflateFormat);
        uint64_t produced = m_inflated.size() - outLength;
        // zlib's "no progress" with input left over would loop for ever: the data is not what it claims.
        if (result == kNResultZLibBufError && inLength > 0)
            result = kNResultZLibError;
        if (result < 0 && result != kNResultEOF && result != kNResultZLibBufError) {
            NLog(kTag, this, kNLogDebug, "inflate failed %d", result);
            m_bodyFailure = result;
            return false;
        }
        // Input after the end of a gzip member starts the next one, which must end in turn.
        m_inflateEnded = result == kNResultEOF;
        if (produced > 0 && (!deliver(m_inflated.data(), produced) || m_cancelled))
            return false;
        // The piece is used up once the input is gone and the output had room to spare.
        if (inLength == 0 && outLength > 0)
            return true;
    }
}

size_t NHTTPConnectionCurl::bodyBytes(const char* bytes, size_t length)
{
    if (m_cancelled)
        return 0; // ends the transfer; nothing is reported after cancel
    if (m_redirectResponse != nullptr || length == 0)
        return length;
    NSmartPtr<NHTTPConnectionCurl> self(this);
    if (m_inflater != nullptr)
        return inflateBody(reinterpret_cast<const uint8_t*>(bytes), length) ? length : 0;
    return deliver(reinterpret_cast<const uint8_t*>(bytes), length) ? length : 0;
}

bool NHTTPConnectionCurl::deliver(const uint8_t* bytes, size_t length)
{
    if (m_bodyBlock == nullptr || m_bodyBlock->capacity() < length)
        m_bodyBlock = NHTTPBodyBlock::blockWithCapacity(std::max<uint64_t>(length, kBodyBlockSize));
    if (m_bodyBlock == nullptr)
        return false; // out of memory: the transfer fails
    NSmartPtr<NHTTPBodyBlock> data = m_bodyBlock;
    data->append(bytes, length);
    didReceiveData.invokeAll(this, data);
    // Reused for the next piece unless a subscriber kept this one (this call holds the other reference).
    if (!data->clearUnlessKept(2))
        m_bodyBlock = nullptr;
    return true;
}

void NHTTPConnectionCurl::fail(int32_t code)
{
    NSmartPtr<NError> error = NError::errorWithCode(code);
    didFailWithError.invokeAll(this, error);
}

void NHTTPConnectionCurl::transferDone(int code)
{
    m_easy = nullptr;
    m_bodyBlock = nullptr; // a connection kept after its transfer holds no block
    m_inflated = {};
    if (m_cancelled)
        return;
    NSmartPtr<NHTTPConnectionCurl> self(this);
    if (code != CURLE_OK) {
        fail(m_bodyFailure < 0 ? m_bodyFailure : resultForCurlCode(code));
        return;
    }
    if (m_redirectResponse == nullptr) {
        // Compressed data must come to its own end, whatever the framing around it says.
        if (m_inflater != nullptr && !m_inflateEnded) {
            NLog(kTag, this, kNLogDebug, "compressed body cut short");
            fail(kNResultEOF);
            return;
        }
        didFinishLoading.invokeAll(this);
        return;
    }
    NSmartPtr<NHTTPResponse> response = m_redirectResponse;
    NSmartPtr<NString> location = response->header()->valueForField(NSTR("Location"));
    if (location == nullptr) {
        NLog(kTag, this, kNLogDebug, "redirect without a location, failing");
        fail(kNResultHTTPRedirect);
        return;
    }
    NSmartPtr<NMutableHTTPRequest> proposed = redirectRequest(m_request, location, response->statusCode());
    NSmartPtr<NHTTPRequest> next;
    if (willSendRequest) {
        RedirectHandler handler = willSendRequest;
        next = handler(this, proposed, response);
    } else if (++m_redirects <= kMaxRedirects) {
        next = proposed;
    }
    if (m_cancelled)
        return;
    if (next == nullptr) {
        fail(kNResultHTTPRedirect);
        return;
    }
    m_request = next;
    int32_t result = startTransfer();
    if (result < 0)
        fail(result);
}
