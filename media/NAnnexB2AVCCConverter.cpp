#include "media/NAnnexB2AVCCConverter.h"

#include <cstring>

#include "CvShared/core/NLogger.h"
#include "CvShared/io/NBitStream.h"

namespace {

constexpr const char kTag[] = "NAnnexB2AVCCConverter";

enum NalType : uint8_t {
    kNalSlice = 1,
    kNalIDRSlice = 5,
    kNalSPS = 7,
    kNalPPS = 8,
};

// Exp-Golomb codes over a bounded reader: a code with more than 31 leading zeros or one that runs past the
// data fails instead of reading on.
bool readUE(NBitStreamReader& reader, uint32_t* value)
{
    int32_t zeros = 0;
    for (;;) {
        uint8_t bit = 0;
        if (reader.readBits(1, &bit) != 0)
            return false;
        if (bit == 1)
            break;
        if (++zeros > 31)
            return false;
    }
    uint32_t suffix = 0;
    if (zeros > 0 && reader.readBits(zeros, &suffix) != 0)
        return false;
    *value = uint32_t((uint64_t(1) << zeros) - 1 + suffix);
    return true;
}

bool skipBits(NBitStreamReader& reader, int32_t count)
{
    while (count > 0) {
        const int32_t step = count > 32 ? 32 : count;
        uint32_t ignored = 0;
        if (reader.readBits(step, &ignored) != 0)
            return false;
        count -= step;
    }
    return true;
}

bool isHighProfile(uint32_t profile)
{
    switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
        return true;
    default:
        return false;
    }
}

void putBE32(uint8_t* out, uint64_t value)
{
    out[0] = uint8_t(value >> 24);
    out[1] = uint8_t(value >> 16);
    out[2] = uint8_t(value >> 8);
    out[3] = uint8_t(value);
}

} // namespace

NAnnexB2AVCCConverter::NAnnexB2AVCCConverter()
    : m_pool(NMediaSampleBufferPool::create())
{
}

NSmartPtr<NAnnexB2AVCCConverter> NAnnexB2AVCCConverter::create()
{
    return nMake<NAnnexB2AVCCConverter>();
}

bool NAnnexB2AVCCConverter::allowFrameGaps(uint8_t* sps, uint64_t length)
{
    if (sps == nullptr || length < 4 || length > uint64_t(INT32_MAX / 8))
        return false;
    NBitStreamReader reader;
    reader.init(sps, int32_t(length));
    uint32_t value = 0;
    if (!skipBits(reader, 32) || !readUE(reader, &value))
        return false;
    if (isHighProfile(sps[1])) {
        uint32_t chromaFormat = 0;
        if (!readUE(reader, &chromaFormat))
            return false;
        if (chromaFormat == 3 && !skipBits(reader, 1))
            return false;
        if (!readUE(reader, &value) || !readUE(reader, &value) || !skipBits(reader, 1))
            return false;
        uint8_t scalingMatrix = 0;
        if (reader.readBits(1, &scalingMatrix) != 0)
            return false;
        if (scalingMatrix != 0 && !skipBits(reader, chromaFormat == 3 ? 12 : 8))
            return false;
    }
    uint32_t pocType = 0;
    if (!readUE(reader, &value) || !readUE(reader, &pocType))
        return false;
    if (pocType == 0) {
        if (!readUE(reader, &value))
            return false;
    } else if (pocType == 1) {
        uint32_t cycle = 0;
        if (!skipBits(reader, 1) || !readUE(reader, &value) || !readUE(reader, &value) || !readUE(reader, &cycle))
            return false;
        for (uint32_t i = 0; i < cycle; ++i) {
            if (!readUE(reader, &value))
                return false;
        }
    }
    if (!readUE(reader, &value))
        return false;
    const int64_t bit = int64_t(reader.bytePosition()) * 8 + (8 - reader.bitsLeft());
    if (bit >= int64_t(length) * 8)
        return false;
    sps[bit / 8] |= uint8_t(0x80 >> (bit % 8));
    return true;
}

void NAnnexB2AVCCConverter::findNalUnits(const uint8_t* bytes, uint64_t length)
{
    m_units.clear();
    // Every 00 00 01 that fits the block, the very end included; a unit then ends where the next start code
    // begins, and a start code with no payload behind it yields no unit.
    uint64_t p = 0;
    while (p + 3 <= length) {
        // Start codes are rare in a slice: let memchr find the zero bytes.
        const auto* zero = static_cast<const uint8_t*>(std::memchr(bytes + p, 0, length - 2 - p));
        if (zero == nullptr)
            break;
        p = uint64_t(zero - bytes);
        if (bytes[p + 1] != 0) {
            p += 2;
            continue;
        }
        if (bytes[p + 2] != 1) {
            ++p;
            continue;
        }
        const bool four = p > 0 && bytes[p - 1] == 0;
        const uint64_t start = four ? p - 1 : p;
        if (!m_units.empty()) {
            NalUnit& previous = m_units.back();
            previous.length = start - previous.offset;
        }
        m_units.push_back({ start, 0, uint8_t(four ? 4 : 3) });
        p += 3;
    }
    if (!m_units.empty())
        m_units.back().length = length - m_units.back().offset;
    std::erase_if(m_units, [](const NalUnit& unit) { return unit.length <= unit.startCodeLength; });
}

