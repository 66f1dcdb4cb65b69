// The text of the kernel's ARP table (/proc/net/arp): one header line, then one row per neighbour
// with its address, hardware type, flags, hardware address, mask and device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace NARPTable {

using HardwareAddress = std::array<uint8_t, 6>;

// The kernel's flag of a complete entry; rows without it have no usable hardware address yet.
inline constexpr uint32_t kFlagComplete = 0x2;

// The hardware address of the first complete row for the IPv4 address (network byte order);
// false when the table has none. Malformed rows are skipped.
bool findHardwareAddress(std::string_view table, uint32_t ipv4, HardwareAddress& out);

// Numeric dotted-quad text to an address in network byte order; false for anything else.
bool parseIPv4(std::string_view text, uint32_t& ipv4);

} // namespace NARPTable
