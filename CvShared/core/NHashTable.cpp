#include "CvShared/core/NHashTable.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NReleaseContained.h"

NHashTable::NHashTable()
    : m_buckets(kNVectorPowerOfTwo)
{
    setUp();
}

NHashTable::NHashTable(uint64_t expectedEntries)
    : m_buckets(kNVectorPowerOfTwo | kNVectorNeverShrink)
{
    uint64_t buckets = kInitialBuckets;
    while (buckets < (uint64_t(1) << 40) && expectedEntries > (kLoadFactor * buckets) / 100)
        buckets *= 2;
    // Both are only room: if it cannot be had, the table grows as usual. Blocks stay at most 4096 entries, as
    // when the table grows by itself.
    m_buckets.reserve(buckets);
    setUp();
    if (expectedEntries != 0)
        addBlock(std::min<uint64_t>(expectedEntries, kMaxBlockEntries));
}

NHashTable::~NHashTable()
{
    freeEntries();
    freeBlocks(m_lastBlock);
}

NHashEntry* NHashTable::newEntry(uint64_t hash, NObject* key, NObject* object)
{
    NHashEntry* entry = m_freeEntries;
    if (entry != nullptr) {
        m_freeEntries = entry->next;
    } else {
        if (m_lastBlock == nullptr || m_lastBlock->used == m_lastBlock->capacity) {
            const uint64_t capacity = m_lastBlock == nullptr ? 8 : std::min<uint64_t>(m_lastBlock->capacity * 2, kMaxBlockEntries);
            if (!addBlock(capacity))
                std::abort(); // as a failed operator new
        }
        entry = m_lastBlock->entries() + m_lastBlock->used++;
    }
    *entry = NHashEntry { nullptr, hash, key, object };
    return entry;
}

bool NHashTable::addBlock(uint64_t capacity)
{
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + capacity * sizeof(NHashEntry)));
    if (block == nullptr)
        return false;
    *block = Block { m_lastBlock, capacity, 0 };
    m_lastBlock = block;
    return true;
}

void NHashTable::recycle(NHashEntry* entry)
{
    entry->key = nullptr;
    entry->object = nullptr;
    entry->next = m_freeEntries;
    m_freeEntries = entry;
}

void NHashTable::freeBlocks(Block* last)
{
    while (last != nullptr)
        std::free(std::exchange(last, last->previous));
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

// Block by block: the entries lie together, so this walks memory in order rather than chain by chain.
void NHashTable::freeEntries()
{
    for (Block* block = m_lastBlock; block != nullptr; block = block->previous) {
        for (uint64_t i = 0; i < block->used; ++i) {
            NHashEntry& entry = block->entries()[i];
            if (entry.key == nullptr)
                continue; // on the free list
            NReleaseContained(entry.key);
            NReleaseContained(entry.object);
        }
    }
    for (uint64_t b = 0; b < m_bucketCount; ++b)
        m_buckets.items[b] = nullptr;
    m_count = 0;
}

NHashEntry* NHashTable::find(const NObject* key) const
{
    return m_bucketCount == 0 ? nullptr : find(key, key->hash());
}

NHashEntry* NHashTable::find(const NObject* key, uint64_t hash) const
{
    if (m_bucketCount == 0)
        return nullptr;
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
    *link = newEntry(hash, key, object);
    ++m_count;
    if (m_count > (m_loadFactor * m_bucketCount) / 100)
        rehash(m_bucketCount * 2);
}

std::pair<NObject*, NObject*> NHashTable::insertAdopting(NObject* key, uint64_t hash, NObject* object)
{
    NHashEntry** link = &m_buckets.items[bucketOf(hash)];
    for (; *link != nullptr; link = &(*link)->next) {
        NHashEntry* entry = *link;
        if (entry->hash == hash && (entry->key == key || entry->key->isEqual(key)))
            return { key, std::exchange(entry->object, object) };
    }
    *link = newEntry(hash, key, object);
    ++m_count;
    if (m_count > (m_loadFactor * m_bucketCount) / 100)
        rehash(m_bucketCount * 2);
    return { nullptr, nullptr };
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
            NObject* oldKey = entry->key;
            NObject* oldObject = entry->object;
            recycle(entry);
            NReleaseContained(oldKey);
            NReleaseContained(oldObject);
            return true;
        }
    }
    return false;
}

void NHashTable::removeAll()
{
    // Detach the old entries and their blocks first, so releases that look at this one see it empty.
    NHashEntry* detached = nullptr;
    for (uint64_t b = 0; b < m_bucketCount; ++b) {
        for (NHashEntry* entry = m_buckets.items[b]; entry != nullptr;) {
            NHashEntry* next = entry->next;
            entry->next = detached;
            detached = entry;
            entry = next;
        }
    }
    Block* detachedBlocks = std::exchange(m_lastBlock, nullptr);
    m_freeEntries = nullptr;
    m_buckets.setCount(0);
    m_buckets.flags = kNVectorPowerOfTwo;
    setUp();
    while (detached != nullptr) {
        NHashEntry* next = detached->next;
        detached->key->release();
        nRelease(detached->object);
        detached = next;
    }
    freeBlocks(detachedBlocks);
}

void NHashTable::rehash(uint64_t buckets)
{
    // With the room already there (a presized table), each chain is split in place: old bucket b feeds only
    // b and b + old count, and each new chain takes its entries in reverse, just as the copy below does.
    if (buckets == 2 * m_bucketCount && buckets <= m_buckets.capacity) {
        const uint64_t old = m_bucketCount;
        for (uint64_t b = 0; b < old; ++b) {
            NHashEntry* low = nullptr;
            NHashEntry* high = nullptr;
            for (NHashEntry* entry = m_buckets.items[b]; entry != nullptr;) {
                NHashEntry* next = entry->next;
                NHashEntry*& head = (entry->hash & old) != 0 ? high : low;
                entry->next = head;
                head = entry;
                entry = next;
            }
            m_buckets.items[b] = low;
            m_buckets.items[b + old] = high;
        }
        m_buckets.count = buckets;
        m_bucketCount = buckets;
        return;
    }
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
