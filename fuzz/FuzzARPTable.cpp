// The kernel's ARP table text: the first four bytes are the IPv4 address looked for, the rest the
// table. A hardware address found is written in the table as six pairs of hex digits.
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "serverlist/netscan/NARPTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t address = 0;
    std::memcpy(&address, data, 4);
    std::string table(reinterpret_cast<const char*>(data + 4), size - 4);
    NARPTable::HardwareAddress hardware {};
    if (!NARPTable::findHardwareAddress(table, address, hardware))
        return 0;
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", hardware[0], hardware[1], hardware[2],
        hardware[3], hardware[4], hardware[5]);
    std::string lower = table;
    for (char& c : lower)
        c = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    ZV_FUZZ_CHECK(lower.find(text) != std::string::npos);
    return 0;
}
