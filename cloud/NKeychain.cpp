#include "cloud/NKeychain.h"

#include "CvShared/NArray.h"
#include "CvShared/NClassFactory.h"
#include "CvShared/NData.h"
#include "CvShared/NDate.h"
#include "CvShared/NDictionary.h"
#include "CvShared/NLogger.h"
#include "CvShared/NResult.h"
#include "CvShared/NString.h"

NString* const kNKeychainClass = NSTR("class");
NString* const kNKeychainAccount = NSTR("account");
NString* const kNKeychainService = NSTR("service");
NString* const kNKeychainServer = NSTR("server");
NString* const kNKeychainLabel = NSTR("label");
NString* const kNKeychainDescription = NSTR("desc");
NString* const kNKeychainGeneric = NSTR("generic");
NString* const kNKeychainCreated = NSTR("cdate");
NString* const kNKeychainModified = NSTR("mdate");
NString* const kNKeychainData = NSTR("data");
NString* const kNKeychainGenericPassword = NSTR("genericPassword");

NSmartPtr<NKeychain> NKeychain::instance()
{
    return NClassFactory::singletonOf<NKeychain>();
}

NSmartPtr<NMutableDictionary> NKeychain::genericPasswordQuery(NString* key, const NString* value)
{
    auto query = NMutableDictionary::dictionary();
    query->setObject(kNKeychainGenericPassword, kNKeychainClass);
    query->setObject(const_cast<NString*>(value), key);
    return query;
}

int32_t NKeychain::removeItemsForAccount(const NString* account)
{
    return deleteItems(genericPasswordQuery(kNKeychainAccount, account));
}

int32_t NKeychain::setDataForAccount(const NData* data, const NString* account)
{
    auto query = genericPasswordQuery(kNKeychainAccount, account);
    query->setObject(const_cast<NString*>(account), kNKeychainService);
    auto attributes = NMutableDictionary::dictionaryWithObject(nullptr, kNKeychainData);
    attributes->addEntriesFromDictionary(query);
    attributes->setOrRemoveObject(const_cast<NData*>(data), kNKeychainData);
    return setItem(query, attributes);
}

NSmartPtr<NData> NKeychain::dataForAccount(const NString* account)
{
    NSmartPtr<NData> data;
    return findItemData(genericPasswordQuery(kNKeychainAccount, account), data) == kNResultOK ? data : nullptr;
}

NSmartPtr<NDictionary> NKeychain::attributesForService(const NString* service)
{
    NSmartPtr<NDictionary> attributes;
    return findItemAttributes(genericPasswordQuery(kNKeychainService, service), attributes) == kNResultOK ? attributes
                                                                                                          : nullptr;
}

NSmartPtr<NData> NKeychain::dataForService(const NString* service)
{
    NSmartPtr<NData> data;
    return findItemData(genericPasswordQuery(kNKeychainService, service), data) == kNResultOK ? data : nullptr;
}

int32_t NKeychain::setDataForService(const NString* service, NMutableDictionary* attributes, const NData* data)
{
    if (attributes == nullptr)
        return kNResultInvalidArguments;
    attributes->setObject(kNKeychainGenericPassword, kNKeychainClass);
    attributes->setOrRemoveObject(const_cast<NData*>(data), kNKeychainData);
    attributes->setObject(const_cast<NString*>(service), kNKeychainService);
    return setItem(genericPasswordQuery(kNKeychainService, service), attributes);
}

int32_t NKeychain::removeItemsForService(const NString* service)
{
    return deleteItems(genericPasswordQuery(kNKeychainService, service));
}

int32_t NKeychain::setItemForService(const NString* service, const NDictionary* attributes, const NData* data)
{
    auto copy = attributes != nullptr ? nMake<NMutableDictionary>(attributes) : NMutableDictionary::dictionary();
    return setDataForService(service, copy, data);
}

NSmartPtr<NMutableDictionary> NKeychain::vocabularyAttributes(const NDictionary* attributes, const char* tag)
{
    auto result = NMutableDictionary::dictionary();
    if (attributes == nullptr)
        return result;
    NDictionaryIterator keys(attributes, true);
    NSmartPtr<NObject> value;
    for (auto key = keys.nextKey(value); key != nullptr; key = keys.nextKey(value)) {
        auto name = key.as<NString>();
        if (name == nullptr) {
            NLog(tag, nullptr, kNLogDebug, "Unknown attribute %N", key);
        } else if (name->isEqual(kNKeychainClass)) {
            // Another class is kept as given: no item of this store matches it, and none is made of it.
            if (value == nullptr || !value->isEqual(kNKeychainGenericPassword))
                NLog(tag, nullptr, kNLogDebug, "Unknown class attribute value %N", value);
            result->setObject(value, name);
        } else if (name->isEqual(kNKeychainData)) {
            if (value.as<NData>() != nullptr)
                result->setObject(value, name);
        } else if (name->isEqual(kNKeychainService) || name->isEqual(kNKeychainServer)
            || name->isEqual(kNKeychainAccount) || name->isEqual(kNKeychainDescription)
            || name->isEqual(kNKeychainLabel)) {
            if (value.as<NString>() != nullptr)
                result->setObject(value, name);
        } else if (name->isEqual(kNKeychainGeneric)) {
            if (value.as<NData>() != nullptr || value.as<NString>() != nullptr)
                result->setObject(value, name);
            else
                NLog(tag, nullptr, kNLogDebug, "Unknown type for 'generic' parameter, ignoring");
        } else if (name->isEqual(kNKeychainCreated) || name->isEqual(kNKeychainModified)) {
            if (value.as<NDate>() != nullptr)
                result->setObject(value, name);
        } else {
            NLog(tag, nullptr, kNLogDebug, "Unknown attribute %N", name);
        }
    }
    return result;
}

bool NKeychain::itemMatchesQuery(const NDictionary* item, const NDictionary* query)
{
    NDictionaryIterator keys(query, true);
    NSmartPtr<NObject> wanted;
    for (auto key = keys.nextKey(wanted); key != nullptr; key = keys.nextKey(wanted)) {
        if (key->isEqual(kNKeychainData))
            continue;
        auto value = item->objectForKey(key);
        // Strings equal only strings and data only data: a "generic" text never matches its bytes.
        if (value == nullptr || wanted == nullptr || !value->isEqual(wanted))
            return false;
    }
    return true;
}

NSmartPtr<NDictionary> NKeychainSystem::internetPasswordAttributes(const NString*)
{
    return nullptr;
}

NSmartPtr<NData> NKeychainSystem::internetPasswordData(const NString*, const NString*)
{
    return nullptr;
}
