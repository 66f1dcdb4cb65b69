#include "connector/ZVRemoteConnector.h"

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "net/NARPQuery.h"
#include "net/NProxySettings.h"
#include "net/NWakeOnLAN.h"
#include "settings/ZVGlobalPolicy.h"

N_REGISTER_CLASS(ZVRemoteConnector, MZVRemoteConnector)

namespace {

constexpr const char* kTag = "RemoteConnector";

bool isEqualText(const NString* text, const char* expected)
{
    return text != nullptr && text->isEqual(NString::stringWithUTF8String(expected));
}

} // namespace

NSmartPtr<ZVRemoteConnector> ZVRemoteConnector::create(RFBServerSettings* settings,
    SSHServerSettings* sshTunnelSettings, NMutableDictionary* serverListOptions, uint32_t options)
{
    if (settings == nullptr)
        return nullptr;
    auto connector = nMake<ZVRemoteConnector>();
    connector->setUp(settings, sshTunnelSettings, serverListOptions, options);
    return connector;
}

void ZVRemoteConnector::setUp(RFBServerSettings* settings, SSHServerSettings* sshTunnelSettings,
    NMutableDictionary* serverListOptions, uint32_t options)
{
    NRecursiveLock lock(m_lock);
    if (m_settings || settings == nullptr)
        return;
    m_options = options;
    m_settings = settings;
    m_sshTunnelSettings = sshTunnelSettings;
    m_serverListOptions = serverListOptions;
    NSmartPtr<NClassFactory> factory = NClassFactory::shared();
    if (m_sshTunnelSettings || isEqualText(m_settings->connectionType(), "connectionTypeSSH"))
        m_sshConnector
            = factory->createInstance(kNClassFactoryById, ZVConnectorSSH::kClassName, 0).as<ZVConnectorSSH>();
    if (isEqualText(m_settings->agentKind(), "agent.useCloud")) {
        m_cloudConnector
            = factory->createInstance(kNClassFactoryById, ZVConnectorGS::kClassName, 0).as<ZVConnectorGS>();
        if (m_cloudConnector) {
            m_cloudConnector->connected.add(this, &ZVRemoteConnector::onCloudConnected);
            m_cloudConnector->failed.add(this, &ZVRemoteConnector::onCloudFailed);
        }
    }
}

ZVRemoteConnector::~ZVRemoteConnector()
{
    cancel();
    // The cloud connector outlives no subscription to a destroyed connector.
    if (m_cloudConnector) {
        m_cloudConnector->connected.removeTarget(this);
        m_cloudConnector->failed.removeTarget(this);
    }
}

void ZVRemoteConnector::resolveTarget(NSmartPtr<NString>& host, int64_t& port) const
{
    NRecursiveLock lock(m_lock);
    port = -1;
    if (!m_settings)
        return;
    if (m_sshTunnelSettings) {
        host = m_sshTunnelSettings->host();
        if (!host || host->length() == 0)
            host = m_settings->address();
        port = m_sshTunnelSettings->portValue();
    } else if (isEqualText(m_settings->connectionType(), "connectionTypeRDP")
        && m_settings->boolForKey(NSTR("rdp.tsgEnabled"))) {
        host = m_settings->stringForKey(NSTR("rdp.tsgHost"));
        port = m_settings->intForKey(NSTR("rdp.tsgPort"));
    } else {
        host = m_settings->address();
        port = m_settings->port();
    }
    if (m_serverListOptions) {
        NLog(kTag, this, kNLogDebug, "hosts %N, resolving %N", m_serverListOptions.get(), host.get());
        NSmartPtr<NArray> addresses = host ? m_serverListOptions->objectForKeyAs<NArray>(host.get()) : nullptr;
        NSmartPtr<NString> first
            = addresses && addresses->count() > 0 ? addresses->objectAtIndex(0).as<NString>() : nullptr;
        if (first)
            host = first;
    }
}

int32_t ZVRemoteConnector::wakeOnLan()
{
    NSmartPtr<NData> mac = m_settings->macAddress();
    if (!mac) {
        NLog(kTag, this, kNLogDebug, "WoL disabled - don't have mac address");
        return kNResultFail;
    }
    NLog(kTag, this, kNLogDebug, "WoL ether %N", mac.get());
    int32_t result = NWakeOnLAN::create()->wake(mac, nullptr);
    NLog(kTag, this, kNLogDebug, "WoL res %d", result);
    return result;
}

void ZVRemoteConnector::learnMacAddress(const NSocketAddress* address)
{
    NSmartPtr<NARPQuery> query = NARPQuery::create();
    if (!query || address == nullptr)
        return;
    NSmartPtr<NData> mac;
    if (query->macAddressOf(address, mac) == kNResultOK && mac)
        m_settings->setMacAddress(mac);
}

bool ZVRemoteConnector::isOwnScreen(NSocket* socket) const
{
    if (!isEqualText(m_settings->agentKind(), "agent.useAgentNone"))
        return false;
    NSmartPtr<NSocketEndpoint> peer = socket->peerEndpoint();
    NSmartPtr<NSocketEndpoint> local = socket->localEndpoint();
    if (!peer || !local || peer->port() != 5900)
        return false;
    return peer->address()->isLoopback() || peer->address()->isEqual(local->address());
}

