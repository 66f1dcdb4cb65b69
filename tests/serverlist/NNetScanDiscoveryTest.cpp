// NetBIOS node status queries and answers, the subnet scanner's host lists and its end with engines
// missing, and the Bonjour vocabulary: service types and TXT records.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serverlist/netscan/NNetScannerNetBIOS.h"
#include "serverlist/netscan/NNetScannerSubnet.h"
#include "tests/CvShared/SocketTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

NSmartPtr<NString> str(const char* text)
{
    return NString::stringWithUTF8String(text);
}

std::string text(const NString* value)
{
    return value && value->UTF8String() ? value->UTF8String() : "<null>";
}

TEST(NetBIOSCodecTest, QueryIsTheFiftyByteNodeStatusRequestForAllNames)
{
    auto query = NNetScannerNetBIOS::query(0xBEEF);
    const std::string name(reinterpret_cast<const char*>(query.data() + 13), 32);
    EXPECT_EQ(name, "CK" + std::string(30, 'A'));
    const Bytes header(query.begin(), query.begin() + 13);
    EXPECT_EQ(header, (Bytes { 0xBE, 0xEF, 0x00, 0x10, 0, 1, 0, 0, 0, 0, 0, 0, 32 }));
    const Bytes tail(query.begin() + 45, query.end());
    EXPECT_EQ(tail, (Bytes { 0, 0x00, 0x21, 0x00, 0x01 }));
}

TEST(NetBIOSCodecTest, NamesArePaddedCutAndUpperCased)
{
    struct Case {
        const char* name;
        uint8_t suffix;
        const char* letters;
    } cases[] = {
        // "pc" and 13 blanks, suffix 0x20.
        { "pc", 0x20, "FAEDCACACACACACACACACACACACACACA" },
        // Cut to 15 characters, then the suffix 0x00.
        { "abcdefghijklmnopq", 0x00, "EBECEDEEEFEGEHEIEJEKELEMENEOEPAA" },
    };
    for (const Case& c : cases) {
        uint8_t buffer[NNetScannerNetBIOS::kEncodedNameLength];
        EXPECT_EQ(NNetScannerNetBIOS::encodeName(c.name, buffer, c.suffix), 33u);
        EXPECT_EQ(buffer[0], 32);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer + 1), 32), c.letters) << c.name;
        EXPECT_EQ(buffer[33], 0);
    }
}

// A node status answer with the given name entries and, when asked, the statistics block.
Bytes answer(const std::vector<std::tuple<std::string, uint8_t, uint16_t>>& names, bool statistics)
{
    Bytes bytes = { 0x12, 0x34, 0x84, 0x00, 0, 0, 0, 1, 0, 0, 0, 0 };
    uint8_t encoded[NNetScannerNetBIOS::kEncodedNameLength];
    NNetScannerNetBIOS::encodeName("*", encoded, 0);
    bytes.insert(bytes.end(), encoded, encoded + sizeof encoded);
    bytes.insert(bytes.end(), { 0, 0x21, 0, 1, 0, 0, 0, 0, 0, 0 });
    bytes.push_back(static_cast<uint8_t>(names.size()));
    for (const auto& [name, suffix, flags] : names) {
        std::string padded = name;
        padded.resize(15, ' ');
        bytes.insert(bytes.end(), padded.begin(), padded.end());
        bytes.push_back(suffix);
        bytes.push_back(static_cast<uint8_t>(flags >> 8));
        bytes.push_back(static_cast<uint8_t>(flags));
    }
    if (statistics) {
        bytes.insert(bytes.end(), { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 });
        bytes.resize(bytes.size() + 40, 0);
    }
    const auto length = static_cast<uint16_t>(bytes.size() - 56);
    bytes[54] = static_cast<uint8_t>(length >> 8);
    bytes[55] = static_cast<uint8_t>(length);
    return bytes;
}

TEST(NetBIOSCodecTest, AnswersGiveTheFirstUniqueNameTheUserAndTheMAC)
{
    Bytes bytes = answer({ { "WORKGROUP", 0x00, 0x8400 }, { " PEERONE", 0x00, 0x0400 }, { "PEERONE", 0x20, 0x0400 },
                             { "Jane Doe", 0x03, 0x0400 } },
        true);
    auto parsed = NNetScannerNetBIOS::parseResponse(bytes.data(), bytes.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->transactionId, 0x1234);
    EXPECT_EQ(parsed->type, 0x21);
    ASSERT_EQ(parsed->names.size(), 4u);
    EXPECT_TRUE(parsed->names[0].isGroup());
    auto host = nMake<NNetScannerServer>(str("10.0.0.2").get());
    NNetScannerNetBIOS::applyAnswer(*parsed, host);
    EXPECT_TRUE(host->netbiosReplied());
    EXPECT_EQ(text(host->netbiosName()), "PEERONE");
    EXPECT_EQ(text(host->netbiosUser()), "Jane Doe       ");
    ASSERT_TRUE(host->macAddress());
    EXPECT_EQ(Bytes(host->macAddress()->bytes(), host->macAddress()->bytes() + 6),
        (Bytes { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 }));
}

