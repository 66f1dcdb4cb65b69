// The probes' banners and states, over loopback connections, and the ICMP and port scanners
// against loopback peers.
#include <arpa/inet.h>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NResult.h"
#include "serverlist/netscan/NNetScannerIPRange.h"
#include "serverlist/netscan/NNetScannerPort.h"

namespace {

// Both a null string and a null UTF8String become an empty text, because std::string must not be
// built from a null pointer.
std::string utf8(const NString* text)
{
    return text && text->UTF8String() ? text->UTF8String() : "";
}

// The first argument of create picks the class: 0 RFB, 1 SSH, 3 ARD, 4 AMT. Protocol 2 is checked
// through its description, which carries the base class's name. The optional last two arguments
// are the RFB version.
TEST(NNetScannerServiceTest, CreateGivesTheKindOfTheProtocol)
{
    EXPECT_NE(queryInterfaceAs<NNetScannerServiceRFB>(NNetScannerService::create(0, 5900, false).get()), nullptr);
    EXPECT_NE(queryInterfaceAs<NNetScannerServiceSSH>(NNetScannerService::create(1, 22, false).get()), nullptr);
    EXPECT_NE(queryInterfaceAs<NNetScannerServiceARD>(NNetScannerService::create(3, 3283, false).get()), nullptr);
    EXPECT_NE(queryInterfaceAs<NNetScannerServiceAMT>(NNetScannerService::create(4, 16992, false).get()), nullptr);
    NSmartPtr<NNetScannerService> rdp = NNetScannerService::create(2, 3389, true);
    EXPECT_EQ(utf8(rdp->description()), "[NNetScannerService  proto 2 valid 1]");
    auto version = NNetScannerService::create(0, 5900, true, 3, 8);
    EXPECT_EQ(utf8(version->description()), "[NNetScannerServiceRFB 3.8  valid 1]");
    EXPECT_EQ(version->state(), NNetScannerService::kStateNew);
}

// An RFB banner is 12 bytes with three digits each for major and minor; for SSH four bytes decide.
// The version numbers are read up to the first character that is no digit, so "00x" gives 0 and is
// still valid, while a major of "xyz" is refused.
TEST(NNetScannerServiceTest, BannersAreRecognised)
{
    struct Case {
        uint32_t protocol;
        std::string banner;
        bool valid;
        uint32_t major;
        uint32_t minor;
    } cases[] = {
        { 0, "RFB 003.008\n", true, 3, 8 },
        { 0, "RFB 003.889\n", true, 3, 889 },
        { 0, "RFB 004.001\n", true, 4, 1 },
        { 0, "RFB 003.00x\n", true, 3, 0 },
        { 0, "RFB xyz.008\n", false, 0, 0 },
        { 0, "SSH-2.0-Open", false, 0, 0 },
        { 0, std::string("RFB \0\0\0.008\n", 12), false, 0, 0 },
        { 1, "SSH-", true, 0, 0 },
        { 1, "SSH_", false, 0, 0 },
        { 1, "RFB ", false, 0, 0 },
    };
    for (const Case& item : cases) {
        NSmartPtr<NNetScannerService> service = NNetScannerService::create(item.protocol, 1, false);
        // The banner is placed straight into the buffer, so parse is tested without a connection
        // and the port number plays no part.
        service->setBuffer(item.banner.data(), item.banner.size());
        EXPECT_EQ(service->parse(), item.valid) << item.banner;
        // For the SSH rows this is null and the version checks are skipped.
        if (auto* rfb = queryInterfaceAs<NNetScannerServiceRFB>(service.get())) {
            EXPECT_EQ(rfb->major(), item.major) << item.banner;
            EXPECT_EQ(rfb->minor(), item.minor) << item.banner;
        }
    }
}

// Validity and state are separate results. The 200 answer and the other server's 401 stay invalid
// in kStateReading, whereas an answer that is not HTTP, or is too long, ends in kStateProbed
// without being valid. A missing version leaves a valid service with an empty version text.
TEST(NNetScannerServiceTest, AMTAnswersAreRecognisedOnlyAs401FromIntel)
{
    // The filler header never ends, so only the limit on the answer's size can stop the reading.
    const std::string huge = "HTTP/1.1 401 Unauthorized\r\nX-Filler: " + std::string(20000, 'a');
    struct Case {
        std::string answer;
        bool valid;
        uint32_t state;
        const char* version;
    } cases[] = {
        { "HTTP/1.1 401 Unauthorized\r\nServer: Intel(R) Active Management Technology 11.8.55\r\n"
          "Content-Length: 0\r\n\r\n",
            true, NNetScannerService::kStateProbed, "11.8.55" },
        { "HTTP/1.1 401 Unauthorized\r\nServer: Intel(R)AMT\r\nContent-Length: 0\r\n\r\n", true,
            NNetScannerService::kStateProbed, "" },
        { "HTTP/1.1 200 OK\r\nServer: Intel(R) Active Management Technology 11.8.55\r\nContent-Length: 0\r\n\r\n",
            false, NNetScannerService::kStateReading, "" },
        { "HTTP/1.1 401 Unauthorized\r\nServer: nginx 1.22\r\nContent-Length: 0\r\n\r\n", false,
            NNetScannerService::kStateReading, "" },
        { "SSH-2.0-OpenSSH\r\n", false, NNetScannerService::kStateProbed, "" },
        { huge, false, NNetScannerService::kStateProbed, "" },
    };
    for (const Case& item : cases) {
        auto service = nMake<NNetScannerServiceAMT>(16992, false);
        service->beginAnswer();
        uint64_t fed = 0;
        // Bytes go in one at a time, as the parser takes them, until it returns false; fed also
        // counts the byte that it refused.
        for (char c : item.answer) {
            ++fed;
            if (!service->feedAnswerByte(static_cast<uint8_t>(c)))
                break;
        }
        EXPECT_EQ(service->isValid(), item.valid) << item.answer.substr(0, 60);
        EXPECT_EQ(service->state(), item.state) << item.answer.substr(0, 60);
        EXPECT_EQ(utf8(service->amtVersion()), item.version);
        // The extra one allows for the byte whose refusal ends the loop. For the huge answer this
        // proves that the parser stops early instead of taking in all 20000 characters.
        EXPECT_LE(fed, NNetScannerServiceAMT::kMaxAnswerBytes + 1);
    }
}

// A loopback listener whose accepted connections the test writes to.
class Listener {
public:
    // Port 0 lets the kernel choose a free port, so tests do not collide with each other or with
    // running servers. The choice is read back with getsockname after the bind.
    Listener()
    {
        m_descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(m_descriptor, 128), 0);
        getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Listener()
    {
        for (int accepted : m_accepted)
            close(accepted);
        close(m_descriptor);
    }
    // Blocks until a connection arrives. The descriptor is also kept in m_accepted, so callers use
    // it but leave closing it to the destructor.
    int accept() { return m_accepted.emplace_back(::accept(m_descriptor, nullptr, nullptr)); }
    uint16_t port() const { return m_port; }

private:
    int m_descriptor = -1;
    uint16_t m_port = 0;
    std::vector<int> m_accepted;
};

// A port that refuses connections: bound once, then closed.
uint16_t closedPort()
{
    // The port number is copied into the return value before the destructor closes the socket.
    Listener probe;
    return probe.port();
}

// Connects a service to the listener and steps it to the end (or the deadline).
void probe(NNetScannerService* service, Listener& listener, const std::string& banner, bool closeAfter, double timeout)
{
    NSmartPtr<NSocket> socket = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
    // The kernel completes the connection from the listen queue, so this returns before accept is
    // called and one thread can play both sides.
    ASSERT_EQ(socket->connectWithTimeout(NSocketEndpoint::createIPv4(htonl(INADDR_LOOPBACK), listener.port()), 5), 0);
    int peer = listener.accept();
    if (!banner.empty()) {
        ASSERT_EQ(write(peer, banner.data(), banner.size()), static_cast<ssize_t>(banner.size()));
    }
    // Only the sending side is shut down: the service reads an end of stream, while the descriptor
    // stays open for the listener to close.
    if (closeAfter)
        shutdown(peer, SHUT_WR);
    service->setSocket(socket);
    // The connection was made above, so the service is put straight into the state that follows
    // connecting.
    service->setState(NNetScannerService::kStateConnected);
    service->setLastActivity(NMonotonicSeconds());
    // This limit is far above the probe timeouts used here and only keeps a stuck probe from
    // hanging the test; the caller then sees a state below kStateProbed.
    const double deadline = NMonotonicSeconds() + 10;
    while (service->state() < NNetScannerService::kStateProbed && NMonotonicSeconds() < deadline) {
        // A false return means no progress for now. Waiting up to 10 ms for data avoids a busy
        // loop, and the result is ignored because the next step is needed either way to notice a
        // timeout.
        if (!service->step(timeout))
            (void)socket->pollReadWithTimeout(0.01);
    }
}

// The buffer length shows how much each probe reads: 12 bytes for RFB and 4 for SSH, even when the
// peer sent more. Eleven bytes of an RFB banner leave the probe waiting until its 0.2 seconds are
// over.
TEST(NNetScannerServiceTest, ProbesOverLoopbackEndAsTheirPeersAnswer)
{
    struct Case {
        const char* what;
        uint32_t protocol;
        std::string banner;
        bool closeAfter;
        bool valid;
        size_t bufferLength;
    } cases[] = {
        { "RFB 3.8 server", 0, "RFB 003.008\n", false, true, 12 },
        { "RFB server stops after 11 bytes", 0, "RFB 003.008", false, false, 11 },
        { "SSH server: four bytes read, no more", 1, "SSH-2.0-OpenSSH_9.2\r\n", false, true, 4 },
        { "peer closes at once", 0, "", true, false, 0 },
        { "peer that never speaks", 1, "", false, false, 0 },
    };
    // One listener serves all cases, since each call of probe accepts exactly the connection that
    // it has just made.
    Listener listener;
    for (const Case& item : cases) {
        NSmartPtr<NNetScannerService> service = NNetScannerService::create(item.protocol, listener.port(), false);
        probe(service, listener, item.banner, item.closeAfter, 0.2);
        EXPECT_EQ(service->state(), NNetScannerService::kStateProbed) << item.what;
        EXPECT_EQ(service->isValid(), item.valid) << item.what;
        EXPECT_EQ(service->buffer().size(), item.bufferLength) << item.what;
    }
}

// No socket is set, so the step cannot depend on any data: for this protocol an accepted
// connection is proof enough. The false return here means that nothing is left to do, not that the
// probe failed.
TEST(NNetScannerServiceTest, RDPIsValidAtTheFirstStepWithoutReading)
{
    NSmartPtr<NNetScannerService> service = NNetScannerService::create(2, 3389, false);
    service->setState(NNetScannerService::kStateConnected);
    EXPECT_FALSE(service->step(5));
    EXPECT_TRUE(service->isValid());
    EXPECT_EQ(service->state(), NNetScannerService::kStateProbed);
}

// Collects the scanners' reports on their threads.
class Collector final : public NObject {
public:
    void found(NNetScannerIPRange*, NNetScannerServer* host)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        NSmartPtr<NMutableArray> services = host->services();
        for (uint64_t i = 0; i < services->count(); ++i) {
            auto* service = queryInterfaceAs<NNetScannerService>(services->rawObjectAtIndex(i));
            // Services that are unfinished or invalid are left out of the reports, but the host is
            // still counted below, even if it has no services at all.
            if (service->state() == NNetScannerService::kStateProbed && service->isValid())
                m_reports.push_back(utf8(host->hostText()) + ":" + std::to_string(service->port()));
        }
        ++m_found;
    }
    void finished(NNetScannerIPRange*)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag is set under the mutex before the notification, so a waiter cannot check it,
        // miss the change and then sleep on.
        m_finished = true;
        m_condition.notify_all();
    }
    bool waitFinished(double seconds)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers both spurious wakeups and a scan that finished before the wait
        // began. The result is false when the time runs out first.
        return m_condition.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_finished; });
    }
    std::vector<std::string> reports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy made under the lock, so the caller can sort it while the original stays
        // untouched.
        return m_reports;
    }
    int found()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_found;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_finished = false;
    int m_found = 0;
    std::vector<std::string> m_reports;
};

