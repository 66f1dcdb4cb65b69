// UDP discovery: one UDP socket probes the discovery servers one after the other with small property
// lists and compares the external address and port each reports, to tell the NAT kind and predict the
// endpoints at which the peer may reach this socket. The socket lives on for the hole punching.
// Runs on one loop; no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/sockets/NIOUDPStream.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NRunLoop.h"

class NDictionary;

class ZVHyperUDP final : public NObject {
    N_CLASS_NAME(ZVHyperUDP)
public:
    N_QUERY_INTERFACE(NObject)

    static constexpr double kRepeatSeconds = 0.1;
    static constexpr int64_t kMaxTries = 10;
    // Kinds 0-5 come from the replies; 6 stands for "no discovery" in the candidates message.
    static constexpr int32_t kNATUnknown = 6;

    // Targets: NHostEndpoint, in tunnel-list order.
    ZVHyperUDP(const NString* session, const NArray* targets, std::vector<uint16_t> ports, bool portsRequired,
        double failTimeout);

    // The NAT kind and candidates of an earlier reply A and the newest reply B (addresses and ports as
    // reported): kinds 1-5, see the table of the discovery.
    static int32_t compareReplies(const NSocketAddress* addressA, int64_t portA, const NSocketAddress* addressB,
        int64_t portB, NMutableArray* candidates);
    // The probe: {"session", "src_ip", "src_port", "try", "ts"}.
    static NSmartPtr<NMutableData> probeDatagram(const NString* session, const NSocketEndpoint* local, int64_t tries);

    // Reads a server's reply: 0 with the reply, its reported address and port; -1 for no property-list
    // dictionary, -2 for another session, -3 for a reply without a numeric "ip_address" or without "port".
    static int32_t readReply(const uint8_t* bytes, uint64_t length, const NString* session,
        NSmartPtr<NDictionary>& reply, NSmartPtr<NSocketAddress>& address, int64_t& port);

    void start(NRunLoop* runLoop);
    void stop();

    NSocket* socket() const { return m_socket.get(); }
    NSocketEndpoint* localEndpoint() const { return m_localEndpoint.get(); }
    // The interface addresses that tell NAT kind 0; this machine's when not set.
    void setInterfaceAddresses(const NArray* addresses) { m_interfaceAddresses = const_cast<NArray*>(addresses); }

    NSelectorList<ZVHyperUDP*, int32_t, NArray*> didDiscover;
    NSelectorList<ZVHyperUDP*> didFail;

protected:
    ~ZVHyperUDP() override;

private:
    void didResolve(int64_t id, NString* host, NArray* addresses);
    void bind();
    void sendProbe(uint64_t index);
    void nextTarget();
    void onRepeat(NRunLoop* runLoop, int64_t id);
    void onFailTimer(NRunLoop* runLoop, int64_t id);
    void didReceive(NIOUDPStream* stream, NSocketEndpoint* source, NData* data, int32_t result);
    bool analyse(uint64_t index);
    void fail();
    NSmartPtr<NArray> interfaceAddresses();

    NSmartPtr<NString> m_session;
    NSmartPtr<NArray> m_targets;
    std::vector<int64_t> m_resolutionIDs;
    uint64_t m_resolvedCount = 0;
    NSmartPtr<NMutableArray> m_resolved;
    NSmartPtr<NMutableArray> m_endpoints = NMutableArray::array();
    NSmartPtr<NMutableArray> m_replies = NMutableArray::array();
    std::vector<int64_t> m_tries;
    uint64_t m_currentTarget = 0;
    std::vector<uint16_t> m_ports;
    bool m_portsRequired;
    double m_failTimeout;
    NSmartPtr<NRunLoop> m_runLoop;
    NSmartPtr<NSocket> m_socket;
    NSmartPtr<NSocketEndpoint> m_localEndpoint;
    NSmartPtr<NIOUDPStream> m_stream;
    NRunLoopTimer m_repeatTimer;
    NRunLoopTimer m_failTimer;
    NSmartPtr<NArray> m_interfaceAddresses;
    bool m_done = false;
};
