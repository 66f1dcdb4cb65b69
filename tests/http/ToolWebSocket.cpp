// zvtool ws and zvtool http serve: the WebSocket client and the asynchronous HTTP server seen from the
// shell, for checks against real peers (a WebSocket library, curl, openssl s_client).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/core/NClock.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/text/NURL.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSync.h"
#include "ToolHTTP.h"
#include "ZvTool.h"
#include "ZvToolNet.h"
#include "http/NHTTPAsyncServer.h"
#include "http/NWebSocketClient.h"

namespace {

using namespace httptool;

constexpr double kConnectTimeout = 30.0;
constexpr double kTransferTimeout = 60.0;

std::string hexOf(const void* bytes, uint64_t length)
{
    return zvtool::hexOf(bytes, length);
}

// A proxy record from a URL: its scheme is the record's type.
NSmartPtr<NProxyInfo> proxyFromURL(const std::string& text)
{
    NSmartPtr<NURL> url = NURL::URLWithString(utf8(text));
    if (url == nullptr || url->host() == nullptr || url->host()->length() == 0 || url->port() == nullptr)
        return nullptr;
    NSmartPtr<NString> host = url->host();
    uint64_t length = host->length();
    if (length >= 2 && host->characterAtIndex(0) == u'[')
        host = host->substringWithRange(1, length - 2);
    return nMake<NProxyInfo>(
        url->scheme()->lowercaseString(), host, url->port()->int64Value(), url->user(), url->password());
}

// The client of a ws command with its proxy and extra fields; null after a usage error.
NSmartPtr<NWebSocketClient> makeClient(const zvtool::Arguments& arguments, const zvtool::Syntax& syntax, int& status)
{
    status = 2;
    NSmartPtr<NWebSocketClient> client = NWebSocketClient::create();
    if (client == nullptr) {
        status = zvtool::resultError(kNResultFail);
        return nullptr;
    }
    std::string proxy = zvtool::option(arguments, "--proxy");
    if (!proxy.empty()) {
        NSmartPtr<NProxyInfo> record = proxyFromURL(proxy);
        if (record == nullptr) {
            zvtool::usageError("--proxy needs SCHEME://HOST:PORT");
            return nullptr;
        }
        client->setProxy(record);
    }
    std::vector<std::string> lines = zvtool::optionValues(arguments, syntax, "--header");
    if (!lines.empty()) {
        NSmartPtr<NMutableDictionary> fields = NMutableDictionary::dictionary();
        for (const std::string& line : lines) {
            NSmartPtr<NString> name, value;
            if (!splitHeader(line, name, value)) {
                zvtool::usageError("--header needs \"Name: value\"");
                return nullptr;
            }
            fields->setObject(value, name);
        }
        client->setHeaders(fields);
    }
    status = 0;
    return client;
}

NSmartPtr<NURL> parseURL(const std::string& text)
{
    NSmartPtr<NURL> url = NURL::URLWithString(utf8(text));
    return url != nullptr && url->host() != nullptr ? url : nullptr;
}

// Runs the loop until done() holds or the time-out passed; false on time-out.
template <class Done> bool runUntil(NRunLoop* loop, double seconds, Done done)
{
    double deadline = NMonotonicSeconds() + seconds;
    while (!done()) {
        double left = deadline - NMonotonicSeconds();
        if (left <= 0)
            return false;
        loop->runForInterval(std::min(left, 0.05));
    }
    return true;
}

class AsyncConnect final : public NObject {
public:
    void done(NWebSocketClient*, int32_t code)
    {
        result = code;
        finished = true;
    }
    int32_t result = kNResultFail;
    bool finished = false;
};

// Connects in the chosen form: 0 or the failure.
int32_t connectClient(NWebSocketClient* client, const NURL* url, bool async, NRunLoop* loop)
{
    if (!async)
        return client->connect(url, kConnectTimeout);
    auto probe = nMake<AsyncConnect>();
    int32_t started = client->connectAsync(loop, url, NSelectorMake(probe.get(), &AsyncConnect::done));
    if (started < 0)
        return started;
    if (!runUntil(loop, kConnectTimeout, [&] { return probe->finished; })) {
        client->close();
        return kNResultTimeout;
    }
    return probe->result;
}

// ws echo, asynchronous form: writes the chunks one after the other on the loop while reading.
class AsyncEcho final : public NObject {
public:
    AsyncEcho(
        NWebSocketInputStream* input, NWebSocketOutputStream* output, NRunLoop* loop, std::string data, uint64_t chunk)
        : m_input(input)
        , m_output(output)
        , m_loop(loop)
        , m_data(std::move(data))
        , m_chunk(chunk)
    {
    }

