// Writes object trees of dictionaries, arrays, sets, strings, numbers, dates and data as binary
// property lists ("bplist00"). Stored files and peers depend on the exact bytes: object order,
// uniquing of equal leaves and the widths of references and offsets are fixed.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CvShared/NObject.h"
#include "CvShared/NResult.h"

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
    struct LeafHash {
        size_t operator()(const NObject* object) const;
    };
    struct LeafEqual {
        bool operator()(const NObject* a, const NObject* b) const { return identical(a, b); }
    };
    // A container's kind and the classes of its children: equal signatures mean identical containers.
    struct SignatureHash {
        size_t operator()(const std::vector<uint32_t>& signature) const;
    };

    NResult flatten(const NObject* object, uint32_t depth);
    NResult flattenChildren(const std::vector<const NObject*>& children, uint32_t depth);
    // The container's children as containerChildren gives them, all classified already.
    uint32_t containerClass(const NObject* container, const std::vector<const NObject*>& children);
    uint32_t classOf(const NObject* object) const;
    uint32_t newClass(uint32_t index);
    uint32_t appendObject(const NObject* object);
    uint64_t indexOf(const NObject* object) const;

    NResult writeObject(const NObject* object);
    NResult writeNumber(const NObject* object);
    NResult writeString(const NString* string);
    NResult writeReferences(uint8_t kind, const std::vector<const NObject*>& elements);
    void writeMarkerWithCount(uint8_t kind, uint64_t count);
    void writeInteger(uint64_t value);
    void writeBigEndian(uint64_t value, uint32_t size);
    void writeBytes(const void* bytes, size_t length);
    NResult flushBuffer();

    uint8_t m_trailer[32] = {};
    NSmartPtr<NOutputStream> m_stream;
    // Kept in 64 bits so that a list of 4 GiB or more cannot wrap the offsets.
    uint64_t m_position = 0;
    std::vector<uint64_t> m_offsets;
    // Objects are sorted into classes of identical ones; each class refers to one written object: a
    // leaf class to its only one, a container class to the one appended last. Every object is visited
    // once by identity, so trees that share subtrees are walked in linear time.
    std::unordered_map<const NObject*, uint32_t> m_classOf;
    std::unordered_map<const NObject*, uint32_t, LeafHash, LeafEqual> m_leafClasses;
    std::unordered_map<std::vector<uint32_t>, uint32_t, SignatureHash> m_containerClasses;
    std::vector<uint32_t> m_classIndex;
    std::vector<NSmartPtr<NObject>> m_objects;
    // The containers on the path from the root to the object being flattened, to refuse cycles.
    std::unordered_set<const NObject*> m_path;
    // The one index that every null value refers to.
    uint32_t m_nullIndex = UINT32_MAX;
    uint32_t m_objectRefSize = 1;
    // Bytes not yet handed to the stream; streamed out in blocks.
    std::vector<uint8_t> m_buffer;
};
