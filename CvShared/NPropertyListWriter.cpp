#include "CvShared/NPropertyListWriter.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "CvShared/NArray.h"
#include "CvShared/NData.h"
#include "CvShared/NDataOutputStream.h"
#include "CvShared/NDate.h"
#include "CvShared/NDebug.h"
#include "CvShared/NDictionary.h"
#include "CvShared/NFileOutputStream.h"
#include "CvShared/NNull.h"
#include "CvShared/NNumber.h"
#include "CvShared/NSet.h"
#include "CvShared/NString.h"

namespace {

constexpr size_t kFlushThreshold = 64 * 1024;
constexpr uint32_t kNoIndex = UINT32_MAX;

bool isLeaf(const NObject* object)
{
    return queryInterfaceAs<NString>(object) != nullptr || queryInterfaceAs<NNumber>(object) != nullptr
        || queryInterfaceAs<NDate>(object) != nullptr || queryInterfaceAs<NData>(object) != nullptr
        || queryInterfaceAs<NNull>(object) != nullptr;
}

bool isContainer(const NObject* object)
{
    return queryInterfaceAs<NArray>(object) != nullptr || queryInterfaceAs<NSet>(object) != nullptr
        || queryInterfaceAs<NDictionary>(object) != nullptr;
}

// Width of references to `count` objects and of offsets below `position`: 65537, not 65536, is the
// bound of two bytes, since the largest value stored is one less than the bound.
uint32_t referenceSize(uint64_t count)
{
    if (count < 256)
        return 1;
    if (count < 65537)
        return 2;
    if (count <= 0xFFFFFFFFull)
        return 4;
    return 8;
}

uint32_t offsetSize(uint64_t position)
{
    if (position < 256)
        return 1;
    if (position < 65537)
        return 2;
    if (position < 0x80000000ull)
        return 4;
    return 8;
}

// The children of a container in the order they are flattened and referenced.
std::vector<const NObject*> arrayElements(const NArray* array)
{
    std::vector<const NObject*> elements;
    elements.reserve(array->count());
    for (uint64_t i = 0; i < array->count(); ++i)
        elements.push_back(array->objectAtIndex(i));
    return elements;
}

std::vector<const NObject*> setMembers(const NSet* set)
{
    std::vector<const NObject*> members;
    members.reserve(set->count());
    int64_t bucket = -1;
    for (const NHashEntry* entry = set->table().nextEntry(nullptr, bucket); entry != nullptr;
         entry = set->table().nextEntry(entry, bucket))
        members.push_back(entry->key);
    return members;
}

// Keys first, then the values in the same order.
std::vector<const NObject*> dictionaryKeysThenValues(const NDictionary* dictionary)
{
    uint64_t count = dictionary->count();
    std::vector<const NObject*> children(2 * count);
    int64_t bucket = -1;
    uint64_t i = 0;
    for (const NHashEntry* entry = dictionary->table().nextEntry(nullptr, bucket); entry != nullptr && i < count;
         entry = dictionary->table().nextEntry(entry, bucket), ++i) {
        children[i] = entry->key;
        children[count + i] = entry->object;
    }
    return children;
}

std::vector<const NObject*> containerChildren(const NObject* object)
{
    if (const NArray* array = queryInterfaceAs<NArray>(object))
        return arrayElements(array);
    if (const NSet* set = queryInterfaceAs<NSet>(object))
        return setMembers(set);
    return dictionaryKeysThenValues(queryInterfaceAs<NDictionary>(object));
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

// Data's own hash reads only its first whole words: secrets or nested property lists that share a prefix
// would all fall into one bucket and be compared byte by byte against each other.
size_t NPropertyListWriter::LeafHash::operator()(const NObject* object) const
{
    const NData* data = queryInterfaceAs<NData>(object);
    if (data == nullptr)
        return size_t(object->hash());
    const uint8_t* bytes = data->bytes();
    uint64_t hash = 0xCBF29CE484222325ull;
    for (uint64_t i = 0, length = data->length(); i < length; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return size_t(hash);
}

size_t NPropertyListWriter::SignatureHash::operator()(const std::vector<uint32_t>& signature) const
{
    uint64_t hash = signature.size();
    for (uint32_t each : signature)
        hash = (hash ^ each) * 0x9E3779B97F4A7C15ull;
    return size_t(hash ^ (hash >> 29));
}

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
    NSmartPtr<NPropertyListWriter> writer = nMake<NPropertyListWriter>(stream);
    return writer->write(object);
}

NResult NPropertyListWriter::write(const NObject* object)
{
    m_position = 0;
    m_offsets.clear();
    m_classOf.clear();
    m_leafClasses.clear();
    m_containerClasses.clear();
    m_classIndex.clear();
    m_objects.clear();
    m_path.clear();
    m_buffer.clear();
    m_nullIndex = kNoIndex;

    writeBytes("bplist00", 8);
    if (NResult result = flushBuffer(); result.failed())
        return result;
    if (NResult result = flatten(object, 0); result.failed())
        return result;

    uint64_t numObjects = m_objects.size();
    m_objectRefSize = referenceSize(numObjects);
    m_offsets.reserve(numObjects);
    for (const NSmartPtr<NObject>& each : m_objects) {
        m_offsets.push_back(m_position);
        if (NResult result = writeObject(each); result.failed())
            return result;
        if (m_buffer.size() >= kFlushThreshold) {
            if (NResult result = flushBuffer(); result.failed())
                return result;
        }
    }

    uint64_t offsetTableOffset = m_position;
    uint32_t offsetIntSize = offsetSize(offsetTableOffset);
    for (uint64_t offset : m_offsets) {
        writeBigEndian(offset, offsetIntSize);
        if (m_buffer.size() >= kFlushThreshold) {
            if (NResult result = flushBuffer(); result.failed())
                return result;
        }
    }

    std::fill(std::begin(m_trailer), std::end(m_trailer), 0);
    m_trailer[6] = uint8_t(offsetIntSize);
    m_trailer[7] = uint8_t(m_objectRefSize);
    for (int i = 0; i < 8; ++i) {
        m_trailer[8 + i] = uint8_t(numObjects >> (56 - 8 * i));
        m_trailer[24 + i] = uint8_t(offsetTableOffset >> (56 - 8 * i));
    }
    writeBytes(m_trailer, sizeof m_trailer);
    return flushBuffer();
}

// Depth first, parent before children; equal leaves are appended once, containers once per object.
NResult NPropertyListWriter::flatten(const NObject* object, uint32_t depth)
{
    if (object == nullptr) {
        if (m_nullIndex == kNoIndex)
            m_nullIndex = appendObject(nullptr);
        return kNResultOK;
    }
    if (m_classOf.count(object) != 0)
        return kNResultOK;
    if (isLeaf(object)) {
        auto [found, added] = m_leafClasses.try_emplace(object, kNoIndex);
        if (added)
            found->second = newClass(appendObject(object));
        m_classOf.emplace(object, found->second);
        return kNResultOK;
    }
    if (!isContainer(object)) {
        NDebugPrintNString(NSTR("NPropertyListWriter: unsupported data type %s"), object->className());
        return kNResultFail;
    }
    if (depth >= kMaxDepth || m_path.count(object) != 0) {
        NDebugPrintNString(NSTR("NPropertyListWriter: nested too deeply or cyclic"));
        return kNResultFail;
    }
    uint32_t index = appendObject(object);
    m_path.insert(object);
    const std::vector<const NObject*> children = containerChildren(object);
    NResult result = flattenChildren(children, depth);
    m_path.erase(object);
    if (result.failed())
        return result;
    // Every reference to identical containers resolves to the one appended last.
    uint32_t identicalClass = containerClass(object, children);
    m_classIndex[identicalClass] = index;
    m_classOf.emplace(object, identicalClass);
    return kNResultOK;
}

NResult NPropertyListWriter::flattenChildren(const std::vector<const NObject*>& children, uint32_t depth)
{
    for (const NObject* child : children) {
        if (NResult result = flatten(child, depth + 1); result.failed())
            return result;
    }
    return kNResultOK;
}

// The class of a container whose children are all classified: arrays compare in order, sets and
// dictionaries as unordered members and pairs.
uint32_t NPropertyListWriter::containerClass(const NObject* container, const std::vector<const NObject*>& children)
{
    std::vector<uint32_t> signature;
    signature.reserve(children.size() + 1);
    if (queryInterfaceAs<NArray>(container) != nullptr) {
        signature.push_back(0xA0);
        for (const NObject* child : children)
            signature.push_back(classOf(child));
    } else if (queryInterfaceAs<NSet>(container) != nullptr) {
        signature.push_back(0xC0);
        for (const NObject* child : children)
            signature.push_back(classOf(child));
        std::sort(signature.begin() + 1, signature.end());
    } else {
        uint64_t count = children.size() / 2;
        std::vector<std::pair<uint32_t, uint32_t>> pairs(count);
        for (uint64_t i = 0; i < count; ++i)
            pairs[i] = { classOf(children[i]), classOf(children[count + i]) };
        std::sort(pairs.begin(), pairs.end());
        signature.push_back(0xD0);
        for (const auto& [key, value] : pairs) {
            signature.push_back(key);
            signature.push_back(value);
        }
    }
    auto found = m_containerClasses.find(signature);
    if (found != m_containerClasses.end())
        return found->second;
    uint32_t created = newClass(kNoIndex);
    m_containerClasses.emplace(std::move(signature), created);
    return created;
}

uint32_t NPropertyListWriter::classOf(const NObject* object) const
{
    return object == nullptr ? kNoIndex : m_classOf.find(object)->second;
}

uint32_t NPropertyListWriter::newClass(uint32_t index)
{
    m_classIndex.push_back(index);
    return uint32_t(m_classIndex.size() - 1);
}

uint32_t NPropertyListWriter::appendObject(const NObject* object)
{
    m_objects.emplace_back(const_cast<NObject*>(object));
    return uint32_t(m_objects.size() - 1);
}

uint64_t NPropertyListWriter::indexOf(const NObject* object) const
{
    if (object == nullptr)
        return m_nullIndex;
    return m_classIndex[m_classOf.find(object)->second];
}

NResult NPropertyListWriter::writeObject(const NObject* object)
{
    if (object == nullptr || queryInterfaceAs<NNull>(object) != nullptr) {
        writeBytes("\0", 1);
        return kNResultOK;
    }
    if (const NString* string = queryInterfaceAs<NString>(object))
        return writeString(string);
    if (queryInterfaceAs<NNumber>(object) != nullptr)
        return writeNumber(object);
    if (const NDate* date = queryInterfaceAs<NDate>(object)) {
        writeBytes("\x33", 1);
        writeBigEndian(std::bit_cast<uint64_t>(date->timeIntervalSinceReferenceDate()), 8);
        return kNResultOK;
    }
    if (const NData* data = queryInterfaceAs<NData>(object)) {
        writeMarkerWithCount(0x40, data->length());
        writeBytes(data->bytes(), data->length());
        return kNResultOK;
    }
    if (const NArray* array = queryInterfaceAs<NArray>(object))
        return writeReferences(0xA0, arrayElements(array));
    if (const NSet* set = queryInterfaceAs<NSet>(object))
        return writeReferences(0xC0, setMembers(set));
    const NDictionary* dictionary = queryInterfaceAs<NDictionary>(object);
    std::vector<const NObject*> keysThenValues = dictionaryKeysThenValues(dictionary);
    writeMarkerWithCount(0xD0, keysThenValues.size() / 2);
    for (const NObject* child : keysThenValues)
        writeBigEndian(indexOf(child), m_objectRefSize);
    return kNResultOK;
}

NResult NPropertyListWriter::writeNumber(const NObject* object)
{
    const NNumber* number = queryInterfaceAs<NNumber>(object);
    switch (number->numberKind()) {
    case kNNumberBool:
        writeBytes(number->boolValue() ? "\x09" : "\x08", 1);
        return kNResultOK;
    case kNNumberFloat:
        writeBytes("\x22", 1);
        writeBigEndian(std::bit_cast<uint32_t>(number->floatValue()), 4);
        return kNResultOK;
    case kNNumberDouble:
        writeBytes("\x23", 1);
        writeBigEndian(std::bit_cast<uint64_t>(number->doubleValue()), 8);
        return kNResultOK;
    case kNNumberUInt64:
        // Unsigned 64-bit values take the sixteen-byte form, so that readers see them as positive.
        writeBytes("\x14\0\0\0\0\0\0\0\0", 9);
        writeBigEndian(number->unsignedInt64Value(), 8);
        return kNResultOK;
    default:
        writeInteger(uint64_t(number->int64Value()));
        return kNResultOK;
    }
}

NResult NPropertyListWriter::writeString(const NString* string)
{
    std::u16string_view units = string->view();
    bool isASCII = std::all_of(units.begin(), units.end(), [](char16_t unit) { return unit < 0x80; });
    if (isASCII) {
        writeMarkerWithCount(0x50, units.size());
        size_t start = m_buffer.size();
        m_buffer.resize(start + units.size());
        for (size_t i = 0; i < units.size(); ++i)
            m_buffer[start + i] = uint8_t(units[i]);
        m_position += units.size();
        return kNResultOK;
    }
    writeMarkerWithCount(0x60, units.size());
    for (char16_t unit : units)
        writeBigEndian(unit, 2);
    return kNResultOK;
}

NResult NPropertyListWriter::writeReferences(uint8_t kind, const std::vector<const NObject*>& elements)
{
    writeMarkerWithCount(kind, elements.size());
    for (const NObject* element : elements)
        writeBigEndian(indexOf(element), m_objectRefSize);
    return kNResultOK;
}

void NPropertyListWriter::writeMarkerWithCount(uint8_t kind, uint64_t count)
{
    if (count <= 14) {
        uint8_t marker = uint8_t(kind | count);
        writeBytes(&marker, 1);
        return;
    }
    uint8_t marker = uint8_t(kind | 0x0F);
    writeBytes(&marker, 1);
    writeInteger(count);
}

// The narrowest integer object that holds the value; values above 32 bits (and negative ones, taken
// as unsigned) use eight bytes.
void NPropertyListWriter::writeInteger(uint64_t value)
{
    if (value > 0xFFFFFFFFull) {
        writeBytes("\x13", 1);
        writeBigEndian(value, 8);
    } else if (value < 256) {
        writeBytes("\x10", 1);
        writeBigEndian(value, 1);
    } else if ((value & ~0xFFFFull) != 0) {
        writeBytes("\x12", 1);
        writeBigEndian(value, 4);
    } else {
        writeBytes("\x11", 1);
        writeBigEndian(value, 2);
    }
}

void NPropertyListWriter::writeBigEndian(uint64_t value, uint32_t size)
{
    for (uint32_t i = size; i > 0; --i)
        m_buffer.push_back(uint8_t(value >> (8 * (i - 1))));
    m_position += size;
}

void NPropertyListWriter::writeBytes(const void* bytes, size_t length)
{
    auto first = static_cast<const uint8_t*>(bytes);
    m_buffer.insert(m_buffer.end(), first, first + length);
    m_position += length;
}

NResult NPropertyListWriter::flushBuffer()
{
    if (m_buffer.empty())
        return kNResultOK;
    NResult result = m_stream->write(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
    return result;
}
