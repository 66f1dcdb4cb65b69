#include "media/NMediaTypeConverter.h"

#include <cstring>

#include "CvShared/core/NLogger.h"

namespace {

constexpr const char kTag[] = "NMediaTypeConverter";
constexpr uint8_t kStartCode[4] = { 0, 0, 0, 1 };

uint16_t readLE16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t readLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t readBE16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

bool appendBE16(NMutableData* data, uint64_t value)
{
    const uint8_t bytes[2] = { uint8_t(value >> 8), uint8_t(value) };
    return data->appendBytes(bytes, 2);
}

bool validNalLengthSize(unsigned size)
{
    return size == 1 || size == 2 || size == 4;
}

} // namespace

NSmartPtr<NMutableMediaType> NMediaTypeConverter::mediaTypeFromWaveFormat(const void* record, uint64_t length)
{
    if (record == nullptr || length < 16)
        return nullptr;
    const auto* p = static_cast<const uint8_t*>(record);
    const uint16_t tag = readLE16(p);
    uint32_t subtype = 0;
    switch (tag) {
    case 1:
        subtype = kNMediaTypePCM;
        break;
    case 0xA106:
        NLog(kTag, nullptr, kNLogDebug, "NWAVE_FORMAT_MPEG4_AAC");
        subtype = kNMediaTypeMP4A;
        break;
    case 0x55:
        NLog(kTag, nullptr, kNLogDebug, "NWAVE_FORMAT_MPEGLAYER3");
        return nullptr;
    case 0xFFFE:
        NLog(kTag, nullptr, kNLogDebug, "NWAVE_FORMAT_EXTENSIBLE");
        return nullptr;
    default:
        return nullptr;
    }
    auto type = NMutableMediaType::createAudioType(subtype);
    type->setInt64(kNMediaTypeSampleRate, readLE32(p + 4));
    type->setInt64(kNMediaTypeChannels, readLE16(p + 2));
    type->setInt64(kNMediaTypeDepthBits, readLE16(p + 14));
    type->setInt64(kNMediaTypeAvgBytesPerSec, readLE32(p + 8));
    type->setInt64(kNMediaTypeBlockAlign, readLE16(p + 12));
    return type;
}

NSmartPtr<NMutableData> NMediaTypeConverter::annexBFromAVCC(const void* record, uint64_t length, uint8_t* nalLengthSize)
{
    const auto* p = static_cast<const uint8_t*>(record);
    if (p == nullptr || length < 8 || p[0] != 1)
        return nullptr;
    const uint8_t size = uint8_t((p[4] & 3) + 1);
    // Samples cannot be split with 3-byte lengths; no decoder of ours takes them.
    if (!validNalLengthSize(size))
        return nullptr;
    if (nalLengthSize != nullptr)
        *nalLengthSize = size;
    auto output = NMutableData::data();
    uint64_t position = 6;
    const uint16_t spsLength = readBE16(p + position);
    position += 2;
    if (spsLength > length - position)
        return nullptr;
    output->appendBytes(kStartCode, 4);
    output->appendBytes(p + position, spsLength);
    position += spsLength;
    if (position >= length)
        return nullptr;
    const uint8_t ppsCount = p[position++];
    for (unsigned i = 0; i < ppsCount; ++i) {
        if (length - position < 2)
            return nullptr;
        const uint16_t ppsLength = readBE16(p + position);
        position += 2;
        if (ppsLength > length - position)
            return nullptr;
        output->appendBytes(kStartCode, 4);
        output->appendBytes(p + position, ppsLength);
        position += ppsLength;
    }
    if (output->length() == 0)
        return nullptr;
    return output;
}

int64_t NMediaTypeConverter::findStartCode(const void* bytes, uint64_t length, const uint8_t pattern[4])
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (p == nullptr || length < 5)
        return kStartCodeNotFound;
    for (uint64_t i = 0; i + 5 <= length; ++i) {
        if (std::memcmp(p + i, pattern, 4) == 0)
            return int64_t(i);
    }
    return kStartCodeNotFound;
}

NSmartPtr<NMutableData> NMediaTypeConverter::avccFromAnnexB(const void* bytes, uint64_t length, uint8_t nalLengthSize)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (p == nullptr || length < 9 || std::memcmp(p, kStartCode, 4) != 0 || !validNalLengthSize(nalLengthSize))
        return nullptr;
    const uint8_t* rest = p + 4;
    uint64_t restLength = length - 4;
    const int64_t next = findStartCode(rest, restLength, kStartCode);
    const uint64_t spsLength = next == kStartCodeNotFound ? restLength : uint64_t(next);
    // The record copies profile, constraints and level from bytes 1 to 3 of the SPS; its lengths are 16 bits.
    if (spsLength < 4 || spsLength > 0xFFFF)
        return nullptr;
    auto record = NMutableData::data();
    const uint8_t header[5] = { 1, rest[1], rest[2], rest[3], uint8_t(0xFC | (nalLengthSize - 1)) };
    record->appendBytes(header, 5);
    record->appendByte(0xE1);
    appendBE16(record, spsLength);
    record->appendBytes(rest, spsLength);

    auto sets = NMutableData::data();
    unsigned ppsCount = 0;
    if (next != kStartCodeNotFound) {
        const uint8_t* unit = rest + next + 4;
        uint64_t remaining = restLength - uint64_t(next) - 4;
        for (;;) {
            const int64_t end = findStartCode(unit, remaining, kStartCode);
            const uint64_t unitLength = end == kStartCodeNotFound ? remaining : uint64_t(end);
            if (unitLength > 0xFFFF || ppsCount == 0xFF)
                return nullptr;
            appendBE16(sets, unitLength);
            sets->appendBytes(unit, unitLength);
            ++ppsCount;
            if (end == kStartCodeNotFound)
                break;
            unit += end + 4;
            remaining -= uint64_t(end) + 4;
        }
    }
    record->appendByte(uint8_t(ppsCount));
    record->appendData(sets);
    return record;
}
