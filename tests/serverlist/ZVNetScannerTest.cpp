// The scanner model: records from found hosts, the throttle, the factory and titles, and the
// nearby-computers scanner's engines, settings, forms, validation, texts and entries. Interfaces,
// Bonjour and the application settings are fakes registered ahead of the real ones.
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NRunLoop.h"
#include "serverlist/netscan/NNetScannerSubnet.h"
#include "serverlist/scanners/ZVNetScannerLocal.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVGlobalPolicy.h"

namespace {

// Anything that yields no NString, and a string without bytes, becomes "(null)", so an expectation
// can spell a missing value as plain text. An empty NString still gives "", which keeps "empty"
// and "absent" apart in the tables below.
std::string text(const NObject* object)
{
    auto* string = queryInterfaceAs<NString>(object);
    const char* bytes = string ? string->UTF8String() : nullptr;
    return bytes ? bytes : "(null)";
}

// The parameter is a std::string, so a null char pointer must not reach this function: building a
// std::string from null is undefined. Callers with optional text test the pointer first.
NSmartPtr<NString> str(const std::string& value)
{
    return NString::stringWithUTF8String(value.c_str());
}

// The interfaces the fake list answers; active ones only, as interfaces(false) gives.
NSmartPtr<NMutableArray>& fakeInterfaces()
{
    // Built on first use and shared by the whole process. The function returns a reference, so a
    // test can swap the list by assigning to the call, as SetUp does, and fakes that already exist
    // see the new one at their next query.
    static NSmartPtr<NMutableArray> list = NMutableArray::array();
    return list;
}

// A null friendly name, address or netmask leaves its key out of the dictionary instead of storing
// an empty value. That is how tests describe an interface without IPv4, such as "v6only". The name
// itself is required.
void addInterface(const char* name, const char* friendly, const char* address, const char* netmask)
{
    auto iface = NMutableDictionary::dictionary();
    iface->setObject(str(name), NNetIfaceList::keyName());
    if (friendly)
        iface->setObject(str(friendly), NNetIfaceList::keyFriendlyName());
    if (address)
        iface->setObject(NSocketAddress::addressWithString(str(address)), NNetIfaceList::keyAddress());
    if (netmask)
        iface->setObject(NSocketAddress::addressWithString(str(netmask)), NNetIfaceList::keyNetmask());
    fakeInterfaces()->addObject(iface);
}

class FakeIfaceList final : public NNetIfaceList {
    N_CLASS_NAME(FakeIfaceList)
public:
    N_QUERY_INTERFACE(NNetIfaceList)
    NSmartPtr<NMutableArray> interfaces(bool) override
    {
        // A new array is built for each query, so a caller that adds or removes entries does not
        // change what the next query sees.
        return NMutableArray::arrayWithArray(fakeInterfaces()).as<NMutableArray>();
    }
};

class FakeBonjour final : public NNetScannerBonjour {
    N_CLASS_NAME(FakeBonjour)
public:
    N_QUERY_INTERFACE(NNetScannerBonjour)
    bool isAvailable() override { return true; }
    void start() override { m_scanning = true; }
    bool isScanning() override { return m_scanning; }
    void stop() override { m_scanning = false; }
    int32_t setServiceTypes(NArray* types) override
    {
        // The list is kept so that types() can show which services the scanner asked to browse,
        // and in what order.
        m_serviceTypes = types;
        return 0;
    }
    NArray* types() const { return m_serviceTypes; }
    bool m_scanning = false;
};

class MemorySettings final : public NAppSettings {
    N_CLASS_NAME(MemorySettings)
public:
    N_QUERY_INTERFACE(NAppSettings)
    NSmartPtr<NObject> objectForKey(const NString* key) override { return m_values->objectForKey(key); }
    void setObjectForKey(NObject* value, const NString* key) override
    {
        // The override receives a const key while the dictionary's setter takes a non-const one,
        // hence the cast.
        m_values->setObject(value, const_cast<NString*>(key));
    }
    void removeObjectForKey(const NString* key) override { m_values->removeObjectForKey(key); }
    int32_t synchronize() override
    {
        // Counting the calls lets a test prove that a change was written through at once. The
        // use-LAN test expects exactly 1 after one setValueForKey.
        ++m_synchronized;
        return 0;
    }
    NSmartPtr<NMutableDictionary> m_values = NMutableDictionary::dictionary();
    int m_synchronized = 0;
};

// An engine the test drives by hand.
class FakeEngine final : public NNetScanner {
    N_CLASS_NAME(FakeEngine)
public:
    N_QUERY_INTERFACE(NNetScanner)
    bool isAvailable() override { return true; }
    void start() override
    {
        // Starting fires no event. Whatever a Receiver records therefore comes from the scanner
        // itself or from a test that invokes the engine's events by hand.
        m_scanning = true;
        ++m_starts;
    }
    bool isScanning() override { return m_scanning; }
    void stop() override
    {
        m_scanning = false;
        ++m_stops;
    }
    // Just counts. m_scanning stays as it was, so an engine that was restarted but never started
    // still reports that it is not scanning.
    void restart() override { ++m_restarts; }
    bool m_scanning = false;
    int m_starts = 0;
    int m_stops = 0;
    int m_restarts = 0;
};

// A nearby scanner whose engine is a FakeEngine.
class FakeEngineScanner final : public ZVNetScannerLocal {
    N_CLASS_NAME(FakeEngineScanner)
public:
    N_QUERY_INTERFACE(ZVNetScannerLocal)
    explicit FakeEngineScanner(const char* type)
        : ZVNetScannerLocal(NDictionary::dictionaryWithObject(str(type), NSTR("kNetScannerType")), nullptr, nullptr)
    {
    }
    void rebuildEngine() override
    {
        // Every rebuild installs a brand new engine whose counters begin at 0. Counts read after a
        // rebuild belong to the new engine alone, and a pointer taken earlier refers to the old
        // one.
        ++m_rebuilds;
        setEngine(nMake<FakeEngine>());
    }
    // Returns a raw pointer to the current engine without owning it. Call it again after a
    // rebuild; before the first start there is no engine to return.
    FakeEngine* fake() const { return queryInterfaceAs<FakeEngine>(engine()); }
    int m_rebuilds = 0;
};

// Records what a scanner fires, in order.
class Receiver final : public NObject {
    N_CLASS_NAME(Receiver)
public:
    N_QUERY_INTERFACE(NObject)
    void attach(ZVNetScanner* scanner)
    {
        // Until this has run the scanner has no receivers. The throttle test relies on that state
        // before it attaches one.
        scanner->onStarted.add(this, &Receiver::started);
        scanner->onServersFound.add(this, &Receiver::found);
        scanner->onFinished.add(this, &Receiver::finished);
    }
    void started(ZVNetScanner*) { record("started"); }
    void found(ZVNetScanner*, NArray* records)
    {
        lists.push_back(records);
        // The list size becomes part of the event name, so one vector comparison checks both order
        // and content: a list of three records is logged as "found3".
        record("found" + std::to_string(records->count()));
    }
    void finished(ZVNetScanner*) { record("finished"); }
    void record(const std::string& event)
    {
        events.push_back(event);
        // Once false it stays false, so a single event on a wrong thread is enough to fail the
        // check at the end of a test.
        threadsOk = threadsOk && NMainThreadDispatcher::isMainThread();
    }
    std::vector<std::string> events;
    std::vector<NSmartPtr<NArray>> lists;
    bool threadsOk = true;
};

// Gives each test an empty interface list and fresh in-memory settings. The class registrations
// are made once for the suite and are not undone, while the settings singleton and the policy
// switches are put back after each test.
class ScannerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto registry = NClassFactory::shared();
        registry->registerClass(
            FakeIfaceList::kClassName, NNetIfaceList::kClassName, []() -> NObject* { return new FakeIfaceList; }, -10);
        registry->registerClass(
            FakeBonjour::kClassName, NNetScannerBonjour::kClassName, []() -> NObject* { return new FakeBonjour; }, -10);
    }
    void SetUp() override
    {
        fakeInterfaces() = NMutableArray::array();
        m_settings = nMake<MemorySettings>();
        // The settings object is installed as the singleton before any scanner is created, so a
        // value stored by one test cannot show up in the next. The member keeps it reachable for
        // direct inspection.
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NAppSettings::kClassName, m_settings);
    }
    void TearDown() override
    {
        // TearDown also runs after a fatal assertion, so the process-wide singleton and policy are
        // restored even when a test stops halfway. Without this, the union test, which forbids
        // Bonjour and the agent features, would change the results of later tests.
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NAppSettings::kClassName, nullptr);
        ZVGlobalPolicy::instance()->setBonjourDiscoveryAllowed(true);
        ZVGlobalPolicy::instance()->setAgentFeaturesAllowed(true);
    }
    // Goes through the real factory, so the scanner gets its defaults and uid the normal way.
    // Unknown types work here too, but the stored type does not: the factory returns null for it.
    static NSmartPtr<ZVNetScannerLocal> local(const char* type)
    {
        return ZVNetScanner::createWithType(str(type), nullptr).as<ZVNetScannerLocal>();
    }
    NSmartPtr<MemorySettings> m_settings;
};