// Builds a host whose services are pairs of protocol and port, in that order, each created as not
// yet valid. An empty list gives a host that can only be pinged.
NSmartPtr<NNetScannerServer> loopbackHost(
    const char* address, std::initializer_list<std::pair<uint32_t, uint16_t>> services)
{
    auto host = nMake<NNetScannerServer>(NString::stringWithUTF8String(address).get());
    host->setResolving(false);
    for (const auto& [protocol, port] : services)
        host->addService(NNetScannerService::create(protocol, port, false));
    return host;
}

// Checks the socket as well as the state, so a service that is marked closed but still holds its
// connection fails too. The printed pair is the host's index and the service's index.
void expectAllClosed(NArray* hosts)
{
    for (uint64_t i = 0; i < hosts->count(); ++i) {
        NSmartPtr<NMutableArray> services = queryInterfaceAs<NNetScannerServer>(hosts->rawObjectAtIndex(i))->services();
        for (uint64_t j = 0; j < services->count(); ++j) {
            auto* service = queryInterfaceAs<NNetScannerService>(services->rawObjectAtIndex(j));
            EXPECT_EQ(service->state(), NNetScannerService::kStateClosed) << i << " " << j;
            EXPECT_EQ(service->socket(), nullptr);
        }
    }
}

// One host carries five services, of which two should be reported: RFB on the port that sends a
// banner and RDP on the silent port. RFB on the silent port times out, RDP on the refused port
// cannot connect, and SSH gets an RFB banner.
TEST(NNetScannerPortTest, ReportsValidServicesAndClosesEveryOther)
{
    Listener vnc;
    Listener silent;
    const uint16_t refused = closedPort();
    auto scanner = nMake<NNetScannerPort>(false);
    // Nobody writes on the silent port, so this timeout decides how long the RFB probe there
    // lasts.
    scanner->setTimeout(0.3);
    auto collector = nMake<Collector>();
    scanner->onServerFound.add(collector.get(), &Collector::found);
    scanner->onFinished.add(collector.get(), &Collector::finished);
    NSmartPtr<NArray> hosts = NArray::arrayWithObject(loopbackHost("127.0.0.1",
        { { 0, vnc.port() }, { 0, silent.port() }, { 2, refused }, { 2, silent.port() }, { 1, vnc.port() } }));
    scanner->setServers(hosts);
    scanner->start();
    // The RFB peer speaks once the scanner's connection is accepted.
    int peer = vnc.accept();
    ASSERT_EQ(write(peer, "RFB 003.008\n", 12), 12);
    int second = vnc.accept();
    ASSERT_EQ(write(second, "RFB 003.008\n", 12), 12);
    ASSERT_TRUE(collector->waitFinished(20));
    scanner->stop();
    std::vector<std::string> reports = collector->reports();
    // Reports arrive in the order in which probes end, and the ports are chosen by the kernel, so
    // both lists are sorted before they are compared.
    std::sort(reports.begin(), reports.end());
    std::vector<std::string> expected
        = { "127.0.0.1:" + std::to_string(vnc.port()), "127.0.0.1:" + std::to_string(silent.port()) };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reports, expected); // the RFB banner and the RDP port that accepted; not the SSH probe of a VNC port
    expectAllClosed(hosts);
    scanner->onServerFound.removeTarget(collector.get());
    scanner->onFinished.removeTarget(collector.get());
}

