#include "cloud/NKeychainItemList.h"

#include <cmath>

#include "CvShared/NArray.h"
#include "CvShared/NData.h"
#include "CvShared/NDate.h"
#include "CvShared/NDictionary.h"
#include "CvShared/NResult.h"
#include "CvShared/NString.h"
#include "cloud/NKeychain.h"

namespace {

// The item without its secret.
NSmartPtr<NDictionary> attributesOf(const NDictionary* item)
{
    auto attributes = nMake<NMutableDictionary>(item);
    attributes->removeObjectForKey(kNKeychainData);
    return attributes;
}

} // namespace

NKeychainItemList::NKeychainItemList(const char* tag)
    : m_tag(tag)
    , m_items(NMutableArray::array())
{
}

NSmartPtr<NObject> NKeychainItemList::currentDate()
{
    return nMake<NDate>(std::floor(NDate::currentTime() + NDate::timeIntervalBetween1970AndReferenceDate()));
}

NMutableDictionary* NKeychainItemList::firstMatch(const NDictionary* query) const
{
    for (uint64_t index = 0; index < m_items->count(); ++index) {
        auto* item = static_cast<NMutableDictionary*>(m_items->rawObjectAtIndex(index));
        if (NKeychain::itemMatchesQuery(item, query))
            return item;
    }
    return nullptr;
}

int32_t NKeychainItemList::findItemAttributes(const NDictionary* query, NSmartPtr<NDictionary>& outAttributes) const
{
    auto wanted = NKeychain::vocabularyAttributes(query, m_tag);
    const NMutableDictionary* item = firstMatch(wanted);
    if (item == nullptr)
        return kNResultNotFound;
    outAttributes = attributesOf(item);
    return kNResultOK;
}

int32_t NKeychainItemList::findAllItemAttributes(const NDictionary* query, NSmartPtr<NArray>& outItems) const
{
    auto wanted = NKeychain::vocabularyAttributes(query, m_tag);
    auto found = NMutableArray::array();
    for (uint64_t index = 0; index < m_items->count(); ++index) {
        auto* item = static_cast<NDictionary*>(m_items->rawObjectAtIndex(index));
        if (NKeychain::itemMatchesQuery(item, wanted))
            found->addObject(attributesOf(item));
    }
    if (found->count() == 0)
        return kNResultNotFound;
    outItems = found;
    return kNResultOK;
}

int32_t NKeychainItemList::findItemData(const NDictionary* query, NSmartPtr<NData>& outData) const
{
    auto wanted = NKeychain::vocabularyAttributes(query, m_tag);
    const NMutableDictionary* item = firstMatch(wanted);
    if (item == nullptr)
        return kNResultNotFound;
    auto data = item->dataForKey(kNKeychainData);
    outData = data != nullptr && data->length() > 0 ? data : nullptr;
    return kNResultOK;
}

int32_t NKeychainItemList::deleteItems(const NDictionary* query)
{
    auto wanted = NKeychain::vocabularyAttributes(query, m_tag);
    uint64_t removed = 0;
    for (uint64_t index = m_items->count(); index-- > 0;) {
        if (NKeychain::itemMatchesQuery(static_cast<NDictionary*>(m_items->rawObjectAtIndex(index)), wanted)) {
            m_items->removeObjectAtIndex(index);
            ++removed;
        }
    }
    return removed != 0 ? kNResultOK : kNResultNotFound;
}

int32_t NKeychainItemList::setItem(const NDictionary* query, const NDictionary* attributes)
{
    auto wanted = NKeychain::vocabularyAttributes(query, m_tag);
    auto given = NKeychain::vocabularyAttributes(attributes, m_tag);
    auto itemClass = given->objectForKey(kNKeychainClass);
    given->removeObjectForKey(kNKeychainClass);
    if (given->objectForKey(kNKeychainModified) == nullptr)
        given->setObject(currentDate(), kNKeychainModified);
    if (NMutableDictionary* item = firstMatch(wanted)) {
        item->addEntriesFromDictionary(given);
        return kNResultOK;
    }
    if (itemClass != nullptr && !itemClass->isEqual(kNKeychainGenericPassword))
        return kNResultFail;
    auto item = NMutableDictionary::dictionary();
    item->setObject(kNKeychainGenericPassword, kNKeychainClass);
    item->setObject(given->objectForKey(kNKeychainModified), kNKeychainCreated);
    item->addEntriesFromDictionary(given);
    m_items->addObject(item);
    return kNResultOK;
}

bool NKeychainItemList::setItems(const NArray* items)
{
    auto copies = NMutableArray::array();
    for (uint64_t index = 0; index < items->count(); ++index) {
        auto item = items->objectAtIndex(index).as<NDictionary>();
        if (item == nullptr)
            return false;
        copies->addObject(nMake<NMutableDictionary>(item));
    }
    m_items = copies;
    return true;
}

void NKeychainItemList::removeAll()
{
    m_items->removeAllObjects();
}
