#include "CvShared/NString.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "CvShared/NFormatter.h"

namespace {

// Guards the conversion buffers of all strings.
std::mutex& conversionMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Decodes one UTF-8 sequence; returns its length, or 0 when it does not decode.
size_t decodeUTF8(const unsigned char* bytes, size_t available, char32_t& codePoint)
{
    unsigned char lead = bytes[0];
    size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, codePoint = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (length > available)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (bytes[i] & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

bool appendDecodedUTF8(std::u16string& out, const char* text, size_t length)
{
    auto bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        char32_t codePoint;
        size_t used = decodeUTF8(bytes + i, length - i, codePoint);
        if (used == 0)
            return false;
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            out.push_back(char16_t(0xD800 + (codePoint >> 10)));
            out.push_back(char16_t(0xDC00 + (codePoint & 0x3FF)));
        } else {
            out.push_back(char16_t(codePoint));
        }
        i += used;
    }
    return true;
}

bool encodeUTF8(std::u16string_view units, std::string& out)
{
    out.reserve(out.size() + units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

} // namespace

NSmartPtr<NString> NString::emptyString()
{
    return nMake<NMutableStringCFString>();
}

NSmartPtr<NString> NString::stringWithUTF8String(const char* text)
{
    return stringWithCString(text, kNStringEncodingUTF8);
}

NSmartPtr<NString> NString::stringWithCString(const char* text, NStringEncoding encoding)
{
    if (text == nullptr)
        return nullptr;
    return stringWithBytes(text, std::strlen(text), encoding);
}

NSmartPtr<NString> NString::stringWithStdString(const std::string& text, NStringEncoding encoding)
{
    return stringWithBytes(text.data(), text.size(), encoding);
}

NSmartPtr<NString> NString::stringWithBytes(const void* bytes, size_t length, NStringEncoding encoding)
{
    std::u16string units;
    auto text = static_cast<const char*>(bytes);
    if (encoding == kNStringEncodingUTF8 || encoding == kNStringEncodingASCII) {
        if (!appendDecodedUTF8(units, text, length))
            return nullptr;
        if (encoding == kNStringEncodingASCII) {
            for (char16_t unit : units)
                if (unit >= 0x80)
                    return nullptr;
        }
    } else {
        // Only UTF-8 and ASCII so far.
        return nullptr;
    }
    return nMake<NMutableStringCFString>(std::move(units));
}

NSmartPtr<NString> NString::stringWithCharacters(const char16_t* units, size_t count)
{
    return nMake<NMutableStringCFString>(std::u16string(units, count));
}

NSmartPtr<NString> NString::stringWithCFormatV(const char* format, NFormatArgs args)
{
    auto result = nMake<NMutableStringCFString>(std::u16string(), true);
    result->appendCFormatV(format, args);
    return result;
}

NString* NString::makeImmortal(const char16_t* units, size_t count)
{
    auto* literal = new NMutableStringCFString(std::u16string(units, count));
    literal->retain(); // never reaches zero
    return literal;
}

const char* NString::UTF8String() const
{
    auto* self = static_cast<const NMutableStringCFString*>(this);
    std::lock_guard lock(conversionMutex());
    if (self->m_conversion != nullptr)
        return self->m_conversion;
    std::string bytes;
    if (!encodeUTF8(view(), bytes))
        return nullptr;
    char* buffer = static_cast<char*>(std::malloc(bytes.size() + 1));
    std::memcpy(buffer, bytes.c_str(), bytes.size() + 1);
    self->m_conversion = buffer;
    return buffer;
}

std::string NString::stdString(NStringEncoding) const
{
    std::string bytes;
    if (!encodeUTF8(view(), bytes))
        return {};
    return bytes;
}

bool NString::hasPrefix(const NString* other) const
{
    return view().starts_with(other->view());
}

bool NString::hasSuffix(const NString* other) const
{
    return view().ends_with(other->view());
}

NSmartPtr<NString> NString::substringWithRange(uint64_t location, uint64_t length) const
{
    return stringWithCharacters(view().data() + location, length);
}

NSmartPtr<NString> NString::stringByAppendingString(const NString* other) const
{
    std::u16string units(view());
    units += other->view();
    return nMake<NMutableStringCFString>(std::move(units));
}

bool NString::isEqual(const NObject* other) const
{
    auto* string = queryInterfaceAs<NString>(other);
    return string != nullptr && string->view() == view();
}

uint64_t NString::hash() const
{
    // FNV-1a over the units.
    uint64_t hash = 14695981039346656037ull;
    for (char16_t unit : view()) {
        hash ^= unit;
        hash *= 1099511628211ull;
    }
    return hash;
}

NSmartPtr<NString> NString::description() const
{
    return const_cast<NString*>(this);
}

NSmartPtr<NMutableString> NMutableString::string()
{
    return nMake<NMutableStringCFString>(std::u16string(), true);
}

NSmartPtr<NMutableString> NMutableString::stringWithString(const NString* other)
{
    return nMake<NMutableStringCFString>(std::u16string(other->view()), true);
}

void NMutableString::appendString(const NString* other)
{
    if (other != nullptr)
        appendCharacters(other->view().data(), other->length());
}

void NMutableString::appendUTF8(const char* bytes, size_t length)
{
    std::u16string units;
    auto data = reinterpret_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < length;) {
        char32_t codePoint;
        size_t used = decodeUTF8(data + i, length - i, codePoint);
        if (used == 0)
            break;
        appendDecodedUTF8(units, bytes + i, used);
        i += used;
    }
    appendCharacters(units.data(), units.size());
}

void NMutableString::appendUTF8CString(const char* text)
{
    if (text != nullptr)
        appendUTF8(text, std::strlen(text));
}

int NMutableString::appendCFormatV(const char* format, NFormatArgs args)
{
    NFormatterMutableStringSink sink(this);
    return NFormatter::formatV(sink, format, std::strlen(format), args);
}

NMutableStringCFString::NMutableStringCFString(std::u16string units, bool isMutable)
    : m_units(std::move(units)), m_mutable(isMutable)
{
}

NMutableStringCFString::~NMutableStringCFString()
{
    std::free(m_conversion);
}

void NMutableStringCFString::appendCharacters(const char16_t* units, size_t count)
{
    m_units.append(units, count);
    std::lock_guard lock(conversionMutex());
    std::free(m_conversion);
    m_conversion = nullptr;
}

NSmartPtr<NObject> NMutableStringCFString::copy() const
{
    return nMake<NMutableStringCFString>(m_units);
}

NSmartPtr<NObject> NMutableStringCFString::mutableCopy() const
{
    return nMake<NMutableStringCFString>(m_units, true);
}
