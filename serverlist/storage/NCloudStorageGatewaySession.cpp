/*
 * Presents a gateway connection as the session the folder storage works with, forwarding its base
 * URL, state changes and expiry notice. Without a connection the URL is null and the expiry notice
 * does nothing. The constructor's listener is removed in the destructor, so the connection keeps
 * no callback into a destroyed adapter.
 */
#include "serverlist/storage/NCloudStorageGatewaySession.h"

NCloudStorageGatewaySession::NCloudStorageGatewaySession(ZVGSConnection* connection)
    : m_connection(connection)
{
    if (connection != nullptr)
        connection->stateChanged.add(this, &NCloudStorageGatewaySession::connectionStateChanged);
}

NCloudStorageGatewaySession::~NCloudStorageGatewaySession()
{
    if (m_connection != nullptr)
        m_connection->stateChanged.removeTarget(this);
}

NSmartPtr<NString> NCloudStorageGatewaySession::baseURL() const
{
    NSmartPtr<NURL> url = m_connection != nullptr ? m_connection->baseURL() : nullptr;
    return url != nullptr ? url->absoluteString() : nullptr;
}

void NCloudStorageGatewaySession::sessionExpired()
{
    if (m_connection != nullptr)
        m_connection->sessionExpired();
}

void NCloudStorageGatewaySession::connectionStateChanged(ZVGSConnection*)
{
    // A listener may release the last other reference to this adapter, so this one keeps it alive
    // until invokeAll returns.
    NSmartPtr<NCloudStorageGatewaySession> self(this);
    stateChanged.invokeAll(this);
}

void NCloudStorageGatewaySession::registerStorage()
{
    NCloudFileStorageDropbox::setSessionProvider([]() -> NSmartPtr<NCloudStorageSession> {
        NSmartPtr<ZVGSConnection> shared = ZVGSConnection::shared();
        return shared != nullptr ? nMake<NCloudStorageGatewaySession>(shared) : nullptr;
    });
    NCloudFileStorageDropbox::registerImplementation();
}
