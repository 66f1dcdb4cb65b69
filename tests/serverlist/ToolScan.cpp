// zvtool scan: the ICMP echo and port scanners, one probe, and the union's merge of reported host
// lists. Nothing is sent outside loopback from the machine's own network namespace.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NJSON.h"
#include "ZvTool.h"
#include "ZvToolNet.h"
#include "serverlist/netscan/NNetScannerIPRange.h"
#include "serverlist/netscan/NNetScannerPort.h"
#include "serverlist/netscan/NNetScannerUnion.h"
#include "tests/serverlist/NetScanToolSupport.h"

namespace {

using zvtool::Arguments;
using namespace netscantool;

// Far above any scan the tests run; the scan is stopped there.
constexpr double kLongestScan = 600;

// Appends in the order of the words and stops at the first one that does not parse. The addresses
// before it stay in the vector, so a caller has to give up on false. No words at all count as
// success, which is why leaving out --alive is no error in ports().
bool parseAddresses(const Arguments& words, std::vector<NSmartPtr<NSocketAddress>>& addresses)
{
    for (const std::string& word : words) {
        NSmartPtr<NSocketAddress> address
            = NSocketAddress::addressWithString(NString::stringWithUTF8String(word.c_str()));
        if (!address)
            return false;
        addresses.push_back(address);
    }
    return true;
}

// What the scanner threads report, waited for by the command's thread.
class Waiter final : public NObject {
public:
    // The flag is set under the mutex before the notification, so a scan that ends before the
    // command's thread begins to wait is still noticed.
    void finished(NNetScannerIPRange*)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
        m_condition.notify_all();
    }
    // Gives true as soon as the scan has finished and false when the time runs out first. Waiting
    // on the flag rather than on the notification covers spurious wakeups. The flag stays set, so
    // ports() can call this twice; with 0 seconds it merely reads the current state.
    bool waitFinished(double seconds)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_finished; });
    }

    // Flushed at once because stdout is fully buffered when it goes to a pipe, and a reader would
    // otherwise see the hosts late.
    void pingFound(NNetScannerIPRange*, NNetScannerServer* host)
    {
        std::printf("found %s\n", utf8(host->hostText()).c_str());
        std::fflush(stdout);
    }

    // The event carries the host but not the service that caused it, so the host's services are
    // searched by state. Services that are still connecting, invalid or closed again print
    // nothing.
    void portFound(NNetScannerIPRange*, NNetScannerServer* host)
    {
        // The service being reported is the one probed valid and not yet closed.
        NSmartPtr<NMutableArray> services = host->services();
        for (uint64_t i = 0; i < services->count(); ++i) {
            auto* service = queryInterfaceAs<NNetScannerService>(services->rawObjectAtIndex(i));
            if (service == nullptr || service->state() != NNetScannerService::kStateProbed || !service->isValid())
                continue;
            std::printf("%s\n", reportJSON(host, service).c_str());
            std::fflush(stdout);
        }
    }

    // Joined by hand so that the keys keep one fixed order. Fields that do not fit the protocol
    // are still present: an ssh service on port 22 has major 0, minor 0 and a null amtVersion,
    // while an rfb service has its version numbers and a null amtVersion.
    static std::string reportJSON(NNetScannerServer* host, NNetScannerService* service)
    {
        auto* rfb = queryInterfaceAs<NNetScannerServiceRFB>(service);
        auto* amt = queryInterfaceAs<NNetScannerServiceAMT>(service);
        return "{\"host\": " + jsonString(utf8(host->hostText())) + ", \"protocol\": "
            + jsonString(protocolName(service->protocol())) + ", \"port\": " + std::to_string(service->port())
            + ", \"major\": " + std::to_string(rfb ? rfb->major() : 0)
            + ", \"minor\": " + std::to_string(rfb ? rfb->minor() : 0)
            + ", \"amtVersion\": " + jsonStringOrNull(amt ? amt->amtVersion() : nullptr) + "}";
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    // Guarded by m_mutex. Nothing sets it back to false, so one Waiter serves one scan.
    bool m_finished = false;
};

