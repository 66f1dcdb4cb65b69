// The stored items of the server list: computers (a shared half in the item folder, a device half
// beside it), SSH tunnel servers, RD gateways and common credentials as binary property-list
// files, their secrets in the keychain, and the side stores: history, groups, properties,
// subsettings of cloud computers and thumbnails.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/core/NSet.h"
#include "CvShared/io/NFileStorage.h"
#include "CvShared/text/NString.h"

class NCloudFileStorage;
class NKeychain;
class NKeychainCloud;
class RDGServerSettings;
class RFBServerSettings;
class SSHServerSettings;
class ZVCommonCredential;
class ZVServerInfoConnection;

// The folder names under the storage root; each may be absent.
struct ZVServerStorageNames {
    NSmartPtr<NString> subfolder;
    NSmartPtr<NString> items;
    NSmartPtr<NString> thumbnails;
    NSmartPtr<NString> legacyKeys;
    NSmartPtr<NString> device;
};

class ZVServerStorage : public NObject {
    N_CLASS_NAME(ZVServerStorage)
public:
    N_QUERY_INTERFACE(NObject)

    ZVServerStorage();

    // Uids and machine uids become file names: a text with "/", "\", NUL or a control character,
    // one that starts with "." or is longer than 200 bytes is refused.
    static bool isUsableUid(const NString* uid);

    void setGatewayItemsEnabled(bool flag) { m_gatewayItems = flag; }
    bool gatewayItemsEnabled() const { return m_gatewayItems; }

    // Sets up the folders (owner only) and reads the history; no item file is read. 0, or the
    // failure to make a folder.
    int32_t initWithFolder(
        const NString* root, const ZVServerStorageNames& names, NKeychain* keychain, const NArray* initialHistory);

    // The item folder: kind 3 for sync method 3, else 0; enabled only with a sign-in.
    void connectFileStorage(int32_t syncMethod, bool hasGatewayLogin);
    void disconnectFileStorage();
    void cancelFileStorageRequests();
    NSmartPtr<NString> cloudKeychainPassword() const;
    NCloudFileStorage* fileStorage() const { return m_fileStorage; }
    NKeychainCloud* cloudKeychain() const { return m_cloudKeychain; }
    NSmartPtr<NString> itemsFolderPath() const { return m_itemsPath; }
    const ZVServerStorageNames& names() const { return m_names; }
    NFileStorage* thumbnailStorage() const { return m_thumbnails; }
    NFileStorage* deviceStorage() const { return m_device; }

    // Loads gateways, SSH servers and credentials, then the computers into `servers`. 0, or the
    // listing's error (touchedGroups is then left alone).
    int32_t loadItems(NMutableArray* servers, NSmartPtr<NMutableSet>& touchedGroups);
    bool loadRDGateway(const NString* fileName);
    bool loadSSHServer(const NString* fileName);
    bool loadCommonCredential(const NString* fileName);
    int32_t loadServer(NMutableArray* servers, const NString* fileName, NSmartPtr<NMutableSet>& touchedGroups,
        NSmartPtr<RFBServerSettings>& settings);
    bool readServerSettings(const NData* sharedData, const NData* deviceData, NSmartPtr<RFBServerSettings>& settings);

    // The touched group ids, or null when nothing changed or the computer was refused (outResult
    // then says why). A computer whose write failed stays in `servers` and is written at its next
    // save even when unchanged.
    NSmartPtr<NMutableSet> saveServer(
        NMutableArray* servers, RFBServerSettings* settings, int32_t* outResult = nullptr);
    NSmartPtr<NMutableSet> mergeServer(NMutableArray* servers, RFBServerSettings* settings, bool& changed);
    int32_t writeServerFile(RFBServerSettings* settings);
    // Whether the last write of a computer left its secrets out of the keychain.
    bool secretsFailed() const { return m_secretsFailed; }
    bool isUnsaved(const NString* serverUid) const;
    // The computer files the last load could not read (left where they are).
    NArray* unreadableFiles() const { return m_unreadable; }
    void removeServer(RFBServerSettings* settings, bool removeFile);
    void removeServerFiles(const NString* serverUid, bool removeFile);
    static uint64_t indexOfServer(const NArray* servers, const NString* serverUid);

    // Null (and empty look-ups) with gateway items off.
    NMutableArray* sshServers() const { return m_sshServers; }
    NMutableArray* rdGateways() const { return m_rdGateways; }
    NMutableArray* commonCredentials() const { return m_credentials; }
    NSmartPtr<SSHServerSettings> sshServerByUid(const NString* uid, bool copy) const;
    NSmartPtr<RDGServerSettings> rdGatewayByUid(const NString* uid, bool copy) const;
    NSmartPtr<ZVCommonCredential> commonCredentialByUid(const NString* uid, bool copy) const;
    int32_t saveSSHServer(SSHServerSettings* item);
    int32_t saveRDGateway(RDGServerSettings* item);
    int32_t saveCommonCredential(ZVCommonCredential* item);
    int32_t removeSSHServer(const NString* uid, bool& changed);
    int32_t removeRDGateway(const NString* uid, bool& changed);
    int32_t removeCommonCredential(const NString* uid, bool& changed);
    static uint64_t indexOfGateway(const NArray* array, const NString* uid);
    static uint64_t indexOfCommonCredential(const NArray* array, const NString* uid);
    void sortCommonCredentials();
    static int64_t compareCommonCredentials(NObject* a, NObject* b, void* context);
    // The file that holds the item of that uid and extension ("zvserver", "sshserver", ...): the
    // one loaded or saved for it, else the file named exactly uid.extension; null when none is.
    NSmartPtr<NString> fileNameForUid(const NString* uid, const char* extension) const;

