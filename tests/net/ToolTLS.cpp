// zvtool tls get, serve, cert, trust: the TLS streams, certificates and the system trust evaluator
// seen from the shell.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NData.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/sockets/NSSLStream.h"
#include "CvShared/sockets/NSSLSystemTrust.h"
#include "CvShared/sockets/NSocketStream.h"
#include "CvShared/sockets/openssl/NOpenSSLCertificate.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "ZvTool.h"
#include "ZvToolNet.h"
#include "net/NSocketConnector.h"

namespace {

using zvtool::Arguments;

constexpr double kConnectTimeout = 10;
constexpr double kIdleTimeout = 60;

std::string text(const NString* string)
{
    return string != nullptr && string->UTF8String() != nullptr ? string->UTF8String() : "";
}

struct HTTPSURL {
    std::string host; // without brackets
    std::string hostHeader; // as written, with the port
    int64_t port = 443;
    std::string path = "/";
};

// https://HOST[:PORT][/PATH], HOST a name, A.B.C.D or [V6].
bool parseURL(const std::string& url, HTTPSURL& parsed)
{
    const std::string scheme = "https://";
    if (url.rfind(scheme, 0) != 0)
        return false;
    std::string rest = url.substr(scheme.size());
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    if (slash != std::string::npos)
        parsed.path = rest.substr(slash);
    if (authority.empty())
        return false;
    size_t portColon = std::string::npos;
    if (authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos || close < 2)
            return false;
        parsed.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return false;
            portColon = close + 1;
        }
    } else {
        portColon = authority.find(':');
        parsed.host = authority.substr(0, portColon);
        if (parsed.host.empty())
            return false;
    }
    if (portColon != std::string::npos && !zvtool::parseInteger(authority.substr(portColon + 1), 1, 65535, parsed.port))
        return false;
    const bool v6 = parsed.host.find(':') != std::string::npos;
    parsed.hostHeader = (v6 ? "[" + parsed.host + "]" : parsed.host) + ":" + std::to_string(parsed.port);
    return true;
}