TEST(NetBIOSCodecTest, ShortAndStrangeAnswersGivePartialRecords)
{
    Bytes full = answer({ { "PEERONE", 0x00, 0x0400 } }, true);
    struct Case {
        size_t length;
        size_t names;
        bool mac;
    } cases[] = {
        { 57, 0, false }, // ends before the name count
        { 58, 0, false }, // the count, not its entries
        { 75, 0, false }, // the entry, not a byte past it
        { 76, 1, false }, // the entry, not the unit id
        { 81, 1, false },
        { 82, 1, true },
        { full.size(), 1, true },
    };
    for (const Case& c : cases) {
        auto parsed = NNetScannerNetBIOS::parseResponse(full.data(), c.length);
        ASSERT_TRUE(parsed) << c.length;
        EXPECT_EQ(parsed->names.size(), c.names) << c.length;
        EXPECT_EQ(parsed->hasUnitId, c.mac) << c.length;
        auto host = nMake<NNetScannerServer>(str("10.0.0.2").get());
        NNetScannerNetBIOS::applyAnswer(*parsed, host);
        EXPECT_TRUE(host->netbiosReplied());
        EXPECT_EQ(host->netbiosName() != nullptr, c.names > 0) << c.length;
    }
    EXPECT_FALSE(NNetScannerNetBIOS::parseResponse(full.data(), 2));
    EXPECT_FALSE(NNetScannerNetBIOS::parseResponse(nullptr, 0));
    // A count of 255 names in a short datagram reads nothing past its end.
    Bytes lying = answer({}, false);
    lying[56] = 255;
    auto parsed = NNetScannerNetBIOS::parseResponse(lying.data(), lying.size());
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->names.empty());

    // Bytes outside printable ASCII become "?"; a blank first unique name still decides.
    Bytes odd = answer({ { "PC\x01\xC3\xA9", 0x00, 0x0400 } }, false);
    NNetScannerNetBIOS::Answer strange = *NNetScannerNetBIOS::parseResponse(odd.data(), odd.size() + 0);
    ASSERT_EQ(strange.names.size(), 0u) << "no byte after the entries";
    odd.push_back(0);
    strange = *NNetScannerNetBIOS::parseResponse(odd.data(), odd.size());
    auto host = nMake<NNetScannerServer>(str("10.0.0.2").get());
    NNetScannerNetBIOS::applyAnswer(strange, host);
    EXPECT_EQ(text(host->netbiosName()), "PC???");
    Bytes blank = answer({ { "", 0x00, 0x0400 }, { "LATER", 0x00, 0x0400 } }, true);
    host = nMake<NNetScannerServer>(str("10.0.0.2").get());
    NNetScannerNetBIOS::applyAnswer(*NNetScannerNetBIOS::parseResponse(blank.data(), blank.size()), host);
    EXPECT_FALSE(host->netbiosName());
}

TEST(NetBIOSCodecTest, PassDelayFollowsTheRoundTripWithinItsBounds)
{
    EXPECT_EQ(NNetScannerNetBIOS::passDelay(0.0f, 0.75f, 1), 3.0);
    EXPECT_EQ(NNetScannerNetBIOS::passDelay(0.0f, 0.75f, 2), 6.0);
    EXPECT_EQ(NNetScannerNetBIOS::passDelay(0.0f, 0.75f, 3), 9.0);
    EXPECT_EQ(NNetScannerNetBIOS::passDelay(0.0f, 0.1f, 1), 2.0);
    EXPECT_EQ(NNetScannerNetBIOS::passDelay(30.0f, 1.0f, 3), 60.0);
}

class Events final : public NObject {
public:
    void started(NNetScanner*) { bump(m_started); }
    void finished(NNetScanner*) { bump(m_finished); }
    void updated(NNetScanner*, NArray* hosts)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_last = hosts;
        ++m_updates;
    }
    void engineFinished(NNetScannerIPRange*) { bump(m_finished); }
    bool waitFinished(double seconds)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_finished > 0; });
    }
    int finishedCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finished;
    }

    int m_started = 0;
    int m_updates = 0;
    NSmartPtr<NArray> m_last;

