/*
 * Holds byte buffers in immutable and growable form, with hex conversion, loading from files and
 * streams, searching, comparison and hashing. The shared operations go through the virtual bytes()
 * and length(), so they serve both kinds, and both kinds answer null bytes when empty, which is
 * why several steps test for emptiness before touching memory. The loaders return the growable
 * buffer they fill, while the hex parsers copy theirs into an immutable one. An immutable object
 * owns its block, borrows it, or carries it directly behind itself, and m_borrowed tells the
 * destructor which blocks to free.
 */
#include "CvShared/core/NData.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "CvShared/core/NMemory.h"
#include "CvShared/core/NObjectSlab.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NFileHandle.h"
#include "CvShared/io/NFileInputStream.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/io/NStream.h"
#include "CvShared/text/NASCII.h"

namespace {

// Shared by the UTF-16 and the C string parsers. Each pair of units gives one byte, high digit
// first, so "0a10" becomes the bytes 10 and 16. Units are widened to 32 bits before the digit
// test, so a character beyond the byte range is refused rather than cut down to something that
// looks like a digit.
template <class Unit> NSmartPtr<NData> dataFromHexUnits(const Unit* text, uint64_t length)
{
    if (length % 2 != 0)
        return nullptr;
    NSmartPtr<NMutableData> data = NMutableData::dataWithCapacity(length / 2);
    if (data == nullptr)
        return nullptr;
    for (uint64_t i = 0; i < length; i += 2) {
        uint32_t high = uint32_t(text[i]);
        uint32_t low = uint32_t(text[i + 1]);
        if (!NIsHexDigit(high) || !NIsHexDigit(low))
            return nullptr;
        if (!data->appendByte(NHexPairToByte(high, low)))
            return nullptr;
    }
    // The result is an immutable copy of exactly the parsed bytes; the working buffer goes away
    // with its smart pointer.
    return NData::dataWithBytes(data->bytes(), data->length());
}

} // namespace

// ---- NData

NSmartPtr<NData> NData::dataWithBytes(const void* bytes, uint64_t length)
{
    return nMake<NConstData>(bytes, length, true, true);
}

NSmartPtr<NData> NData::dataWithHexString(const NString* text)
{
    if (text == nullptr)
        return nullptr;
    std::u16string_view units = text->view();
    return dataFromHexUnits(units.data(), units.size());
}

