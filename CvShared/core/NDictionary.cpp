/*
 * Implements the maps as a thin layer over the hash table in m_table, which does the hashing,
 * matching and storage. Lookups find an entry and return its object as a strong reference, or view
 * it as the wanted class first. Walks share one cursor form: an entry pointer and a bucket index,
 * starting at null and -1, which nextEntry moves forward until it returns null. Entries are
 * borrowed from the table, so a dictionary must stay unchanged during a walk. The iterator keeps
 * its dictionary alive but does not guard against changes.
 */
#include "CvShared/core/NDictionary.h"

#include "CvShared/core/NArray.h"
#include "CvShared/core/NContainerEquality.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NNumber.h"

// A null source gives an empty dictionary. The pairs are read from the source's table directly, so
// overridden lookup methods of a subclass play no part.
NDictionary::NDictionary(const NDictionary* source)
{
    if (source == nullptr)
        return;
    const NHashTable& other = source->m_table;
    int64_t bucket = -1;
    for (const NHashEntry* entry = other.nextEntry(nullptr, bucket); entry != nullptr;
         entry = other.nextEntry(entry, bucket))
        m_table.insert(entry->key, entry->object, false);
}

// The object comes first here, while the table's insert takes the key first. Both are NObject
// pointers, so swapped arguments would compile without a warning.
NDictionary::NDictionary(NObject* object, NObject* key)
{
    m_table.insert(key, object, false);
}

// When a key repeats, the later object wins and the first key stays: keys a, b, a with objects 1,
// 2, 3 give a = 3 and b = 2, so count() is 2.
NDictionary::NDictionary(NObject* const* keys, uint64_t count, NObject* const* objects)
{
    for (uint64_t i = 0; i < count; ++i)
        m_table.insert(keys[i], objects[i], false);
}

// Each given hash must be the one lookups will compute for that key, or the entry cannot be found
// again. The caller gives up its references to the keys and objects and must afterwards release
// what lands in unkept.
NDictionary::NDictionary(Adopt, NObject* const* keys, const uint64_t* hashes, uint64_t count,
    NObject* const* objects, std::vector<NObject*>& unkept)
    : m_table(count)
{
    for (uint64_t i = 0; i < count; ++i) {
        auto [key, object] = m_table.insertAdopting(keys[i], hashes[i], objects[i]);
        // A null key means both references were kept. For a repeated key a with objects 1 and then
        // 3, the second a and the replaced 1 go to unkept. The replaced object is tested
        // separately because an entry may hold a null object.
        if (key != nullptr) {
            unkept.push_back(key);
            if (object != nullptr)
                unkept.push_back(object);
        }
    }
}

NSmartPtr<NDictionary> NDictionary::dictionaryWithObject(NObject* object, NObject* key)
{
    return nMake<NDictionary>(object, key);
}

// The key array sets the number of pairs, so surplus objects are ignored. Null or empty keys give
// an empty dictionary, and the object array is then not touched.
NSmartPtr<NDictionary> NDictionary::dictionaryWithObjectsForKeys(const NArray* objects, const NArray* keys)
{
    NSmartPtr<NDictionary> dictionary = nMake<NDictionary>();
    uint64_t n = keys != nullptr ? keys->count() : 0;
    for (uint64_t i = 0; i < n; ++i)
        dictionary->m_table.insert(keys->rawObjectAtIndex(i), objects->rawObjectAtIndex(i), false);
    return dictionary;
}

bool NDictionary::isEqual(const NObject* other) const
{
    if (other == this)
        return true;
    const NDictionary* dictionary = queryInterfaceAs<NDictionary>(other);
    // With equal counts, finding every key of one side in the other is enough: there is no room
    // left for an extra key, so the walk runs in one direction only.
    if (dictionary == nullptr || dictionary->count() != count())
        return false;
    return NCompareContainers(this, dictionary, [](const NObject* a, const NObject* b) {
        const NHashTable& mine = static_cast<const NDictionary*>(a)->m_table;
        const NHashTable& theirs = static_cast<const NDictionary*>(b)->m_table;
        int64_t bucket = -1;
        for (const NHashEntry* entry = mine.nextEntry(nullptr, bucket); entry != nullptr;
             entry = mine.nextEntry(entry, bucket)) {
            // Borrowed, not retained: a retain would make every value look held more than once.
            const NHashEntry* match = theirs.find(entry->key);
            // An entry with a null object matches nothing, so a dictionary holding one equals only
            // itself, through the pointer test above.
            if (match == nullptr || match->object == nullptr)
                return false;
            if (entry->object == nullptr || !entry->object->isEqual(match->object))
                return false;
        }
        return true;
    });
}

