// Opens the pair of byte streams over which one protocol session runs: a direct TCP connection
// (through the system proxy, after a Wake-on-LAN packet), the same through an SSH tunnel, a cloud peer
// connection through the gateway connector, or a direct connection with sockets of another kind.
// One connector serves one attempt; cancel may come from any thread at any time.
#pragma once

#include <condition_variable>
#include <cstdint>

#include "CvShared/core/NDictionary.h"
#include "CvShared/io/NStream.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/threads/NSync.h"
#include "connector/ZVConnectorGS.h"
#include "connector/ZVConnectorRelay.h"
#include "connector/ZVConnectorSSH.h"
#include "net/NSocketConnector.h"
#include "session/MZVRemoteConnector.h"
#include "session/ZVRemoteConnection.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"

class ZVRemoteConnector final : public MZVRemoteConnector {
    N_CLASS_NAME(ZVRemoteConnector)
public:
    N_QUERY_INTERFACE(MZVRemoteConnector)

    // A computer without the agent would be this machine's own screen-sharing port.
    static constexpr int32_t kResultOwnScreen = -1503;
    static constexpr int32_t kResultCloudForbidden = -10145;
    static constexpr double kConnectTimeout = 30.0;

    static NSmartPtr<ZVRemoteConnector> create(RFBServerSettings* settings, SSHServerSettings* sshTunnelSettings,
        NMutableDictionary* serverListOptions, uint32_t options);

    // Direct, then the SSH tunnel when the computer has one; the system proxy only without one.
    int32_t connect(bool silent);
    // Direct, never through a proxy or a tunnel; sockets from the factory when one is given.
    int32_t connectDirect(NSocketFactory* factory);
    // Through the cloud connector; blocks until it reports or cancel. -1 without a cloud connector.
    int32_t connectViaCloud();
    // After connectViaCloud: the agent relays PORT of its computer over the peer connection. The relay's streams
    // work while the relay lives; it comes back even when opening fails. -1 without a relay in the registry.
    int32_t openCloudRelay(uint16_t port, NSmartPtr<ZVConnectorRelay>* relay, NSmartPtr<NInputStream>* input,
        NSmartPtr<NOutputStream>* output);
    void cancel() override;
    bool isCancelled() const;

    NSmartPtr<ZVConnectorSSH> sshConnector() const;
    NSmartPtr<ZVConnectorGS> cloudConnector() const;
    void removeAllListeners();
    // A copy of the cloud peer connection's information; null without one.
    NSmartPtr<NDictionary> connectionInfo() const override;
    int32_t peerConnectionMode() const override;
    // The peer connection that delivered the streams, or null.
    NSmartPtr<ZVHyperConnection> hyperConnection() const;

    // Results of a successful connect.
    NSmartPtr<NInputStream> inputStream() const;
    NSmartPtr<NOutputStream> outputStream() const;
    NSmartPtr<NSocketConnector> socketConnector() const;
    // The host and port of the last direct attempt.
    NSmartPtr<NHostEndpoint> endpoint() const;

    // Where a direct attempt goes, as the settings say; the port is -1 when none applies.
    void resolveTarget(NSmartPtr<NString>& host, int64_t& port) const;

    // The cloud connector's events.
    void onCloudConnected(ZVConnectorGS* connector, NInputStream* input, NOutputStream* output);
    void onCloudFailed(ZVConnectorGS* connector, int32_t code);

    // For the class registry; create and the connection base set it up at once.
    ZVRemoteConnector() = default;
    void setUp(RFBServerSettings* settings, SSHServerSettings* sshTunnelSettings, NMutableDictionary* serverListOptions,
        uint32_t options) override;

protected:
    ~ZVRemoteConnector() override;

private:
    int32_t openSocket(NRecursiveLock& lock, bool useSystemProxy, NSocketFactory* factory);
    int32_t wakeOnLan();
    void learnMacAddress(const NSocketAddress* address);
    bool isOwnScreen(NSocket* socket) const;

    mutable NRecursiveMutex m_lock;
    std::condition_variable_any m_condition;
    bool m_cancelled = false;
    uint32_t m_options = 0;
    NSmartPtr<RFBServerSettings> m_settings;
    NSmartPtr<SSHServerSettings> m_sshTunnelSettings;
    NSmartPtr<NMutableDictionary> m_serverListOptions;
    NSmartPtr<NHostEndpoint> m_endpoint;
    NSmartPtr<ZVConnectorGS> m_cloudConnector;
    NSmartPtr<ZVConnectorSSH> m_sshConnector;
    NSmartPtr<ZVHyperConnection> m_hyperConnection;
    NSmartPtr<NInputStream> m_inputStream;
    NSmartPtr<NOutputStream> m_outputStream;
    int32_t m_cloudResult = 0;
    // Set by either cloud event, so that an outcome reported before the wait is not lost.
    bool m_cloudReported = false;
    NSmartPtr<NSocketConnector> m_socketConnector;
};
