#include "rdp/portability/UnicodeConversion.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxLegal = 0x10FFFF;

// Decoders answer the units of one character, or one of these.
constexpr int kExhausted = -1;
constexpr int kIllegal = -3;

// Trailing bytes by lead byte, as the classic table has them (five and six byte forms included, so that their
// leads are counted before they are refused).
int trailingBytes(uint8_t lead)
{
    if (lead < 0xC0)
        return 0;
    if (lead < 0xE0)
        return 1;
    if (lead < 0xF0)
        return 2;
    if (lead < 0xF8)
        return 3;
    return lead < 0xFC ? 4 : 5;
}

constexpr char32_t kOffsetsFromUTF8[6] = { 0x00000000, 0x00003080, 0x000E2080, 0x03C82080, 0xFA082080, 0x82082080 };

struct UTF8 {
    using Unit = uint8_t;
    static int decode(const uint8_t* source, const uint8_t* end, char32_t& codePoint, ConversionFlags flags)
    {
        int extra = trailingBytes(source[0]);
        if (end - source <= extra)
            return kExhausted;
        if (!isLegalUTF8(source, extra + 1)) {
            if (flags == strictConversion)
                return kIllegal;
            codePoint = kReplacement;
            return 1;
        }
        char32_t value = 0;
        for (int i = 0; i <= extra; ++i)
            value = (value << 6) + source[i];
        codePoint = value - kOffsetsFromUTF8[extra];
        return extra + 1;
    }
    static size_t size(char32_t codePoint)
    {
        return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
    }
    static void write(uint8_t* target, char32_t codePoint, size_t size)
    {
        switch (size) {
        case 1:
            target[0] = uint8_t(codePoint);
            return;
        case 2:
            target[0] = uint8_t(0xC0 | codePoint >> 6);
            target[1] = uint8_t(0x80 | (codePoint & 0x3F));
            return;
        case 3:
            target[0] = uint8_t(0xE0 | codePoint >> 12);
            target[1] = uint8_t(0x80 | (codePoint >> 6 & 0x3F));
            target[2] = uint8_t(0x80 | (codePoint & 0x3F));
            return;
        default:
            target[0] = uint8_t(0xF0 | codePoint >> 18);
            target[1] = uint8_t(0x80 | (codePoint >> 12 & 0x3F));
            target[2] = uint8_t(0x80 | (codePoint >> 6 & 0x3F));
            target[3] = uint8_t(0x80 | (codePoint & 0x3F));
        }
    }
};

bool isHighSurrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

struct UTF16 {
    using Unit = char16_t;
    static int decode(const char16_t* source, const char16_t* end, char32_t& codePoint, ConversionFlags flags)
    {
        char32_t first = source[0];
        if (isHighSurrogate(first)) {
            if (end - source < 2)
                return kExhausted;
            char32_t second = source[1];
            if (isLowSurrogate(second)) {
                codePoint = ((first - 0xD800) << 10) + (second - 0xDC00) + 0x10000;
                return 2;
            }
        } else if (!isLowSurrogate(first)) {
            codePoint = first;
            return 1;
        }
        if (flags == strictConversion)
            return kIllegal;
        codePoint = kReplacement;
        return 1;
    }
    static size_t size(char32_t codePoint) { return codePoint < 0x10000 ? 1 : 2; }
    static void write(char16_t* target, char32_t codePoint, size_t size)
    {
        if (size == 1) {
            target[0] = char16_t(codePoint);
            return;
        }
        target[0] = char16_t(((codePoint - 0x10000) >> 10) + 0xD800);
        target[1] = char16_t((codePoint & 0x3FF) + 0xDC00);
    }
};

struct UTF32 {
    using Unit = char32_t;
    static int decode(const char32_t* source, const char32_t*, char32_t& codePoint, ConversionFlags flags)
    {
        char32_t value = source[0];
        if (value <= kMaxLegal && !isHighSurrogate(value) && !isLowSurrogate(value)) {
            codePoint = value;
            return 1;
        }
        if (flags == strictConversion)
            return kIllegal;
        codePoint = kReplacement;
        return 1;
    }
    static size_t size(char32_t) { return 1; }
    static void write(char32_t* target, char32_t codePoint, size_t) { target[0] = codePoint; }
};