    // Subsettings of cloud computers.
    static NSmartPtr<NString> connectionTypeLabel(const ZVServerInfoConnection* connection);
    // Null for an unknown connection type.
    static NSmartPtr<NString> subsettingsBaseName(const NString* machineUid, const ZVServerInfoConnection* connection);
    static NSmartPtr<NString> subsettingsFileName(const NString* machineUid, const ZVServerInfoConnection* connection);
    bool readSubsettings(const NString* machineUid, const ZVServerInfoConnection* connection,
        NSmartPtr<NData>& sharedData, NSmartPtr<NData>& deviceData) const;
    NSmartPtr<RFBServerSettings> loadSubsettings(const NString* machineUid, const ZVServerInfoConnection* connection);
    bool hasSubsettings(const NString* machineUid, const ZVServerInfoConnection* connection) const;
    bool hasAnySubsettingsFile() const;
    // Both halves; the secrets are the caller's.
    int32_t removeSubsettings(const NString* machineUid, const ZVServerInfoConnection* connection);
    // Both halves and the secrets; a refused machine uid or an unknown type writes nothing.
    int32_t saveSubsettings(
        const NString* machineUid, const ZVServerInfoConnection* connection, RFBServerSettings* settings);

    // History: most recent first, at most 10, no two equal.
    NArray* history() const { return m_history; }
    int32_t addToHistory(const NString* serverUid);
    int32_t clearHistory();
    int32_t saveHistory();

    int32_t saveCategories(const NArray* groups);
    NSmartPtr<NArray> loadCategories() const;
    static NSmartPtr<NArray> arrayFromPropertyList(const NData* data);
    NSmartPtr<NDictionary> loadProperties() const;
    int32_t saveProperties(const NDictionary* properties);
    NSmartPtr<NNumber> lastGroupUpdate() const;
    int32_t setLastGroupUpdate(int64_t value);

    void removeThumbnails(const NString* serverUid);
    void removeLegacySSHKey(const NString* serverUid);

    // The listeners: item added or updated, item removed (file names), cloud keychain items changed
    // (the item dictionaries), file storage state, file storage error.
    NSelectorList<ZVServerStorage*, NString*> itemChangedListeners;
    NSelectorList<ZVServerStorage*, NString*> itemRemovedListeners;
    NSelectorList<ZVServerStorage*, NArray*> keychainItemChangedListeners;
    NSelectorList<ZVServerStorage*, int32_t> fileStorageStateListeners;
    NSelectorList<ZVServerStorage*, int32_t, NString*> fileStorageErrorListeners;

    // The forwarders bound to the file storage's and the cloud keychain's events.
    void onItemChanged(NCloudFileStorage* storage, NString* fileName);
    void onItemRemoved(NCloudFileStorage* storage, NString* fileName);
    void onKeychainItemChanged(NKeychainCloud* keychain, NArray* items);
    void onFileStorageStateChanged(NCloudFileStorage* storage);
    void onFileStorageError(NCloudFileStorage* storage, int32_t code, NString* message);

    static NArray* ignoredNames();

protected:
    ~ZVServerStorage() override;

private:
    NSmartPtr<NData> readItem(const NString* name) const;
    int32_t writeItem(const NData* data, const NString* name);
    int32_t removeItem(const NString* name);
    NSmartPtr<NArray> listItems(int32_t& error) const;
    int32_t writeDevice(const NData* data, const NString* name);
    void recordFile(const NString* uid, const char* extension, const NString* fileName);
    // Writes an item's file under its normal name, removing the one it was loaded from.
    int32_t writeGatewayFile(const NString* uid, const char* extension, const NDictionary* values);
    int32_t removeGatewayFile(const NString* uid, const char* extension);
    void convertInlineGateways(RFBServerSettings* settings);

    NSmartPtr<NString> m_itemsPath;
    NSmartPtr<NCloudFileStorage> m_fileStorage;
    NSmartPtr<NFileStorage> m_thumbnails;
    NSmartPtr<NFileStorage> m_legacyKeys;
    NSmartPtr<NFileStorage> m_device;
    NSmartPtr<NKeychainCloud> m_cloudKeychain;
    NSmartPtr<NMutableDictionary> m_fileMap;
    ZVServerStorageNames m_names;
    NSmartPtr<NMutableArray> m_history;
    NSmartPtr<NString> m_historyPath;
    bool m_gatewayItems = true;
    NSmartPtr<NMutableArray> m_sshServers;
    NSmartPtr<NMutableArray> m_rdGateways;
    NSmartPtr<NMutableArray> m_credentials;
    // While loadItems merges: serverUid to index in its array, so that loading stays linear.
    std::unordered_map<std::u16string, uint64_t>* m_loadIndex = nullptr;
    std::unordered_set<std::u16string> m_unsaved;
    NSmartPtr<NMutableArray> m_unreadable;
    bool m_secretsFailed = false;
    NMutableArray* m_loadServers = nullptr;
};
