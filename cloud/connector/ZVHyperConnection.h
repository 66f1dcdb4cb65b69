// What the connectors read of a cloud peer connection: the way it found to the computer and its
// information dictionary. The racer itself comes with the gateway connector.
#pragma once

#include <cstdint>

#include "CvShared/NDictionary.h"
#include "CvShared/NObject.h"

class ZVHyperConnection : public NObject {
    N_CLASS_NAME(ZVHyperConnection)
public:
    N_QUERY_INTERFACE(NObject)

    // 1 direct TCP, 2 NUDP, 3 the tunnel relay, 4 a local WebSocket; anything else is unknown.
    virtual int32_t mode() const = 0;
    // {"mode": "tcp" / "nudp" / "tunnel" / "wslocal", "tunnel_info", "token"}, retained.
    virtual NSmartPtr<NDictionary> connectionInfo() const = 0;

protected:
    ~ZVHyperConnection() override = default;
};
