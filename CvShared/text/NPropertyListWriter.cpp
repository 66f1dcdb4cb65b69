#include "CvShared/text/NPropertyListWriter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <typeinfo>
#include <utility>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NDebug.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NSet.h"
#include "CvShared/io/NDataOutputStream.h"
#include "CvShared/io/NFileOutputStream.h"
#include "CvShared/text/NPropertyListEncoding.h"
#include "CvShared/text/NString.h"

namespace {

constexpr size_t kFlushThreshold = 64 * 1024;
constexpr uint32_t kNoIndex = UINT32_MAX;
// The class of a container whose children are still being flattened: meeting it again is a cycle.
constexpr uint32_t kInProgress = UINT32_MAX - 1;

// Spreads a hash over the bits the tables index with (their low ones); numbers and dates hash to
// their values, whose low bits are often all alike.
uint64_t spread(uint64_t hash)
{
    hash ^= hash >> 31;
    hash *= 0x9E3779B97F4A7C15ull;
    return hash ^ (hash >> 29);
}

// Hashes bytes a word at a time. The strings' and data's own hashes go byte by byte or unit by unit
// through one chain of multiplies (for data only over its first words, so that secrets or nested lists
// sharing a prefix would fall into one bucket); for a list of names and hosts that chain was the
// leaves' main cost. Any function of the bytes will do: equal leaves have equal bytes.
uint64_t bytesHash(const void* bytes, size_t length)
{
    constexpr uint64_t kMultiplier = 0xFF51AFD7ED558CCDull;
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    uint64_t hash = length * 0x9E3779B97F4A7C15ull;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, in + i, 8);
        hash = (hash ^ word) * kMultiplier;
        hash ^= hash >> 32;
    }
    if (i < length) {
        uint64_t word = 0;
        std::memcpy(&word, in + i, length - i);
        hash = (hash ^ word) * kMultiplier;
        hash ^= hash >> 32;
    }
    return hash;
}

// Doubles an open-addressed table once it is half full, placing every used slot again.
// `positionOf` gives a slot's spread hash, whose low bits place it.
template <class Slot, class IsUsed, class PositionOf>
void growTable(NLargeVector<Slot>& table, size_t count, IsUsed isUsed, PositionOf positionOf)
{
    if ((count + 1) * 2 <= table.size())
        return;
    NLargeVector<Slot> grown(std::max<size_t>(64, table.size() * 2));
    size_t mask = grown.size() - 1;
    for (const Slot& slot : table) {
        if (!isUsed(slot))
            continue;
        size_t i = positionOf(slot) & mask;
        while (isUsed(grown[i]))
            i = (i + 1) & mask;
        grown[i] = slot;
    }
    table.swap(grown);
}

// Empties a table for the next list at the size the last one needed (`count` slots used): lists
// written again and again are mostly alike, and growing step by step places every slot again at each
// doubling. Never above the memory the table has.
template <class Slot>
void restartTable(NLargeVector<Slot>& table, size_t count)
{
    const size_t size = table.empty() ? 0 : std::max<size_t>(64, std::bit_ceil(2 * (count + 1)));
    table.assign(std::min(size, table.size()), Slot {});
}

template <class T, class Allocator>
size_t capacityBytes(const std::vector<T, Allocator>& vector)
{
    return vector.capacity() * sizeof(T);
}

// A writer kept per thread for the next tree is dropped when it holds more than this. Its tables take
// about five times the list's size, and a dropped writer's memory goes back to the system: the next
// list faults every page in again, which made an 8 MiB list cost several times more per byte than
// a 1 MiB one. Lists up to about 12 MiB keep their writer.
constexpr size_t kRetainLimit = 64 * 1024 * 1024;

// Set when the thread's kept writer below is destroyed. Trivially destructible, so it can still be read
// by destructors that run after the writer's while the thread ends (thread-local caches, and on the
// main thread every static) and that write lists themselves: those get a writer of their own.
thread_local bool t_spareGone = false;

struct SpareWriter {
    NSmartPtr<NPropertyListWriter> writer;
    ~SpareWriter() { t_spareGone = true; }
};
thread_local SpareWriter t_spare;

uint64_t signatureHash(const uint32_t* signature, size_t length, uint64_t seed = 0)
{
    uint64_t hash = length ^ seed;
    for (size_t i = 0; i < length; ++i)
        hash = (hash ^ signature[i]) * 0x9E3779B97F4A7C15ull;
    return hash ^ (hash >> 29);
}

