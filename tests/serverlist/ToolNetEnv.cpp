// zvtool netenv: the interface list, the local addresses, ARP look-ups and the reachability watch.
#include <cstdio>
#include <string>

#include "CvShared/core/NData.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/sockets/NSocketAddress.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "ZvTool.h"
#include "net/NARPQuery.h"
#include "net/NNetworkReachability.h"
#include "serverlist/netscan/NNetIfaceList.h"
#include "tests/serverlist/NetScanToolSupport.h"

namespace {

using zvtool::Arguments;
using namespace netscantool;

std::string interfaceJSON(const NDictionary* interface)
{
    std::string text = "{";
    auto field = [&text](const char* key, const std::string& value) {
        if (text.size() > 1)
            text += ", ";
        text += jsonString(key) + ": " + value;
    };
    field("name", jsonString(utf8(interface->stringForKey(NNetIfaceList::keyName()))));
    if (NSmartPtr<NString> friendly = interface->stringForKey(NNetIfaceList::keyFriendlyName()))
        field("friendlyName", jsonString(utf8(friendly)));
    field("orderIndex", std::to_string(interface->intForKey(NNetIfaceList::keyOrderIndex())));
    if (NSmartPtr<NData> ether = interface->dataForKey(NNetIfaceList::keyEther()))
        field("ether", jsonString(macText(ether)));
    const std::pair<const char*, NString*> addressKeys[] = {
        { "address", NNetIfaceList::keyAddress() },
        { "netmask", NNetIfaceList::keyNetmask() },
        { "bcast", NNetIfaceList::keyBroadcast() },
        { "address_v6", NNetIfaceList::keyAddressV6() },
    };
    for (const auto& [name, key] : addressKeys) {
        if (NSmartPtr<NSocketAddress> address = interface->objectForKeyAs<NSocketAddress>(key))
            field(name, jsonString(utf8(address->stringValue())));
    }
    if (NSmartPtr<NArray> addresses = interface->arrayForKey(NNetIfaceList::keyAddresses()))
        field("addresses", addressesJSON(addresses));
    field("isLinkActive", interface->boolForKey(NNetIfaceList::keyIsLinkActive()) ? "true" : "false");
    if (interface->objectForKey(NNetIfaceList::keyUp()))
        field("up", "true");
    if (interface->objectForKey(NNetIfaceList::keyLoopback()))
        field("loopback", "true");
    return text + "}";
}

int ifaces(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, { "--all" }, 0, 0 }))
        return 2;
    NSmartPtr<NNetIfaceList> list = NNetIfaceList::create();
    if (!list)
        return zvtool::resultError(kNResultNotImplemented);
    NSmartPtr<NMutableArray> interfaces = list->interfaces(zvtool::hasFlag(arguments, "--all"));
    std::string text = "[";
    for (uint64_t i = 0; i < interfaces->count(); ++i) {
        if (auto* interface = queryInterfaceAs<NDictionary>(interfaces->rawObjectAtIndex(i)))
            text += (i > 0 ? ", " : "") + interfaceJSON(interface);
    }
    std::printf("%s]\n", text.c_str());
    return 0;
}

int addresses(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 0, 0 }))
        return 2;
    NSmartPtr<NNetIfaceList> list = NNetIfaceList::create();
    if (!list)
        return zvtool::resultError(kNResultNotImplemented);
    NSmartPtr<NMutableArray> all = list->allAddresses();
    for (uint64_t i = 0; i < all->count(); ++i) {
        if (auto* address = queryInterfaceAs<NSocketAddress>(all->rawObjectAtIndex(i)))
            std::printf("%s\n", utf8(address->stringValue()).c_str());
    }
    return 0;
}

int arp(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    NSmartPtr<NSocketAddress> address
        = NSocketAddress::addressWithString(NString::stringWithUTF8String(words[0].c_str()));
    if (!address)
        return zvtool::usageError("netenv arp: not a numeric address: " + words[0]);
    NSmartPtr<NARPQuery> query = NARPQuery::create();
    if (!query)
        return zvtool::resultError(kNResultNotImplemented);
    NSmartPtr<NData> mac;
    int32_t result = query->macAddressOf(address, mac);
    if (result != 0)
        return zvtool::resultError(result);
    std::printf("%s\n", macText(mac).c_str());
    return 0;
}

class ReachabilityPrinter final : public NObject {
public:
    explicit ReachabilityPrinter(int64_t count)
        : m_count(count)
    {
    }
    void changed(bool reachable)
    {
        std::printf("reachable=%d\n", reachable ? 1 : 0);
        std::fflush(stdout);
        if (++m_seen >= m_count)
            NMainThreadLoop::mainRunLoop()->stop();
    }
    void timedOut(NRunLoop*, int64_t) { NMainThreadLoop::mainRunLoop()->stop(); }
    bool done() const { return m_seen >= m_count; }

private:
    int64_t m_count;
    int64_t m_seen = 0;
};

int watch(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--count", "--seconds" }, {}, 0, 0 }))
        return 2;
    int64_t count = 0;
    double seconds = 0;
    if (!zvtool::integerOption(arguments, "--count", 1, 1, 1000000, count)
        || !zvtool::doubleOption(arguments, "--seconds", 10, 0.01, 86400, seconds))
        return 2;
    NSmartPtr<NNetworkReachability> reachability = NNetworkReachability::create();
    if (!reachability)
        return zvtool::resultError(kNResultNotImplemented);
    auto printer = nMake<ReachabilityPrinter>(count);
    reachability->addListener(printer.get(), &ReachabilityPrinter::changed);
    NSmartPtr<NRunLoop> runLoop = NMainThreadLoop::mainRunLoop();
    NRunLoopTimer timer
        = runLoop->addTimer(NSelectorMake(printer.get(), &ReachabilityPrinter::timedOut), false, "zvtool", seconds);
    // Standard error, so that standard output holds only the changes.
    std::fprintf(stderr, "watching reachable=%d\n", reachability->isReachable() ? 1 : 0);
    std::fflush(stderr);
    runLoop->run();
    timer.cancel();
    reachability->removeListener(printer.get());
    return printer->done() ? 0 : zvtool::resultError(kNResultTimeout);
}

} // namespace

ZV_TOOL_COMMAND("netenv ifaces", "[--all] (the network interfaces as JSON)", ifaces);
ZV_TOOL_COMMAND("netenv addresses", "(every address of the active interfaces, one per line)", addresses);
ZV_TOOL_COMMAND("netenv arp", "ADDR (the MAC address from the ARP table)", arp);
ZV_TOOL_COMMAND("netenv watch", "[--count N] [--seconds S] (one line reachable=0|1 per change of reachability)", watch);
