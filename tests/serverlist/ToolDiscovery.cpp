// zvtool scan netbios, subnet, bonjour and txt: NetBIOS names, the subnet scanner over all engines,
// Bonjour browsing and TXT records. Nothing is sent outside loopback from the machine's own network
// namespace.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "CvShared/core/NResult.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NRunLoop.h"
#include "ZvTool.h"
#include "serverlist/netscan/NNetScannerNetBIOS.h"
#include "serverlist/netscan/NNetScannerSubnet.h"
#include "tests/serverlist/NetScanToolSupport.h"

namespace {

using zvtool::Arguments;
using namespace netscantool;

constexpr double kLongestScan = 600;

NSmartPtr<NSocketAddress> numeric(const std::string& text)
{
    return NSocketAddress::addressWithString(NString::stringWithUTF8String(text.c_str()));
}

// Prints what the scanners report, one line each, and wakes the command's thread at the end.
class Printer final : public NObject {
public:
    void netbiosFound(NNetScannerIPRange*, NNetScannerServer* host)
    {
        NSmartPtr<NSocketAddress> address = host->firstAddress();
        print("{\"address\": " + jsonString(address ? utf8(address->stringValue()) : "") + ", \"name\": "
            + jsonStringOrNull(host->netbiosName()) + ", \"user\": " + jsonStringOrNull(host->netbiosUser())
            + ", \"mac\": " + (host->macAddress() ? jsonString(macText(host->macAddress())) : "null") + "}");
    }
    void engineFinished(NNetScannerIPRange*) { finish(); }

    void started(NNetScanner*) { print("{\"event\": \"started\"}"); }
    void updated(NNetScanner*, NArray* hosts)
    {
        std::string line = "{\"event\": \"updated\", \"hosts\": [";
        for (uint64_t i = 0; hosts != nullptr && i < hosts->count(); ++i) {
            auto* host = queryInterfaceAs<NNetScannerServer>(hosts->rawObjectAtIndex(i));
            line += (i > 0 ? ", " : "") + hostJSON(host, true);
        }
        print(line + "]}");
    }
    void finished(NNetScanner*) { finish(); }

    bool waitFinished(double seconds)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_finished; });
    }

private:
    void print(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    void finish()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
        m_condition.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_finished = false;
};

int netbios(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--seconds" }, {}, 1, 2001 }, &words))
        return 2;
    double seconds = 0;
    if (!zvtool::doubleOption(arguments, "--seconds", 60, 0.1, kLongestScan, seconds))
        return 2;
    std::vector<NSmartPtr<NSocketAddress>> addresses;
    for (const std::string& word : words) {
        NSmartPtr<NSocketAddress> address = numeric(word);
        if (!address || address->family() != NSocketAddress::kFamilyIPv4)
            return zvtool::usageError("scan netbios: addresses are numeric IPv4 texts");
        addresses.push_back(address);
    }
    if (int refused = refuseOutsideLoopback(addresses))
        return refused;
    auto scanner = nMake<NNetScannerNetBIOS>();
    if (!scanner->isAvailable())
        return zvtool::resultError(kNResultNotImplemented);
    NSmartPtr<NMutableArray> hosts = NMutableArray::array();
    for (const auto& address : addresses)
        hosts->addObject(nMake<NNetScannerServer>(address.get()));
    auto printer = nMake<Printer>();
    scanner->onServerFound.add(printer.get(), &Printer::netbiosFound);
    scanner->onFinished.add(printer.get(), &Printer::engineFinished);
    scanner->setServers(hosts);
    scanner->start();
    const bool finished = printer->waitFinished(seconds);
    scanner->stop();
    if (!finished)
        return zvtool::resultError(kNResultTimeout);
    std::printf("finished\n");
    return 0;
}

bool switchOption(const Arguments& arguments, const char* name, bool fallback, bool& value)
{
    int64_t number = 0;
    if (!zvtool::integerOption(arguments, name, fallback ? 1 : 0, 0, 1, number))
        return false;
    value = number == 1;
    return true;
}