// 25 hosts with 4 ports each give 100 SSH probes of peers that never speak, so each one holds its
// place until the timeout. Ten at a time, that is ten rounds of 0.2 seconds, about 2 seconds in
// all.
TEST(NNetScannerPortTest, NeverMoreThanTenInProgress)
{
    std::vector<Listener> listeners(4);
    NSmartPtr<NMutableArray> hosts = NMutableArray::array();
    for (int i = 1; i <= 25; ++i) {
        std::string address = "127.0.0." + std::to_string(i);
        hosts->addObject(loopbackHost(address.c_str(), {}));
    }
    // Listeners bound to 127.0.0.1 only: the other hosts refuse, so bind the silent ones to every loopback address.
    std::vector<int> wildcard;
    std::vector<uint16_t> ports;
    for (int i = 0; i < 4; ++i) {
        int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address is the wildcard and the zero port lets the kernel choose.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Nothing accepts these connections, so they stay in the queue; each port gets 25, one for
        // every host, well below the requested 256.
        ASSERT_EQ(listen(descriptor, 256), 0);
        getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
        wildcard.push_back(descriptor);
        ports.push_back(ntohs(address.sin_port));
    }
    for (uint64_t i = 0; i < hosts->count(); ++i)
        for (uint16_t port : ports)
            queryInterfaceAs<NNetScannerServer>(hosts->rawObjectAtIndex(i))
                ->addService(NNetScannerService::create(1, port, false));
    auto scanner = nMake<NNetScannerPort>(false);
    scanner->setTimeout(0.2);
    auto collector = nMake<Collector>();
    scanner->onFinished.add(collector.get(), &Collector::finished);
    scanner->setServers(hosts);
    scanner->start();
    EXPECT_TRUE(collector->waitFinished(60));
    scanner->stop();
    // Equality checks both directions: the limit is never passed, and the scanner really does use
    // all of it rather than probing one service after another.
    EXPECT_EQ(scanner->maxInProgress(), NNetScannerPort::kMaxConnections);
    expectAllClosed(hosts);
    // The peers stay open until the scan is over, since closing them earlier would end probes
    // before their timeout.
    for (int descriptor : wildcard)
        close(descriptor);
    scanner->onFinished.removeTarget(collector.get());
}