// Wrong arguments end with status 2 or a usage error, and targets that may not be scanned with the
// status refuseOutsideLoopback() gives. The scan then runs on until the finished event or until
// --seconds have passed, 30 by default.
int ping(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--seconds" }, {}, 1, 2001 }, &words))
        return 2;
    double seconds = 0;
    if (!zvtool::doubleOption(arguments, "--seconds", 30, 0.1, kLongestScan, seconds))
        return 2;
    std::vector<NSmartPtr<NSocketAddress>> addresses;
    if (!parseAddresses(words, addresses))
        return zvtool::usageError("scan ping: addresses are numeric IPv4 texts");
    // Any value but 0 is the exit status to return. The test comes before the scanner exists, so a
    // refused address is not sent anything.
    if (int refused = refuseOutsideLoopback(addresses))
        return refused;
    NSmartPtr<NNetScannerICMP> scanner = NNetScannerICMP::create();
    if (!scanner || !scanner->isAvailable())
        return zvtool::resultError(kNResultNotImplemented);
    NSmartPtr<NMutableArray> hosts = NMutableArray::array();
    for (const auto& address : addresses) {
        auto host = nMake<NNetScannerServer>(address.get());
        host->setResolving(false);
        hosts->addObject(host);
    }
    auto waiter = nMake<Waiter>();
    // Both handlers are added before start(), since reports may come from the scanner's threads as
    // soon as it runs.
    scanner->onServerFound.add(waiter.get(), &Waiter::pingFound);
    scanner->onFinished.add(waiter.get(), &Waiter::finished);
    scanner->setServers(hosts);
    scanner->start();
    bool finished = waiter->waitFinished(seconds);
    // Stopped on both paths, after a finish as well as after a timeout, while the waiter that the
    // handlers point to still exists.
    scanner->stop();
    // Hosts found before the timeout have been printed by then. The missing "finished" line and
    // the timeout status tell that the list may be incomplete.
    if (!finished)
        return zvtool::resultError(kNResultTimeout);
    std::printf("finished\n");
    return 0;
}

// Splits PROTOCOL:PORT at the first colon. "rfb:5900" looks up "rfb" and parses 5900; "rfb" alone
// has no colon and fails, and "rfb:0" lies below the lowest port, 1. The protocol is stored before
// the port is parsed, so the outputs count only when the result is true.
bool parseService(const std::string& text, uint32_t& protocol, int64_t& port)
{
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    auto found = protocolNames().find(text.substr(0, colon));
    // ARD has a protocol constant but is not among the four protocols the command accepts, so it
    // is turned away like an unknown name.
    if (found == protocolNames().end() || found->second == NNetScannerService::kProtocolARD)
        return false;
    protocol = found->second;
    return zvtool::parseInteger(text.substr(colon + 1), 1, 65535, port);
}

