// zvtool net resolve, reverse, connect, relay, udp-echo, proxy-for: name resolution, the connector
// with its proxies, the proxy settings and the run-loop relays seen from the shell.
#include <cstdio>
#include <string>
#include <vector>

#include "CvShared/core/NNumber.h"
#include "CvShared/io/NIORelay.h"
#include "CvShared/sockets/NIOUDPStream.h"
#include "CvShared/sockets/NSocketAddressResolver.h"
#include "CvShared/sockets/NSocketStream.h"
#include "CvShared/text/NURL.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "ZvTool.h"
#include "ZvToolNet.h"
#include "net/NProxySettings.h"
#include "net/NSocketConnector.h"
#include "net/NSocketHostResolver.h"

namespace {

using zvtool::Arguments;

std::string text(const NString* string)
{
    return string != nullptr && string->UTF8String() != nullptr ? string->UTF8String() : "";
}

void printAddresses(NArray* addresses)
{
    for (uint64_t i = 0; addresses != nullptr && i < addresses->count(); ++i) {
        NSmartPtr<NObject> element = addresses->objectAtIndex(i);
        if (auto* address = queryInterfaceAs<NSocketAddress>(element.get()))
            std::printf("%s\n", text(address->stringValue()).c_str());
    }
}

// Receives the asynchronous answers on the main thread's loop and stops it.
class Waiter final : public NObject {
public:
    void resolved(NSocketAddressResolver*, NString*, NArray* addresses)
    {
        m_addresses = addresses;
        m_runLoop->performSelector(NSelector::withFunction([this] { m_runLoop->stop(); }), false);
    }
    void named(NSocketHostResolver*, NSocketAddress*, NString* name)
    {
        m_name = name;
        m_runLoop->performSelector(NSelector::withFunction([this] { m_runLoop->stop(); }), false);
    }
    void connected(NSocketConnector*, int32_t result)
    {
        m_result = result;
        m_runLoop->stop();
    }
    NSmartPtr<NRunLoop> m_runLoop = NMainThreadLoop::mainRunLoop();
    NSmartPtr<NArray> m_addresses;
    NSmartPtr<NString> m_name;
    int32_t m_result = kNResultTimeout;
};

int netResolve(const Arguments& arguments)
{
    if (arguments.empty() || arguments[0].rfind("--", 0) == 0)
        return zvtool::usageError("net resolve needs HOST");
    auto host = NString::stringWithUTF8String(arguments[0].c_str());
    NSmartPtr<NArray> addresses;
    if (zvtool::hasFlag(arguments, "--first")) {
        if (auto first = NSocketAddressResolver::resolveFirst(host)) {
            auto list = nMake<NMutableArray>();
            list->addObject(first);
            addresses = list;
        }
    } else if (zvtool::hasFlag(arguments, "--async")) {
        auto waiter = nMake<Waiter>();
        auto resolver = NSocketAddressResolver::create();
        resolver->addCallback(waiter.get(), &Waiter::resolved);
        resolver->resolveAsync(host);
        waiter->m_runLoop->runForInterval(60);
        addresses = waiter->m_addresses;
    } else {
        addresses = NSocketAddressResolver::create()->resolve(host);
    }
    if (!addresses)
        return zvtool::resultError(kNResultRFBAddressResolveError);
    printAddresses(addresses);
    return 0;
}

int netReverse(const Arguments& arguments)
{
    if (arguments.size() != 1)
        return zvtool::usageError("net reverse needs ADDR");
    auto address = NSocketAddress::addressWithString(NString::stringWithUTF8String(arguments[0].c_str()));
    if (!address)
        return zvtool::usageError("ADDR must be a numeric address");
    auto waiter = nMake<Waiter>();
    auto resolver = NSocketHostResolver::create(address);
    resolver->addCallback(waiter.get(), &Waiter::named);
    resolver->start();
    waiter->m_runLoop->runForInterval(60);
    if (!waiter->m_name)
        return zvtool::resultError(kNResultFail);
    std::printf("%s\n", text(waiter->m_name).c_str());
    return 0;
}

// HOST:PORT with HOST a name, A.B.C.D or [V6].
bool parseHostPort(const std::string& argument, std::string& host, int64_t& port)
{
    size_t colon = argument.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    host = argument.substr(0, colon);
    if (host.find(':') != std::string::npos && !(host.front() == '[' && host.back() == ']'))
        return false;
    return zvtool::parseInteger(argument.substr(colon + 1), 0, 65535, port);
}

// A proxy record from a URL: the scheme gives the type (http, https, socks5 for socks and socks5,
// socks4), typeOverride replaces it; user and password are percent-decoded. Null when the URL has no
// host or no port can be known.
NSmartPtr<NProxyInfo> proxyFromURL(const std::string& text, const std::string& typeOverride)
{
    NSmartPtr<NURL> url = NURL::URLWithString(NString::stringWithUTF8String(text.c_str()));
    if (url == nullptr || url->host() == nullptr || url->host()->length() == 0)
        return nullptr;
    std::string scheme = url->scheme()->lowercaseString()->stdString();
    std::string type = scheme == "socks" ? "socks5" : scheme;
    NSmartPtr<NNumber> port = url->port();
    int64_t portValue = port != nullptr ? port->int64Value() : (scheme.rfind("socks", 0) == 0 ? 1080 : -1);
    if (portValue < 0)
        return nullptr;
    NSmartPtr<NString> host = url->host();
    uint64_t length = host->length();
    if (length >= 2 && host->characterAtIndex(0) == u'[')
        host = host->substringWithRange(1, length - 2);
    auto decode = [](NString* part) { return part != nullptr ? part->stringByRemovingPercentEscapes() : nullptr; };
    std::string chosen = typeOverride.empty() ? type : typeOverride;
    return nMake<NProxyInfo>(
        NString::stringWithUTF8String(chosen.c_str()), host, portValue, decode(url->user()), decode(url->password()));
}

int netConnect(const Arguments& arguments)
{
    std::string host;
    int64_t port = 0;
    if (arguments.empty() || !parseHostPort(arguments[0], host, port))
        return zvtool::usageError("net connect needs HOST:PORT");
    double timeout = 5, readTimeout = 10;
    if (!zvtool::doubleOption(arguments, "--timeout", 5, 0, 86400, timeout)
        || !zvtool::doubleOption(arguments, "--read-timeout", 10, 0, 86400, readTimeout))
        return 2;
    auto connector = NSocketConnector::create();
    std::string proxyURL = zvtool::option(arguments, "--proxy");
    if (!proxyURL.empty()) {
        NSmartPtr<NProxyInfo> proxy = proxyFromURL(proxyURL, zvtool::option(arguments, "--proxy-type"));
        if (proxy == nullptr)
            return zvtool::usageError("--proxy needs SCHEME://[USER[:PASSWORD]@]HOST[:PORT]");
        connector->setProxy(proxy);
    }
    auto hostText = NString::stringWithUTF8String(host.c_str());
    int32_t result = kNResultOK;
    if (zvtool::hasFlag(arguments, "--async")) {
        auto waiter = nMake<Waiter>();
        result = connector->connectAsync(
            waiter->m_runLoop, hostText, int32_t(port), NSelectorMake(waiter.get(), &Waiter::connected), nullptr);
        if (result == kNResultOK) {
            waiter->m_runLoop->runForInterval(timeout + 60);
            connector->cancelAsync();
            result = waiter->m_result;
        }
    } else {
        result = connector->connect(NHostEndpoint::create(hostText, port), nullptr, timeout);
    }
    if (result < 0)
        return zvtool::resultError(result);
    std::fprintf(stderr, "connected to %s\n", zvtool::describe(connector->socket()->peerEndpoint()).c_str());
    NSmartPtr<NOutputStream> output = connector->outputStream();
    NSmartPtr<NInputStream> input = connector->inputStream();
    output->setTimeout(timeout);
    std::string request = zvtool::readStdin();
    if (int32_t written = output->write(request.data(), request.size()); written < 0)
        return zvtool::resultError(written);
    std::vector<char> buffer(65536);
    for (;;) {
        int32_t waited = input->waitForData(readTimeout);
        if (waited == kNResultSocketEmpty || waited == kNResultEOF)
            break;
        if (waited < 0)
            return zvtool::resultError(waited);
        uint64_t count = 0;
        int32_t read = input->read(buffer.data(), buffer.size(), &count);
        if (read == kNResultEOF)
            break;
        if (read == kNResultSocketEmpty)
            continue;
        if (read < 0)
            return zvtool::resultError(read);
        zvtool::writeStdout(std::string(buffer.data(), count));
    }
    return 0;
}

// Accepts clients and joins each to a new connection to the target, all on one run loop.
class RelayServer final : public NObject {
public:
    RelayServer(NServerSocket* server, NSocketEndpoint* target, int64_t count)
        : m_server(server)
        , m_target(target)
        , m_remaining(count)
    {
    }