private:
    void bump(int& counter)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++counter;
        m_condition.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_finished = 0;
};

TEST(NetBIOSScannerTest, AnEmptyListFinishesAtOnceAndAStopInTheWaitFiresNothing)
{
    auto scanner = nMake<NNetScannerNetBIOS>();
    ASSERT_TRUE(scanner->isAvailable());
    auto events = nMake<Events>();
    scanner->onFinished.add(events.get(), &Events::engineFinished);
    scanner->setServers(NArray::emptyArray());
    scanner->start();
    EXPECT_TRUE(events->waitFinished(10));
    scanner->stop();

    // Loopback has nobody on port 137: the first pass ends, its wait of 3 seconds is cut short.
    auto silent = nMake<NNetScannerNetBIOS>();
    auto others = nMake<Events>();
    silent->onFinished.add(others.get(), &Events::engineFinished);
    auto host = nMake<NNetScannerServer>(str("127.0.0.1").get());
    silent->setServers(NArray::arrayWithObject(host));
    const double begin = NMonotonicSeconds();
    silent->start();
    EXPECT_FALSE(others->waitFinished(0.2));
    silent->stop();
    EXPECT_LT(NMonotonicSeconds() - begin, 2.0);
    EXPECT_EQ(others->finishedCount(), 0);
    EXPECT_FALSE(silent->isAvailable());
}

NSmartPtr<NArray> hostsOf(uint32_t first, uint32_t last)
{
    auto scanner = nMake<NNetScannerSubnet>(str("10.0.0.1").get());
    return scanner->hostList(first, last);
}

uint32_t value(const char* address)
{
    return NSocketAddress::addressWithString(str(address))->ipv4HostOrder();
}

TEST(SubnetScannerTest, NetworksGiveTheirHostsUpToTheLimit)
{
    struct Case {
        const char* address;
        int32_t bits;
        uint64_t count;
        const char* first;
        const char* last;
    } cases[] = {
        { "192.168.1.20", 24, 254, "192.168.1.1", "192.168.1.254" },
        { "10.0.5.9", 16, 2001, "10.0.0.1", "10.0.7.209" },
        { "192.168.1.6", 30, 2, "192.168.1.5", "192.168.1.6" },
        { "192.168.1.6", 31, 0, nullptr, nullptr },
        { "192.168.1.6", 32, 0, nullptr, nullptr },
        { "192.168.1.6", 0, 0, nullptr, nullptr },
    };
    for (const Case& c : cases) {
        uint32_t first = 0;
        uint32_t last = 0;
        bool some = NNetScannerSubnet::networkBounds(value(c.address), c.bits, &first, &last);
        NSmartPtr<NArray> hosts = some ? hostsOf(first, last) : NArray::emptyArray();
        ASSERT_EQ(hosts->count(), c.count) << c.address << "/" << c.bits;
        if (c.count == 0)
            continue;
        auto* head = queryInterfaceAs<NNetScannerServer>(hosts->rawObjectAtIndex(0));
        auto* tail = queryInterfaceAs<NNetScannerServer>(hosts->rawObjectAtIndex(c.count - 1));
        EXPECT_EQ(text(head->hostText()), c.first);
        EXPECT_EQ(text(tail->hostText()), c.last);
    }
    EXPECT_EQ(hostsOf(value("10.0.0.9"), value("10.0.0.1"))->count(), 0u);
    EXPECT_EQ(hostsOf(0xFFFFFFF0u, 0xFFFFFFFFu)->count(), 16u);
}

TEST(SubnetScannerTest, GeneratedHostsCarryTheEnabledProbesInOrder)
{
    auto scanner = nMake<NNetScannerSubnet>(str("10.0.0.1").get(), str("10.0.0.1").get());
    scanner->setRDPProbe(true, 3390);
    scanner->setRFBProbe(true, 5901);
    scanner->setSSHProbe(false, 22);
    NSmartPtr<NMutableArray> hosts = scanner->hostList(1, 1);
    auto* host = queryInterfaceAs<NNetScannerServer>(hosts->rawObjectAtIndex(0));
    NSmartPtr<NMutableArray> services = host->services();
    ASSERT_EQ(services->count(), 2u);
    auto* rfb = queryInterfaceAs<NNetScannerService>(services->rawObjectAtIndex(0));
    auto* rdp = queryInterfaceAs<NNetScannerService>(services->rawObjectAtIndex(1));
    EXPECT_EQ(rfb->protocol(), NNetScannerService::kProtocolRFB);
    EXPECT_EQ(rfb->port(), 5901);
    EXPECT_FALSE(rfb->isValid());
    EXPECT_EQ(rdp->protocol(), NNetScannerService::kProtocolRDP);
}

