/*
 * Passes each operation on to one NKeychainItemList under a mutex held until the call returns.
 * Lookups take it too, since they may rebuild the list's index.
 */
#include "keychain/NKeychainMemory.h"

// The list keeps the pointer itself, so the tag must live as long as the list.
NKeychainMemory::NKeychainMemory()
    : m_items(kClassName)
{
}

int32_t NKeychainMemory::findItemAttributes(const NDictionary* query, NSmartPtr<NDictionary>& outAttributes)
{
    NRecursiveLock lock(m_mutex);
    return m_items.findItemAttributes(query, outAttributes);
}

int32_t NKeychainMemory::findAllItemAttributes(const NDictionary* query, NSmartPtr<NArray>& outItems)
{
    NRecursiveLock lock(m_mutex);
    return m_items.findAllItemAttributes(query, outItems);
}

int32_t NKeychainMemory::findItemData(const NDictionary* query, NSmartPtr<NData>& outData)
{
    NRecursiveLock lock(m_mutex);
    return m_items.findItemData(query, outData);
}

int32_t NKeychainMemory::deleteItems(const NDictionary* query)
{
    NRecursiveLock lock(m_mutex);
    return m_items.deleteItems(query);
}

int32_t NKeychainMemory::setItem(const NDictionary* query, const NDictionary* attributes)
{
    // Lookup and change share one hold, so two sets of the same new item cannot both append it.
    NRecursiveLock lock(m_mutex);
    return m_items.setItem(query, attributes);
}