// ----- records from found hosts -----

NSmartPtr<NNetScannerService> service(uint32_t protocol, int64_t port, bool valid = true, uint32_t major = 0,
    uint32_t minor = 0, NDictionary* txt = nullptr, const char* instance = nullptr)
{
    // The cases below show what the protocol numbers lead to: 0 gives a VNC connection, 1 SSH, 2
    // RDP, 5 and 6 ZVP, and 7 ZVP over UDP. 3 and 4 give no connection.
    NSmartPtr<NNetScannerService> result = NNetScannerService::create(protocol, port, valid, major, minor);
    // The TXT record and the instance name are set just when given, because their absence matters.
    // In the cases below a record counts as announced exactly where an instance name was passed,
    // and that name then becomes the record's name.
    if (txt)
        result->setTxtRecord(txt);
    if (instance)
        result->setServiceName(str(instance));
    return result;
}

NSmartPtr<NDictionary> txtOf(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    auto txt = NMutableDictionary::dictionary();
    for (auto& [key, value] : pairs)
        txt->setObject(str(value), str(key));
    return txt;
}

// Flattens the connections into one line in record order, so a table row can state them as text.
// VNC on 5900 with version 3.8 reads "VNC:5900/3.8", and a record without connections gives an
// empty string.
std::string connectionsOf(const ZVServerInfo* record)
{
    std::string out;
    NMutableArray* connections = record->connections();
    for (uint64_t i = 0; i < connections->count(); ++i) {
        auto* c = queryInterfaceAs<ZVServerInfoConnection>(connections->rawObjectAtIndex(i));
        if (!out.empty())
            out += " ";
        // The 14 characters dropped are the prefix "connectionType", so "connectionTypeRDP"
        // becomes "RDP". A type shorter than that, including the "(null)" of a missing one, would
        // make substr throw.
        out.append(text(c->connectionType()).substr(14)).append(":").append(std::to_string(c->port()));
        // A major version of 0 means that no RFB version is known, so the suffix is left out, as
        // with RDP and SSH.
        if (c->rfbMajor() != 0)
            out.append("/").append(std::to_string(c->rfbMajor())).append(".").append(std::to_string(c->rfbMinor()));
        if (!c->announcedOverTCP())
            out += "/udp";
    }
    return out;
}

