// zvtool http get, load, download and auth: the HTTP client API seen from the shell (connections with
// redirects and challenges, the URL loader, the download queue, and the answers to challenges).
#include <cstdio>
#include <fstream>
#include <string>

#include "CvShared/threads/NMainThreadLoop.h"
#include "ToolHTTP.h"
#include "ToolHTTPRequest.h"
#include "ZvTool.h"
#include "http/NDownloadQueue.h"
#include "http/NHTTPConnectionGeneric.h"
#include "http/NHTTPURLLoader.h"
#include "net/NProxySettings.h"

namespace {

using namespace httptool;

// Serves the main thread's loop until the condition holds (stopping the loop would end it for good).
// A run lasts its whole interval, so the slices are short: the tool returns within a millisecond of
// the transfer's end. While a body arrives the loop wakes for it anyway, so short slices cost nothing
// then.
template <class Condition> void serveMainLoopUntil(Condition condition)
{
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    while (!condition())
        loop->runForInterval(0.001);
}

// The creation flags that --via and the flag options ask for; false after a usage message.
bool connectionFlags(const Arguments& rest, uint32_t& flags, std::string& via)
{
    via = zvtool::option(rest, "--via", "auto");
    if (via != "auto" && via != "own" && via != "system") {
        zvtool::usageError("--via is auto, own or system");
        return false;
    }
    flags = 0;
    if (zvtool::hasFlag(rest, "--no-keepalive"))
        flags |= NHTTPConnection::kNoPipelining;
    if (zvtool::hasFlag(rest, "--no-proxy"))
        flags |= NHTTPConnection::kNoProxySettings;
    if (zvtool::hasFlag(rest, "--insecure"))
        flags |= NHTTPConnection::kNoCertificateCheck;
    if (via == "own")
        flags |= NHTTPConnection::kOwnSockets;
    return true;
}

// The implementation whose isSystemLoader is true, configured as create would.
NSmartPtr<NHTTPConnection> systemConnection(NHTTPRequest* request, uint32_t flags)
{
    for (uint64_t index = 0;; ++index) {
        NSmartPtr<NHTTPConnection> candidate = NHTTPConnection::createImplementation(index);
        if (candidate == nullptr)
            return nullptr;
        if (!candidate->isSystemLoader())
            continue;
        candidate->setRequest(request);
        candidate->setPipelining((flags & NHTTPConnection::kNoPipelining) == 0);
        candidate->setUseProxySettings((flags & NHTTPConnection::kNoProxySettings) == 0);
        candidate->setValidatesCertificates((flags & NHTTPConnection::kNoCertificateCheck) == 0);
        return candidate;
    }
}

// One URL's connection: the body to standard output, what the meta line needs, and the answers to
// redirects and challenges that the options ask for.
class GetSink final : public NObject {
public:
    GetSink(NHTTPCredentialStorage* storage, NHTTPCredential* credential, bool followRedirects, int64_t maxRedirects)
        : m_storage(storage)
        , m_credential(credential)
        , m_followRedirects(followRedirects)
        , m_maxRedirects(maxRedirects)
    {
    }

    void attach(NHTTPConnection* connection)
    {
        connection->didUseSocket.add(this, &GetSink::usedSocket);
        connection->didReceiveResponse.add(this, &GetSink::response);
        connection->didReceiveData.add(this, &GetSink::data);
        connection->didFinishLoading.add(this, &GetSink::finished);
        connection->didFailWithError.add(this, &GetSink::failed);
        if (m_credential != nullptr) {
            connection->setCredentialStorage(m_storage);
            connection->didReceiveAuthenticationChallenge.add(this, &GetSink::challenged);
        }
        if (m_followRedirects) {
            connection->willSendRequest = [this](NHTTPConnection*, NMutableHTTPRequest* proposed, NHTTPResponse*) {
                if (proposed == nullptr || ++m_redirects > m_maxRedirects)
                    return NSmartPtr<NHTTPRequest>();
                return NSmartPtr<NHTTPRequest>(proposed);
            };
        }
    }