// Marks a container class whose signature is an array's children where they lie in m_childClasses
// (an array's signature is its children in order: no copy is kept).
constexpr uint64_t kArraySignature = uint64_t(1) << 63;

// Appends the children of a container in the order they are flattened and referenced to `out`,
// which holds the children of every container being flattened (one vector instead of one per
// container). Tables are walked bucket by bucket, chain by chain: NHashTable::nextEntry's order.
void appendTableEntries(const NHashTable& table, bool withValues, NLargeVector<const NObject*>& out)
{
    const uint64_t count = table.count();
    const size_t first = out.size();
    out.resize(first + (withValues ? 2 * count : count)); // null where a table came short of its count
    const NObject** keys = out.data() + first;
    uint64_t i = 0;
    for (uint64_t b = 0; b < table.bucketCount() && i < count; ++b) {
        for (const NHashEntry* entry = table.bucket(b); entry != nullptr && i < count; entry = entry->next, ++i) {
            keys[i] = entry->key;
            if (withValues)
                keys[count + i] = entry->object; // keys first, then the values in the same order
        }
    }
}

bool identicalNumbers(const NNumber* a, const NNumber* b)
{
    if (!a->isEqual(b))
        return false;
    if (a->isFloatingPoint())
        return std::bit_cast<uint64_t>(a->doubleValue()) == std::bit_cast<uint64_t>(b->doubleValue());
    auto isNegative
        = [](const NNumber* number) { return number->numberKind() != kNNumberUInt64 && number->int64Value() < 0; };
    return isNegative(a) == isNegative(b);
}

bool identicalArrays(const NArray* a, const NArray* b)
{
    if (a->count() != b->count())
        return false;
    for (uint64_t i = 0; i < a->count(); ++i) {
        if (!NPropertyListWriter::identical(a->rawObjectAtIndex(i), b->rawObjectAtIndex(i)))
            return false;
    }
    return true;
}

// Same count, and every entry of one has an identical key and object in the other.
bool identicalTables(const NHashTable& a, const NHashTable& b)
{
    if (a.count() != b.count())
        return false;
    int64_t bucket = -1;
    for (const NHashEntry* entry = a.nextEntry(nullptr, bucket); entry != nullptr; entry = a.nextEntry(entry, bucket)) {
        const NHashEntry* other = b.find(entry->key);
        if (other == nullptr || !NPropertyListWriter::identical(entry->key, other->key)
            || !NPropertyListWriter::identical(entry->object, other->object))
            return false;
    }
    return true;
}

} // namespace

bool NPropertyListWriter::identical(const NObject* a, const NObject* b)
{
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr || !a->isEqual(b))
        return false;
    if (const NNumber* number = queryInterfaceAs<NNumber>(a)) {
        const NNumber* other = queryInterfaceAs<NNumber>(b);
        return other != nullptr && identicalNumbers(number, other);
    }
    if (const NArray* array = queryInterfaceAs<NArray>(a)) {
        const NArray* other = queryInterfaceAs<NArray>(b);
        return other != nullptr && identicalArrays(array, other);
    }
    if (const NDictionary* dictionary = queryInterfaceAs<NDictionary>(a)) {
        const NDictionary* other = queryInterfaceAs<NDictionary>(b);
        return other != nullptr && identicalTables(dictionary->table(), other->table());
    }
    if (const NSet* set = queryInterfaceAs<NSet>(a)) {
        const NSet* other = queryInterfaceAs<NSet>(b);
        return other != nullptr && identicalTables(set->table(), other->table());
    }
    return true;
}

NPropertyListWriter::NPropertyListWriter(NOutputStream* stream)
    : m_stream(stream)
{
}

NPropertyListWriter::~NPropertyListWriter() = default;

NSmartPtr<NMutableData> NPropertyListWriter::binaryData(const NObject* object)
{
    NSmartPtr<NMutableData> data = NMutableData::data();
    if (writeToData(object, data).failed())
        return nullptr;
    return data;
}

NResult NPropertyListWriter::writeToData(const NObject* object, NMutableData* data)
{
    NSmartPtr<NOutputStream> stream = NDataOutputStream::outputStreamWithData(data);
    return writeToStream(object, stream);
}

