// ARP look-ups on Linux: the kernel's IPv4 neighbour table as /proc/net/arp shows it.
#include <cstdio>
#include <string>

#include "CvShared/core/NLogger.h"
#include "net/NARPQuery.h"
#include "serverlist/netscan/NARPTable.h"

namespace {

// Looks up a MAC address by reading the kernel's table into a string afresh on each query and
// letting NARPTable pick the entry out of the text. No request goes out on the network, so an
// address the kernel holds no entry for yields nothing. A null or non-IPv4 address, an unreadable
// table and a missing entry each return -1 with macAddress untouched; 0 means it was set.
constexpr const char* kTag = "NARPQueryLinux";
// Far above any real table; a larger file is read only this far.
constexpr size_t kMaxTableBytes = 8 * 1024 * 1024;

class NARPQueryLinux final : public NARPQuery {
    N_CLASS_NAME(NARPQueryLinux)
public:
    N_QUERY_INTERFACE(NARPQuery)

    int32_t macAddressOf(const NSocketAddress* address, NSmartPtr<NData>& macAddress) override
    {
        if (address == nullptr || address->family() != NSocketAddress::kFamilyIPv4)
            return -1;
        std::string table;
        if (!readTable(table)) {
            NLog(kTag, this, kNLogDebug, "cannot read the ARP table");
            return -1;
        }
        NARPTable::HardwareAddress hardware {};
        if (!NARPTable::findHardwareAddress(table, address->ipv4Address(), hardware))
            return -1;
        macAddress = NData::dataWithBytes(hardware.data(), hardware.size());
        return 0;
    }

private:
    static bool readTable(std::string& table)
    {
        FILE* file = std::fopen("/proc/net/arp", "re");
        if (file == nullptr)
            return false;
        char buffer[16384];
        size_t count = 0;
        // The size is checked before each read, so the last piece may pass the limit by less than
        // one buffer.
        while (table.size() < kMaxTableBytes && (count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            table.append(buffer, count);
        std::fclose(file);
        return true;
    }
};

} // namespace

N_REGISTER_CLASS(NARPQueryLinux, NARPQuery)
