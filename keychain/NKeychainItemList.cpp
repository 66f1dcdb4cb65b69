/*
 * Matches queries against an array of mutable dictionaries and finds, changes or removes the items
 * that fit. A lookup first turns its query into a QueryMatcher; when the query names a service
 * text, only the positions listed under that text's hash are tried, otherwise the items are walked
 * from the first. Items and stamps run in parallel, place by place, so what adds, drops or
 * replaces an item must do the same to its stamp. Const lookups may rebuild the hash index, so
 * even two of them must not run at once.
 */
#include "keychain/NKeychainItemList.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NString.h"
#include "keychain/NKeychain.h"

namespace {

// The item without its secret.
NSmartPtr<NDictionary> attributesOf(const NDictionary* item)
{
    auto attributes = nMake<NMutableDictionary>(item);
    attributes->removeObjectForKey(kNKeychainData);
    return attributes;
}

// A query taken apart once for a walk over many items: its pairs within the vocabulary (as
// NKeychain::vocabularyAttributes keeps them, logging the others) with the keys' hashes computed once,
// and the class, which nearly every item shares, compared last. Matches as NKeychain::itemMatchesQuery
// does. Held in place: a query has at most one pair per name of the vocabulary.
class QueryMatcher {
public:
    QueryMatcher(const NDictionary* query, const char* tag)
    {
        // A null query leaves no pairs, and matches() then accepts every item:
        // deleteItems(nullptr) empties the list.
        if (query == nullptr)
            return;
        Pair classPair;
        int64_t bucket = -1;
        for (const NHashEntry* entry = query->table().nextEntry(nullptr, bucket); entry != nullptr;
             entry = query->table().nextEntry(entry, bucket)) {
            // A secret in the query does not narrow the match; it is skipped like a key outside
            // the vocabulary.
            if (!NKeychain::inVocabulary(entry->key, entry->object, tag) || entry->key->isEqual(kNKeychainData))
                continue;
            const Pair pair { entry->key, entry->hash, entry->object };
            if (entry->key->isEqual(kNKeychainClass))
                classPair = pair;
            else if (m_count < kMaxPairs)
                m_pairs[m_count++] = pair;
        }
        if (classPair.key != nullptr && m_count < kMaxPairs)
            m_pairs[m_count++] = classPair;
    }

    // The value wanted for a key, or null when the query does not name it.
    const NObject* wanted(const NObject* key) const
    {
        for (const Pair& pair : pairs()) {
            if (pair.key->isEqual(key))
                return pair.wanted;
        }
        return nullptr;
    }

    bool matches(const NDictionary* item) const
    {
        for (const Pair& pair : pairs()) {
            const NHashEntry* entry = item->table().find(pair.key, pair.hash);
            // Strings equal only strings and data only data: a "generic" text never matches its bytes.
            if (entry == nullptr || entry->object == nullptr || pair.wanted == nullptr
                || !entry->object->isEqual(pair.wanted))
                return false;
        }
        return true;
    }

private:
    struct Pair {
        const NObject* key = nullptr;
        uint64_t hash = 0;
        const NObject* wanted = nullptr;
    };
    std::span<const Pair> pairs() const { return { m_pairs.data(), m_count }; }

    static constexpr size_t kMaxPairs = 10;
    std::array<Pair, kMaxPairs> m_pairs;
    size_t m_count = 0;
};

} // namespace

NKeychainItemList::NKeychainItemList(const char* tag)
    : m_tag(tag)
    , m_items(NMutableArray::array())
{
}

NSmartPtr<NObject> NKeychainItemList::currentDate()
{
    // One date object per second and thread: a batch stamps many items within one.
    thread_local NSmartPtr<NDate> last;
    // Dropping the fraction makes the comparison below exact: 1700000000.2 and 1700000000.9 both
    // give 1700000000 and share one date, while 1700000001.0 makes the next.
    const double now = std::floor(NDate::currentTime() + NDate::timeIntervalBetween1970AndReferenceDate());
    if (last == nullptr || last->timeIntervalSince1970() != now)
        last = nMake<NDate>(now);
    return last;
}