int ports(const Arguments& arguments)
{
    // --service and --alive may be given several times, so they are listed apart and read with
    // optionValues(), which gives all their values.
    const zvtool::Syntax syntax(
        { "--timeout", "--discovery-done-after" }, { "--only-alive" }, 1, 2001, { "--service", "--alive" });
    Arguments words;
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    double timeout = 0;
    double discoveryDoneAfter = 0;
    if (!zvtool::doubleOption(arguments, "--timeout", NNetScannerPort::kTimeout, 0.01, 600, timeout)
        || !zvtool::doubleOption(arguments, "--discovery-done-after", 0, 0, 600, discoveryDoneAfter))
        return 2;
    std::vector<std::pair<uint32_t, int64_t>> services;
    for (const std::string& text : zvtool::optionValues(arguments, syntax, "--service")) {
        uint32_t protocol = 0;
        int64_t port = 0;
        if (!parseService(text, protocol, port))
            return zvtool::usageError("--service takes rfb:PORT, ssh:PORT, rdp:PORT or amt:PORT: " + text);
        services.emplace_back(protocol, port);
    }
    if (services.empty())
        return zvtool::usageError("scan ports: at least one --service");
    std::vector<NSmartPtr<NSocketAddress>> addresses;
    std::vector<NSmartPtr<NSocketAddress>> alive;
    // The --alive addresses are compared with the targets and never become targets themselves.
    // That is why only the first list goes through the loopback test below, and why an --alive
    // address that is no target has no effect.
    if (!parseAddresses(words, addresses) || !parseAddresses(zvtool::optionValues(arguments, syntax, "--alive"), alive))
        return zvtool::usageError("scan ports: addresses are numeric IPv4 or IPv6 texts");
    if (int refused = refuseOutsideLoopback(addresses))
        return refused;

    NSmartPtr<NMutableArray> hosts = NMutableArray::array();
    for (const auto& address : addresses) {
        auto host = nMake<NNetScannerServer>(address.get());
        host->setResolving(false);
        // Every host gets service objects of its own, because a service carries the state and the
        // socket of one probe. Two hosts with three --service options make six services.
        for (const auto& [protocol, port] : services)
            host->addService(NNetScannerService::create(protocol, port, false));
        // The old value is kept in the "or", so one match is enough and a later address that
        // differs does not clear it. Without --alive the mark stays as the host was made.
        for (const auto& marked : alive)
            host->setPingReplied(host->pingReplied() || marked->isEqual(address));
        hosts->addObject(host);
    }
    const bool onlyAlive = zvtool::hasFlag(arguments, "--only-alive");
    auto scanner = nMake<NNetScannerPort>(onlyAlive);
    scanner->setTimeout(timeout);
    auto waiter = nMake<Waiter>();
    scanner->onServerFound.add(waiter.get(), &Waiter::portFound);
    scanner->onFinished.add(waiter.get(), &Waiter::finished);
    scanner->setServers(hosts);
    scanner->start();
    bool finished = false;
    // Here the command plays the part of the host discovery that goes with an only-alive scan.
    // Discovery stays open for --discovery-done-after seconds, or until the scan finishes, and is
    // then declared done. With the default of 0 that happens right after the start.
    if (onlyAlive) {
        finished = waiter->waitFinished(discoveryDoneAfter);
        scanner->setDiscoveryDone();
    }
    // The second wait is skipped when the first has already seen the end. It has its full limit of
    // 600 seconds, not reduced by the time spent above.
    finished = finished || waiter->waitFinished(kLongestScan);
    scanner->stop();
    if (!finished)
        return zvtool::resultError(kNResultTimeout);
    // Comes after stop() and closes the output, so a reader can take this line as the end of the
    // per-service lines.
    std::printf("{\"finished\": true, \"maxInProgress\": %u}\n", scanner->maxInProgress());
    return 0;
}

