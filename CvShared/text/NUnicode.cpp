#include "CvShared/text/NUnicode.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Mixed text is encoded in blocks with SSSE3's byte shuffle where the processor has it.
#if defined(__x86_64__) && defined(__GNUC__)
#define ZV_UTF16_BLOCKS 1
#include <immintrin.h>
#else
#define ZV_UTF16_BLOCKS 0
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
    const __m128i nonASCII = _mm_set1_epi16(static_cast<short>(0xFF80));
    for (; i + 16 <= count; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(low, high), nonASCII), _mm_setzero_si128()))
            != 0xFFFF)
            break;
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
    return i;
}

// Sixteen ASCII bytes at a time widened to units: the common case of text between other characters.
size_t widenASCIIRun(char16_t* destination, const uint8_t* bytes, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= count; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        if (_mm_movemask_epi8(block) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), _mm_unpacklo_epi8(block, _mm_setzero_si128()));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(destination + i + 8), _mm_unpackhi_epi8(block, _mm_setzero_si128()));
    }
#endif
    return i;
}

template <class Unit, class Store>
bool decodeAll(Unit* destination, const char* bytes, size_t byteCount, size_t* written, Store store)
{
    auto data = reinterpret_cast<const uint8_t*>(bytes);
    size_t out = 0;
    bool ok = true;
    for (size_t i = 0; i < byteCount;) {
        if (data[i] < 0x80) {
            if constexpr (sizeof(Unit) == sizeof(char16_t)) {
                const size_t run = widenASCIIRun(destination + out, data + i, byteCount - i);
                if (run != 0) {
                    i += run, out += run;
                    continue;
                }
            }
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
    for (size_t i = 1; i < length; ++i) {
        if (!isContinuation(bytes[i]))
            return 0;
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *codePoint = value;
    return length;
}

bool NUTF8ToUTF16(char16_t* destination, const char* bytes, size_t byteCount, size_t* written)
{
    return decodeAll(destination, bytes, byteCount, written, [](char16_t* to, size_t out, char32_t codePoint) {
        if (codePoint >= 0x10000) {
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
    for (size_t i = length - 1; i > 0; --i) {
        out[i] = uint8_t(0x80 | (c & 0x3F));
        c >>= 6;
    }
    out[0] = uint8_t(leadMark | c);
    *position += length;
    return true;
}

// The four UTF-8 bytes of a checked high and low surrogate.
static inline void writeSurrogatePair(char* destination, char16_t high, char16_t low)
{
    const uint32_t codePoint = 0x10000 + ((uint32_t(high) - 0xD800) << 10) + (uint32_t(low) - 0xDC00);
    destination[0] = char(0xF0 | (codePoint >> 18));
    destination[1] = char(0x80 | ((codePoint >> 12) & 0x3F));
    destination[2] = char(0x80 | ((codePoint >> 6) & 0x3F));
    destination[3] = char(0x80 | (codePoint & 0x3F));
}

bool NUTF16ToUTF8Plain(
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
        if (unit > 0xDBFF || in + 1 >= count || units[in + 1] < 0xDC00 || units[in + 1] > 0xDFFF)
            break;
        writeSurrogatePair(destination + out, unit, units[in + 1]);
        out += 4;
        in += 2;
    }
    if (consumed != nullptr)
        *consumed = in;
    if (written != nullptr)
        *written = out;
    return in == count;
}

#if ZV_UTF16_BLOCKS
namespace {

// One character at units[in]: false, with nothing written, at a lone surrogate.
bool encodeOne(char* destination, const char16_t* units, size_t count, size_t& in, size_t& out)
{
    const char16_t unit = units[in];
    if (unit < 0x80) {
        destination[out++] = char(unit);
    } else if (unit < 0x800) {
        destination[out] = char(0xC0 | (unit >> 6));
        destination[out + 1] = char(0x80 | (unit & 0x3F));
        out += 2;
    } else if (unit < 0xD800 || unit > 0xDFFF) {
        destination[out] = char(0xE0 | (unit >> 12));
        destination[out + 1] = char(0x80 | ((unit >> 6) & 0x3F));
        destination[out + 2] = char(0x80 | (unit & 0x3F));
        out += 3;
    } else {
        if (unit > 0xDBFF || in + 1 >= count || units[in + 1] < 0xDC00 || units[in + 1] > 0xDFFF)
            return false;
        writeSurrogatePair(destination + out, unit, units[in + 1]);
        out += 4;
        ++in;
    }
    ++in;
    return true;
}

struct ShuffleTable {
    alignas(16) uint8_t shuffle[256][16];
    uint8_t length[256];
};

// Eight units below U+0800, each held as [lead or ASCII byte, continuation byte]; bit i of the index
// says that unit i is ASCII and keeps only its first byte.
constexpr ShuffleTable makeTwoByteTable()
{
    ShuffleTable table {};
    for (int mask = 0; mask < 256; ++mask) {
        int at = 0;
        for (int unit = 0; unit < 8; ++unit) {
            table.shuffle[mask][at++] = uint8_t(2 * unit);
            if (!(mask & (1 << unit)))
                table.shuffle[mask][at++] = uint8_t(2 * unit + 1);
        }
        table.length[mask] = uint8_t(at);
        while (at < 16)
            table.shuffle[mask][at++] = 0x80;
    }
    return table;
}

// Four units in 32-bit lanes, each held as [last, middle, lead] bytes of its three-byte form with
// the ASCII and two-byte forms patched in; bit i says unit i is at least U+0080, bit i + 4 that it
// is at least U+0800.
constexpr ShuffleTable makeThreeByteTable()
{
    ShuffleTable table {};
    for (int mask = 0; mask < 256; ++mask) {
        int at = 0;
        for (int unit = 0; unit < 4; ++unit) {
            const int length = 1 + ((mask >> unit) & 1) + ((mask >> (unit + 4)) & 1);
            for (int byte = length - 1; byte >= 0; --byte)
                table.shuffle[mask][at++] = uint8_t(4 * unit + byte);
        }
        table.length[mask] = uint8_t(at);
        while (at < 16)
            table.shuffle[mask][at++] = 0x80;
    }
    return table;
}

constexpr ShuffleTable kTwoByteTable = makeTwoByteTable();
constexpr ShuffleTable kThreeByteTable = makeThreeByteTable();

// Encodes four units (none a surrogate) and answers the bytes that the first `taken` of them fill.
__attribute__((target("ssse3"))) inline size_t encodeFourUnits(char* destination, __m128i lanes, int taken)
{
    const __m128i last = _mm_or_si128(_mm_and_si128(lanes, _mm_set1_epi32(0x3F)), _mm_set1_epi32(0x80));
    const __m128i middle
        = _mm_or_si128(_mm_and_si128(_mm_slli_epi32(lanes, 2), _mm_set1_epi32(0x3F00)), _mm_set1_epi32(0x8000));
    const __m128i lead
        = _mm_or_si128(_mm_and_si128(_mm_slli_epi32(lanes, 4), _mm_set1_epi32(0x0F0000)), _mm_set1_epi32(0xE00000));
    const __m128i atLeast80 = _mm_cmpgt_epi32(lanes, _mm_set1_epi32(0x7F));
    const __m128i atLeast800 = _mm_cmpgt_epi32(lanes, _mm_set1_epi32(0x7FF));
    // A two-byte unit's lead is its middle byte with 0x40 added; an ASCII unit is its own last byte.
    const __m128i twoByteMark = _mm_andnot_si128(atLeast800, _mm_set1_epi32(0x4000));
    __m128i encoded = _mm_or_si128(_mm_or_si128(last, middle), _mm_or_si128(lead, twoByteMark));
    encoded = _mm_or_si128(_mm_and_si128(atLeast80, encoded), _mm_andnot_si128(atLeast80, lanes));
    const int mask
        = _mm_movemask_ps(_mm_castsi128_ps(atLeast80)) | (_mm_movemask_ps(_mm_castsi128_ps(atLeast800)) << 4);
    const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(kThreeByteTable.shuffle[mask]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), _mm_shuffle_epi8(encoded, order));
    // Units past `taken` count one byte each in the table's length once their bits are cleared.
    return size_t(kThreeByteTable.length[mask & (((1 << taken) - 1) * 0x11)] - (4 - taken));
}

// Blocks of eight units while ten remain: the widest block stores 28 bytes from its first output
// byte, which three bytes per unit always hold. A surrogate ends a block early and goes through
// encodeOne. False, at the lone surrogate, like the plain encoder.
__attribute__((target("ssse3"))) bool encodeBlocks(
    char* destination, const char16_t* units, size_t count, size_t& in, size_t& out)
{
    const __m128i zero = _mm_setzero_si128();
    while (in + 10 <= count) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + in));
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(block, _mm_set1_epi16(short(0xFF80))), zero);
        const int asciiMask = _mm_movemask_epi8(_mm_packs_epi16(ascii, zero));
        if (asciiMask == 0xFF) {
            const size_t run = copyASCIIRun(destination + out, units + in, count - in);
            in += run, out += run;
            continue;
        }
        const __m128i high5 = _mm_and_si128(block, _mm_set1_epi16(short(0xF800)));
        const int surrogates = _mm_movemask_epi8(_mm_cmpeq_epi16(high5, _mm_set1_epi16(short(0xD800))));
        if (surrogates != 0) {
            // The units before the first surrogate in vector form, then the surrogate alone.
            int before = __builtin_ctz(unsigned(surrogates)) / 2;
            if (before >= 4) {
                out += encodeFourUnits(destination + out, _mm_unpacklo_epi16(block, zero), 4);
                in += 4, before -= 4;
            }
            if (before > 0) {
                const __m128i group = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(units + in));
                out += encodeFourUnits(destination + out, _mm_unpacklo_epi16(group, zero), before);
                in += size_t(before);
            }
            if (!encodeOne(destination, units, count, in, out))
                return false;
            continue;
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(high5, zero)) == 0xFFFF) {
            // ASCII and two-byte units only (Latin, Greek, Cyrillic, Hebrew, Arabic): eight at a time.
            const __m128i lead = _mm_or_si128(_mm_srli_epi16(block, 6), _mm_set1_epi16(0xC0));
            const __m128i continuation
                = _mm_slli_epi16(_mm_or_si128(_mm_and_si128(block, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80)), 8);
            const __m128i pairs = _mm_or_si128(lead, continuation);
            const __m128i encoded = _mm_or_si128(_mm_and_si128(ascii, block), _mm_andnot_si128(ascii, pairs));
            const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(kTwoByteTable.shuffle[asciiMask]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + out), _mm_shuffle_epi8(encoded, order));
            out += kTwoByteTable.length[asciiMask];
        } else {
            out += encodeFourUnits(destination + out, _mm_unpacklo_epi16(block, zero), 4);
            out += encodeFourUnits(destination + out, _mm_unpackhi_epi16(block, zero), 4);
        }
        in += 8;
    }
    return true;
}

bool canEncodeBlocks()
{
    static const bool supported = __builtin_cpu_supports("ssse3");
    return supported;
}

} // namespace
#endif

bool NUTF16ToUTF8(
    char* destination, const char16_t* units, size_t count, size_t* consumed, size_t* written, bool allowNonASCII)
{
#if ZV_UTF16_BLOCKS
    if (allowNonASCII && count >= 10 && canEncodeBlocks()) {
        size_t in = 0, out = 0;
        bool complete = encodeBlocks(destination, units, count, in, out);
        while (complete && in < count)
            complete = encodeOne(destination, units, count, in, out);
        if (consumed != nullptr)
            *consumed = in;
        if (written != nullptr)
            *written = out;
        return complete;
    }
#endif
    return NUTF16ToUTF8Plain(destination, units, count, consumed, written, allowNonASCII);
}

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
