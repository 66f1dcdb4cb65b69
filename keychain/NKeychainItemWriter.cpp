/*
 * Builds the binary property list in two stages. encode() turns one item into key places and a
 * block of value bytes; write() then numbers the objects, adds up an upper bound and lays
 * everything out in one buffer. The numbering is fixed: 0 is the array, then the keys in use, the
 * shared class name if there is one, and each dictionary followed by its own values. The blocks
 * hold no object numbers, so an item encoded for one list serves in the next, where its numbers
 * may differ. Items refer to m_keys by place, so the two are dropped together.
 */
#include "keychain/NKeychainItemWriter.h"

#include <cstring>
#include <string.h>
#include <string_view>
#include <typeinfo>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NPropertyListEncoding.h"
#include "CvShared/text/NString.h"
#include "keychain/NKeychain.h"

using namespace NPropertyListEncoding;

namespace {

enum class Kind : uint8_t { Other, String, Data, Date, Dictionary };

// Items whose keys go past this are written by the general writer: a store of ours has about ten.
constexpr size_t kMaxKeys = 64;

// The kinds of the few classes a list is made of, by type: asking each object for each kind walks
// its class chain every time.
class KindCache {
public:
    // The object must not be null, as typeid throws on a dereferenced null pointer. A second
    // type_info for the same class only costs another classification.
    Kind of(const NObject* object)
    {
        const std::type_info* type = &typeid(*object);
        for (const Known& known : m_known) {
            if (known.type == type)
                return known.kind;
        }
        Kind kind = Kind::Other;
        if (queryInterfaceAs<NString>(object) != nullptr)
            kind = Kind::String;
        else if (queryInterfaceAs<NData>(object) != nullptr)
            kind = Kind::Data;
        else if (queryInterfaceAs<NDate>(object) != nullptr)
            kind = Kind::Date;
        else if (queryInterfaceAs<NDictionary>(object) != nullptr)
            kind = Kind::Dictionary;
        // Places are reused in turn: the ninth type goes to 8 % 8 = 0 and drops the first, which
        // is classified again when next met.
        m_known[m_next++ % kSize] = { type, kind };
        return kind;
    }

private:
    struct Known {
        const std::type_info* type = nullptr;
        Kind kind = Kind::Other;
    };
    static constexpr size_t kSize = 8;
    Known m_known[kSize];
    size_t m_next = 0;
};

// Anything but String and Data is taken for a date, so encode() must have refused the other kinds.
// Writes without a bounds check into room counted by leafBound.
uint8_t* putObject(uint8_t* out, const NObject* object, Kind kind)
{
    if (kind == Kind::String)
        return putString(out, queryInterfaceAs<NString>(object)->view());
    if (kind == Kind::Data) {
        const NData* data = queryInterfaceAs<NData>(object);
        out = putMarker(out, 0x40, data->length());
        // An empty data may have a null pointer, which memcpy must not get even for zero bytes.
        if (data->length() != 0)
            std::memcpy(out, data->bytes(), size_t(data->length()));
        return out + data->length();
    }
    return putDate(out, queryInterfaceAs<NDate>(object)->timeIntervalSinceReferenceDate());
}

// The most bytes a leaf takes: strings are counted as UTF-16.
size_t leafBound(const NObject* object, Kind kind)
{
    if (kind == Kind::String)
        return kMarkerBound + 2 * queryInterfaceAs<NString>(object)->view().size();
    if (kind == Kind::Data)
        return kMarkerBound + size_t(queryInterfaceAs<NData>(object)->length());
    return 9;
}

// One per thread, since looking a kind up also writes to the cache.
thread_local KindCache t_kinds;

// Secrets are wiped before their memory is given back.
void wipe(std::vector<uint8_t>& bytes)
{
    if (!bytes.empty())
        ::explicit_bzero(bytes.data(), bytes.size());
    bytes.clear();
}

} // namespace

NKeychainItemWriter::~NKeychainItemWriter()
{
    forget();
}

void NKeychainItemWriter::forget()
{
    for (Item& item : m_items)
        wipe(item.values);
    m_items.clear();
    m_keys.clear();
}

bool NKeychainItemWriter::write(const NArray* items, std::vector<uint8_t>& out)
{
    NKeychainItemWriter writer;
    return writer.write(items, nullptr, out);
}

