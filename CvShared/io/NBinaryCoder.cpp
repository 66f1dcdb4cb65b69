#include "CvShared/io/NBinaryCoder.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NStream.h"
#include "CvShared/text/NString.h"

namespace {

constexpr uint64_t kMaxVarintBytes = 10;

uint64_t zigzag(int64_t value)
{
    return (uint64_t(value) << 1) ^ uint64_t(value >> 63);
}

int64_t unzigzag(uint64_t value)
{
    return int64_t((value >> 1) ^ (0 - (value & 1)));
}

uint64_t rotated(uint64_t value)
{
    return (value << 1) | (value >> 63);
}

uint64_t keyOf(int64_t field, uint32_t wireType)
{
    return zigzag(int64_t((uint64_t(field) << 3) + wireType));
}

size_t putVarint(uint8_t* out, uint64_t value)
{
    size_t size = 0;
    while (value >= 0x80) {
        out[size++] = uint8_t(value | 0x80);
        value >>= 7;
    }
    out[size++] = uint8_t(value);
    return size;
}

uint32_t loadLittleEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t loadLittleEndian64(const uint8_t* p)
{
    return uint64_t(loadLittleEndian32(p)) | uint64_t(loadLittleEndian32(p + 4)) << 32;
}

void storeLittleEndian(uint8_t* out, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out[i] = uint8_t(value >> (8 * i));
}

} // namespace

// --- Encoder ---

NBinaryEncoder::NBinaryEncoder()
    : m_buffer(NMutableData::data())
{
}

NBinaryEncoder::NBinaryEncoder(NOutputStream* output)
    : m_output(output)
{
}

NBinaryEncoder::~NBinaryEncoder() = default;

int32_t NBinaryEncoder::writeBytes(const void* bytes, uint64_t length)
{
    if (length == 0)
        return kNResultOK;
    if (m_buffer != nullptr)
        return m_buffer->appendBytes(bytes, length) ? kNResultOK : kNResultFail;
    return m_output->write(bytes, length);
}

// Key and value go out as one piece.
int32_t NBinaryEncoder::writeVarintField(int64_t field, uint64_t wireValue)
{
    uint8_t piece[2 * kMaxVarintBytes];
    size_t size = putVarint(piece, keyOf(field, kNBinaryWireVarint));
    size += putVarint(piece + size, wireValue);
    return writeBytes(piece, size);
}

int32_t NBinaryEncoder::writeFixedField(int64_t field, uint32_t wireType, uint64_t bits, int size)
{
    uint8_t piece[kMaxVarintBytes + 8];
    size_t keySize = putVarint(piece, keyOf(field, wireType));
    storeLittleEndian(piece + keySize, bits, size);
    return writeBytes(piece, keySize + size_t(size));
}

int32_t NBinaryEncoder::writeLengthDelimited(int64_t field, uint32_t wireType, const void* bytes, uint64_t length)
{
    int32_t result = encodeLengthHeader(wireType, length, field);
    if (result < 0)
        return result;
    return writeBytes(bytes, length);
}

int32_t NBinaryEncoder::encodeUInt8(uint8_t value, int64_t field)
{
    return writeVarintField(field, zigzag(value));
}

int32_t NBinaryEncoder::encodeUInt16(uint16_t value, int64_t field)
{
    return writeVarintField(field, zigzag(value));
}

int32_t NBinaryEncoder::encodeUInt32(uint32_t value, int64_t field)
{
    return writeVarintField(field, rotated(value));
}

int32_t NBinaryEncoder::encodeUInt64(uint64_t value, int64_t field)
{
    return writeVarintField(field, rotated(value));
}

int32_t NBinaryEncoder::encodeInt8(int8_t value, int64_t field)
{
    return writeVarintField(field, zigzag(value));
}

int32_t NBinaryEncoder::encodeInt16(int16_t value, int64_t field)
{
    return writeVarintField(field, zigzag(value));
}

int32_t NBinaryEncoder::encodeInt32(int32_t value, int64_t field)
{
    return writeVarintField(field, zigzag(value));
}

int32_t NBinaryEncoder::encodeInt64(int64_t value, int64_t field)
{
    return writeVarintField(field, zigzag(value));
}

int32_t NBinaryEncoder::encodeLong(int64_t value, int64_t field)
{
    return encodeInt64(value, field);
}