    void usedSocket(NHTTPConnection*, NSocket* socket)
    {
        NSmartPtr<NSocketEndpoint> local = socket != nullptr ? socket->localEndpoint() : nullptr;
        m_localPort = local != nullptr ? local->port() : -1;
    }
    void response(NHTTPConnection*, NHTTPResponse* response) { m_response = response; }
    void data(NHTTPConnection*, NData* data)
    {
        writeBody(data->bytes(), size_t(data->length()));
        m_bytes += data->length();
    }
    void finished(NHTTPConnection*) { end(kNResultOK); }
    void failed(NHTTPConnection*, NError* error) { end(error != nullptr ? error->code() : kNResultFail); }
    void challenged(NHTTPConnection* connection, NHTTPAuthChallenge* challenge)
    {
        if (++m_challenges > 1) {
            connection->cancelAuthenticationChallenge(challenge);
            end(kNResultCancelled);
            return;
        }
        connection->useCredential(m_credential, challenge);
    }

    void end(int32_t result)
    {
        if (m_done)
            return;
        m_done = true;
        m_result = result;
    }

    NSmartPtr<NHTTPCredentialStorage> m_storage;
    NSmartPtr<NHTTPCredential> m_credential;
    bool m_followRedirects;
    int64_t m_maxRedirects;
    NSmartPtr<NHTTPResponse> m_response;
    uint64_t m_bytes = 0;
    int64_t m_localPort = -1;
    int64_t m_redirects = 0;
    int64_t m_challenges = 0;
    int32_t m_result = kNResultFail;
    bool m_done = false;
};

int httpGet(const Arguments& arguments)
{
    RequestOptions options;
    Arguments rest;
    if (!parseRequestOptions(arguments,
            { "--no-keepalive", "--insecure", "--no-cookies", "--no-redirect", "--no-proxy" },
            { "--timeout", "--via", "--user", "--max-redirects" }, options, rest))
        return 2;
    double timeout = 60;
    int64_t maxRedirects = 0;
    if (!zvtool::doubleOption(rest, "--timeout", 60, 0, 86400, timeout)
        || !zvtool::integerOption(rest, "--max-redirects", NHTTPConnection::kMaxRedirects, 0, 1000, maxRedirects))
        return 2;
    uint32_t flags = 0;
    std::string via;
    if (!connectionFlags(rest, flags, via))
        return 2;
    NSmartPtr<NHTTPCredential> credential;
    std::string user = zvtool::option(rest, "--user");
    if (!user.empty()) {
        size_t colon = user.find(':');
        if (colon == std::string::npos)
            return zvtool::usageError("--user needs USER:PASSWORD");
        credential = NHTTPCredential::credentialWithUser(utf8(user.substr(0, colon)), utf8(user.substr(colon + 1)));
    }
    std::ofstream meta;
    if (!openMeta(options, meta))
        return 2;
    NProxySettings::setCurrent(NProxySettings::create());
    bufferBodyOutput();
    auto storage = nMake<NHTTPCredentialStorage>();
    bool failed = false;
    for (const std::string& url : options.urls) {
        NSmartPtr<NMutableHTTPRequest> request = makeRequest(url, options);
        if (request == nullptr)
            return 2;
        NSmartPtr<NHTTPConnection> connection
            = via == "system" ? systemConnection(request, flags) : NHTTPConnection::create(request, flags);
        if (connection == nullptr) {
            std::fprintf(stderr, "zvtool: %s: no %s HTTP connection\n", url.c_str(), via.c_str());
            return 1;
        }
        connection->setTimeout(timeout);
        if (zvtool::hasFlag(rest, "--no-cookies"))
            connection->setCookieManager(nullptr);
        auto sink = nMake<GetSink>(storage, credential, !zvtool::hasFlag(rest, "--no-redirect"), maxRedirects);
        sink->attach(connection);
        connection->start();
        serveMainLoopUntil([&] { return sink->m_done; });
        connection->willSendRequest = nullptr;
        std::fflush(stdout);
        NSmartPtr<NMutableDictionary> line
            = metaLine(url, sink->m_result, sink->m_response, sink->m_bytes, sink->m_localPort);
        line->setObject(utf8(connection->className()), NSTR("implementation"));
        line->setObject(NNumber::numberWithInt64(sink->m_redirects), NSTR("redirects"));
        line->setObject(NNumber::numberWithInt64(sink->m_challenges), NSTR("challenges"));
        appendMeta(meta, line);
        if (sink->m_result < 0) {
            std::fprintf(stderr, "zvtool: %s: error %d\n", url.c_str(), sink->m_result);
            failed = true;
        }
    }
    return failed ? 1 : 0;
}

// "--via own" of load and download: empty custom proxy settings, with which create picks the own client.
void applyVia(const std::string& via)
{
    NProxySettings::setCurrent(
        via == "own" ? NSmartPtr<NProxySettings>(nMake<NProxySettingsCustom>()) : NProxySettings::create());
}

class LoadSink final : public NObject {
public:
    void completed(NHTTPURLLoader*, int32_t result, NHTTPResponse* response, NData* data)
    {
        m_result = result;
        m_response = response;
        m_data = data;
        m_done = true;
    }
    int32_t m_result = kNResultFail;
    NSmartPtr<NHTTPResponse> m_response;
    NSmartPtr<NData> m_data;
    bool m_done = false;
};

int httpLoad(const Arguments& arguments)
{
    RequestOptions options;
    Arguments rest;
    if (!parseRequestOptions(arguments, {}, { "--timeout", "--via" }, options, rest))
        return 2;
    if (options.urls.size() != 1)
        return zvtool::usageError("http load takes one URL");
    double timeout = 60;
    if (!zvtool::doubleOption(rest, "--timeout", 60, 0, 86400, timeout))
        return 2;
    std::string via = zvtool::option(rest, "--via", "auto");
    if (via != "auto" && via != "own")
        return zvtool::usageError("--via is auto or own");
    std::ofstream meta;
    if (!openMeta(options, meta))
        return 2;
    NSmartPtr<NMutableHTTPRequest> request = makeRequest(options.urls[0], options);
    if (request == nullptr)
        return 2;
    applyVia(via);
    NSmartPtr<NHTTPURLLoader> loader = NHTTPURLLoader::loaderWithRequest(request);
    auto sink = nMake<LoadSink>();
    loader->completed.add(sink.get(), &LoadSink::completed);
    loader->start(timeout);
    serveMainLoopUntil([&] { return sink->m_done; });
    if (sink->m_data != nullptr && sink->m_data->length() > 0)
        std::fwrite(sink->m_data->bytes(), 1, sink->m_data->length(), stdout);
    std::fflush(stdout);
    if (meta) {
        NSmartPtr<NMutableDictionary> line = NMutableDictionary::dictionary();
        line->setObject(NNumber::numberWithInt(sink->m_result), NSTR("result"));
        line->setObject(sink->m_response != nullptr
                ? NSmartPtr<NObject>(NNumber::numberWithInt(sink->m_response->statusCode()))
                : NNull::null(),
            NSTR("status"));
        line->setObject(
            NNumber::numberWithInt64(sink->m_data != nullptr ? int64_t(sink->m_data->length()) : 0), NSTR("bytes"));
        appendMeta(meta, line);
    }
    return sink->m_result != 0 ? zvtool::resultError(sink->m_result) : 0;
}

// Prints each item's end; memory items are written to their file here.
class DownloadPrinter final : public NObject, public MDownloadQueueDelegate {
    N_CLASS_NAME(DownloadPrinter)
public:
    N_QUERY_INTERFACE(NObject, MDownloadQueueDelegate)