NResult NPropertyListWriter::writeToFile(const NObject* object, const NString* path)
{
    NSmartPtr<NOutputStream> stream = NFileOutputStream::outputStreamWithPath(path);
    if (stream == nullptr)
        return kNResultFail;
    return writeToStream(object, stream);
}

NResult NPropertyListWriter::writeToStream(const NObject* object, NOutputStream* stream)
{
    if (stream == nullptr)
        return kNResultInvalidArguments;
    // Writers are reused per thread: a writer's tables and buffer, once grown, serve the next tree
    // without new allocations. Taken while in use, so a write that starts another one gets its own.
    NSmartPtr<NPropertyListWriter> writer;
    if (!t_spareGone)
        writer = std::move(t_spare.writer);
    if (writer == nullptr)
        writer = nMake<NPropertyListWriter>(stream);
    else
        writer->m_stream = stream;
    NResult result = writer->write(object);
    writer->m_stream = nullptr;
    if (!t_spareGone && writer->retainedBytes() <= kRetainLimit)
        t_spare.writer = std::move(writer);
    return result;
}

size_t NPropertyListWriter::retainedBytes() const
{
    return capacityBytes(m_classOf) + capacityBytes(m_leafClasses)
        + capacityBytes(m_containerClasses) + capacityBytes(m_signatures) + capacityBytes(m_signature)
        + capacityBytes(m_classIndex) + capacityBytes(m_objects) + capacityBytes(m_children)
        + capacityBytes(m_childClasses) + capacityBytes(m_childStack) + capacityBytes(m_pending)
        + capacityBytes(m_pendingLeaves)
        + capacityBytes(m_pairs) + m_capacity;
}

NResult NPropertyListWriter::write(const NObject* object)
{
    m_position = 0;
    restartTable(m_classOf, m_classOfCount);
    m_classOfCount = 0;
    restartTable(m_leafClasses, m_leafCount);
    m_leafCount = 0;
    std::fill(std::begin(m_recentLeaves), std::end(m_recentLeaves), RecentLeaf {});
    std::fill(std::begin(m_knownTypes), std::end(m_knownTypes), KnownType {});
    restartTable(m_containerClasses, m_containerCount);
    m_containerCount = 0;
    m_signatures.clear();
    m_classIndex.clear();
    m_objects.clear();
    m_childClasses.clear();
    m_children.clear();
    m_childStack.clear();
    m_pending.clear();
    m_pendingLeaves.clear();
    m_used = 0;
    m_nullIndex = kNoIndex;

    // Kept in the buffer until the tree has been flattened: a tree that cannot be written writes nothing.
    writeBytes("bplist00", 8);
    uint32_t rootClass = kNoIndex;
    if (NResult result = flatten(object, 0, rootClass); result.failed())
        return result;

    uint64_t numObjects = m_objects.size();
    m_objectRefSize = NPropertyListEncoding::referenceSize(numObjects);
    for (Item& item : m_objects) {
        const uint64_t offset = m_position;
        writeItem(item);
        item.offset = offset;
        if (m_used >= kFlushThreshold) {
            if (NResult result = flushBuffer(); result.failed())
                return result;
        }
    }

    uint64_t offsetTableOffset = m_position;
    uint32_t offsetIntSize = NPropertyListEncoding::offsetSize(offsetTableOffset);
    for (const Item& item : m_objects) {
        writeBigEndian(item.offset, offsetIntSize);
        if (m_used >= kFlushThreshold) {
            if (NResult result = flushBuffer(); result.failed())
                return result;
        }
    }

    NPropertyListEncoding::putTrailer(
        grow(NPropertyListEncoding::kTrailerSize), offsetIntSize, m_objectRefSize, numObjects, offsetTableOffset);
    return flushBuffer();
}

