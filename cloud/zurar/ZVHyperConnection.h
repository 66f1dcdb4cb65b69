// The connection racer: turns a brokered connection (token, tunnel servers, session key) into one
// byte-stream transport to the peer. It meets the peer through a tunnel server, exchanges candidate
// endpoints, tries hole-punched NUDP and direct TCP at once, proves every direct socket with a check
// block and falls back to the tunnel server as relay; the first proven transport wins. The client role
// (a target machine UID given) drives the set-up; the agent role answers it and opens TCP entry points.
// Runs entirely on the run loop given to start; no lock.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/io/NAESCryptor.h"
#include "CvShared/io/NIOPlistStream.h"
#include "CvShared/io/NIOStream.h"
#include "CvShared/io/NStream.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/threads/NRunLoop.h"
#include "cloud/zurar/ZVHyperSettings.h"
#include "net/ZVPConnectionInfo.h"

class NSocketNUDP;
class ZVHyperMessage;
class ZVHyperNATPunch;
class ZVHyperP2P;
class ZVHyperPeerInfo;
class ZVHyperProto;
class ZVHyperUDP;

class ZVHyperConnection : public NObject, public MZVPConnectionInfo {
    N_CLASS_NAME(ZVHyperConnection)
public:
    N_QUERY_INTERFACE(NObject, MZVPConnectionInfo)

    enum Mode : int32_t { kModeUnknown = 0, kModeTCP = 1, kModeNUDP = 2, kModeTunnel = 3, kModeWSLocal = 4 };

    static constexpr double kOverallSeconds = 120.0;
    static constexpr double kDirectSeconds = 10.0;
    static constexpr double kDiscoverySeconds = 10.0;
    // The peer's hyperversion is below 1.1, missing or malformed.
    static constexpr int32_t kResultPeerTooOld = -10052;

    ZVHyperConnection(const NString* token, const NArray* tunnels, const NString* machineUID,
        const NString* targetMachineUID, ZVHyperSettings* settings, const NData* cryptKey);

    // 0 while the tunnel attempts are under way; -1 when none could start (no timer, no event).
    int32_t start(NRunLoop* runLoop);
    // Idempotent; afterwards no failure is reported except the overall timer's.
    void cancel();

    // Virtual so that the connectors' tests can stand in for a racer.
    virtual int32_t mode() const { return m_mode; }
    virtual NSmartPtr<NDictionary> connectionInfo() const;
    NSmartPtr<NString> modeName() const;
    static const char* modeNameForMode(int32_t mode);
    static const char* modeTextForMode(int32_t mode);
    NSmartPtr<NData> cryptKey() const { return m_cryptKey; }
    NSmartPtr<NSocketEndpoint> remoteEndpoint() const { return m_remoteEndpoint; }
    // Another socket towards the same peer: TCP with keep-alive, or NUDP over the punched port.
    NSmartPtr<NSocket> newClientSocket();
    bool isClient() const { return m_client; }
    NString* machineUID() const { return m_machineUID.get(); }

    // Test hook: every timer of the racer (and the discovery's bound) is multiplied by it.
    void setTimeScale(double scale) { m_timeScale = scale; }

    // MZVPConnectionInfo: what the own protocol's control clients read once connected has fired.
    NSmartPtr<NData> keyData() override { return m_cryptKey; }
    int32_t kind() override { return mode(); }
    NSmartPtr<NSocketEndpoint> endpoint() override { return m_remoteEndpoint; }
    NSmartPtr<NSocket> createSocket() override { return newClientSocket(); }

    // The racer, its input and its output stream; fires at most once.
    NSelectorList<ZVHyperConnection*, NInputStream*, NOutputStream*> connected;
    NSelectorList<ZVHyperConnection*, int32_t> failed;

protected:
    ~ZVHyperConnection() override;

private:
    // Tunnel stream events.
    void protoFailed(ZVHyperProto* proto, int32_t code);
    void didReadMessage(ZVHyperProto* proto, ZVHyperMessage* message, NIOPlistStream* stream);
    void didWriteMessage(ZVHyperProto* proto, ZVHyperMessage* message, NIOPlistStream* stream);
    void clientMessage(ZVHyperMessage* message, NIOPlistStream* stream);
    void agentMessage(ZVHyperMessage* message, NIOPlistStream* stream);

