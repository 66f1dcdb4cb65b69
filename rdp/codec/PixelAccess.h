// Unaligned little-endian pixel loads and stores and the widening of 5- and 6-bit components to 8 bits, shared by
// the image copy and the colour conversions. Widening replicates the high bits, so that narrowing again gives
// the original value.
#pragma once

#include <cstdint>
#include <cstring>

namespace rdpcodec {

inline uint32_t expand5(uint32_t c)
{
    return c << 3 | c >> 2;
}

inline uint32_t expand6(uint32_t c)
{
    return c << 2 | c >> 4;
}

inline uint32_t load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void store16(uint8_t* p, uint32_t v)
{
    uint16_t w = uint16_t(v);
    std::memcpy(p, &w, 2);
}

inline void store32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

} // namespace rdpcodec