    int32_t acceptNext()
    {
        return m_server->acceptAsync(m_runLoop, NSelectorMake(this, &RelayServer::accepted), "relay");
    }

    void accepted(NServerSocket*, int32_t result, NSocket* client)
    {
        if (result == kNResultOK) {
            // The client waits here until its target answers.
            NSmartPtr<NSocket> agent = zvtool::streamSocketFor(m_target);
            m_waiting.push_back({ client, agent });
            int32_t started
                = agent->connectAsync(m_runLoop, m_target, NSelectorMake(this, &RelayServer::connected), "relay");
            if (started != kNResultSocketInProgress)
                connected(agent, started);
        }
        if (acceptNext() < 0)
            m_runLoop->stop();
    }

    void connected(NSocket* agent, int32_t result)
    {
        for (size_t i = 0; i < m_waiting.size(); ++i) {
            if (m_waiting[i].agent.get() != agent)
                continue;
            NSmartPtr<NSocket> client = m_waiting[i].client;
            NSmartPtr<NSocket> held = m_waiting[i].agent;
            m_waiting.erase(m_waiting.begin() + long(i));
            if (result != kNResultOK) {
                std::fprintf(stderr, "target failed %d\n", result);
                client->close();
                held->close();
                relayEnded();
                return;
            }
            auto relay = NIORelay::createWithSockets(m_runLoop, client, held, "zvtool");
            relay->m_failureHandlers.add(this, &RelayServer::relayFailed);
            m_relays.push_back(relay);
            relay->start();
            return;
        }
    }

