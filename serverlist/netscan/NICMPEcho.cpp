#include "serverlist/netscan/NICMPEcho.h"

#include <cstring>

namespace NICMPEcho {

uint16_t checksum(const uint8_t* bytes, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) {
        uint16_t word = 0;
        std::memcpy(&word, bytes + i, 2);
        sum += word;
    }
    if (length % 2 != 0) {
        uint16_t word = 0;
        std::memcpy(&word, bytes + length - 1, 1);
        sum += word;
    }
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

std::array<uint8_t, kRequestLength> request(uint16_t identifier)
{
    std::array<uint8_t, kRequestLength> message {};
    message[0] = kTypeEchoRequest;
    std::memcpy(message.data() + 4, &identifier, 2);
    uint16_t sum = checksum(message.data(), message.size());
    std::memcpy(message.data() + 2, &sum, 2);
    return message;
}

bool isEchoReply(const uint8_t* bytes, size_t length, bool withIPHeader, uint16_t identifier)
{
    if (bytes == nullptr)
        return false;
    if (withIPHeader) {
        if (length < 20 || (bytes[0] >> 4) != 4 || bytes[9] != 1)
            return false;
        const size_t headerLength = static_cast<size_t>(bytes[0] & 0x0F) * 4;
        if (headerLength < 20 || headerLength > length)
            return false;
        bytes += headerLength;
        length -= headerLength;
    }
    if (length < 8 || bytes[0] != kTypeEchoReply || bytes[1] != 0)
        return false;
    uint16_t carried = 0;
    std::memcpy(&carried, bytes + 4, 2);
    return carried == identifier && checksum(bytes, length) == 0;
}

} // namespace NICMPEcho
