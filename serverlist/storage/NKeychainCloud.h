// The keychain of the stored items: answers from the base keychain, and while synchronising mirrors
// the "Zevolan" items as encrypted files at the top of the cloud folder. One random 256-bit keychain
// key encrypts the secrets; the key record "info.keychain" holds that key encrypted under a key
// derived from the user's cloud keychain password.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "CvShared/core/NSelectorList.h"
#include "CvShared/io/NRandomStream.h"
#include "keychain/NKeychain.h"

class NCloudFileStorage;

// Posted on the main thread with the keychain as object whenever its state changes.
extern NString* const kNCloudKeychainStateChangedNotification;

class NKeychainCloud final : public NKeychain {
    N_CLASS_NAME(NKeychainCloud)
public:
    N_QUERY_INTERFACE(NKeychain)

    // 0 the cloud folder is off, 1 offline, 2 synchronising, 3 up to date without a key record, 4 a key
    // record and no password, 5 a password that does not open it, 6 active, 7 a record of a newer version.
    enum : int32_t {
        kStateOff = 0,
        kStateOffline = 1,
        kStateSyncing = 2,
        kStateNotSetUp = 3,
        kStateNoPassword = 4,
        kStateWrongPassword = 5,
        kStateActive = 6,
        kStateNewerVersion = 7,
    };
    static constexpr const char* kKeyRecordName = "info.keychain";
    static constexpr const char* kItemExtension = "credentials";

    explicit NKeychainCloud(NKeychain* base);
    ~NKeychainCloud() override;

    NKeychain* baseKeychain() const { return m_base; }
    // Attaches the cloud folder (null detaches) and reads its key record.
    void setFileStorage(NCloudFileStorage* storage, const NString* folder);
    NCloudFileStorage* fileStorage() const { return m_storage; }
    // True with a password sets it (the key record is made only with createIfMissing); false clears it.
    // The result is setPassword's.
    int32_t enable(const NString* password, bool flag, bool createIfMissing = false);
    bool isEnabled() const { return m_enabled; }
    // Whether a password is held while enabled.
    bool hasKey() const { return m_enabled && hasPassword(); }

    int32_t state() const;
    bool hasPassword() const;
    // 0 when synchronisation started or the password was cleared; createIfMissing makes the key
    // record on first activation.
    int32_t setPassword(const NString* password, bool createIfMissing);
    bool checkPassword(const NString* password) const;
    int32_t changePassword(const NString* password);
    // Removes the item files and the key record from the cloud folder, not the local items.
    int32_t deleteAll();
    // The records while synchronising, else -1.
    int64_t itemCount() const;

    int32_t findItemAttributes(const NDictionary* query, NSmartPtr<NDictionary>& outAttributes) override;
    int32_t findAllItemAttributes(const NDictionary* query, NSmartPtr<NArray>& outItems) override;
    int32_t findItemData(const NDictionary* query, NSmartPtr<NData>& outData) override;
    int32_t deleteItems(const NDictionary* query) override;
    int32_t setItem(const NDictionary* query, const NDictionary* attributes) override;
    int32_t beginBatch() override;
    int32_t endBatch() override;

    // The cloud's items as attribute dictionaries ("data" still encrypted) after a pull, an item
    // added or changed in the cloud, or one removed there.
    NSelectorList<NKeychainCloud*, NArray*> itemsChanged;

    // The password key: PBKDF2-HMAC-SHA256 of the UTF-8 password, salt "brine", 5000 rounds, 32 bytes.
    static NSmartPtr<NMutableData> passwordKey(const NString* password);

private:
    void reset();
    void attach(NCloudFileStorage* storage);
    void detach();
    int32_t loadKeyRecord();
    int32_t saveKeyRecord();
    int32_t keyCheck();
    int32_t startAttempt();
    void pull();
    void push();
    void updateState();
    NSmartPtr<NData> random(uint64_t count);
    // AES-256-ECB under the key of the length-prefixed fields (the first may be null) and random
    // bytes to a multiple of 16; null when the cipher or the random bytes cannot be had.
    NSmartPtr<NMutableData> seal(const NData* first, const NData* second, const NData* key);
    int32_t decrypt(const NData* data, NSmartPtr<NData>& out) const;
    NSmartPtr<NMutableDictionary> loadRecord(const NString* name);
    NSmartPtr<NString> storeRecord(NMutableDictionary* record);
    void retryUnwritten();
    void removeCloudRecords(const NDictionary* query);
    NSmartPtr<NMutableDictionary> attributesOfRecord(const NDictionary* record) const;
    bool readable(const NDictionary* record) const;
    // While synchronising, the first encrypted record that matches the query; else null.
    NDictionary* firstMatch(const NDictionary* query) const;
    void saveToLocal(const NDictionary* record);

    void itemAdded(NCloudFileStorage* storage, NString* path);
    void itemRemoved(NCloudFileStorage* storage, NString* path);
    void storageStateChanged(NCloudFileStorage* storage);

    mutable std::recursive_mutex m_mutex;
    NSmartPtr<NKeychain> m_base;
    NSmartPtr<NCloudFileStorage> m_storage;
    NSmartPtr<NString> m_folder;
    int32_t m_state = kStateOff;
    bool m_syncing = false;
    bool m_enabled = false;
    NSmartPtr<NMutableArray> m_records;
    NSmartPtr<NMutableData> m_passwordKey;
    NSmartPtr<NNumber> m_version;
    NSmartPtr<NData> m_encryptedKey;
    NSmartPtr<NMutableData> m_keychainKey;
    NSmartPtr<NRandomStream> m_random;
    // Item files whose write failed: written again at the next start attempt.
    std::set<std::string> m_unwritten;
};