    void start()
    {
        m_input->startAsyncRead(m_loop, NSelectorMake(this, &AsyncEcho::received));
        writeNext();
    }
    void writeNext()
    {
        if (m_sent >= m_data.size())
            return;
        uint64_t length = std::min<uint64_t>(m_chunk, m_data.size() - m_sent);
        int32_t result
            = m_output->writeAsync(m_loop, m_data.data() + m_sent, length, NSelectorMake(this, &AsyncEcho::written));
        m_sent += length;
        if (result < 0)
            fail(result);
    }
    void written(NOutputStream*, int32_t result)
    {
        if (result < 0)
            return fail(result);
        writeNext();
    }
    void received(NWebSocketInputStream*, int32_t result, int32_t opcode, const uint8_t* bytes, uint64_t count, bool)
    {
        if (result < 0)
            return fail(result);
        if (opcode != NWebSocketFrame::kBinary)
            return;
        zvtool::writeStdout(std::string(reinterpret_cast<const char*>(bytes), count));
        m_received += count;
    }
    void fail(int32_t result)
    {
        if (m_failure == 0)
            m_failure = result;
    }
    bool finished() const { return m_failure != 0 || m_received >= m_data.size(); }

    NSmartPtr<NWebSocketInputStream> m_input;
    NSmartPtr<NWebSocketOutputStream> m_output;
    NSmartPtr<NRunLoop> m_loop;
    std::string m_data;
    uint64_t m_chunk;
    uint64_t m_sent = 0;
    uint64_t m_received = 0;
    int32_t m_failure = 0;
};

// Reads binary bytes until count have come back: 0 or the failure.
int32_t readBack(NWebSocketInputStream* input, uint64_t expected)
{
    std::vector<char> buffer(65536);
    uint64_t received = 0;
    while (received < expected) {
        uint64_t count = 0;
        int32_t result = input->read(buffer.data(), buffer.size(), &count);
        if (result == kNResultSocketEmpty) {
            result = input->waitForData(kTransferTimeout);
            if (result == kNResultSocketEmpty)
                return kNResultTimeout;
            if (result < 0 && result != kNResultEOF)
                return result;
            continue;
        }
        if (result == kNResultOK) {
            zvtool::writeStdout(std::string(buffer.data(), count));
            received += count;
        } else if (result != kNResultWebSocketControl && result != kNResultWebSocketText) {
            return result;
        }
    }
    return kNResultOK;
}

int wsEcho(const zvtool::Arguments& arguments)
{
    zvtool::Syntax syntax({ "--proxy", "--chunk" }, { "--async" }, 1, 1, { "--header" });
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    int64_t chunk = 0;
    if (!zvtool::integerOption(arguments, "--chunk", 65536, 1, 64 << 20, chunk))
        return 2;
    NSmartPtr<NURL> url = parseURL(words[0]);
    if (url == nullptr)
        return zvtool::usageError("ws echo needs a ws:// or wss:// URL");
    int status = 0;
    NSmartPtr<NWebSocketClient> client = makeClient(arguments, syntax, status);
    if (client == nullptr)
        return status;
    bool async = zvtool::hasFlag(arguments, "--async");
    std::string data = zvtool::readStdin();
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    int32_t result = connectClient(client, url, async, loop);
    if (result < 0)
        return zvtool::resultError(result);
    NSmartPtr<NWebSocketInputStream> input = client->inputStream();
    NSmartPtr<NWebSocketOutputStream> output = client->outputStream();
    if (async) {
        auto echo = nMake<AsyncEcho>(input, output, loop, data, static_cast<uint64_t>(chunk));
        echo->start();
        bool done = runUntil(loop, kTransferTimeout, [&] { return echo->finished(); });
        input->stopAsyncRead();
        client->close();
        if (echo->m_failure != 0)
            return zvtool::resultError(echo->m_failure);
        return done ? 0 : zvtool::resultError(kNResultTimeout);
    }
    // A writer of its own, so that neither side waits for the other with full buffers.
    std::atomic<int32_t> writeResult { kNResultOK };
    std::thread writer([&] {
        for (size_t at = 0; at < data.size(); at += static_cast<size_t>(chunk)) {
            size_t length = std::min<size_t>(static_cast<size_t>(chunk), data.size() - at);
            int32_t written = output->write(data.data() + at, length);
            if (written < 0) {
                writeResult = written;
                input->cancel();
                return;
            }
        }
    });
    result = readBack(input, data.size());
    if (result < 0)
        output->cancel();
    writer.join();
    if (writeResult < 0)
        return zvtool::resultError(writeResult);
    return result < 0 ? zvtool::resultError(result) : 0;
}

void printRead(int32_t result, const void* bytes, uint64_t count)
{
    std::printf("%d %s\n", result, hexOf(bytes, count).c_str());
    std::fflush(stdout);
}

// ws read, asynchronous form: prints every callback until the stream fails or ends.
class AsyncReadPrinter final : public NObject {
public:
    void received(NWebSocketInputStream*, int32_t result, int32_t opcode, const uint8_t* bytes, uint64_t count, bool)
    {
        if (result < 0) {
            m_end = result;
            return;
        }
        int32_t code = opcode == NWebSocketFrame::kBinary ? kNResultOK
            : opcode == NWebSocketFrame::kText            ? kNResultWebSocketText
                                                          : kNResultWebSocketControl;
        printRead(code, bytes, count);
    }
    int32_t m_end = 0;
};

int wsRead(const zvtool::Arguments& arguments)
{
    zvtool::Syntax syntax({ "--send" }, { "--async" }, 1, 1, { "--header" });
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    NSmartPtr<NURL> url = parseURL(words[0]);
    if (url == nullptr)
        return zvtool::usageError("ws read needs a ws:// or wss:// URL");
    int status = 0;
    NSmartPtr<NWebSocketClient> client = makeClient(arguments, syntax, status);
    if (client == nullptr)
        return status;
    bool async = zvtool::hasFlag(arguments, "--async");
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    int32_t result = connectClient(client, url, async, loop);
    if (result < 0)
        return zvtool::resultError(result);
    NSmartPtr<NWebSocketInputStream> input = client->inputStream();
    NSmartPtr<NWebSocketOutputStream> output = client->outputStream();
    bool sends = false;
    for (const std::string& word : arguments)
        sends = sends || word == "--send";
    if (sends) {
        std::string text = zvtool::option(arguments, "--send");
        result = output->write(text.data(), text.size());
        if (result < 0)
            return zvtool::resultError(result);
    }
    int32_t end;
    if (async) {
        auto printer = nMake<AsyncReadPrinter>();
        input->startAsyncRead(loop, NSelectorMake(printer.get(), &AsyncReadPrinter::received));
        if (!runUntil(loop, kTransferTimeout, [&] { return printer->m_end != 0; }))
            printer->m_end = kNResultTimeout;
        input->stopAsyncRead();
        end = printer->m_end;
    } else {
        std::vector<uint8_t> buffer(65536);
        for (;;) {
            uint64_t count = 0;
            result = input->read(buffer.data(), buffer.size(), &count);
            if (result == kNResultSocketEmpty) {
                result = input->waitForData(kTransferTimeout);
                if (result == kNResultSocketEmpty) {
                    end = kNResultTimeout;
                    break;
                }
                continue;
            }
            if (result != kNResultOK && result != kNResultWebSocketControl && result != kNResultWebSocketText) {
                end = result;
                break;
            }
            printRead(result, buffer.data(), count);
        }
    }
    client->close();
    std::printf("end %d\n", end);
    std::fflush(stdout);
    return end == kNResultEOF ? 0 : zvtool::resultError(end);
}

int wsAccept(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }))
        return 2;
    NSmartPtr<NString> value = NWebSocketClientGeneric::acceptValueForKey(utf8(arguments[0]));
    if (value == nullptr)
        return zvtool::resultError(kNResultFail);
    std::printf("%s\n", value->UTF8String());
    return 0;
}

