// The model behind every list of computers: the stored computers, the groups and the nearby
// scanner, the storage that keeps them, and the events through which views and controllers learn
// of each change. One per process; it runs on the main thread and takes no lock.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/core/NSet.h"
#include "CvShared/text/NString.h"
#include "serverlist/storage/ZVServerStorage.h"
#include "settings/ZVServerServices.h"

class NKeychain;
class NURL;
class ZVGSConnection;
class ZVGSConnectivityCheck;
class ZVNetScannerInet;
class ZVCloudSettings;
class ZVCommonSettings;
class ZVGlobalPolicy;
class ZVNetScanner;
class ZVNetScannerLocal;
class ZVNetScannerStored;
class ZVServerInfo;
class ZVServerInfoConnection;

// What an import of the local storage took over, for the user.
class ZVStorageImportStats final : public NObject {
    N_CLASS_NAME(ZVStorageImportStats)
public:
    N_QUERY_INTERFACE(NObject)

    int64_t computers = 0;
    int64_t sshServers = 0;
    int64_t rdGateways = 0;
    int64_t commonCredentials = 0;
    int64_t groups = 0;
    int64_t cloudComputerSettings = 0;
};

class ZVServerList final : public ZVServerListService {
    N_CLASS_NAME(ZVServerList)
public:
    N_QUERY_INTERFACE(ZVServerListService)

    static constexpr int64_t kNotFound = INT64_MAX;

    ZVServerList();
    // The shared list, made on first use.
    static NSmartPtr<ZVServerList> instance();
    static NObject* create();

    // Every firing passes the list first.
    NSelectorList<ZVServerList*> m_serversChanged;
    NSelectorList<ZVServerList*, ZVNetScanner*> m_scannerServersChanged;
    NSelectorList<ZVServerList*, ZVNetScanner*> m_scannerStarted;
    NSelectorList<ZVServerList*, ZVNetScanner*> m_scannerFinished;
    NSelectorList<ZVServerList*, NDictionary*> m_optionsChanged;
    NSelectorList<ZVServerList*, NArray*> m_historyChanged;
    NSelectorList<ZVServerList*> m_quickConnectHistoryChanged;
    NSelectorList<ZVServerList*> m_sshServersChanged;
    NSelectorList<ZVServerList*> m_rdGatewaysChanged;
    NSelectorList<ZVServerList*> m_commonCredentialsChanged;
    NSelectorList<ZVServerList*, int64_t, NString*> m_storageError;
    // A computer that could not be written: the text says what, where and why.
    NSelectorList<ZVServerList*, NString*> m_saveFailed;
    NSelectorList<ZVServerList*, bool> m_cloudListChanged;

    // Life cycle.
    void init(const NString* storageRoot, const ZVServerStorageNames& storageNames, const NDictionary* options,
        const NArray* initialHistory, const NString* appID, const NString* appKind, const NString* appVersion);
    void setCloudSyncEnabled(uint32_t method);
    // The base URL of the cloud gateway; a started list signs in again at once.
    void setCloudServerURL(const NString* url);
    NString* cloudServerURL() const { return m_cloudServerURL; }
    void start();
    void stop();
    bool isStarted() const { return m_started; }
    void startScanners();
    void pauseScanners();
    void resumeScanners();
    void stopScanners();
    NSmartPtr<NMutableArray> allScanners() const;

    // The storage in use (made by start) and its switch.
    void connectStorage(const NString* root, const ZVServerStorageNames& names);
    void disconnectStorage();
    // Moves to the storage of the names' cloud id when it is not the one in use, reloading everything.
    void updateStorage(bool signedIn);
    ZVServerStorage* serverStorage() const { return m_storage; }
    // What the start found wrong with the storage (a folder that cannot be written, files that
    // cannot be read), each a text for the user; given once, then forgotten.
    NSmartPtr<NArray> takeStartProblems();
    // Tells a write of the storage that failed (what, where, the system's reason) through m_saveFailed.
    void tellNotSaved(const NString* name, int32_t written);
    NString* storageRoot() const { return m_storageRoot; }