int32_t NBinaryEncoder::encodeFloat(float value, int64_t field)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return writeFixedField(field, kNBinaryWireFloat, bits, 4);
}

int32_t NBinaryEncoder::encodeDouble(double value, int64_t field)
{
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return writeFixedField(field, kNBinaryWireDouble, bits, 8);
}

int32_t NBinaryEncoder::encodeBytes(const void* bytes, uint64_t length, int64_t field)
{
    return writeLengthDelimited(field, kNBinaryWireBytes, bytes, length);
}

int32_t NBinaryEncoder::encodeNumber(const NNumber* number, int64_t field)
{
    if (number == nullptr)
        return kNResultFail;
    switch (number->numberKind()) {
    case kNNumberBool:
    case kNNumberInt32:
    case kNNumberInt64:
        return encodeInt64(number->int64Value(), field);
    case kNNumberUInt32:
    case kNNumberUInt64:
        return encodeUInt64(number->unsignedInt64Value(), field);
    case kNNumberFloat:
        return encodeFloat(number->floatValue(), field);
    case kNNumberDouble:
        return encodeDouble(number->doubleValue(), field);
    default:
        return kNResultFail;
    }
}

int32_t NBinaryEncoder::encodeString(const NString* string, int64_t field)
{
    // Text that has no UTF-8 form (an unpaired surrogate) cannot be written. The whole text goes out, a NUL
    // character and what follows it too: a peer's name read with one would otherwise come back cut short.
    if (string == nullptr || string->UTF8String() == nullptr)
        return kNResultFail;
    const std::string text = string->stdString();
    return writeLengthDelimited(field, kNBinaryWireString, text.data(), text.size());
}

int32_t NBinaryEncoder::encodeObject(MObject* object, int64_t field)
{
    if (object == nullptr) {
        uint8_t key[kMaxVarintBytes];
        return writeBytes(key, putVarint(key, keyOf(field, kNBinaryWireNull)));
    }
    if (auto* string = queryInterfaceAs<NString>(object))
        return encodeString(string, field);
    if (auto* number = queryInterfaceAs<NNumber>(object))
        return encodeNumber(number, field);
    if (auto* data = queryInterfaceAs<NData>(object))
        return encodeBytes(data->bytes(), data->length(), field);
    if (auto* coding = queryInterfaceAs<MDataCoding>(object)) {
        NSmartPtr<MDataEncoder> nested = createEncoder();
        int32_t result = coding->encodeWithEncoder(nested);
        if (result < 0)
            return result;
        return encodeEncoder(nested, field);
    }
    return kNResultFail;
}

NSmartPtr<MDataEncoder> NBinaryEncoder::createEncoder()
{
    return nMake<NBinaryEncoder>().as<MDataEncoder>();
}

int32_t NBinaryEncoder::encodeEncoder(MDataEncoder* nested, int64_t field)
{
    auto* encoder = queryInterfaceAs<NBinaryEncoder>(nested);
    if (encoder == nullptr || encoder->buffer() == nullptr)
        return kNResultFail;
    NMutableData* bytes = encoder->buffer();
    return writeLengthDelimited(field, kNBinaryWireMessage, bytes->bytes(), bytes->length());
}

int32_t NBinaryEncoder::encodeLengthHeader(uint32_t wireType, uint64_t length, int64_t field)
{
    uint8_t header[2 * kMaxVarintBytes];
    size_t size = putVarint(header, keyOf(field, wireType));
    size += putVarint(header + size, zigzag(int64_t(length)));
    return writeBytes(header, size);
}

uint64_t NBinaryEncoder::lengthHeaderSize(uint32_t wireType, uint64_t length, int64_t field)
{
    uint8_t header[2 * kMaxVarintBytes];
    size_t size = putVarint(header, keyOf(field, wireType));
    return size + putVarint(header + size, zigzag(int64_t(length)));
}

// --- Decoder ---

NBinaryDecoder::NBinaryDecoder() = default;

NBinaryDecoder::~NBinaryDecoder() = default;