// Depth first, parent before children; equal leaves are appended once, containers once per object.
// `klass` receives the object's class (kNoIndex for null).
NResult NPropertyListWriter::flatten(const NObject* object, uint32_t depth, uint32_t& klass)
{
    klass = kNoIndex;
    if (object == nullptr) {
        if (m_nullIndex == kNoIndex)
            m_nullIndex = appendObject(nullptr, Kind::Null);
        return kNResultOK;
    }
    Kind kind;
    if (!kindOf(object, kind)) {
        NDebugPrintNString(NSTR("NPropertyListWriter: unsupported data type %s"), object->className());
        return kNResultFail;
    }
    if (kind < Kind::Array) {
        klass = leafClass(object, kind);
        return kNResultOK;
    }
    // A container that only its parent holds is met once: it needs no place in the identity table.
    // Whatever is met twice, and every cycle, has a container held twice on its way (the one where
    // the paths meet), which the table sees; the root, which the caller may hold only through a
    // cycle, always has its place.
    const bool once = depth != 0 && object->retainCount() == 1;
    bool added = true;
    uint32_t* slot = once ? nullptr : findOrAddObject(object, added);
    if (!added) {
        if (*slot == kInProgress) {
            NDebugPrintNString(NSTR("NPropertyListWriter: nested too deeply or cyclic"));
            return kNResultFail;
        }
        klass = *slot;
        return kNResultOK;
    }
    if (depth >= kMaxDepth) {
        NDebugPrintNString(NSTR("NPropertyListWriter: nested too deeply or cyclic"));
        return kNResultFail;
    }
    if (slot != nullptr)
        *slot = kInProgress;
    uint32_t index = appendObject(object, kind);
    // The children stay at m_pending[first...] while deeper containers push and pop theirs above.
    const size_t first = m_pending.size();
    if (kind == Kind::Array) {
        const NArray* array = queryInterfaceAs<NArray>(object);
        const uint64_t count = array->count();
        m_pending.resize(first + count);
        for (uint64_t i = 0; i < count; ++i)
            m_pending[first + i] = array->rawObjectAtIndex(i);
    } else if (kind == Kind::Set) {
        appendTableEntries(queryInterfaceAs<NSet>(object)->table(), false, m_pending);
    } else {
        appendTableEntries(queryInterfaceAs<NDictionary>(object)->table(), true, m_pending);
    }
    const size_t count = m_pending.size() - first;
    // The leaves' hashes are taken and their slots fetched for all the children first: the look-ups
    // that follow, in order, then find the slots in the cache instead of waiting on one miss after
    // another (for large lists the table is far bigger than the caches). Everything else is left to
    // flatten in order, its failures included.
    m_pendingLeaves.resize(first + count);
    for (size_t i = 0; i < count; ++i) {
        const NObject* child = m_pending[first + i];
        PendingLeaf& leaf = m_pendingLeaves[first + i];
        leaf.hashed = child != nullptr && kindOf(child, leaf.kind) && leaf.kind < Kind::Array && !isRecent(child);
        if (leaf.hashed) {
            leaf.position = leafPosition(child, leaf.kind);
            if (!m_leafClasses.empty())
                __builtin_prefetch(&m_leafClasses[leaf.position & (m_leafClasses.size() - 1)]);
        }
    }
    size_t base = m_childStack.size();
    for (size_t i = 0; i < count; ++i) {
        uint32_t childClass = kNoIndex;
        const PendingLeaf leaf = m_pendingLeaves[first + i];
        if (leaf.hashed)
            childClass = leafClass(m_pending[first + i], leaf.kind, &leaf.position);
        else if (NResult result = flatten(m_pending[first + i], depth + 1, childClass); result.failed())
            return result;
        m_childStack.push_back(childClass);
    }
    m_pending.resize(first);
    m_pendingLeaves.resize(first);
    m_objects[index].children = uint32_t(m_children.size());
    m_children.push_back({ m_childClasses.size(), count });
    m_childClasses.insert(m_childClasses.end(), m_childStack.begin() + ptrdiff_t(base), m_childStack.end());
    // Every reference to identical containers resolves to the one appended last.
    klass = containerClass(kind, count);
    m_childStack.resize(base);
    m_classIndex[klass] = index;
    if (!once)
        *findOrAddObject(object, added) = klass;
    return kNResultOK;
}

