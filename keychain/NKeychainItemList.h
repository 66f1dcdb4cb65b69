// The items of a store that keeps them itself (in memory, in the encrypted file): dictionaries of
// the keychain vocabulary with "class" and the secret under "data", and the core operations over
// them. Not locked: the store around it holds its own mutex.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"

class NKeychainItemList {
public:
    explicit NKeychainItemList(const char* tag);

    int32_t findItemAttributes(const NDictionary* query, NSmartPtr<NDictionary>& outAttributes) const;
    int32_t findAllItemAttributes(const NDictionary* query, NSmartPtr<NArray>& outItems) const;
    int32_t findItemData(const NDictionary* query, NSmartPtr<NData>& outData) const;
    int32_t deleteItems(const NDictionary* query);
    int32_t setItem(const NDictionary* query, const NDictionary* attributes);

    // The stored item dictionaries, secrets included, for writing them out.
    const NMutableArray* items() const { return m_items; }
    // One stamp per item, never used twice and new whenever the item changes: a writer keeps what it
    // made of an item for as long as its stamp stays.
    const uint64_t* stamps() const { return m_stamps.data(); }
    // Takes the item dictionaries of a list read back; false (changing nothing) when an entry is no
    // item dictionary.
    bool setItems(const NArray* items);
    void removeAll();

    // Now, in whole seconds: every store keeps dates to the second, as the Secret Service does.
    static NSmartPtr<NObject> currentDate();

private:
    static constexpr uint64_t kNoItem = UINT64_MAX;
    NMutableDictionary* firstMatch(const NDictionary* query) const;
    uint64_t firstMatchIndex(const NDictionary* query) const;
    void indexItem(uint64_t position) const;

    const char* m_tag;
    NSmartPtr<NMutableArray> m_items;
    std::vector<uint64_t> m_stamps;
    uint64_t m_nextStamp = 1;
    // Item positions (ascending) by the hash of their service text, so that a lookup by service (as
    // every set is) reads a few items, not all; rebuilt on first use after positions or services change.
    mutable std::unordered_map<uint64_t, std::vector<uint64_t>> m_byService;
    mutable bool m_indexed = false;
};