int32_t ZVRemoteConnector::openSocket(NRecursiveLock& lock, bool useSystemProxy, NSocketFactory* factory)
{
    if (m_cancelled)
        return kNResultCancelled;
    if (!m_settings)
        return kNResultFail;
    NSmartPtr<NSocketConnector> connector = NSocketConnector::create();
    m_socketConnector = connector;
    NSmartPtr<NString> host;
    int64_t port = -1;
    resolveTarget(host, port);
    if (useSystemProxy) {
        if (NSmartPtr<NProxySettings> proxies = NProxySettings::current()) {
            if (NSmartPtr<NProxyInfo> proxy = proxies->proxyForHost(NSTR("tcp"), host, port))
                connector->setProxy(proxy);
        }
    }
    if (wakeOnLan() < 0)
        NLog(kTag, this, kNLogDebug, "Failed to WoL");
    m_endpoint = NHostEndpoint::create(host ? host.get() : NSTR(""), port);
    NSmartPtr<NHostEndpoint> endpoint = m_endpoint;
    lock.unlock();
    int32_t result = connector->connect(endpoint, factory, kConnectTimeout);
    lock.lock();
    if (m_cancelled)
        return kNResultCancelled;
    if (result < 0)
        return result;
    NSmartPtr<NSocket> socket = connector->socket();
    if (!socket)
        return kNResultRFBConnectionError;
    NSmartPtr<NSocketEndpoint> peer = socket->peerEndpoint();
    if (peer)
        learnMacAddress(peer->address());
    NSmartPtr<NSocketEndpoint> local = socket->localEndpoint();
    if (!local) {
        NLog(kTag, this, kNLogDebug, "[%N] error", endpoint.get());
        return kNResultRFBConnectionError;
    }
    NLog(kTag, this, kNLogDebug, "connected, self %N, peer %N", local.get(), peer.get());
    if (isOwnScreen(socket))
        return kResultOwnScreen;
    return result;
}

int32_t ZVRemoteConnector::connect(bool silent)
{
    NRecursiveLock lock(m_lock);
    int32_t result = openSocket(lock, !m_sshTunnelSettings, nullptr);
    if (result < 0)
        return result;
    if (!m_sshTunnelSettings) {
        m_inputStream = m_socketConnector->inputStream();
        m_outputStream = m_socketConnector->outputStream();
        return result;
    }
    NSmartPtr<ZVConnectorSSH> ssh = m_sshConnector;
    if (!ssh)
        return kNResultSSHFailed;
    NSmartPtr<RFBServerSettings> settings = m_settings;
    NSmartPtr<SSHServerSettings> tunnel = m_sshTunnelSettings;
    NSmartPtr<NSocket> socket = m_socketConnector->socket();
    lock.unlock();
    result = ssh->connect(settings, tunnel, socket, true, silent);
    lock.lock();
    if (result < 0)
        return m_cancelled ? kNResultCancelled : result;
    if (m_cancelled)
        return kNResultCancelled;
    NSmartPtr<NInputStream> input;
    NSmartPtr<NOutputStream> output;
    lock.unlock();
    result = ssh->openDirectTCPIP(&input, &output);
    lock.lock();
    if (m_cancelled)
        return kNResultCancelled;
    if (result >= 0) {
        m_inputStream = input;
        m_outputStream = output;
    }
    return result;
}

int32_t ZVRemoteConnector::connectDirect(NSocketFactory* factory)
{
    NRecursiveLock lock(m_lock);
    int32_t result = openSocket(lock, false, factory);
    if (result >= 0) {
        m_inputStream = m_socketConnector->inputStream();
        m_outputStream = m_socketConnector->outputStream();
    }
    return result;
}

int32_t ZVRemoteConnector::connectViaCloud()
{
    NRecursiveLock lock(m_lock);
    m_cloudResult = kNResultFail;
    m_cloudReported = false;
    if (!ZVGlobalPolicy::agentFeaturesAllowed())
        return kResultCloudForbidden;
    NSmartPtr<ZVConnectorGS> cloud = m_cloudConnector;
    if (!cloud || !m_settings)
        return kNResultFail;
    if (m_cancelled)
        return kNResultCancelled;
    const bool ownProtocol = isEqualText(m_settings->connectionType(), "connectionTypeZVP");
    const bool fileTransferOnly = ownProtocol && (m_options & kZVConnectionOptionFileTransferOnly) != 0;
    NSmartPtr<NString> machineUID = m_settings->agentMachineUID();
    NSmartPtr<NString> gatewayURL = m_settings->stringForKey(NSTR("cloudGSURL"));
    NSmartPtr<NString> token = m_settings->stringForKey(NSTR("cloudConnectToken"));
    // The cloud connector reports on its own threads, or at once on this one: without the lock, so
    // that its mutex and this lock are never taken in both orders.
    lock.unlock();
    cloud->connect(machineUID, gatewayURL, token, fileTransferOnly,
        (m_options & kZVConnectionOptionNoPeerLocalTCP) == 0, (m_options & kZVConnectionOptionNoPeerUDP) == 0);
    lock.lock();
    m_condition.wait(lock, [this] { return m_cancelled || m_cloudReported; });
    return m_cancelled ? kNResultCancelled : m_cloudResult;
}

