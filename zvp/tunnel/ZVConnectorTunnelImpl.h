// The local tunnel listener: an accept thread with its own run loop, which also runs the relays.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/io/NIORelay.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NThread.h"
#include "zvp/tunnel/ZVConnectorTunnel.h"

class ZVConnectorTunnelImpl final : public ZVConnectorTunnel {
    N_CLASS_NAME(ZVConnectorTunnelImpl)
public:
    N_QUERY_INTERFACE(ZVConnectorTunnel)

    ZVConnectorTunnelImpl() = default;

    int32_t start(ZVPClient* client, NSocketEndpoint* target) override;
    void stop() override;
    NSmartPtr<NSocketEndpoint> entryAddress() override;

    // Handlers of the socket and the relays, on the accept thread.
    void onAccept(NServerSocket* server, int32_t error, NSocket* accepted);
    void onRelayFailed(NIORelay* relay, int32_t code);

protected:
    ~ZVConnectorTunnelImpl() override;

private:
    void acceptLoop();
    void armAccept();
    void fail(NRecursiveLock& lock, int32_t code);

    NRecursiveMutex m_mutex;
    NSmartPtr<NRunLoop> m_runLoop;
    NSmartPtr<NServerSocket> m_listeningSocket;
    NSmartPtr<NSocketEndpoint> m_entryAddress;
    NSmartPtr<NThread> m_thread;
    NSmartPtr<ZVPClient> m_client;
    NSmartPtr<NSocketEndpoint> m_target;
    NSmartPtr<NMutableArray> m_relays = NMutableArray::array();
    NSmartPtr<NServerSocket::AcceptCallback> m_acceptCallback;
    bool m_stopping = false;
};