bool parseFlags(const Arguments& arguments, uint64_t& flags)
{
    std::string value = zvtool::option(arguments, "--flags", "0");
    if (value.rfind("0x", 0) == 0 || value.rfind("0X", 0) == 0)
        value = value.substr(2);
    if (value.empty() || value.size() > 16 || value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    flags = std::strtoull(value.c_str(), nullptr, 16);
    return true;
}

// Copies plaintext to standard output until the session ends: 0 after close_notify, else the failure.
int32_t copyToStdout(NInputStream* input)
{
    std::vector<char> buffer(65536);
    for (;;) {
        uint64_t count = 0;
        int32_t result = input->read(buffer.data(), buffer.size(), &count);
        if (result == kNResultOK) {
            zvtool::writeStdout(std::string(buffer.data(), count));
            continue;
        }
        if (result == kNResultEOF)
            return kNResultOK;
        if (result != kNResultSocketEmpty)
            return result;
        result = input->waitForData(kIdleTimeout);
        if (result == kNResultSocketEmpty)
            return kNResultTimeout;
        if (result < 0 && result != kNResultEOF)
            return result;
    }
}

// The asynchronous client: handshake, request and reads on the main thread's loop.
class AsyncGet final : public NObject {
public:
    AsyncGet(NSSLStream* tls, std::string request)
        : m_tls(tls)
        , m_request(std::move(request))
    {
    }

    int32_t run()
    {
        int32_t started = m_tls->handshakeAsync(m_runLoop, NSelectorMake(this, &AsyncGet::handshakeDone));
        if (started < 0)
            return started;
        m_runLoop->runForInterval(-1);
        if (m_result < 0)
            m_tls->cancelAsync();
        if (m_source)
            m_runLoop->removeSource(m_source, kNRunLoopKindRead);
        return m_result;
    }

private:
    void finish(int32_t result)
    {
        m_result = result;
        m_runLoop->stop();
    }

    void handshakeDone(NSSLStream*, int32_t result)
    {
        if (result < 0)
            return finish(result);
        NSmartPtr<NSSLOutputStream> output = m_tls->outputStream();
        auto* writer = queryInterfaceAs<MOutputStreamAsyncWrite>(output.get());
        int32_t written = writer->writeAsync(
            m_runLoop, m_request.data(), m_request.size(), NSelectorMake(this, &AsyncGet::requestWritten));
        if (written < 0)
            finish(written);
    }

    void requestWritten(NOutputStream*, int32_t result)
    {
        if (result < 0)
            return finish(result);
        m_input = m_tls->inputStream();
        m_source = m_input->runLoopSourceOrSelf();
        int32_t added
            = m_runLoop->addSource(m_source, NSelectorMake(this, &AsyncGet::readable), kNRunLoopKindRead, "tls get");
        if (added < 0)
            finish(added);
        else
            readable(nullptr, kNRunLoopEventRead);
    }

    // Reads everything there is; the transport's end is judged by the session, not by the socket.
    void readable(MRunLoopSource*, int32_t)
    {
        std::vector<char> buffer(65536);
        for (;;) {
            uint64_t count = 0;
            int32_t result = m_input->read(buffer.data(), buffer.size(), &count);
            if (result == kNResultOK) {
                zvtool::writeStdout(std::string(buffer.data(), count));
                continue;
            }
            if (result == kNResultSocketEmpty)
                return;
            return finish(result == kNResultEOF ? kNResultOK : result);
        }
    }

    NSmartPtr<NSSLStream> m_tls;
    std::string m_request;
    NSmartPtr<NRunLoop> m_runLoop = NMainThreadLoop::mainRunLoop();
    NSmartPtr<NInputStream> m_input;
    NSmartPtr<MRunLoopSource> m_source;
    int32_t m_result = kNResultFail;
};

int tlsGet(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--flags" }, { "--async" }, 1, 1 }, &words))
        return 2;
    HTTPSURL url;
    if (!parseURL(words[0], url))
        return zvtool::usageError("URL must be https://HOST:PORT/PATH");
    uint64_t flags = 0;
    if (!parseFlags(arguments, flags))
        return zvtool::usageError("--flags takes a hexadecimal number");

    auto host = NString::stringWithUTF8String(url.host.c_str());
    auto connector = NSocketConnector::create();
    if (int32_t result = connector->connect(NHostEndpoint::create(host, url.port), nullptr, kConnectTimeout);
        result < 0)
        return zvtool::resultError(result);
    NSmartPtr<NInputStream> socketInput = connector->inputStream();
    NSmartPtr<NOutputStream> socketOutput = connector->outputStream();
    socketInput->setTimeout(kIdleTimeout);
    socketOutput->setTimeout(kIdleTimeout);

    NSmartPtr<NSSLStream> tls = NSSLStream::create();
    if (!tls)
        return zvtool::resultError(kNResultNotImplemented);
    if (int32_t result = tls->connectClient(socketInput, socketOutput, host, flags); result < 0)
        return zvtool::resultError(result);
    const std::string request = "GET " + url.path + " HTTP/1.0\r\nHost: " + url.hostHeader + "\r\n\r\n";

    int32_t result = kNResultOK;
    if (zvtool::hasFlag(arguments, "--async")) {
        result = nMake<AsyncGet>(tls, request)->run();
    } else {
        NSmartPtr<NSSLOutputStream> output = tls->outputStream();
        result = output->write(request.data(), request.size());
        if (result == kNResultOK)
            result = copyToStdout(tls->inputStream());
    }
    std::fflush(stdout);
    return result < 0 ? zvtool::resultError(result) : 0;
}

// Waits for the asynchronous server handshake on the main thread's loop.
class AsyncAccept final : public NObject {
public:
    void done(NSSLStream*, int32_t result)
    {
        m_result = result;
        m_runLoop->stop();
    }
    NSmartPtr<NRunLoop> m_runLoop = NMainThreadLoop::mainRunLoop();
    int32_t m_result = kNResultTimeout;
};

// Echoes every byte until the peer ends the session, then sends close_notify and closes.
int32_t serveOne(NSocket* socket, const NData* certificate, const NData* key, bool asynchronous)
{
    auto socketInput = NSocketInputStream::create(socket);
    auto socketOutput = NSocketOutputStream::create(socket);
    socketInput->setTimeout(kIdleTimeout);
    socketOutput->setTimeout(kIdleTimeout);
    NSmartPtr<NSSLStream> tls = NSSLStream::create();
    int32_t result = tls->acceptServer(socketInput, socketOutput, certificate, key);
    if (result < 0)
        return result;
    if (asynchronous) {
        // The loop is stopped for good once it returns, so each connection runs a loop of its own.
        auto waiter = nMake<AsyncAccept>();
        waiter->m_runLoop = NRunLoop::create();
        result = tls->handshakeAsync(waiter->m_runLoop, NSelectorMake(waiter.get(), &AsyncAccept::done));
        if (result == kNResultOK) {
            waiter->m_runLoop->runForInterval(kIdleTimeout);
            result = waiter->m_result;
            if (result < 0)
                tls->cancelAsync();
        }
    } else {
        result = tls->handshake();
    }
    NSmartPtr<NSSLInputStream> input = tls->inputStream();
    NSmartPtr<NSSLOutputStream> output = tls->outputStream();
    std::vector<char> buffer(65536);
    while (result >= 0) {
        uint64_t count = 0;
        result = input->read(buffer.data(), buffer.size(), &count);
        if (result == kNResultOK) {
            result = output->write(buffer.data(), count);
            continue;
        }
        if (result == kNResultSocketEmpty) {
            result = input->waitForData(kIdleTimeout);
            if (result == kNResultSocketEmpty)
                result = kNResultTimeout;
        }
    }
    output->cancel(); // close_notify, then the socket closes
    return result == kNResultEOF ? kNResultOK : result;
}

int tlsServe(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--cert", "--key", "--bind", "--count" }, { "--async" }, 0, 0 }, &words))
        return 2;
    std::string certificatePath = zvtool::option(arguments, "--cert");
    std::string keyPath = zvtool::option(arguments, "--key");
    if (certificatePath.empty() || keyPath.empty())
        return zvtool::usageError("tls serve needs --cert PEM and --key PEM");
    auto endpoint = zvtool::parseEndpoint(zvtool::option(arguments, "--bind", "127.0.0.1:0"));
    if (!endpoint)
        return zvtool::usageError(zvtool::kEndpointForms);
    int64_t count = 0;
    if (!zvtool::integerOption(arguments, "--count", 0, 0, 1000000, count))
        return 2;
    auto certificate = NData::dataWithContentsOfFile(NString::stringWithUTF8String(certificatePath.c_str()));
    auto key = NData::dataWithContentsOfFile(NString::stringWithUTF8String(keyPath.c_str()));
    if (!certificate || !key)
        return zvtool::resultError(kNResultFileNoSuchFile);
    int32_t listened = kNResultOK;
    NSmartPtr<NServerSocket> server = zvtool::listenAndAnnounce(endpoint, 16, &listened);
    if (!server)
        return zvtool::resultError(listened);
    const bool asynchronous = zvtool::hasFlag(arguments, "--async");
    for (int64_t served = 0; count == 0 || served < count; ++served) {
        NSmartPtr<NSocket> client;
        if (int32_t accepted = server->acceptWithTimeout(&client, -1); accepted < 0)
            return zvtool::resultError(accepted);
        int32_t result = serveOne(client, certificate, key, asynchronous);
        std::fprintf(stderr, "connection ended %d\n", result);
    }
    return 0;
}

std::string hexOf(const NData* data)
{
    return data != nullptr ? zvtool::hexOf(data->bytes(), data->length()) : "-";
}

std::string orDash(const NString* string)
{
    return string != nullptr ? text(string) : "-";
}

int tlsCert(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    auto data = NData::dataWithContentsOfFile(NString::stringWithUTF8String(words[0].c_str()));
    if (!data)
        return zvtool::resultError(kNResultFileNoSuchFile);
    NSmartPtr<NOpenSSLCertificate> certificate = NOpenSSLCertificate::certificateWithPEMData(data);
    if (!certificate)
        return zvtool::resultError(kNResultFail);
    std::string names;
    if (NSmartPtr<NArray> altNames = certificate->subjectAltNames()) {
        for (uint64_t i = 0; i < altNames->count(); ++i) {
            NSmartPtr<NObject> name = altNames->objectAtIndex(i);
            names.append(i > 0 ? "," : "").append(text(queryInterfaceAs<NString>(name.get())));
        }
    }
    NSmartPtr<NData> der = certificate->derData();
    NSmartPtr<NData> publicKey = certificate->publicKey();
    std::printf("subject=%s\n", orDash(certificate->subject()).c_str());
    std::printf("issuer=%s\n", orDash(certificate->issuer()).c_str());
    std::printf("subject-cn=%s\n", orDash(certificate->subjectCommonName()).c_str());
    std::printf("issuer-cn=%s\n", orDash(certificate->issuerCommonName()).c_str());
    std::printf("san=%s\n", names.empty() ? "-" : names.c_str());
    std::printf("fingerprint=%s\n", orDash(certificate->fingerprint()).c_str());
    std::printf("der-sha256=%s\n", der ? hexOf(NSHA::sha256OfData(der)).c_str() : "-");
    std::printf("pubkey-sha256=%s\n", publicKey ? hexOf(NSHA::sha256OfData(publicKey)).c_str() : "-");
    return 0;
}

int tlsTrust(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 2, 2 }, &words))
        return 2;
    auto data = NData::dataWithContentsOfFile(NString::stringWithUTF8String(words[0].c_str()));
    if (!data)
        return zvtool::resultError(kNResultFileNoSuchFile);
    NSmartPtr<NArray> chain = NOpenSSLCertificate::certificatesWithPEMData(data);
    NSmartPtr<NSSLSystemTrust> evaluator = NClassFactory::create<NSSLSystemTrust>();
    if (!chain || !evaluator)
        return zvtool::resultError(kNResultFail);
    uint32_t verdict = 0;
    if (int32_t result = evaluator->evaluate(chain, NString::stringWithUTF8String(words[1].c_str()), &verdict);
        result < 0)
        return zvtool::resultError(result);
    std::printf("verdict=%u\n", verdict);
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("tls get", "https://HOST:PORT/PATH [--flags HEX] [--async] (the plaintext answer on stdout)", tlsGet);
ZV_TOOL_COMMAND("tls serve", "--cert PEM --key PEM [--bind EP] [--count N] [--async] (a TLS echo server)", tlsServe);
ZV_TOOL_COMMAND("tls cert", "FILE (names, fingerprint and digests of the first PEM certificate)", tlsCert);
ZV_TOOL_COMMAND("tls trust", "CHAIN.pem HOST (the system trust verdict for the chain, leaf first)", tlsTrust);
