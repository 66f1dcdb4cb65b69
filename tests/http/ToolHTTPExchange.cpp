// zvtool http fetch, sync and cookies: the HTTP exchange over own sockets, the synchronous request
// and the cookie jar seen from the shell.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/threads/NThread.h"
#include "ToolHTTP.h"
#include "ToolHTTPRequest.h"
#include "ZvTool.h"
#include "ZvToolNet.h"
#include "http/NHTTPConnectionSynchronous.h"
#include "http/NHTTPCookieManager.h"
#include "http/NHTTPSimpleConnection.h"
#include "net/NProxySettings.h"

namespace {

using namespace httptool;
using zvtool::Arguments;

// Writes each piece to standard output as it arrives and keeps what the meta line needs.
class FetchSink final : public NObject {
public:
    void usedSocket(NHTTPSimpleConnection*, NSocket* socket)
    {
        NSmartPtr<NSocketEndpoint> local = socket != nullptr ? socket->localEndpoint() : nullptr;
        m_localPort = local != nullptr ? local->port() : -1;
    }
    void response(NHTTPSimpleConnection*, NHTTPResponse* response) { m_response = response; }
    void data(NHTTPSimpleConnection*, NMutableData* data)
    {
        std::fwrite(data->bytes(), 1, data->length(), stdout);
        m_bytes += data->length();
    }
    void finished(NHTTPSimpleConnection*) { m_result = 0; }
    void failed(NHTTPSimpleConnection*, NError* error) { m_result = error->code(); }

