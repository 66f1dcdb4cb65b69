// zvtool zvp probe and relay: the asynchronous control client and the synchronous relay client
// against a server, seen from the shell.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NCryptStream.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/sockets/MStreamSocketInfo.h"
#include "CvShared/sockets/NSocketStream.h"
#include "CvShared/threads/NThread.h"
#include "ToolZVPText.h"
#include "ZvTool.h"
#include "ZvToolNet.h"
#include "zvp/wire/ZVPClient.h"
#include "zvp/wire/ZVPClientAsync.h"
#include "zvp/wire/ZVPClientModule.h"

namespace {

using zvtool::Arguments;

void printLine(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool parseHex(const std::string& text, std::string& bytes)
{
    bytes.clear();
    if (text == "-")
        return true;
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) || !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return false;
        bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return true;
}

std::string textOr(const NString* text)
{
    return text ? text->stdString() : "-";
}

// The fake connection information of the tests: a key, a kind, an endpoint; sockets are plain TCP.
class ToolConnectionInfo final : public NObject, public MZVPConnectionInfo {
    N_CLASS_NAME(ToolConnectionInfo)
public:
    N_QUERY_INTERFACE(NObject, MZVPConnectionInfo)
    NSmartPtr<NData> m_key;
    int32_t m_kind = kKindDirect;
    NSmartPtr<NSocketEndpoint> m_endpoint;
    NSmartPtr<NData> keyData() override { return m_key; }
    int32_t kind() override { return m_kind; }
    NSmartPtr<NSocketEndpoint> endpoint() override { return m_endpoint; }
    NSmartPtr<NSocket> createSocket() override
    {
        NSmartPtr<NSocket> socket = NSocket::createTCP(m_endpoint ? m_endpoint->address()->family() : 1);
        if (socket && m_kind == kKindDirect)
            (void)socket->setKeepAlive(true);
        return socket;
    }
};

class ProbeModule final : public ZVPClientModule {
    N_CLASS_NAME(ProbeModule)
public:
    N_QUERY_INTERFACE(ZVPClientModule)
    std::string m_name;
    std::string m_first;
    bool m_confirmed = false;

    void onOpenConfirm(ZVPTransportDest* destination, int64_t channel, int64_t status) override
    {
        NSmartPtr<MMultichannelDest> channels = destination ? destination->multichannelDest() : nullptr;
        if (channels)
            setChannelStream(channels->openChannel(channel).get());
        printLine("open-confirm " + m_name + " " + std::to_string(channel) + " " + std::to_string(status));
        m_confirmed = true;
        if (status >= 0 && !m_first.empty())
            (void)sendMessage(m_first.data(), m_first.size());
    }
    void onChannelOwnerEvent() override { }
    int32_t onMessage(const uint8_t* bytes, uint64_t length) override
    {
        NSmartPtr<NData> digest = NSHA::sha256OfBytes(bytes, length);
        printLine("message " + m_name + " " + std::to_string(length) + " " + zvtool::hexOf(digest->bytes(), digest->length()));
        return 0;
    }
    void onError(ZVPClientModule*, int32_t code, NString*) { printLine("channel-error " + m_name + " " + std::to_string(code)); }
};

class Probe final : public NObject {
    N_CLASS_NAME(Probe)
public:
    N_QUERY_INTERFACE(NObject)
    NSmartPtr<ZVPClientAsyncImpl> client;
    NSmartPtr<ZVPTransportSrc> source;
    NSmartPtr<ZVPTransportDest> destination;
    NSmartPtr<ZVPClientAuthCredentials> credentials;
    std::vector<std::pair<std::string, std::string>> opens;
    std::vector<NSmartPtr<ProbeModule>> modules;
    std::string select;
    bool started = false;
    int32_t failure = 0;