// Runs one service's probe without a scanner: this function connects the socket, hands it to the
// service and then calls step() itself until the probe is over.
int probe(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--timeout" }, {}, 2, 2 }, &words))
        return 2;
    double timeout = 0;
    if (!zvtool::doubleOption(arguments, "--timeout", NNetScannerPort::kTimeout, 0.01, 600, timeout))
        return 2;
    NSmartPtr<NSocketEndpoint> endpoint = zvtool::parseEndpoint(words[0]);
    auto found = protocolNames().find(words[1]);
    // The endpoint is tested for null before its address is read. Local sockets are refused
    // because the probe needs a host and a port.
    if (!endpoint || endpoint->address()->family() == NSocketAddress::kFamilyLocal || found == protocolNames().end()
        || found->second == NNetScannerService::kProtocolARD)
        return zvtool::usageError("scan probe HOST:PORT rfb|ssh|rdp|amt");
    std::vector<NSmartPtr<NSocketAddress>> targets = { endpoint->address() };
    if (int refused = refuseOutsideLoopback(targets))
        return refused;
    NSmartPtr<NSocket> socket = NSocket::createTCP(endpoint->address()->family());
    // A socket that could not be made is reported like a failed connection, through the same
    // negative result.
    int32_t result = socket ? socket->connectWithTimeout(endpoint, timeout) : kNResultFail;
    if (result < 0)
        return zvtool::resultError(result);
    // The service is put into the condition it has after a connection: socket, state and time of
    // last activity. The state must be set before the loop, whose condition lets in nothing below
    // kStateConnected.
    NSmartPtr<NNetScannerService> service = NNetScannerService::create(found->second, endpoint->port(), false);
    service->setSocket(socket);
    service->setState(NNetScannerService::kStateConnected);
    service->setLastActivity(NMonotonicSeconds());
    // Runs for the states from connected up to, but not including, probed. The loop therefore ends
    // on a completed probe and also when the service leaves that range in another way; the printed
    // state tells which.
    while (service->state() >= NNetScannerService::kStateConnected
        && service->state() < NNetScannerService::kStateProbed) {
        // True means that the service got further and may be able to go on at once, so it is
        // stepped again without waiting. After false the socket is polled for at most 10
        // milliseconds, which keeps the loop from spinning and still returns to step() often
        // enough for its timeout.
        if (service->step(timeout))
            continue;
        bool readable = false;
        bool writable = false;
        // step() may have changed the state, so it is read again here. Waiting for writability
        // makes sense only while something is being sent; in other states a writable socket would
        // end the poll at once. A service that has just been probed is not waited for.
        if (service->state() == NNetScannerService::kStateSending)
            (void)socket->pollReadWriteWithTimeout(&readable, &writable, 0.01);
        else if (service->state() != NNetScannerService::kStateProbed)
            (void)socket->pollReadWithTimeout(0.01);
    }
    auto* rfb = queryInterfaceAs<NNetScannerServiceRFB>(service.get());
    auto* amt = queryInterfaceAs<NNetScannerServiceAMT>(service.get());
    // A service that proves not to be valid is a result and not an error: it is printed with
    // "valid": false, and the status is still 0.
    std::printf("{\"valid\": %s, \"state\": %u, \"major\": %u, \"minor\": %u, \"amtVersion\": %s}\n",
        service->isValid() ? "true" : "false", service->state(), rfb ? rfb->major() : 0, rfb ? rfb->minor() : 0,
        jsonStringOrNull(amt ? amt->amtVersion() : nullptr).c_str());
    socket->close();
    return 0;
}

// Stands for a sub-scanner of the union: reports what the input says it reported.
class ReportingScanner : public NNetScanner {
public:
    bool isAvailable() override { return true; }
    void start() override { }
    bool isScanning() override { return false; }
    void stop() override { }
    void restart() override { }
    // Raises the event under which a real scanner announces its hosts. unionCommand() reads the
    // merged list directly after this call.
    void report(NArray* hosts) { onServersUpdated.invokeAll(this, hosts); }
};

// Derived from the Bonjour scanner type so that the union meets a Bonjour scanner. It shares no
// base with ReportingScanner below NNetScanner, so unionCommand() has to try both casts.
class ReportingBonjourScanner final : public NNetScannerBonjour {
public:
    bool isAvailable() override { return true; }
    void start() override { }
    bool isScanning() override { return false; }
    void stop() override { }
    void restart() override { }
    int32_t setServiceTypes(NArray*) override { return 0; }
    void report(NArray* hosts) { onServersUpdated.invokeAll(this, hosts); }
};

