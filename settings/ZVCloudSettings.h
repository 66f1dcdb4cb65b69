// A computer of the user's cloud account: one entry however many ways there are to reach it, with the
// settings of each offered connection (made on first request through the server list and kept) and a
// default connection.
#pragma once

#include "settings/RFBServerSettings.h"
#include "settings/ZVCommonSettings.h"
#include "settings/ZVServerInfo.h"

class ZVServerListService;

class ZVCloudSettings final : public ZVCommonSettings {
    N_CLASS_NAME(ZVCloudSettings)
public:
    N_QUERY_INTERFACE(ZVCommonSettings)

    // The entry of a scanned cloud record; `owner` (not retained) makes the connections' settings.
    static NSmartPtr<ZVCloudSettings> createFromServerInfo(ZVServerInfo* record, ZVServerListService* owner);

    // "subsettings" followed by the connection's label.
    static NSmartPtr<NString> subsettingsKey(const ZVServerInfoConnection* connection);

    // The settings kept for the connection, made through the owner on first request; named after the entry.
    NSmartPtr<RFBServerSettings> settingsForConnection(ZVServerInfoConnection* connection);
    int32_t removeSettingsForConnection(ZVServerInfoConnection* connection);
    NSmartPtr<NMutableArray> connectionSettingsList();
    // The own protocol's connection, else the first VNC one, else null.
    NSmartPtr<RFBServerSettings> defaultConnectionSettings();
    NMutableArray* connections() const { return m_connections; }
    ZVServerListService* owner() const { return m_owner; }

    // The name, then every connection's own errors (which makes and keeps their settings).
    NSmartPtr<NMutableArray> validate() override;
    NSmartPtr<NMutableDictionary> storedValues() const override;
    NSmartPtr<NString> displayAddress() const override;
    NSmartPtr<NArray> protocolLabels() const override;
    NSmartPtr<NString> osKind() const override;
    // The same owner, a copy of the dictionary and connections, and copies of the connections' settings.
    NSmartPtr<NObject> copy() const override;

    ZVCloudSettings() = default;

protected:
    ~ZVCloudSettings() override = default;

private:
    ZVServerListService* m_owner = nullptr;
    NSmartPtr<NMutableArray> m_connections = NMutableArray::array();
};
