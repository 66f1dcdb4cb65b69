#include "rdp/core/base64.h"

#include <cstdlib>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0 to 63, or -1 for padding (any character outside the alphabet).
int valueOf(char character)
{
    if (character >= 'A' && character <= 'Z')
        return character - 'A';
    if (character >= 'a' && character <= 'z')
        return character - 'a' + 26;
    if (character >= '0' && character <= '9')
        return character - '0' + 52;
    if (character == '+')
        return 62;
    if (character == '/')
        return 63;
    return -1;
}

} // namespace

char* crypto_base64_encode(const uint8_t* data, size_t length)
{
    size_t quartets = length / 3 + (length % 3 != 0);
    if (quartets > (SIZE_MAX - 1) / 4)
        return nullptr;
    auto* text = static_cast<char*>(std::malloc(quartets * 4 + 1));
    if (text == nullptr)
        return nullptr;
    char* out = text;
    for (size_t i = 0; i < length; i += 3) {
        size_t left = length - i;
        uint32_t group = uint32_t(data[i]) << 16;
        if (left > 1)
            group |= uint32_t(data[i + 1]) << 8;
        if (left > 2)
            group |= data[i + 2];
        *out++ = kAlphabet[group >> 18 & 0x3F];
        *out++ = kAlphabet[group >> 12 & 0x3F];
        *out++ = left > 1 ? kAlphabet[group >> 6 & 0x3F] : '=';
        *out++ = left > 2 ? kAlphabet[group & 0x3F] : '=';
    }
    *out = 0;
    return text;
}

bool crypto_base64_decode(const char* text, size_t length, uint8_t** data, size_t* dataLength)
{
    *data = nullptr;
    *dataLength = 0;
    if (length % 4 != 0 || (length != 0 && text == nullptr))
        return false;
    if (length == 0)
        return true;
    auto* bytes = static_cast<uint8_t*>(std::malloc(length / 4 * 3));
    if (bytes == nullptr)
        return false;
    size_t produced = 0;
    for (size_t i = 0; i < length; i += 4) {
        int a = valueOf(text[i]), b = valueOf(text[i + 1]), c = valueOf(text[i + 2]), d = valueOf(text[i + 3]);
        bool last = i + 4 == length;
        // Padding inside the text would put zero bits in the middle of the bytes.
        if (a < 0 || b < 0 || (c < 0 && d >= 0) || (!last && d < 0)) {
            std::free(bytes);
            return false;
        }
        uint32_t group = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c < 0 ? 0 : c) << 6 | uint32_t(d < 0 ? 0 : d);
        bytes[produced++] = uint8_t(group >> 16);
        if (c >= 0)
            bytes[produced++] = uint8_t(group >> 8);
        if (d >= 0)
            bytes[produced++] = uint8_t(group);
    }
    *data = bytes;
    *dataLength = produced;
    return true;
}
