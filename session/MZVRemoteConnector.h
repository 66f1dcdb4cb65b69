// What the connection base asks of the connector that opens its transport. The connector lives
// above the session framework; its implementation registers under "MZVRemoteConnector", and the
// base creates one per connection through the class registry.
#pragma once

#include <cstdint>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"

class MZVRemoteConnector : public NObject {
    N_CLASS_NAME(MZVRemoteConnector)
public:
    N_QUERY_INTERFACE(NObject)

    // A new connector set up for one attempt, or null when no implementation is registered.
    static NSmartPtr<MZVRemoteConnector> create(RFBServerSettings* settings, SSHServerSettings* sshTunnelSettings,
        NMutableDictionary* serverListOptions, uint32_t options);

    // Called once, right after creation.
    virtual void setUp(RFBServerSettings* settings, SSHServerSettings* sshTunnelSettings,
        NMutableDictionary* serverListOptions, uint32_t options)
        = 0;
    // Stops whatever is in progress, from any thread.
    virtual void cancel() = 0;
    // The mode of the cloud peer connection that delivered the streams (1 TCP, 2 NUDP, 3 relay,
    // 4 local WebSocket), or 0 without one.
    virtual int32_t peerConnectionMode() const = 0;
    // A copy of the cloud peer connection's information dictionary, or null.
    virtual NSmartPtr<NDictionary> connectionInfo() const = 0;

protected:
    ~MZVRemoteConnector() override = default;
};
