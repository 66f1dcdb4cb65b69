// What the control clients need to know of how a connection was made: the key a gateway handed out,
// the connection's kind, where it leads and how to open another socket of the same kind. The cloud
// connection racer supplies it; a plain connection has none.
#pragma once

#include <cstdint>

#include "CvShared/core/NData.h"
#include "CvShared/core/NObject.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/sockets/NSocketEndpoint.h"

class MZVPConnectionInfo : public virtual MObject {
    N_CLASS_NAME(MZVPConnectionInfo)
public:
    // A direct TCP connection; every other kind is a tunnel or NUDP.
    static constexpr int32_t kKindDirect = 1;
    // The stream key (16 bytes), or null.
    virtual NSmartPtr<NData> keyData() = 0;
    virtual int32_t kind() = 0;
    virtual NSmartPtr<NSocketEndpoint> endpoint() = 0;
    // A new unconnected socket of the connection's kind (TCP with keep-alive for a direct one).
    virtual NSmartPtr<NSocket> createSocket() = 0;
};
