#include "CvShared/io/NBase64.h"

#include <string>

#include "CvShared/core/NData.h"
#include "CvShared/text/NString.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

uint64_t encodedLength(uint64_t length)
{
    return (length + 2) / 3 * 4;
}

void encodeInto(const uint8_t* in, uint64_t length, uint8_t* out)
{
    uint64_t i = 0;
    for (; i + 3 <= length; i += 3) {
        *out++ = uint8_t(kAlphabet[in[i] >> 2]);
        *out++ = uint8_t(kAlphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)]);
        *out++ = uint8_t(kAlphabet[((in[i + 1] & 15) << 2) | (in[i + 2] >> 6)]);
        *out++ = uint8_t(kAlphabet[in[i + 2] & 63]);
    }
    uint64_t left = length - i;
    if (left == 1) {
        *out++ = uint8_t(kAlphabet[in[i] >> 2]);
        *out++ = uint8_t(kAlphabet[(in[i] & 3) << 4]);
        *out++ = '=';
        *out++ = '=';
    } else if (left == 2) {
        *out++ = uint8_t(kAlphabet[in[i] >> 2]);
        *out++ = uint8_t(kAlphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)]);
        *out++ = uint8_t(kAlphabet[(in[i + 1] & 15) << 2]);
        *out++ = '=';
    }
}

} // namespace

int32_t NBase64CharValue(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'+')
        return 62;
    if (c == u'/')
        return 63;
    return -1;
}

NSmartPtr<NString> NBase64EncodeBytes(const void* bytes, uint64_t length)
{
    std::string text(encodedLength(length), '\0');
    if (length > 0)
        encodeInto(static_cast<const uint8_t*>(bytes), length, reinterpret_cast<uint8_t*>(text.data()));
    return NString::stringWithStdString(text);
}

NSmartPtr<NString> NBase64Encode(const NData* data)
{
    if (data == nullptr)
        return NBase64EncodeBytes(nullptr, 0);
    return NBase64EncodeBytes(data->bytes(), data->length());
}

uint8_t* NBase64AppendToData(const NData* source, NMutableData* target)
{
    uint64_t length = source != nullptr ? source->length() : 0;
    uint64_t start = target->length();
    target->setLength(start + encodedLength(length));
    if (length > 0)
        encodeInto(source->bytes(), length, target->mutableBytes() + start);
    return target->mutableBytes();
}

NSmartPtr<NMutableData> NBase64Decode(const NString* text)
{
    if (text == nullptr)
        return nullptr;
    std::u16string_view units = text->view();
    while (!units.empty() && units.back() == u'=')
        units.remove_suffix(1);
    std::string values(units.size(), '\0');
    for (size_t i = 0; i < units.size(); ++i) {
        int32_t value = NBase64CharValue(units[i]);
        if (value < 0)
            return nullptr;
        values[i] = char(value);
    }
    auto data = NMutableData::dataWithCapacity(units.size() / 4 * 3 + 2);
    auto v = [&](size_t i) { return uint8_t(values[i]); };
    size_t i = 0;
    for (; i + 4 <= values.size(); i += 4) {
        data->appendByte(uint8_t((v(i) << 2) | (v(i + 1) >> 4)));
        data->appendByte(uint8_t((v(i + 1) << 4) | (v(i + 2) >> 2)));
        data->appendByte(uint8_t((v(i + 2) << 6) | v(i + 3)));
    }
    size_t left = values.size() - i;
    // One leftover character carries no whole byte and is ignored.
    if (left >= 2)
        data->appendByte(uint8_t((v(i) << 2) | (v(i + 1) >> 4)));
    if (left == 3)
        data->appendByte(uint8_t((v(i + 1) << 4) | (v(i + 2) >> 2)));
    return data;
}