    // The storage's events (handed to the main thread when they come from elsewhere).
    void onStorageItemChanged(ZVServerStorage* storage, NString* fileName);
    void onStorageItemRemoved(ZVServerStorage* storage, NString* fileName);
    void onKeychainItemsChanged(ZVServerStorage* storage, NArray* items);
    void forgetCloudSubsettingSecrets(const NString* subsettingUid);

    // Local storage into the account's storage, and items another device changed.
    bool needsLocalStorageImport();
    int32_t importLocalStorage(NSmartPtr<ZVStorageImportStats>& stats);
    int32_t importStorage(ZVServerStorage* source, NSmartPtr<ZVStorageImportStats>& stats);
    void reloadStorageItem(const NString* fileName);
    static NSmartPtr<NString> itemUidFromFileName(const NString* fileName);

    // The cloud account's computers and groups.
    void onCloudMachineList(ZVNetScannerInet* sender, bool hasList, NArray* machines);
    void onCloudGroups(NArray* groups, int64_t timestamp);
    NSmartPtr<NMutableArray> cloudGroupsOfCategories() const;

    // Reload and notification.
    void reloadAll();
    void reload(bool notify);
    void notifyGroupsChanged(const NSet* groupUids, bool notify);
    void refreshNearbyScanner();
    void notifyOptionsChanged();

    // Connection history: the storage's uids that still name a computer.
    NSmartPtr<NMutableArray> resolvedHistory(bool& stale) const;
    void refreshHistory(bool notify);

    // Look-ups.
    NSmartPtr<ZVCommonSettings> storedServerByUid(const NString* uid) const;
    NSmartPtr<NArray> storedServersOfCategory(const NString* groupUid) const;
    NSmartPtr<ZVNetScannerStored> storedScannerByUid(const NString* uid) const;
    static NSmartPtr<ZVNetScanner> findScannerByUid(const NArray* scanners, const NString* uid);
    NSmartPtr<NString> categoryName(const NString* uid) const;
    NSmartPtr<NMutableArray> categoryNames(const NArray* uids) const;
    NSmartPtr<NMutableArray> categoryUids() const;
    // The stored computer a scanned connection offer was matched with; null when the offer has no
    // match or the match is no longer stored.
    NSmartPtr<ZVCommonSettings> matchedStoredServer(const ZVServerInfoConnection* connection) const;

    // Saving, removing and naming computers.
    NSmartPtr<NMutableSet> saveServer(ZVCommonSettings* settings);
    void saveServerAndNotify(ZVCommonSettings* settings);
    void removeServer(const NString* uid);
    void removeServers(const NArray* uids);
    void removeServersWithUids(const NArray* uids, bool removeSynchronisedFiles);
    void setServerCategories(const NArray* groupUids, const NString* uid, bool notify);
    void setServerCategories(const NArray* groupUids, const NString* uid) { setServerCategories(groupUids, uid, true); }
    int64_t indexOfServerWithUid(const NString* uid) const;
    NSmartPtr<ZVCommonSettings> findServerByUid(const NString* uid) const;
    NSmartPtr<ZVCommonSettings> nearbyServerByUid(const NString* uid) const;
    NSmartPtr<ZVCloudSettings> cloudServerByMachineUid(const NString* machineUid) const;
    NSmartPtr<ZVCommonSettings> serverWithName(const NString* name) const;
    NSmartPtr<NString> uniqueServerName(const NString* name, const NString* uidToIgnore) const;
    static NSmartPtr<NMutableString> fileSafeName(const NString* text);
    void removeAllListeners();

    // Subsetting uids of cloud computers ("MACHINE TYPE [PORT]").
    static int32_t parseSubsettingUid(
        const NString* uid, NSmartPtr<NString>& machineUid, NSmartPtr<ZVServerInfoConnection>& connection);
    static bool isSubsettingUid(const NString* uid, NSmartPtr<ZVServerInfoConnection>* connection = nullptr);
    static NSmartPtr<NString> connectionTypeForShortName(const NString* name);
    NSmartPtr<ZVCloudSettings> cloudServerForSubsettingUid(const NString* uid) const;
    NSmartPtr<RFBServerSettings> settingsForSubsettingUid(
        const NString* uid, NSmartPtr<ZVCloudSettings>* entry = nullptr) const;
    NSmartPtr<RFBServerSettings> subsettingForConnection(const NString* machineUid, ZVServerInfoConnection* connection);
    void removeSubsetting(const NString* subsettingUid);
    void removeSubsettingsOfMachine(const NString* machineUid);
    NSmartPtr<NData> thumbnailForServerUid(const NString* uid) const;
    void saveThumbnail(const NData* png, const ZVCommonSettings* settings);

