#include "CvShared/core/NSet.h"

#include "CvShared/core/NArray.h"
#include "CvShared/core/NContainerEquality.h"

NSet::NSet(NObject* object)
{
    m_table.insert(object, nullptr, true);
}

NSet::NSet(const NSet* source)
{
    if (source == nullptr)
        return;
    const NHashTable& other = source->m_table;
    int64_t bucket = -1;
    for (const NHashEntry* entry = other.nextEntry(nullptr, bucket); entry != nullptr;
         entry = other.nextEntry(entry, bucket))
        m_table.insert(entry->key, nullptr, true);
}

NSet::NSet(const NSmartPtr<NObject>* objects, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i) {
        if (objects[i] != nullptr)
            m_table.insert(objects[i], nullptr, true);
    }
}

NSmartPtr<NSet> NSet::setWithObject(NObject* object)
{
    return nMake<NSet>(object);
}

bool NSet::isEqual(const NObject* other) const
{
    if (other == this)
        return true;
    const NSet* set = queryInterfaceAs<NSet>(other);
    if (set == nullptr || set->count() != count())
        return false;
    return NCompareContainers(this, set, [](const NObject* a, const NObject* b) {
        const NHashTable& mine = static_cast<const NSet*>(a)->m_table;
        const NHashTable& theirs = static_cast<const NSet*>(b)->m_table;
        int64_t bucket = -1;
        for (const NHashEntry* entry = mine.nextEntry(nullptr, bucket); entry != nullptr;
             entry = mine.nextEntry(entry, bucket)) {
            // The lookup already compares with isEqual; comparing the member found once more
            // would double the work at every level of nested sets.
            if (theirs.find(entry->key) == nullptr)
                return false;
        }
        return true;
    });
}

uint64_t NSet::hash() const
{
    // Independent of the iteration order, which differs between equal sets.
    return m_table.keyHashSum();
}

NSmartPtr<NString> NSet::description() const
{
    NSmartPtr<NMutableString> text = NMutableString::string();
    text->appendUTF8CString("{s: ");
    int64_t bucket = -1;
    for (const NHashEntry* entry = m_table.nextEntry(nullptr, bucket); entry != nullptr;
         entry = m_table.nextEntry(entry, bucket)) {
        text->appendString(entry->key->description());
        text->appendCharacter(u' ');
    }
    text->appendCharacter(u'}');
    return text;
}

NSmartPtr<NObject> NSet::copy() const
{
    return nMake<NSet>(this);
}

NSmartPtr<NObject> NSet::mutableCopy() const
{
    return nMake<NMutableSet>(this);
}

NSmartPtr<NMutableArray> NSet::allObjects() const
{
    NSmartPtr<NMutableArray> objects = NMutableArray::array();
    m_table.appendKeysTo(objects);
    return objects;
}

NSmartPtr<NEnumerator> NSet::objectEnumerator() const
{
    return nMake<NSetEnumerator>(this);
}

NSmartPtr<NObject> NSet::member(const NObject* object) const
{
    const NHashEntry* entry = m_table.find(object);
    return entry != nullptr ? entry->key : nullptr;
}

NSmartPtr<NMutableSet> NMutableSet::set()
{
    return nMake<NMutableSet>();
}

void NMutableSet::unionSet(const NSet* other)
{
    if (other == nullptr || other == this)
        return;
    const NHashTable& table = other->table();
    int64_t bucket = -1;
    for (const NHashEntry* entry = table.nextEntry(nullptr, bucket); entry != nullptr;
         entry = table.nextEntry(entry, bucket))
        addObject(entry->key);
}

void NMutableSet::addObjectsFromArray(const NArray* array)
{
    if (array == nullptr)
        return;
    uint64_t n = array->count();
    for (uint64_t i = 0; i < n; ++i)
        addObject(array->rawObjectAtIndex(i));
}

NSmartPtr<NObject> NSetEnumerator::nextObject()
{
    if (m_done)
        return nullptr;
    m_entry = m_set->table().nextEntry(m_entry, m_bucketIndex);
    if (m_entry == nullptr) {
        m_done = true;
        return nullptr;
    }
    return m_entry->key;
}