struct EndCase {
    const char* what;
    bool icmp, netbios, ports, onlyAlive;
};

TEST(SubnetScannerTest, EndsWithEnginesMissingAndWithNothingToScan)
{
    // Loopback only: at most a NetBIOS query to 127.0.0.1, and no probe is enabled.
    const EndCase cases[] = {
        { "no engine at all", false, false, false, false },
        { "ports only, only alive, no discovery", false, false, true, true },
        { "ports only", false, false, true, false },
    };
    for (const EndCase& c : cases) {
        auto scanner = nMake<NNetScannerSubnet>(str("127.0.0.1").get());
        scanner->setICMPEnabled(c.icmp);
        scanner->setNetBIOSEnabled(c.netbios);
        scanner->setPortScanEnabled(c.ports, c.onlyAlive);
        auto events = nMake<Events>();
        scanner->onStarted.add(events.get(), &Events::started);
        scanner->onFinished.add(events.get(), &Events::finished);
        scanner->start();
        EXPECT_TRUE(events->waitFinished(10)) << c.what;
        EXPECT_FALSE(scanner->isScanning()) << c.what;
        EXPECT_EQ(events->m_started, 1) << c.what;
        scanner->stop();
    }
    // Nothing to scan: a reversed range, a /31, an empty list; each finishes during start.
    NSmartPtr<NNetScannerSubnet> empties[] = {
        nMake<NNetScannerSubnet>(str("10.0.0.9").get(), str("10.0.0.1").get()),
        nMake<NNetScannerSubnet>(str("10.0.0.9").get(), 31),
        nMake<NNetScannerSubnet>(NArray::emptyArray().get(), nullptr),
    };
    for (const auto& scanner : empties) {
        auto events = nMake<Events>();
        scanner->onFinished.add(events.get(), &Events::finished);
        scanner->onServersUpdated.add(events.get(), &Events::updated);
        scanner->start();
        EXPECT_EQ(events->finishedCount(), 1);
        EXPECT_EQ(events->m_updates, 0);
        EXPECT_FALSE(scanner->isScanning());
    }
}

TEST(SubnetScannerTest, AStopDuringProbingFiresNoFinishAndARestartBeginsAfresh)
{
    // The NetBIOS engine waits 3 seconds after its first pass over a silent loopback.
    auto scanner = nMake<NNetScannerSubnet>(str("127.0.0.1").get());
    scanner->setICMPEnabled(false);
    scanner->setNetBIOSEnabled(true);
    scanner->setPortScanEnabled(false, false);
    auto events = nMake<Events>();
    scanner->onStarted.add(events.get(), &Events::started);
    scanner->onFinished.add(events.get(), &Events::finished);
    scanner->start();
    EXPECT_TRUE(scanner->isScanning());
    scanner->restart();
    EXPECT_EQ(events->m_started, 2);
    scanner->stop();
    EXPECT_FALSE(scanner->isScanning());
    EXPECT_EQ(events->finishedCount(), 0);
}

// Greets each connection with an RFB 3.8 ProtocolVersion, on loopback.
class RFBGreeter {
public:
    explicit RFBGreeter(const char* address)
        : m_server(listener(address))
        , m_thread([this] { serve(); })
    {
    }
    ~RFBGreeter()
    {
        m_running = false;
        m_thread.join();
        m_server->close();
    }
    int64_t port() const { return m_server->localEndpoint()->port(); }

private:
    void serve()
    {
        while (m_running) {
            NSmartPtr<NSocket> connection;
            if (m_server->acceptWithTimeout(&connection, 0.05) != 0 || !connection)
                continue;
            uint64_t sent = 0;
            (void)connection->send("RFB 003.008\n", 12, &sent, nullptr);
            (void)connection->pollReadWithTimeout(1.0);
            connection->close();
        }
    }
    NSmartPtr<NServerSocket> m_server;
    std::atomic<bool> m_running { true };
    std::thread m_thread;
};