// The kind of an object, found once per class: asking queryInterface for each kind in turn walks the
// class chain up to eight times per object. A class's answers never change, so they are kept by type.
bool NPropertyListWriter::kindOf(const NObject* object, Kind& kind)
{
    const std::type_info* type = &typeid(*object);
    KnownType& known = m_knownTypes[(std::hash<const void*> {}(type) >> 4) % kKnownTypes];
    if (known.type == type) {
        kind = known.kind;
        return true;
    }
    if (queryInterfaceAs<NString>(object) != nullptr)
        kind = Kind::String;
    else if (queryInterfaceAs<NNumber>(object) != nullptr)
        kind = Kind::Number;
    else if (queryInterfaceAs<NDate>(object) != nullptr)
        kind = Kind::Date;
    else if (queryInterfaceAs<NData>(object) != nullptr)
        kind = Kind::Data;
    else if (queryInterfaceAs<NNull>(object) != nullptr)
        kind = Kind::Null;
    else if (queryInterfaceAs<NArray>(object) != nullptr)
        kind = Kind::Array;
    else if (queryInterfaceAs<NSet>(object) != nullptr)
        kind = Kind::Set;
    else if (queryInterfaceAs<NDictionary>(object) != nullptr)
        kind = Kind::Dictionary;
    else
        return false;
    known = { type, kind };
    return true;
}

uint32_t* NPropertyListWriter::findOrAddObject(const NObject* object, bool& added)
{
    growTable(
        m_classOf, m_classOfCount, [](const ObjectSlot& slot) { return slot.object != nullptr; },
        [](const ObjectSlot& slot) { return spread(reinterpret_cast<uintptr_t>(slot.object)); });
    size_t mask = m_classOf.size() - 1;
    size_t i = spread(reinterpret_cast<uintptr_t>(object)) & mask;
    while (m_classOf[i].object != nullptr) {
        if (m_classOf[i].object == object) {
            added = false;
            return &m_classOf[i].value;
        }
        i = (i + 1) & mask;
    }
    m_classOf[i].object = object;
    ++m_classOfCount;
    added = true;
    return &m_classOf[i].value;
}

// Leaves share a class when they are identical; the first one met is the one written. `position`,
// when given, is the leaf's leafPosition.
uint32_t NPropertyListWriter::leafClass(const NObject* leaf, Kind kind, const uint32_t* position)
{
    RecentLeaf& recent = m_recentLeaves[(reinterpret_cast<uintptr_t>(leaf) >> 4) % kRecentLeaves];
    if (recent.leaf == leaf)
        return recent.klass;
    uint32_t klass = lookUpLeaf(leaf, kind, position != nullptr ? *position : leafPosition(leaf, kind));
    recent = { leaf, klass };
    return klass;
}

bool NPropertyListWriter::isRecent(const NObject* leaf) const
{
    return m_recentLeaves[(reinterpret_cast<uintptr_t>(leaf) >> 4) % kRecentLeaves].leaf == leaf;
}

// The low half of the spread hash places the slot (tables stay below 2^32 slots) and tells most other
// leaves apart without touching them.
uint32_t NPropertyListWriter::leafPosition(const NObject* leaf, Kind kind)
{
    uint64_t hash;
    if (kind == Kind::String) {
        const std::u16string_view units = queryInterfaceAs<NString>(leaf)->view();
        hash = bytesHash(units.data(), units.size() * sizeof(char16_t));
    } else if (kind == Kind::Data) {
        const NData* data = queryInterfaceAs<NData>(leaf);
        hash = bytesHash(data->bytes(), size_t(data->length()));
    } else {
        hash = leaf->hash();
    }
    return uint32_t(spread(hash));
}

uint32_t NPropertyListWriter::lookUpLeaf(const NObject* leaf, Kind kind, uint32_t position)
{
    growTable(
        m_leafClasses, m_leafCount, [](const LeafSlot& slot) { return slot.klass != kNoIndex; },
        [](const LeafSlot& slot) { return uint64_t(slot.position); });
    size_t mask = m_leafClasses.size() - 1;
    size_t i = position & mask;
    while (m_leafClasses[i].klass != kNoIndex) {
        const LeafSlot& slot = m_leafClasses[i];
        if (slot.position == position) {
            // identical() for two leaves of one kind, without asking them for the container kinds.
            const NObject* other = m_objects[m_classIndex[slot.klass]].object;
            if (leaf == other
                || (leaf->isEqual(other)
                    && (kind != Kind::Number
                        || identicalNumbers(queryInterfaceAs<NNumber>(leaf), queryInterfaceAs<NNumber>(other)))))
                return slot.klass;
        }
        i = (i + 1) & mask;
    }
    uint32_t created = newClass(appendObject(leaf, kind));
    m_leafClasses[i] = { position, created };
    ++m_leafCount;
    return created;
}

