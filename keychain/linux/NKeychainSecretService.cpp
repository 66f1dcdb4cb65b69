/*
 * Stores generic-password items in the default collection of the desktop's Secret Service, driving
 * libsecret's asynchronous calls to completion on the calling thread. The find, delete and set
 * methods take the mutex, build an Operation and search first; what follows works on the items
 * that search returned. An Operation owns one Calls object, so its search and all later steps draw
 * on a single time budget. Keychain attributes travel as text attributes under one schema and are
 * rebuilt into dictionaries on the way back. No items or collections are kept between operations,
 * so changes by other programs show up in the next one.
 */
#include "keychain/linux/NKeychainSecretService.h"

#include <cstdlib>
#include <libsecret/secret.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NBase64.h"
#include "CvShared/text/NString.h"

namespace {

constexpr const char kTag[] = "NKeychainSecretService";
// The name looked for on the bus before libsecret is asked for anything.
constexpr const char kBusName[] = "org.freedesktop.secrets";
constexpr const char kContentType[] = "application/octet-stream";
// "generic" keeps its class in the attribute text: "s:" and the text, or "b:" and Base64.
constexpr const char kGenericTextPrefix[] = "s:";
// Both prefixes must stay two characters long: genericValue skips exactly two to reach the
// payload.
constexpr const char kGenericDataPrefix[] = "b:";

// With SECRET_SCHEMA_NONE libsecret also stores and matches the schema name, so searches do not
// return items other programs saved under other schemas. The names here must equal the texts of
// the keychain keys that attributeTable writes. The null name ends the list.
const SecretSchema kSchema = { "org.zevolan.GenericPassword", SECRET_SCHEMA_NONE,
    {
        { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { "server", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { "desc", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { "label", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { "generic", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };

// The keychain keys kept as item attributes of the same name and text.
NString* const* textKeys()
{
    // The null entry ends the loops over this array. "generic" is not listed because its value may
    // be text or data and needs the prefix coding of genericText and genericValue.
    static NString* const keys[]
        = { kNKeychainService, kNKeychainAccount, kNKeychainServer, kNKeychainDescription, kNKeychainLabel, nullptr };
    return keys;
}

// Gives back one reference. unique_ptr does not call its deleter for null, so a failed finish call
// can be wrapped directly.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using GObjectPtr = std::unique_ptr<T, ObjectUnref>;
struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Logs and frees the error of a failed call.
void logError(const char* what, GError* error)
{
    // A finish call may return nothing and still set no error, hence the fallback text. The error
    // is freed here, so the caller must not read it afterwards.
    NLog(kTag, nullptr, kNLogDebug, "%s failed: %s", what, error != nullptr ? error->message : "no answer");
    if (error != nullptr)
        g_error_free(error);
}

// A session bus to talk to: without one GLib would try to start a bus of its own.
bool hasSessionBus()
{
    // An empty variable counts as unset and falls through to the socket check.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0')
        return true;
    // With XDG_RUNTIME_DIR=/run/user/1000 this looks for a socket at /run/user/1000/bus, the usual
    // place of the user bus. A relative directory is refused.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat status;
    return runtime != nullptr && runtime[0] == '/' && ::stat((std::string(runtime) + "/bus").c_str(), &status) == 0
        && S_ISSOCK(status.st_mode);
}

// The calls of one keychain operation. Each runs on a private main context; all share one
// deadline, after which the pending call is cancelled, and so is every later one.
class Calls {
public:
    // The time counts from construction, not from each call: with 5 seconds and a first call that
    // takes 3, the rest share the remaining 2. The source takes milliseconds, so 2.5 becomes 2500.
    explicit Calls(double seconds)
        : m_context(g_main_context_new())
        , m_cancellable(g_cancellable_new())
        , m_timer(g_timeout_source_new(guint(seconds * 1000)))
    {
        // GIO delivers an answer to the context that was the thread's default when the call
        // started, so this must precede every call. It also ties the object to one thread: the
        // destructor has to pop the context on the same one.
        g_main_context_push_thread_default(m_context);
        g_source_set_callback(m_timer, &Calls::expired, this, nullptr);
        // On the private context the timer can fire only while run() iterates it, so expired()
        // needs no locking.
        g_source_attach(m_timer, m_context);
    }
    ~Calls()
    {
        // The timer is destroyed before the queue is drained, so expired() cannot be dispatched
        // during teardown.
        dropResult();
        g_source_destroy(m_timer);
        g_source_unref(m_timer);
        // Answers still queued for this context are delivered before it goes.
        while (g_main_context_iteration(m_context, FALSE)) { }
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
        g_object_unref(m_cancellable);
    }
    // The timer and pending calls hold the address of this object, so it must stay where it was
    // built.
    Calls(const Calls&) = delete;
    Calls& operator=(const Calls&) = delete;

    // Starts a call through start(cancellable, callback, data) and waits for its answer, which
    // stays valid until the next call.
    template <class Start> GAsyncResult* run(Start start)
    {
        // Clearing the old answer is what makes the loop below wait for the new one. `start` must
        // lead to exactly one callback, or the loop would not end.
        dropResult();
        start(m_cancellable, &Calls::answered, this);
        // One iteration may dispatch the timer or some other source instead of the answer, so the
        // result is checked again each time. After a timeout the cancelled call still answers,
        // with an error, and that ends the loop.
        while (m_result == nullptr)
            g_main_context_iteration(m_context, TRUE);
        return m_result;
    }

private:
    static void answered(GObject*, GAsyncResult* result, gpointer self)
    {
        // GIO guarantees the result only during the callback; the added reference keeps it for the
        // finish call and is released by dropResult().
        static_cast<Calls*>(self)->m_result = G_ASYNC_RESULT(g_object_ref(result));
    }
    static gboolean expired(gpointer self)
    {
        auto* calls = static_cast<Calls*>(self);
        NLog(kTag, nullptr, kNLogDebug, "Secret Service call timed out");
        // This does not leave the loop in run() itself; the cancelled call does so through
        // answered(). The cancellable is never reset, so later calls end with the cancelled error
        // too.
        g_cancellable_cancel(calls->m_cancellable);
        // The timer fires once.
        return G_SOURCE_REMOVE;
    }
    void dropResult()
    {
        if (m_result != nullptr)
            g_object_unref(m_result);
        m_result = nullptr;
    }

    GMainContext* m_context;
    GCancellable* m_cancellable;
    GSource* m_timer;
    // Null while a call is pending, so it doubles as the sign that the answer has come.
    GAsyncResult* m_result = nullptr;
};

GObjectPtr<SecretService> openService(Calls& calls)
{
    GError* error = nullptr;
    auto* answer = calls.run([](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        // With no flags the service proxy is fetched without loading the collections or opening a
        // session for secrets.
        secret_service_get(SECRET_SERVICE_NONE, cancellable, callback, data);
    });
    GObjectPtr<SecretService> service(secret_service_get_finish(answer, &error));
    if (service == nullptr)
        logError("opening the Secret Service", error);
    return service;
}

// The default collection, unlocked; null (logged) when there is none or it would need a prompt.
GObjectPtr<SecretCollection> openDefaultCollection(Calls& calls)
{
    auto service = openService(calls);
    if (service == nullptr)
        return nullptr;
    GError* error = nullptr;
    auto* answer = calls.run([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        secret_collection_for_alias(
            service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, callback, data);
    });
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_finish(answer, &error));
    // Null without an error means no collection carries the default alias; the log then says "no
    // answer".
    if (collection == nullptr) {
        logError("opening the default collection", error);
        return nullptr;
    }
    if (secret_collection_get_locked(collection.get())) {
        NLog(kTag, nullptr, kNLogDebug, "the default collection is locked; unlocking it would need a prompt");
        return nullptr;
    }
    return collection;
}

// The text abc becomes "s:abc"; the two bytes 01 02 become "b:AQI=". The prefix keeps text and
// data apart even when their characters are the same.
std::string genericText(const NObject* generic)
{
    if (auto* text = queryInterfaceAs<NString>(generic))
        return kGenericTextPrefix + text->stdString();
    auto* data = queryInterfaceAs<NData>(generic);
    auto encoded = data != nullptr ? NBase64Encode(data) : nullptr;
    return encoded != nullptr ? kGenericDataPrefix + encoded->stdString() : std::string();
}

// Reverses genericText. The prefix is looked for only at the start, so "s:b:x" comes back as the
// text "b:x" and not as data. Text that does not decode as Base64 is logged and gives null.
NSmartPtr<NObject> genericValue(const char* text)
{
    const std::string value(text);
    auto rest = NString::stringWithUTF8String(value.c_str() + 2);
    if (value.rfind(kGenericTextPrefix, 0) == 0 && rest != nullptr)
        return rest;
    if (value.rfind(kGenericDataPrefix, 0) == 0 && rest != nullptr) {
        if (auto data = NBase64Decode(rest))
            return data;
    }
    NLog(kTag, nullptr, kNLogDebug, "Unknown type for 'generic' parameter, ignoring");
    return nullptr;
}

// The item attributes of the schema for the keychain attributes; the others are left out.
TablePtr attributeTable(const NDictionary* attributes)
{
    // The table frees its keys and values with g_free, so each insert needs its own g_strdup
    // copies.
    TablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    for (NString* const* key = textKeys(); *key != nullptr; ++key) {
        // A value that is not a string is left out, so in a search it does not narrow what the
        // service returns; itemMatchesQuery still sees it.
        if (auto value = attributes->objectForKeyAs<NString>(*key))
            g_hash_table_insert(table.get(), g_strdup((*key)->UTF8String()), g_strdup(value->UTF8String()));
    }
    if (auto generic = attributes->objectForKey(kNKeychainGeneric))
        g_hash_table_insert(table.get(), g_strdup("generic"), g_strdup(genericText(generic).c_str()));
    return table;
}

// The label comes from the "label" attribute, not from the item's display label. An item created
// with only a service shows the service on the desktop but reports no label here.
NSmartPtr<NDictionary> keychainAttributes(SecretItem* item)
{
    auto attributes = NMutableDictionary::dictionary();
    // The class is not stored with the item; everything under this schema is a generic password.
    attributes->setObject(kNKeychainGenericPassword, kNKeychainClass);
    TablePtr table(secret_item_get_attributes(item));
    for (NString* const* key = textKeys(); *key != nullptr; ++key) {
        const auto* value = static_cast<const char*>(g_hash_table_lookup(table.get(), (*key)->UTF8String()));
        if (value != nullptr)
            attributes->setOrRemoveObject(NString::stringWithUTF8String(value), *key);
    }
    if (const auto* generic = static_cast<const char*>(g_hash_table_lookup(table.get(), "generic")))
        attributes->setOrRemoveObject(genericValue(generic), kNKeychainGeneric);
    // The dates are the service's own, in seconds since the Unix epoch, and are not attributes a
    // search could match.
    attributes->setObject(nMake<NDate>(double(secret_item_get_created(item))), kNKeychainCreated);
    attributes->setObject(nMake<NDate>(double(secret_item_get_modified(item))), kNKeychainModified);
    return attributes;
}

// An item with its attributes as they were at the search, so callers need not read them again.
struct FoundItem {
    GObjectPtr<SecretItem> item;
    NSmartPtr<NDictionary> attributes;
};

// One keychain operation: the default collection and the items that match a query.
class Operation {
public:
    explicit Operation(double seconds)
        : m_calls(seconds)
    {
    }

    // The matching items in the collection's order: 0, kNResultNotFound, or kNResultFail when the
    // collection cannot be searched.
    int32_t search(const NDictionary* query, std::vector<FoundItem>& found)
    {
        auto wanted = NKeychain::vocabularyAttributes(query, kTag);
        // Opened before the class is looked at, so an unreachable store gives kNResultFail even
        // for a class that is not kept here. create() relies on the collection set here.
        m_collection = openDefaultCollection(m_calls);
        if (m_collection == nullptr)
            return kNResultFail;
        auto itemClass = wanted->objectForKey(kNKeychainClass);
        if (itemClass != nullptr && !itemClass->isEqual(kNKeychainGenericPassword))
            return kNResultNotFound;
        // An empty query gives an empty table, which matches every item of the schema.
        TablePtr table = attributeTable(wanted);
        GError* error = nullptr;
        auto* answer = m_calls.run([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
            // Without SECRET_SEARCH_ALL only the first match would come back. Secrets are not
            // requested; loadSecret() fetches one when it is needed.
            secret_collection_search(
                m_collection.get(), &kSchema, table.get(), SECRET_SEARCH_ALL, cancellable, callback, data);
        });
        GList* items = secret_collection_search_finish(m_collection.get(), answer, &error);
        // An empty GList is a null pointer, so only the error tells a failed search from one
        // without matches.
        if (error != nullptr) {
            logError("searching the default collection", error);
            g_list_free_full(items, g_object_unref);
            return kNResultFail;
        }
        for (GList* entry = items; entry != nullptr; entry = entry->next) {
            // Takes over the list's reference; an item that fails the match below is released at
            // the end of the round.
            GObjectPtr<SecretItem> item(SECRET_ITEM(entry->data));
            auto attributes = keychainAttributes(item.get());
            // The dates and the class of "generic" are not in the search: compared here.
            if (NKeychain::itemMatchesQuery(attributes, wanted))
                found.push_back({ std::move(item), attributes });
        }
        // Frees only the list cells, since the references now belong to the GObjectPtrs.
        g_list_free(items);
        return found.empty() ? kNResultNotFound : kNResultOK;
    }

    // The item from the search carries no secret yet: it has to be loaded before
    // secret_item_get_secret can return one.
    int32_t loadSecret(SecretItem* item, NSmartPtr<NData>& outData)
    {
        GError* error = nullptr;
        auto* answer = m_calls.run([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
            secret_item_load_secret(item, cancellable, callback, data);
        });
        if (!secret_item_load_secret_finish(item, answer, &error)) {
            logError("reading a secret", error);
            return kNResultFail;
        }
        ValuePtr value(secret_item_get_secret(item));
        if (value == nullptr)
            return kNResultFail; // a locked item hands out no secret
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        // An empty secret is a success with null data, so callers must not take null for a
        // failure.
        outData = length > 0 ? NData::dataWithBytes(bytes, length) : nullptr;
        return kNResultOK;
    }

    int32_t deleteItem(SecretItem* item)
    {
        GError* error = nullptr;
        auto* answer = m_calls.run([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
            secret_item_delete(item, cancellable, callback, data);
        });
        if (!secret_item_delete_finish(item, answer, &error)) {
            logError("deleting an item", error);
            return kNResultFail;
        }
        return kNResultOK;
    }

    // Attributes, label and secret go out as separate calls in that order. The first failure ends
    // the update, and the steps already answered stay in effect.
    int32_t update(SecretItem* item, const NDictionary* current, const NDictionary* given)
    {
        // The service replaces the whole attribute set, so the current values are carried along:
        // service a and account b, given only account c, are written as a and c.
        auto merged = nMake<NMutableDictionary>(current);
        merged->addEntriesFromDictionary(given);
        TablePtr table = attributeTable(merged);
        GError* error = nullptr;
        auto* answer = m_calls.run([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
            secret_item_set_attributes(item, &kSchema, table.get(), cancellable, callback, data);
        });
        if (!secret_item_set_attributes_finish(item, answer, &error)) {
            logError("changing item attributes", error);
            return kNResultFail;
        }
        // The display label is separate from the "label" attribute written above and changes only
        // when a label is given.
        if (auto label = given->objectForKeyAs<NString>(kNKeychainLabel)) {
            answer = m_calls.run([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
                secret_item_set_label(item, label->UTF8String(), cancellable, callback, data);
            });
            if (!secret_item_set_label_finish(item, answer, &error)) {
                logError("changing an item label", error);
                return kNResultFail;
            }
        }
        // Without data in `given` the stored secret stays as it is.
        if (auto data = given->dataForKey(kNKeychainData)) {
            ValuePtr value(secretValue(data));
            answer = m_calls.run([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user) {
                secret_item_set_secret(item, value.get(), cancellable, callback, user);
            });
            if (!secret_item_set_secret_finish(item, answer, &error)) {
                logError("changing a secret", error);
                return kNResultFail;
            }
        }
        return kNResultOK;
    }

    // Needs a search() that opened the collection. Missing data creates the item with an empty
    // secret.
    int32_t create(const NDictionary* given)
    {
        TablePtr table = attributeTable(given);
        // The item label the desktop shows: the keychain label, else what names the item.
        auto label = given->objectForKeyAs<NString>(kNKeychainLabel);
        if (label == nullptr)
            label = given->objectForKeyAs<NString>(kNKeychainService);
        if (label == nullptr)
            label = given->objectForKeyAs<NString>(kNKeychainAccount);
        ValuePtr value(secretValue(given->dataForKey(kNKeychainData)));
        GError* error = nullptr;
        auto* answer = m_calls.run([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
            // With SECRET_ITEM_CREATE_NONE an existing item with the same attributes is not
            // replaced; finding such an item first is up to setItem.
            secret_item_create(m_collection.get(), &kSchema, table.get(), label != nullptr ? label->UTF8String() : "",
                value.get(), SECRET_ITEM_CREATE_NONE, cancellable, callback, data);
        });
        GObjectPtr<SecretItem> item(secret_item_create_finish(answer, &error));
        if (item == nullptr) {
            logError("adding an item", error);
            return kNResultFail;
        }
        return kNResultOK;
    }

private:
    // The explicit length keeps zero bytes inside the secret. Null or empty data is passed as ""
    // with length 0. The caller owns the result.
    static SecretValue* secretValue(const NData* data)
    {
        const auto* bytes = data != nullptr && data->length() > 0 ? reinterpret_cast<const gchar*>(data->bytes()) : "";
        return secret_value_new(bytes, gssize(data != nullptr ? data->length() : 0), kContentType);
    }

    // Declared first so that it is destroyed last: the collection is released while the context
    // still exists.
    Calls m_calls;
    GObjectPtr<SecretCollection> m_collection;
};

// The bus daemon's answer to one of its own methods about the Secret Service's name; null on failure.
GVariant* askBus(Calls& calls, GDBusConnection* bus, const char* method, GVariant* parameters, const char* answerType)
{
    GError* error = nullptr;
    auto* answer = calls.run([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        // GDBus checks the reply against answerType and turns a mismatch into an error, so callers
        // can unpack a non-null reply without checking its type. The -1 is GDBus's default
        // timeout; the deadline of `calls` can cut it short. The caller must unref the reply.
        g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
            parameters, G_VARIANT_TYPE(answerType), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, callback, data);
    });
    GVariant* reply = g_dbus_connection_call_finish(bus, answer, &error);
    if (reply == nullptr)
        logError(method, error);
    return reply;
}

// True when the service is running now. A failed question counts as no.
bool serviceNameIsOwned(Calls& calls, GDBusConnection* bus)
{
    GVariant* reply = askBus(calls, bus, "NameHasOwner", g_variant_new("(s)", kBusName), "(b)");
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

// True when the bus can start the service on first use, which covers a desktop where it is not
// running yet.
bool serviceNameIsActivatable(Calls& calls, GDBusConnection* bus)
{
    GVariant* reply = askBus(calls, bus, "ListActivatableNames", nullptr, "(as)");
    if (reply == nullptr)
        return false;
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    bool found = false;
    const gchar* name = nullptr;
    // "&s" borrows the string from the reply, so the reply must outlive the loop.
    while (!found && g_variant_iter_next(names, "&s", &name))
        found = g_strcmp0(name, kBusName) == 0;
    g_variant_iter_free(names);
    g_variant_unref(reply);
    return found;
}

} // namespace

// Connects to nothing; each operation opens the service itself and gets this many seconds in
// total.
NKeychainSecretService::NKeychainSecretService(double timeoutSeconds)
    : m_timeoutSeconds(timeoutSeconds)
{
}

// Goes from the cheapest test to the dearest, all under one deadline. True means the default
// collection could be opened and was unlocked at that moment; later operations check again.
bool NKeychainSecretService::isAvailable(double timeoutSeconds)
{
    if (!hasSessionBus())
        return false;
    Calls calls(timeoutSeconds);
    GError* error = nullptr;
    auto* answer = calls.run([](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        g_bus_get(G_BUS_TYPE_SESSION, cancellable, callback, data);
    });
    GObjectPtr<GDBusConnection> bus(g_bus_get_finish(answer, &error));
    if (bus == nullptr) {
        logError("connecting to the session bus", error);
        return false;
    }
    // The second question is sent only when the name has no owner. With neither answer positive,
    // libsecret is not called at all.
    if (!serviceNameIsOwned(calls, bus.get()) && !serviceNameIsActivatable(calls, bus.get()))
        return false;
    return openDefaultCollection(calls) != nullptr;
}

int32_t NKeychainSecretService::findItemAttributes(const NDictionary* query, NSmartPtr<NDictionary>& outAttributes)
{
    NRecursiveLock lock(m_mutex);
    Operation operation(m_timeoutSeconds);
    std::vector<FoundItem> found;
    const int32_t result = operation.search(query, found);
    // With several matches the first in the collection's order counts. On failure the output is
    // left untouched.
    if (result == kNResultOK)
        outAttributes = found.front().attributes;
    return result;
}

int32_t NKeychainSecretService::findAllItemAttributes(const NDictionary* query, NSmartPtr<NArray>& outItems)
{
    NRecursiveLock lock(m_mutex);
    Operation operation(m_timeoutSeconds);
    std::vector<FoundItem> found;
    const int32_t result = operation.search(query, found);
    // Passing kNResultNotFound on here means that a successful call never hands out an empty
    // array.
    if (result != kNResultOK)
        return result;
    auto items = NMutableArray::array();
    for (const FoundItem& entry : found)
        items->addObject(entry.attributes);
    outItems = items;
    return kNResultOK;
}

int32_t NKeychainSecretService::findItemData(const NDictionary* query, NSmartPtr<NData>& outData)
{
    NRecursiveLock lock(m_mutex);
    Operation operation(m_timeoutSeconds);
    std::vector<FoundItem> found;
    const int32_t result = operation.search(query, found);
    // Only the first match has its secret loaded, within the time the search left over.
    return result == kNResultOK ? operation.loadSecret(found.front().item.get(), outData) : result;
}

int32_t NKeychainSecretService::deleteItems(const NDictionary* query)
{
    NRecursiveLock lock(m_mutex);
    Operation operation(m_timeoutSeconds);
    std::vector<FoundItem> found;
    int32_t result = operation.search(query, found);
    // Stops deleting at the first failure: if the second of three fails, the first is gone, the
    // third stays and the call returns kNResultFail. When nothing matched the list is empty and
    // kNResultNotFound is returned as it is.
    for (const FoundItem& entry : found) {
        if (result == kNResultOK)
            result = operation.deleteItem(entry.item.get());
    }
    return result;
}

int32_t NKeychainSecretService::setItem(const NDictionary* query, const NDictionary* attributes)
{
    NRecursiveLock lock(m_mutex);
    auto given = vocabularyAttributes(attributes, kTag);
    auto itemClass = given->objectForKey(kNKeychainClass);
    given->removeObjectForKey(kNKeychainClass);
    Operation operation(m_timeoutSeconds);
    std::vector<FoundItem> found;
    const int32_t result = operation.search(query, found);
    if (result == kNResultOK)
        return operation.update(found.front().item.get(), found.front().attributes, given);
    // Adding is only for a store that answered "no such item"; any other failure fails the call.
    if (result != kNResultNotFound || (itemClass != nullptr && !itemClass->isEqual(kNKeychainGenericPassword)))
        return kNResultFail;
    // The new item is built from `attributes` alone; a service or account that stands only in the
    // query is not copied into it.
    return operation.create(given);
}