// With true the scanner probes only hosts that have answered a ping and does not finish until
// setDiscoveryDone is called. The other port tests pass false and need neither.
TEST(NNetScannerPortTest, OnlyAliveHostsAreProbedAndTheScanWaitsForDiscovery)
{
    Listener listener;
    auto alive = loopbackHost("127.0.0.1", { { 2, listener.port() } });
    auto silent = loopbackHost("127.0.0.2", { { 2, listener.port() } });
    // Set before the start, so the host counts as alive from the beginning.
    alive->setPingReplied(true);
    auto scanner = nMake<NNetScannerPort>(true);
    auto collector = nMake<Collector>();
    scanner->onServerFound.add(collector.get(), &Collector::found);
    scanner->onFinished.add(collector.get(), &Collector::finished);
    NSmartPtr<NArray> hosts = NArray::arrayWithObjects2(alive, silent);
    scanner->setServers(hosts);
    scanner->start();
    // The only alive host needs little time on loopback, yet the scan must stay open, because
    // discovery could still bring further hosts.
    EXPECT_FALSE(collector->waitFinished(0.3));
    scanner->setDiscoveryDone();
    EXPECT_TRUE(collector->waitFinished(20));
    scanner->stop();
    EXPECT_EQ(collector->reports(), std::vector<std::string> { "127.0.0.1:" + std::to_string(listener.port()) });
    EXPECT_EQ(queryInterfaceAs<NNetScannerService>(silent->services()->rawObjectAtIndex(0))->state(),
        NNetScannerService::kStateNew);
    scanner->onServerFound.removeTarget(collector.get());
    scanner->onFinished.removeTarget(collector.get());
}

