/*
 * Converts text between UTF-8, UTF-16 and UTF-32 in buffers the caller supplies. Both decoders
 * from UTF-8 share one loop, which copies ASCII directly and passes other bytes to a strict
 * single-character decoder, also used for counting. The encoder from UTF-16 works in runs and
 * reports how far it got, so a caller can deal with the unit that stopped it. Destinations are
 * written without a size check, so they must be large enough beforehand.
 */
#include "CvShared/NUnicode.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool isContinuation(uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

// Sixteen ASCII units at a time (eight without SSE2): the common case of protocol and log text.
size_t copyASCIIRun(char* destination, const char16_t* units, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    // The mask keeps the bits above the low seven of each unit, so a unit is ASCII exactly when
    // the masked value is zero.
    const __m128i nonASCII = _mm_set1_epi16(static_cast<short>(0xFF80));
    for (; i + 16 <= count; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(low, high), nonASCII), _mm_setzero_si128()))
            != 0xFFFF)
            break;
        // Packing narrows each unit to a byte with saturation, which changes nothing here because
        // the test above left only values up to 0x7F.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), _mm_packus_epi16(low, high));
    }
#endif
    for (; i + 4 <= count; i += 4) {
        uint64_t block;
        std::memcpy(&block, units + i, sizeof block);
        if ((block & 0xFF80FF80FF80FF80ull) != 0)
            break;
        destination[i] = char(units[i]);
        destination[i + 1] = char(units[i + 1]);
        destination[i + 2] = char(units[i + 2]);
        destination[i + 3] = char(units[i + 3]);
    }
    // The result may fall short of the real ASCII run: a block holding one other unit is not
    // copied at all, and up to three trailing units remain. The caller's loop picks those up.
    return i;
}

// The store callback writes one code point at the given index and returns the next free index,
// which lets UTF-16 use two units where UTF-32 uses one. On a bad sequence the output before it
// stays and is counted in written.
template <class Unit, class Store>
bool decodeAll(Unit* destination, const char* bytes, size_t byteCount, size_t* written, Store store)
{
    auto data = reinterpret_cast<const uint8_t*>(bytes);
    size_t out = 0;
    bool ok = true;
    for (size_t i = 0; i < byteCount;) {
        if (data[i] < 0x80) {
            destination[out++] = Unit(data[i++]);
            continue;
        }
        char32_t codePoint;
        size_t used = NUTF8DecodeOne(data + i, byteCount - i, &codePoint);
        if (used == 0) {
            ok = false;
            break;
        }
        out = store(destination, out, codePoint);
        i += used;
    }
    if (written != nullptr)
        *written = out;
    return ok;
}

} // namespace

// Judges by the lead byte alone and also knows the five- and six-byte forms, which NUTF8DecodeOne
// rejects. Continuation bytes, 0xFE and 0xFF give -1.
int NUTF8SequenceLength(uint8_t lead)
{
    if (lead < 0x80)
        return 1;
    if (lead < 0xC0)
        return -1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    if (lead < 0xF8)
        return 4;
    if (lead < 0xFC)
        return 5;
    if (lead < 0xFE)
        return 6;
    return -1;
}

