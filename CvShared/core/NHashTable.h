// The chained hash table behind dictionaries and sets: 8 buckets at creation, doubling once
// the entry count passes 75 % of the buckets, chains kept in creation order. Iteration runs
// over the buckets from 0 upward and each chain from its head.
#pragma once

#include <cstdint>
#include <utility>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NVector.h"

struct NHashEntry {
    NHashEntry* next;
    uint64_t hash; // the key's hash when the entry was made
    NObject* key; // strong, non-null
    NObject* object; // strong, may be null (sets leave it null)
};

class NHashTable {
public:
    static constexpr uint64_t kInitialBuckets = 8;
    static constexpr uint64_t kLoadFactor = 75;

    NHashTable();
    // Room for that many entries from the start: the bucket array the table will reach and one block of
    // entries. It still passes through the same bucket counts as it fills, so it lists its entries in the
    // order a table filled one by one would.
    explicit NHashTable(uint64_t expectedEntries);
    NHashTable(const NHashTable&) = delete;
    NHashTable& operator=(const NHashTable&) = delete;
    ~NHashTable();

    uint64_t count() const { return m_count; }
    uint64_t bucketCount() const { return m_bucketCount; }
    NHashEntry* bucket(uint64_t index) const { return m_buckets.items[index]; }

    NHashEntry* find(const NObject* key) const;
    // The same, with the key's hash already known: for one key looked up in many tables.
    NHashEntry* find(const NObject* key, uint64_t hash) const;
    // Inserts key and object, or on a match replaces the object (and with replaceKey the key
    // too). Both are retained.
    void insert(NObject* key, NObject* object, bool replaceKey);
    // As insert without replaceKey, for a key whose hash is known, taking over the caller's references to key
    // and object instead of retaining them. On a match the stored key stays and nothing is released: the
    // references the table no longer holds (the incoming key, the replaced object) are returned, so that a
    // caller still using them as borrowed pointers releases them when it is done.
    std::pair<NObject*, NObject*> insertAdopting(NObject* key, uint64_t hash, NObject* object);
    // False when no entry matched.
    bool remove(const NObject* key);
    // Back to 8 empty buckets.
    void removeAll();

    // The XOR of the stored key hashes: the same for tables of equal keys in any order.
    uint64_t keyHashSum() const;

    // The entry after the given one in iteration order (the first for null), or null.
    NHashEntry* nextEntry(const NHashEntry* entry, int64_t& bucketIndex) const;
    // Appends every key in iteration order.
    void appendKeysTo(class NMutableArray* array) const;

private:
    // Entries come from blocks of the table's own (8 entries, doubling up to 4096) and go back to a free list:
    // one allocation per block instead of one per entry, and entries made together lie together in memory.
    static constexpr uint64_t kMaxBlockEntries = 4096;
    struct Block {
        Block* previous;
        uint64_t capacity;
        uint64_t used;
        NHashEntry* entries() { return reinterpret_cast<NHashEntry*>(this + 1); }
    };
    NHashEntry* newEntry(uint64_t hash, NObject* key, NObject* object);
    void recycle(NHashEntry* entry);
    static void freeBlocks(Block* last);

    bool addBlock(uint64_t capacity);
    void setUp();
    void freeEntries();
    void rehash(uint64_t buckets);
    uint64_t bucketOf(uint64_t hash) const { return hash & (m_bucketCount - 1); }

    NVector<NHashEntry*> m_buckets;
    uint64_t m_bucketCount = 0;
    uint64_t m_count = 0;
    uint64_t m_loadFactor = kLoadFactor;
    Block* m_lastBlock = nullptr;
    NHashEntry* m_freeEntries = nullptr;
};