TEST(SubnetScannerTest, EnginesMergeIntoOneOnlineRecordNamedByItsReverseLookUp)
{
    // Loopback only: ICMP echo and the RFB probe to 127.0.0.1 and 127.0.0.2. The record named "studio" takes
    // 127.0.0.2 from the table of known addresses and the other is named by its reverse look-up, which /etc/hosts
    // answers for 127.0.0.1: no name service is asked.
    RFBGreeter first("127.0.0.1");
    RFBGreeter second("127.0.0.2");
    NSmartPtr<NNetScannerICMP> probe = NNetScannerICMP::create();
    const bool icmp = probe && probe->isAvailable();
    auto studio = nMake<NNetScannerServer>(str("studio").get());
    auto known = NMutableDictionary::dictionary();
    known->setObject(NArray::arrayWithObject(str("127.0.0.2").get()), str("studio"));
    studio->addService(NNetScannerService::create(NNetScannerService::kProtocolRFB, second.port(), false));
    auto plain = nMake<NNetScannerServer>(NSocketAddress::addressWithString(str("127.0.0.1")).get());
    plain->setResolving(false);
    plain->addService(NNetScannerService::create(NNetScannerService::kProtocolRFB, first.port(), false));
    NSmartPtr<NArray> records = NArray::arrayWithObjects2(studio, plain);
    auto scanner = nMake<NNetScannerSubnet>(records.get(), known.get());
    auto events = nMake<Events>();
    scanner->onFinished.add(events.get(), &Events::finished);
    scanner->onServersUpdated.add(events.get(), &Events::updated);
    scanner->start();
    ASSERT_TRUE(events->waitFinished(30));
    scanner->stop();
    ASSERT_TRUE(events->m_last);
    ASSERT_EQ(events->m_last->count(), 2u);
    for (uint64_t i = 0; i < 2; ++i) {
        auto* result = queryInterfaceAs<NNetScannerServer>(events->m_last->rawObjectAtIndex(i));
        const bool named = text(result->name()) == "studio";
        // The record without a name is named by its reverse look-up, reported after the last merge.
        EXPECT_TRUE(named || text(result->name()) == "localhost") << text(result->name());
        EXPECT_EQ(text(result->firstAddress()->stringValue()), named ? "127.0.0.2" : "127.0.0.1");
        if (icmp) {
            EXPECT_TRUE(result->isOnline());
        }
        NSmartPtr<NMutableArray> services = result->services();
        ASSERT_EQ(services->count(), 1u);
        auto* rfb = queryInterfaceAs<NNetScannerServiceRFB>(services->rawObjectAtIndex(0));
        ASSERT_NE(rfb, nullptr);
        EXPECT_TRUE(rfb->isValid());
        EXPECT_EQ(rfb->port(), named ? second.port() : first.port());
        EXPECT_EQ(rfb->major(), 3u);
        EXPECT_EQ(rfb->minor(), 8u);
    }
    EXPECT_EQ(text(studio->firstAddress()->stringValue()), "127.0.0.2");
}

TEST(BonjourTest, ServiceTypesMapToProtocols)
{
    struct Case {
        const char* type;
        int32_t protocol;
    } cases[] = {
        { "_rfb._tcp", 0 },
        { "_rfb._tcp.", 0 },
        { "_ssh._tcp", 1 },
        { "_net-assistant._udp", 3 },
        { "_redarezedizi._tcp", 5 },
        { "_omra._tcp.", 6 },
        { "_omra._udp", 7 },
        { "_RFB._tcp", -1 },
        { "_rfb._tcp..", -1 },
        { "_http._tcp", -1 },
        { "", -1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(NNetScannerBonjour::protocolForType(str(c.type)), c.protocol) << c.type;
    EXPECT_EQ(NNetScannerBonjour::protocolForType(nullptr), -1);
}

TEST(BonjourTest, TXTRecordsGiveTheirKeyValueStrings)
{
    const std::string record = std::string("\x03"
                                           "a=b"
                                           "\x01"
                                           "c"
                                           "\x05"
                                           "d=e=f"
                                           "\x02"
                                           "g="
                                           "\x03"
                                           "a=z"
                                           "\x03"
                                           "\xff=x",
        22);
    NSmartPtr<NMutableDictionary> parsed
        = NNetScannerBonjour::parseTXTRecord(reinterpret_cast<const uint8_t*>(record.data()), record.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->count(), 2u);
    EXPECT_EQ(text(parsed->stringForKey(NSTR("a"))), "z");
    EXPECT_EQ(text(parsed->stringForKey(NSTR("g"))), "");
    const uint8_t one[] = { 0 };
    EXPECT_FALSE(NNetScannerBonjour::parseTXTRecord(one, 1));
    EXPECT_FALSE(NNetScannerBonjour::parseTXTRecord(one, 0));
    // A length byte past the end stops the record where it stands.
    const uint8_t cut[] = { 3, 'k', '=', 'v', 9, 'x', '=' };
    parsed = NNetScannerBonjour::parseTXTRecord(cut, sizeof cut);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->count(), 1u);
    EXPECT_EQ(text(parsed->stringForKey(NSTR("k"))), "v");
}

} // namespace