int32_t ZVRemoteConnector::openCloudRelay(
    uint16_t port, NSmartPtr<ZVConnectorRelay>* relay, NSmartPtr<NInputStream>* input, NSmartPtr<NOutputStream>* output)
{
    *relay = NClassFactory::create<ZVConnectorRelay>();
    if (!*relay) {
        NLog(kTag, this, kNLogWarn, "no relay of a cloud computer's port is linked");
        return kNResultFail;
    }
    // The relay talks to the agent without the lock, as the cloud connector does.
    return (*relay)->open(inputStream().get(), outputStream().get(), port, input, output);
}

void ZVRemoteConnector::onCloudConnected(ZVConnectorGS* connector, NInputStream* input, NOutputStream* output)
{
    NSmartPtr<ZVHyperConnection> hyper = connector ? connector->hyperConnection() : nullptr;
    {
        NRecursiveLock lock(m_lock);
        m_cloudResult = kNResultOK;
        m_inputStream = input;
        m_outputStream = output;
        m_hyperConnection = hyper;
        m_cloudReported = true;
    }
    m_condition.notify_all();
}

void ZVRemoteConnector::onCloudFailed(ZVConnectorGS*, int32_t code)
{
    {
        NRecursiveLock lock(m_lock);
        m_cloudResult = code;
        m_cloudReported = true;
    }
    m_condition.notify_all();
}

void ZVRemoteConnector::cancel()
{
    NSmartPtr<ZVConnectorSSH> ssh;
    NSmartPtr<ZVConnectorGS> cloud;
    NSmartPtr<NSocketConnector> socketConnector;
    bool first = false;
    {
        NRecursiveLock lock(m_lock);
        if (!m_cancelled) {
            NLog(kTag, this, kNLogDebug, "cancelling...");
            m_cancelled = true;
            first = true;
            ssh = m_sshConnector;
            cloud = m_cloudConnector;
            socketConnector = m_socketConnector;
        }
    }
    // The parts are stopped without the lock: their own mutexes are taken by threads that may be
    // waiting for this lock.
    if (first) {
        if (ssh)
            ssh->removeAllListeners();
        if (cloud)
            cloud->removeAllListeners();
        if (socketConnector)
            socketConnector->cancel();
        if (cloud)
            cloud->cancel();
        if (ssh)
            ssh->cancel();
        NLog(kTag, this, kNLogDebug, "cancelled");
    }
    m_condition.notify_all();
}

bool ZVRemoteConnector::isCancelled() const
{
    NRecursiveLock lock(m_lock);
    return m_cancelled;
}

NSmartPtr<ZVConnectorSSH> ZVRemoteConnector::sshConnector() const
{
    NRecursiveLock lock(m_lock);
    return m_sshConnector;
}

NSmartPtr<ZVConnectorGS> ZVRemoteConnector::cloudConnector() const
{
    NRecursiveLock lock(m_lock);
    return m_cloudConnector;
}

void ZVRemoteConnector::removeAllListeners()
{
    NSmartPtr<ZVConnectorSSH> ssh = sshConnector();
    NSmartPtr<ZVConnectorGS> cloud = cloudConnector();
    if (ssh)
        ssh->removeAllListeners();
    if (cloud)
        cloud->removeAllListeners();
}

NSmartPtr<NDictionary> ZVRemoteConnector::connectionInfo() const
{
    NSmartPtr<ZVConnectorGS> cloud = cloudConnector();
    NSmartPtr<ZVHyperConnection> hyper = cloud ? cloud->hyperConnection() : nullptr;
    NSmartPtr<NDictionary> info = hyper ? hyper->connectionInfo() : nullptr;
    return info ? info->copy().as<NDictionary>() : nullptr;
}

int32_t ZVRemoteConnector::peerConnectionMode() const
{
    NSmartPtr<ZVHyperConnection> hyper = hyperConnection();
    return hyper ? hyper->mode() : 0;
}

NSmartPtr<ZVHyperConnection> ZVRemoteConnector::hyperConnection() const
{
    NRecursiveLock lock(m_lock);
    return m_hyperConnection;
}

NSmartPtr<NInputStream> ZVRemoteConnector::inputStream() const
{
    NRecursiveLock lock(m_lock);
    return m_inputStream;
}

NSmartPtr<NOutputStream> ZVRemoteConnector::outputStream() const
{
    NRecursiveLock lock(m_lock);
    return m_outputStream;
}

NSmartPtr<NSocketConnector> ZVRemoteConnector::socketConnector() const
{
    NRecursiveLock lock(m_lock);
    return m_socketConnector;
}

NSmartPtr<NHostEndpoint> ZVRemoteConnector::endpoint() const
{
    NRecursiveLock lock(m_lock);
    return m_endpoint;
}
