// The local API's view of the application's own server list: every read and change goes to the list the
// main window shows, so that a computer made through the API appears in the window at once and one
// removed in the window is gone from the API.
#pragma once

#include <cstdint>

#include "app/webapi/ZVServerListModel.h"
#include "serverlist/list/ZVServerList.h"

class ZVLocalAPIServerList final : public NObject, public MZVServerListModel {
    N_CLASS_NAME(ZVLocalAPIServerList)
public:
    N_QUERY_INTERFACE(NObject, MZVServerListModel)

    explicit ZVLocalAPIServerList(ZVServerList* list);

    uint64_t changeCount() override;

    NSmartPtr<NArray> storedGroups() override;
    bool isStoredGroup(const NString* uid) override;
    NSmartPtr<NArray> serversOfGroup(const NString* uid) override;
    NSmartPtr<NArray> nearbyServers() override;
    NSmartPtr<NString> addGroup(const NString* name) override;
    bool renameGroup(const NString* uid, const NString* name) override;
    bool removeGroup(const NString* uid) override;
    NSmartPtr<RFBServerSettings> storedServerByUid(const NString* uid) override;
    NSmartPtr<RFBServerSettings> nearbyServerByUid(const NString* uid) override;
    NSmartPtr<ZVCloudSettings> cloudServerByMachineUid(const NString* machineUid) override;
    NSmartPtr<RFBServerSettings> subsettingsForUid(const NString* subsettingUid) override;
    int32_t saveServer(ZVCommonSettings* settings) override;
    bool removeServer(const NString* uid) override;
    bool removeCloudServer(const NString* machineUid) override;
    bool removeSubsettings(const NString* subsettingUid) override;
    ZVServerStorage* storage() override { return m_list->serverStorage(); }
    NKeychain* keychain() override { return m_list->keychain(); }
    int32_t saveCommonCredential(ZVCommonCredential* item) override;
    int32_t saveSSHServer(SSHServerSettings* item) override;
    int32_t saveRDGateway(RDGServerSettings* item) override;
    int32_t removeCommonCredential(const NString* uid) override;
    int32_t removeSSHServer(const NString* uid) override;
    int32_t removeRDGateway(const NString* uid) override;

protected:
    ~ZVLocalAPIServerList() override;

private:
    void onChanged(ZVServerList*) { ++m_changes; }
    void onScannerChanged(ZVServerList*, ZVNetScanner*) { ++m_changes; }
    void onCloudListChanged(ZVServerList*, bool) { ++m_changes; }

    NSmartPtr<ZVServerList> m_list;
    uint64_t m_changes = 0;
    uint64_t m_lastCount = 0;
};