// The class of a container whose children are all classified: arrays compare in order, sets and
// dictionaries as unordered members and pairs.
uint32_t NPropertyListWriter::containerClass(Kind kind, size_t count)
{
    const uint32_t* children = m_childStack.data() + (m_childStack.size() - count);
    growTable(
        m_containerClasses, m_containerCount, [](const SignatureSlot& slot) { return slot.klass != kNoIndex; },
        [](const SignatureSlot& slot) { return uint64_t(slot.position); });
    if (kind == Kind::Array)
        return arrayClass(children, count);
    m_signature.clear();
    if (kind == Kind::Set) {
        m_signature.push_back(0xC0);
        m_signature.insert(m_signature.end(), children, children + count);
        std::sort(m_signature.begin() + 1, m_signature.end());
    } else {
        // Pairs packed key high, value low sort as the pairs would, in one reused vector.
        size_t pairCount = count / 2;
        m_pairs.resize(pairCount);
        for (size_t i = 0; i < pairCount; ++i)
            m_pairs[i] = uint64_t(children[i]) << 32 | children[pairCount + i];
        std::sort(m_pairs.begin(), m_pairs.end());
        m_signature.resize(1 + 2 * pairCount);
        m_signature[0] = 0xD0;
        for (size_t i = 0; i < pairCount; ++i) {
            m_signature[1 + 2 * i] = uint32_t(m_pairs[i] >> 32);
            m_signature[2 + 2 * i] = uint32_t(m_pairs[i]);
        }
    }
    const uint32_t position = uint32_t(spread(signatureHash(m_signature.data(), m_signature.size())));
    size_t mask = m_containerClasses.size() - 1;
    size_t i = position & mask;
    while (m_containerClasses[i].klass != kNoIndex) {
        const SignatureSlot& slot = m_containerClasses[i];
        if (slot.position == position && (slot.start & kArraySignature) == 0) {
            const uint32_t* stored = m_signatures.data() + slot.start;
            if ((uint64_t(stored[1]) << 32 | stored[0]) == m_signature.size()
                && std::equal(m_signature.begin(), m_signature.end(), stored + 2))
                return slot.klass;
        }
        i = (i + 1) & mask;
    }
    uint32_t created = newClass(kNoIndex);
    m_containerClasses[i] = { position, created, m_signatures.size() };
    ++m_containerCount;
    m_signatures.push_back(uint32_t(m_signature.size()));
    m_signatures.push_back(uint32_t(uint64_t(m_signature.size()) >> 32));
    m_signatures.insert(m_signatures.end(), m_signature.begin(), m_signature.end());
    return created;
}

// The array being flattened has its children's classes at the end of m_childClasses; an array of the
// same class has them in order wherever its own lie.
uint32_t NPropertyListWriter::arrayClass(const uint32_t* children, size_t count)
{
    const uint32_t position = uint32_t(spread(signatureHash(children, count, 0xA0)));
    size_t mask = m_containerClasses.size() - 1;
    size_t i = position & mask;
    while (m_containerClasses[i].klass != kNoIndex) {
        const SignatureSlot& slot = m_containerClasses[i];
        if (slot.position == position && (slot.start & kArraySignature) != 0) {
            const Children& stored = m_children[m_objects[m_classIndex[slot.klass]].children];
            if (stored.count == count
                && std::equal(children, children + count, m_childClasses.data() + (slot.start & ~kArraySignature)))
                return slot.klass;
        }
        i = (i + 1) & mask;
    }
    uint32_t created = newClass(kNoIndex);
    m_containerClasses[i] = { position, created, kArraySignature | m_children.back().start };
    ++m_containerCount;
    return created;
}

uint32_t NPropertyListWriter::newClass(uint32_t index)
{
    m_classIndex.push_back(index);
    return uint32_t(m_classIndex.size() - 1);
}

uint32_t NPropertyListWriter::appendObject(const NObject* object, Kind kind)
{
    m_objects.push_back({ object, 0, kind });
    return uint32_t(m_objects.size() - 1);
}