int32_t NBinaryDecoder::readVarint(uint64_t position, uint64_t* value, uint64_t* next) const
{
    uint64_t result = 0;
    for (uint64_t i = 0; i < kMaxVarintBytes && position + i < m_length; ++i) {
        uint8_t byte = m_bytes[position + i];
        result |= uint64_t(byte & 0x7F) << (7 * i);
        if (byte < 0x80) {
            *value = result;
            *next = position + i + 1;
            return kNResultOK;
        }
    }
    // Cut off by the end, or longer than any varint the encoder writes.
    return kNResultFail;
}

int32_t NBinaryDecoder::scanFields(const void* bytes, uint64_t length)
{
    m_bytes = static_cast<const uint8_t*>(bytes);
    m_length = bytes != nullptr ? length : 0;
    int32_t result = kNResultOK;
    uint64_t position = 0;
    while (position < m_length) {
        uint64_t key = 0;
        result = readVarint(position, &key, &position);
        if (result < 0)
            break;
        int64_t signedKey = unzigzag(key);
        m_keys.push_back(signedKey);
        m_offsets.push_back(position);
        uint32_t wireType = uint32_t(signedKey & 7);
        if (wireType == kNBinaryWireVarint) {
            uint64_t ignored = 0;
            result = readVarint(position, &ignored, &position);
        } else if (wireType == kNBinaryWireFloat) {
            position += 4;
        } else if (wireType == kNBinaryWireDouble) {
            position += 8;
        } else if (wireType == kNBinaryWireNull) {
        } else if (wireType == kNBinaryWireInvalid) {
            NLog("NBinaryCoding", nullptr, kNLogDebug, "unknown tag %d", int32_t(wireType));
            result = kNResultFail;
        } else {
            uint64_t rawLength = 0;
            result = readVarint(position, &rawLength, &position);
            int64_t valueLength = unzigzag(rawLength);
            // A negative length, or one whose end wraps around, would move the scan backwards.
            if (result == kNResultOK && (valueLength < 0 || uint64_t(valueLength) > INT64_MAX - position))
                result = kNResultFail;
            if (result == kNResultOK)
                position += uint64_t(valueLength);
        }
        if (result < 0)
            break;
    }
    buildIndex();
    return result;
}

void NBinaryDecoder::buildIndex()
{
    m_index.resize(m_keys.size());
    for (uint64_t i = 0; i < m_keys.size(); ++i)
        m_index[i] = { m_keys[i] >> 3, i };
    // Messages usually list their fields in order; then the index is sorted already.
    if (!std::is_sorted(m_index.begin(), m_index.end()))
        std::sort(m_index.begin(), m_index.end());
}

int32_t NBinaryDecoder::findField(int64_t field, uint64_t index, uint64_t* ordinal) const
{
    auto first = std::lower_bound(m_index.begin(), m_index.end(), IndexEntry { field, 0 });
    if (uint64_t(m_index.end() - first) <= index)
        return kNResultNotFound;
    const IndexEntry& entry = first[ptrdiff_t(index)];
    if (entry.field != field)
        return kNResultNotFound;
    *ordinal = entry.ordinal;
    return kNResultOK;
}

int32_t NBinaryDecoder::findValue(int64_t field, uint64_t index, uint32_t wireType, uint64_t* offset) const
{
    uint64_t ordinal = 0;
    if (findField(field, index, &ordinal) < 0 || uint32_t(m_keys[ordinal] & 7) != wireType)
        return kNResultNotFound;
    *offset = m_offsets[ordinal];
    return kNResultOK;
}

int32_t NBinaryDecoder::readInteger(int64_t field, uint64_t index, uint64_t* value) const
{
    uint64_t offset = 0;
    if (int32_t result = findValue(field, index, kNBinaryWireVarint, &offset); result < 0)
        return result;
    uint64_t raw = 0, next = 0;
    if (readVarint(offset, &raw, &next) < 0)
        return kNResultFail;
    *value = uint64_t(unzigzag(raw));
    return kNResultOK;
}

int32_t NBinaryDecoder::findBytes(
    int64_t field, uint64_t index, uint32_t wireType, const uint8_t** bytes, uint64_t* length) const
{
    uint64_t offset = 0;
    if (int32_t result = findValue(field, index, wireType, &offset); result < 0)
        return result;
    uint64_t raw = 0, start = 0;
    if (readVarint(offset, &raw, &start) < 0 || unzigzag(raw) < 0)
        return kNResultFail;
    uint64_t valueLength = uint64_t(unzigzag(raw));
    *length = valueLength;
    if (valueLength > m_length - start)
        return kNResultInsufficientData;
    *bytes = m_bytes + start;
    return kNResultOK;
}

