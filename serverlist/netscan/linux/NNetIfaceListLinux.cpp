// The interface list on Linux: getifaddrs for every entry, the link's alias as its display name,
// and IFF_RUNNING as the link state.
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "CvShared/core/NData.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/sockets/NSocketAddress.h"
#include "serverlist/netscan/NNetIfaceList.h"
#include "serverlist/netscan/linux/NNetlinkRoute.h"

namespace {

// Builds one dictionary per interface name out of the several entries getifaddrs may give for it.
// The aliases are fetched once up front, then each entry is merged into the dictionary of its
// name. Inactive links are removed only at the end, as the addresses that decide it may come from
// different entries. A failing getifaddrs yields an empty list; a failing alias query only leaves
// friendly names out.
constexpr int kAnswerTimeoutMilliseconds = 1000;

// The aliases administrators gave the links ("ip link set NAME alias TEXT"), asked of the kernel's
// routing socket: sysfs would show another namespace's links unless it was mounted for this one.
std::map<std::string, std::string> linkAliases()
{
    std::map<std::string, std::string> aliases;
    int descriptor = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (descriptor < 0)
        return aliases;
    static std::atomic<uint32_t> sequence { 0 };
    // The atomic counter gives overlapping calls different numbers; the parser gets this call's
    // number along with each datagram.
    const uint32_t requestSequence = ++sequence;
    std::vector<uint8_t> request = NNetlinkRoute::linkDumpRequest(requestSequence);
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (sendto(descriptor, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel)
        == static_cast<ssize_t>(request.size())) {
        std::vector<uint8_t> buffer(65536);
        pollfd wait { descriptor, POLLIN, 0 };
        bool done = false;
        // A dump may span several datagrams. The limit holds for each wait, not for the whole
        // answer; when it runs out, the aliases read so far are returned.
        while (!done && poll(&wait, 1, kAnswerTimeoutMilliseconds) == 1) {
            // poll may report a descriptor ready with nothing to read; without MSG_DONTWAIT the
            // call could then block past the limit.
            ssize_t received = recv(descriptor, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (received < 0 && errno == EINTR)
                continue;
            if (received <= 0)
                break;
            done = NNetlinkRoute::parseLinkAliases(
                buffer.data(), static_cast<size_t>(received), requestSequence, aliases);
        }
    }
    close(descriptor);
    return aliases;
}

NSmartPtr<NSocketAddress> ipv4Of(const sockaddr* address)
{
    if (address == nullptr || address->sa_family != AF_INET)
        return NSocketAddress::addressWithIPv4(0);
    return NSocketAddress::addressWithIPv4(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

class NNetIfaceListLinux final : public NNetIfaceList {
    N_CLASS_NAME(NNetIfaceListLinux)
public:
    N_QUERY_INTERFACE(NNetIfaceList)

    NSmartPtr<NMutableArray> interfaces(bool includeInactive) override
    {
        NSmartPtr<NMutableArray> result = NMutableArray::array();
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0)
            return result;
        const std::map<std::string, std::string> aliases = linkAliases();
        int32_t nextOrder = 0;
        for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_name == nullptr)
                continue;
            NSmartPtr<NMutableDictionary> interface = dictionaryFor(result, entry->ifa_name, aliases, nextOrder);
            addEntry(interface, entry);
        }
        freeifaddrs(list);
        if (!includeInactive)
            removeInactive(result);
        return result;
    }

private:
    // Finds the dictionary of this name by a linear search, or makes and appends one. An order
    // index is used up only by a new name: lo, eth0, eth0, wlan0 give 0, 1 and 2. The numbers stay
    // as they are when inactive links are removed, so the final list can have gaps.
    static NSmartPtr<NMutableDictionary> dictionaryFor(
        NMutableArray* list, const char* name, const std::map<std::string, std::string>& aliases, int32_t& nextOrder)
    {
        NSmartPtr<NString> text = NString::stringWithUTF8String(name);
        for (uint64_t i = 0; i < list->count(); ++i) {
            auto* interface = queryInterfaceAs<NMutableDictionary>(list->rawObjectAtIndex(i));
            if (interface != nullptr) {
                NSmartPtr<NString> existing = interface->stringForKey(keyName());
                if (existing && existing->isEqual(text))
                    return interface;
            }
        }
        NSmartPtr<NMutableDictionary> interface = NMutableDictionary::dictionary();
        interface->setObject(text, keyName());
        auto alias = aliases.find(name);
        if (alias != aliases.end())
            interface->setObject(NString::stringWithUTF8String(alias->second.c_str()), keyFriendlyName());
        interface->setObject(NNumber::numberWithInt(nextOrder++), keyOrderIndex());
        list->addObject(interface);
        return interface;
    }

    static void appendAddress(NMutableDictionary* interface, NSocketAddress* address)
    {
        NSmartPtr<NMutableArray> addresses = interface->mutableArrayForKey(keyAddresses());
        if (!addresses) {
            addresses = NMutableArray::array();
            interface->setObject(addresses, keyAddresses());
        }
        addresses->addObject(address);
    }

    // Adds what one entry holds, going by its address family; the flags are read even for an entry
    // without an address. With several IPv4 addresses, keyAddresses collects them all, while
    // keyAddress and keyNetmask are overwritten together and so describe the last one.
    static void addEntry(NMutableDictionary* interface, const ifaddrs* entry)
    {
        const sockaddr* address = entry->ifa_addr;
        int family = address != nullptr ? address->sa_family : AF_UNSPEC;
        if (family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(address);
            // Only six-byte hardware addresses are kept; for other lengths keyEther is not set.
            if (link->sll_halen == 6)
                interface->setObject(NData::dataWithBytes(link->sll_addr, 6), keyEther());
        } else if (family == AF_INET6) {
            NSocketAddress::IPv6Bytes bytes {};
            std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
            NSmartPtr<NSocketAddress> v6 = NSocketAddress::addressWithIPv6(bytes);
            appendAddress(interface, v6);
            interface->setObject(v6, keyAddressV6());
        } else if (family == AF_INET) {
            NSmartPtr<NSocketAddress> v4 = ipv4Of(address);
            interface->setObject(v4, keyAddress());
            appendAddress(interface, v4);
            interface->setObject(ipv4Of(entry->ifa_netmask), keyNetmask());
            // ifa_broadaddr shares its storage with the peer address of a point-to-point link, so
            // the flag decides whether it can be read as a broadcast address.
            if ((entry->ifa_flags & IFF_BROADCAST) != 0)
                interface->setObject(ipv4Of(entry->ifa_broadaddr), keyBroadcast());
        }
        // A loopback interface is never a link to other computers, as on the system this design comes from.
        bool running = (entry->ifa_flags & IFF_RUNNING) != 0 && (entry->ifa_flags & IFF_LOOPBACK) == 0;
        // Stored for true and false alike, whereas keyUp and keyLoopback are set only when true.
        interface->setBool(running, keyIsLinkActive());
        if ((entry->ifa_flags & IFF_UP) != 0)
            interface->setBool(true, keyUp());
        if ((entry->ifa_flags & IFF_LOOPBACK) != 0)
            interface->setBool(true, keyLoopback());
    }

    static void removeInactive(NMutableArray* list)
    {
        // Walks backwards, so that a removal shifts only entries already checked. The unsigned
        // index runs from count down to 1 and is used as i - 1, since it could not fall below 0 to
        // end the loop.
        for (uint64_t i = list->count(); i > 0; --i) {
            auto* interface = queryInterfaceAs<NDictionary>(list->rawObjectAtIndex(i - 1));
            // A running link without an IPv4 or IPv6 address is dropped too.
            bool keep = interface != nullptr && interface->boolForKey(keyIsLinkActive())
                && (interface->objectForKey(keyAddress()) || interface->objectForKey(keyAddressV6()));
            if (!keep)
                list->removeObjectAtIndex(i - 1);
        }
    }
};

} // namespace

N_REGISTER_CLASS(NNetIfaceListLinux, NNetIfaceList)
