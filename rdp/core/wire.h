// Little-endian appends onto a byte vector: how the PDU writers of the connection sequence build their bodies.
#pragma once

#include <cstdint>
#include <vector>

namespace rdp_wire {

inline void le16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

inline void le32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

} // namespace rdp_wire