TEST_F(ScannerTest, RecordsFollowTheHostRules)
{
    // The host is held as a function, not as an object, so it is built when its own case runs and
    // a problem in building it is reported under that case's label.
    struct Case {
        const char* label;
        std::function<NSmartPtr<NNetScannerServer>()> host;
        std::string name, hostText, connections, os;
        bool announced, zvp, zvpFT, online;
    };
    const Case cases[] = {
        { "address only with RFB 3.8",
            [] {
                // With neither an instance name nor a NetBIOS name, both the record's name and its
                // host fall back to the address text, which is not cut at its first dot.
                auto h = nMake<NNetScannerServer>(NSocketAddress::addressWithString(NSTR("192.168.1.7")));
                h->addService(service(0, 5900, true, 3, 8));
                h->setOnline(true);
                return h;
            },
            "192.168.1.7", "192.168.1.7", "VNC:5900/3.8", "(null)", false, false, false, true },
        { "name cut at the first dot", [] { return nMake<NNetScannerServer>(NSTR("studio.local")); }, "studio",
            "studio.local", "", "(null)", false, false, false, false },
        { "leading dot kept whole", [] { return nMake<NNetScannerServer>(NSTR(".hidden.lan")); }, ".hidden.lan",
            ".hidden.lan", "", "(null)", false, false, false, false },
        { "NetBIOS name before host text",
            [] {
                auto h = nMake<NNetScannerServer>(NSTR("10.0.0.9"));
                h->setNetbiosName(NSTR("PEERONE"));
                // RDP is added before SSH although its protocol number is higher. The expected
                // text has the same order, so the record does not sort by protocol number.
                h->addService(service(2, 3389));
                h->addService(service(1, 22));
                return h;
            },
            "PEERONE", "10.0.0.9", "RDP:3389 SSH:22", "(null)", false, false, false, false },
        { "own protocol over TCP and UDP",
            [] {
                auto h = nMake<NNetScannerServer>(NSTR("mac.local"));
                // The UDP service is added first on purpose. The record must still end up with the
                // TCP connection alone, which shows that TCP replaces UDP and does not win just by
                // coming first.
                h->addService(service(7, 5502, true, 0, 0, txtOf({ { "os", "macos" } }), "Studio"));
                h->addService(service(6, 5501, true, 0, 0, txtOf({ { "os", "macos" } }), "Studio"));
                return h;
            },
            "Studio", "mac.local", "ZVP:5501", "macos", true, false, false, false },
        { "own protocol over UDP only",
            [] {
                auto h = nMake<NNetScannerServer>(NSTR("mac.local"));
                h->addService(service(7, 5502));
                return h;
            },
            "mac", "mac.local", "ZVP:5502/udp", "(null)", false, false, false, false },
        { "UDP port 0 adds nothing",
            [] {
                auto h = nMake<NNetScannerServer>(NSTR("mac.local"));
                // Port 0 gives no usable UDP endpoint, so the host still gets a record but its
                // connection list stays empty.
                h->addService(service(7, 0));
                return h;
            },
            "mac", "mac.local", "", "(null)", false, false, false, false },
        { "agent with zvp and no zvp_ft",
            [] {
                auto h = nMake<NNetScannerServer>(NSTR("pc.local"));
                // The two flags are read separately: "zvp" is present and turns on availability,
                // while the missing "zvp_ft" leaves file transfer off.
                h->addService(service(5, 7000, true, 0, 0, txtOf({ { "zvp", "1" }, { "os", "windows" } }), "PC"));
                return h;
            },
            "PC", "pc.local", "ZVP:7000", "windows", true, true, false, false },
        { "agent without a TXT record",
            [] {
                auto h = nMake<NNetScannerServer>(NSTR("pc.local"));
                // The connection does not depend on the TXT record. Without one the host keeps its
                // port 7000 entry, while the flags stay false and the system stays unknown.
                h->addService(service(5, 7000));
                return h;
            },
            "pc", "pc.local", "ZVP:7000", "(null)", false, false, false, false },
        { "a later own service without os clears it",
            [] {
                auto h = nMake<NNetScannerServer>(NSTR("pc.local"));
                // The first service sets the system to "linux", and the second has a TXT record
                // without "os", which resets it to null. The last TXT record decides, with no
                // merging. The second one also shows that file transfer can be on while "zvp" is
                // off.
                h->addService(service(6, 5501, true, 0, 0, txtOf({ { "os", "linux" } })));
                h->addService(service(5, 7000, true, 0, 0, txtOf({ { "zvp_ft", "1" } })));
                return h;
            },
            "pc", "pc.local", "ZVP:5501 ZVP:7000", "(null)", false, false, true, false },
        { "invalid services contribute nothing",
            [] {
                auto h = nMake<NNetScannerServer>(NSTR("x.lan"));
                // Both of these services are marked invalid though they carry a version, a system
                // and a flag. If validity were ignored, the row would show two connections,
                // "linux" and a true flag.
                h->addService(service(0, 5900, false, 3, 8));
                h->addService(service(5, 7000, false, 0, 0, txtOf({ { "os", "linux" }, { "zvp", "1" } })));
                // These two are valid, unlike the pair above. They add nothing because their
                // protocols have no connection type in a record.
                h->addService(service(3, 3283));
                h->addService(service(4, 16992));
                return h;
            },
            "x", "x.lan", "", "(null)", false, false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // One host always goes in alone, so exactly one record must come out, even for hosts that
        // end up without any connection. The fatal assertion below guards the access to index 0.
        NSmartPtr<NMutableArray> records = ZVNetScanner::recordsFromHosts(NArray::arrayWithObject(c.host()));
        ASSERT_EQ(records->count(), 1u);
        auto* record = queryInterfaceAs<ZVServerInfo>(records->rawObjectAtIndex(0));
        EXPECT_EQ(text(record->name()), c.name);
        EXPECT_EQ(text(record->host()), c.hostText);
        EXPECT_EQ(connectionsOf(record), c.connections);
        EXPECT_EQ(text(record->os()), c.os);
        EXPECT_EQ(record->announced(), c.announced);
        EXPECT_EQ(record->zvpAvailable(), c.zvp);
        EXPECT_EQ(record->zvpFileTransfer(), c.zvpFT);
        EXPECT_EQ(record->reachable(), c.online);
    }
}

// ----- the throttle, with a stepped clock -----

TEST_F(ScannerTest, ThrottleDeliversOnceASecondAndTheNewestListLater)
{
    // The engine handlers are called directly with a null engine, so no real scan runs and the
    // test decides both the moment and the content of every list.
    auto scanner = local("kNetScannerTypeNetworkAddress");
    double t = 100.0;
    // The lambda captures t by reference, so assigning to t is all it takes to move the scanner's
    // clock.
    scanner->setClock([&] { return t; });
    // Lists are told apart by their length, so each step below uses a count that identifies it in
    // the events.
    auto hosts = [](int count) {
        auto list = NMutableArray::array();
        for (int i = 0; i < count; ++i)
            list->addObject(nMake<NNetScannerServer>(str(std::string("h").append(std::to_string(i)))));
        return list;
    };

    // No receivers: nothing is built and nothing changes.
    scanner->handleEngineServers(nullptr, hosts(1));
    // The last flush stays at 0 because an undelivered list must not start the one-second wait.
    // The next list, at 100.0, is therefore far past the limit and is delivered at once.
    EXPECT_EQ(scanner->lastFlush(), 0);
    EXPECT_EQ(scanner->pending(), nullptr);
    EXPECT_EQ(scanner->flushTimer(), nullptr);

    auto receiver = nMake<Receiver>();
    receiver->attach(scanner);
    scanner->handleEngineServers(nullptr, hosts(1));
    EXPECT_EQ(receiver->events, std::vector<std::string>({ "found1" }));
    EXPECT_EQ(scanner->lastFlush(), 100.0);

    // 0.3 s after the delivery at 100.0 is inside the second, so the list is parked and a timer is
    // set instead of an event being fired.
    t = 100.3;
    scanner->handleEngineServers(nullptr, hosts(2));
    EXPECT_EQ(receiver->events.size(), 1u);
    ASSERT_NE(scanner->pending(), nullptr);
    // Holding a reference keeps the first timer alive after the scanner drops it. A new timer then
    // cannot land at the same address, so the pointer comparison further down is reliable.
    NSmartPtr<NTimer> first = scanner->flushTimer();
    ASSERT_NE(first, nullptr);

    t = 100.8; // replaces the pending list and the timer
    scanner->handleEngineServers(nullptr, hosts(3));
    EXPECT_NE(scanner->flushTimer(), first.get());
    EXPECT_EQ(scanner->pending()->count(), 3u);

    t = 101.8;
    // Called by hand in place of the timer. The two-host list from 100.3 was overwritten at 100.8,
    // so "found2" never appears, and the flush time moves to 101.8.
    scanner->flushPending();
    EXPECT_EQ(receiver->events, std::vector<std::string>({ "found1", "found3" }));
    EXPECT_EQ(scanner->lastFlush(), 101.8);
    EXPECT_EQ(scanner->pending(), nullptr);

    // Exactly 1.0 s later still defers; just over delivers at once.
    t = 102.8;
    // 101.8 and 102.8 lie in the same power-of-two range and round alike, so their difference is
    // exactly 1.0. That makes this a true boundary check: the limit has to be exceeded, not just
    // reached. Other numbers could round to either side.
    scanner->handleEngineServers(nullptr, hosts(4));
    EXPECT_EQ(receiver->events.size(), 2u);
    t = 102.81;
    // 1.01 s have passed, so this list goes out directly. The four-host list that was waiting is
    // older and must be dropped, which is why nothing is pending afterwards and "found4" is never
    // recorded.
    scanner->handleEngineServers(nullptr, hosts(5));
    EXPECT_EQ(receiver->events.back(), "found5");
    EXPECT_EQ(scanner->pending(), nullptr);

    // A finish delivers what waits, then reports the end; the started event resets the clock.
    t = 103.0;
    // 103.0 is just 0.19 s after the last delivery, so this list waits. The finish must flush it
    // before reporting the end, or receivers would see "finished" and then one more list, or lose
    // the final result.
    scanner->handleEngineServers(nullptr, hosts(6));
    scanner->handleEngineFinished(nullptr);
    EXPECT_EQ(receiver->events, std::vector<std::string>({ "found1", "found3", "found5", "found6", "finished" }));
    t = 200.0;
    // The last delivery was long ago, yet the list at 200.5 is deferred because the start moved
    // the reference time to 200.0. A new scan thus gets a full second to collect before its first
    // list is shown.
    scanner->handleEngineStarted(nullptr);
    EXPECT_EQ(scanner->lastFlush(), 200.0);
    t = 200.5;
    scanner->handleEngineServers(nullptr, hosts(1));
    EXPECT_EQ(receiver->events.back(), "started");
    // stop drops the pending list; a later flush has nothing to deliver.
    scanner->stop();
    scanner->flushPending();
    EXPECT_EQ(receiver->events.back(), "started");
}

// Runs the main loop in short slices until the condition holds or the time is up. The condition is
// tested before the deadline, so one that is already true returns at once without running the
// loop. Call it on the main thread; the timeout can be overrun by about one slice.
bool runMainLoopUntil(const std::function<bool()>& condition, double seconds)
{
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // A short slice lets a condition that became true during the run be noticed soon, and the
        // loop blocks while waiting instead of spinning.
        loop->runForInterval(0.05);
    }
    return true;
}

