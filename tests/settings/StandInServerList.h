// A server list and storage for tests and zvtool: it knows the credential uids it is told, and makes
// the settings of a cloud computer's connection as the real list does for one it has not stored.
#pragma once

#include <set>
#include <string>

#include "CvShared/core/NNumber.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVServerServices.h"

namespace settingstest {

class StandInServerStorage final : public ZVServerStorageService {
    N_CLASS_NAME(StandInServerStorage)
public:
    N_QUERY_INTERFACE(ZVServerStorageService)

    void addCredential(const std::string& uid) { m_uids.insert(uid); }

    NSmartPtr<ZVCommonCredential> commonCredentialByUid(const NString* uid, bool) const override
    {
        if (uid == nullptr || m_uids.count(uid->stdString()) == 0)
            return nullptr;
        NSmartPtr<ZVCommonCredential> credential = nMake<ZVCommonCredential>(nullptr);
        credential->setUid(uid);
        return credential;
    }

private:
    std::set<std::string> m_uids;
};

class StandInServerList final : public ZVServerListService {
    N_CLASS_NAME(StandInServerList)
public:
    N_QUERY_INTERFACE(ZVServerListService)

    StandInServerStorage* standInStorage() const { return m_storage; }
    NSmartPtr<ZVServerStorageService> storage() const override { return m_storage.get(); }

    // A new object of the connection's type for the cloud machine: name "subsetting", the connection's
    // port, marked as a connection's settings, uid from the machine id and the connection's label.
    NSmartPtr<RFBServerSettings> cloudSubsettings(const NString* machineId, ZVServerInfoConnection* connection) override
    {
        ++m_made;
        NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createForCloudMachine(
            connection->connectionType(), NSTR("subsetting"), machineId, nullptr);
        settings->setPort(int32_t(connection->port()));
        settings->setValueForKey(NNumber::trueNumber(), NSTR("settings.isSubsetting"));
        NSmartPtr<NString> label = connection->label();
        settings->setServerUid(NString::stringWithCFormat(
            "%N.%N", machineId != nullptr ? machineId : NSTR(""), label != nullptr ? label.get() : NSTR("")));
        return settings;
    }

    // How many settings objects the list has made.
    int made() const { return m_made; }

private:
    NSmartPtr<StandInServerStorage> m_storage = nMake<StandInServerStorage>();
    int m_made = 0;
};

} // namespace settingstest