int subnet(const Arguments& arguments)
{
    const zvtool::Syntax syntax({ "--range", "--network", "--host", "--hosts", "--icmp", "--netbios", "--ports",
                                    "--reverse", "--rfb", "--ssh", "--rdp", "--seconds", "--timeout" },
        { "--only-alive", "--dry-run" }, 0, 1);
    Arguments words;
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    bool icmp = true;
    bool netbiosOn = false;
    bool ports = true;
    bool reverse = true;
    double seconds = 0;
    double timeout = 0;
    if (!switchOption(arguments, "--icmp", true, icmp) || !switchOption(arguments, "--netbios", false, netbiosOn)
        || !switchOption(arguments, "--ports", true, ports) || !switchOption(arguments, "--reverse", true, reverse)
        || !zvtool::doubleOption(arguments, "--seconds", 60, 0.1, kLongestScan, seconds)
        || !zvtool::doubleOption(arguments, "--timeout", NNetScannerPort::kTimeout, 0.01, 600, timeout))
        return 2;
    const char* modes[] = { "--range", "--network", "--host", "--hosts" };
    int mode = -1;
    for (int i = 0; i < 4; ++i) {
        if (zvtool::hasFlag(arguments, modes[i]) || !zvtool::option(arguments, modes[i]).empty()) {
            if (mode >= 0)
                return zvtool::usageError("scan subnet: one of --range, --network, --host, --hosts");
            mode = i;
        }
    }
    if (mode < 0 || (mode == 0) != (words.size() == 1))
        return zvtool::usageError("scan subnet: --range A B, --network ADDR/BITS, --host ADDR or --hosts H,H...");
    const std::string value = zvtool::option(arguments, modes[mode]);

    NSmartPtr<NNetScannerSubnet> scanner;
    // What would be probed, for the namespace check and --dry-run; names count as outside loopback.
    std::vector<NSmartPtr<NSocketAddress>> targets;
    bool named = false;
    auto target = [&](const std::string& text) {
        NSmartPtr<NSocketAddress> address = numeric(text);
        named = named || !address;
        return address;
    };
    if (mode == 0) {
        scanner = nMake<NNetScannerSubnet>(
            NString::stringWithUTF8String(value.c_str()).get(), NString::stringWithUTF8String(words[0].c_str()).get());
        NSmartPtr<NSocketAddress> first = target(value);
        NSmartPtr<NSocketAddress> last = target(words[0]);
        if (first && last && first->family() == NSocketAddress::kFamilyIPv4
            && last->family() == NSocketAddress::kFamilyIPv4) {
            NSmartPtr<NArray> hosts = scanner->hostList(first->ipv4HostOrder(), last->ipv4HostOrder());
            for (uint64_t i = 0; i < hosts->count(); ++i)
                targets.push_back(queryInterfaceAs<NNetScannerServer>(hosts->rawObjectAtIndex(i))->firstAddress());
        }
    } else if (mode == 1) {
        const size_t slash = value.find('/');
        int64_t bits = 0;
        if (slash == std::string::npos || !zvtool::parseInteger(value.substr(slash + 1), 0, 32, bits))
            return zvtool::usageError("scan subnet: --network ADDR/BITS");
        const std::string address = value.substr(0, slash);
        scanner = nMake<NNetScannerSubnet>(
            NString::stringWithUTF8String(address.c_str()).get(), static_cast<int32_t>(bits));
        NSmartPtr<NSocketAddress> base = target(address);
        uint32_t first = 0;
        uint32_t last = 0;
        if (base && base->family() == NSocketAddress::kFamilyIPv4
            && NNetScannerSubnet::networkBounds(base->ipv4HostOrder(), static_cast<int32_t>(bits), &first, &last)) {
            NSmartPtr<NArray> hosts = scanner->hostList(first, last);
            for (uint64_t i = 0; i < hosts->count(); ++i)
                targets.push_back(queryInterfaceAs<NNetScannerServer>(hosts->rawObjectAtIndex(i))->firstAddress());
        }
    } else if (mode == 2) {
        scanner = nMake<NNetScannerSubnet>(NString::stringWithUTF8String(value.c_str()).get());
        if (NSmartPtr<NSocketAddress> address = target(value))
            targets.push_back(address);
    } else {
        NSmartPtr<NMutableArray> hosts = NMutableArray::array();
        size_t start = 0;
        while (start <= value.size()) {
            size_t comma = value.find(',', start);
            const std::string item
                = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            start = comma == std::string::npos ? value.size() + 1 : comma + 1;
            if (item.empty())
                continue;
            auto host = nMake<NNetScannerServer>(NString::stringWithUTF8String(item.c_str()).get());
            if (NSmartPtr<NSocketAddress> address = target(item)) {
                targets.push_back(address);
                host->setResolving(false);
            }
            hosts->addObject(host);
        }
        scanner = nMake<NNetScannerSubnet>(hosts.get(), nullptr);
    }
    if (zvtool::hasFlag(arguments, "--dry-run")) {
        if (named)
            return zvtool::usageError("scan subnet: --dry-run takes numeric addresses");
        if (targets.empty()) {
            std::printf("{\"count\": 0}\n");
        } else {
            std::printf("{\"count\": %zu, \"first\": %s, \"last\": %s}\n", targets.size(),
                jsonString(utf8(targets.front()->stringValue())).c_str(),
                jsonString(utf8(targets.back()->stringValue())).c_str());
        }
        return 0;
    }
    if (named && !inPrivateNetworkNamespace()) {
        std::fprintf(stderr, "zvtool: scanning needs a private network namespace\n");
        return kNeedsNamespaceStatus;
    }
    if (int refused = refuseOutsideLoopback(targets))
        return refused;

    scanner->setICMPEnabled(icmp);
    scanner->setNetBIOSEnabled(netbiosOn);
    scanner->setPortScanEnabled(ports, zvtool::hasFlag(arguments, "--only-alive"));
    scanner->setReverseLookupEnabled(reverse);
    scanner->setPortTimeout(timeout);
    const std::pair<const char*, void (NNetScannerSubnet::*)(bool, uint32_t)> probes[] = {
        { "--rfb", &NNetScannerSubnet::setRFBProbe },
        { "--ssh", &NNetScannerSubnet::setSSHProbe },
        { "--rdp", &NNetScannerSubnet::setRDPProbe },
    };
    for (const auto& [name, setter] : probes) {
        if (zvtool::option(arguments, name).empty())
            continue;
        int64_t port = 0;
        if (!zvtool::integerOption(arguments, name, 0, 1, 65535, port))
            return 2;
        (scanner.get()->*setter)(true, static_cast<uint32_t>(port));
    }
    auto printer = nMake<Printer>();
    scanner->onStarted.add(printer.get(), &Printer::started);
    scanner->onServersUpdated.add(printer.get(), &Printer::updated);
    scanner->onFinished.add(printer.get(), &Printer::finished);
    scanner->start();
    const bool finished = printer->waitFinished(seconds);
    scanner->stop();
    if (!finished)
        return zvtool::resultError(kNResultTimeout);
    std::printf("{\"event\": \"finished\"}\n");
    return 0;
}

