// ICMP echo messages of the ping scanner: the request as sent, and the test that a received
// datagram is an echo reply to our own requests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace NICMPEcho {

inline constexpr size_t kRequestLength = 64;
inline constexpr uint8_t kTypeEchoReply = 0;
inline constexpr uint8_t kTypeEchoRequest = 8;

// The Internet checksum of RFC 1071, as it is stored in the message (memory order).
uint16_t checksum(const uint8_t* bytes, size_t length);

// Type 8, code 0, checksum, the identifier as stored (memory order), sequence 0 and 56 zero bytes.
std::array<uint8_t, kRequestLength> request(uint16_t identifier);

// Whether the datagram is an echo reply (type 0, code 0, correct checksum) carrying the identifier
// (memory order). A raw socket delivers the IPv4 header first; a ping socket delivers the ICMP
// message alone.
bool isEchoReply(const uint8_t* bytes, size_t length, bool withIPHeader, uint16_t identifier);

} // namespace NICMPEcho
