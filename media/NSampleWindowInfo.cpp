#include "media/NSampleWindowInfo.h"

#include <cstring>
#include <string>

#include "CvShared/core/NData.h"
#include "CvShared/core/NResult.h"

NSampleWindowInfo::NSampleWindowInfo(uint32_t number1, uint8_t flag1, uint32_t number2, uint8_t flag2, uint8_t flag3,
    uint32_t number3, uint32_t number4, NString* text, double x, double y, double width, double height)
    : number1(number1)
    , flag1(flag1)
    , bounds { x, y, width, height }
    , number2(number2)
    , flag2(flag2)
    , flag3(flag3)
    , number3(number3)
    , number4(number4)
    , text(text)
{
}

int32_t NSampleWindowInfo::encodeWithEncoder(MDataEncoder* encoder)
{
    int32_t result = encoder->encodeUInt32(number1, 0);
    if (result >= 0)
        result = encoder->encodeUInt8(flag1, 1);
    if (result >= 0)
        result = encoder->encodeUInt32(number2, 2);
    const double values[4] = { bounds.x, bounds.y, bounds.width, bounds.height };
    for (int i = 0; i < 4 && result >= 0; ++i)
        result = encoder->encodeFloat(float(values[i]), 3 + i);
    if (result >= 0)
        result = encoder->encodeUInt32(number3, 7);
    if (result >= 0 && text)
        result = encoder->encodeString(text, 8);
    return result;
}

int32_t NSampleWindowInfo::decodeWithDecoder(MDataDecoder* decoder)
{
    int32_t result = decoder->decodeUInt32(&number1, 0, 0);
    if (result >= 0)
        result = decoder->decodeUInt8(&flag1, 1, 0);
    if (result >= 0)
        result = decoder->decodeUInt32(&number2, 2, 0);
    // The bounds are stored together; a value not read (after the first failure) is 0.
    float values[4] = { 0, 0, 0, 0 };
    for (int i = 0; i < 4 && result >= 0; ++i) {
        result = decoder->decodeFloat(&values[i], 3 + i, 0);
        if (result < 0)
            values[i] = 0;
    }
    bounds = NRect { values[0], values[1], values[2], values[3] };
    if (result < 0)
        return result;
    if (result = decoder->decodeUInt32(&number3, 7, 0); result < 0)
        return result;
    if (decoder->countOfField(8) >= 1) {
        NSmartPtr<NString> decoded;
        if (result = decoder->decodeString(&decoded, 8, 0); result < 0)
            return result;
        text = decoded;
    }
    return kNResultOK;
}

NSampleWindowList::NSampleWindowList(const NArray* windows)
    : windows(windows ? nMake<NMutableArray>(windows) : nullptr)
{
}

int32_t NSampleWindowList::encodeWithEncoder(MDataEncoder* encoder)
{
    if (!windows || windows->count() == 0)
        return kNResultFail;
    for (uint64_t i = 0; i < windows->count(); ++i) {
        auto* record = queryInterfaceAs<NSampleWindowInfo>(windows->rawObjectAtIndex(i));
        if (record == nullptr)
            return kNResultFail;
        NSmartPtr<MDataEncoder> child = encoder->createEncoder();
        if (int32_t result = record->encodeWithEncoder(child); result < 0)
            return result;
        if (int32_t result = encoder->encodeEncoder(child, 0); result < 0)
            return result;
    }
    return kNResultOK;
}

int32_t NSampleWindowList::decodeWithDecoder(MDataDecoder* decoder)
{
    const uint64_t count = decoder->countOfField(0);
    if (count == 0)
        return kNResultFail;
    auto decoded = nMake<NMutableArray>();
    for (uint64_t k = 0; k < count; ++k) {
        NSmartPtr<MDataDecoder> child;
        if (int32_t result = decoder->decodeDecoder(&child, 0, k); result < 0)
            return result;
        auto record = nMake<NSampleWindowInfo>();
        if (int32_t result = record->decodeWithDecoder(child); result < 0)
            return result;
        decoded->addObject(record);
    }
    windows = decoded;
    return kNResultOK;
}

NSmartPtr<NString> NSampleInfoRects::description() const
{
    std::string text;
    for (uint64_t i = 0; i < m_rects.count; ++i) {
        const NIntRect& r = m_rects.items[i];
        text += "NSampleInfoRects[" + std::to_string(i) + "] " + std::to_string(r.x) + ":" + std::to_string(r.y) + " "
            + std::to_string(r.width) + ":" + std::to_string(r.height) + "\n";
    }
    return NString::stringWithStdString(text);
}

namespace {

constexpr uint64_t kRectBytes = 32;

void putLE64(uint8_t* out, int64_t value)
{
    for (int i = 0; i < 8; ++i)
        out[i] = uint8_t(uint64_t(value) >> (8 * i));
}

int64_t getLE64(const uint8_t* in)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= uint64_t(in[i]) << (8 * i);
    return int64_t(value);
}

} // namespace

int32_t NSampleInfoRects::encodeWithEncoder(MDataEncoder* encoder)
{
    if (m_rects.count > uint64_t(INT32_MAX))
        return kNResultFail;
    if (int32_t result = encoder->encodeInt32(int32_t(m_rects.count), 0); result < 0)
        return result;
    NVector<uint8_t> bytes(0);
    if (!bytes.setCount(m_rects.count * kRectBytes))
        return kNResultFail;
    for (uint64_t i = 0; i < m_rects.count; ++i) {
        const NIntRect& r = m_rects.items[i];
        uint8_t* out = bytes.items + i * kRectBytes;
        putLE64(out, r.x);
        putLE64(out + 8, r.y);
        putLE64(out + 16, r.width);
        putLE64(out + 24, r.height);
    }
    return encoder->encodeBytes(bytes.items, bytes.count, 1);
}

int32_t NSampleInfoRects::decodeWithDecoder(MDataDecoder* decoder)
{
    int32_t count = 0;
    if (int32_t result = decoder->decodeInt32(&count, 0, 0); result < 0)
        return result;
    NSmartPtr<NData> data;
    if (int32_t result = decoder->decodeData(&data, 1, 0); result < 0)
        return result;
    // The count comes from the peer: it must agree with the bytes before it sizes anything.
    if (count < 0 || data->length() != uint64_t(count) * kRectBytes)
        return kNResultFail;
    if (!m_rects.setCount(uint64_t(count)))
        return kNResultFail;
    const uint8_t* in = data->bytes();
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* p = in + uint64_t(i) * kRectBytes;
        m_rects.items[i] = NIntRect { getLE64(p), getLE64(p + 8), getLE64(p + 16), getLE64(p + 24) };
    }
    return kNResultOK;
}