// Events fired on an engine thread reach the receivers on the main thread, in order, and the
// deferred list comes from the real one-second timer.
TEST_F(ScannerTest, EngineThreadEventsArriveOnTheMainThreadInOrder)
{
    ASSERT_NE(NMainThreadLoop::mainRunLoop(), nullptr);
    auto scanner = nMake<FakeEngineScanner>("kNetScannerTypeNetworkAddress");
    auto receiver = nMake<Receiver>();
    receiver->attach(scanner);
    // The fake engine fires nothing on start, so every event recorded later comes from the worker
    // thread below.
    scanner->start();
    NSmartPtr<NNetScanner> engine = scanner->engine();
    ASSERT_NE(engine, nullptr);
    // The engine is captured as a smart pointer by value, so the thread holds its own reference
    // for as long as it runs.
    std::thread worker([engine] {
        engine->onStarted.invokeAll(engine);
        auto list = NMutableArray::array();
        list->addObject(nMake<NNetScannerServer>(NSTR("a.lan")));
        engine->onServersUpdated.invokeAll(engine, list);
        // A second array is made instead of growing the first, because the first may still be
        // queued for the main thread and must keep its single host.
        list = NMutableArray::array();
        list->addObject(nMake<NNetScannerServer>(NSTR("a.lan")));
        list->addObject(nMake<NNetScannerServer>(NSTR("b.lan")));
        engine->onServersUpdated.invokeAll(engine, list);
    });
    worker.join();
    // The worker has ended, but the main loop has not run since. An empty log proves that events
    // are queued for the main thread and not delivered directly on the engine's thread.
    EXPECT_TRUE(receiver->events.empty());
    // Right after the start both lists fall within the second: the newest comes from the timer.
    auto begun = std::chrono::steady_clock::now();
    // The order of handling is: the start sets the clock, the one-host list is parked, the
    // two-host list replaces it, and the timer delivers it about a second later. Waiting for two
    // events covers "started" and that one list.
    ASSERT_TRUE(runMainLoopUntil([&] { return receiver->events.size() >= 2; }, 10));
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_EQ(receiver->events, std::vector<std::string>({ "started", "found2" }));
    // Slightly less than one second is accepted to allow for timer and clock tolerance, while an
    // immediate delivery would still fail.
    EXPECT_GE(waited, 0.9);
    EXPECT_TRUE(receiver->threadsOk);

    // After detach an engine event posted from a thread reaches nobody.
    std::thread late([engine] { engine->onFinished.invokeAll(engine); });
    // The join comes before the detach, so the finish event is already queued when the scanner
    // lets go of its engine. The test covers that late arrival, not an event fired after the
    // detach.
    late.join();
    scanner->detach();
    EXPECT_FALSE(scanner->isScanning());
    // The condition is never true, so this simply runs the loop for 0.2 s to give the queued event
    // its chance. The false result is expected and ignored.
    runMainLoopUntil([] { return false; }, 0.2);
    EXPECT_EQ(receiver->events.size(), 2u);
}

// ----- factory, titles, base operations -----

TEST_F(ScannerTest, FactoryTitlesAndDescription)
{
    const std::pair<const char*, const char*> titles[] = {
        { "kNetScannerTypeStored", "Stored" },
        { "kNetScannerTypeQC", "Tandemo" },
        { "kNetScannerTypeInet", "Orbelia Cloud" },
        { "kNetScannerTypeBonjour", "Bonjour" },
        { "kNetScannerTypeLocalNetwork", "Local Network" },
        { "kNetScannerTypeNetBIOS", "NetBIOS" },
        { "kNetScannerTypeNetworkRange", "Network Range" },
        { "kNetScannerTypeNetworkNetmask", "Network Netmask" },
        { "kNetScannerTypeNetworkAddress", "Network Address" },
        { "kNetScannerTypeUnified", "Nearby Computers" },
        { "kSomethingElse", "kSomethingElse" },
    };
    // The last pair is a key without a title of its own: it comes back unchanged, so a caller
    // always has some text to show.
    for (auto& [key, title] : titles)
        EXPECT_EQ(text(ZVNetScanner::titleForType(str(key))), title) << key;

    auto unified = local("kNetScannerTypeUnified");
    // The nearby scanner has a fixed uid, so two instances compare equal. Other kinds get a
    // generated one when none is passed.
    EXPECT_EQ(text(unified->uid()), "__unifiedScanner__");
    EXPECT_EQ(unified->kind(), 1);
    EXPECT_EQ(text(unified->title()), "Nearby Computers");
    auto bonjour = ZVNetScanner::createBonjour(nullptr);
    EXPECT_EQ(text(bonjour->typeKey()), "kNetScannerTypeBonjour");
    std::string uid = text(bonjour->uid());
    // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters in all. The next check
    // demands upper case by ruling out the letters a to f.
    EXPECT_EQ(uid.size(), 36u);
    EXPECT_EQ(uid.find_first_of("abcdef"), std::string::npos) << uid;

    // Unknown or missing type: a nearby scanner that builds no engine.
    auto unknown = ZVNetScanner::createWithType(NSTR("kMystery"), nullptr);
    ASSERT_NE(unknown, nullptr);
    // Starting must be harmless when the type leads to no engine: the scanner stays without one
    // and reports itself unavailable.
    unknown->start();
    EXPECT_EQ(unknown->engine(), nullptr);
    EXPECT_FALSE(unknown->isAvailable());
    auto untyped = ZVNetScanner::createFromDictionary(NMutableDictionary::dictionary(), nullptr);
    ASSERT_NE(untyped, nullptr);
    EXPECT_EQ(untyped->typeKey(), nullptr);
    EXPECT_EQ(ZVNetScanner::createWithType(NSTR("kNetScannerTypeStored"), nullptr), nullptr);

    // Equality by uid only.
    auto a = nMake<ZVNetScannerLocal>(
        NDictionary::dictionaryWithObject(NSTR("kNetScannerTypeBonjour"), NSTR("kNetScannerType")), nullptr,
        NSTR("U1"));
    auto b = nMake<ZVNetScannerLocal>(
        NDictionary::dictionaryWithObject(NSTR("kNetScannerTypeNetworkRange"), NSTR("kNetScannerType")), nullptr,
        NSTR("U1"));
    // The two scanners differ in type and share just the uid, so this would fail if equality
    // looked at the settings. The copy must keep the uid for the same reason.
    EXPECT_TRUE(a->isEqual(b));
    EXPECT_FALSE(a->isEqual(bonjour));
    EXPECT_TRUE(a->copy()->isEqual(a));

    auto netbios = nMake<ZVNetScannerLocal>(
        NDictionary::dictionaryWithObject(NSTR("kNetScannerTypeNetBIOS"), NSTR("kNetScannerType")), nullptr,
        NSTR("U2"));
    // The description depends on the kind: an interface scanner also names its interface, here
    // still unset, while the Bonjour one gives just its identity.
    EXPECT_EQ(text(netbios->description()), "ZVNetScanner: kNetScannerTypeNetBIOS iface (null) UID U2");
    EXPECT_EQ(text(a->description()), "ZVNetScanner: kNetScannerTypeBonjour UUID U1");
}

