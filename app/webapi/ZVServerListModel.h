// What the local API asks of the application: the server list (groups, computers, cloud computers and
// their subsettings, the stored gateways and credentials) and the server actions. Both are interfaces of
// the class registry; the headless implementations here serve programs without the application
// controller (zvtool), over the server storage of one data folder.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NString.h"
#include "keychain/NKeychain.h"
#include "serverlist/storage/ZVServerStorage.h"
#include "settings/RDGServerSettings.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVCommonCredential.h"
#include "settings/ZVServerServices.h"

// Every operation runs on the main thread.
class MZVServerListModel : public virtual MObject {
    N_CLASS_NAME(MZVServerListModel)
public:

    static NString* allServersUid() { return NSTR("__allServers__"); }
    static NString* nearbyUid() { return NSTR("__unifiedScanner__"); }

    // Goes up with every change of the stored groups and computers (cloud computers included), so that
    // answers built from them can be kept until the next change.
    virtual uint64_t changeCount() = 0;

    // The stored groups in order, the all-computers group first: dictionaries {"uid", "name"}.
    virtual NSmartPtr<NArray> storedGroups() = 0;
    virtual bool isStoredGroup(const NString* uid) = 0;
    // The computers of a stored group (entries of ZVCommonSettings), null when there is no such group.
    virtual NSmartPtr<NArray> serversOfGroup(const NString* uid) = 0;
    // The computers found nearby, null while there is no nearby scanner.
    virtual NSmartPtr<NArray> nearbyServers() = 0;
    // The uid of the new group, null when it cannot be stored.
    virtual NSmartPtr<NString> addGroup(const NString* name) = 0;
    virtual bool renameGroup(const NString* uid, const NString* name) = 0;
    virtual bool removeGroup(const NString* uid) = 0;

    virtual NSmartPtr<RFBServerSettings> storedServerByUid(const NString* uid) = 0;
    virtual NSmartPtr<RFBServerSettings> nearbyServerByUid(const NString* uid) = 0;
    virtual NSmartPtr<ZVCloudSettings> cloudServerByMachineUid(const NString* machineUid) = 0;
    // Machine id, blank, kind word and optionally blank and port; null when any part finds nothing.
    virtual NSmartPtr<RFBServerSettings> subsettingsForUid(const NString* subsettingUid) = 0;
    // Stores a computer, a cloud computer entry or a subsetting and tells the views; 0 or the failure.
    virtual int32_t saveServer(ZVCommonSettings* settings) = 0;
    virtual bool removeServer(const NString* uid) = 0;
    virtual bool removeCloudServer(const NString* machineUid) = 0;
    virtual bool removeSubsettings(const NString* subsettingUid) = 0;

    // Where the stored gateways and credentials live, and the keychain of new entries.
    virtual ZVServerStorage* storage() = 0;
    virtual NKeychain* keychain() = 0;
    virtual int32_t saveCommonCredential(ZVCommonCredential* item) = 0;
    virtual int32_t saveSSHServer(SSHServerSettings* item) = 0;
    virtual int32_t saveRDGateway(RDGServerSettings* item) = 0;
    // Negative when there is none; every computer that referred to the item is saved again.
    virtual int32_t removeCommonCredential(const NString* uid) = 0;
    virtual int32_t removeSSHServer(const NString* uid) = 0;
    virtual int32_t removeRDGateway(const NString* uid) = 0;

protected:
    ~MZVServerListModel() override = default;
};

// The server actions: what the actions menu offers for computers and how one is performed.
class MZVServerActions : public virtual MObject {
    N_CLASS_NAME(MZVServerActions)
public:

    // The actions for the computers, each a dictionary {"id": text, "parameters": dictionary}; empty or
    // null when none is offered.
    virtual NSmartPtr<NArray> actionsForServers(const NArray* serverUids) = 0;
    virtual void performAction(const NString* actionId, const NDictionary* parameters) = 0;

protected:
    ~MZVServerActions() override = default;
};

// The server list of a data folder without scanners or a cloud account: the stored computers and
// groups of the storage, and cloud computers only as a program adds them.
class ZVServerListHeadless final : public ZVServerListService, public MZVServerListModel {
    N_CLASS_NAME(ZVServerListHeadless)
public:
    N_QUERY_INTERFACE(ZVServerListService, MZVServerListModel)

    ZVServerListHeadless() = default;

    // Sets up the storage under root and loads every item; 0 or the failure.
    int32_t initWithFolder(const NString* root, NKeychain* keychain);
    void addCloudServer(ZVCloudSettings* settings);
    void setNearbyServers(const NArray* servers) { m_nearby = servers != nullptr ? nMake<NArray>(servers) : nullptr; }

    uint64_t changeCount() override { return m_changes; }

    NSmartPtr<NArray> storedGroups() override;
    bool isStoredGroup(const NString* uid) override;
    NSmartPtr<NArray> serversOfGroup(const NString* uid) override;
    NSmartPtr<NArray> nearbyServers() override { return m_nearby; }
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
    ZVServerStorage* storage() override { return m_storage; }
    NKeychain* keychain() override { return m_keychain; }
    int32_t saveCommonCredential(ZVCommonCredential* item) override;
    int32_t saveSSHServer(SSHServerSettings* item) override;
    int32_t saveRDGateway(RDGServerSettings* item) override;
    int32_t removeCommonCredential(const NString* uid) override;
    int32_t removeSSHServer(const NString* uid) override;
    int32_t removeRDGateway(const NString* uid) override;

    // What the settings model asks of the list.
    NSmartPtr<ZVServerStorageService> storage() const override;
    NSmartPtr<RFBServerSettings> cloudSubsettings(const NString* machineId, ZVServerInfoConnection* connection) override;

    NMutableArray* servers() const { return m_servers; }

protected:
    ~ZVServerListHeadless() override;

private:
    // The connection of the cloud computer that a subsetting uid names, or null.
    NSmartPtr<ZVServerInfoConnection> connectionForSubsettingUid(
        const NString* subsettingUid, NSmartPtr<ZVCloudSettings>& cloud);
    int32_t saveGroups();
    // Saves every stored computer whose key names the uid.
    void resaveServersReferring(const NString* key, const NString* uid);

    NSmartPtr<ZVServerStorage> m_storage;
    NSmartPtr<NKeychain> m_keychain;
    NSmartPtr<NMutableArray> m_servers = NMutableArray::array();
    // The groups as stored: scanner dictionaries.
    NSmartPtr<NMutableArray> m_groups = NMutableArray::array();
    NSmartPtr<NMutableArray> m_cloudServers = NMutableArray::array();
    NSmartPtr<NArray> m_nearby;
    NSmartPtr<NString> m_allServersName = NSTR("All computers");
    uint64_t m_changes = 0;
};

// The server actions without the application controller: the six session actions for every known
// computer, and performing one only tells the listeners.
class ZVServerActionsHeadless final : public NObject, public MZVServerActions {
    N_CLASS_NAME(ZVServerActionsHeadless)
public:
    N_QUERY_INTERFACE(NObject, MZVServerActions)

    ZVServerActionsHeadless() = default;
    explicit ZVServerActionsHeadless(MZVServerListModel* list);

    NSmartPtr<NArray> actionsForServers(const NArray* serverUids) override;
    void performAction(const NString* actionId, const NDictionary* parameters) override;

    NSelectorList<NString*, NDictionary*> performed;

private:
    NSmartPtr<MZVServerListModel> m_list;
};
