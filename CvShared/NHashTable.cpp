#include "CvShared/NHashTable.h"

#include "CvShared/NArray.h"

#include <cstdlib>
#include <utility>

NHashTable::NHashTable()
    : m_buckets(kNVectorPowerOfTwo)
{
    setUp();
}

NHashTable::~NHashTable()
{
    freeEntries();
}

void NHashTable::setUp()
{
    if (!m_buckets.setCount(kInitialBuckets))
        std::abort();
    NZeroMemory(m_buckets.items, kInitialBuckets * sizeof(NHashEntry*));
    m_bucketCount = kInitialBuckets;
    m_count = 0;
    m_loadFactor = kLoadFactor;
}

void NHashTable::freeEntries()
{
    for (uint64_t b = 0; b < m_bucketCount; ++b) {
        for (NHashEntry* entry = m_buckets.items[b]; entry != nullptr;) {
            NHashEntry* next = entry->next;
            entry->key->release();
            nRelease(entry->object);
            delete entry;
            entry = next;
        }
        m_buckets.items[b] = nullptr;
    }
    m_count = 0;
}

NHashEntry* NHashTable::find(const NObject* key) const
{
    if (m_bucketCount == 0)
        return nullptr;
    uint64_t hash = key->hash();
    for (NHashEntry* entry = m_buckets.items[bucketOf(hash)]; entry != nullptr; entry = entry->next) {
        if (entry->hash == hash && (entry->key == key || entry->key->isEqual(key)))
            return entry;
    }
    return nullptr;
}

void NHashTable::insert(NObject* key, NObject* object, bool replaceKey)
{
    uint64_t hash = key->hash();
    NHashEntry** link = &m_buckets.items[bucketOf(hash)];
    for (; *link != nullptr; link = &(*link)->next) {
        NHashEntry* entry = *link;
        if (entry->hash == hash && (entry->key == key || entry->key->isEqual(key))) {
            nRetain(object);
            NObject* oldObject = std::exchange(entry->object, object);
            if (replaceKey) {
                key->retain();
                std::exchange(entry->key, key)->release();
            }
            nRelease(oldObject);
            return;
        }
    }
    key->retain();
    nRetain(object);
    *link = new NHashEntry { nullptr, hash, key, object };
    ++m_count;
    if (m_count > (m_loadFactor * m_bucketCount) / 100)
        rehash(m_bucketCount * 2);
}

bool NHashTable::remove(const NObject* key)
{
    if (m_bucketCount == 0)
        return false;
    uint64_t hash = key->hash();
    for (NHashEntry** link = &m_buckets.items[bucketOf(hash)]; *link != nullptr; link = &(*link)->next) {
        NHashEntry* entry = *link;
        if (entry->hash == hash && (entry->key == key || entry->key->isEqual(key))) {
            *link = entry->next;
            --m_count;
            // Released after unlinking: a destructor that looks at the table sees it whole.
            entry->key->release();
            nRelease(entry->object);
            delete entry;
            return true;
        }
    }
    return false;
}

void NHashTable::removeAll()
{
    // Detach the old table first, so releases that look at this one see it empty.
    NHashEntry* detached = nullptr;
    for (uint64_t b = 0; b < m_bucketCount; ++b) {
        for (NHashEntry* entry = m_buckets.items[b]; entry != nullptr;) {
            NHashEntry* next = entry->next;
            entry->next = detached;
            detached = entry;
            entry = next;
        }
    }
    m_buckets.setCount(0);
    m_buckets.flags = kNVectorPowerOfTwo;
    setUp();
    while (detached != nullptr) {
        NHashEntry* next = detached->next;
        detached->key->release();
        nRelease(detached->object);
        delete detached;
        detached = next;
    }
}

void NHashTable::rehash(uint64_t buckets)
{
    NVector<NHashEntry*> fresh(kNVectorPowerOfTwo);
    if (!fresh.setCount(buckets))
        return; // the table keeps working, only with longer chains
    NZeroMemory(fresh.items, buckets * sizeof(NHashEntry*));
    for (uint64_t b = 0; b < m_bucketCount; ++b) {
        for (NHashEntry* entry = m_buckets.items[b]; entry != nullptr;) {
            NHashEntry* next = entry->next;
            NHashEntry*& head = fresh.items[entry->hash & (buckets - 1)];
            entry->next = head;
            head = entry;
            entry = next;
        }
    }
    std::swap(m_buckets.items, fresh.items);
    std::swap(m_buckets.capacity, fresh.capacity);
    std::swap(m_buckets.count, fresh.count);
    m_bucketCount = buckets;
}

NHashEntry* NHashTable::nextEntry(const NHashEntry* entry, int64_t& bucketIndex) const
{
    if (entry != nullptr && entry->next != nullptr)
        return entry->next;
    for (int64_t b = bucketIndex + 1; b < int64_t(m_bucketCount); ++b) {
        if (m_buckets.items[b] != nullptr) {
            bucketIndex = b;
            return m_buckets.items[b];
        }
    }
    bucketIndex = int64_t(m_bucketCount);
    return nullptr;
}

uint64_t NHashTable::keyHashSum() const
{
    uint64_t sum = 0;
    for (uint64_t b = 0; b < m_bucketCount; ++b) {
        for (const NHashEntry* entry = m_buckets.items[b]; entry != nullptr; entry = entry->next)
            sum ^= entry->hash;
    }
    return sum;
}

void NHashTable::appendKeysTo(NMutableArray* array) const
{
    int64_t bucket = -1;
    for (const NHashEntry* entry = nextEntry(nullptr, bucket); entry != nullptr; entry = nextEntry(entry, bucket))
        array->addObject(entry->key);
}