TEST_F(ScannerTest, StartRescanAndSettingChangesDriveTheEngine)
{
    auto scanner = nMake<FakeEngineScanner>("kNetScannerTypeNetworkAddress");
    auto receiver = nMake<Receiver>();
    receiver->attach(scanner);
    scanner->start();
    // The first start finds no engine, so it builds one and then starts it. Rebuild and start are
    // counted separately to show that neither happens twice.
    EXPECT_EQ(scanner->m_rebuilds, 1);
    EXPECT_EQ(scanner->fake()->m_starts, 1);
    scanner->start(); // scanning: neither rebuilt nor restarted
    EXPECT_EQ(scanner->m_rebuilds, 1);
    EXPECT_EQ(scanner->fake()->m_starts, 1);
    EXPECT_TRUE(scanner->isScanning());

    // A stored value stops the scan and reports it finished.
    FakeEngine* engine = scanner->fake();
    // Changing a setting stops the running engine but does not build a new one. The rebuild count
    // goes from 1 to 2 only at the rescan below, which is when the new value takes effect.
    scanner->setValueForKey(NSTR("10.0.0.1"), NSTR("kNetScannerSubnetIP"));
    EXPECT_EQ(engine->m_stops, 1);
    // There is no "started" in the log because the fake engine never fires it. The "finished"
    // comes from the scanner itself, so listeners do not go on showing a scan that was stopped.
    EXPECT_EQ(receiver->events, std::vector<std::string>({ "finished" }));

    scanner->rescan();
    EXPECT_EQ(scanner->m_rebuilds, 2);
    // The rescan replaced the engine, so this is the restart count of the new one. It is
    // restarted, not started.
    EXPECT_EQ(scanner->fake()->m_restarts, 1);

    // Rescan without an engine reports an empty scan; a Bonjour rescan does nothing.
    auto unknown = local("kMystery");
    auto r2 = nMake<Receiver>();
    r2->attach(unknown);
    // Without an engine nobody else would report an end, so the scanner itself fires the full
    // sequence with an empty list, and a listener can leave its scanning state.
    unknown->rescan();
    EXPECT_EQ(r2->events, std::vector<std::string>({ "started", "found0", "finished" }));
    auto bonjour = local("kNetScannerTypeBonjour");
    auto r3 = nMake<Receiver>();
    r3->attach(bonjour);
    bonjour->rescan();
    EXPECT_TRUE(r3->events.empty());
    EXPECT_EQ(bonjour->engine(), nullptr);
}

// ----- the engines of each kind -----

TEST_F(ScannerTest, UnifiedUnionTakesPrivateInterfacesAndKeepsItsBonjour)
{
    addInterface("wlan0", "Wi-Fi", "192.168.1.20", "255.255.255.0");
    addInterface("pub0", nullptr, "203.0.113.1", "255.255.255.0");
    addInterface("ll0", nullptr, "169.254.3.4", "255.255.0.0");
    addInterface("v6only", nullptr, nullptr, nullptr);
    addInterface("eth0", "Ethernet", "10.0.0.5", "255.255.0.0");
    auto unified = local("kNetScannerTypeUnified");
    // The LAN sweep is off by default, so it has to be turned on before the rebuild or the union
    // would hold the Bonjour member alone.
    unified->setValueForKey(NNumber::trueNumber(), NSTR("kNetScannerUnifiedUseLAN"));
    unified->rebuildEngine();
    NArray* members = unified->unionMembers();
    ASSERT_NE(members, nullptr);
    // Bonjour comes first, followed by one subnet scanner for each of the two qualifying
    // interfaces.
    ASSERT_EQ(members->count(), 3u);
    auto* bonjour = queryInterfaceAs<FakeBonjour>(members->rawObjectAtIndex(0));
    ASSERT_NE(bonjour, nullptr);
    EXPECT_NE(queryInterfaceAs<NNetScannerSubnet>(members->rawObjectAtIndex(1)), nullptr);
    EXPECT_NE(queryInterfaceAs<NNetScannerSubnet>(members->rawObjectAtIndex(2)), nullptr);
    std::vector<std::string> types;
    for (uint64_t i = 0; i < bonjour->types()->count(); ++i)
        types.push_back(text(bonjour->types()->rawObjectAtIndex(i)));
    EXPECT_EQ(types, std::vector<std::string>({ "_rfb._tcp", "_redarezedizi._tcp", "_omra._tcp", "_omra._udp" }));

    unified->rebuildEngine();
    // The Bonjour member is the same object after a rebuild, compared by address. Replacing it
    // would throw away what it has already discovered.
    EXPECT_EQ(unified->unionMembers()->rawObjectAtIndex(0), bonjour);

    // No qualifying interface: Bonjour and one empty subnet scanner.
    fakeInterfaces() = NMutableArray::array();
    addInterface("pub0", nullptr, "203.0.113.1", "255.255.255.0");
    unified->rebuildEngine();
    // Bonjour plus one subnet scanner, even though no interface qualifies. With the sweep turned
    // on the union keeps a subnet member instead of shrinking to Bonjour.
    ASSERT_EQ(unified->unionMembers()->count(), 2u);
    EXPECT_NE(queryInterfaceAs<NNetScannerSubnet>(unified->unionMembers()->rawObjectAtIndex(1)), nullptr);

    // LAN off: the Bonjour member only; Bonjour forbidden too: no member at all.
    unified->setValueForKey(NNumber::falseNumber(), NSTR("kNetScannerUnifiedUseLAN"));
    unified->rebuildEngine();
    ASSERT_EQ(unified->unionMembers()->count(), 1u);
    // A union with just Bonjour in it offers no refresh, in line with the plain Bonjour scanner
    // below.
    EXPECT_FALSE(unified->canRefresh());
    ZVGlobalPolicy::instance()->setBonjourDiscoveryAllowed(false);
    unified->rebuildEngine();
    // The union still exists and is merely empty. unionMembers() returns a list with a count of 0
    // here, not null.
    EXPECT_EQ(unified->unionMembers()->count(), 0u);

    // Agent features forbidden: the agent type is not browsed.
    ZVGlobalPolicy::instance()->setAgentFeaturesAllowed(false);
    auto plain = local("kNetScannerTypeBonjour");
    plain->rebuildEngine();
    auto* plainBonjour = queryInterfaceAs<FakeBonjour>(plain->engine());
    ASSERT_NE(plainBonjour, nullptr);
    // One type fewer than the four listed above. This scanner is created after the policy change,
    // and Bonjour is still forbidden at this point, yet the plain Bonjour kind builds its engine
    // all the same.
    EXPECT_EQ(plainBonjour->types()->count(), 3u);
    EXPECT_FALSE(plain->canRefresh());
}