int txt(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    std::string bytes;
    if (!zvtool::parseHexBytes(words[0], bytes))
        return zvtool::usageError("scan txt HEX");
    NSmartPtr<NMutableDictionary> record
        = NNetScannerBonjour::parseTXTRecord(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::printf("%s\n", txtJSON(record).c_str());
    return 0;
}

int bonjour(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--types", "--seconds" }, {}, 0, 0 }))
        return 2;
    double seconds = 0;
    if (!zvtool::doubleOption(arguments, "--seconds", 10, 0.1, kLongestScan, seconds))
        return 2;
    const std::string list = zvtool::option(arguments, "--types");
    NSmartPtr<NMutableArray> types = NMutableArray::array();
    size_t start = 0;
    while (start < list.size()) {
        size_t comma = list.find(',', start);
        const std::string type = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!type.empty())
            types->addObject(NString::stringWithUTF8String(type.c_str()));
        start = comma == std::string::npos ? list.size() : comma + 1;
    }
    if (types->count() == 0)
        return zvtool::usageError("scan bonjour: --types T,T...");
    // Multicast DNS reaches every host of the attached networks.
    if (!inPrivateNetworkNamespace()) {
        std::fprintf(stderr, "zvtool: scanning needs a private network namespace\n");
        return kNeedsNamespaceStatus;
    }
    NSmartPtr<NNetScannerBonjour> scanner = NNetScannerBonjour::create();
    if (!scanner || !scanner->isAvailable())
        return zvtool::resultError(kNResultNotImplemented);
    if (scanner->setServiceTypes(types) != 0)
        return zvtool::usageError("scan bonjour: --types T,T...");
    auto printer = nMake<Printer>();
    scanner->onServersUpdated.add(printer.get(), &Printer::updated);
    scanner->start();
    (void)NMainThreadLoop::mainRunLoop()->runForInterval(seconds);
    scanner->stop();
    scanner->onServersUpdated.removeTarget(printer.get());
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("scan netbios",
    "[--seconds S] ADDR... (NetBIOS node status scan: one JSON line per first answer, then finished)", netbios);
ZV_TOOL_COMMAND("scan subnet",
    "(--range A B | --network ADDR/BITS | --host ADDR | --hosts H,H...) [--icmp 0|1] [--netbios 0|1] [--ports 0|1] "
    "[--only-alive] [--reverse 0|1] [--rfb P] [--ssh P] [--rdp P] [--timeout S] [--seconds S] [--dry-run] "
    "(subnet scan: started, updated host lists, finished)",
    subnet);
ZV_TOOL_COMMAND("scan bonjour", "--types T,T... [--seconds S] (Bonjour browsing: the host list per update)", bonjour);
ZV_TOOL_COMMAND("scan txt", "HEX (a DNS-SD TXT record as a JSON object, or null)", txt);
