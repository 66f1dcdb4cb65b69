// The switches and options a racer runs with: which direct paths and tunnel transports it may use,
// the proxy of the tunnel connection, local port choices and the session cipher. Filled once by its
// creator (the gateway connector, or zvtool) and not changed afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "net/NProxySettings.h"

class ZVHyperSettings final : public NObject {
    N_CLASS_NAME(ZVHyperSettings)
public:
    N_QUERY_INTERFACE(NObject)

    ZVHyperSettings() = default;

    bool tcpEnabled = true;
    bool udpEnabled = true;
    bool tunnelTCPEnabled = true;
    bool tunnelWSEnabled = true;
    bool tunnelWSSEnabled = true;
    NSmartPtr<NProxySettings> proxySettings;
    // Local ports the discovery socket may bind, in order; empty: any port.
    std::vector<uint16_t> udpPorts;
    bool udpPortsStrict = false;
    // Local ports of the agent's TCP entry points, in order; empty: any port.
    std::vector<uint16_t> tcpPorts;
    NSmartPtr<NArray> extraCandidates;
    bool natPunchEnabled = false;
    NSmartPtr<NString> cryptMethod;
    NSmartPtr<NData> cryptKey;

protected:
    ~ZVHyperSettings() override = default;
};
