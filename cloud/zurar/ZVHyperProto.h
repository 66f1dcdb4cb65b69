// The client's stream to the tunnel servers: one attempt per entry of the tunnel list that the enabled
// transports allow (TCP, WebSocket, WebSocket over TLS), all at once, each sending the client's
// information as soon as it is up. The owner picks the stream that paired it with the peer as the main
// stream and exchanges messages on it; its byte streams later carry the relay, so the property-list
// stream never reads ahead of the message asked for. Runs on one loop; no lock.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/io/NIOPlistStream.h"
#include "CvShared/threads/NRunLoop.h"
#include "cloud/zurar/ZVHyperMessage.h"
#include "http/NWebSocketClient.h"
#include "net/NProxySettings.h"
#include "net/NSocketConnector.h"

class ZVHyperProto final : public NObject {
    N_CLASS_NAME(ZVHyperProto)
public:
    N_QUERY_INTERFACE(NObject)

    static constexpr double kFailSeconds = 30.0;
    // No tunnel could be connected.
    static constexpr int32_t kNoTunnels = -10055;

    ZVHyperProto(NRunLoop* runLoop, const NArray* tunnels, const NDictionary* clientInfo, const NString* routeCookie,
        NProxySettings* proxySettings);

    // 0 when at least one attempt started, -1 when none did (no timer, no event).
    int32_t connect(bool tcp, bool ws, bool wss);
    // NHostEndpoint of every entry of the scheme with host and port, in list order.
    NSmartPtr<NMutableArray> endpointsForScheme(const NString* scheme) const;
    NSmartPtr<NMutableArray> udpEndpoints() const { return endpointsForScheme(NSTR("udp")); }
    // The stream's information; null when a main stream exists already or the stream is no candidate.
    NSmartPtr<NDictionary> selectMainStream(NIOPlistStream* stream);
    // On the given stream, or the main stream when null.
    void sendMessage(ZVHyperMessage* message, NIOPlistStream* stream);
    void readMessage(NIOPlistStream* stream);
    void cancel();

    // The "clientinfo" request for a stream: the information plus the socket's local address and port.
    static NSmartPtr<ZVHyperMessage> clientInfoRequest(const NDictionary* clientInfo, NIOPlistStream* stream);

    NIOPlistStream* mainStream() const { return m_mainStream.get(); }
    NArray* candidateStreams() const { return m_candidates.get(); }
    NArray* streamInformation() const { return m_information.get(); }
    bool failTimerArmed() const { return m_failTimer.id() >= 0; }
    // Shortens the fail bound for tests of the timer path.
    void setFailSeconds(double seconds) { m_failSeconds = seconds; }

    NSelectorList<ZVHyperProto*, ZVHyperMessage*, NIOPlistStream*> didWriteMessage;
    NSelectorList<ZVHyperProto*, ZVHyperMessage*, NIOPlistStream*> didReadMessage;
    NSelectorList<ZVHyperProto*, int32_t> didFail;

protected:
    ~ZVHyperProto() override;

private:
    void didConnect(NSocketConnector* connector, int32_t result);
    void didConnectWS(NWebSocketClient* client, int32_t result);
    void startStream(NDictionary* information, NInputStream* input, NOutputStream* output);
    void didWrite(NIOPlistStream* stream, int32_t result);
    void didRead(NIOPlistStream* stream, NObject* object, int32_t result);
    void dropCandidate(NIOPlistStream* stream);
    void checkShouldFail();
    void failByTimer(NRunLoop* runLoop, int64_t id);
    void fail(int32_t code);
    void abandonAttempts();

    NSmartPtr<NRunLoop> m_runLoop;
    NSmartPtr<NArray> m_tunnels;
    NSmartPtr<NMutableDictionary> m_clientInfo;
    NSmartPtr<NString> m_routeCookie;
    NSmartPtr<NProxySettings> m_proxySettings;
    NSmartPtr<NMutableArray> m_pendingConnectors = NMutableArray::array();
    NSmartPtr<NMutableArray> m_connectorInformation = NMutableArray::array();
    NSmartPtr<NMutableArray> m_pendingClients = NMutableArray::array();
    NSmartPtr<NMutableArray> m_connectedClients = NMutableArray::array();
    NSmartPtr<NMutableArray> m_candidates = NMutableArray::array();
    NSmartPtr<NMutableArray> m_information = NMutableArray::array();
    NSmartPtr<NIOPlistStream> m_mainStream;
    NRunLoopTimer m_failTimer;
    double m_failSeconds = kFailSeconds;
    NSmartPtr<ZVHyperMessage> m_pendingMessage;
    bool m_cancelled = false;
};
