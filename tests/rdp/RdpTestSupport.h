// Streams from hex and hex from streams, for the coder tests.
#pragma once

#include <string>
#include <vector>

#include "rdp/portability/wStream.h"

inline std::vector<uint8_t> rdpBytes(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string rdpHex(const uint8_t* bytes, size_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// The bytes written so far, from the start to the position.
inline std::string rdpWritten(const wStream* s)
{
    return rdpHex(s->buffer(), s->position());
}

// A stream that owns a copy of the bytes.
inline NSmartPtr<wStream> rdpStream(const std::string& hex)
{
    std::vector<uint8_t> bytes = rdpBytes(hex);
    auto s = nMake<wStream>(bytes.size());
    if (!bytes.empty())
        s->writeBytes(bytes.data(), bytes.size());
    s->setPosition(0);
    return s;
}
