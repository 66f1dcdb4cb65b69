// Byte buffers: NConstData over owned, copied or borrowed bytes, and the growable NMutableData.
#pragma once

#include <cstdint>
#include <string>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NVector.h"
#include "CvShared/text/NString.h"

class NMutableData;
class NInputStream;

// Option of the byte search: the needle must stand at the start or the end of the range.
inline constexpr uint32_t kNDataSearchAnchored = 2;

class NData : public NObject {
    N_CLASS_NAME(NData)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<NData> dataWithBytes(const void* bytes, uint64_t length);
    // Pairs of hexadecimal digits; null for an odd length or a character that is no digit.
    static NSmartPtr<NData> dataWithHexString(const NString* text);
    static NSmartPtr<NData> dataWithHexCString(const char* text);
    // The whole file; null when it cannot be opened or read.
    static NSmartPtr<NMutableData> dataWithContentsOfFile(const NString* path);
    // Everything the stream yields up to its end; null on a read error.
    static NSmartPtr<NMutableData> dataWithContentsOfStream(NInputStream* stream);

    // Null when there are no bytes.
    virtual const uint8_t* bytes() const = 0;
    // Copies min(length, own length) bytes; a null buffer does nothing.
    virtual void getBytes(void* buffer, uint64_t length) const;
    // A copy of the bytes of the range, which must lie within the data.
    virtual NSmartPtr<NData> subdataWithRange(uint64_t location, uint64_t length) const;
    virtual uint64_t length() const = 0;

    NRange rangeOfBytes(
        const void* needle, uint64_t needleLength, uint32_t options, uint64_t location, uint64_t length) const;
    NRange rangeOfBytesInData(const void* needle, uint64_t needleLength, uint32_t options) const;
    NRange rangeOfData(const NData* needle, uint32_t options, uint64_t location, uint64_t length) const;
    // Two lower-case digits per byte.
    NSmartPtr<NString> hexString() const;
    std::string stdString() const;

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    NSmartPtr<NString> description() const override;
    NSmartPtr<NObject> copy() const override;
    NSmartPtr<NObject> mutableCopy() const override;

protected:
    NData() = default;
};

class NConstData final : public NData {
    N_CLASS_NAME(NConstData)
public:
    N_QUERY_INTERFACE(NData)

    // With copy set the bytes are copied and owned; without it the pointer is kept and owned
    // exactly when freeWhenDone is set. Null bytes or a length of 0 give an empty object.
    NConstData(const void* bytes, uint64_t length, bool copy, bool freeWhenDone);
    ~NConstData() override;

    static NSmartPtr<NConstData> dataWithBytesNoCopy(void* bytes, uint64_t length, bool freeWhenDone);
    // Takes over bytes allocated with NMalloc.
    static NSmartPtr<NConstData> dataWithOwnedBytes(void* bytes, uint64_t length);
    // A copy of the bytes kept after the object in the same allocation: one allocation instead of two.
    // With a slab, placed in it (see NObjectSlab) when it has room.
    static NSmartPtr<NConstData> dataWithInlineCopy(const void* bytes, uint64_t length, NObjectSlab* slab = nullptr);
    void dealloc() override;

    const uint8_t* bytes() const override { return m_bytes; }
    uint64_t length() const override { return m_length; }

private:
    uint32_t m_borrowed = 0;
    uint8_t* m_bytes = nullptr;
    uint64_t m_length = 0;
};

class NMutableData final : public NData {
    N_CLASS_NAME(NMutableData)
public:
    N_QUERY_INTERFACE(NData)

    NMutableData()
        : m_storage(kNVectorPowerOfTwo)
    {
    }

    static NSmartPtr<NMutableData> data();
    static NSmartPtr<NMutableData> dataWithBytes(const void* bytes, uint64_t length);
    static NSmartPtr<NMutableData> dataWithCapacity(uint64_t capacity);
    // length zero bytes.
    static NSmartPtr<NMutableData> dataWithLength(uint64_t length);

    const uint8_t* bytes() const override { return m_storage.count != 0 ? m_storage.items : nullptr; }
    uint8_t* mutableBytes() { return m_storage.items; }
    uint64_t length() const override { return m_storage.count; }

    // The operations that change the length answer false, changing nothing, when the memory
    // cannot be had (a length from outside can be absurd).
    // Bytes added by growing are not cleared.
    bool setLength(uint64_t length) { return m_storage.setCount(length); }
    // Grows the block to exactly capacity bytes when smaller; never shrinks.
    bool reserveCapacity(uint64_t capacity) { return m_storage.reserve(capacity); }
    bool appendBytes(const void* bytes, uint64_t length);
    bool appendData(const NData* data);
    bool appendByte(uint8_t byte) { return m_storage.append(byte); }
    bool setData(const NData* data);
    // Null bytes only resize the range. The range must lie within the data.
    bool replaceBytesInRange(uint64_t location, uint64_t length, const void* bytes, uint64_t newLength);
    void removeBytesInRange(uint64_t location, uint64_t length) { m_storage.remove(location, length); }

    uint64_t capacity() const { return m_storage.capacity; }
    // The block stays at its largest when the length falls: a buffer emptied and refilled for every message
    // is then allocated, and its pages touched, once.
    void keepCapacity() { m_storage.flags |= kNVectorNeverShrink; }

private:
    NByteVector m_storage;
};

// Fills the buffer from the system's random source: 0 on success, -1 on failure.
int32_t NRandomBytes(void* buffer, uint64_t length);
// A value of the C library's random(); the first call seeds it from the time of day.
// Not for secrets: use NRandomBytes.
int64_t NRandomNumber();
void NRandomSeed();
void NRandomSeedWith(uint32_t seed);