bool NKeychainItemWriter::encode(const NObject* object, Item& item)
{
    // Wiped before the resize further down, so that a block given up for a larger one holds only
    // zeros.
    wipe(item.values);
    item.stamp = 0;
    item.keyMask = 0;
    item.keys.clear();
    item.shared.clear();
    item.ends.clear();
    if (object == nullptr || t_kinds.of(object) != Kind::Dictionary)
        return false;
    struct Value {
        const NObject* object;
        Kind kind;
    };
    std::vector<Value> values;
    size_t bound = 0;
    const NHashTable& table = queryInterfaceAs<NDictionary>(object)->table();
    int64_t bucket = -1;
    for (const NHashEntry* entry = table.nextEntry(nullptr, bucket); entry != nullptr;
         entry = table.nextEntry(entry, bucket)) {
        const Kind kind = entry->object != nullptr ? t_kinds.of(entry->object) : Kind::Other;
        if (kind != Kind::String && kind != Kind::Data && kind != Kind::Date)
            return false;
        // Keys come back as the very same objects (the store's names, or a parsed list's shared
        // keys): compared by identity first.
        size_t key = 0;
        while (key < m_keys.size() && m_keys[key] != entry->key)
            ++key;
        if (key == m_keys.size()) {
            key = 0;
            while (key < m_keys.size() && !m_keys[key]->isEqual(entry->key))
                ++key;
        }
        if (key == m_keys.size()) {
            if (m_keys.size() == kMaxKeys || t_kinds.of(entry->key) != Kind::String)
                return false;
            m_keys.emplace_back(entry->key);
        }
        item.keys.push_back(uint8_t(key));
        // One bit per key place, so kMaxKeys cannot go past 64.
        item.keyMask |= uint64_t(1) << key;
        // Every item holds the class name: written once for all.
        const bool shared = kind == Kind::String && entry->object->isEqual(kNKeychainGenericPassword);
        // A shared value has a flag but no entry in ends: three pairs of which the first is the
        // class name give shared {1, 0, 0} and two ends. write() tells from the differing counts
        // that the class name is needed.
        item.shared.push_back(shared ? 1 : 0);
        if (!shared) {
            values.push_back({ entry->object, kind });
            bound += leafBound(entry->object, kind);
        }
    }
    item.values.resize(bound);
    uint8_t* const start = item.values.data();
    uint8_t* at = start;
    for (const Value& value : values) {
        at = putObject(at, value.object, value.kind);
        // Ends count from the start of the block: values of 5 and 12 bytes give {5, 17}.
        item.ends.push_back(uint32_t(at - start));
    }
    item.values.resize(size_t(at - start));
    return true;
}