// http serve: answers as its usage says and echoes upgraded connections.
class ServeHandler final : public NObject {
public:
    ServeHandler(NRunLoop* loop, NString* user, NString* password)
        : m_loop(loop)
        , m_user(user)
        , m_password(password)
    {
    }

    void request(NHTTPAsyncServer* server, NHTTPAsyncServerConnection* connection, NHTTPRequest* request)
    {
        if (!NHTTPAsyncServer::checkBasicAuthorization(request, m_user, m_password)) {
            NSmartPtr<NHTTPResponse> response = NHTTPResponse::responseWithStatusAndText(NSTR("unauthorized\n"), 401);
            response->header()->setField(NSTR("WWW-Authenticate"), NSTR("Basic realm=\"zevolan\""));
            return server->writeResponse(connection, response, false);
        }
        std::string path = request->url()->rawPath() != nullptr ? request->url()->rawPath()->stdString() : "";
        if (path == "/error")
            return server->writeInternalError(connection);
        uint64_t size = 0;
        if (path.rfind("/bytes/", 0) == 0 && zvtool::parseUnsigned(path.substr(7), 64 << 20, size)) {
            std::string bytes(size, 'z');
            NSmartPtr<NHTTPResponse> response = NHTTPResponse::responseWithData(
                NData::dataWithBytes(bytes.data(), bytes.size()), NSTR("application/octet-stream"), 200);
            return server->writeResponse(connection, response, false);
        }
        NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
        answer->setObject(request->method(), NSTR("method"));
        NSmartPtr<NString> target = request->url()->relativeString();
        answer->setObject(target != nullptr ? target.get() : NSTR(""), NSTR("uri"));
        answer->setObject(fieldList(request->header()), NSTR("fields"));
        NSmartPtr<NData> body = request->body();
        answer->setObject(NNumber::numberWithInt64(body != nullptr ? int64_t(body->length()) : 0), NSTR("body_length"));
        NSmartPtr<NString> json = NJSON::stringFromObject(answer);
        NSmartPtr<NHTTPResponse> response = NHTTPResponse::responseWithData(
            json->dataUsingEncoding(kNStringEncodingUTF8), NSTR("application/json"), 200);
        server->writeResponse(connection, response, false);
    }

