// The keychain of the stored items: hands every call to the base keychain. Once enabled with the
// user's cloud keychain password it is meant to mirror its items as encrypted files in the item
// folder; until that mirroring is built, enabled or not, the base keychain holds every item.
#pragma once

#include "CvShared/NSelectorList.h"
#include "cloud/NKeychain.h"

class NCloudFileStorage;

class NKeychainCloud final : public NKeychain {
    N_CLASS_NAME(NKeychainCloud)
public:
    N_QUERY_INTERFACE(NKeychain)

    explicit NKeychainCloud(NKeychain* base);

    NKeychain* baseKeychain() const { return m_base; }
    // The folder of the storage in which the mirrored items would live; null storage unhooks.
    void setFileStorage(NCloudFileStorage* storage, const NString* folder);
    NCloudFileStorage* fileStorage() const { return m_storage; }
    // True with a password enables; false (the password is then ignored) disables.
    void enable(const NString* password, bool flag);
    bool isEnabled() const { return m_enabled; }
    // Whether it holds the key of the mirrored items: only while enabled with a password.
    bool hasKey() const { return m_enabled && m_hasPassword; }

    int32_t findItemAttributes(const NDictionary* query, NSmartPtr<NDictionary>& outAttributes) override;
    int32_t findAllItemAttributes(const NDictionary* query, NSmartPtr<NArray>& outItems) override;
    int32_t findItemData(const NDictionary* query, NSmartPtr<NData>& outData) override;
    int32_t deleteItems(const NDictionary* query) override;
    int32_t setItem(const NDictionary* query, const NDictionary* attributes) override;
    int32_t beginBatch() override;
    int32_t endBatch() override;

    // Items changed by another device: the item dictionaries, as the mirroring reads them.
    NSelectorList<NKeychainCloud*, NArray*> itemsChanged;

private:
    NSmartPtr<NKeychain> m_base;
    NSmartPtr<NCloudFileStorage> m_storage;
    NSmartPtr<NString> m_folder;
    bool m_enabled = false;
    bool m_hasPassword = false;
};
