// Coding helpers of the media tests.
#pragma once

#include <string>

#include "CvShared/core/NData.h"
#include "CvShared/io/NBinaryCoder.h"

// The object's coded form, or null when coding fails.
inline NSmartPtr<NMutableData> encodeObject(MDataCoding* object)
{
    auto encoder = nMake<NBinaryEncoder>();
    if (object->encodeWithEncoder(encoder) < 0)
        return nullptr;
    return NSmartPtr<NMutableData>(encoder->buffer());
}

inline int32_t decodeObject(MDataCoding* object, const NData* bytes)
{
    auto decoder = nMake<NBinaryDecoder>();
    if (int32_t result = decoder->scanFields(bytes->bytes(), bytes->length()); result < 0)
        return result;
    return object->decodeWithDecoder(decoder);
}

inline NSmartPtr<NData> hexBytes(const char* hex)
{
    return NData::dataWithHexCString(hex);
}

inline std::string hexOf(const NData* data)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint64_t i = 0; i < data->length(); ++i) {
        text += digits[data->bytes()[i] >> 4];
        text += digits[data->bytes()[i] & 15];
    }
    return text;
}
