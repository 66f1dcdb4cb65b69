#include "app/webapi/WDispatcher.h"

#include <cctype>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/platform/NSystemDirectories.h"
#include "CvShared/sockets/NSocketAddress.h"
#include "CvShared/sockets/posix/NSocketPosix.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/threads/NMainThread.h"

namespace {

constexpr const char* kTag = "HTTPDispatcher";
constexpr int32_t kBacklog = 1000;

// "/" and empty segments separate nothing; each segment is percent-decoded on its own, so that an
// encoded "/" stays inside its segment.
NSmartPtr<NMutableArray> pathComponents(const NString* rawPath)
{
    NSmartPtr<NMutableArray> components = NMutableArray::array();
    const std::string path = rawPath != nullptr ? rawPath->stdString() : "";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string segment = path.substr(start, end - start);
        start = end + 1;
        if (segment.empty())
            continue;
        std::string decoded;
        for (size_t i = 0; i < segment.size(); ++i) {
            if (segment[i] == '%' && i + 2 < segment.size() && std::isxdigit((unsigned char)segment[i + 1])
                && std::isxdigit((unsigned char)segment[i + 2])) {
                decoded += char(std::stoi(segment.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += segment[i];
            }
        }
        NSmartPtr<NString> text = NString::stringWithBytes(decoded.data(), decoded.size(), kNStringEncodingUTF8);
        if (text == nullptr)
            text = NString::stringWithStdString(segment);
        components->addObject(text);
    }
    return components;
}

NString* component(const NArray* array, uint64_t index)
{
    return array != nullptr && index < array->count() ? queryInterfaceAs<NString>(array->rawObjectAtIndex(index))
                                                      : nullptr;
}

bool is(const NString* text, const char* literal)
{
    return text != nullptr && text->stdString() == literal;
}

} // namespace

WDispatcher::WDispatcher(MZVServerListModel* serverList)
    : m_serverList(serverList)
    , m_endpoint(NSocketEndpoint::create(NSocketAddress::loopbackIPv4(), 8081))
    , m_actionNames(NMutableDictionary::dictionary())
{
    m_actionNames->setObject(NSTR("observe"), NSTR("observe"));
    m_actionNames->setObject(NSTR("control"), NSTR("control"));
    m_actionNames->setObject(NSTR("curtain"), NSTR("curtain"));
    m_actionNames->setObject(NSTR("multiview"), NSTR("multiView"));
    m_actionNames->setObject(NSTR("chat"), NSTR("chat"));
    m_actionNames->setObject(NSTR("ft"), NSTR("fileTransfer"));
}

WDispatcher::~WDispatcher()
{
    m_failureListeners.removeAll();
}

void WDispatcher::setEndpoint(NSocketEndpoint* endpoint)
{
    NRecursiveLock lock(m_mutex);
    m_endpoint = endpoint;
}

NSmartPtr<NSocketEndpoint> WDispatcher::endpoint()
{
    NRecursiveLock lock(m_mutex);
    return m_endpoint;
}

void WDispatcher::setBasicAuthCredentials(const NString* username, const NString* password)
{
    NRecursiveLock lock(m_mutex);
    m_authUsername = const_cast<NString*>(username);
    m_authPassword = const_cast<NString*>(password);
}

void WDispatcher::setTokenFile(const NString* path)
{
    NRecursiveLock lock(m_mutex);
    m_tokenFile = const_cast<NString*>(path);
}

void WDispatcher::removeFailureListeners(const void* target)
{
    NRecursiveLock lock(m_mutex);
    m_failureListeners.removeTarget(target);
}

void WDispatcher::setStaticRouter(NHTTPStaticRouter* router)
{
    NRecursiveLock lock(m_mutex);
    m_staticRouter = router;
}

void WDispatcher::setServerActions(MZVServerActions* actions)
{
    NRecursiveLock lock(m_mutex);
    m_serverActions = actions;
}

MZVServerActions* WDispatcher::serverActions()
{
    if (m_serverActions == nullptr)
        m_serverActions = NClassFactory::singletonOf<MZVServerActions>();
    return m_serverActions;
}

NSmartPtr<NString> WDispatcher::apiHelpURL()
{
    // The documentation page is the installation's to set ("apiHelpURL"): none is built in.
    NSmartPtr<NString> address = NAppSettings::stringForKey(NAppSettings::shared(), NSTR("apiHelpURL"));
    return address != nullptr ? address : NSmartPtr<NString>(NSTR(""));
}

void WDispatcher::start()
{
    NRecursiveLock lock(m_mutex);
    if (m_thread != nullptr)
        return;
    if (m_authUsername == nullptr || m_authPassword == nullptr) {
        // Without configured credentials the per-install token guards the API: every local account could
        // otherwise read the computers and open sessions.
        NSmartPtr<NString> path = m_tokenFile;
        if (path == nullptr) {
            NSmartPtr<NSystemDirectories> directories = NSystemDirectories::create();
            NSmartPtr<NString> home = directories != nullptr ? directories->homeDirectory() : nullptr;
            const char* config = std::getenv("XDG_CONFIG_HOME");
            std::string folder = config != nullptr && config[0] == '/' ? std::string(config)
                : home != nullptr                                      ? home->stdString() + "/.config"
                                                                       : std::string();
            if (!folder.empty()) {
                ::mkdir(folder.c_str(), 0700);
                ::mkdir((folder + "/zevolan").c_str(), 0700);
                path = NString::stringWithStdString(folder + "/zevolan/webapi.token");
            }
        }
        m_authUsername = NHTTPAsyncServer::installTokenUser();
        m_authPassword = path != nullptr ? NHTTPAsyncServer::installToken(path) : nullptr;
        if (m_authPassword == nullptr)
            NLog(kTag, this, kNLogWarn, "no install token; every request will be refused");
    }
    m_thread = NThread::threadWithSelector(NSelectorMake(this, &WDispatcher::threadBody), "WDispatcher", true);
    m_thread->start();
}

void WDispatcher::stop()
{
    NRecursiveLock lock(m_mutex);
    if (m_runLoop != nullptr)
        m_runLoop->stop();
    if (m_thread == nullptr)
        return;
    NSmartPtr<NThread> thread = m_thread;
    m_thread = nullptr;
    // A thread that has not yet made its run loop sees the cancel and ends at once.
    thread->cancel();
    lock.unlock();
    if (NThread::currentThread() != thread)
        thread->join();
    lock.lock();
}

bool WDispatcher::isRunning()
{
    NRecursiveLock lock(m_mutex);
    return m_httpServer != nullptr;
}

NSmartPtr<NArray> WDispatcher::listeningEndpoints()
{
    NRecursiveLock lock(m_mutex);
    NSmartPtr<NMutableArray> endpoints = NMutableArray::array();
    for (uint64_t i = 0; i < m_listening->count(); ++i) {
        auto* socket = queryInterfaceAs<NServerSocket>(m_listening->rawObjectAtIndex(i));
        if (NSmartPtr<NSocketEndpoint> local = socket != nullptr ? socket->localEndpoint() : nullptr)
            endpoints->addObject(local);
    }
    return endpoints;
}

NSmartPtr<NServerSocket> WDispatcher::listenOn(NSocketEndpoint* endpoint, bool v6Only)
{
    NSmartPtr<NSocketPosix> socket = NSocketPosix::create(endpoint->address()->family(), NSocket::kKindTCP, true);
    if (socket == nullptr)
        return nullptr;
    if (v6Only) {
        // The IPv6 any-address beside an IPv4 socket on the same port: only the IPv6 half is this one's.
        int on = 1;
        (void)::setsockopt(socket->descriptor(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (socket->bind(endpoint) != kNResultOK)
        return nullptr;
    return socket;
}

void WDispatcher::threadBody()
{
    NRecursiveLock lock(m_mutex);
    if (NThread::isCurrentThreadCancelled())
        return;
    m_runLoop = NRunLoop::create();
    NSmartPtr<NSocketEndpoint> endpoint = m_endpoint;
    NSmartPtr<NServerSocket> first = endpoint != nullptr ? listenOn(endpoint, false) : nullptr;
    if (first == nullptr) {
        NLog(kTag, this, kNLogDebug, "failed to listen, reporing error");
        return reportFailure(-1);
    }
    NSmartPtr<NMutableArray> sockets = NMutableArray::array();
    NSmartPtr<NString> address = endpoint->address()->stringValue();
    NSmartPtr<NSocketEndpoint> bound = first->localEndpoint();
    const int64_t port = bound != nullptr ? bound->port() : endpoint->port();
    if (first->listen(kBacklog) == kNResultOK) {
        sockets->addObject(first);
        NLog(kTag, this, kNLogInfo, "web api listening at %N:%d", address.get(), int32_t(port));
    } else {
        NLog(kTag, this, kNLogInfo, "Failed to listen at %N", endpoint.get());
    }
    NSocketAddress* ipAddress = endpoint->address();
    if (ipAddress->family() == NSocketAddress::kFamilyIPv4) {
        NSmartPtr<NSocketAddress> twin;
        if (ipAddress->ipv4HostOrder() == 0x7f000001)
            twin = NSocketAddress::loopbackIPv6();
        else if (ipAddress->ipv4HostOrder() == 0)
            twin = NSocketAddress::anyIPv6();
        else
            NLog(kTag, this, kNLogInfo, "not listening on v6");
        // The twin takes the port the first socket got, also when the endpoint asked for any port.
        NSmartPtr<NSocketEndpoint> twinEndpoint = twin != nullptr ? NSocketEndpoint::create(twin, port) : nullptr;
        NSmartPtr<NServerSocket> second
            = twinEndpoint != nullptr ? listenOn(twinEndpoint, ipAddress->ipv4HostOrder() == 0) : nullptr;
        if (second != nullptr) {
            if (second->listen(kBacklog) == kNResultOK) {
                sockets->addObject(second);
                NLog(kTag, this, kNLogInfo, "web api listening at %N:%d", twin->stringValue().get(), int32_t(port));
            } else {
                NLog(kTag, this, kNLogInfo, "Failed to listen at %N", twinEndpoint.get());
            }
        }
    }
    if (sockets->count() == 0)
        return reportFailure(-1);
    m_listening = sockets;
    m_httpServer = nMake<NHTTPAsyncServer>(sockets);
    m_httpServer->requestReceived().add(this, &WDispatcher::onRequest);
    m_httpServer->failed().add(this, &WDispatcher::onServerFailure);
    m_httpServer->start(m_runLoop);
    NSmartPtr<NRunLoop> loop = m_runLoop;
    lock.unlock();
    loop->run();
    lock.lock();
    NSmartPtr<NHTTPAsyncServer> server = m_httpServer;
    m_httpServer = nullptr;
    m_listening = NMutableArray::array();
    server->stop();
    server->requestReceived().removeTarget(this);
    server->failed().removeTarget(this);
}

void WDispatcher::reportFailure(int32_t code)
{
    // The owner stops and releases the server from its listener; that belongs on the main thread.
    NSelector::performOnMainThread(NSelectorMake(this, &WDispatcher::deliverFailure)->bind(code), false);
}

void WDispatcher::deliverFailure(int32_t code)
{
    NRecursiveLock lock(m_mutex);
    m_failureListeners.invokeAll(this, code);
}

void WDispatcher::onServerFailure(NHTTPAsyncServer*, int32_t code)
{
    NLog(kTag, this, kNLogDebug, "http server failure %d", code);
    reportFailure(code);
}

void WDispatcher::onRequest(NHTTPAsyncServer* server, NHTTPAsyncServerConnection* connection, NHTTPRequest* request)
{
    // No lock here: the main thread may hold it while it queues an answer on this thread's loop.
    NSelector::performOnMainThread(
        NSelectorMake(this, &WDispatcher::handleRequest)->bind(server, connection, request), false);
}

void WDispatcher::handleRequest(NHTTPAsyncServer* server, NHTTPAsyncServerConnection* connection, NHTTPRequest* request)
{
    NSmartPtr<NHTTPResponse> response;
    NSmartPtr<NRunLoop> loop;
    {
        NRecursiveLock lock(m_mutex);
        if (m_staticRouter != nullptr && request->url() != nullptr)
            response = m_staticRouter->responseForPath(request->url()->path());
        if (response == nullptr)
            response = route(request);
        loop = m_runLoop;
    }
    // Queued without the lock: the loop's thread takes the lock inside its own callbacks.
    if (loop != nullptr)
        NSelector::performOnRunLoop(
            NSelectorMake(this, &WDispatcher::sendResponse)->bind(server, connection, response), loop, false);
}

void WDispatcher::sendResponse(
    NHTTPAsyncServer* server, NHTTPAsyncServerConnection* connection, NHTTPResponse* response)
{
    NRecursiveLock lock(m_mutex);
    server->writeResponse(connection, response, false);
}

NSmartPtr<NHTTPResponse> WDispatcher::route(NHTTPRequest* request)
{
    NRecursiveLock lock(m_mutex);
    if (!NHTTPAsyncServer::checkBasicAuthorization(request, m_authUsername, m_authPassword)) {
        NSmartPtr<NHTTPResponse> response
            = NHTTPResponse::responseWithStatusAndText(NSTR("<html><body>Authentication required</body></html>"), 401);
        response->header()->setField(NSTR("WWW-Authenticate"), NSTR("Basic realm=\"realm\""));
        return response;
    }
    NSmartPtr<NURL> url = request->url();
    NSmartPtr<NMutableArray> components = pathComponents(url != nullptr ? url->rawPath().get() : nullptr);
    if (components->count() == 0)
        return indexPage();
    NSmartPtr<NString> resource = component(components, 0);
    components->removeObjectAtIndex(0);

    NSmartPtr<NObject> parameters;
    NSmartPtr<NData> body = request->body();
    if (body != nullptr && body->length() > 0
        && is(request->header()->valueForField(NSTR("Content-Type")), "application/json")) {
        if (NSmartPtr<NString> text = NString::stringWithData(body, kNStringEncodingUTF8)) {
            NSmartPtr<NObject> parsed;
            // The foundation's reader also takes other values as names ({1:2}); for a caller that is no JSON.
            if (!NJSON::parse(text, parsed).failed() && hasTextNames(parsed))
                parameters = parsed;
        }
    }
    NSmartPtr<NString> query = url != nullptr ? url->query() : nullptr;
    NSmartPtr<NMutableDictionary> queryParameters
        = query != nullptr ? NURL::parseParameters(query) : NSmartPtr<NMutableDictionary>();
    const bool html = queryParameters != nullptr && is(queryParameters->stringObjectForKey(NSTR("output")), "html");

    NSmartPtr<NString> method = request->method() != nullptr ? request->method()->lowercaseString() : nullptr;
    if (is(method, "get"))
        return handleGet(resource, components, html);
    if (is(method, "put"))
        return handlePut(resource, components, parameters);
    if (is(method, "delete"))
        return handleDelete(resource, components);
    if (is(method, "action"))
        return handleAction(resource, components, queryParameters);
    return errorResponse("Unknown action", 404);
}

bool WDispatcher::hasTextNames(const NObject* value, uint32_t depth)
{
    if (depth > NJSON::kMaxDepth)
        return false;
    if (const auto* array = queryInterfaceAs<NArray>(value)) {
        for (uint64_t i = 0; i < array->count(); ++i) {
            if (!hasTextNames(array->rawObjectAtIndex(i), depth + 1))
                return false;
        }
    } else if (const auto* dictionary = queryInterfaceAs<NDictionary>(value)) {
        NSmartPtr<NMutableArray> keys = dictionary->allKeys();
        for (uint64_t i = 0; i < keys->count(); ++i) {
            NObject* key = keys->rawObjectAtIndex(i);
            if (queryInterfaceAs<NString>(key) == nullptr || !hasTextNames(dictionary->objectForKey(key), depth + 1))
                return false;
        }
    }
    return true;
}

NSmartPtr<NHTTPResponse> WDispatcher::jsonResponse(const NObject* given)
{
    NSmartPtr<NObject> object = jsonForm(const_cast<NObject*>(given));
    NSmartPtr<NMutableString> text;
    if (NJSON::serialize(object, text).failed() || text == nullptr)
        return NHTTPResponse::responseWithStatusAndText(NSTR("<html><body>Failed to encode</body></html>"), 200);
    return NHTTPResponse::responseWithData(
        text->dataUsingEncoding(kNStringEncodingUTF8), NSTR("application/json"), 200);
}

NSmartPtr<NHTTPResponse> WDispatcher::errorResponse(const char* message, int32_t status, NObject* param)
{
    NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
    answer->setObject(NString::stringWithUTF8String(message), NSTR("error"));
    if (param != nullptr)
        answer->setObject(param, NSTR("param"));
    NSmartPtr<NMutableString> text;
    if (NJSON::serialize(answer, text).failed() || text == nullptr)
        return NHTTPResponse::responseWithStatusAndText(NString::stringWithUTF8String(message), status);
    return NHTTPResponse::responseWithData(
        text->dataUsingEncoding(kNStringEncodingUTF8), NSTR("application/json"), status);
}

NSmartPtr<NHTTPResponse> WDispatcher::successResponse(const NObject* object)
{
    if (object == nullptr)
        return jsonResponse(NMutableDictionary::dictionary());
    return jsonResponse(object);
}

NSmartPtr<NHTTPResponse> WDispatcher::indexPage()
{
    std::string page = "<html><head><meta charset=\"utf-8\"></head><body>";
    page += "<h1>Orbelia Vantoria HTTP API</h1>";
    page += "<p>Please consult with <a href=\"";
    page += htmlEscaped(apiHelpURL().get())->stdString();
    page += "\">help</a> on API documentation.";
    page += "</body></html>";
    return NHTTPResponse::responseWithData(NData::dataWithBytes(page.data(), page.size()), NSTR("text/html"), 200);
}

NSmartPtr<NString> WDispatcher::htmlEscaped(const NString* text)
{
    std::string out;
    for (char c : text != nullptr ? text->stdString() : std::string()) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return NString::stringWithStdString(out);
}

NSmartPtr<NString> WDispatcher::percentEncoded(const NString* text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text != nullptr ? text->stdString() : std::string()) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return NString::stringWithStdString(out);
}
