// The shared cloud gateway session as the storage server's folder sees it, and the registration of the
// Dropbox-v2 folder (kinds 2 and 3) with the folder factory over that session.
#pragma once

#include "cloud/gateway/ZVGSConnection.h"
#include "serverlist/storage/NCloudFileStorageDropbox.h"

class NCloudStorageGatewaySession final : public NCloudStorageSession {
    N_CLASS_NAME(NCloudStorageGatewaySession)
public:
    N_QUERY_INTERFACE(NCloudStorageSession)

    explicit NCloudStorageGatewaySession(ZVGSConnection* connection);
    ~NCloudStorageGatewaySession() override;

    uint32_t connState() const override { return m_connection != nullptr ? uint32_t(m_connection->connState()) : 0u; }
    uint32_t loginState() const override { return m_connection != nullptr ? uint32_t(m_connection->loginState()) : 0u; }
    NSmartPtr<NString> baseURL() const override;
    void sessionExpired() override;

    // Makes NCloudFileStorage::create answer kinds 2 and 3, kind 3 over ZVGSConnection::shared.
    static void registerStorage();

private:
    void connectionStateChanged(ZVGSConnection* connection);

    NSmartPtr<ZVGSConnection> m_connection;
};