// Copies a run of ASCII from UTF-8 to UTF-16 or back, eight characters at a time; returns the characters copied.
template <class From, class To> size_t copyASCII(const From* source, size_t available, To* target, size_t room)
{
    size_t limit = available < room ? available : room;
    size_t done = 0;
    while (limit - done >= 8) {
        const From* block = source + done;
        bool ascii;
        if constexpr (sizeof(From) == 1) {
            uint64_t word;
            std::memcpy(&word, block, 8);
            ascii = (word & 0x8080808080808080ULL) == 0;
        } else {
            uint64_t first, second;
            std::memcpy(&first, block, 8);
            std::memcpy(&second, block + 4, 8);
            ascii = ((first | second) & 0xFF80FF80FF80FF80ULL) == 0;
        }
        if (!ascii)
            break;
        if (target != nullptr) {
            for (int i = 0; i < 8; ++i)
                target[done + i] = To(block[i]);
        }
        done += 8;
    }
    return done;
}

template <class Source, class Target>
ConversionResult convert(const typename Source::Unit** sourceStart, const typename Source::Unit* sourceEnd,
    typename Target::Unit** targetStart, typename Target::Unit* targetEnd, ConversionFlags flags, size_t* counted)
{
    using TargetUnit = typename Target::Unit;
    const typename Source::Unit* source = *sourceStart;
    TargetUnit* target = targetStart != nullptr ? *targetStart : nullptr;
    size_t count = 0;
    ConversionResult result = conversionOK;
    constexpr bool fastASCII = (std::is_same_v<Source, UTF8> && std::is_same_v<Target, UTF16>)
        || (std::is_same_v<Source, UTF16> && std::is_same_v<Target, UTF8>);
    while (source < sourceEnd) {
        if constexpr (fastASCII) {
            if (*source < 0x80) {
                size_t room = target != nullptr ? size_t(targetEnd - target) : SIZE_MAX;
                size_t copied = copyASCII(source, size_t(sourceEnd - source), target, room);
                source += copied;
                if (target != nullptr)
                    target += copied;
                else
                    count += copied;
                if (source == sourceEnd)
                    break;
            }
        }
        char32_t codePoint = 0;
        int units = Source::decode(source, sourceEnd, codePoint, flags);
        if (units < 0) {
            result = units == kExhausted ? sourceExhausted : sourceIllegal;
            break;
        }
        size_t size = Target::size(codePoint);
        if (target != nullptr) {
            if (size_t(targetEnd - target) < size) {
                result = targetExhausted;
                break;
            }
            Target::write(target, codePoint, size);
            target += size;
        } else {
            count += size;
        }
        source += units;
    }
    *sourceStart = source;
    if (targetStart != nullptr)
        *targetStart = target;
    else if (counted != nullptr)
        *counted += count;
    return result;
}

} // namespace

bool isLegalUTF8(const uint8_t* source, int length)
{
    uint8_t byte;
    switch (length) {
    default:
        return false;
    case 4:
        if ((byte = source[3]) < 0x80 || byte > 0xBF)
            return false;
        [[fallthrough]];
    case 3:
        if ((byte = source[2]) < 0x80 || byte > 0xBF)
            return false;
        [[fallthrough]];
    case 2:
        // Every second byte is a continuation byte; E0, ED, F0 and F4 narrow the range further.
        byte = source[1];
        if (byte < 0x80 || byte > 0xBF)
            return false;
        switch (source[0]) {
        case 0xE0:
            if (byte < 0xA0)
                return false;
            break;
        case 0xED:
            if (byte > 0x9F)
                return false;
            break;
        case 0xF0:
            if (byte < 0x90)
                return false;
            break;
        case 0xF4:
            if (byte > 0x8F)
                return false;
            break;
        default:
            break;
        }
        [[fallthrough]];
    case 1:
        if (source[0] >= 0x80 && source[0] < 0xC2)
            return false;
    }
    return source[0] <= 0xF4;
}