// Objects are left out, so dictionaries with the same keys and different objects share a hash and
// isEqual has to tell them apart. Adding or removing a key changes the hash of a mutable
// dictionary, so one that itself serves as a key must not change.
uint64_t NDictionary::hash() const
{
    // Equal dictionaries can list their entries in different orders, so the hash may not
    // depend on the order: it folds the stored key hashes of every entry (no calls out).
    return m_table.keyHashSum() ^ count();
}

NSmartPtr<NString> NDictionary::description() const
{
    NSmartPtr<NMutableString> text = NMutableString::string();
    text->appendUTF8CString("{\n");
    int64_t bucket = -1;
    bool first = true;
    for (const NHashEntry* entry = m_table.nextEntry(nullptr, bucket); entry != nullptr;
         entry = m_table.nextEntry(entry, bucket)) {
        if (!first)
            text->appendUTF8CString(", \n");
        first = false;
        text->appendCFormat("  %N: %N", entry->key, entry->object);
    }
    text->appendUTF8CString("}\n");
    return text;
}

// Makes a new, fixed dictionary even when called on an NMutableDictionary, so later changes to the
// original's entries do not show in the copy.
NSmartPtr<NObject> NDictionary::copy() const
{
    return nMake<NDictionary>(this);
}

NSmartPtr<NObject> NDictionary::mutableCopy() const
{
    return nMake<NMutableDictionary>(this);
}

NSmartPtr<NMutableArray> NDictionary::allKeys() const
{
    NSmartPtr<NMutableArray> keys = NMutableArray::array();
    m_table.appendKeysTo(keys);
    return keys;
}

// The list can be shorter than allKeys() when entries hold null objects, so do not pair the two by
// index.
NSmartPtr<NMutableArray> NDictionary::allValues() const
{
    NSmartPtr<NMutableArray> values = NMutableArray::array();
    int64_t bucket = -1;
    for (const NHashEntry* entry = m_table.nextEntry(nullptr, bucket); entry != nullptr;
         entry = m_table.nextEntry(entry, bucket)) {
        // An array holds objects only: an entry stored with a null object has no value to list.
        if (entry->object != nullptr)
            values->addObject(entry->object);
    }
    return values;
}

NSmartPtr<NEnumerator> NDictionary::keyEnumerator() const
{
    return nMake<NDictionaryEnumerator>(this, true);
}

NSmartPtr<NEnumerator> NDictionary::objectEnumerator() const
{
    return nMake<NDictionaryEnumerator>(this, false);
}

NSmartPtr<NObject> NDictionary::objectForKey(const NObject* key) const
{
    const NHashEntry* entry = m_table.find(key);
    // Null stands both for a missing key and for an entry stored with a null object.
    return entry != nullptr ? entry->object : nullptr;
}

bool NDictionary::boolForKey(const NObject* key) const
{
    const NHashEntry* entry = m_table.find(key);
    const NNumber* number = entry != nullptr ? queryInterfaceAs<NNumber>(entry->object) : nullptr;
    // A floating-point number never reads as true here, whatever its value.
    return number != nullptr && !number->isFloatingPoint() && number->boolValue();
}

int32_t NDictionary::intForKey(const NObject* key) const
{
    const NHashEntry* entry = m_table.find(key);
    const NNumber* number = entry != nullptr ? queryInterfaceAs<NNumber>(entry->object) : nullptr;
    // A missing key, an object that is not a number and a stored zero all read as 0; use
    // numberForKey to tell them apart.
    return number != nullptr ? number->intValue() : 0;
}

int64_t NDictionary::integerForKey(const NObject* key) const
{
    // Goes through the virtual int64ForKey, so a subclass that overrides that one changes this
    // getter too.
    return int64ForKey(key);
}

int64_t NDictionary::int64ForKey(const NObject* key) const
{
    const NHashEntry* entry = m_table.find(key);
    const NNumber* number = entry != nullptr ? queryInterfaceAs<NNumber>(entry->object) : nullptr;
    return number != nullptr ? number->int64Value() : 0;
}

