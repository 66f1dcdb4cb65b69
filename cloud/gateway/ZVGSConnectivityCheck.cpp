#include "cloud/gateway/ZVGSConnectivityCheck.h"

ZVGSConnectivityCheck::~ZVGSConnectivityCheck()
{
    if (m_session != nullptr)
        m_session->stateChanged.removeTarget(this);
}

int32_t ZVGSConnectivityCheck::configure(const NURL* url, const NString* productId, const NString* clientName,
    const NString* productVersion, uint32_t mode, const NDictionary* extraParameters, const NString* deviceUID,
    const NString* deviceUIDSoftware)
{
    if (m_session != nullptr) {
        m_session->stateChanged.removeTarget(this);
        m_session->stop();
    }
    m_session = ZVGSConnection::create();
    return m_session->init(
        url, productId, clientName, productVersion, mode, extraParameters, deviceUID, deviceUIDSoftware);
}

void ZVGSConnectivityCheck::run()
{
    if (m_session == nullptr)
        return;
    m_session->stateChanged.removeTarget(this);
    m_session->startIfIdle();
    m_session->stateChanged.add(this, &ZVGSConnectivityCheck::sessionStateChanged);
}

void ZVGSConnectivityCheck::sessionStateChanged(ZVGSConnection* session)
{
    ZVGSConnState state = session->connState();
    if (state == kZVGSConnConnecting)
        return;
    NSmartPtr<ZVGSConnectivityCheck> self(this);
    session->stateChanged.removeTarget(this);
    session->stop();
    result.invokeAll(state);
}
