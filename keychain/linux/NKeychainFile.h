// The keychain as one encrypted file, for machines without a Secret Service:
// keychain.store (AES-256-GCM over a binary property list of the items) with keychain.key (a
// random master secret) and keychain.lock beside it in a private folder. Every call sees what
// other processes wrote; writes replace the file atomically under an exclusive lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "CvShared/threads/NSync.h"
#include "keychain/NKeychain.h"
#include "keychain/NKeychainItemList.h"
#include "keychain/NKeychainItemWriter.h"

class NMutableData;

class NKeychainFile final : public NKeychainSystem {
    N_CLASS_NAME(NKeychainFile)
public:
    N_QUERY_INTERFACE(NKeychainSystem)

    // The store in the folder (made private when missing). With a master password the key comes
    // from it and no key file is used; without one the key file is read, or made with the store.
    explicit NKeychainFile(const NString* folder, const NString* masterPassword = nullptr);
    ~NKeychainFile() override;

    // ${XDG_DATA_HOME:-~/.local/share}/zevolan; null when neither is known.
    static NSmartPtr<NString> defaultFolder();

    // Re-encrypts the store in one write under a new master password, or under the key file when
    // the password is null (the key file is made when missing and removed once a password rules).
    int32_t rekey(const NString* masterPassword);

    int32_t findItemAttributes(const NDictionary* query, NSmartPtr<NDictionary>& outAttributes) override;
    int32_t findAllItemAttributes(const NDictionary* query, NSmartPtr<NArray>& outItems) override;
    int32_t findItemData(const NDictionary* query, NSmartPtr<NData>& outData) override;
    int32_t deleteItems(const NDictionary* query) override;
    int32_t setItem(const NDictionary* query, const NDictionary* attributes) override;
    // The batch holds the exclusive lock from begin to end; calls of every thread join it.
    void checkStore() override;
    int32_t beginBatch() override;
    int32_t endBatch() override;

private:
    // The header fields that say how the key is made.
    enum KeyKind : uint8_t { kKeyFile = 1, kMasterPassword = 2 };
    struct KeySource {
        uint8_t kind = 0;
        uint64_t costN = 0;
        uint32_t blockSize = 0;
        uint32_t parallelism = 0;
        std::array<uint8_t, 16> salt {};
        bool operator==(const KeySource&) const = default;
    };
    class Access;
    struct Key {
        KeySource source;
        std::array<uint8_t, 32> bytes {};
        bool valid = false;
    };

    std::string path(const char* name) const { return m_folder + "/" + name; }
    int32_t lockFile(int operation);
    void unlockFile();
    int32_t refresh();
    bool fileUnchanged(int descriptor, const struct stat& status) const;
    // `damaged`: the file is no readable store whatever the key (not one that needs another key).
    int32_t load(const NData* file, bool& damaged);
    bool setAside(const std::string& store);
    int32_t keyFor(const KeySource& source, Key& key);
    int32_t readKeyFile(Key& key);
    int32_t makeKeyFileKey(Key& key);
    int32_t makePasswordKey(const std::string& password, Key& key);
    int32_t write(const Key& key);
    int32_t commit();
    void forget();

    NRecursiveMutex m_mutex;
    std::string m_folder;
    std::string m_password;
    bool m_hasPassword = false;
    NKeychainItemList m_items;
    // The file as last read or written, and its status then: a call reads the file again only when
    // it is another one, and decrypts it only when its bytes differ.
    NSmartPtr<NMutableData> m_file;
    struct stat m_status { };
    // Kept between calls: the file as read now, and the items' property list while it is sealed
    // (wiped once sealed).
    std::vector<uint8_t> m_readBuffer;
    std::vector<uint8_t> m_plain;
    // Keeps each item as written until the item changes.
    NKeychainItemWriter m_writer;
    bool m_known = false;
    bool m_readable = false;
    Key m_key;
    int m_lockDescriptor = -1;
    uint32_t m_batchDepth = 0;
    bool m_batchChanged = false;
};