// Integer reads cut the value to the output's width.
template <class T> int32_t NBinaryDecoder::readNarrowed(T* out, int64_t field, uint64_t index) const
{
    uint64_t value = 0;
    int32_t result = readInteger(field, index, &value);
    if (result == kNResultOK)
        *out = T(value);
    return result;
}

int32_t NBinaryDecoder::decodeUInt8(uint8_t* out, int64_t field, uint64_t index)
{
    return readNarrowed(out, field, index);
}

int32_t NBinaryDecoder::decodeUInt16(uint16_t* out, int64_t field, uint64_t index)
{
    return readNarrowed(out, field, index);
}

int32_t NBinaryDecoder::decodeUInt32(uint32_t* out, int64_t field, uint64_t index)
{
    return readNarrowed(out, field, index);
}

int32_t NBinaryDecoder::decodeUInt64(uint64_t* out, int64_t field, uint64_t index)
{
    // Unsigned 64-bit values are written rotated, which equals zigzag only below 2^63: from there on the signed
    // reading would invert the value, so the rotation is undone instead.
    uint64_t offset = 0;
    if (int32_t result = findValue(field, index, kNBinaryWireVarint, &offset); result < 0)
        return result;
    uint64_t raw = 0, next = 0;
    if (readVarint(offset, &raw, &next) < 0)
        return kNResultFail;
    *out = (raw >> 1) | (raw << 63);
    return kNResultOK;
}

int32_t NBinaryDecoder::decodeInt8(int8_t* out, int64_t field, uint64_t index)
{
    return readNarrowed(out, field, index);
}

int32_t NBinaryDecoder::decodeInt16(int16_t* out, int64_t field, uint64_t index)
{
    return readNarrowed(out, field, index);
}

int32_t NBinaryDecoder::decodeInt32(int32_t* out, int64_t field, uint64_t index)
{
    return readNarrowed(out, field, index);
}

int32_t NBinaryDecoder::decodeInt64(int64_t* out, int64_t field, uint64_t index)
{
    return readNarrowed(out, field, index);
}

int32_t NBinaryDecoder::decodeLong(int64_t* out, int64_t field, uint64_t index)
{
    return decodeInt64(out, field, index);
}

template <class T> int32_t NBinaryDecoder::readReal(uint64_t ordinal, T* out) const
{
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    uint64_t offset = m_offsets[ordinal];
    if (offset > m_length || m_length - offset < sizeof(T))
        return kNResultNotFound;
    if constexpr (sizeof(T) == 4) {
        uint32_t bits = loadLittleEndian32(m_bytes + offset);
        std::memcpy(out, &bits, 4);
    } else {
        uint64_t bits = loadLittleEndian64(m_bytes + offset);
        std::memcpy(out, &bits, 8);
    }
    return kNResultOK;
}

// A value of the other width is converted; one of the asked width is copied as it stands.
template <class T> int32_t NBinaryDecoder::decodeReal(T* out, int64_t field, uint64_t index) const
{
    using Other = std::conditional_t<std::is_same_v<T, float>, double, float>;
    uint64_t ordinal = 0;
    if (findField(field, index, &ordinal) < 0)
        return kNResultNotFound;
    const uint32_t wireType = uint32_t(m_keys[ordinal] & 7);
    if (wireType == (sizeof(T) == 4 ? kNBinaryWireFloat : kNBinaryWireDouble))
        return readReal(ordinal, out);
    if (wireType != (sizeof(T) == 4 ? kNBinaryWireDouble : kNBinaryWireFloat))
        return kNResultNotFound;
    Other other = 0;
    int32_t result = readReal(ordinal, &other);
    if (result == kNResultOK)
        *out = T(other);
    return result;
}

int32_t NBinaryDecoder::decodeFloat(float* out, int64_t field, uint64_t index)
{
    return decodeReal(out, field, index);
}

int32_t NBinaryDecoder::decodeDouble(double* out, int64_t field, uint64_t index)
{
    return decodeReal(out, field, index);
}

