/*
 * Turns calls made by account or service into query and attribute dictionaries and passes them to
 * the core operations that a concrete store implements. Writes and removals return the store's
 * result code, while the look-ups reduce any failure to null. The static helpers give stores one
 * shared rule for which attributes are kept and when an item matches a query. Apart from that, the
 * path of a store that was set aside waits in a mutex-guarded global between noteStoreSetAside and
 * takeStoreSetAside.
 */
#include "keychain/NKeychain.h"

#include <mutex>
#include <string>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NNotificationCenter.h"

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

NString* const kNKeychainStoreSetAsideNotification = NSTR("NKeychainStoreSetAsideNotification");

namespace {

std::mutex gSetAsideMutex;
// Guarded by gSetAsideMutex; empty means there is nothing to tell. It holds one path, so a second
// note before the first is taken replaces it.
std::string gSetAside;

} // namespace

NSmartPtr<NKeychain> NKeychain::instance()
{
    return NClassFactory::singletonOf<NKeychain>();
}

void NKeychain::noteStoreSetAside(const NString* path)
{
    if (path == nullptr)
        return;
    {
        // The lock ends with this block, before the notification is posted. The mutex is not
        // recursive, so an observer that called takeStoreSetAside during the post would otherwise
        // block on it. The path is stored first so that such an observer finds it.
        std::lock_guard<std::mutex> lock(gSetAsideMutex);
        gSetAside = path->stdString();
    }
    NNotificationCenter::defaultCenter()->postNotificationOnMainThread(
        kNKeychainStoreSetAsideNotification, nullptr, nullptr);
}

NSmartPtr<NString> NKeychain::takeStoreSetAside()
{
    // Reading and clearing happen under one lock, so two callers cannot both receive the same
    // path.
    std::lock_guard<std::mutex> lock(gSetAsideMutex);
    if (gSetAside.empty())
        return nullptr;
    NSmartPtr<NString> path = NString::stringWithStdString(gSetAside);
    gSetAside.clear();
    return path;
}

// Builds the smallest query the convenience operations need. With kNKeychainService and "mail" it
// holds class = genericPassword and service = "mail", and so matches items of that service
// whatever their account.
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
    // Added before the query is copied into the attributes, so it both narrows the search and is
    // stored. For account "bob", only an item whose account and service are both "bob" is updated;
    // one with account "bob" and service "mail" does not match.
    query->setObject(const_cast<NString*>(account), kNKeychainService);
    auto attributes = NMutableDictionary::dictionaryWithObject(nullptr, kNKeychainData);
    attributes->addEntriesFromDictionary(query);
    attributes->setOrRemoveObject(const_cast<NData*>(data), kNKeychainData);
    return setItem(query, attributes);
}

NSmartPtr<NData> NKeychain::dataForAccount(const NString* account)
{
    NSmartPtr<NData> data;
    // No match, a store that cannot answer and an item without a secret all come out as null. A
    // caller that must tell them apart needs the result code of findItemData.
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
    // The class and service overwrite whatever the caller's dictionary held under those keys, and
    // these changes remain even when setItem fails.
    attributes->setObject(kNKeychainGenericPassword, kNKeychainClass);
    // The secret may be null, hence not the plain setObject used for the other two entries.
    attributes->setOrRemoveObject(const_cast<NData*>(data), kNKeychainData);
    attributes->setObject(const_cast<NString*>(service), kNKeychainService);
    // The query names the service alone, so an existing item is found by it even when the new
    // attributes carry a different account.
    return setItem(genericPasswordQuery(kNKeychainService, service), attributes);
}

int32_t NKeychain::removeItemsForService(const NString* service)
{
    return deleteItems(genericPasswordQuery(kNKeychainService, service));
}

int32_t NKeychain::setItemForService(const NString* service, const NDictionary* attributes, const NData* data)
{
    // Null attributes are accepted here, unlike in setDataForService: the item is then made of
    // class, service and data only.
    auto copy = attributes != nullptr ? nMake<NMutableDictionary>(attributes) : NMutableDictionary::dictionary();
    return setDataForService(service, copy, data);
}

