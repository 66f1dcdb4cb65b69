// Writes object trees of dictionaries, arrays, sets, strings, numbers, dates and data as binary
// property lists ("bplist00"). Stored files and peers depend on the exact bytes: object order,
// uniquing of equal leaves and the widths of references and offsets are fixed.
#pragma once

#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include "CvShared/core/NLargeBlockAllocator.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NResult.h"

class NMutableData;
class NOutputStream;
class NString;

class NPropertyListWriter : public NObject {
    N_CLASS_NAME(NPropertyListWriter)
public:
    N_QUERY_INTERFACE(NObject)

    // Deeper trees (and cyclic ones, which never end) are refused.
    static constexpr uint32_t kMaxDepth = 512;

    // A new data object holding the property list, or null on failure.
    static NSmartPtr<NMutableData> binaryData(const NObject* object);
    static NResult writeToData(const NObject* object, NMutableData* data);
    // Creates or truncates the file; -1 when it cannot be opened.
    static NResult writeToFile(const NObject* object, const NString* path);
    static NResult writeToStream(const NObject* object, NOutputStream* stream);

    // Whether two objects may share one written object: isEqual, and for numbers the same value as
    // written (isEqual takes -1 and 2^64-1, or 0.0 and -0.0, as equal; sharing them would read one
    // back as the other), also inside containers.
    static bool identical(const NObject* a, const NObject* b);

    explicit NPropertyListWriter(NOutputStream* stream);
    ~NPropertyListWriter() override;

    // Writes one tree to the stream the writer was made over.
    NResult write(const NObject* object);

private:
    enum class Kind : uint8_t { Null, String, Number, Date, Data, Array, Set, Dictionary };
    // One object to write, in order. A container's children are kept as their classes, keys then
    // values for a dictionary, at m_childClasses[childStart...] of its Children: the write resolves them
    // to indices without walking the container or looking anything up again.
    struct Item {
        // The object until it is written, then where it starts: the offset table needs no array of its own.
        union {
            const NObject* object;
            uint64_t offset;
        };
        uint32_t children; // index in m_children, for containers
        Kind kind;
    };
    struct Children {
        uint64_t start;
        uint64_t count;
    };
    // Open-addressed tables of plain slots: node-based maps spent most of the writer's time
    // allocating, chasing and freeing nodes, and grew slower than linearly with the list.
    struct ObjectSlot {
        const NObject* object = nullptr;
        uint32_t value = 0;
    };
    // A leaf class and its spread hash's low half; its leaf is the object the class refers to. Eight
    // bytes, so that the table of a list's leaves stays small enough for the caches.
    struct LeafSlot {
        uint32_t position = 0;
        uint32_t klass = UINT32_MAX;
    };
    // A container class and its signature's spread hash's low half; the signature's length is at
    // m_signatures[start] (low half) and [start + 1], the signature after it; for an array (top bit
    // of start set) the signature is its children's classes at m_childClasses[start...].
    struct SignatureSlot {
        uint32_t position = 0;
        uint32_t klass = UINT32_MAX;
        uint64_t start = 0;
    };

    NResult flatten(const NObject* object, uint32_t depth, uint32_t& klass);
    // False for objects no property list holds.
    bool kindOf(const NObject* object, Kind& kind);
    // The class of a container whose children's classes are the last `count` on m_childStack.
    uint32_t containerClass(Kind kind, size_t count);
    uint32_t arrayClass(const uint32_t* children, size_t count);
    uint32_t newClass(uint32_t index);
    uint32_t appendObject(const NObject* object, Kind kind);
    uint32_t* findOrAddObject(const NObject* object, bool& added);
    uint32_t leafClass(const NObject* leaf, Kind kind, const uint32_t* position = nullptr);
    bool isRecent(const NObject* leaf) const;
    static uint32_t leafPosition(const NObject* leaf, Kind kind);
    uint32_t lookUpLeaf(const NObject* leaf, Kind kind, uint32_t position);
    uint64_t referenceOf(uint32_t klass) const { return klass == UINT32_MAX ? m_nullIndex : m_classIndex[klass]; }