TEST_F(ScannerTest, UseLANIsAnApplicationSettingOffUntilTurnedOn)
{
    // A private interface is present, so when no subnet scanner appears below, the setting is the
    // reason and not a lack of networks.
    addInterface("eth0", "Ethernet", "10.0.0.5", "255.255.0.0");
    auto first = local("kNetScannerTypeUnified");
    EXPECT_FALSE(first->boolForKey(NSTR("kNetScannerUnifiedUseLAN")));
    // Untouched, the nearby scanner sweeps no subnet: Bonjour only.
    first->rebuildEngine();
    ASSERT_EQ(first->unionMembers()->count(), 1u);
    EXPECT_NE(queryInterfaceAs<FakeBonjour>(first->unionMembers()->rawObjectAtIndex(0)), nullptr);
    first->setValueForKey(NNumber::trueNumber(), NSTR("kNetScannerUnifiedUseLAN"));
    // The value goes to the application settings and is synchronized once per change. That is why
    // the second scanner, created independently, reads it as true.
    EXPECT_EQ(m_settings->m_synchronized, 1);
    auto second = local("kNetScannerTypeUnified");
    EXPECT_TRUE(second->boolForKey(NSTR("kNetScannerUnifiedUseLAN")));
    // Null removes the stored key instead of writing false, and the next scanner falls back to the
    // default, which is off.
    second->setValueForKey(nullptr, NSTR("kNetScannerUnifiedUseLAN"));
    EXPECT_EQ(m_settings->objectForKey(NSTR("kNetScannerUnifiedUseLAN")), nullptr);
    EXPECT_FALSE(local("kNetScannerTypeUnified")->boolForKey(NSTR("kNetScannerUnifiedUseLAN")));
}

TEST_F(ScannerTest, InterfaceKindsFollowTheirInterface)
{
    addInterface("en0", "Wi-Fi", "192.168.1.20", "255.255.255.0");
    auto scanner = local("kNetScannerTypeNetBIOS");
    EXPECT_FALSE(scanner->isAvailable()); // no interface chosen
    EXPECT_TRUE(scanner->boolForKey(NSTR("kNetScannerSubnetIfaceUnavailable")));
    EXPECT_EQ(text(scanner->emptyStateForm(nullptr, 0)->message()), "The network interface is unavailable.");

    // Setting the interface has side effects: its friendly name is looked up and stored next to
    // it, and the "unavailable" mark is removed, so it reads as null and not as false.
    scanner->setValueForKey(NSTR("en0"), NSTR("kNetScannerSubnetIface"));
    EXPECT_EQ(text(scanner->stringForKey(NSTR("kNetScannerSubnetIfaceFriendlyName"))), "Wi-Fi");
    EXPECT_EQ(scanner->valueForKey(NSTR("kNetScannerSubnetIfaceUnavailable")), nullptr);
    EXPECT_TRUE(scanner->isAvailable());
    // The test has not called rebuildEngine. Choosing the interface and asking for availability
    // are enough for an engine to exist.
    EXPECT_NE(queryInterfaceAs<NNetScannerSubnet>(scanner->engine()), nullptr);
    EXPECT_EQ(text(scanner->subtitle()), "Wi-Fi 192.168.1.20/24");
    EXPECT_EQ(text(scanner->fullTitle()), "NetBIOS - Wi-Fi");
    EXPECT_EQ(text(scanner->emptyStateForm(nullptr, 0)->message()), "No computers were found.");

    // The same name again changes nothing, even a friendly name set by hand.
    scanner->setValueForKey(NSTR("Mine"), NSTR("kNetScannerSubnetIfaceFriendlyName"));
    // Storing the same interface again must not look up the friendly name a second time, or "Mine"
    // would be overwritten with "Wi-Fi".
    scanner->setValueForKey(NSTR("en0"), NSTR("kNetScannerSubnetIface"));
    EXPECT_EQ(text(scanner->stringForKey(NSTR("kNetScannerSubnetIfaceFriendlyName"))), "Mine");
    scanner->setValueForKey(NSTR("Wi-Fi"), NSTR("kNetScannerSubnetIfaceFriendlyName"));

    // The interface goes away.
    fakeInterfaces() = NMutableArray::array();
    // The subtitle asks for the current interfaces each time it is built, so it notices the loss
    // without a rebuild. The stored friendly name is what lets it still say which interface is
    // meant.
    EXPECT_EQ(text(scanner->subtitle()), "Wi-Fi (unavailable)");
    scanner->rebuildEngine();
    EXPECT_EQ(scanner->engine(), nullptr);
    EXPECT_FALSE(scanner->isAvailable());

    // An inactive interface is stored with itself as the friendly name.
    scanner->setValueForKey(NSTR("eth9"), NSTR("kNetScannerSubnetIface"));
    // "eth9" is not in the list, so no friendly name can be found and the interface name is used.
    // Titles therefore never show a blank.
    EXPECT_EQ(text(scanner->stringForKey(NSTR("kNetScannerSubnetIfaceFriendlyName"))), "eth9");
    EXPECT_EQ(text(scanner->fullTitle()), "NetBIOS - eth9");
    // Clearing the interface clears its friendly name as well, so no name remains for an interface
    // that is no longer chosen.
    scanner->setValueForKey(nullptr, NSTR("kNetScannerSubnetIface"));
    EXPECT_EQ(scanner->valueForKey(NSTR("kNetScannerSubnetIfaceFriendlyName")), nullptr);

    // An interface without IPv4 gives no engine.
    addInterface("v6", nullptr, nullptr, nullptr);
    auto lan = local("kNetScannerTypeLocalNetwork");
    // The interface exists, but it has no address or netmask from which a range could be computed,
    // so the rebuild leaves the engine null.
    lan->setValueForKey(NSTR("v6"), NSTR("kNetScannerSubnetIface"));
    lan->rebuildEngine();
    EXPECT_EQ(lan->engine(), nullptr);
    // The mask is passed as a number with the network part in the high bits: 0xFFFF0000 gives 16.
    // The two ends of the range, all ones and all zeros, must give 32 and 0.
    EXPECT_EQ(ZVNetScannerLocal::prefixLength(0xFFFFFFFFu), 32);
    EXPECT_EQ(ZVNetScannerLocal::prefixLength(0xFFFF0000u), 16);
    EXPECT_EQ(ZVNetScannerLocal::prefixLength(0), 0);
}

