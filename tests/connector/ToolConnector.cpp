// zvtool connector connect and connector tunnel: the remote connector (direct, Wake-on-LAN, system
// proxy, SSH tunnel with its questions) and the local tunnel listener over the synchronous ZVP
// client, seen from the shell. Status lines go to standard error, data to standard output.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NLoggerOutput.h"
#include "CvShared/sockets/MStreamSocketInfo.h"
#include "CvShared/sockets/NSocketStream.h"
#include "CvShared/threads/NThread.h"
#include "ZvTool.h"
#include "ZvToolNet.h"
#include "connector/ZVRemoteConnector.h"
#include "net/NProxySettings.h"
#include "net/NSSHChannel.h"
#include "net/NSSHStream.h"
#include "net/NSocketNUDP.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "tests/cloud/ToolStreamPump.h"
#include "tests/connector/ToolSSHEntry.h"
#include "tests/keychain/ToolKeychain.h"
#include "tests/settings/ToolSettingsJSON.h"
#include "zvp/tunnel/ZVConnectorTunnel.h"

namespace {

using zvtool::Arguments;
using zvtool::pump;

NSmartPtr<NString> text(const std::string& value)
{
    return NString::stringWithUTF8String(value.c_str());
}

void status(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// The SSH server entry of a JSON object of its keys; data values as {"$data": BASE64}.
// The remote connector's own log lines on standard error as "log MESSAGE", for the scripts that
// look for its Wake-on-LAN and connection steps.
class ConnectorLog final : public NLoggerOutput {
public:
    ConnectorLog()
        : NLoggerOutput(kNLogDebug)
    {
    }
    void write(const NLogEntry& entry) override
    {
        if (entry.tag != nullptr && std::string(entry.tag) == "RemoteConnector")
            status("log " + entry.messageUTF8());
    }
};

// Prints the SSH connector's events and answers its questions.
class Listener final : public NObject {
    N_CLASS_NAME(Listener)
public:
    N_QUERY_INTERFACE(NObject)

    NSmartPtr<ZVRemoteConnector> connector;
    std::string answer;
    bool hasAnswer = false;
    bool acceptHostKey = false;

    void onEstablishing(ZVConnectorSSH*) { status("establishing"); }
    void onPassword(ZVConnectorSSH* ssh)
    {
        status("password-needed");
        if (hasAnswer)
            ssh->providePassword(text(answer));
        else
            connector->cancel();
    }
    void onPassphrase(ZVConnectorSSH* ssh)
    {
        status("passphrase-needed");
        if (hasAnswer)
            ssh->providePassphrase(text(answer));
        else
            connector->cancel();
    }
    void onTunnelError(ZVConnectorSSH*, int32_t code) { status("tunnel-error " + std::to_string(code)); }
    void onHostKey(ZVConnectorSSH* ssh, NDictionary* question)
    {
        NSmartPtr<NString> fingerprint = question->stringObjectForKey(NSTR("fingerprint"));
        NSmartPtr<NString> previous = question->stringObjectForKey(NSTR("previousFingerprint"));
        status("host-key " + (fingerprint ? fingerprint->stdString() : std::string())
            + (previous ? " changed-from " + previous->stdString() : std::string()));
        ssh->answerHostKey(acceptHostKey);
    }
};

int connectorConnect(const Arguments& arguments)
{
    const zvtool::Syntax syntax({ "--type", "--address", "--ssh-entry", "--ssh-answer", "--options", "--hosts",
                                    "--cancel-after", "--keychain", "--host-key" },
        { "--direct", "--nudp" }, 0, 0, { "--set" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    const std::string type = zvtool::option(arguments, "--type");
    const std::string address = zvtool::option(arguments, "--address");
    if (type.empty() || address.empty())
        return zvtool::usageError("connector connect needs --type T --address A");
    if (zvtool::hasFlag(arguments, "--nudp") && !zvtool::hasFlag(arguments, "--direct"))
        return zvtool::usageError("--nudp goes with --direct");
    uint32_t options = 0;
    if (!zvtool::option(arguments, "--options").empty()
        && !zvtool::parseHexWord(zvtool::option(arguments, "--options"), UINT32_MAX, options))
        return zvtool::usageError("--options takes HEX");
    double cancelAfter = -1;
    if (!zvtool::doubleOption(arguments, "--cancel-after", -1, 0, 3600, cancelAfter))
        return 2;
    NSmartPtr<NKeychain> keychain = zvtool::openKeychainStore(zvtool::option(arguments, "--keychain", "memory"));
    if (!keychain)
        return zvtool::usageError("--keychain memory|file|secret-service");

    NSmartPtr<RFBServerSettings> computer
        = RFBServerSettings::createForConnectionType(text(type), text("connector"), text(address), keychain);
    for (const std::string& assignment : zvtool::optionValues(arguments, syntax, "--set")) {
        const size_t equals = assignment.find('=');
        NSmartPtr<NObject> value;
        if (equals == std::string::npos || equals == 0
            || !zvtool::parseSettingsValue(assignment.substr(equals + 1), value))
            return zvtool::usageError("--set KEY=VALUE, not " + assignment);
        computer->setValueForKey(value, text(assignment.substr(0, equals)));
    }
    NSmartPtr<NMutableDictionary> hosts;
    if (!zvtool::option(arguments, "--hosts").empty()) {
        NSmartPtr<NObject> parsed;
        NSmartPtr<NDictionary> dictionary;
        if (!zvtool::parseSettingsValue(zvtool::option(arguments, "--hosts"), parsed)
            || !(dictionary = parsed.as<NDictionary>()))
            return zvtool::usageError("--hosts takes a JSON object");
        hosts = dictionary->mutableCopy().as<NMutableDictionary>();
    }
    const std::string entryPath = zvtool::option(arguments, "--ssh-entry");
    NSmartPtr<SSHServerSettings> entry;
    if (!entryPath.empty() && !(entry = zvtoolLoadSSHEntry(entryPath, keychain)))
        return zvtool::usageError("--ssh-entry takes a file with a JSON object");

    (void)NLogger::shared()->addOutput(nMake<ConnectorLog>().get());
    // The system proxy as the application installs it at start-up: the environment's.
    NProxySettings::setCurrent(NProxySettings::create());
    NSmartPtr<ZVRemoteConnector> connector = ZVRemoteConnector::create(computer, entry, hosts, options);
    auto listener = nMake<Listener>();
    listener->connector = connector;
    listener->hasAnswer = !zvtool::option(arguments, "--ssh-answer").empty();
    listener->answer = zvtool::option(arguments, "--ssh-answer");
    const std::string hostKey = zvtool::option(arguments, "--host-key");
    if (!hostKey.empty() && hostKey != "accept" && hostKey != "refuse")
        return zvtool::usageError("--host-key accept|refuse");
    listener->acceptHostKey = hostKey == "accept";
    if (NSmartPtr<ZVConnectorSSH> ssh = connector->sshConnector()) {
        ssh->establishing.add(listener.get(), &Listener::onEstablishing);
        ssh->passwordNeeded.add(listener.get(), &Listener::onPassword);
        ssh->passphraseNeeded.add(listener.get(), &Listener::onPassphrase);
        ssh->tunnelError.add(listener.get(), &Listener::onTunnelError);
        // Without the option nobody answers, as in a program that cannot ask: an unknown key is refused.
        if (!hostKey.empty())
            ssh->hostKeyToConfirm.add(listener.get(), &Listener::onHostKey);
    }

    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread canceller;
    if (cancelAfter >= 0) {
        canceller = std::thread([&] {
            std::unique_lock lock(mutex);
            if (!finished.wait_for(lock, std::chrono::duration<double>(cancelAfter), [&] { return done; }))
                connector->cancel();
        });
    }
    int32_t result;
    if (zvtool::hasFlag(arguments, "--direct")) {
        NSmartPtr<NSocketFactory> factory;
        if (zvtool::hasFlag(arguments, "--nudp"))
            factory = nMake<NUDPSocketFactory>();
        result = connector->connectDirect(factory);
    } else {
        result = connector->connect(false);
    }
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_all();
    if (canceller.joinable())
        canceller.join();
    if (result >= 0) {
        status("connected");
        result = pump(connector->inputStream(), connector->outputStream());
    }
    connector->removeAllListeners();
    connector->cancel();
    if (entry && !zvtoolSaveSSHEntry(entryPath, entry))
        return zvtool::usageError("cannot write " + entryPath);
    return result < 0 ? zvtool::resultError(result) : 0;
}

// The fixed connection information of the tunnel command: a stream key, a kind and where separate
// relays connect.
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
        return NSocket::createTCP(m_endpoint ? m_endpoint->address()->family() : NSocketAddress::kFamilyIPv4);
    }
};

class TunnelWatcher final : public NObject {
    N_CLASS_NAME(TunnelWatcher)
public:
    N_QUERY_INTERFACE(NObject)
    void onFailed(ZVConnectorTunnel*, int32_t code)
    {
        std::printf("failed %d\n", code);
        std::fflush(stdout);
    }
};

int connectorTunnel(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--host", "--port", "--target-port", "--info", "--key", "--endpoint" } }))
        return 2;
    int64_t port = 0, targetPort = 0;
    if (zvtool::option(arguments, "--host").empty() || zvtool::option(arguments, "--port").empty()
        || zvtool::option(arguments, "--target-port").empty())
        return zvtool::usageError("connector tunnel needs --host H --port P --target-port N");
    if (!zvtool::integerOption(arguments, "--port", 0, 1, 65535, port)
        || !zvtool::integerOption(arguments, "--target-port", 0, 0, 65535, targetPort))
        return 2;
    NSmartPtr<NSocketEndpoint> endpoint
        = NSocketEndpoint::createWithString(text(zvtool::option(arguments, "--host")), port);
    if (!endpoint || !endpoint->address())
        return zvtool::usageError("--host takes an address");
    NSmartPtr<ToolConnectionInfo> info;
    const std::string kind = zvtool::option(arguments, "--info");
    if (!kind.empty()) {
        std::string key;
        if ((kind != "direct" && kind != "tunnel") || !zvtool::parseHexBytes(zvtool::option(arguments, "--key"), key)
            || key.size() != 16)
            return zvtool::usageError("--info direct|tunnel needs --key with 16 bytes in HEX");
        info = nMake<ToolConnectionInfo>();
        info->m_key = NData::dataWithBytes(key.data(), key.size());
        info->m_kind = kind == "direct" ? MZVPConnectionInfo::kKindDirect : 2;
        info->m_endpoint = endpoint;
        if (!zvtool::option(arguments, "--endpoint").empty()
            && !(info->m_endpoint = zvtool::parseEndpoint(zvtool::option(arguments, "--endpoint"))))
            return zvtool::usageError(zvtool::kEndpointForms);
    }
    NSmartPtr<NSocket> socket = zvtool::streamSocketFor(endpoint);
    if (int32_t result = socket->connectWithTimeout(endpoint, 30); result < 0)
        return zvtool::resultError(result);
    NSmartPtr<ZVPClient> client = NClassFactory::create<ZVPClient>();
    if (!client)
        return zvtool::resultError(kNResultFail);
    client->setStreams(NSocketInputStream::create(socket).get(), NSocketOutputStream::create(socket).get(), info.get());
    if (int32_t result = client->hello(false); result != 0)
        return zvtool::resultError(result);
    NSmartPtr<ZVConnectorTunnel> tunnel = NClassFactory::create<ZVConnectorTunnel>();
    if (!tunnel)
        return zvtool::resultError(kNResultFail);
    auto watcher = nMake<TunnelWatcher>();
    tunnel->failed.add(watcher.get(), &TunnelWatcher::onFailed);
    if (int32_t result = tunnel->start(client, NSocketEndpoint::createWithString(NSTR("127.0.0.1"), targetPort));
        result < 0)
        return zvtool::resultError(result);
    NSmartPtr<NSocketEndpoint> entry = tunnel->entryAddress();
    std::printf("entry 127.0.0.1:%lld\n", static_cast<long long>(entry ? entry->port() : 0));
    std::fflush(stdout);
    (void)zvtool::readStdin();
    tunnel->stop();
    tunnel->failed.removeAll();
    client->cancel();
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("connector connect",
    "--type T --address A [--set KEY=VALUE]... [--ssh-entry FILE] [--ssh-answer TEXT] [--host-key accept|refuse] "
    "[--options HEX] [--hosts JSON] [--direct [--nudp]] [--cancel-after S] [--keychain memory|file|secret-service]",
    connectorConnect);
ZV_TOOL_COMMAND("connector tunnel",
    "--host H --port P --target-port N [--info direct|tunnel --key HEX [--endpoint H:P]]", connectorTunnel);
