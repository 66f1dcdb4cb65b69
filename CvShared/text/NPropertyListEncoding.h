// The pieces of a binary property list ("bplist00") that every writer of one lays down alike: widths
// of references and offsets, markers with their counts, integers, strings and the trailer. Each
// writes at `out` and returns the end of what it wrote; the caller has made room for the bound.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace NPropertyListEncoding {

// The most a marker with its count (an integer object past 14) takes.
constexpr size_t kMarkerBound = 10;
constexpr size_t kTrailerSize = 32;

// Width of references to `count` objects and of offsets below `position`: 65537, not 65536, is the
// bound of two bytes, since the largest value stored is one less than the bound.
inline uint32_t referenceSize(uint64_t count)
{
    return count < 256 ? 1 : count < 65537 ? 2 : count <= 0xFFFFFFFFull ? 4 : 8;
}

inline uint32_t offsetSize(uint64_t position)
{
    return position < 256 ? 1 : position < 65537 ? 2 : position < 0x80000000ull ? 4 : 8;
}

inline uint8_t* putBigEndian(uint8_t* out, uint64_t value, uint32_t size)
{
    for (uint32_t i = size; i > 0; --i)
        *out++ = uint8_t(value >> (8 * (i - 1)));
    return out;
}

// The narrowest integer object that holds the value; values above 32 bits (and negative ones, taken
// as unsigned) use eight bytes.
inline uint8_t* putInteger(uint8_t* out, uint64_t value)
{
    if (value < 256) {
        *out++ = 0x10;
        return putBigEndian(out, value, 1);
    }
    if (value < 65536) {
        *out++ = 0x11;
        return putBigEndian(out, value, 2);
    }
    if (value <= 0xFFFFFFFFull) {
        *out++ = 0x12;
        return putBigEndian(out, value, 4);
    }
    *out++ = 0x13;
    return putBigEndian(out, value, 8);
}

inline uint8_t* putMarker(uint8_t* out, uint8_t kind, uint64_t count)
{
    if (count <= 14) {
        *out++ = uint8_t(kind | count);
        return out;
    }
    *out++ = uint8_t(kind | 0x0F);
    return putInteger(out, count);
}

// A date: seconds since 2001-01-01 UTC as a big-endian double. Nine bytes.
inline uint8_t* putDate(uint8_t* out, double seconds)
{
    *out++ = 0x33;
    return putBigEndian(out, std::bit_cast<uint64_t>(seconds), 8);
}

// ASCII when every unit is, else UTF-16 big-endian; the count is in units either way. Needs
// kMarkerBound + 2 * units.size() bytes. Written as ASCII while checking that it is: a unit above
// ASCII only changes the marker's kind and rewrites the units as UTF-16 in place.
inline uint8_t* putString(uint8_t* out, std::u16string_view units)
{
    uint8_t* const marker = out;
    out = putMarker(out, 0x50, units.size());
    char16_t seen = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        out[i] = uint8_t(units[i]);
        seen |= units[i];
    }
    if (seen < 0x80)
        return out + units.size();
    *marker = uint8_t(0x60 | (*marker & 0x0F));
    for (size_t i = 0; i < units.size(); ++i) {
        out[2 * i] = uint8_t(units[i] >> 8);
        out[2 * i + 1] = uint8_t(units[i]);
    }
    return out + 2 * units.size();
}

// Six unused bytes, the widths, then the object count, the top object (always the first) and where
// the offset table starts.
inline uint8_t* putTrailer(
    uint8_t* out, uint32_t offsetWidth, uint32_t referenceWidth, uint64_t objectCount, uint64_t tableOffset)
{
    for (int i = 0; i < 6; ++i)
        *out++ = 0;
    *out++ = uint8_t(offsetWidth);
    *out++ = uint8_t(referenceWidth);
    out = putBigEndian(out, objectCount, 8);
    out = putBigEndian(out, 0, 8);
    return putBigEndian(out, tableOffset, 8);
}

} // namespace NPropertyListEncoding
