// A boxed plain structure (range, point, rectangle, pointer...) with its type-encoding text.
#pragma once

#include <cstdint>
#include <cstring>

#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NVector.h"
#include "CvShared/text/NString.h"

class NValue final : public NObject {
    N_CLASS_NAME(NValue)
public:
    N_QUERY_INTERFACE(NObject)

    NValue(const void* bytes, uint64_t length, const char* type);

    static NSmartPtr<NValue> valueWithBytes(const void* bytes, uint64_t length, const char* type);
    static NSmartPtr<NValue> valueWithPointer(const void* pointer);
    static NSmartPtr<NValue> valueWithRange(NRange range);
    static NSmartPtr<NValue> valueWithPoint(NPoint point);
    static NSmartPtr<NValue> valueWithSize(NSize size);
    static NSmartPtr<NValue> valueWithRect(NRect rect);
    static NSmartPtr<NValue> valueWithIntPoint(NIntPoint point);
    static NSmartPtr<NValue> valueWithIntSize(NIntSize size);
    static NSmartPtr<NValue> valueWithIntRect(NIntRect rect);

    // Each reads the first bytes of the stored value; missing bytes read as zero.
    void* pointerValue() const;
    NRange rangeValue() const { return read<NRange>(); }
    NPoint pointValue() const { return read<NPoint>(); }
    NSize sizeValue() const { return read<NSize>(); }
    NRect rectValue() const { return read<NRect>(); }
    NIntPoint intPointValue() const { return read<NIntPoint>(); }
    NIntSize intSizeValue() const { return read<NIntSize>(); }
    NIntRect intRectValue() const { return read<NIntRect>(); }
    // Copies all stored bytes to the buffer, which must hold length() bytes.
    void getValue(void* buffer) const;
    uint64_t length() const { return m_bytes.count; }
    const char* objCType() const { return reinterpret_cast<const char*>(m_type.items); }

    // The size of the one element a type text describes; 0xFFFFFFFF when it is invalid or
    // characters follow the element.
    static uint32_t sizeOfTypeEncoding(const char* type);
    // Reads one element at position and advances it; false when the text is invalid there.
    static bool parseTypeEncoding(const char* type, uint64_t& position, uint64_t& size, int depth = 0);

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    NSmartPtr<NString> description() const override;
    NSmartPtr<NObject> copy() const override;

private:
    template <class T> T read() const
    {
        T value {};
        std::memcpy(&value, m_bytes.items, m_bytes.count < sizeof(T) ? size_t(m_bytes.count) : sizeof(T));
        return value;
    }

    NByteVector m_bytes;
    NByteVector m_type; // with its terminating zero
};
