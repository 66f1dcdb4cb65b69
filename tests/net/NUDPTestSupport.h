// Records and texts shared by the NUDP tests.
#pragma once

#include <string>

#include "net/NUDPPacket.h"

namespace nudptest {

inline NUDPPacket packet(
    uint8_t type, uint16_t seq, uint16_t transmission, uint16_t channel, const std::string& payload)
{
    NUDPPacket record;
    record.type = type;
    record.seq = seq;
    record.transmission = transmission;
    record.channel = channel;
    record.payloadLength = uint32_t(payload.size());
    payload.copy(reinterpret_cast<char*>(record.payload), payload.size());
    return record;
}

inline std::string payloadOf(const NUDPPacket& record)
{
    return std::string(reinterpret_cast<const char*>(record.payload), record.payloadLength);
}

// An ack's ranges as "A-B,C-D"; empty without ranges.
inline std::string rangesOf(const NUDPPacket& ack)
{
    std::string text;
    for (uint32_t at = 0; at + 4 <= ack.payloadLength; at += 4) {
        text += text.empty() ? "" : ",";
        text += std::to_string(NUDPWire::get16(ack.payload + at)) + "-"
            + std::to_string(NUDPWire::get16(ack.payload + at + 2));
    }
    return text;
}

} // namespace nudptest