int32_t NBinaryDecoder::decodeBytes(void* buffer, uint64_t expectedLength, int64_t field, uint64_t index)
{
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    int32_t result = findBytes(field, index, kNBinaryWireBytes, &bytes, &length);
    if (result == kNResultNotFound || result == kNResultFail)
        return result;
    if (length != expectedLength)
        return kNResultFail;
    if (result < 0)
        return result;
    if (length > 0)
        std::memcpy(buffer, bytes, length);
    return kNResultOK;
}

int64_t NBinaryDecoder::dataLength(int64_t field, uint64_t index)
{
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    int32_t result = findBytes(field, index, kNBinaryWireBytes, &bytes, &length);
    if (result == kNResultNotFound || result == kNResultFail)
        return result;
    return int64_t(length);
}

int32_t NBinaryDecoder::decodeData(NSmartPtr<NData>* out, int64_t field, uint64_t index)
{
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    int32_t result = decodeBytesInPlace(&bytes, &length, field, index);
    if (result < 0)
        return result;
    *out = NData::dataWithBytes(bytes, length);
    return kNResultOK;
}

int32_t NBinaryDecoder::decodeBytesInPlace(const uint8_t** outBytes, uint64_t* outLength, int64_t field, uint64_t index)
{
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    int32_t result = findBytes(field, index, kNBinaryWireBytes, &bytes, &length);
    if (result < 0)
        return result;
    *outBytes = bytes;
    *outLength = length;
    return kNResultOK;
}

int32_t NBinaryDecoder::decodeString(NSmartPtr<NString>* out, int64_t field, uint64_t index)
{
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    int32_t result = findBytes(field, index, kNBinaryWireString, &bytes, &length);
    if (result < 0)
        return result;
    *out = NString::stringWithBytes(bytes, length, kNStringEncodingUTF8);
    return kNResultOK;
}

int32_t NBinaryDecoder::decodeObject(NSmartPtr<NObject>* out, int64_t field, uint64_t index)
{
    uint64_t ordinal = 0;
    if (findField(field, index, &ordinal) < 0)
        return kNResultNotFound;
    switch (m_keys[ordinal] & 7) {
    case kNBinaryWireVarint: {
        uint64_t value = 0;
        int32_t result = readInteger(field, index, &value);
        if (result == kNResultOK)
            *out = NNumber::numberWithInt64(int64_t(value)).get();
        return result;
    }
    case kNBinaryWireFloat: {
        float value = 0;
        if (readReal(ordinal, &value) < 0)
            return kNResultFail;
        *out = NNumber::numberWithFloat(value).get();
        return kNResultOK;
    }
    case kNBinaryWireDouble: {
        double value = 0;
        if (readReal(ordinal, &value) < 0)
            return kNResultFail;
        *out = NNumber::numberWithDouble(value).get();
        return kNResultOK;
    }
    case kNBinaryWireBytes: {
        NSmartPtr<NData> data;
        int32_t result = decodeData(&data, field, index);
        if (result == kNResultOK)
            *out = data.get();
        return result;
    }
    case kNBinaryWireString: {
        NSmartPtr<NString> string;
        int32_t result = decodeString(&string, field, index);
        if (result == kNResultOK)
            *out = string.get();
        return result;
    }
    case kNBinaryWireNull:
        // A caller that only checks the result treats a null field like an absent one.
        *out = NNull::null().get();
        return kNResultNotFound;
    default:
        return kNResultFail;
    }
}

int64_t NBinaryDecoder::fieldNumberAtIndex(uint64_t i)
{
    if (i >= m_keys.size())
        return -1;
    return m_keys[i] >> 3;
}

uint64_t NBinaryDecoder::countOfField(int64_t field)
{
    auto range = std::equal_range(m_index.begin(), m_index.end(), IndexEntry { field, 0 },
        [](const IndexEntry& a, const IndexEntry& b) { return a.field < b.field; });
    return uint64_t(range.second - range.first);
}

int32_t NBinaryDecoder::decodeDecoder(NSmartPtr<MDataDecoder>* out, int64_t field, uint64_t index)
{
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    int32_t result = findBytes(field, index, kNBinaryWireMessage, &bytes, &length);
    if (result < 0)
        return result;
    auto nested = nMake<NBinaryDecoder>();
    result = nested->scanFields(bytes, length);
    if (result < 0)
        return result;
    *out = nested.as<MDataDecoder>();
    return kNResultOK;
}
