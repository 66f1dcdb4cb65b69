// The keychain that lives in the process only: for tests, which put it in place of the
// registry's singleton, and for tools that need a throwaway store.
#pragma once

#include "CvShared/threads/NSync.h"
#include "keychain/NKeychain.h"
#include "keychain/NKeychainItemList.h"

class NKeychainMemory final : public NKeychainSystem {
    N_CLASS_NAME(NKeychainMemory)
public:
    N_QUERY_INTERFACE(NKeychainSystem)

    NKeychainMemory();

    int32_t findItemAttributes(const NDictionary* query, NSmartPtr<NDictionary>& outAttributes) override;
    int32_t findAllItemAttributes(const NDictionary* query, NSmartPtr<NArray>& outItems) override;
    int32_t findItemData(const NDictionary* query, NSmartPtr<NData>& outData) override;
    int32_t deleteItems(const NDictionary* query) override;
    int32_t setItem(const NDictionary* query, const NDictionary* attributes) override;

private:
    NRecursiveMutex m_mutex;
    NKeychainItemList m_items;
};
