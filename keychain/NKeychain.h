// The credential store: generic-password items found by their service or account text, each
// holding one secret byte string and a few descriptive attributes. Callers see this abstract
// class and its attribute vocabulary; the stores behind it supply five core operations.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

// Keys of the attribute dictionaries that queries, attribute sets and results are made of.
extern NString* const kNKeychainClass; // NString, only kNKeychainGenericPassword
extern NString* const kNKeychainAccount; // NString
extern NString* const kNKeychainService; // NString
extern NString* const kNKeychainServer; // NString
extern NString* const kNKeychainLabel; // NString
extern NString* const kNKeychainDescription; // NString ("desc")
extern NString* const kNKeychainGeneric; // NData or NString, kept as given
extern NString* const kNKeychainCreated; // NDate ("cdate")
extern NString* const kNKeychainModified; // NDate ("mdate")
extern NString* const kNKeychainData; // NData: the secret
extern NString* const kNKeychainGenericPassword;
// Posted on the main thread when a damaged store was moved aside for a new one.
extern NString* const kNKeychainStoreSetAsideNotification;

// Internet-password look-ups for VNC computers. The stores here keep no internet passwords, so
// they answer null.
class MKeychainVNCStuff : public virtual MObject {
    N_CLASS_NAME(MKeychainVNCStuff)
public:
    virtual NSmartPtr<NDictionary> internetPasswordAttributes(const NString* server) = 0;
    virtual NSmartPtr<NData> internetPasswordData(const NString* account, const NString* server) = 0;
};

class NKeychain : public NObject {
    N_CLASS_NAME(NKeychain)
public:
    N_QUERY_INTERFACE(NObject)

    // The process-wide keychain (the registry's singleton for "NKeychain"), or null.
    static NSmartPtr<NKeychain> instance();

    // Where a store found damaged was moved aside: noted by the store, given once to whoever tells
    // the user (null when there is nothing to tell).
    static void noteStoreSetAside(const NString* path);
    static NSmartPtr<NString> takeStoreSetAside();
    // Reads the store now, so that damage is found (and told) before the first password is needed.
    virtual void checkStore() { }

    // Convenience operations: an account or a service becomes a query of class generic password.
    virtual int32_t removeItemsForAccount(const NString* account);
    // The account is also written as the item's service.
    virtual int32_t setDataForAccount(const NData* data, const NString* account);
    virtual NSmartPtr<NData> dataForAccount(const NString* account);
    virtual NSmartPtr<NDictionary> attributesForService(const NString* service);
    virtual NSmartPtr<NData> dataForService(const NString* service);
    // Sets "class", "service" and (when given) "data" in the caller's dictionary, which keeps them.
    virtual int32_t setDataForService(const NString* service, NMutableDictionary* attributes, const NData* data);
    virtual int32_t removeItemsForService(const NString* service);

    // Core operations: 0 on success, kNResultNotFound when no item matches, kNResultFail when
    // the store cannot answer. Out values are replaced only on success.
    // The attributes of the first matching item, without its secret.
    virtual int32_t findItemAttributes(const NDictionary* query, NSmartPtr<NDictionary>& outAttributes) = 0;
    // The attributes of every matching item, in the store's order.
    virtual int32_t findAllItemAttributes(const NDictionary* query, NSmartPtr<NArray>& outItems) = 0;
    // The secret of the first matching item; null (with 0) when that item has no or empty data.
    virtual int32_t findItemData(const NDictionary* query, NSmartPtr<NData>& outData) = 0;
    // Removes every matching item.
    virtual int32_t deleteItems(const NDictionary* query) = 0;
    // Updates the first item the query finds with the attributes (secret included), or adds an
    // item made of the attributes when the store answers that none matches.
    virtual int32_t setItem(const NDictionary* query, const NDictionary* attributes) = 0;

    // Changes between the two calls reach stored files in one write at endBatch, which reports
    // whether that write succeeded. Stores without files have nothing to gather.
    virtual int32_t beginBatch() { return 0; }
    virtual int32_t endBatch() { return 0; }

    // The names other parts of the system use for the convenience operations.
    NSmartPtr<NData> passwordForAccount(const NString* account) { return dataForAccount(account); }
    // Works on a copy: the caller's attributes stay as they were.
    int32_t setItemForService(const NString* service, const NDictionary* attributes, const NData* data);
    int32_t removeItemForService(const NString* service) { return removeItemsForService(service); }
    int32_t removeItemWithAccount(const NString* account) { return removeItemsForAccount(account); }

    // The attributes within the vocabulary, each of its own value class; every other entry is
    // dropped with a debug log under the tag. A null dictionary gives an empty one.
    static NSmartPtr<NMutableDictionary> vocabularyAttributes(const NDictionary* attributes, const char* tag);
    // Whether vocabularyAttributes keeps the entry; what it drops is logged the same way.
    static bool inVocabulary(const NObject* key, const NObject* value, const char* tag);
    // Whether every key of the (vocabulary) query but "data" has an equal value in the item.
    static bool itemMatchesQuery(const NDictionary* item, const NDictionary* query);

protected:
    static NSmartPtr<NMutableDictionary> genericPasswordQuery(NString* key, const NString* value);
};

// The stores that stand for the system keychain on this platform; they keep no internet
// passwords, so the VNC look-ups answer null.
class NKeychainSystem : public NKeychain, public MKeychainVNCStuff {
    N_CLASS_NAME(NKeychainSystem)
public:
    N_QUERY_INTERFACE(NKeychain, MKeychainVNCStuff)

    NSmartPtr<NDictionary> internetPasswordAttributes(const NString* server) override;
    NSmartPtr<NData> internetPasswordData(const NString* account, const NString* server) override;
};