NSmartPtr<NData> NData::dataWithHexCString(const char* text)
{
    if (text == nullptr)
        return nullptr;
    // Read as unsigned, a byte of 0x80 or more reaches the digit test as 128 to 255 instead of a
    // sign-extended value.
    return dataFromHexUnits(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

NSmartPtr<NMutableData> NData::dataWithContentsOfFile(const NString* path)
{
    NSmartPtr<NFileManager> files = NFileManager::defaultManager();
    NSmartPtr<NFileHandle> handle;
    // The order matters: path and manager are tested before the open call uses them, and handle is
    // tested only after that call has had its chance to fill it.
    if (path == nullptr || files == nullptr || files->openForReading(path, handle) != kNResultOK || handle == nullptr)
        return nullptr;
    return dataWithContentsOfStream(NFileInputStream::inputStreamWithFileHandle(handle));
}

// Grows the buffer by one step, reads into the new tail, then trims to what arrived. A stream of
// 5000 bytes that fills each step gives lengths 2048, 4096 and 5000.
NSmartPtr<NMutableData> NData::dataWithContentsOfStream(NInputStream* stream)
{
    constexpr uint64_t kStep = 2048;
    if (stream == nullptr)
        return nullptr;
    NSmartPtr<NMutableData> data = NMutableData::data();
    uint64_t length = 0;
    for (;;) {
        if (!data->setLength(length + kStep))
            return nullptr;
        uint64_t got = 0;
        // The write position is worked out anew on each pass, because growing may have moved the
        // block.
        int32_t result = stream->read(data->mutableBytes() + length, kStep, &got);
        if (result != kNResultOK && result != kNResultEOF)
            return nullptr;
        // The count is clamped so that a stream reporting more than it was offered cannot push the
        // length past the bytes it had room for. It is added before the end is tested, so bytes
        // delivered together with kNResultEOF are kept.
        length += got < kStep ? got : kStep;
        if (!data->setLength(length))
            return nullptr;
        if (result == kNResultEOF)
            return data;
    }
}

void NData::getBytes(void* buffer, uint64_t length) const
{
    if (buffer == nullptr)
        return;
    // When the data is shorter than the request, the rest of the caller's buffer is left
    // untouched.
    uint64_t n = length < this->length() ? length : this->length();
    if (n != 0)
        std::memcpy(buffer, bytes(), size_t(n));
}

NSmartPtr<NData> NData::subdataWithRange(uint64_t location, uint64_t length) const
{
    // An empty range passes null, so no offset is added to the null pointer that empty data
    // returns.
    return dataWithBytes(length != 0 ? bytes() + location : nullptr, length);
}

NRange NData::rangeOfBytes(
    const void* needle, uint64_t needleLength, uint32_t options, uint64_t location, uint64_t length) const
{
    const NRange notFound { NNotFound, 0 };
    uint64_t own = this->length();
    // Testing location first keeps own - location from wrapping, and comparing by subtraction
    // avoids the overflow that location + length could have. With 10 bytes, location 8 and length
    // 5, 5 exceeds the 2 that remain and nothing is found. An empty needle is never found either.
    if (location > own || length > own - location || length < needleLength || needleLength == 0)
        return notFound;
    const uint8_t* base = bytes() + location;
    // The start is tried before the end, so a needle standing at both is reported at the start.
    // The length check above keeps both comparisons inside the range.
    if (options & kNDataSearchAnchored) {
        if (std::memcmp(base, needle, size_t(needleLength)) == 0)
            return { 0, needleLength };
        if (std::memcmp(base + length - needleLength, needle, size_t(needleLength)) == 0)
            return { length - needleLength, needleLength };
        return notFound;
    }
    // The last position tried is length - needleLength: a range of 10 and a needle of 3 give
    // offsets 0 to 7.
    for (uint64_t at = 0; at + needleLength <= length; ++at) {
        if (std::memcmp(base + at, needle, size_t(needleLength)) == 0)
            return { location + at, needleLength };
    }
    return notFound;
}

NRange NData::rangeOfBytesInData(const void* needle, uint64_t needleLength, uint32_t options) const
{
    return rangeOfBytes(needle, needleLength, options, 0, length());
}

NRange NData::rangeOfData(const NData* needle, uint32_t options, uint64_t location, uint64_t length) const
{
    if (needle == nullptr)
        return { NNotFound, 0 };
    return rangeOfBytes(needle->bytes(), needle->length(), options, location, length);
}

NSmartPtr<NString> NData::hexString() const
{
    std::u16string units;
    // Sized up front so that byte i can write its two digits in place at units 2i and 2i + 1.
    units.resize(size_t(length()) * 2);
    const uint8_t* source = bytes();
    for (uint64_t i = 0; i < length(); ++i)
        NHexDigits(source[i], &units[size_t(i) * 2], false);
    return NString::stringWithCharacters(units.data(), units.size());
}

std::string NData::stdString() const
{
    // Returns early because bytes() is null here. Otherwise the length is passed explicitly, so
    // zero bytes inside the data are kept.
    if (length() == 0)
        return {};
    return std::string(reinterpret_cast<const char*>(bytes()), size_t(length()));
}

bool NData::isEqual(const NObject* other) const
{
    if (other == this)
        return true;
    // Any NData qualifies, so an immutable and a growable buffer with the same bytes are equal.
    const NData* data = queryInterfaceAs<NData>(other);
    if (data == nullptr)
        return false;
    // Null bytes mean empty, so two empty buffers are equal, and memcmp below never receives a
    // null pointer.
    if (bytes() == nullptr || data->bytes() == nullptr)
        return bytes() == nullptr && data->bytes() == nullptr;
    return length() == data->length() && std::memcmp(bytes(), data->bytes(), size_t(length())) == 0;
}

// Mixes by XOR at most the first 16 whole 8-byte words, then the length. For 20 bytes two words
// are read and the last 4 bytes count only through the length; below 8 bytes the hash is the
// length itself. Buffers that differ only after byte 128 collide, which isEqual has to settle.
uint64_t NData::hash() const
{
    const uint8_t* source = bytes();
    if (source == nullptr)
        return 0;
    uint64_t n = length();
    uint64_t words = n / 8 < 16 ? n / 8 : 16;
    uint64_t h = 0;
    for (uint64_t i = 0; i < words; ++i) {
        uint64_t word = 0;
        // Going from the highest index down makes the first byte the lowest, whatever the
        // machine's byte order, and needs no aligned reads.
        for (int b = 7; b >= 0; --b)
            word = (word << 8) | source[i * 8 + uint64_t(b)];
        h ^= word;
    }
    return h ^ n;
}

NSmartPtr<NString> NData::description() const
{
    NSmartPtr<NMutableString> text = NMutableString::string();
    text->appendUTF8CString("<data: ");
    if (bytes() != nullptr) {
        // Up to 63 bytes are printed in full, so the bytes 1 and 32 give "<data: 0120>"; longer
        // data shows only its size.
        if (length() > 63) {
            text->appendCFormat("huge amount (%d) of uninteresting bytes", static_cast<long long>(length()));
        } else {
            char16_t digits[2];
            for (uint64_t i = 0; i < length(); ++i) {
                NHexDigits(bytes()[i], digits, true);
                text->appendCharacters(digits, 2);
            }
        }
    }
    text->appendCharacter(u'>');
    return text;
}

NSmartPtr<NObject> NData::copy() const
{
    // Copying a growable buffer this way gives an immutable snapshot that later edits do not
    // reach.
    return dataWithBytes(bytes(), length());
}

NSmartPtr<NObject> NData::mutableCopy() const
{
    return NMutableData::dataWithBytes(bytes(), length());
}

// ---- NConstData

NConstData::NConstData(const void* bytes, uint64_t length, bool copy, bool freeWhenDone)
{
    if (bytes == nullptr || length == 0) {
        // An empty object owns nothing; bytes handed over for freeing are still freed.
        if (!copy && freeWhenDone)
            NFreeIfNotNull(const_cast<void*>(bytes));
        return;
    }
    // The copy comes from NMalloc, to match the NFreeIfNotNull in the destructor. m_length is set
    // last, so a failed allocation leaves both fields at their empty values.
    if (copy) {
        m_bytes = static_cast<uint8_t*>(NMalloc(size_t(length)));
        if (m_bytes == nullptr)
            return; // an empty object: the copy could not be had
        std::memcpy(m_bytes, bytes, size_t(length));
    } else {
        m_bytes = static_cast<uint8_t*>(const_cast<void*>(bytes));
        // Without freeWhenDone the caller keeps ownership, and the bytes must outlive this object.
        m_borrowed = freeWhenDone ? 0 : 1;
    }
    m_length = length;
}

NConstData::~NConstData()
{
    // Inline bytes are marked as borrowed too: they lie inside the object's own block and must not
    // be freed separately.
    if (m_borrowed == 0)
        NFreeIfNotNull(m_bytes);
}

NSmartPtr<NConstData> NConstData::dataWithBytesNoCopy(void* bytes, uint64_t length, bool freeWhenDone)
{
    return nMake<NConstData>(bytes, length, false, freeWhenDone);
}

NSmartPtr<NConstData> NConstData::dataWithOwnedBytes(void* bytes, uint64_t length)
{
    return nMake<NConstData>(bytes, length, false, true);
}

NSmartPtr<NConstData> NConstData::dataWithInlineCopy(const void* bytes, uint64_t length, NObjectSlab* slab)
{
    // The last test keeps the size sum below from wrapping. Empty input has nothing to place
    // inline and takes the ordinary route.
    if (bytes == nullptr || length == 0 || length > SIZE_MAX - sizeof(NConstData))
        return nMake<NConstData>(bytes, length, true, true);
    // If the slab gives no object, control falls through to a block from operator new.
    if (slab != nullptr && length <= NObjectSlab::kMaxObjectSize) {
        // Constructed empty, then pointed at its bytes: the block holds both.
        if (NConstData* placed = slab->make<NConstData>(size_t(length), nullptr, 0, false, false)) {
            uint8_t* inlineBytes = reinterpret_cast<uint8_t*>(placed) + sizeof(NConstData);
            std::memcpy(inlineBytes, bytes, size_t(length));
            placed->m_bytes = inlineBytes;
            placed->m_length = length;
            placed->m_borrowed = 1;
            return NSmartPtr<NConstData>(placed);
        }
    }
    void* memory = ::operator new(sizeof(NConstData) + size_t(length));
    uint8_t* inlineBytes = static_cast<uint8_t*>(memory) + sizeof(NConstData);
    std::memcpy(inlineBytes, bytes, size_t(length));
    // Borrowed: the bytes go with the object's own block.
    return NSmartPtr<NConstData>(new (memory) NConstData(inlineBytes, length, false, false));
}

void NConstData::dealloc()
{
    // Slab objects are dealt with here and must not reach operator delete.
    if (deallocFromSlab())
        return;
    // Made by new or by dataWithInlineCopy: either way one block from operator new.
    this->~NConstData();
    ::operator delete(static_cast<void*>(this));
}

// ---- NMutableData

NSmartPtr<NMutableData> NMutableData::data()
{
    return nMake<NMutableData>();
}

NSmartPtr<NMutableData> NMutableData::dataWithBytes(const void* bytes, uint64_t length)
{
    NSmartPtr<NMutableData> data = nMake<NMutableData>();
    if (!data->appendBytes(bytes, length))
        return nullptr;
    return data;
}

NSmartPtr<NMutableData> NMutableData::dataWithCapacity(uint64_t capacity)
{
    NSmartPtr<NMutableData> data = nMake<NMutableData>();
    if (!data->reserveCapacity(capacity))
        return nullptr;
    return data;
}

NSmartPtr<NMutableData> NMutableData::dataWithLength(uint64_t length)
{
    NSmartPtr<NMutableData> data = nMake<NMutableData>();
    if (!data->setLength(length))
        return nullptr;
    // Needed because setLength leaves added bytes uncleared.
    NZeroMemory(data->mutableBytes(), size_t(length));
    return data;
}

bool NMutableData::appendBytes(const void* bytes, uint64_t length)
{
    if (length == 0)
        return true;
    // Replacing zero bytes at the end position is an append.
    return m_storage.replace(m_storage.count, 0, static_cast<const uint8_t*>(bytes), length);
}

bool NMutableData::appendData(const NData* data)
{
    if (data == nullptr || data->length() == 0)
        return true;
    if (data == this) {
        // The block may move while growing: append a copy of our own bytes.
        NSmartPtr<NData> snapshot = NData::dataWithBytes(bytes(), length());
        return appendBytes(snapshot->bytes(), snapshot->length());
    }
    return appendBytes(data->bytes(), data->length());
}

bool NMutableData::setData(const NData* data)
{
    if (data == this)
        return true;
    uint64_t n = data != nullptr ? data->length() : 0;
    // Resized before copying, so on failure the old contents stay. Null data counts as length 0
    // and empties the buffer.
    if (!m_storage.setCount(n))
        return false;
    if (n != 0)
        std::memcpy(m_storage.items, data->bytes(), size_t(n));
    return true;
}

bool NMutableData::replaceBytesInRange(uint64_t location, uint64_t length, const void* bytes, uint64_t newLength)
{
    // The tail moves to fit: replacing 2 bytes at 4 with 5 new ones shifts what stood at 6 to 9.
    return m_storage.replace(location, length, static_cast<const uint8_t*>(bytes), newLength);
}