    NSmartPtr<NHTTPResponse> m_response;
    uint64_t m_bytes = 0;
    int64_t m_localPort = -1;
    int32_t m_result = kNResultFail;
};

int httpFetch(const Arguments& arguments)
{
    RequestOptions options;
    Arguments rest;
    if (!parseRequestOptions(arguments, { "--no-keepalive", "--insecure", "--no-cookies" },
            { "--timeout", "--target", "--pause" }, options, rest))
        return 2;
    double timeout = 30, pause = 0;
    if (!zvtool::doubleOption(rest, "--timeout", 30, 0, 86400, timeout)
        || !zvtool::doubleOption(rest, "--pause", 0, 0, 3600, pause))
        return 2;
    NSmartPtr<NSocketEndpoint> target;
    std::string targetText = zvtool::option(rest, "--target");
    if (!targetText.empty() && (target = zvtool::parseEndpoint(targetText)) == nullptr)
        return zvtool::usageError("--target needs ADDR:PORT");
    std::ofstream meta;
    if (!options.meta.empty()) {
        meta.open(options.meta, std::ios::trunc);
        if (!meta)
            return zvtool::usageError("cannot write " + options.meta);
    }
    NProxySettings::setCurrent(NProxySettings::create());
    bufferBodyOutput();
    NSmartPtr<NHTTPCookieManager> jar = zvtool::hasFlag(rest, "--no-cookies") ? nullptr : NHTTPCookieManager::shared();
    bool failed = false;
    for (size_t i = 0; i < options.urls.size(); ++i) {
        if (i > 0 && pause > 0)
            NThread::sleepForInterval(pause);
        NSmartPtr<NMutableHTTPRequest> request = makeRequest(options.urls[i], options);
        if (request == nullptr)
            return 2;
        auto connection = nMake<NHTTPSimpleConnection>(request, !zvtool::hasFlag(rest, "--no-keepalive"));
        connection->setTimeout(timeout);
        connection->setCookieManager(jar);
        connection->setValidatesCertificates(!zvtool::hasFlag(rest, "--insecure"));
        if (target != nullptr)
            connection->setTargetAddress(target);
        auto sink = nMake<FetchSink>();
        connection->didUseSocket.add(sink.get(), &FetchSink::usedSocket);
        connection->didReceiveResponse.add(sink.get(), &FetchSink::response);
        connection->didReceiveData.add(sink.get(), &FetchSink::data);
        connection->didFinishLoading.add(sink.get(), &FetchSink::finished);
        connection->didFailWithError.add(sink.get(), &FetchSink::failed);
        connection->runSynchronously();
        std::fflush(stdout);
        appendMeta(meta, metaLine(options.urls[i], sink->m_result, sink->m_response, sink->m_bytes, sink->m_localPort));
        if (sink->m_result < 0) {
            std::fprintf(stderr, "zvtool: %s: error %d\n", options.urls[i].c_str(), sink->m_result);
            failed = true;
        }
    }
    return failed ? 1 : 0;
}

int httpSync(const Arguments& arguments)
{
    RequestOptions options;
    Arguments rest;
    if (!parseRequestOptions(arguments, {}, {}, options, rest))
        return 2;
    if (options.urls.size() != 1)
        return zvtool::usageError("http sync takes one URL");
    std::ofstream meta;
    if (!options.meta.empty()) {
        meta.open(options.meta, std::ios::trunc);
        if (!meta)
            return zvtool::usageError("cannot write " + options.meta);
    }
    NSmartPtr<NMutableHTTPRequest> request = makeRequest(options.urls[0], options);
    if (request == nullptr)
        return 2;
    NProxySettings::setCurrent(NProxySettings::create());
    NSmartPtr<NHTTPResponse> response;
    NSmartPtr<NError> error;
    NSmartPtr<NMutableData> body = NHTTPConnectionGeneric::sendSynchronousRequest(request, &response, &error);
    if (body->length() > 0)
        std::fwrite(body->bytes(), 1, body->length(), stdout);
    std::fflush(stdout);
    int32_t result = error != nullptr ? error->code() : 0;
    appendMeta(meta, metaLine(options.urls[0], result, response, body->length(), -1));
    return error != nullptr ? zvtool::resultError(result) : 0;
}

// A fresh jar fed by standard input: "set URL SET-COOKIE-VALUE" prints "stored" or "ignored",
// "get URL" prints the "Cookie" value for the URL, or "-".
int httpCookies(const Arguments& arguments)
{
    if (!arguments.empty())
        return zvtool::usageError("http cookies takes no arguments; commands come on standard input");
    auto jar = nMake<NHTTPCookieManager>();
    std::istringstream input(zvtool::readStdin());
    std::string line;
    while (std::getline(input, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        size_t space = line.find(' ');
        std::string command = line.substr(0, space);
        std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        size_t urlEnd = rest.find(' ');
        auto url = NURL::URLWithString(NString::stringWithUTF8String(rest.substr(0, urlEnd).c_str()));
        if (url == nullptr)
            return zvtool::usageError("not a URL: " + rest.substr(0, urlEnd));
        if (command == "set" && urlEnd != std::string::npos) {
            auto value = NString::stringWithUTF8String(rest.substr(urlEnd + 1).c_str());
            std::printf("%s\n", jar->setCookieFromHeader(value, url) ? "stored" : "ignored");
        } else if (command == "get" && urlEnd == std::string::npos) {
            NSmartPtr<NHTTPCookie> cookie = jar->cookieForURL(url);
            std::printf("%s\n", cookie != nullptr ? cookie->cookieHeaderValue()->stdString().c_str() : "-");
        } else {
            return zvtool::usageError("lines are \"set URL SET-COOKIE-VALUE\" or \"get URL\"");
        }
    }
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("http fetch",
    "[--method M] [--header \"Name: value\"]... [--data-file F] [--no-keepalive] [--insecure] [--no-cookies] "
    "[--timeout S] [--target ADDR:PORT] [--pause S] [--meta FILE] URL...",
    httpFetch);
ZV_TOOL_COMMAND("http sync", "[--method M] [--header \"Name: value\"]... [--data-file F] [--meta FILE] URL", httpSync);
ZV_TOOL_COMMAND("http cookies",
    "(stdin: set URL SET-COOKIE-VALUE | get URL; prints stored/ignored or the Cookie value)", httpCookies);