TEST(NNetScannerICMPTest, EmptyListFinishesAtOnceAndLoopbackAnswersOnce)
{
    NSmartPtr<NNetScannerICMP> scanner = NNetScannerICMP::create();
    ASSERT_TRUE(scanner);
    // Ping sockets and raw sockets depend on the system's settings and privileges, so their
    // absence skips the test instead of failing it.
    if (!scanner->isAvailable())
        GTEST_SKIP() << "neither a ping socket nor a raw socket here";
    auto collector = nMake<Collector>();
    scanner->onServerFound.add(collector.get(), &Collector::found);
    scanner->onFinished.add(collector.get(), &Collector::finished);
    // No servers have been set yet, so the scan has to finish without sending or waiting for
    // anything.
    scanner->start();
    EXPECT_TRUE(collector->waitFinished(5));
    scanner->stop();

    // The first collector's finished flag is already set and would end the next wait at once. It
    // stays registered and hears the second scan too, but only the new one is checked.
    auto second = nMake<Collector>();
    scanner->onServerFound.add(second.get(), &Collector::found);
    scanner->onFinished.add(second.get(), &Collector::finished);
    auto host = loopbackHost("127.0.0.1", {});
    // The same scanner is used again: after stop it takes a new list and can be started once more.
    scanner->setServers(NArray::arrayWithObject(host));
    scanner->start();
    EXPECT_TRUE(second->waitFinished(10));
    scanner->stop();
    // One report and one attempt mean that the first reply settled the host, with no repeated
    // request and no second report.
    EXPECT_EQ(second->found(), 1);
    EXPECT_TRUE(host->pingReplied());
    EXPECT_EQ(host->pingAttempts(), 1u);
    // Two collectors are registered by now, so both events are emptied at once.
    scanner->onServerFound.removeAll();
    scanner->onFinished.removeAll();
}

} // namespace