    // The connection history (uids that still stand for something) and the quick-connect history.
    void addToHistory(const NString* uid);
    NSmartPtr<NMutableArray> history() const;
    void clearHistory();
    bool historyUidResolves(const NString* uid) const;
    void addQuickConnectHistory(const NString* machineId);
    NSmartPtr<NMutableArray> quickConnectHistory() const;

    // Shared items and the computers that use them.
    int32_t removeSSHServer(const NString* uid, bool update);
    int32_t removeRDGateway(const NString* uid, bool update);
    int32_t removeCommonCredential(const NString* uid, bool update);
    NSmartPtr<NMutableArray> serversUsingSSHServer(const NString* uid) const;
    NSmartPtr<NMutableArray> serversUsingRDGateway(const NString* uid) const;
    NSmartPtr<NMutableArray> serversUsingCommonCredential(const NString* uid) const;

    // Saved passwords: the system's screen-sharing credentials, and forgetting every password.
    int32_t systemVNCCredentials(
        const ZVCommonSettings* settings, NSmartPtr<NString>& userName, NSmartPtr<NString>& password) const;
    void logoutClearingPasswords();

    // Accessors.
    NMutableArray* storedServers() const { return m_servers; }
    NMutableArray* storedScanners() const { return m_storedScanners; }
    NSmartPtr<ZVNetScannerStored> allServersScanner() const;
    ZVNetScannerLocal* unifiedScanner() const { return m_unifiedScanner; }
    NMutableDictionary* startOptions() const { return m_options; }
    NKeychain* keychain() const { return m_keychain; }
    NArray* storageHistory() const;
    bool hasCloudList() const { return m_cloudListComplete; }
    // A cloud list is still to come: the cloud scanner's status is a pending one.
    bool isCloudListPending() const;
    bool isCloudLoggedIn() const;
    ZVNetScannerInet* inetScanner() const { return m_inetScanner; }
    ZVGSConnection* gsConnection() const { return m_gsConnection; }

    // The cloud account's sign-in and the "gsauth" keychain item that keeps it.
    void connectCloud();
    void reconnectCloud();
    void onCloudTokensChanged();
    void onCloudStateChanged(ZVGSConnection* connection);
    // The state handler's decision on the two gateway states.
    void handleCloudState(uint32_t connState, uint32_t loginState);
    void readCloudTokens(
        NSmartPtr<NString>& accessToken, NSmartPtr<NString>& refreshToken, NSmartPtr<NString>& cloudUserId) const;
    void readCloudLogin(NSmartPtr<NString>& login, NSmartPtr<NString>& passwordDigest) const;
    bool hasStoredCloudTokens(NSmartPtr<NString>& cloudUserId) const;
    void clearCloudAuth();
    void logout();
    NSmartPtr<ZVGSConnectivityCheck> makeConnectivityCheck(const NURL* url) const;
    int32_t setCloudKeychainPassword(const NString* password, bool change);
    bool isCloudStorageActive() const;
    bool isCloudKeychainUnlocked() const;
    // The cloud id of the storage names (null: the local storage).
    NString* cloudId() const { return m_storageNames.subfolder; }

    // Groups.
    NSmartPtr<ZVNetScanner> scannerByUid(const NString* uid) const;
    NSmartPtr<NArray> scannersOfKind(int32_t kind) const;
    bool categoryHasServers(const NString* groupUid) const;
    void addScanners(const NArray* scanners);
    void replaceScanner(ZVNetScanner* scanner);
    void replaceScannerAtIndex(ZVNetScanner* scanner, uint64_t position);
    void removeCategory(ZVNetScanner* scanner);
    void removeCategoryAtIndex(uint64_t position);
    void moveCategory(uint64_t from, uint64_t to);
    NSmartPtr<ZVNetScannerStored> categoryWithName(const NString* name) const;
    NSmartPtr<NString> uniqueCategoryName(const NString* name, const NString* uidToIgnore) const;
    // Writes the group records to "categories.plist" (the cloud's copy comes with the cloud account).
    void saveCategories();