void NPropertyListWriter::writeItem(const Item& item)
{
    const NObject* object = item.object;
    switch (item.kind) {
    case Kind::Null:
        writeBytes("\0", 1);
        return;
    case Kind::String:
        writeString(queryInterfaceAs<NString>(object));
        return;
    case Kind::Number:
        writeNumber(object);
        return;
    case Kind::Date:
        NPropertyListEncoding::putDate(grow(9), queryInterfaceAs<NDate>(object)->timeIntervalSinceReferenceDate());
        return;
    case Kind::Data: {
        const NData* data = queryInterfaceAs<NData>(object);
        writeMarkerWithCount(0x40, data->length());
        writeBytes(data->bytes(), data->length());
        return;
    }
    case Kind::Array:
        writeReferences(0xA0, m_children[item.children].count, m_children[item.children]);
        return;
    case Kind::Set:
        writeReferences(0xC0, m_children[item.children].count, m_children[item.children]);
        return;
    case Kind::Dictionary:
        writeReferences(0xD0, m_children[item.children].count / 2, m_children[item.children]);
        return;
    }
}

void NPropertyListWriter::writeNumber(const NObject* object)
{
    const NNumber* number = queryInterfaceAs<NNumber>(object);
    switch (number->numberKind()) {
    case kNNumberBool:
        writeBytes(number->boolValue() ? "\x09" : "\x08", 1);
        return;
    case kNNumberFloat:
        writeBytes("\x22", 1);
        writeBigEndian(std::bit_cast<uint32_t>(number->floatValue()), 4);
        return;
    case kNNumberDouble:
        writeBytes("\x23", 1);
        writeBigEndian(std::bit_cast<uint64_t>(number->doubleValue()), 8);
        return;
    case kNNumberUInt64:
        // Unsigned 64-bit values take the sixteen-byte form, so that readers see them as positive.
        writeBytes("\x14\0\0\0\0\0\0\0\0", 9);
        writeBigEndian(number->unsignedInt64Value(), 8);
        return;
    default:
        writeInteger(uint64_t(number->int64Value()));
        return;
    }
}

void NPropertyListWriter::writeString(const NString* string)
{
    const std::u16string_view units = string->view();
    keepUpTo(NPropertyListEncoding::putString(grow(NPropertyListEncoding::kMarkerBound + 2 * units.size()), units));
}

// The marker and count, then the references of the item's children (keys then values).
void NPropertyListWriter::writeReferences(uint8_t kind, uint64_t count, const Children& children)
{
    writeMarkerWithCount(kind, count);
    const uint32_t* classes = m_childClasses.data() + children.start;
    uint8_t* out = grow(children.count * m_objectRefSize);
    // One loop per width: the width is fixed for the whole list.
    switch (m_objectRefSize) {
    case 1:
        for (uint64_t i = 0; i < children.count; ++i)
            out[i] = uint8_t(referenceOf(classes[i]));
        return;
    case 2:
        for (uint64_t i = 0; i < children.count; ++i) {
            const uint64_t reference = referenceOf(classes[i]);
            out[2 * i] = uint8_t(reference >> 8);
            out[2 * i + 1] = uint8_t(reference);
        }
        return;
    default:
        for (uint64_t i = 0; i < children.count; ++i, out += m_objectRefSize) {
            const uint64_t reference = referenceOf(classes[i]);
            for (uint32_t b = m_objectRefSize; b > 0; --b)
                out[m_objectRefSize - b] = uint8_t(reference >> (8 * (b - 1)));
        }
        return;
    }
}

void NPropertyListWriter::writeMarkerWithCount(uint8_t kind, uint64_t count)
{
    keepUpTo(NPropertyListEncoding::putMarker(grow(NPropertyListEncoding::kMarkerBound), kind, count));
}

void NPropertyListWriter::writeInteger(uint64_t value)
{
    keepUpTo(NPropertyListEncoding::putInteger(grow(9), value));
}

void NPropertyListWriter::writeBigEndian(uint64_t value, uint32_t size)
{
    NPropertyListEncoding::putBigEndian(grow(size), value, size);
}

void NPropertyListWriter::writeBytes(const void* bytes, size_t length)
{
    if (length != 0)
        std::memcpy(grow(length), bytes, length);
}

void NPropertyListWriter::enlargeBuffer(size_t length)
{
    size_t capacity = std::max({ size_t(2 * kFlushThreshold), 2 * m_capacity, m_used + length });
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);
    if (m_used != 0)
        std::memcpy(buffer.get(), m_buffer.get(), m_used);
    m_buffer = std::move(buffer);
    m_capacity = capacity;
}

NResult NPropertyListWriter::flushBuffer()
{
    if (m_used == 0)
        return kNResultOK;
    NResult result = m_stream->write(m_buffer.get(), m_used);
    m_used = 0;
    return result;
}