    // Client role.
    void clientPeerInfo(ZVHyperMessage* message, NIOPlistStream* stream);
    void clientCandidates(NDictionary* payload);
    void clientP2PReply(NDictionary* payload);
    void connectTCP();
    void armDirectTimer();
    void tcpConnected(NSocket* socket, int32_t result);
    void nudpConnected(NSocket* socket, int32_t result);
    void startClientDirectStream(NSocket* socket);
    void clientDirectStreamRead(NIOStream* stream, NData* data, int32_t result);
    void directTimedOut(NRunLoop* runLoop, int64_t id);
    void startTunnel();

    // Agent role.
    void agentP2PRequest(NDictionary* payload);
    void answerCandidates();
    void openTCPEntryPoints(NMutableArray* candidates);
    void tcpAccepted(NServerSocket* server, int32_t result, NSocket* socket);
    void nudpAccepted(NServerSocket* server, int32_t result, NSocket* socket);
    void startServerDirectStream(NSocket* socket);
    void serverDirectStreamRead(NIOStream* stream, NData* data, int32_t result);
    void serverDirectStreamWritten(NIOStream* stream, int32_t result);
    void dropServerDirectStream(NIOStream* stream);

    // Both roles.
    int32_t startUDPDiscovery();
    void discoveryFinished(ZVHyperUDP* discovery, int32_t nat, NArray* candidates);
    void discoveryFailed(ZVHyperUDP* discovery);
    NSmartPtr<NMutableArray> completedCandidates(NArray* discovered);
    void sendCandidates(NArray* udpCandidates, int32_t nat);
    void createP2P();
    void p2pAcked(ZVHyperP2P* p2p, NSocketEndpoint* endpoint);
    void p2pFailed(ZVHyperP2P* p2p);
    void stopUDP();
    void stopTCP();
    void established(NInputStream* input, NOutputStream* output, int32_t mode);
    void handOut(NInputStream* input, NOutputStream* output);
    void dropProto();
    void fail(int32_t code);
    void failByTimer(NRunLoop* runLoop, int64_t id);
    void closeDirectStreams(NMutableArray* streams);

    NSmartPtr<NString> m_token;
    NSmartPtr<NArray> m_tunnels;
    NSmartPtr<NString> m_machineUID;
    NSmartPtr<NString> m_targetMachineUID;
    NSmartPtr<ZVHyperSettings> m_settings;
    NSmartPtr<NData> m_cryptKey;
    bool m_client;

    NSmartPtr<NRunLoop> m_runLoop;
    NSmartPtr<ZVHyperProto> m_proto;
    NSmartPtr<ZVHyperPeerInfo> m_peerInfo;
    NSmartPtr<NSocketEndpoint> m_ownExternal;
    NSmartPtr<NDictionary> m_tunnelInfo;
    NSmartPtr<NAESCryptor> m_cryptor;
    NSmartPtr<ZVHyperUDP> m_discovery;
    NSmartPtr<ZVHyperP2P> m_p2p;
    bool m_p2pCreated = false;
    NSmartPtr<ZVHyperNATPunch> m_natPunch;
    NSmartPtr<NMutableArray> m_ownUDPEndpoints = NMutableArray::array();
    int32_t m_ownNAT = 6;
    NSmartPtr<NArray> m_peerCandidates;
    NSmartPtr<NMutableArray> m_tcpCandidates;
    NSmartPtr<NMutableArray> m_tcpClientSockets = NMutableArray::array();
    NSmartPtr<NSocketNUDP> m_nudpSocket;
    NSmartPtr<NSocketEndpoint> m_punchedLocal;
    NSmartPtr<NMutableArray> m_clientDirectStreams = NMutableArray::array();
    NSmartPtr<NMutableArray> m_serverDirectStreams = NMutableArray::array();
    NSmartPtr<NSocketEndpoint> m_remoteEndpoint;
    int32_t m_mode = kModeUnknown;
    NRunLoopTimer m_overallTimer;
    NRunLoopTimer m_directTimer;
    bool m_cancelled = false;
    bool m_handedOut = false;
    double m_timeScale = 1.0;

    // Agent role.
    NSmartPtr<NArray> m_ownCandidates;
    int32_t m_ownDiscoveredNAT = 6;
    NSmartPtr<NArray> m_clientCandidates;
    int32_t m_clientNAT = 0;
    NSmartPtr<NMutableArray> m_entryPoints = NMutableArray::array();
    // Accepted TCP socket → the entry point that accepted it, by position.
    NSmartPtr<NMutableArray> m_acceptedSockets = NMutableArray::array();
    NSmartPtr<NMutableArray> m_acceptedBy = NMutableArray::array();
    NSmartPtr<NServerSocket> m_acceptedEntryPoint;
};