// Returns the bytes used, or 0 for empty, truncated or malformed input, in which case codePoint is
// left unwritten.
size_t NUTF8DecodeOne(const uint8_t* bytes, size_t available, char32_t* codePoint)
{
    if (available == 0)
        return 0;
    uint8_t lead = bytes[0];
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    size_t length;
    char32_t value, minimum;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (length > available)
        return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
    // 0x20AC.
    for (size_t i = 1; i < length; ++i) {
        if (!isContinuation(bytes[i]))
            return 0;
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. Surrogate values and
    // anything past 0x10FFFF are refused too.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *codePoint = value;
    return length;
}

// No character yields more units than it has bytes, so byteCount units of room are enough.
bool NUTF8ToUTF16(char16_t* destination, const char* bytes, size_t byteCount, size_t* written)
{
    return decodeAll(destination, bytes, byteCount, written, [](char16_t* to, size_t out, char32_t codePoint) {
        if (codePoint >= 0x10000) {
            // 0x1F600 becomes 0xF600, whose upper ten bits 0x3D give 0xD83D and lower ten bits
            // 0x200 give 0xDE00.
            codePoint -= 0x10000;
            to[out++] = char16_t(0xD800 + (codePoint >> 10));
            to[out++] = char16_t(0xDC00 + (codePoint & 0x3FF));
        } else {
            to[out++] = char16_t(codePoint);
        }
        return out;
    });
}

bool NUTF8ToUTF32(char32_t* destination, const char* bytes, size_t byteCount, size_t* written)
{
    return decodeAll(destination, bytes, byteCount, written, [](char32_t* to, size_t out, char32_t codePoint) {
        to[out++] = codePoint;
        return out;
    });
}

// Appends at *position and advances it; a refused value leaves both untouched. Values up to 31
// bits are encoded, surrogates included, so the output can hold sequences that NUTF8DecodeOne
// rejects.
bool NUTF32ToUTF8(uint32_t c, char* destination, size_t* position)
{
    if (c >= 0x80000000u)
        return false;
    auto out = reinterpret_cast<uint8_t*>(destination) + *position;
    size_t length;
    if (c < 0x80) {
        out[0] = uint8_t(c);
        ++*position;
        return true;
    }
    uint8_t leadMark;
    if (c < 0x800)
        length = 2, leadMark = 0xC0;
    else if (c < 0x10000)
        length = 3, leadMark = 0xE0;
    else if (c < 0x200000)
        length = 4, leadMark = 0xF0;
    else if (c < 0x4000000)
        length = 5, leadMark = 0xF8;
    else
        length = 6, leadMark = 0xFC;
    // Filled from the last byte backwards, so what remains of c fits beside the lead mark: 0x20AC
    // gives AC, then 82, then E2.
    for (size_t i = length - 1; i > 0; --i) {
        out[i] = uint8_t(0x80 | (c & 0x3F));
        c >>= 6;
    }
    out[0] = uint8_t(leadMark | c);
    *position += length;
    return true;
}

// Needs up to three bytes of room per unit. Returns true only if all units were converted;
// otherwise consumed is the index of the unit that stopped it.
bool NUTF16ToUTF8(
    char* destination, const char16_t* units, size_t count, size_t* consumed, size_t* written, bool allowNonASCII)
{
    size_t in = 0, out = 0;
    while (in < count) {
        char16_t unit = units[in];
        if (unit < 0x80) {
            // A short run between other characters (words of up to 16 units) costs one store per unit;
            // a long one goes in blocks.
            const size_t shortRun = in + 16 < count ? in + 16 : count;
            do
                destination[out++] = char(units[in++]);
            while (in < shortRun && units[in] < 0x80);
            if (in == shortRun && in < count && units[in] < 0x80) {
                const size_t run = copyASCIIRun(destination + out, units + in, count - in);
                in += run, out += run;
            }
            continue;
        }
        if (!allowNonASCII)
            break;
        // Runs of two- and three-byte characters (Latin, Cyrillic, CJK) stay in this loop.
        while (unit >= 0x80 && (unit < 0xD800 || unit > 0xDFFF)) {
            if (unit < 0x800) {
                destination[out] = char(0xC0 | (unit >> 6));
                destination[out + 1] = char(0x80 | (unit & 0x3F));
                out += 2;
            } else {
                destination[out] = char(0xE0 | (unit >> 12));
                destination[out + 1] = char(0x80 | ((unit >> 6) & 0x3F));
                destination[out + 2] = char(0x80 | (unit & 0x3F));
                out += 3;
            }
            if (++in >= count)
                break;
            unit = units[in];
        }
        if (in >= count || unit < 0x80)
            continue;
        // Stops at a low surrogate without a high one before it, and at a high one that ends the
        // input or lacks its partner.
        if (unit > 0xDBFF || in + 1 >= count || units[in + 1] < 0xDC00 || units[in + 1] > 0xDFFF)
            break;
        const uint32_t codePoint = 0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (uint32_t(units[in + 1]) - 0xDC00);
        destination[out] = char(0xF0 | (codePoint >> 18));
        destination[out + 1] = char(0x80 | ((codePoint >> 12) & 0x3F));
        destination[out + 2] = char(0x80 | ((codePoint >> 6) & 0x3F));
        destination[out + 3] = char(0x80 | (codePoint & 0x3F));
        out += 4;
        in += 2;
    }
    if (consumed != nullptr)
        *consumed = in;
    if (written != nullptr)
        *written = out;
    return in == count;
}

// Counts code points, not bytes or UTF-16 units; one malformed sequence makes the whole result -1.
int64_t NUTF8CharacterCount(const char* bytes, size_t byteCount)
{
    auto data = reinterpret_cast<const uint8_t*>(bytes);
    int64_t characters = 0;
    for (size_t i = 0; i < byteCount; ++characters) {
        char32_t codePoint;
        size_t used = NUTF8DecodeOne(data + i, byteCount - i, &codePoint);
        if (used == 0)
            return -1;
        i += used;
    }
    return characters;
}
