// Whether a gateway URL works: a private session for it, stopped at its first state other than
// Connecting, which is reported. The gateway editor of the preferences runs it. Main thread only.
#pragma once

#include "cloud/gateway/ZVGSConnection.h"

class ZVGSConnectivityCheck final : public NObject {
    N_CLASS_NAME(ZVGSConnectivityCheck)
public:
    N_QUERY_INTERFACE(NObject)

    ZVGSConnectivityCheck() = default;

    int32_t configure(const NURL* url, const NString* productId, const NString* clientName,
        const NString* productVersion, uint32_t mode, const NDictionary* extraParameters, const NString* deviceUID,
        const NString* deviceUIDSoftware);
    void run();
    NSmartPtr<ZVGSConnection> session() const { return m_session; }

    NSelectorList<ZVGSConnState> result;

    void sessionStateChanged(ZVGSConnection* session);

protected:
    ~ZVGSConnectivityCheck() override;

private:
    NSmartPtr<ZVGSConnection> m_session;
};