    // One echo per upgraded connection, kept until its stream ends.
    class Echo final : public NObject {
    public:
        Echo(NRunLoop* loop, NWebSocketInputStream* input, NWebSocketOutputStream* output)
            : m_loop(loop)
            , m_input(input)
            , m_output(output)
            , m_message(NMutableData::data())
        {
        }
        void received(
            NWebSocketInputStream*, int32_t result, int32_t opcode, const uint8_t* bytes, uint64_t count, bool final)
        {
            if (result < 0) {
                m_input->stopAsyncRead();
                m_self = nullptr; // the last reference may go here
                return;
            }
            // Whole messages back as they came: a text piece could end inside a character, and a peer
            // that reads messages would take each piece for a message of its own.
            if (opcode != NWebSocketFrame::kBinary && opcode != NWebSocketFrame::kText)
                return;
            m_message->appendBytes(bytes, count);
            if (!final && m_message->length() < kMaxEchoMessage)
                return;
            if (opcode == NWebSocketFrame::kText)
                m_output->writeTextAsync(m_loop, m_message->bytes(), m_message->length(), nullptr);
            else
                m_output->writeAsync(m_loop, m_message->bytes(), m_message->length(), nullptr);
            m_message->setLength(0);
        }
        static constexpr uint64_t kMaxEchoMessage = 16 << 20;
        NSmartPtr<NRunLoop> m_loop;
        NSmartPtr<NWebSocketInputStream> m_input;
        NSmartPtr<NWebSocketOutputStream> m_output;
        NSmartPtr<NMutableData> m_message;
        NSmartPtr<Echo> m_self;
    };

    void opened(NHTTPAsyncServer*, NHTTPRequest*, NWebSocketInputStream* input, NWebSocketOutputStream* output)
    {
        auto echo = nMake<Echo>(m_loop, input, output);
        echo->m_self = echo;
        input->startAsyncRead(m_loop, NSelectorMake(echo.get(), &Echo::received));
    }

    NSmartPtr<NRunLoop> m_loop;
    NSmartPtr<NString> m_user;
    NSmartPtr<NString> m_password;
};