    // Either side ended or failed: the relay stops and both connections close.
    void relayFailed(NIORelay* relay, int32_t)
    {
        for (size_t i = 0; i < m_relays.size(); ++i) {
            if (m_relays[i].get() != relay)
                continue;
            NSmartPtr<NIORelay> held = m_relays[i];
            m_relays.erase(m_relays.begin() + long(i));
            held->stop();
            held->clientInput()->cancel();
            held->agentInput()->cancel();
            relayEnded();
            return;
        }
    }

    void relayEnded()
    {
        if (m_remaining > 0 && --m_remaining == 0)
            m_runLoop->stop();
    }

    NSmartPtr<NRunLoop> m_runLoop = NMainThreadLoop::mainRunLoop();

private:
    struct Waiting {
        NSmartPtr<NSocket> client;
        NSmartPtr<NSocket> agent;
    };
    NSmartPtr<NServerSocket> m_server;
    NSmartPtr<NSocketEndpoint> m_target;
    int64_t m_remaining;
    std::vector<Waiting> m_waiting;
    std::vector<NSmartPtr<NIORelay>> m_relays;
};

int netRelay(const Arguments& arguments)
{
    if (arguments.size() < 2)
        return zvtool::usageError("net relay needs LISTEN_EP TARGET_EP");
    auto listen = zvtool::parseEndpoint(arguments[0]);
    auto target = zvtool::parseEndpoint(arguments[1]);
    if (!listen || !target)
        return zvtool::usageError(zvtool::kEndpointForms);
    int64_t count = 0;
    if (!zvtool::integerOption(arguments, "--count", 0, 0, 1000000, count))
        return 2;
    int32_t listened = kNResultOK;
    NSmartPtr<NServerSocket> server = zvtool::listenAndAnnounce(listen, 64, &listened);
    if (!server)
        return zvtool::resultError(listened);
    auto relay = nMake<RelayServer>(server, target, count);
    if (int32_t result = relay->acceptNext(); result < 0)
        return zvtool::resultError(result);
    relay->m_runLoop->runForInterval(-1);
    server->cancelAccept();
    return 0;
}

// Sends every datagram back to its sender.
class Echo final : public NObject {
public:
    explicit Echo(int64_t count)
        : m_remaining(count)
    {
    }
    void received(NIOUDPStream* stream, NSocketEndpoint* sender, NData* datagram, int32_t result)
    {
        if (result != kNResultOK) {
            m_result = result;
            m_runLoop->stop();
            return;
        }
        int32_t sent = stream->write(datagram->bytes(), datagram->length(), sender, nullptr);
        if (sent < 0 && sent != kNResultSocketInProgress)
            std::fprintf(stderr, "send failed %d\n", sent);
        if (m_remaining > 0 && --m_remaining == 0) {
            m_runLoop->stop();
            return;
        }
        stream->startReading(m_runLoop, NSelectorMake(this, &Echo::received));
    }
    NSmartPtr<NRunLoop> m_runLoop = NMainThreadLoop::mainRunLoop();
    int64_t m_remaining;
    int32_t m_result = kNResultOK;
};

int netUdpEcho(const Arguments& arguments)
{
    if (arguments.empty())
        return zvtool::usageError("net udp-echo needs EP");
    auto endpoint = zvtool::parseEndpoint(arguments[0]);
    if (!endpoint || endpoint->address()->family() == NSocketAddress::kFamilyLocal)
        return zvtool::usageError("endpoints are A.B.C.D:PORT or [V6]:PORT");
    int64_t count = 0;
    if (!zvtool::integerOption(arguments, "--count", 0, 0, 1000000, count))
        return 2;
    NSmartPtr<NSocket> socket = NSocket::createBoundUDP(endpoint);
    if (!socket)
        return zvtool::resultError(kNResultSocketAddressInUse);
    std::printf("listening %s\n", zvtool::describe(socket->localEndpoint()).c_str());
    std::fflush(stdout);
    auto stream = nMake<NIOUDPStream>(socket);
    auto echo = nMake<Echo>(count);
    if (int32_t result = stream->startReading(echo->m_runLoop, NSelectorMake(echo.get(), &Echo::received)); result < 0)
        return zvtool::resultError(result);
    echo->m_runLoop->runForInterval(-1);
    stream->stopReading();
    return echo->m_result == kNResultOK ? 0 : zvtool::resultError(echo->m_result);
}

// The answer of proxyForURL for a scheme, or of proxyForHost with --host: of an application list built
// from --custom TYPE=URL records in order, or else of the system's settings. The password itself is
// never printed.
int netProxyFor(const Arguments& arguments)
{
    if (arguments.empty() || arguments[0].rfind("--", 0) == 0)
        return zvtool::usageError("net proxy-for needs SCHEME");
    NSmartPtr<NProxySettings> settings;
    NSmartPtr<NProxySettingsCustom> custom;
    std::string host;
    int64_t port = -1;
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--host") {
            if (i + 1 >= arguments.size() || !parseHostPort(arguments[++i], host, port))
                return zvtool::usageError("--host needs HOST:PORT");
            continue;
        }
        if (arguments[i] != "--custom")
            return zvtool::usageError("unknown option " + arguments[i]);
        if (i + 1 >= arguments.size())
            return zvtool::usageError("--custom needs TYPE=URL");
        const std::string& record = arguments[++i];
        size_t equals = record.find('=');
        if (equals == std::string::npos || equals == 0)
            return zvtool::usageError("--custom needs TYPE=URL");
        NSmartPtr<NProxyInfo> proxy = proxyFromURL(record.substr(equals + 1), record.substr(0, equals));
        if (proxy == nullptr)
            return zvtool::usageError("--custom needs TYPE=URL with a host and a port");
        if (custom == nullptr)
            custom = nMake<NProxySettingsCustom>();
        custom->addProxy(proxy);
    }
    settings = custom != nullptr ? NSmartPtr<NProxySettings>(custom) : NProxySettings::create();
    if (settings == nullptr)
        return zvtool::resultError(kNResultNotImplemented);
    NSmartPtr<NString> scheme = NString::stringWithUTF8String(arguments[0].c_str());
    NSmartPtr<NProxyInfo> proxy = host.empty()
        ? settings->proxyForURL(scheme)
        : settings->proxyForHost(scheme, NString::stringWithUTF8String(host.c_str()), port);
    if (proxy == nullptr) {
        std::printf("none\n");
        return 0;
    }
    std::printf("type=%s host=%s port=%lld user=%s password=%s\n", text(proxy->type()).c_str(),
        text(proxy->host()).c_str(), (long long)proxy->port(),
        proxy->user() != nullptr ? text(proxy->user()).c_str() : "-", proxy->password() != nullptr ? "yes" : "no");
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("net resolve", "HOST [--async | --first] (addresses in resolver order)", netResolve);
ZV_TOOL_COMMAND("net reverse", "ADDR (the host name of a numeric address)", netReverse);
ZV_TOOL_COMMAND("net connect", "HOST:PORT [--async] [--timeout S] [--read-timeout S] [--proxy URL [--proxy-type TYPE]]",
    netConnect);
ZV_TOOL_COMMAND(
    "net proxy-for", "SCHEME [--host HOST:PORT] [--custom TYPE=URL]... (the proxy the settings name)", netProxyFor);
ZV_TOOL_COMMAND("net relay", "LISTEN_EP TARGET_EP [--count N]", netRelay);
ZV_TOOL_COMMAND("net udp-echo", "EP [--count N]", netUdpEcho);