NSmartPtr<NString> NDictionary::stringForKey(const NObject* key) const
{
    return objectForKeyAs<NString>(key);
}

NSmartPtr<NNumber> NDictionary::numberForKey(const NObject* key) const
{
    return objectForKeyAs<NNumber>(key);
}

NSmartPtr<NString> NDictionary::stringObjectForKey(const NObject* key) const
{
    return objectForKeyAs<NString>(key);
}

NSmartPtr<NNumber> NDictionary::numberObjectForKey(const NObject* key) const
{
    return objectForKeyAs<NNumber>(key);
}

NSmartPtr<NArray> NDictionary::arrayForKey(const NObject* key) const
{
    return objectForKeyAs<NArray>(key);
}

NSmartPtr<NMutableArray> NDictionary::mutableArrayForKey(const NObject* key) const
{
    // This is the stored array itself, so changes made through the result show in the dictionary.
    return objectForKeyAs<NMutableArray>(key);
}

NSmartPtr<NDictionary> NDictionary::dictionaryForKey(const NObject* key) const
{
    return objectForKeyAs<NDictionary>(key);
}

NSmartPtr<NData> NDictionary::dataForKey(const NObject* key) const
{
    return objectForKeyAs<NData>(key);
}

NSmartPtr<NDate> NDictionary::dateForKey(const NObject* key) const
{
    return objectForKeyAs<NDate>(key);
}

// ---- NMutableDictionary

NSmartPtr<NMutableDictionary> NMutableDictionary::dictionary()
{
    return nMake<NMutableDictionary>();
}

NSmartPtr<NMutableDictionary> NMutableDictionary::dictionaryWithObject(NObject* object, NObject* key)
{
    return nMake<NMutableDictionary>(object, key);
}

void NMutableDictionary::setOrRemoveObject(NObject* object, NObject* key)
{
    // Passing the null on to setObject would leave the key in place, still counted.
    if (object != nullptr)
        setObject(object, key);
    else
        removeObjectForKey(key);
}

void NMutableDictionary::setBool(bool value, NObject* key)
{
    // The temporary reference ends with this statement; the number lives on through the one the
    // table takes.
    setObject(NNumber::numberWithBool(value), key);
}

void NMutableDictionary::setInt64(int64_t value, NObject* key)
{
    setObject(NNumber::numberWithInt64(value), key);
}

void NMutableDictionary::addEntriesFromDictionary(const NDictionary* other)
{
    // Adding a dictionary to itself would insert into the table being walked, and could change
    // nothing, so it is skipped.
    if (other == nullptr || other == this)
        return;
    const NHashTable& table = other->table();
    int64_t bucket = -1;
    // Keys already here get the other dictionary's object, and entries with a null object are
    // carried over as such.
    for (const NHashEntry* entry = table.nextEntry(nullptr, bucket); entry != nullptr;
         entry = table.nextEntry(entry, bucket))
        setObject(entry->object, entry->key);
}

// ---- iteration

NDictionaryIterator::NDictionaryIterator(const NDictionary* dictionary, bool keys)
    : m_dictionary(const_cast<NDictionary*>(dictionary))
    , m_keys(keys)
    , m_table(dictionary != nullptr ? &dictionary->table() : nullptr)
{
}

const NHashEntry* NDictionaryIterator::step()
{
    if (m_table == nullptr)
        return nullptr;
    // A null entry means either not started, with the index at -1, or finished, with the index at
    // the bucket count or beyond. This test keeps calls after the end returning null instead of
    // asking the table to go on.
    if (m_entry == nullptr && m_bucketIndex >= int64_t(m_table->bucketCount()))
        return nullptr;
    m_entry = m_table->nextEntry(m_entry, m_bucketIndex);
    return m_entry;
}

NSmartPtr<NObject> NDictionaryIterator::next()
{
    const NHashEntry* entry = step();
    if (entry == nullptr)
        return nullptr;
    return m_keys ? entry->key : entry->object;
}

// The returned key alone marks the end: a null object beside a non-null key is an entry stored
// with a null object.
NSmartPtr<NObject> NDictionaryIterator::nextKey(NSmartPtr<NObject>& object)
{
    const NHashEntry* entry = step();
    if (entry == nullptr) {
        // Cleared so the caller does not go on holding the object of the previous step.
        object = nullptr;
        return nullptr;
    }
    object = entry->object;
    return entry->key;
}