    void onAuthTypes(NArray* types)
    {
        std::vector<int64_t> values;
        for (uint64_t i = 0; types && i < types->count(); ++i) {
            NSmartPtr<NObject> item = types->objectAtIndex(i);
            if (auto* number = queryInterfaceAs<NNumber>(item.get()))
                values.push_back(number->int64Value());
        }
        printLine("auth-types " + zvtool::joinedNumbers(values));
        client->setAuthCredentials(credentials.get());
    }
    void onAuthFailed(int32_t result, NString* text, NArray*)
    {
        printLine("auth-failed " + std::to_string(result) + " " + textOr(text));
        failure = kNResultFail;
    }
    void onSessions(NArray* sessions)
    {
        std::vector<std::string> ids;
        for (uint64_t i = 0; sessions && i < sessions->count(); ++i) {
            NSmartPtr<NObject> item = sessions->objectAtIndex(i);
            auto* entry = queryInterfaceAs<NDictionary>(item.get());
            NSmartPtr<NString> id = entry ? entry->objectForKeyAs<NString>(NString::stringWithUTF8String("sessionID")) : nullptr;
            ids.push_back(textOr(id.get()));
        }
        std::string line = "sessions";
        for (size_t i = 0; i < ids.size(); ++i)
            line += (i == 0 ? " " : ",") + ids[i];
        printLine(line);
        const std::string chosen = !select.empty() ? select : (ids.empty() ? std::string() : ids[0]);
        client->selectSession(chosen.empty() ? nullptr : NString::stringWithUTF8String(chosen.c_str()).get());
    }
    void onStarted()
    {
        int32_t version[3] = {};
        client->serverVersion(&version[0], &version[1], &version[2]);
        NSmartPtr<NData> token = client->sessionToken();
        printLine("started version=" + std::to_string(version[0]) + "." + std::to_string(version[1]) + "."
            + std::to_string(version[2]) + " platform=" + textOr(client->serverPlatform().get()) + " platform-version="
            + textOr(client->serverPlatformVersion().get()) + " caps=" + zvtool::joinedNumbers(client->serverCapabilities())
            + " accepted=" + zvtool::joinedNumbers(client->serverMessages())
            + " token=" + (token ? zvtool::hexOf(token->bytes(), token->length()) : std::string("-")));
        started = true;
        for (const auto& [name, first] : opens) {
            auto module = nMake<ProbeModule>();
            module->m_name = name;
            module->m_first = first;
            module->addChannelErrorListener(module.get(), &ProbeModule::onError);
            int64_t channel = 0;
            (void)module->openChannel(source.get(), destination.get(),
                NData::dataWithBytes(name.data(), name.size()).get(), &channel);
            modules.push_back(module);
        }
    }
    void onError(int32_t code)
    {
        if (client->isCancelled() || client->state() == ZVPClientAsyncImpl::kFailed) {
            failure = code;
            return;
        }
        printLine("server-error " + std::to_string(code) + " " + textOr(client->errorText().get()));
    }
    bool allConfirmed() const
    {
        for (const auto& module : modules) {
            if (!module->m_confirmed)
                return false;
        }
        return true;
    }
};

int zvpProbe(const Arguments& arguments)
{
    const zvtool::Syntax syntax({ "--host", "--port", "--auth", "--user", "--password", "--token", "--kind", "--caps",
                                    "--config-url", "--select", "--notify-observe", "--wait", "--timeout" },
        { "--auth-listener" }, 0, 0, { "--open" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    int64_t port = 0, authType = 0, kind = 101, notify = -1;
    double wait = 1, timeout = 10;
    if (zvtool::option(arguments, "--host").empty() || zvtool::option(arguments, "--port").empty())
        return zvtool::usageError("zvp probe needs --host H --port P");
    if (!zvtool::integerOption(arguments, "--port", 0, 1, 65535, port)
        || !zvtool::integerOption(arguments, "--auth", 0, 0, 255, authType)
        || !zvtool::integerOption(arguments, "--kind", 101, 0, 255, kind)
        || !zvtool::integerOption(arguments, "--notify-observe", -1, 0, 1, notify)
        || !zvtool::doubleOption(arguments, "--wait", 1, 0, 3600, wait)
        || !zvtool::doubleOption(arguments, "--timeout", 10, 0, 86400, timeout))
        return 2;
    std::vector<int64_t> caps;
    for (const std::string& part : zvtool::splitText(zvtool::option(arguments, "--caps"), ',')) {
        int64_t value = 0;
        if (!zvtool::parseInteger(part, INT32_MIN, INT32_MAX, value))
            return zvtool::usageError("--caps takes numbers N,...");
        caps.push_back(value);
    }
    auto probe = nMake<Probe>();
    for (const std::string& open : zvtool::optionValues(arguments, syntax, "--open")) {
        const size_t colon = open.find(':');
        std::string first;
        if (colon != std::string::npos && !parseHex(open.substr(colon + 1), first))
            return zvtool::usageError("--open takes NAME[:HEX]");
        probe->opens.push_back({ open.substr(0, colon), first });
    }
    probe->select = zvtool::option(arguments, "--select");
    probe->credentials = nMake<ZVPClientAuthCredentials>();
    probe->credentials->m_authType = static_cast<int32_t>(authType);
    const std::string user = zvtool::option(arguments, "--user");
    const std::string password = zvtool::option(arguments, "--password");
    std::string token;
    if (!parseHex(zvtool::option(arguments, "--token", "-"), token))
        return zvtool::usageError("--token takes HEX");
    if (!user.empty())
        probe->credentials->m_userName = NString::stringWithUTF8String(user.c_str());
    if (!password.empty())
        probe->credentials->m_password = NString::stringWithUTF8String(password.c_str());
    if (!token.empty())
        probe->credentials->m_token = NData::dataWithBytes(token.data(), token.size());

    auto endpoint = NSocketEndpoint::createWithString(
        NString::stringWithUTF8String(zvtool::option(arguments, "--host").c_str()), port);
    if (!endpoint || !endpoint->address())
        return zvtool::usageError("--host takes an address");
    NSmartPtr<NSocket> socket = zvtool::streamSocketFor(endpoint);
    if (int32_t result = socket->connectWithTimeout(endpoint, timeout); result < 0)
        return zvtool::resultError(result);
    probe->client = nMake<ZVPClientAsyncImpl>();
    probe->destination = nMake<ZVPTransportDest>();
    probe->source = nMake<ZVPTransportSrc>(probe->destination.get());
    probe->client->setStreams(
        NSocketInputStream::create(socket).get(), NSocketOutputStream::create(socket).get(), nullptr);
    probe->client->setClientCapabilities(caps);
    const bool authListener = zvtool::hasFlag(arguments, "--auth-listener");
    probe->client->withEvents([&](ZVPClientAsyncImpl::Events& events) {
        events.authTypes.add(probe.get(), &Probe::onAuthTypes);
        if (authListener)
            events.authFailed.add(probe.get(), &Probe::onAuthFailed);
        events.sessions.add(probe.get(), &Probe::onSessions);
        events.started.add(probe.get(), &Probe::onStarted);
        events.error.add(probe.get(), &Probe::onError);
    });
    const std::string url = zvtool::option(arguments, "--config-url");
    probe->client->start(static_cast<int32_t>(kind),
        url.empty() ? nullptr : NString::stringWithUTF8String(url.c_str()).get(), probe->source.get(),
        probe->destination.get());

    const double deadline = NMonotonicSeconds() + timeout;
    double quietSince = -1;
    int32_t result = 0;
    for (;;) {
        if (probe->failure < 0) {
            result = probe->failure;
            break;
        }
        if (NMonotonicSeconds() > deadline) {
            result = kNResultTimeout;
            break;
        }
        if (probe->started && probe->allConfirmed()) {
            if (quietSince < 0)
                quietSince = NMonotonicSeconds();
            if (NMonotonicSeconds() - quietSince >= wait)
                break;
        }
        const int32_t read = probe->source->readOnce(0.1);
        if (read < 0 && probe->failure == 0) {
            result = read;
            break;
        }
    }
    if (result < 0) {
        probe->client->cancel();
        probe->source->cancel();
        probe->destination->cancel();
        return zvtool::resultError(result);
    }
    if (notify >= 0)
        probe->client->setNotifyObserve(notify == 1);
    probe->client->disconnect(0);
    // Let the goodbye leave before the connection closes.
    if (NSmartPtr<ZVPMultichannelWriter> writer = probe->destination->writer())
        (void)writer->waitUntilDrained(timeout);
    printLine("rtt " + std::to_string(probe->client->roundTripTime()));
    for (auto& module : probe->modules)
        (void)module->closeChannel(module->channelId());
    probe->source->cancel();
    probe->destination->cancel();
    return 0;
}

int zvpRelay(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments,
            { { "--host", "--port", "--relay-port", "--info", "--key", "--endpoint", "--timeout" },
                { "--in-place", "--encrypt" }, 0, 0 }))
        return 2;
    int64_t port = 0, relayPort = 0;
    double timeout = 10;
    if (zvtool::option(arguments, "--host").empty() || zvtool::option(arguments, "--port").empty()
        || zvtool::option(arguments, "--relay-port").empty())
        return zvtool::usageError("zvp relay needs --host H --port P --relay-port N");
    if (!zvtool::integerOption(arguments, "--port", 0, 1, 65535, port)
        || !zvtool::integerOption(arguments, "--relay-port", 0, 0, 65535, relayPort)
        || !zvtool::doubleOption(arguments, "--timeout", 10, 0, 86400, timeout))
        return 2;
    auto endpoint = NSocketEndpoint::createWithString(
        NString::stringWithUTF8String(zvtool::option(arguments, "--host").c_str()), port);
    if (!endpoint || !endpoint->address())
        return zvtool::usageError("--host takes an address");
    NSmartPtr<ToolConnectionInfo> info;
    const std::string kindText = zvtool::option(arguments, "--info");
    if (!kindText.empty()) {
        if (kindText != "direct" && kindText != "tunnel")
            return zvtool::usageError("--info is direct or tunnel");
        std::string key;
        if (!parseHex(zvtool::option(arguments, "--key", "-"), key) || key.size() != 16)
            return zvtool::usageError("--info needs --key with 16 bytes in HEX");
        info = nMake<ToolConnectionInfo>();
        info->m_key = NData::dataWithBytes(key.data(), key.size());
        info->m_kind = kindText == "direct" ? MZVPConnectionInfo::kKindDirect : 2;
        info->m_endpoint = endpoint;
        const std::string relayEndpoint = zvtool::option(arguments, "--endpoint");
        if (!relayEndpoint.empty()) {
            info->m_endpoint = zvtool::parseEndpoint(relayEndpoint);
            if (!info->m_endpoint)
                return zvtool::usageError(zvtool::kEndpointForms);
        }
    }
    NSmartPtr<NSocket> socket = zvtool::streamSocketFor(endpoint);
    if (int32_t result = socket->connectWithTimeout(endpoint, timeout); result < 0)
        return zvtool::resultError(result);
    auto client = nMake<ZVPClientImpl>();
    client->setStreams(NSocketInputStream::create(socket).get(), NSocketOutputStream::create(socket).get(), info.get());
    if (int32_t result = client->hello(zvtool::hasFlag(arguments, "--encrypt")); result != 0)
        return zvtool::resultError(result);
    int32_t version[3] = {};
    client->serverVersion(version);
    std::fprintf(stderr, "hello %d.%d.%d\n", version[0], version[1], version[2]);
    NSmartPtr<NInputStream> input;
    NSmartPtr<NOutputStream> output;
    const bool inPlace = zvtool::hasFlag(arguments, "--in-place");
    if (int32_t result = client->startRelay(static_cast<uint16_t>(relayPort), inPlace, &input, &output); result != 0)
        return zvtool::resultError(result);
    const bool encrypted = queryInterfaceAs<NCryptInputStream>(input.get()) != nullptr;
    std::fprintf(stderr, "relay encrypted=%d\n", encrypted ? 1 : 0);
    std::fflush(stderr);

    // The relay's own socket, for the half-close that tells the far end that stdin ended.
    NSmartPtr<NSocket> relaySocket = socket;
    if (!inPlace && !encrypted) {
        if (auto* socketInfo = queryInterfaceAs<MStreamSocketInfo>(input.get()))
            relaySocket = socketInfo->socket();
    }
    std::thread upstream([&] {
        std::vector<char> buffer(65536);
        for (;;) {
            const ssize_t count = ::read(0, buffer.data(), buffer.size());
            if (count <= 0)
                break;
            if (output->write(buffer.data(), static_cast<uint64_t>(count)) < 0)
                return;
        }
        if (relaySocket && relaySocket->nativeHandle() > 0)
            (void)::shutdown(relaySocket->nativeHandle(), SHUT_WR);
    });
    std::vector<char> buffer(65536);
    int32_t result = 0;
    for (;;) {
        result = input->waitForData(timeout);
        if (result == kNResultSocketEmpty)
            continue;
        if (result < 0)
            break;
        uint64_t count = 0;
        result = input->read(buffer.data(), buffer.size(), &count);
        if (result == kNResultSocketEmpty)
            continue;
        if (result < 0 && count == 0)
            break;
        zvtool::writeStdout(std::string(buffer.data(), count));
        if (result < 0)
            break;
    }
    upstream.join();
    client->cancel();
    return result == kNResultEOF ? 0 : zvtool::resultError(result);
}

} // namespace

ZV_TOOL_COMMAND("zvp probe",
    "--host H --port P [--auth N] [--user U] [--password W] [--token HEX] [--kind K] [--caps LIST] "
    "[--config-url URL] [--open NAME[:HEX]]... [--select ID] [--notify-observe F] [--auth-listener] [--wait S] "
    "[--timeout S]",
    zvpProbe);
ZV_TOOL_COMMAND("zvp relay",
    "--host H --port P --relay-port N [--in-place] [--encrypt] [--info direct|tunnel --key HEX [--endpoint H:P]] "
    "[--timeout S]",
    zvpRelay);