    // Scanners and scan results.
    void rebuildStoredScanners();
    int64_t attachScanner(ZVNetScanner* scanner);
    void onScannerStarted(ZVNetScanner* scanner);
    void onScannerServers(ZVNetScanner* scanner, NArray* records);
    void onScannerFinished(ZVNetScanner* scanner);
    void applyStoredScanResults(const NString* groupUid, const NArray* records);
    void refreshNearbyServers(ZVNetScannerLocal* scanner);
    void matchScannedComputers(const NArray* records);
    void attachScannedInfo(bool clearUnmatched, const NArray* records, NMutableSet* changed);
    static bool serverMatchesScannedConnection(
        const ZVCommonSettings* computer, const ZVServerInfo* record, const ZVServerInfoConnection* connection);
    void rememberBonjourAddresses(const NArray* records);
    static bool serviceAddress(NSmartPtr<NString>& host, int32_t& port, const NDictionary* service);
    // ".local" names only: a host name announced by anyone else must not steer connections.
    static bool isLearnableHostName(const NString* host);

    // The settings library's view of the list.
    NSmartPtr<ZVServerStorageService> storage() const override;
    NSmartPtr<RFBServerSettings> cloudSubsettings(
        const NString* machineId, ZVServerInfoConnection* connection) override;

    // The storage's events, handed to the main thread.
    void onStorageStateChanged(ZVServerStorage* storage, int32_t state);
    void onStorageError(ZVServerStorage* storage, int32_t code, NString* message);

protected:
    ~ZVServerList() override;

private:
    NSmartPtr<NMutableSet> saveCloudEntry(ZVCloudSettings* edited);
    NSmartPtr<NMutableSet> saveSubsetting(RFBServerSettings* settings);
    // The storage's result of the write goes to `result` when asked.
    NSmartPtr<NMutableSet> saveLocalServer(RFBServerSettings* computer, int32_t* result);
    void noteStartProblems();
    // Opens the storage without a subfolder for plain local use.
    NSmartPtr<ZVServerStorage> openLocalStorage() const;
    void relayItemChanged(ZVServerStorage* storage, NString* fileName);
    void relayItemRemoved(ZVServerStorage* storage, NString* fileName);
    void relayKeychainItems(ZVServerStorage* storage, NArray* items);
    void relayStorageState(ZVServerStorage* storage, int32_t state);
    void relayStorageError(ZVServerStorage* storage, int32_t code, NString* message);
    void checkMainThread(const char* operation) const;
    NSmartPtr<NDictionary> readCloudAuthItem() const;
    // A cloud user id names a storage folder: only a usable uid is taken, anything else is none.
    void setCloudId(const NString* cloudUserId);

    NSmartPtr<NMutableArray> m_servers;
    NSmartPtr<ZVGlobalPolicy> m_globalPolicy;
    NSmartPtr<NMutableArray> m_storedScanners;
    NSmartPtr<ZVNetScannerLocal> m_unifiedScanner;
    NSmartPtr<ZVNetScannerInet> m_inetScanner;
    NSmartPtr<NString> m_storageRoot;
    ZVServerStorageNames m_storageNames;
    uint32_t m_syncMethod = 0;
    NSmartPtr<ZVServerStorage> m_storage;
    NSmartPtr<NArray> m_initialHistory;
    NSmartPtr<NKeychain> m_keychain;
    NSmartPtr<NMutableDictionary> m_options;
    NSmartPtr<ZVGSConnection> m_gsConnection;
    NSmartPtr<NString> m_appID;
    NSmartPtr<NString> m_appKind;
    NSmartPtr<NString> m_appVersion;
    NSmartPtr<NString> m_cloudServerURL;
    bool m_started = false;
    int32_t m_storageSetup = 0;
    NSmartPtr<NMutableArray> m_startProblems;
    bool m_cloudListComplete = false;
    bool m_gatewayItems = true;
};
