#include "CvShared/text/NPropertyList.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NDebug.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLargeBlockAllocator.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NObjectSlab.h"
#include "CvShared/core/NSet.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/text/NString.h"

namespace {

constexpr uint64_t kTrailerSize = 32;
constexpr uint64_t kHeaderSize = 8;
// Lists from this size on place their leaves and arrays in a slab: a tree that large is nearly always
// used and let go of as a whole, and smaller ones would leave most of a block unused.
constexpr uint64_t kSlabThreshold = 256 * 1024;

uint64_t readBigEndian(const uint8_t* bytes, uint32_t size)
{
    uint64_t value = 0;
    for (uint32_t i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// References and offsets are read once per object: the widths lists use get a load each instead of the loop.
inline uint64_t readSized(const uint8_t* bytes, uint32_t size)
{
    switch (size) {
    case 1:
        return bytes[0];
    case 2:
        return uint64_t(bytes[0]) << 8 | bytes[1];
    case 4: {
        uint32_t value;
        std::memcpy(&value, bytes, 4);
        return std::endian::native == std::endian::little ? __builtin_bswap32(value) : value;
    }
    default:
        return readBigEndian(bytes, size);
    }
}

// One parse: the bytes, the trailer's fields, and per object its parsed result, so that an object
// referenced many times is built once (a list of shared references cannot blow up exponentially)
// and an object met again while it is still being built is a cycle.
//
// Every object starts with one reference, the parser's. The first container that takes the object is
// handed that reference (arrays and dictionaries adopt what they are given), later ones retain it, so a
// tree of objects each referenced once costs no retain and no release beyond its creation; the parser
// keeps using its pointers as borrowed ones until it ends and releases only what no container took.
class BinaryPlistParser {
public:
    BinaryPlistParser(const uint8_t* bytes, uint64_t length, NObjectSlab* slab)
        : m_bytes(bytes)
        , m_length(length)
        , m_slab(slab)
    {
        m_keyHashes.fill(KeyHash { ~uint64_t(0), 0 });
        if (m_slab == nullptr && length >= kSlabThreshold) {
            m_ownSlab = std::make_unique<NObjectSlab>();
            m_slab = m_ownSlab.get();
        }
    }

    ~BinaryPlistParser()
    {
        for (uint64_t i = 0; i < m_states.size(); ++i) {
            if (m_states[i] == State::Done && m_objects[i] != nullptr)
                m_objects[i]->release();
        }
        for (NObject* object : m_unkept)
            object->release();
    }

    BinaryPlistParser(const BinaryPlistParser&) = delete;
    BinaryPlistParser& operator=(const BinaryPlistParser&) = delete;

    NSmartPtr<NObject> parse()
    {
        if (!readTrailer())
            return nullptr;
        NObject* root = nullptr;
        if (!parseReference(m_topObject, 0, root))
            return nullptr;
        // The root belongs to no container (it would be its own descendant), so the parser still holds it.
        m_states[m_topObject] = State::Given;
        return NSmartPtr<NObject>::adopt(root);
    }

private:
    // Done: parsed, the parser holds its reference; Given: a container took that reference.
    enum class State : uint8_t { Unseen, InProgress, Done, Given };

    bool readTrailer()
    {
        if (m_bytes == nullptr || m_length <= 38 || std::memcmp(m_bytes, "bplist0", 7) != 0)
            return false;
        const uint8_t* trailer = m_bytes + m_length - kTrailerSize;
        m_offsetIntSize = trailer[6];
        m_objectRefSize = trailer[7];
        m_numObjects = readBigEndian(trailer + 8, 8);
        m_topObject = readBigEndian(trailer + 16, 8);
        m_offsetTableOffset = readBigEndian(trailer + 24, 8);
        if (int64_t(m_numObjects) <= 0 || int64_t(m_offsetTableOffset) < 0 || m_numObjects <= m_topObject)
            return false;
        if (m_offsetTableOffset <= kHeaderSize || m_offsetTableOffset >= m_length - kTrailerSize)
            return false;
        if (m_offsetIntSize == 0 || m_offsetIntSize > 8 || m_objectRefSize == 0 || m_objectRefSize > 8)
            return false;
        // The whole offset table must lie between its start and the trailer.
        uint64_t tableRoom = m_length - kTrailerSize - m_offsetTableOffset;
        if (m_numObjects > tableRoom / m_offsetIntSize)
            return false;
        m_states.assign(m_numObjects, State::Unseen);
        m_kinds.resize(m_numObjects);
        m_objects.assign(m_numObjects, nullptr);
        return true;
    }

    bool fail(const char* diagnostic)
    {
        NDebugPrintNString(NSTR("%s"), diagnostic);
        return false;
    }

    // `out` is borrowed: the parser or a container holds every parsed object until the parse ends.
    bool parseReference(uint64_t index, uint32_t depth, NObject*& out)
    {
        if (index >= m_numObjects)
            return fail("NPropertyList: out of bounds");
        switch (m_states[index]) {
        case State::Done:
        case State::Given:
            out = m_objects[index];
            return true;
        case State::InProgress:
            return fail("NPropertyList: reference cycle");
        case State::Unseen:
            break;
        }
        if (depth >= NPropertyList::kMaxDepth)
            return fail("NPropertyList: nested too deeply");
        uint64_t offset = readSized(m_bytes + m_offsetTableOffset + index * m_offsetIntSize, m_offsetIntSize);
        m_states[index] = State::InProgress;
        NSmartPtr<NObject> parsed;
        if (!parseObject(offset, depth, parsed))
            return false;
        m_states[index] = State::Done;
        m_kinds[index] = m_bytes[offset] >> 4;
        m_objects[index] = parsed.leak();
        out = m_objects[index];
        return true;
    }

    // A reference to a parsed, non-null object for a container that adopts it: the parser's own the
    // first time, a new one after.
    void takeReference(uint64_t index)
    {
        if (m_states[index] == State::Done)
            m_states[index] = State::Given;
        else
            m_objects[index]->retain();
    }

    // True when `count` items of `size` bytes each fit between the offset and the end of the data.
    bool fits(uint64_t offset, uint64_t count, uint64_t size) const
    {
        if (offset > m_length)
            return false;
        return count <= (m_length - offset) / size;
    }

    // Reads the count of the object whose marker is at `offset`; `cursor` moves past the marker and count.
    bool readCount(uint64_t offset, uint64_t& cursor, uint64_t& count)
    {
        uint8_t marker = m_bytes[offset];
        cursor = offset + 1;
        count = marker & 0x0F;
        if (count != 0x0F)
            return true;
        if (!fits(cursor, 1, 1))
            return fail("NPropertyList: out of bounds");
        uint8_t intMarker = m_bytes[cursor];
        if ((intMarker & 0xF0) != 0x10)
            return fail("NPropertyList: bad int");
        uint32_t power = intMarker & 0x0F;
        if (power > 3)
            return fail("NPropertyList: bad int");
        uint32_t size = 1u << power;
        if (!fits(cursor + 1, size, 1))
            return fail("NPropertyList: out of bounds");
        count = readBigEndian(m_bytes + cursor + 1, size);
        cursor += 1 + size;
        return true;
    }

    bool parseObject(uint64_t offset, uint32_t depth, NSmartPtr<NObject>& out)
    {
        out = nullptr;
        if (offset < kHeaderSize || offset >= m_length)
            return fail("NPropertyList: out of bounds");
        uint8_t marker = m_bytes[offset];
        switch (marker >> 4) {
        case 0x0:
            return parseSimple(marker, out);
        case 0x1:
            return parseInteger(offset, out);
        case 0x2:
            return parseReal(offset, out);
        case 0x3:
            return parseDate(offset, out);
        case 0x4:
            return parseData(offset, out);
        case 0x5:
            return parseASCIIString(offset, out);
        case 0x6:
            return parseUTF16String(offset, out);
        case 0x8:
            return fits(offset + 1, (marker & 0x0F) + 1, 1) ? true : fail("NPropertyList: out of bounds");
        case 0xA:
            return parseArray(offset, depth, out);
        case 0xC:
            return parseSet(offset, depth, out);
        case 0xD:
            return parseDictionary(offset, depth, out);
        default:
            return fail("unknown encoding in bin plist");
        }
    }

    bool parseSimple(uint8_t marker, NSmartPtr<NObject>& out)
    {
        switch (marker) {
        case 0x00:
            return true;
        case 0x08:
            out = NSmartPtr<NObject>(NNumber::falseNumber());
            return true;
        case 0x09:
            out = NSmartPtr<NObject>(NNumber::trueNumber());
            return true;
        default:
            return fail("unknown encoding in bin plist");
        }
    }

    bool parseInteger(uint64_t offset, NSmartPtr<NObject>& out)
    {
        uint32_t power = m_bytes[offset] & 0x0F;
        if (power > 4)
            return fail("int bigger than 16 bytes in bin plist");
        uint32_t size = 1u << power;
        if (!fits(offset + 1, size, 1))
            return fail("NPropertyList: out of bounds");
        const uint8_t* value = m_bytes + offset + 1;
        switch (power) {
        case 3:
            out = makeNumber(int64_t(readBigEndian(value, 8)), NNumber::numberWithInt64);
            break;
        case 4:
            // Sixteen-byte integers carry the value in their low half.
            out = makeNumber(readBigEndian(value + 8, 8), NNumber::numberWithUnsignedInt64);
            break;
        default:
            out = makeNumber(uint32_t(readBigEndian(value, size)), NNumber::numberWithUnsignedInt);
            break;
        }
        return true;
    }

    // A number in the slab, or from `create` (which shares the small integers every list repeats).
    template <class V> NSmartPtr<NObject> makeNumber(V value, NSmartPtr<NNumber> (*create)(V))
    {
        bool shared = false;
        if constexpr (std::is_integral_v<V>)
            shared = uint64_t(value) <= 9;
        if (m_slab != nullptr && !shared) {
            if (NNumber* placed = m_slab->make<NNumber>(0, value))
                return NSmartPtr<NObject>(placed);
        }
        return NSmartPtr<NObject>(create(value));
    }

    bool parseReal(uint64_t offset, NSmartPtr<NObject>& out)
    {
        uint8_t marker = m_bytes[offset];
        if (marker != 0x22 && marker != 0x23)
            return fail("float less than 4 or bigger than 8 bytes in bin plist");
        uint32_t size = marker == 0x22 ? 4 : 8;
        if (!fits(offset + 1, size, 1))
            return fail("NPropertyList: out of bounds");
        uint64_t bits = readBigEndian(m_bytes + offset + 1, size);
        if (size == 4)
            out = makeNumber(std::bit_cast<float>(uint32_t(bits)), NNumber::numberWithFloat);
        else
            out = makeNumber(std::bit_cast<double>(bits), NNumber::numberWithDouble);
        return true;
    }

    bool parseDate(uint64_t offset, NSmartPtr<NObject>& out)
    {
        if (m_bytes[offset] != 0x33)
            return fail("unknown encoding in bin plist");
        if (!fits(offset + 1, 8, 1))
            return fail("NPropertyList: out of bounds");
        double seconds = std::bit_cast<double>(readBigEndian(m_bytes + offset + 1, 8));
        out = NSmartPtr<NObject>(NDate::dateWithTimeIntervalSinceReferenceDate(seconds));
        return true;
    }

    bool parseData(uint64_t offset, NSmartPtr<NObject>& out)
    {
        uint64_t cursor, count;
        if (!readCount(offset, cursor, count))
            return false;
        if (!fits(cursor, count, 1))
            return fail("NPropertyList: out of bounds");
        out = NSmartPtr<NObject>(NConstData::dataWithInlineCopy(m_bytes + cursor, count, m_slab));
        return true;
    }

    bool parseASCIIString(uint64_t offset, NSmartPtr<NObject>& out)
    {
        uint64_t cursor, count;
        if (!readCount(offset, cursor, count))
            return false;
        if (!fits(cursor, count, 1))
            return fail("NPropertyList: out of bounds");
        // Widened straight into units kept with the string object: one allocation, no copy.
        char16_t* units = nullptr;
        NSmartPtr<NString> string = NMutableStringCFString::stringWithInlineUnits(count, units, m_slab);
        const uint8_t* source = m_bytes + cursor;
        uint8_t high = 0;
        for (uint64_t i = 0; i < count; ++i) {
            high |= source[i];
            units[i] = source[i];
        }
        if (high > 0x7F)
            return fail("NPropertyList: bad ASCII string");
        out = std::move(string);
        return true;
    }

    bool parseUTF16String(uint64_t offset, NSmartPtr<NObject>& out)
    {
        uint64_t cursor, count;
        if (!readCount(offset, cursor, count))
            return false;
        if (!fits(cursor, count, 2))
            return fail("NPropertyList: out of bounds");
        char16_t* units = nullptr;
        NSmartPtr<NString> string = NMutableStringCFString::stringWithInlineUnits(count, units, m_slab);
        const uint8_t* source = m_bytes + cursor;
        for (uint64_t i = 0; i < count; ++i)
            units[i] = char16_t(source[2 * i] << 8 | source[2 * i + 1]);
        out = std::move(string);
        return true;
    }

    // Reads `count` references starting at `cursor`, parses the objects they name and pushes them on
    // m_children (borrowed, in order) with their indexes on m_childIndexes. One stack for the whole parse,
    // so that no container needs a list of its own; a container's own children sit above its parent's.
    bool parseReferences(uint64_t cursor, uint64_t count, uint32_t depth)
    {
        if (!fits(cursor, count, m_objectRefSize))
            return fail("NPropertyList: out of bounds");
        const uint8_t* references = m_bytes + cursor;
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t reference = readSized(references + i * m_objectRefSize, m_objectRefSize);
            NObject* child = nullptr;
            if (!parseReference(reference, depth + 1, child))
                return false;
            m_children.push_back(child);
            m_childIndexes.push_back(reference);
        }
        return true;
    }

    void popChildren(size_t base)
    {
        m_children.resize(base);
        m_childIndexes.resize(base);
    }

    bool parseArray(uint64_t offset, uint32_t depth, NSmartPtr<NObject>& out)
    {
        uint64_t cursor, count;
        size_t base = m_children.size();
        if (!readCount(offset, cursor, count) || !parseReferences(cursor, count, depth))
            return false;
        // Arrays hold no null elements: a null or unique id inside one is left out.
        NObject** items = m_children.data() + base;
        const uint64_t* indexes = m_childIndexes.data() + base;
        uint64_t kept = 0;
        for (uint64_t i = 0; i < count; ++i) {
            if (items[i] == nullptr)
                continue;
            takeReference(indexes[i]);
            items[kept++] = items[i];
        }
        if (m_slab != nullptr)
            out = NArray::adoptingInSlab(m_slab, items, kept);
        else
            out = nMake<NArray>(NArray::Adopt {}, items, kept);
        popChildren(base);
        return true;
    }

    bool parseSet(uint64_t offset, uint32_t depth, NSmartPtr<NObject>& out)
    {
        uint64_t cursor, count;
        size_t base = m_children.size();
        if (!readCount(offset, cursor, count) || !parseReferences(cursor, count, depth))
            return false;
        // Null members are skipped. The set retains its members: the parser keeps its own references.
        std::vector<NSmartPtr<NObject>> members(m_children.begin() + ptrdiff_t(base), m_children.end());
        out = NSmartPtr<NObject>(nMake<NSet>(members.data(), members.size()));
        popChildren(base);
        return true;
    }

    static bool isUsableKey(const NObject* key)
    {
        if (key == nullptr || queryInterfaceAs<NArray>(key) != nullptr || queryInterfaceAs<NDictionary>(key) != nullptr
            || queryInterfaceAs<NSet>(key) != nullptr)
            return false;
        if (auto* number = queryInterfaceAs<NNumber>(key))
            return !std::isnan(number->doubleValue());
        if (auto* date = queryInterfaceAs<NDate>(key))
            return !std::isnan(date->timeIntervalSinceReferenceDate());
        return true;
    }

    // A key's hash is computed once per parse: lists repeat the same few keys in every dictionary.
    uint64_t keyHash(uint64_t index, const NObject* key)
    {
        KeyHash& cached = m_keyHashes[index % m_keyHashes.size()];
        if (cached.index != index)
            cached = KeyHash { index, key->hash() };
        return cached.hash;
    }

    bool parseDictionary(uint64_t offset, uint32_t depth, NSmartPtr<NObject>& out)
    {
        uint64_t cursor, count;
        if (!readCount(offset, cursor, count))
            return false;
        // Keys and values are two runs of `count` references each.
        if (!fits(cursor, count, m_objectRefSize) || !fits(cursor + count * m_objectRefSize, count, m_objectRefSize))
            return fail("NPropertyList: out of bounds");
        size_t base = m_children.size();
        if (!parseReferences(cursor, count, depth))
            return false;
        if (!parseReferences(cursor + count * m_objectRefSize, count, depth))
            return fail("NPropertyList: fail");
        // A dictionary keeps null values, but a key must be one it can find again: a null, a container
        // (equal to another only by its contents) or a NaN (equal to nothing) refuses the list. Strings,
        // the usual keys, need no look at the object.
        NObject** keys = m_children.data() + base;
        NObject** values = keys + count;
        const uint64_t* keyIndexes = m_childIndexes.data() + base;
        const uint64_t* valueIndexes = keyIndexes + count;
        for (uint64_t i = 0; i < count; ++i) {
            uint8_t kind = m_kinds[keyIndexes[i]];
            if (kind != 0x5 && kind != 0x6 && !isUsableKey(keys[i]))
                return fail("NPropertyList: unusable dictionary key");
        }
        m_hashes.resize(count);
        for (uint64_t i = 0; i < count; ++i) {
            m_hashes[i] = keyHash(keyIndexes[i], keys[i]);
            takeReference(keyIndexes[i]);
            if (values[i] != nullptr)
                takeReference(valueIndexes[i]);
        }
        out = nMake<NDictionary>(NDictionary::Adopt {}, keys, m_hashes.data(), count, values, m_unkept);
        popChildren(base);
        return true;
    }

    struct KeyHash {
        uint64_t index;
        uint64_t hash;
    };

    const uint8_t* m_bytes;
    uint64_t m_length;
    uint32_t m_offsetIntSize = 0;
    uint32_t m_objectRefSize = 0;
    uint64_t m_numObjects = 0;
    uint64_t m_topObject = 0;
    uint64_t m_offsetTableOffset = 0;
    NLargeVector<State> m_states;
    // Per parsed object its marker's high nibble, its type.
    NLargeVector<uint8_t> m_kinds;
    // Per parsed object the object, borrowed once its state is Given.
    NLargeVector<NObject*> m_objects;
    NLargeVector<NObject*> m_children;
    NLargeVector<uint64_t> m_childIndexes;
    std::vector<uint64_t> m_hashes;
    // References dictionaries did not keep, released when the parse ends.
    std::vector<NObject*> m_unkept;
    std::array<KeyHash, 64> m_keyHashes;
    // The caller's or, for large lists, the parse's own; null otherwise.
    NObjectSlab* m_slab;
    std::unique_ptr<NObjectSlab> m_ownSlab;
};

} // namespace

NSmartPtr<NObject> NPropertyList::parseBinary(const uint8_t* bytes, uint64_t length, NObjectSlab* slab)
{
    return BinaryPlistParser(bytes, length, slab).parse();
}

NSmartPtr<NObject> NPropertyList::read(const NData* data)
{
    if (data == nullptr)
        return nullptr;
    return parseBinary(static_cast<const uint8_t*>(data->bytes()), data->length());
}

NSmartPtr<NObject> NPropertyList::readFromFile(const NString* path)
{
    NSmartPtr<NData> contents = NFileManager::defaultManager()->contentsAtPath(path);
    return read(contents);
}