namespace {

// UTF-8 to UTF-16 into a target with a unit for every source byte, which no character can outgrow: the common
// forms are decoded inline without room checks, anything else (ill-formed, cut off) by the general decoder.
ConversionResult convertUTF8toUTF16Roomy(
    const uint8_t** sourceStart, const uint8_t* end, char16_t** targetStart, ConversionFlags flags)
{
    const uint8_t* source = *sourceStart;
    char16_t* target = *targetStart;
    ConversionResult result = conversionOK;
    while (source < end) {
        uint8_t lead = *source;
        if (lead < 0x80) {
            while (end - source >= 8) {
                uint64_t word;
                std::memcpy(&word, source, 8);
                if ((word & 0x8080808080808080ULL) != 0)
                    break;
                for (int i = 0; i < 8; ++i)
                    target[i] = char16_t(source[i]);
                source += 8;
                target += 8;
            }
            while (source < end && *source < 0x80)
                *target++ = char16_t(*source++);
            continue;
        }
        ptrdiff_t left = end - source;
        if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && (source[1] & 0xC0) == 0x80) {
            *target++ = char16_t((lead & 0x1F) << 6 | (source[1] & 0x3F));
            source += 2;
            continue;
        }
        if ((lead & 0xF0) == 0xE0 && left >= 3) {
            uint8_t second = source[1];
            uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
            uint8_t high = lead == 0xED ? 0x9F : 0xBF;
            if (second >= low && second <= high && (source[2] & 0xC0) == 0x80) {
                *target++ = char16_t((lead & 0x0F) << 12 | (second & 0x3F) << 6 | (source[2] & 0x3F));
                source += 3;
                continue;
            }
        }
        char32_t codePoint = 0;
        int units = UTF8::decode(source, end, codePoint, flags);
        if (units < 0) {
            result = units == kExhausted ? sourceExhausted : sourceIllegal;
            break;
        }
        size_t size = UTF16::size(codePoint);
        UTF16::write(target, codePoint, size);
        target += size;
        source += units;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

} // namespace

ConversionResult convertUTF8toUTF16(const uint8_t** sourceStart, const uint8_t* sourceEnd, char16_t** targetStart,
    char16_t* targetEnd, ConversionFlags flags, size_t* counted)
{
    if (targetStart != nullptr && *targetStart != nullptr && sourceEnd >= *sourceStart
        && targetEnd - *targetStart >= sourceEnd - *sourceStart)
        return convertUTF8toUTF16Roomy(sourceStart, sourceEnd, targetStart, flags);
    return convert<UTF8, UTF16>(sourceStart, sourceEnd, targetStart, targetEnd, flags, counted);
}

ConversionResult convertUTF16toUTF8(const char16_t** sourceStart, const char16_t* sourceEnd, uint8_t** targetStart,
    uint8_t* targetEnd, ConversionFlags flags, size_t* counted)
{
    return convert<UTF16, UTF8>(sourceStart, sourceEnd, targetStart, targetEnd, flags, counted);
}

ConversionResult convertUTF8toUTF32(const uint8_t** sourceStart, const uint8_t* sourceEnd, char32_t** targetStart,
    char32_t* targetEnd, ConversionFlags flags, size_t* counted)
{
    return convert<UTF8, UTF32>(sourceStart, sourceEnd, targetStart, targetEnd, flags, counted);
}

ConversionResult convertUTF32toUTF8(const char32_t** sourceStart, const char32_t* sourceEnd, uint8_t** targetStart,
    uint8_t* targetEnd, ConversionFlags flags, size_t* counted)
{
    return convert<UTF32, UTF8>(sourceStart, sourceEnd, targetStart, targetEnd, flags, counted);
}

ConversionResult convertUTF16toUTF32(const char16_t** sourceStart, const char16_t* sourceEnd, char32_t** targetStart,
    char32_t* targetEnd, ConversionFlags flags, size_t* counted)
{
    return convert<UTF16, UTF32>(sourceStart, sourceEnd, targetStart, targetEnd, flags, counted);
}

ConversionResult convertUTF32toUTF16(const char32_t** sourceStart, const char32_t* sourceEnd, char16_t** targetStart,
    char16_t* targetEnd, ConversionFlags flags, size_t* counted)
{
    return convert<UTF32, UTF16>(sourceStart, sourceEnd, targetStart, targetEnd, flags, counted);
}

namespace {

size_t wideLength(const char16_t* text)
{
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

} // namespace

int multiByteToWide(uint32_t, uint32_t, const char* source, int sourceLength, char16_t* target, int targetSize)
{
    if (source == nullptr || sourceLength == 0 || sourceLength < -1 || targetSize < 0)
        return 0;
    size_t length = sourceLength == -1 ? std::strlen(source) + 1 : size_t(sourceLength);
    const uint8_t* start = reinterpret_cast<const uint8_t*>(source);
    if (targetSize == 0) {
        size_t counted = 0;
        convertUTF8toUTF16(&start, start + length, nullptr, nullptr, strictConversion, &counted);
        return counted > INT32_MAX ? 0 : int(counted);
    }
    if (target == nullptr)
        return 0;
    char16_t* out = target;
    convertUTF8toUTF16(&start, start + length, &out, target + targetSize, strictConversion);
    return int(out - target);
}

int wideToMultiByte(uint32_t, uint32_t, const char16_t* source, int sourceLength, char* target, int targetSize)
{
    if (source == nullptr || sourceLength == 0 || sourceLength < -1 || targetSize < 0)
        return 0;
    size_t length = sourceLength == -1 ? wideLength(source) + 1 : size_t(sourceLength);
    const char16_t* start = source;
    if (targetSize == 0) {
        size_t counted = 0;
        convertUTF16toUTF8(&start, start + length, nullptr, nullptr, strictConversion, &counted);
        return counted > INT32_MAX ? 0 : int(counted);
    }
    if (target == nullptr)
        return 0;
    uint8_t* out = reinterpret_cast<uint8_t*>(target);
    convertUTF16toUTF8(&start, start + length, &out, out + targetSize, strictConversion);
    return int(out - reinterpret_cast<uint8_t*>(target));
}

namespace {

// The shared rule of the allocating forms: the source must convert whole, exactly to the count.
template <class Source, class Target, class Count, class Convert>
int convertAlloc(const Source* source, int sourceLength, size_t sourceUnits, Target** target, int targetSize,
    Count count, Convert convertInto)
{
    if (source == nullptr || target == nullptr || sourceLength == 0 || sourceLength < -1 || targetSize < 0)
        return 0;
    size_t needed;
    ConversionResult result = count(sourceUnits, needed);
    if (result != conversionOK || needed == 0 || needed >= INT32_MAX)
        return 0;
    size_t size = targetSize == 0 ? needed : size_t(targetSize);
    bool allocated = false;
    if (targetSize == 0 || *target == nullptr) {
        Target* storage = static_cast<Target*>(std::calloc(size + 1, sizeof(Target)));
        if (storage == nullptr)
            return 0;
        *target = storage;
        allocated = true;
    }
    if (needed != size || convertInto(*target, size) != conversionOK) {
        if (allocated) {
            std::free(*target);
            *target = nullptr;
        }
        return 0;
    }
    return int(size);
}

} // namespace

int multiByteToWideAlloc(uint32_t, uint32_t, const char* source, int sourceLength, char16_t** target, int targetSize)
{
    size_t units = source == nullptr ? 0 : sourceLength == -1 ? std::strlen(source) + 1 : size_t(sourceLength);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(source);
    return convertAlloc(
        source, sourceLength, units, target, targetSize,
        [&](size_t length, size_t& needed) {
            needed = 0;
            const uint8_t* start = bytes;
            return convertUTF8toUTF16(&start, bytes + length, nullptr, nullptr, strictConversion, &needed);
        },
        [&](char16_t* out, size_t size) {
            const uint8_t* start = bytes;
            return convertUTF8toUTF16(&start, bytes + units, &out, out + size, strictConversion);
        });
}

int wideToMultiByteAlloc(uint32_t, uint32_t, const char16_t* source, int sourceLength, char** target, int targetSize)
{
    size_t units = source == nullptr ? 0 : sourceLength == -1 ? wideLength(source) + 1 : size_t(sourceLength);
    return convertAlloc(
        source, sourceLength, units, target, targetSize,
        [&](size_t length, size_t& needed) {
            needed = 0;
            const char16_t* start = source;
            return convertUTF16toUTF8(&start, source + length, nullptr, nullptr, strictConversion, &needed);
        },
        [&](char* out, size_t size) {
            const char16_t* start = source;
            uint8_t* bytes = reinterpret_cast<uint8_t*>(out);
            return convertUTF16toUTF8(&start, source + units, &bytes, bytes + size, strictConversion);
        });
}
