// A punch of the local NAT: one-byte datagrams with a low time-to-live from the discovery's socket to
// every port of a range on one address, so that the NAT opens mappings the peer can use. The datagrams
// die a few hops out. The socket's time-to-live is set back to what it was when the punch ends, since
// the hole punching that follows on the same socket must reach the peer.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/threads/NRunLoop.h"

class ZVHyperNATPunch final : public NObject {
    N_CLASS_NAME(ZVHyperNATPunch)
public:
    N_QUERY_INTERFACE(NObject)

    ZVHyperNATPunch(NSocketAddress* address, int64_t firstPort, int64_t portCount, NSocket* socket, int32_t ttl);

    // Needs a run loop to wait on a full socket; the punch then goes on from the loop.
    void start(NRunLoop* runLoop);
    bool finished() const { return m_finished; }
    int64_t nextPort() const { return m_nextPort; }
    int32_t originalTTL() const { return m_originalTTL; }

    // Performed once the range is done or a write failed, after the time-to-live is restored.
    NSelectorList<ZVHyperNATPunch*> didEnd;

protected:
    ~ZVHyperNATPunch() override = default;

private:
    void step();
    void writable(MRunLoopSource* source, int32_t bits);
    void stopWaiting();
    void end();

    NSmartPtr<NSocketEndpoint> m_target;
    int64_t m_firstPort;
    int64_t m_portCount;
    NSmartPtr<NSocket> m_socket;
    int32_t m_ttl;
    int32_t m_originalTTL = -1;
    int64_t m_nextPort = 0;
    bool m_finished = false;
    bool m_ended = false;
    NSmartPtr<NRunLoop> m_runLoop;
    NSmartPtr<NRunLoopSourceSelector> m_writable;
    bool m_waiting = false;
};
