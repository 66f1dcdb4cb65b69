// Makes a port of a remote computer reachable on this machine through an established ZVP
// connection: listens on 127.0.0.1 (a port the system chooses) and relays every accepted connection
// through a relay of the synchronous ZVP client. An interface of the class registry
// ("ZVConnectorTunnel"). The entry is open to every local user, as any loopback listener is.
#pragma once

#include <cstdint>

#include "CvShared/core/ZVListenerList.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "zvp/wire/ZVPClient.h"

class ZVConnectorTunnel : public NObject {
    N_CLASS_NAME(ZVConnectorTunnel)
public:
    N_QUERY_INTERFACE(NObject)

    // Stores both and starts accepting on its own thread; -1 when the entry cannot be opened.
    virtual int32_t start(ZVPClient* client, NSocketEndpoint* target) = 0;
    // Ends accepting and every relay; waits for the thread.
    virtual void stop() = 0;
    // Retained; null before start.
    virtual NSmartPtr<NSocketEndpoint> entryAddress() = 0;

    // The listener and a negative result: an accept failed or the client refused a relay. Nothing is
    // accepted afterwards.
    ZVListenerList<ZVConnectorTunnel*, int32_t> failed;

protected:
    ~ZVConnectorTunnel() override = default;
};