namespace {

// Groups the keys by the check their value needs, so inVocabulary has one case for each group and
// a new text key takes only a row in kTerms.
enum class Term { Unknown, Class, Data, Text, Generic, Date };

// The vocabulary's names are nearly always the constants themselves: known by identity before their
// texts are compared (the chain of comparisons was most of the time of a set).
Term termOf(const NObject* key)
{
    static const struct {
        const NObject* name;
        Term term;
    } kTerms[] = {
        { kNKeychainClass, Term::Class },
        { kNKeychainService, Term::Text },
        { kNKeychainAccount, Term::Text },
        { kNKeychainLabel, Term::Text },
        { kNKeychainData, Term::Data },
        { kNKeychainModified, Term::Date },
        { kNKeychainCreated, Term::Date },
        { kNKeychainServer, Term::Text },
        { kNKeychainDescription, Term::Text },
        { kNKeychainGeneric, Term::Generic },
    };
    for (const auto& known : kTerms) {
        if (known.name == key)
            return known.term;
    }
    // The second pass is for keys that are equal in text but are other objects, such as ones built
    // at run time. A key that is not a string can equal none of the names.
    if (queryInterfaceAs<NString>(key) == nullptr)
        return Term::Unknown;
    for (const auto& known : kTerms) {
        if (known.name->isEqual(key))
            return known.term;
    }
    return Term::Unknown;
}

} // namespace

bool NKeychain::inVocabulary(const NObject* key, const NObject* value, const char* tag)
{
    switch (termOf(key)) {
    case Term::Class:
        // Another class is kept as given: no item of this store matches it, and none is made of it.
        if (value == nullptr || !value->isEqual(kNKeychainGenericPassword))
            NLog(tag, nullptr, kNLogDebug, "Unknown class attribute value %N", value);
        return true;
    case Term::Data:
        return queryInterfaceAs<NData>(value) != nullptr;
    case Term::Text:
        return queryInterfaceAs<NString>(value) != nullptr;
    case Term::Generic:
        if (queryInterfaceAs<NData>(value) != nullptr || queryInterfaceAs<NString>(value) != nullptr)
            return true;
        NLog(tag, nullptr, kNLogDebug, "Unknown type for 'generic' parameter, ignoring");
        return false;
    case Term::Date:
        return queryInterfaceAs<NDate>(value) != nullptr;
    case Term::Unknown:
        break;
    }
    NLog(tag, nullptr, kNLogDebug, "Unknown attribute %N", key);
    return false;
}

NSmartPtr<NMutableDictionary> NKeychain::vocabularyAttributes(const NDictionary* attributes, const char* tag)
{
    auto result = NMutableDictionary::dictionary();
    if (attributes == nullptr)
        return result;
    const NHashTable& table = attributes->table();
    // The walk's position is the entry and the bucket together: null and -1 start it, and
    // nextEntry needs both back to go on.
    int64_t bucket = -1;
    for (const NHashEntry* entry = table.nextEntry(nullptr, bucket); entry != nullptr;
         entry = table.nextEntry(entry, bucket)) {
        // An entry dropped from a query makes the query wider. If service = "mail" comes with a
        // label that is not a string, only the service is left to match on.
        if (inVocabulary(entry->key, entry->object, tag))
            result->setObject(entry->object, entry->key);
    }
    return result;
}

// All keys must agree, and an item lacking one of them does not match. A query of service = "mail"
// and account = "bob" passes over an item that has only the service. An empty query matches every
// item.
bool NKeychain::itemMatchesQuery(const NDictionary* item, const NDictionary* query)
{
    NDictionaryIterator keys(query, true);
    NSmartPtr<NObject> wanted;
    for (auto key = keys.nextKey(wanted); key != nullptr; key = keys.nextKey(wanted)) {
        // The secret is never a search condition, so a dictionary that also carries data can serve
        // as a query.
        if (key->isEqual(kNKeychainData))
            continue;
        auto value = item->objectForKey(key);
        // Strings equal only strings and data only data: a "generic" text never matches its bytes.
        if (value == nullptr || wanted == nullptr || !value->isEqual(wanted))
            return false;
    }
    return true;
}

// These two look-ups are pure virtual in MKeychainVNCStuff. Defining them here leaves a store
// derived from NKeychainSystem only the core operations to supply.
NSmartPtr<NDictionary> NKeychainSystem::internetPasswordAttributes(const NString*)
{
    return nullptr;
}

NSmartPtr<NData> NKeychainSystem::internetPasswordData(const NString*, const NString*)
{
    return nullptr;
}