// ----- settings, forms, validation, texts -----

std::vector<std::string> formKeys(NArray* items)
{
    // Turns a form into comparable text: a plain string item is a setting key and stays as it is,
    // a dictionary with an id becomes "[id]", and one without an id is a heading and becomes "<its
    // value>". Items of other kinds are skipped.
    std::vector<std::string> keys;
    for (uint64_t i = 0; i < items->count(); ++i) {
        NObject* item = items->rawObjectAtIndex(i);
        if (auto* key = queryInterfaceAs<NString>(item)) {
            keys.push_back(text(key));
        } else if (auto* dictionary = queryInterfaceAs<NDictionary>(item)) {
            NSmartPtr<NString> id = dictionary->stringObjectForKey(NSTR("id"));
            NSmartPtr<NString> title = dictionary->stringObjectForKey(NSTR("value"));
            keys.push_back(
                id ? std::string("[").append(text(id)).append("]") : std::string("<").append(text(title)).append(">"));
        }
    }
    return keys;
}

TEST_F(ScannerTest, DefaultsFormsAndValidationByKind)
{
    const std::vector<std::string> probes
        = { "kNetScannerSubnetScanRFB", "kNetScannerSubnetRFBPort", "kNetScannerSubnetScanRDP",
              "kNetScannerSubnetRDPPort", "kNetScannerSubnetScanSSH", "kNetScannerSubnetSSHPort" };
    struct Case {
        const char* type;
        std::vector<std::string> params;
        uint64_t settingsCount;
        std::vector<std::string> errors;
    };
    // The settings counts add up from one entry for the type and six for the probes, which makes
    // 7. The range and netmask kinds have two more, the single address one more, and an interface
    // adds nothing until it is chosen. Bonjour probes no ports and stays at 1.
    const Case cases[] = {
        { "kNetScannerTypeBonjour", { "kNetScannerType" }, 1, {} },
        { "kNetScannerTypeLocalNetwork", { "kNetScannerType", "kNetScannerSubnetIface" }, 7, {} },
        { "kNetScannerTypeNetBIOS", { "kNetScannerType", "kNetScannerSubnetIface" }, 7, {} },
        { "kNetScannerTypeNetworkRange", { "kNetScannerType", "kNetScannerSubnetIPStart", "kNetScannerSubnetIPEnd" }, 9,
            { "kNetScannerSubnetIPStart=kNetScannerErrorIPStart", "kNetScannerSubnetIPEnd=kNetScannerErrorIPEnd" } },
        { "kNetScannerTypeNetworkNetmask",
            { "kNetScannerType", "kNetScannerSubnetIPMask", "kNetScannerSubnetMaskBits" }, 9,
            { "kNetScannerSubnetIPMask=kNetScannerErrorIPMask" } },
        { "kNetScannerTypeNetworkAddress", { "kNetScannerType", "kNetScannerSubnetIP" }, 8,
            { "kNetScannerSubnetIP=kNetScannerErrorIP" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto scanner = local(c.type);
        EXPECT_EQ(scanner->settingsDictionary()->count(), c.settingsCount);
        // Bonjour has no probe settings, so asking it for default ports would prove nothing.
        if (std::string(c.type) != "kNetScannerTypeBonjour") {
            EXPECT_EQ(scanner->intForKey(NSTR("kNetScannerSubnetRFBPort")), 5900);
            EXPECT_EQ(scanner->intForKey(NSTR("kNetScannerSubnetRDPPort")), 3389);
            EXPECT_EQ(scanner->intForKey(NSTR("kNetScannerSubnetSSHPort")), 22);
            EXPECT_TRUE(scanner->boolForKey(NSTR("kNetScannerSubnetScanSSH")));
        }
        bool bonjour = std::string(c.type) == "kNetScannerTypeBonjour";
        // The full form is put together from the same parts that the two partial forms return,
        // each under a heading. Bonjour has no second part, so its heading must be missing too.
        std::vector<std::string> whole = { "<Scanner settings>" };
        whole.insert(whole.end(), c.params.begin(), c.params.end());
        if (!bonjour) {
            whole.push_back("<Scan parameters>");
            whole.insert(whole.end(), probes.begin(), probes.end());
        }
        EXPECT_EQ(formKeys(scanner->formForKind(NSTR("kNetScannerModel"), nullptr)), whole);
        EXPECT_EQ(formKeys(scanner->formForKind(NSTR("kNetScannerModelMainParams"), nullptr)), c.params);
        EXPECT_EQ(formKeys(scanner->formForKind(NSTR("kNetScannerModelAdditionalParams"), nullptr)),
            bonjour ? std::vector<std::string>() : probes);
        // An unknown form kind gives an empty list, not null; formKeys reads its count directly.
        EXPECT_TRUE(formKeys(scanner->formForKind(NSTR("other"), nullptr)).empty());
        std::vector<std::string> errors;
        NSmartPtr<NMutableArray> found = scanner->validate();
        for (uint64_t i = 0; i < found->count(); ++i) {
            auto* error = queryInterfaceAs<ZVSettingsModelValidateError>(found->rawObjectAtIndex(i));
            // Key and code are joined so that a mismatch shows both. The netmask kind reports just
            // its missing address, because its mask bits already have a valid default.
            errors.push_back(text(error->key()) + "=" + text(error->error()));
        }
        EXPECT_EQ(errors, c.errors);
        // An interface kind with no interface chosen shows it unavailable.
        const bool ifaceKind = c.params.size() == 2 && c.params[1] == "kNetScannerSubnetIface";
        // The leading space is expected: the subtitle is the friendly name followed by "
        // (unavailable)", and that name is still empty. The kinds without an interface have no
        // values yet and show nothing.
        EXPECT_EQ(text(scanner->subtitle()), ifaceKind ? " (unavailable)" : "");
    }
    auto unified = local("kNetScannerTypeUnified");
    EXPECT_EQ(formKeys(unified->formForKind(NSTR("kNetScannerModelMainParams"), nullptr)),
        std::vector<std::string>({ "<Settings>", "[kNetScannerUnifiedUseLAN]" }));
}

TEST_F(ScannerTest, MaskBitsValidationAndRestoredDefault)
{
    auto scanner = local("kNetScannerTypeNetworkNetmask");
    // The address is filled in first, so that any error counted in the loop can come from the mask
    // bits alone.
    scanner->setValueForKey(NSTR("10.1.0.0"), NSTR("kNetScannerSubnetIPMask"));
    // The pairs sit on both sides of each limit: 8 to 32 are accepted inclusively, while 7 and 33
    // are refused with one error each.
    const std::pair<int, bool> bits[] = { { 7, false }, { 8, true }, { 24, true }, { 32, true }, { 33, false } };
    for (auto [value, valid] : bits) {
        scanner->setIntForKey(value, NSTR("kNetScannerSubnetMaskBits"));
        EXPECT_EQ(scanner->validate()->count(), valid ? 0u : 1u) << value;
    }
    // Null here restores the default of 24 instead of leaving the setting empty, and the subtitle
    // right after it already uses the restored value.
    scanner->setValueForKey(nullptr, NSTR("kNetScannerSubnetMaskBits"));
    EXPECT_EQ(scanner->intForKey(NSTR("kNetScannerSubnetMaskBits")), 24);
    EXPECT_EQ(text(scanner->subtitle()), "10.1.0.0/24");

    auto range = local("kNetScannerTypeNetworkRange");
    range->setValueForKey(NSTR("10.0.0.1"), NSTR("kNetScannerSubnetIPStart"));
    // Half a range is not shown: the subtitle stays empty until both ends are set.
    EXPECT_EQ(text(range->subtitle()), "");
    range->setValueForKey(NSTR("10.0.0.50"), NSTR("kNetScannerSubnetIPEnd"));
    EXPECT_EQ(text(range->subtitle()), "10.0.0.1 - 10.0.0.50");
    auto single = local("kNetScannerTypeNetworkAddress");
    // The single address kind takes a host name too, and shows it exactly as entered.
    single->setValueForKey(NSTR("host.example"), NSTR("kNetScannerSubnetIP"));
    EXPECT_EQ(text(single->subtitle()), "host.example");
}

TEST_F(ScannerTest, EmptyStateMessages)
{
    auto bonjour = local("kNetScannerTypeBonjour");
    // The Bonjour message ignores the filter text: "x" is given but is not quoted, unlike with the
    // range scanner below.
    EXPECT_EQ(text(bonjour->emptyStateForm(NSTR("x"), 0)->message()), "No bonjour computers have been found.");
    EXPECT_EQ(text(bonjour->emptyStateForm(nullptr, 0)->kind()), "kNetScannerFormMessage");
    auto scanner = nMake<FakeEngineScanner>("kNetScannerTypeNetworkRange");
    EXPECT_EQ(text(scanner->emptyStateForm(NSTR("pi"), 0)->message()), "We did not find computers matching 'pi'.");
    // An empty filter counts as no filter, so the message does not quote an empty pair of marks.
    EXPECT_EQ(text(scanner->emptyStateForm(NSTR(""), 0)->message()), "No computers were found.");
    scanner->start();
    // A running scan takes precedence over the "nothing found" text, since the result is not known
    // yet.
    EXPECT_EQ(text(scanner->emptyStateForm(nullptr, 0)->message()), "Scanning...");
}

// ----- computer entries -----

NSmartPtr<ZVServerInfo> info(const char* name, std::initializer_list<const char*> kinds)
{
    // The host is derived from the name, so two calls with the same name describe the same
    // computer, which the uid check below depends on.
    auto record = nMake<ZVServerInfo>(str(name), str(std::string(name) + ".lan"));
    for (const char* kind : kinds) {
        // Copied into a std::string so that == compares the characters and not the pointers. A
        // kind that matches none of the branches is passed over silently and leaves the record
        // without that connection.
        std::string k = kind;
        if (k == "VNC")
            record->addVNCConnection(5900, 3, 8);
        else if (k == "RDP")
            record->addConnection(NSTR("connectionTypeRDP"), 3389);
        else if (k == "SSH")
            record->addConnection(NSTR("connectionTypeSSH"), 22);
        else if (k == "ZVP")
            record->addZVPConnection(5501, true);
    }
    return record;
}

// Joins name and connection type, because a computer with several connections gives several
// entries that a name alone would not tell apart reliably.
std::vector<std::string> entryNames(NArray* entries)
{
    std::vector<std::string> names;
    for (uint64_t i = 0; i < entries->count(); ++i) {
        auto* entry = queryInterfaceAs<RFBServerSettings>(entries->rawObjectAtIndex(i));
        names.push_back(text(entry->name()) + "|" + text(entry->valueForKey(NSTR("connectionType"))));
    }
    return names;
}

TEST_F(ScannerTest, EntriesPerConnectionWithStableUids)
{
    auto scanner = local("kNetScannerTypeUnified");
    EXPECT_FALSE(scanner->hasServers());
    // Three computers give four entries. "studio" has two connections, so it is split and each
    // name gets a suffix. "pi" has one and keeps its plain name. "box" offers SSH alone, which
    // leads to an entry of unknown type.
    scanner->setServerInfos(
        NArray::arrayWithObjects3(info("studio", { "VNC", "RDP" }), info("pi", { "VNC" }), info("box", { "SSH" })));
    EXPECT_TRUE(scanner->hasServers());
    NSmartPtr<NArray> first = scanner->servers();
    EXPECT_EQ(entryNames(first),
        std::vector<std::string>({ "studio (VNC)|connectionTypeVNC", "studio (RDP)|connectionTypeRDP",
            "pi|connectionTypeVNC", "box|connectionTypeUnknown" }));
    EXPECT_EQ(scanner->servers().get(), first.get()); // not rebuilt while clean

    // A rescan finds the same computers again: entries with a connection keep their uid.
    scanner->setServerInfos(
        NArray::arrayWithObjects3(info("pi", { "VNC" }), info("studio", { "VNC", "RDP" }), info("box", { "SSH" })));
    NSmartPtr<NArray> second = scanner->servers();
    ASSERT_EQ(second->count(), 4u);
    auto uidOf = [](NArray* entries, uint64_t i) {
        return text(queryInterfaceAs<RFBServerSettings>(entries->rawObjectAtIndex(i))->serverUid());
    };
    // "pi" moved from index 2 to 0, and the two "studio" entries from 0 and 1 to 1 and 2. Each
    // keeps its uid, so whatever refers to an entry by uid still finds it after a rescan.
    EXPECT_EQ(uidOf(second, 0), uidOf(first, 2));
    EXPECT_EQ(uidOf(second, 1), uidOf(first, 0));
    EXPECT_EQ(uidOf(second, 2), uidOf(first, 1));
    // Both entries belong to "studio", so the uid must depend on the connection as well as on the
    // computer.
    EXPECT_NE(uidOf(second, 1), uidOf(second, 2));
    // The "box" entry has no usable connection to be recognized by, so it gets a new uid whenever
    // the entries are rebuilt. Do not rely on it across scans.
    EXPECT_NE(uidOf(second, 3), uidOf(first, 3));
}

} // namespace