// Positions must come in ascending order, as the rebuild and the append in setItem give them:
// firstMatchIndex takes the first hit as the lowest position, the one a full walk would find. An
// item whose service is missing or not text is left out, since a query for a text cannot match it.
void NKeychainItemList::indexItem(uint64_t position) const
{
    auto* item = static_cast<NDictionary*>(m_items->rawObjectAtIndex(position));
    const NHashEntry* service = item->table().find(kNKeychainService);
    if (service != nullptr && queryInterfaceAs<NString>(service->object) != nullptr)
        m_byService[service->object->hash()].push_back(position);
}

NMutableDictionary* NKeychainItemList::firstMatch(const NDictionary* query) const
{
    const uint64_t index = firstMatchIndex(query);
    return index != kNoItem ? static_cast<NMutableDictionary*>(m_items->rawObjectAtIndex(index)) : nullptr;
}

uint64_t NKeychainItemList::firstMatchIndex(const NDictionary* query) const
{
    const QueryMatcher matcher(query, m_tag);
    // Only an item with an equal service text can match a query for one, and equal texts hash alike.
    const NObject* service = matcher.wanted(kNKeychainService);
    // A service given as something other than text takes the full walk below, since the index
    // holds no such items.
    if (service != nullptr && queryInterfaceAs<NString>(service) != nullptr) {
        if (!m_indexed) {
            m_byService.clear();
            for (uint64_t index = 0; index < m_items->count(); ++index)
                indexItem(index);
            m_indexed = true;
        }
        auto candidates = m_byService.find(service->hash());
        if (candidates == m_byService.end())
            return kNoItem;
        // Equal hashes only make candidates; the matcher decides. With services A, B, A at 0, 1, 2
        // (A and B hashing apart) and an account found only at 2, the list for A is {0, 2}: 0 is
        // refused, 2 returned and 1 not read.
        for (uint64_t index : candidates->second) {
            if (matcher.matches(static_cast<NDictionary*>(m_items->rawObjectAtIndex(index))))
                return index;
        }
        return kNoItem;
    }
    for (uint64_t index = 0; index < m_items->count(); ++index) {
        if (matcher.matches(static_cast<NDictionary*>(m_items->rawObjectAtIndex(index))))
            return index;
    }
    return kNoItem;
}

int32_t NKeychainItemList::findItemAttributes(const NDictionary* query, NSmartPtr<NDictionary>& outAttributes) const
{
    const NMutableDictionary* item = firstMatch(query);
    if (item == nullptr)
        return kNResultNotFound;
    outAttributes = attributesOf(item);
    return kNResultOK;
}

int32_t NKeychainItemList::findAllItemAttributes(const NDictionary* query, NSmartPtr<NArray>& outItems) const
{
    auto found = NMutableArray::array();
    const QueryMatcher matcher(query, m_tag);
    for (uint64_t index = 0; index < m_items->count(); ++index) {
        auto* item = static_cast<NDictionary*>(m_items->rawObjectAtIndex(index));
        if (matcher.matches(item))
            found->addObject(attributesOf(item));
    }
    // No match is an error, not an empty list, and outItems keeps what it held.
    if (found->count() == 0)
        return kNResultNotFound;
    outItems = found;
    return kNResultOK;
}

int32_t NKeychainItemList::findItemData(const NDictionary* query, NSmartPtr<NData>& outData) const
{
    const NMutableDictionary* item = firstMatch(query);
    if (item == nullptr)
        return kNResultNotFound;
    auto data = item->dataForKey(kNKeychainData);
    // An item without a secret, or with an empty one, is still found: the result is OK and outData
    // null.
    outData = data != nullptr && data->length() > 0 ? data : nullptr;
    return kNResultOK;
}

int32_t NKeychainItemList::deleteItems(const NDictionary* query)
{
    uint64_t removed = 0;
    const QueryMatcher matcher(query, m_tag);
    // From the end, because a removal moves the later items down by one: with matches at 1 and 2,
    // going forward would remove 1, then look at 2 and miss the item now at 1. An empty list does
    // not enter the loop.
    for (uint64_t index = m_items->count(); index-- > 0;) {
        if (matcher.matches(static_cast<NDictionary*>(m_items->rawObjectAtIndex(index)))) {
            m_items->removeObjectAtIndex(index);
            m_stamps.erase(m_stamps.begin() + ptrdiff_t(index));
            m_indexed = false;
            ++removed;
        }
    }
    return removed != 0 ? kNResultOK : kNResultNotFound;
}