    void writeItem(const Item& item);
    void writeNumber(const NObject* object);
    void writeString(const NString* string);
    void writeReferences(uint8_t kind, uint64_t count, const Children& children);
    void writeMarkerWithCount(uint8_t kind, uint64_t count);
    void writeInteger(uint64_t value);
    void writeBigEndian(uint64_t value, uint32_t size);
    void writeBytes(const void* bytes, size_t length);
    // Room for `length` more bytes at the end of the buffer.
    uint8_t* grow(size_t length)
    {
        if (length > m_capacity - m_used)
            enlargeBuffer(length);
        uint8_t* out = m_buffer.get() + m_used;
        m_used += length;
        m_position += length;
        return out;
    }
    // Gives back what the last grow, made for a piece's bound, holds past the piece's `end`.
    void keepUpTo(const uint8_t* end)
    {
        const size_t unused = size_t(m_buffer.get() + m_used - end);
        m_used -= unused;
        m_position -= unused;
    }
    void enlargeBuffer(size_t length);
    NResult flushBuffer();
    // The memory the writer keeps for its next tree.
    size_t retainedBytes() const;

    NSmartPtr<NOutputStream> m_stream;
    // Kept in 64 bits so that a list of 4 GiB or more cannot wrap the offsets.
    uint64_t m_position = 0;
    // Objects are sorted into classes of identical ones; each class refers to one written object: a
    // leaf class to its only one, a container class to the one appended last. Every container is
    // visited once by identity, so trees that share subtrees are walked in linear time; leaves are
    // looked up by value only (a second identity table cost more in cache misses than it saved).
    // A writer used again (writeToStream keeps one per thread) starts each table at the size the last
    // list needed, in memory it already has: no doubling and no newly faulted pages for a list alike.
    NLargeVector<ObjectSlot> m_classOf;
    size_t m_classOfCount = 0;
    NLargeVector<LeafSlot> m_leafClasses;
    size_t m_leafCount = 0;
    // The classes of the leaves met last, by identity: the keys of a list of records, shared small
    // numbers and booleans come back as the very same objects and skip hashing and the table.
    struct RecentLeaf {
        const NObject* leaf = nullptr;
        uint32_t klass = 0;
    };
    static constexpr size_t kRecentLeaves = 64;
    RecentLeaf m_recentLeaves[kRecentLeaves];
    // The kinds of the classes met, by type: a few classes make up a whole list.
    struct KnownType {
        const std::type_info* type = nullptr;
        Kind kind = Kind::Null;
    };
    static constexpr size_t kKnownTypes = 16;
    KnownType m_knownTypes[kKnownTypes];
    NLargeVector<SignatureSlot> m_containerClasses;
    size_t m_containerCount = 0;
    NLargeVector<uint32_t> m_signatures;
    std::vector<uint32_t> m_signature;
    std::vector<uint64_t> m_pairs;
    NLargeVector<uint32_t> m_classIndex;
    NLargeVector<Item> m_objects;
    NLargeVector<Children> m_children;
    NLargeVector<uint32_t> m_childClasses;
    // The children, and their classes, of the containers being flattened, innermost last.
    NLargeVector<const NObject*> m_pending;
    // For each of m_pending: a leaf's kind and leafPosition when taken ahead.
    struct PendingLeaf {
        uint32_t position = 0;
        Kind kind = Kind::Null;
        bool hashed = false;
    };
    NLargeVector<PendingLeaf> m_pendingLeaves;
    std::vector<uint32_t> m_childStack;
    // The one index that every null value refers to.
    uint32_t m_nullIndex = UINT32_MAX;
    uint32_t m_objectRefSize = 1;
    // Bytes not yet handed to the stream (the first m_used of m_buffer); streamed out in blocks.
    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_capacity = 0;
    size_t m_used = 0;
};
