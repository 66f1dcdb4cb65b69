// Small helpers of the clipboard tests: texts and bytes as foundation objects and back, hex from the interop helpers.
#pragma once

#include <string>

#include "CvShared/CryptoInterop.h"
#include "CvShared/core/NData.h"
#include "CvShared/text/NString.h"

namespace cliptest {

inline NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

inline NSmartPtr<NData> bytes(const std::string& raw)
{
    return NData::dataWithBytes(raw.data(), raw.size());
}

inline std::string raw(const NData* data)
{
    return data ? data->stdString() : std::string("<null>");
}

inline std::string utf8(const NString* text)
{
    return text ? text->stdString() : std::string("<null>");
}

using interop::hex;
using interop::unhex;

} // namespace cliptest
