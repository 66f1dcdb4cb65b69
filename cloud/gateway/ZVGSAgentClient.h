// The local agent-core service "ostrel" as the gateway session sees it: it connects and then offers
// the gateway URL and an access token, or reports an error. The service is outside the program; an
// embedding application supplies the implementation.
#pragma once

#include <cstdint>

#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NString.h"

class ZVGSAgentConnectionInfo : public NObject {
    N_CLASS_NAME(ZVGSAgentConnectionInfo)
public:
    N_QUERY_INTERFACE(NObject)

    virtual NSmartPtr<NString> gatewayURL() const = 0;
    virtual NSmartPtr<NString> accessToken() const = 0;

protected:
    ~ZVGSAgentConnectionInfo() override = default;
};

class ZVGSAgentClient : public NObject {
    N_CLASS_NAME(ZVGSAgentClient)
public:
    N_QUERY_INTERFACE(NObject)

    virtual void connect() = 0;
    virtual void stop() = 0;

    // (result code, connection info or null on failure)
    NSelectorList<int32_t, ZVGSAgentConnectionInfo*> connected;
    // (result code)
    NSelectorList<int32_t> error;

protected:
    ~ZVGSAgentClient() override = default;
};