// Changes the first item that matches, or appends a new one when none does; further matches are
// left alone.
int32_t NKeychainItemList::setItem(const NDictionary* query, const NDictionary* attributes)
{
    if (const uint64_t index = firstMatchIndex(query); index != kNoItem) {
        auto* item = static_cast<NMutableDictionary*>(m_items->rawObjectAtIndex(index));
        // A new stamp on every update, even one that repeats all values: the modification date may
        // change, and a writer would otherwise reuse the old bytes.
        m_stamps[index] = m_nextStamp++;
        // The attributes within the vocabulary but the class go straight into the item.
        bool dated = false;
        if (attributes != nullptr) {
            const NHashTable& table = attributes->table();
            int64_t bucket = -1;
            for (const NHashEntry* entry = table.nextEntry(nullptr, bucket); entry != nullptr;
                 entry = table.nextEntry(entry, bucket)) {
                if (!NKeychain::inVocabulary(entry->key, entry->object, m_tag) || entry->key->isEqual(kNKeychainClass))
                    continue;
                // Noted before the equality test below: a given date that equals the stored one
                // must still keep the current date from replacing it.
                dated = dated || entry->key->isEqual(kNKeychainModified);
                // A value equal to the stored one (the same class and content) is kept: most sets
                // repeat all but the secret.
                const NHashEntry* stored = item->table().find(entry->key, entry->hash);
                if (stored != nullptr && stored->object->isEqual(entry->object))
                    continue;
                // The item now belongs under another hash, while its position is still listed
                // under the old one.
                if (entry->key->isEqual(kNKeychainService))
                    m_indexed = false;
                item->setObject(entry->object, entry->key);
            }
        }
        if (!dated)
            item->setObject(currentDate(), kNKeychainModified);
        return kNResultOK;
    }
    auto given = NKeychain::vocabularyAttributes(attributes, m_tag);
    // The class is taken out and checked apart: a missing one counts as generic password, any
    // other fails before the list is touched.
    auto itemClass = given->objectForKey(kNKeychainClass);
    given->removeObjectForKey(kNKeychainClass);
    if (given->objectForKey(kNKeychainModified) == nullptr)
        given->setObject(currentDate(), kNKeychainModified);
    if (itemClass != nullptr && !itemClass->isEqual(kNKeychainGenericPassword))
        return kNResultFail;
    auto item = NMutableDictionary::dictionary();
    item->setObject(kNKeychainGenericPassword, kNKeychainClass);
    // The pairs added next replace this one if they hold a creation date of their own; otherwise
    // both dates are the same.
    item->setObject(given->objectForKey(kNKeychainModified), kNKeychainCreated);
    item->addEntriesFromDictionary(given);
    m_items->addObject(item);
    m_stamps.push_back(m_nextStamp++);
    // Appending moves no position, so a valid index only gains the last one; a stale index is
    // rebuilt at the next lookup by service.
    if (m_indexed)
        indexItem(m_items->count() - 1);
    return kNResultOK;
}

bool NKeychainItemList::setItems(const NArray* items)
{
    // Filled completely before m_items is replaced, so a bad entry leaves the old items, stamps
    // and index in place.
    auto copies = NMutableArray::array();
    for (uint64_t index = 0; index < items->count(); ++index) {
        auto item = items->objectAtIndex(index).as<NDictionary>();
        if (item == nullptr)
            return false;
        // Mutable, because firstMatch and setItem cast stored items to NMutableDictionary.
        copies->addObject(nMake<NMutableDictionary>(item));
    }
    m_items = copies;
    m_stamps.resize(copies->count());
    for (uint64_t& stamp : m_stamps)
        stamp = m_nextStamp++;
    m_indexed = false;
    return true;
}

void NKeychainItemList::removeAll()
{
    m_items->removeAllObjects();
    // m_nextStamp runs on, so that no stamp given before comes back for another item.
    m_stamps.clear();
    m_indexed = false;
}