// Objects in order: the array, the keys in use, then each item's dictionary followed by its values.
bool NKeychainItemWriter::write(const NArray* items, const uint64_t* stamps, std::vector<uint8_t>& out)
{
    out.clear();
    const uint64_t itemCount = items->count();
    // Items past the new count are destroyed by the resize, so their secrets are wiped first.
    for (size_t index = size_t(itemCount); index < m_items.size(); ++index)
        wipe(m_items[index].values);
    m_items.resize(size_t(itemCount));
    for (int attempt = 0;; ++attempt) {
        bool encoded = true;
        for (uint64_t index = 0; index < itemCount && encoded; ++index) {
            Item& item = m_items[size_t(index)];
            // Compared place by place: when stamps {4, 5, 6} become {4, 6}, the first item is kept
            // and the second encoded again.
            if (stamps != nullptr && item.stamp != 0 && item.stamp == stamps[index])
                continue;
            encoded = encode(items->rawObjectAtIndex(index), item);
            item.stamp = encoded && stamps != nullptr ? stamps[index] : 0;
        }
        if (encoded)
            break;
        // Keys of items long gone may fill the table: once more from nothing before giving up.
        forget();
        if (attempt == 1)
            return false;
        m_items.resize(size_t(itemCount));
    }

    uint64_t keyMask = 0;
    uint64_t objectCount = 1;
    size_t bound = 8 + kMarkerBound + kTrailerSize;
    bool shared = false;
    for (const Item& item : m_items) {
        keyMask |= item.keyMask;
        objectCount += 1 + item.ends.size();
        // Two references per pair, key and value, each counted at the widest, since the real width
        // depends on the final objectCount.
        bound += kMarkerBound + item.values.size() + 2 * item.keys.size() * 8;
        shared = shared || item.ends.size() != item.keys.size();
    }
    // The keys in use take the objects after the array, in the order of their places.
    uint64_t keyObject[kMaxKeys] = {};
    uint64_t keyCount = 0;
    for (size_t key = 0; key < m_keys.size(); ++key) {
        // m_keys may hold keys of earlier lists that no item uses now. With places 1, 2 and 4 in
        // use they become objects 1, 2 and 3; 0 is the array, so 0 in keyObject means unused.
        if ((keyMask >> key & 1) != 0) {
            keyObject[key] = 1 + keyCount++;
            bound += leafBound(m_keys[key], Kind::String);
        }
    }
    objectCount += keyCount;
    // The class name follows the keys.
    const uint64_t sharedObject = shared ? 1 + keyCount : 0;
    if (shared) {
        ++objectCount;
        bound += leafBound(kNKeychainGenericPassword, Kind::String);
    }
    const uint32_t referenceWidth = referenceSize(objectCount);
    // Room for the array's references, at most one per object, and for the offset table at up to
    // eight bytes an entry.
    bound += size_t(objectCount) * (referenceWidth + 8);
    out.resize(bound);
    std::vector<uint64_t> offsets(static_cast<size_t>(objectCount));
    uint8_t* const start = out.data();
    uint8_t* at = start;
    std::memcpy(at, "bplist00", 8);
    at += 8;

    offsets[0] = uint64_t(at - start);
    at = putMarker(at, 0xA0, itemCount);
    // With three keys and a shared class name the first item is object 5; if it has two values of
    // its own, the next is 8.
    const uint64_t firstItem = 1 + keyCount + (shared ? 1 : 0);
    uint64_t next = firstItem;
    for (const Item& item : m_items) {
        at = putBigEndian(at, next, referenceWidth);
        next += 1 + item.ends.size();
    }
    for (size_t key = 0; key < m_keys.size(); ++key) {
        if (keyObject[key] != 0) {
            offsets[size_t(keyObject[key])] = uint64_t(at - start);
            at = putString(at, queryInterfaceAs<NString>(m_keys[key])->view());
        }
    }
    if (shared) {
        offsets[size_t(sharedObject)] = uint64_t(at - start);
        at = putString(at, kNKeychainGenericPassword->view());
    }
    uint64_t object = firstItem;
    for (const Item& item : m_items) {
        const size_t count = item.keys.size();
        const size_t inlined = item.ends.size();
        offsets[size_t(object)] = uint64_t(at - start);
        at = putMarker(at, 0xD0, count);
        for (uint8_t key : item.keys)
            at = putBigEndian(at, keyObject[key], referenceWidth);
        // Own values are numbered in the order encode() wrote them: for object 5 with three keys
        // and shared {1, 0, 0} the references are 4, 6 and 7.
        uint64_t value = object + 1;
        for (uint8_t isShared : item.shared)
            at = putBigEndian(at, isShared != 0 ? sharedObject : value++, referenceWidth);
        const uint64_t valuesStart = uint64_t(at - start);
        // Each value starts where the one before ends: ends {5, 17} with the block at 200 give
        // offsets 200 and 205.
        for (size_t i = 0; i < inlined; ++i)
            offsets[size_t(object + 1 + i)] = valuesStart + (i == 0 ? 0 : item.ends[i - 1]);
        if (!item.values.empty())
            std::memcpy(at, item.values.data(), item.values.size());
        at += item.values.size();
        object += 1 + inlined;
    }

    const uint64_t tableOffset = uint64_t(at - start);
    // Every object lies before the table, so the width that holds the table's offset holds them
    // all.
    const uint32_t offsetWidth = offsetSize(tableOffset);
    for (uint64_t offset : offsets)
        at = putBigEndian(at, offset, offsetWidth);
    at = putTrailer(at, offsetWidth, referenceWidth, objectCount, tableOffset);
    out.resize(size_t(at - start));
    return true;
}