uint8_t NAnnexB2AVCCConverter::rebuildOutputType(
    int32_t width, int32_t height, const Range* sps, const Range* pps, bool allowGaps)
{
    const bool withSets = sps != nullptr && pps != nullptr;
    if (!withSets && m_width == uint32_t(width) && m_height == uint32_t(height))
        return 0;
    m_width = uint32_t(width);
    m_height = uint32_t(height);
    auto type = NMutableMediaType::createVideoType(kNMediaTypeAVCC);
    type->setInt(kNMediaTypeWidth, width);
    type->setInt(kNMediaTypeHeight, height);
    if (withSets) {
        auto record = NMutableData::data();
        const uint8_t header[6] = { 1, sps->bytes[1], sps->bytes[2], sps->bytes[3], 0xFF, 0xE1 };
        record->appendBytes(header, 6);
        record->appendByte(uint8_t(sps->length >> 8));
        record->appendByte(uint8_t(sps->length));
        const uint64_t spsOffset = record->length();
        record->appendBytes(sps->bytes, sps->length);
        record->appendByte(1);
        record->appendByte(uint8_t(pps->length >> 8));
        record->appendByte(uint8_t(pps->length));
        record->appendBytes(pps->bytes, pps->length);
        if (allowGaps && !allowFrameGaps(record->mutableBytes() + spsOffset, sps->length))
            NLog(kTag, this, kNLogWarn, "SPS too short or malformed; avcC left without frame gaps");
        type->setData(kNMediaTypeExtraDataAVCC, record);
    }
    m_outputType = type;
    return 1;
}

void NAnnexB2AVCCConverter::emit(
    const uint8_t* bytes, size_t first, size_t end, int32_t width, int32_t height, NMutableArray* samples)
{
    rebuildOutputType(width, height, nullptr, nullptr, false);
    uint64_t total = 0;
    for (size_t i = first; i < end; ++i)
        total += m_units[i].length - m_units[i].startCodeLength + 4;
    NSmartPtr<NMediaSampleBufferPooled> buffer = m_pool->buffer();
    if (buffer->setLength(total) != 0) {
        NLog(kTag, this, kNLogWarn, "no memory for an access unit of %llu bytes", (unsigned long long)total);
        return;
    }
    uint8_t* out = buffer->mutableBytes();
    for (size_t i = first; i < end; ++i) {
        const NalUnit& unit = m_units[i];
        const uint64_t payload = unit.length - unit.startCodeLength;
        putBE32(out, payload);
        std::memcpy(out + 4, bytes + unit.offset + unit.startCodeLength, payload);
        out += 4 + payload;
    }
    samples->addObject(NMediaSample::create(m_outputType, buffer, 0, nullptr, -1.0));
}

NSmartPtr<NMutableArray> NAnnexB2AVCCConverter::convert(
    const void* data, uint64_t length, int32_t width, int32_t height, uint32_t allowFrameGaps, uint8_t* changed)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes == nullptr || length == 0 || width < 1 || height < 1)
        return nullptr;
    findNalUnits(bytes, length);
    if (m_units.empty())
        return nullptr;
    auto samples = nMake<NMutableArray>();
    Range sps {};
    Range pps {};
    bool haveSPS = false;
    bool havePPS = false;
    size_t first = 0;
    bool open = false;
    for (size_t i = 0; i < m_units.size(); ++i) {
        const NalUnit& unit = m_units[i];
        const Range payload { bytes + unit.offset + unit.startCodeLength, unit.length - unit.startCodeLength };
        const uint8_t type = payload.bytes[0] & 0x1F;
        if (type == kNalSlice || type == kNalIDRSlice) {
            if (!open) {
                first = i;
                open = true;
            }
        } else if (type == kNalSPS || type == kNalPPS) {
            // An SPS shorter than its profile, constraints and level bytes, or a set longer than the record's
            // 16-bit lengths, cannot go into an avcC record.
            if (type == kNalSPS && payload.length >= 4 && payload.length <= 0xFFFF) {
                sps = payload;
                haveSPS = true;
            } else if (type == kNalPPS && payload.length <= 0xFFFF) {
                pps = payload;
                havePPS = true;
            } else {
                NLog(kTag, this, kNLogWarn, "parameter set of %llu bytes ignored", (unsigned long long)payload.length);
                continue;
            }
            if (haveSPS && havePPS) {
                const uint8_t result = rebuildOutputType(width, height, &sps, &pps, allowFrameGaps != 0);
                if (changed != nullptr)
                    *changed = result;
            }
        } else if (open) {
            emit(bytes, first, i, width, height, samples);
            open = false;
        }
    }
    if (open)
        emit(bytes, first, m_units.size(), width, height, samples);
    return samples;
}
