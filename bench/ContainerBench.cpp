// NMutableDictionary against std::unordered_map with the very same key objects (hashed and
// compared through the keys' own hash and isEqual), and against a map of plain C++ keys.
// Each iteration performs 10^6 sets or 10^6 gets.
#include <benchmark/benchmark.h>
#include <string>
#include <unordered_map>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"

namespace {

// Serves both as the size of each key set and as the item count reported per iteration, so the
// benchmarks that walk a whole set can multiply iterations by it to get a true rate per operation.
constexpr int kOperations = 1000000;

// Hashes through the key object's own method, so the map and NMutableDictionary start from the
// same hash values. The pointer is dereferenced unchecked, so a null key must not be put into an
// ObjectMap.
struct ObjectHash {
    size_t operator()(const NSmartPtr<NObject>& key) const { return size_t(key->hash()); }
};
// Compares what the objects hold, not their addresses. This is what lets a probe object find an
// entry stored under a different object, and it needs equal keys to return equal hashes, as
// std::unordered_map requires.
struct ObjectEqual {
    bool operator()(const NSmartPtr<NObject>& a, const NSmartPtr<NObject>& b) const { return a->isEqual(b); }
};
using ObjectMap = std::unordered_map<NSmartPtr<NObject>, NSmartPtr<NObject>, ObjectHash, ObjectEqual>;

// Two equal but distinct key sets: look-ups use fresh objects, as callers with their own
// key strings do.
struct Keys {
    // The objects the containers are filled with. The entry at each index here has an equal
    // counterpart at the same index in probes.
    std::vector<NSmartPtr<NObject>> stored;
    // Created separately from stored, so a hit has to go through hash and isEqual and cannot rest
    // on both sides being the same pointer.
    std::vector<NSmartPtr<NObject>> probes;
    // Filled by stringKeys() alone; in the set from numberKeys() it stays empty.
    std::vector<std::u16string> strings;
    // Filled by numberKeys() alone; in the set from stringKeys() it stays empty.
    std::vector<int64_t> integers;
};

// Fills and drops a large table once, so that the first benchmark does not pay for fresh
// pages that the later ones get back from the allocator.
void warmHeap(const Keys& keys)
{
    // Both kinds of container are filled, since both are measured later, and both are released
    // when the function returns, which is what hands their memory back to the allocator.
    NSmartPtr<NMutableDictionary> dictionary = NMutableDictionary::dictionary();
    ObjectMap map;
    for (const auto& key : keys.stored) {
        // Using the key as its own value keeps the table full size without creating a million
        // value objects.
        dictionary->setObject(key, key);
        map[key] = key;
    }
}

const Keys& stringKeys()
{
    // A function-local static is built on the first call and kept until the program exits, so the
    // many runs of the benchmarks share one set. Callers must reach it before their timing loop,
    // or a million allocations would count as measured work.
    static const Keys keys = [] {
        Keys k;
        for (int i = 0; i < kOperations; ++i) {
            // The number makes every key unique, from settings.key.0 to settings.key.999999, so a
            // set of all keys never overwrites an entry. They share a long prefix, so an equality
            // check has to read far into the text to tell two keys apart.
            k.stored.push_back(NString::stringWithCFormat("settings.key.%d", i));
            k.probes.push_back(NString::stringWithCFormat("settings.key.%d", i));
            // Copies the characters out of the object just stored, so the plain map works on
            // exactly the same text as the object containers.
            k.strings.push_back(std::u16string(k.stored.back().as<NString>()->view()));
        }
        warmHeap(k);
        return k;
    }();
    return keys;
}

const Keys& numberKeys()
{
    static const Keys keys = [] {
        Keys k;
        for (int i = 0; i < kOperations; ++i) {
            // The widening comes before the multiplication because the products outgrow 32 bits: i
            // = 0 gives 100, i = 1 gives 8019, and i = 999999 gives 7918992181. No two indices
            // give the same value.
            int64_t value = int64_t(i) * 7919 + 100;
            k.stored.push_back(NNumber::numberWithInt64(value));
            k.probes.push_back(NNumber::numberWithInt64(value));
            k.integers.push_back(value);
        }
        warmHeap(k);
        return k;
    }();
    return keys;
}

// Every iteration starts from an empty dictionary, so each set inserts a new key and the table's
// growth is part of the time. So is releasing the dictionary, which happens at the end of the loop
// body.
void dictionarySet(benchmark::State& state, const Keys& keys)
{
    // One value shared by all entries, made before the loop, so that no allocation of values is
    // timed.
    NSmartPtr<NObject> value = NNumber::numberWithInt(1);
    for (auto _ : state) {
        NSmartPtr<NMutableDictionary> dictionary = NMutableDictionary::dictionary();
        for (const auto& key : keys.stored)
            dictionary->setObject(value, key);
        benchmark::DoNotOptimize(dictionary->count());
    }
    state.SetItemsProcessed(state.iterations() * kOperations);
}

// The table is filled once before the timed loop; only look-ups are measured, and each of them
// hits because every probe equals a stored key.
void dictionaryGet(benchmark::State& state, const Keys& keys)
{
    NSmartPtr<NMutableDictionary> dictionary = NMutableDictionary::dictionary();
    for (const auto& key : keys.stored)
        dictionary->setObject(key, key);
    for (auto _ : state) {
        for (const auto& key : keys.probes)
            benchmark::DoNotOptimize(dictionary->objectForKey(key).get());
    }
    state.SetItemsProcessed(state.iterations() * kOperations);
}

// Counterpart of dictionarySet: a new map each time, with no reserve, so rehashing and teardown
// are timed here too.
void objectMapSet(benchmark::State& state, const Keys& keys)
{
    NSmartPtr<NObject> value = NNumber::numberWithInt(1);
    for (auto _ : state) {
        ObjectMap map;
        for (const auto& key : keys.stored)
            map[key] = value;
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * kOperations);
}

void objectMapGet(benchmark::State& state, const Keys& keys)
{
    ObjectMap map;
    for (const auto& key : keys.stored)
        map[key] = key;
    for (auto _ : state) {
        for (const auto& key : keys.probes) {
            // A find is used rather than operator[], which would insert an entry for a key it did
            // not find.
            auto found = map.find(key);
            // Copies the found pointer into a smart pointer of its own, so a get here includes the
            // cost of handing out an object and letting it go. A miss would give null instead of
            // dereferencing end().
            NSmartPtr<NObject> object = found != map.end() ? found->second : nullptr;
            benchmark::DoNotOptimize(object.get());
        }
    }
    state.SetItemsProcessed(state.iterations() * kOperations);
}

// Uses std::hash and operator== on the key type itself. A std::u16string key is copied into its
// map node, while an int64_t is merely stored, so the two instantiations differ in more than
// hashing.
template <class Key> void plainMapSet(benchmark::State& state, const std::vector<Key>& keys)
{
    for (auto _ : state) {
        std::unordered_map<Key, int> map;
        for (const auto& key : keys)
            map[key] = 1;
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * kOperations);
}

template <class Key> void plainMapGet(benchmark::State& state, const std::vector<Key>& keys)
{
    std::unordered_map<Key, int> map;
    for (const auto& key : keys)
        map[key] = 1;
    std::vector<Key> probes(keys); // distinct copies, as with the object keys
    for (auto _ : state) {
        for (const auto& key : probes)
            benchmark::DoNotOptimize(map.find(key));
    }
    state.SetItemsProcessed(state.iterations() * kOperations);
}

// The key set is an argument, so it is complete before the helper's timed loop begins. The same
// holds for the wrappers that follow.
void BM_NDictionary_Set_StringKeys(benchmark::State& s)
{
    dictionarySet(s, stringKeys());
}
void BM_ObjectUnorderedMap_Set_StringKeys(benchmark::State& s)
{
    objectMapSet(s, stringKeys());
}
void BM_PlainUnorderedMap_Set_U16StringKeys(benchmark::State& s)
{
    plainMapSet(s, stringKeys().strings);
}
void BM_NDictionary_Get_StringKeys(benchmark::State& s)
{
    dictionaryGet(s, stringKeys());
}
void BM_ObjectUnorderedMap_Get_StringKeys(benchmark::State& s)
{
    objectMapGet(s, stringKeys());
}
void BM_PlainUnorderedMap_Get_U16StringKeys(benchmark::State& s)
{
    plainMapGet(s, stringKeys().strings);
}

void BM_NDictionary_Set_NumberKeys(benchmark::State& s)
{
    dictionarySet(s, numberKeys());
}
void BM_ObjectUnorderedMap_Set_NumberKeys(benchmark::State& s)
{
    objectMapSet(s, numberKeys());
}
void BM_PlainUnorderedMap_Set_Int64Keys(benchmark::State& s)
{
    plainMapSet(s, numberKeys().integers);
}
void BM_NDictionary_Get_NumberKeys(benchmark::State& s)
{
    dictionaryGet(s, numberKeys());
}
void BM_ObjectUnorderedMap_Get_NumberKeys(benchmark::State& s)
{
    objectMapGet(s, numberKeys());
}
void BM_PlainUnorderedMap_Get_Int64Keys(benchmark::State& s)
{
    plainMapGet(s, numberKeys().integers);
}

// Building a list element by element: an empty mutable array, one that started as a copy (which sizes its block
// exactly), and std::vector over the same objects.
void BM_NMutableArray_Append(benchmark::State& s)
{
    // Number keys serve merely as a ready supply of objects to append. No item count is set for
    // the three list benchmarks, so read the time per iteration: 5 ms would mean 5 ns for each
    // append.
    const Keys& keys = numberKeys();
    for (auto _ : s) {
        NSmartPtr<NMutableArray> array = NMutableArray::array();
        for (const auto& key : keys.stored)
            array->addObject(key);
        benchmark::DoNotOptimize(array->count());
    }
}
void BM_NMutableArray_AppendToCopy(benchmark::State& s)
{
    const Keys& keys = numberKeys();
    for (auto _ : s) {
        // The array already holds one element, so it ends with 1000001, one more than in the other
        // two list benchmarks.
        NSmartPtr<NMutableArray> array = NMutableArray::arrayWithSingleObject(keys.stored[0]);
        for (const auto& key : keys.stored)
            array->addObject(key);
        benchmark::DoNotOptimize(array->count());
    }
}
void BM_StdVector_PushBack(benchmark::State& s)
{
    const Keys& keys = numberKeys();
    for (auto _ : s) {
        // No reserve, so the vector's reallocations are timed as the array's growth is.
        std::vector<NSmartPtr<NObject>> vector;
        for (const auto& key : keys.stored)
            vector.push_back(key);
        benchmark::DoNotOptimize(vector.size());
    }
}

} // namespace

// Benchmarks run in the order registered, so in a full run this one triggers the building and heap
// warming of the number keys. An iteration is up to a million operations, hence milliseconds, and
// MinTime keeps each benchmark repeating for about two seconds to steady the result.
BENCHMARK(BM_NMutableArray_Append)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NMutableArray_AppendToCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StdVector_PushBack)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NDictionary_Set_StringKeys)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ObjectUnorderedMap_Set_StringKeys)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainUnorderedMap_Set_U16StringKeys)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NDictionary_Get_StringKeys)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ObjectUnorderedMap_Get_StringKeys)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainUnorderedMap_Get_U16StringKeys)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NDictionary_Set_NumberKeys)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ObjectUnorderedMap_Set_NumberKeys)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainUnorderedMap_Set_Int64Keys)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NDictionary_Get_NumberKeys)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ObjectUnorderedMap_Get_NumberKeys)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainUnorderedMap_Get_Int64Keys)->Unit(benchmark::kMillisecond)->MinTime(2.0);