NSmartPtr<NServerSocket> listenOn(const std::string& bind, int64_t port, const char* kind, int32_t& error)
{
    NSmartPtr<NSocketEndpoint> endpoint = NSocketEndpoint::createWithString(utf8(bind), port);
    NSmartPtr<NServerSocket> listener = endpoint != nullptr ? NServerSocket::createBound(endpoint, true) : nullptr;
    error = listener != nullptr ? listener->listen(64) : kNResultSocketAddressInUse;
    if (error < 0)
        return nullptr;
    NSmartPtr<NSocketEndpoint> local = listener->localEndpoint();
    std::printf("listening %s %lld\n", kind, local != nullptr ? (long long)local->port() : -1LL);
    std::fflush(stdout);
    return listener;
}

int httpServe(const zvtool::Arguments& arguments)
{
    zvtool::Syntax syntax(
        { "--port", "--bind", "--user", "--pass", "--token-file", "--tls-port", "--cert", "--key", "--idle" }, {}, 0,
        0);
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    int64_t port = 0, tlsPort = -1;
    double idle = NHTTPAsyncServer::kIdleTimeout;
    if (zvtool::option(arguments, "--port").empty())
        return zvtool::usageError("http serve needs --port N");
    if (!zvtool::integerOption(arguments, "--port", 0, 0, 65535, port)
        || !zvtool::integerOption(arguments, "--tls-port", -1, 0, 65535, tlsPort)
        || !zvtool::doubleOption(arguments, "--idle", idle, 0, 86400, idle))
        return 2;
    std::string user = zvtool::option(arguments, "--user"), password = zvtool::option(arguments, "--pass");
    std::string tokenFile = zvtool::option(arguments, "--token-file");
    if (tokenFile.empty() == (user.empty() || password.empty()))
        return zvtool::usageError("http serve needs --user U --pass P or --token-file F");
    std::string cert = zvtool::option(arguments, "--cert"), key = zvtool::option(arguments, "--key");
    if (tlsPort >= 0 && (cert.empty() || key.empty()))
        return zvtool::usageError("--tls-port needs --cert PEM --key PEM");
    NSmartPtr<NString> userText = utf8(user), passwordText = utf8(password);
    if (!tokenFile.empty()) {
        userText = NHTTPAsyncServer::installTokenUser();
        passwordText = NHTTPAsyncServer::installToken(utf8(tokenFile));
        if (passwordText == nullptr)
            return zvtool::resultError(kNResultFail);
    }
    std::string bind = zvtool::option(arguments, "--bind", "127.0.0.1");
    int32_t error = 0;
    NSmartPtr<NServerSocket> plain = listenOn(bind, port, "http", error);
    if (plain == nullptr)
        return zvtool::resultError(error);
    auto server = nMake<NHTTPAsyncServer>(NArray::arrayWithObject(plain));
    NSmartPtr<NServerSocket> secure;
    if (tlsPort >= 0) {
        NSmartPtr<NData> chain = NData::dataWithContentsOfFile(utf8(cert));
        NSmartPtr<NData> privateKey = NData::dataWithContentsOfFile(utf8(key));
        if (chain == nullptr || privateKey == nullptr)
            return zvtool::resultError(kNResultFail);
        secure = listenOn(bind, tlsPort, "https", error);
        if (secure == nullptr)
            return zvtool::resultError(error);
        server->addSSLServerSocket(secure, chain, privateKey);
    }
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    auto handler = nMake<ServeHandler>(loop, userText, passwordText);
    server->setIdleTimeout(idle);
    server->setCredentials(userText, passwordText);
    server->requestReceived().add(handler.get(), &ServeHandler::request);
    server->webSocketOpened().add(handler.get(), &ServeHandler::opened);
    server->start(loop);
    // Until SIGTERM ends the process.
    loop->run();
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("ws accept", "KEY (the Sec-WebSocket-Accept value)", wsAccept);
ZV_TOOL_COMMAND("ws echo",
    "[--async] [--proxy URL] [--header \"Name: value\"]... [--chunk N] URL (stdin out as binary frames, what "
    "returns to stdout)",
    wsEcho);
ZV_TOOL_COMMAND(
    "ws read", "[--async] [--send TEXT] [--header \"Name: value\"]... URL (one \"RESULT HEX\" per read)", wsRead);
ZV_TOOL_COMMAND("http serve",
    "--port N [--bind ADDR] (--user U --pass P | --token-file F) [--tls-port N --cert PEM --key PEM] [--idle S]",
    httpServe);
