#include "CvShared/core/NValue.h"

#include <cstdlib>
#include <cstring>

#include "CvShared/text/NASCII.h"

namespace {

void fillOrAbort(NByteVector& vector, const void* bytes, uint64_t length)
{
    if (!vector.replace(0, 0, static_cast<const uint8_t*>(bytes), length))
        std::abort();
}

} // namespace

NValue::NValue(const void* bytes, uint64_t length, const char* type)
{
    fillOrAbort(m_bytes, bytes, bytes != nullptr ? length : 0);
    const char* text = type != nullptr ? type : "";
    fillOrAbort(m_type, text, std::strlen(text) + 1);
}

NSmartPtr<NValue> NValue::valueWithBytes(const void* bytes, uint64_t length, const char* type)
{
    return nMake<NValue>(bytes, length, type);
}

NSmartPtr<NValue> NValue::valueWithPointer(const void* pointer)
{
    return nMake<NValue>(&pointer, sizeof pointer, "^v");
}

NSmartPtr<NValue> NValue::valueWithRange(NRange range)
{
    return nMake<NValue>(&range, sizeof range, kNRangeType);
}

NSmartPtr<NValue> NValue::valueWithPoint(NPoint point)
{
    return nMake<NValue>(&point, sizeof point, kNPointType);
}

NSmartPtr<NValue> NValue::valueWithSize(NSize size)
{
    return nMake<NValue>(&size, sizeof size, kNSizeType);
}

NSmartPtr<NValue> NValue::valueWithRect(NRect rect)
{
    return nMake<NValue>(&rect, sizeof rect, kNRectType);
}

NSmartPtr<NValue> NValue::valueWithIntPoint(NIntPoint point)
{
    return nMake<NValue>(&point, sizeof point, kNIntPointType);
}

NSmartPtr<NValue> NValue::valueWithIntSize(NIntSize size)
{
    return nMake<NValue>(&size, sizeof size, kNIntSizeType);
}

NSmartPtr<NValue> NValue::valueWithIntRect(NIntRect rect)
{
    return nMake<NValue>(&rect, sizeof rect, kNIntRectType);
}

void* NValue::pointerValue() const
{
    return read<void*>();
}

void NValue::getValue(void* buffer) const
{
    if (buffer != nullptr && m_bytes.count != 0)
        std::memcpy(buffer, m_bytes.items, size_t(m_bytes.count));
}

bool NValue::parseTypeEncoding(const char* type, uint64_t& position, uint64_t& size, int depth)
{
    // Texts can come from outside; nesting deeper than any real structure is refused.
    if (depth > 64)
        return false;
    char c = type[position];
    switch (c) {
    case 'c':
    case 'C':
    case 'B':
        size = 1;
        ++position;
        return true;
    case 's':
    case 'S':
        size = 2;
        ++position;
        return true;
    case 'i':
    case 'I':
    case 'f':
        size = 4;
        ++position;
        return true;
    case 'l':
    case 'L':
    case 'q':
    case 'Q':
    case 'd':
    case '*':
        size = 8;
        ++position;
        return true;
    case 'v':
        size = 0;
        ++position;
        return true;
    case '^': {
        ++position;
        uint64_t pointee;
        if (!parseTypeEncoding(type, position, pointee, depth + 1))
            return false;
        size = 8;
        return true;
    }
    case '{': {
        ++position;
        if (!(NIsASCIILetter(uint8_t(type[position])) || type[position] == '_'))
            return false;
        while (NIsASCIIAlphanumeric(uint8_t(type[position])) || type[position] == '_')
            ++position;
        if (type[position] != '=')
            return false;
        ++position;
        uint64_t total = 0;
        while (type[position] != '}') {
            uint64_t element;
            if (type[position] == '\0' || !parseTypeEncoding(type, position, element, depth + 1))
                return false;
            total += element;
        }
        ++position;
        size = total;
        return true;
    }
    default:
        return false;
    }
}

uint32_t NValue::sizeOfTypeEncoding(const char* type)
{
    if (type == nullptr)
        return 0xFFFFFFFFu;
    uint64_t position = 0;
    uint64_t size = 0;
    if (!parseTypeEncoding(type, position, size) || type[position] != '\0' || size >= 0xFFFFFFFFu)
        return 0xFFFFFFFFu;
    return uint32_t(size);
}

bool NValue::isEqual(const NObject* other) const
{
    const NValue* value = queryInterfaceAs<NValue>(other);
    if (value == nullptr || value->m_bytes.count != m_bytes.count || value->m_type.count != m_type.count)
        return false;
    return std::memcmp(value->m_bytes.items, m_bytes.items, size_t(m_bytes.count)) == 0
        && std::memcmp(value->m_type.items, m_type.items, size_t(m_type.count)) == 0;
}

uint64_t NValue::hash() const
{
    uint64_t n = m_bytes.count;
    const uint8_t* bytes = m_bytes.items;
    if (n == 0)
        return 0;
    if (n < 8) {
        uint32_t word = 0;
        for (uint64_t i = 0; i < n; ++i)
            word |= uint32_t(bytes[i]) << ((8 * i) % 32);
        return uint64_t(int64_t(int32_t(word)));
    }
    uint64_t words = n / 8 < 16 ? n / 8 : 16;
    uint64_t h = 0;
    for (uint64_t i = 0; i < words; ++i) {
        uint64_t word = 0;
        for (int b = 7; b >= 0; --b)
            word = (word << 8) | bytes[i * 8 + uint64_t(b)];
        h ^= word;
    }
    return h ^ n;
}

NSmartPtr<NString> NValue::description() const
{
    NSmartPtr<NMutableString> text = NMutableString::string();
    text->appendUTF8CString("<NValue: ");
    const char* type = objCType();
    if (std::strcmp(type, kNRangeType) == 0) {
        NRange r = rangeValue();
        text->appendCFormat("NRange %d.%d", r.location, r.length);
    } else if (std::strcmp(type, kNPointType) == 0) {
        NPoint p = pointValue();
        text->appendCFormat("NPoint %f.%f", p.x, p.y);
    } else if (std::strcmp(type, kNSizeType) == 0) {
        NSize s = sizeValue();
        text->appendCFormat("NSize %f.%f", s.width, s.height);
    } else if (std::strcmp(type, kNRectType) == 0) {
        NRect r = rectValue();
        text->appendCFormat("NRect %f.%f %f.%f", r.x, r.y, r.width, r.height);
    } else if (std::strcmp(type, kNIntPointType) == 0) {
        NIntPoint p = intPointValue();
        text->appendCFormat("NIntPoint %d.%d", p.x, p.y);
    } else if (std::strcmp(type, kNIntSizeType) == 0) {
        NIntSize s = intSizeValue();
        text->appendCFormat("NIntSize %d.%d", s.width, s.height);
    } else if (std::strcmp(type, kNIntRectType) == 0) {
        NIntRect r = intRectValue();
        text->appendCFormat("NIntRect %d.%d %d.%d", r.x, r.y, r.width, r.height);
    } else if (std::strcmp(type, "^v") == 0) {
        text->appendCFormat("ptr 0x%08llx", reinterpret_cast<uintptr_t>(pointerValue()));
    } else {
        text->appendCFormat("type %s size %d", type, m_bytes.count);
    }
    text->appendCharacter(u'>');
    return text;
}

NSmartPtr<NObject> NValue::copy() const
{
    return nMake<NValue>(m_bytes.items, m_bytes.count, objCType());
}