    DownloadPrinter(uint64_t count, std::string folder)
        : m_left(count)
        , m_folder(std::move(folder))
    {
    }

    void downloadQueueDidReceiveData(NDownloadQueue*, NDownloadQueueItem*) override { }
    void downloadQueueDidFinish(NDownloadQueue*, NDownloadQueueItem* item) override
    {
        auto* name = queryInterfaceAs<NString>(item->context().get());
        if (item->data() != nullptr && name != nullptr) {
            std::ofstream out(m_folder + "/" + name->stdString(), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(item->data()->bytes()), std::streamsize(item->data()->length()));
        }
        std::printf("finished %s %llu %lld\n", name != nullptr ? name->UTF8String() : "?",
            static_cast<unsigned long long>(item->bytesReceived()), static_cast<long long>(item->expectedLength()));
        itemEnded();
    }
    void downloadQueueDidFail(NDownloadQueue*, NDownloadQueueItem* item, int32_t result) override
    {
        auto* name = queryInterfaceAs<NString>(item->context().get());
        std::printf("failed %s %d\n", name != nullptr ? name->UTF8String() : "?", result);
        m_failed = true;
        itemEnded();
    }

    void itemEnded()
    {
        std::fflush(stdout);
        --m_left;
    }

    uint64_t m_left;
    std::string m_folder;
    bool m_failed = false;
};

int httpDownload(const Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--via", "--to" }, { "--memory" }, 1, 10000 }, &words))
        return 2;
    std::string via = zvtool::option(arguments, "--via", "auto");
    std::string folder = zvtool::option(arguments, "--to");
    if (via != "auto" && via != "own")
        return zvtool::usageError("--via is auto or own");
    if (folder.empty())
        return zvtool::usageError("http download needs --to DIR");
    bool memory = zvtool::hasFlag(arguments, "--memory");
    applyVia(via);
    auto queue = nMake<NDownloadQueue>();
    auto printer = nMake<DownloadPrinter>(words.size(), folder);
    for (size_t i = 0; i < words.size(); ++i) {
        NSmartPtr<NString> path = utf8(folder + "/" + std::to_string(i));
        NSmartPtr<NString> index = utf8(std::to_string(i));
        // The item's context is its number: the name in the output and of its file.
        auto item = memory ? nMake<NDownloadQueueItem>(utf8(words[i]), index)
                           : nMake<NDownloadQueueItem>(utf8(words[i]), path, index);
        queue->addItem(item, printer.get());
    }
    serveMainLoopUntil([&] { return printer->m_left == 0; });
    queue->cancelAll();
    return printer->m_failed ? 1 : 0;
}

int httpAuth(const Arguments& arguments)
{
    std::string kind = arguments.empty() ? "" : arguments[0];
    Arguments rest(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    if (kind == "basic") {
        if (rest.size() != 2)
            return zvtool::usageError("http auth basic USER PASSWORD");
        NSmartPtr<NString> value;
        if (NHTTPBasicAuthChallenge::response(NHTTPCredential::credentialWithUser(utf8(rest[0]), utf8(rest[1])), value)
            < 0)
            return 1;
        std::printf("%s\n", value->UTF8String());
        return 0;
    }
    if (kind == "params") {
        if (rest.size() != 1)
            return zvtool::usageError("http auth params VALUE");
        printJSON(NHTTPConnectionGeneric::parseChallengeParameters(utf8(rest[0])));
        return 0;
    }
    if (kind != "digest")
        return zvtool::usageError("http auth digest|basic|params ...");
    Arguments words;
    zvtool::Syntax syntax { { "--user", "--password", "--realm", "--nonce", "--method", "--uri", "--qop", "--algorithm",
                                "--opaque", "--cnonce" },
        {}, 0, 0 };
    if (!zvtool::checkSyntax(rest, syntax, &words))
        return 2;
    for (const char* required : { "--user", "--password", "--realm", "--nonce", "--method", "--uri" }) {
        bool given = false;
        for (const std::string& word : rest)
            given = given || word == required;
        if (!given)
            return zvtool::usageError(std::string("http auth digest needs ") + required);
    }
    auto optional = [&](const char* name) {
        bool given = false;
        for (const std::string& word : rest)
            given = given || word == name;
        return given ? utf8(zvtool::option(rest, name)) : NSmartPtr<NString>();
    };
    auto space = nMake<NHTTPProtectionSpace>(NSTR("localhost"), 0, NSTR("http"), optional("--uri"), NSTR("httpdigest"));
    auto challenge = nMake<NHTTPDigestAuthChallenge>(space, optional("--realm"), optional("--qop"), optional("--nonce"),
        optional("--algorithm"), optional("--opaque"));
    if (NSmartPtr<NString> cnonce = optional("--cnonce"))
        challenge->setClientNonceForTesting(cnonce);
    NSmartPtr<NString> value;
    if (challenge->response(optional("--method"), optional("--uri"),
            NHTTPCredential::credentialWithUser(optional("--user"), optional("--password")), value)
        < 0)
        return 1;
    std::printf("%s\n", value->UTF8String());
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("http get",
    "[--via auto|own|system] [--user U:P] [--no-redirect] [--max-redirects N] [--no-proxy] [--method M] "
    "[--header \"Name: value\"]... [--data-file F] [--no-keepalive] [--insecure] [--no-cookies] [--timeout S] "
    "[--meta FILE] URL...",
    httpGet);
ZV_TOOL_COMMAND("http load",
    "[--via auto|own] [--timeout S] [--method M] [--header \"Name: value\"]... [--data-file F] [--meta FILE] URL",
    httpLoad);
ZV_TOOL_COMMAND("http download", "[--via auto|own] [--memory] --to DIR URL...", httpDownload);
ZV_TOOL_COMMAND("http auth",
    "digest --user U --password P --realm R --nonce N --method M --uri URI [--qop Q] [--algorithm A] [--opaque O] "
    "[--cnonce C] | basic USER PASSWORD | params VALUE",
    httpAuth);