// Takes an array such as [{"scanner": 0, "hosts": []}, {"scanner": 2, "bonjour": true, "hosts":
// []}]. This makes three scanners, of which the last is a Bonjour scanner and number 1 never
// reports. One line is printed after every report, holding the whole merged list at that point.
int unionCommand(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 0, 0 }))
        return 2;
    NSmartPtr<NObject> parsed;
    std::string input = zvtool::readStdin();
    if (NJSON::parse(NString::stringWithUTF8String(input.c_str()), parsed) < 0)
        return zvtool::usageError("scan union: standard input is no JSON");
    auto* reports = queryInterfaceAs<NArray>(parsed.get());
    if (reports == nullptr)
        return zvtool::usageError("scan union: standard input is no array of reports");
    // The scanners are fixed when the union is made: as many as the highest index names, each a
    // Bonjour scanner when its reports say so.
    std::vector<bool> bonjour;
    // The first pass reads the index and the kind and leaves the hosts alone. It also proves that
    // every entry is a dictionary with an index in range, which the second pass relies on when it
    // uses the report without a test.
    for (uint64_t i = 0; i < reports->count(); ++i) {
        auto* report = queryInterfaceAs<NDictionary>(reports->rawObjectAtIndex(i));
        int64_t index = report ? report->int64ForKey(NSTR("scanner")) : -1;
        if (index < 0 || index > 63)
            return zvtool::usageError("scan union: \"scanner\" takes 0 to 63");
        // Grows but never shrinks, so reports may name the scanners in any order. Indexes that no
        // report names stay false and become plain scanners.
        if (bonjour.size() <= static_cast<size_t>(index))
            bonjour.resize(static_cast<size_t>(index) + 1, false);
        // One report with the mark is enough, even if other reports of the same scanner leave it
        // out.
        bonjour[static_cast<size_t>(index)]
            = bonjour[static_cast<size_t>(index)] || report->boolForKey(NSTR("bonjour"));
    }
    NSmartPtr<NMutableArray> scanners = NMutableArray::array();
    for (bool isBonjour : bonjour) {
        if (isBonjour)
            scanners->addObject(nMake<ReportingBonjourScanner>());
        else
            scanners->addObject(nMake<ReportingScanner>());
    }
    auto merged = nMake<NNetScannerUnion>(scanners.get());
    // The second pass delivers the reports in input order. A bad host ends the command here, when
    // the lines of earlier reports are already printed.
    for (uint64_t i = 0; i < reports->count(); ++i) {
        auto* report = queryInterfaceAs<NDictionary>(reports->rawObjectAtIndex(i));
        // A report without "hosts" delivers an empty list, the way for the input to say that a
        // scanner no longer sees anything.
        NSmartPtr<NArray> items = report->arrayForKey(NSTR("hosts"));
        NSmartPtr<NMutableArray> hosts = NMutableArray::array();
        for (uint64_t j = 0; items && j < items->count(); ++j) {
            auto* item = queryInterfaceAs<NDictionary>(items->rawObjectAtIndex(j));
            NSmartPtr<NNetScannerServer> host = item ? hostFromJSON(item) : nullptr;
            if (!host)
                return zvtool::usageError("scan union: a host needs a name or numeric addresses, and known services");
            hosts->addObject(host);
        }
        NObject* scanner = scanners->rawObjectAtIndex(static_cast<uint64_t>(report->int64ForKey(NSTR("scanner"))));
        if (auto* plain = dynamic_cast<ReportingScanner*>(scanner))
            plain->report(hosts);
        else if (auto* bonjourScanner = dynamic_cast<ReportingBonjourScanner*>(scanner))
            bonjourScanner->report(hosts);
        NSmartPtr<NArray> servers = merged->servers();
        std::string line = "[";
        for (uint64_t j = 0; j < servers->count(); ++j)
            line += (j > 0 ? ", " : "") + hostJSON(queryInterfaceAs<NNetScannerServer>(servers->rawObjectAtIndex(j)));
        std::printf("%s]\n", line.c_str());
    }
    return 0;
}

} // namespace

ZV_TOOL_COMMAND(
    "scan ping", "[--seconds S] ADDR... (ICMP echo scan: found ADDR per answering host, then finished)", ping);
ZV_TOOL_COMMAND("scan ports",
    "--service rfb:P|ssh:P|rdp:P|amt:P ... [--only-alive [--alive ADDR]... [--discovery-done-after S]] "
    "[--timeout S] ADDR... (port scan with probes: one JSON line per report)",
    ports);
ZV_TOOL_COMMAND("scan probe", "HOST:PORT rfb|ssh|rdp|amt [--timeout S] (one service probe as JSON)", probe);
ZV_TOOL_COMMAND("scan union", "(merges the host lists of reports read as JSON from standard input)", unionCommand);
