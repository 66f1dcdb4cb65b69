// Small helpers of the clipboard tests: bytes from and to hex, and clipboard data as std::string.
#pragma once

#include <string>

#include "CvShared/NData.h"
#include "CvShared/NString.h"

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

inline std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

inline std::string unhex(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += char(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

} // namespace cliptest
