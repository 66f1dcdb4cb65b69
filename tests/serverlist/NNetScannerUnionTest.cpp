// The found-host records and the union's merge rules: matching by address, then by name, Bonjour
// names and services winning, and the indexed merge giving what a walk in list order gives.
#include "serverlist/netscan/NNetScannerUnion.h"

#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <string>

namespace {

NSmartPtr<NString> str(const char* text)
{
    return NString::stringWithUTF8String(text);
}

std::string utf8(const NString* text)
{
    return text && text->UTF8String() ? text->UTF8String() : "";
}

class FakeScanner : public NNetScanner {
public:
    bool isAvailable() override { return m_available; }
    void start() override { ++m_starts; }
    bool isScanning() override { return false; }
    void stop() override { }
    void restart() override { ++m_restarts; }
    void report(NArray* hosts) { onServersUpdated.invokeAll(this, hosts); }
    void started() { onStarted.invokeAll(this); }
    void finished() { onFinished.invokeAll(this); }

    bool m_available = false;
    int m_starts = 0;
    int m_restarts = 0;
};

class FakeBonjour final : public NNetScannerBonjour {
public:
    bool isAvailable() override { return true; }
    void start() override { ++m_starts; }
    bool isScanning() override { return false; }
    void stop() override { }
    void restart() override { }
    int32_t setServiceTypes(NArray*) override { return 0; }
    void report(NArray* hosts) { onServersUpdated.invokeAll(this, hosts); }

    int m_starts = 0;
};

class Recorder final : public NObject {
public:
    void started(NNetScanner*) { ++m_started; }
    void finished(NNetScanner*) { ++m_finished; }
    void updated(NNetScanner*, NArray* hosts)
    {
        ++m_updates;
        m_last = hosts;
    }
    int m_started = 0;
    int m_finished = 0;
    int m_updates = 0;
    NSmartPtr<NArray> m_last;
};

NSmartPtr<NNetScannerServer> host(const char* text, std::initializer_list<NSmartPtr<NNetScannerService>> services)
{
    auto record = nMake<NNetScannerServer>(str(text).get());
    for (const auto& service : services)
        record->addService(service);
    return record;
}

NSmartPtr<NNetScannerServer> namedHost(
    const char* name, const char* address, std::initializer_list<NSmartPtr<NNetScannerService>> services)
{
    auto record = host(address, services);
    record->setName(str(name));
    return record;
}

NSmartPtr<NNetScannerService> rfb(uint32_t major, uint32_t minor, int64_t port = 5900)
{
    return NNetScannerService::create(NNetScannerService::kProtocolRFB, port, major != 0, major, minor);
}

NSmartPtr<NNetScannerService> ssh()
{
    return NNetScannerService::create(NNetScannerService::kProtocolSSH, 22, true);
}

NNetScannerServer* at(NArray* list, uint64_t index)
{
    return queryInterfaceAs<NNetScannerServer>(list->rawObjectAtIndex(index));
}

TEST(NNetScannerServerTest, HostTextBecomesAddressOrName)
{
    struct Case {
        const char* text;
        bool hasAddress;
        const char* name;
        const char* hostText;
    } cases[] = {
        { "10.99.0.7", true, "", "10.99.0.7" },
        { "fd00::7", true, "", "fd00::0007" },
        { "workstation", false, "workstation", "workstation" },
        { "10.99.0", false, "10.99.0", "10.99.0" },
    };
    for (const Case& item : cases) {
        auto record = nMake<NNetScannerServer>(str(item.text).get());
        EXPECT_EQ(bool(record->firstAddress()), item.hasAddress) << item.text;
        EXPECT_EQ(utf8(record->name()), item.name) << item.text;
        EXPECT_EQ(utf8(record->hostText()), item.hostText);
        EXPECT_TRUE(record->isResolving());
    }
}

TEST(NNetScannerServerTest, AddOrReplaceServiceKeepsOrReplaces)
{
    struct Case {
        NSmartPtr<NNetScannerService> existing;
        NSmartPtr<NNetScannerService> offered;
        bool override;
        bool added;
        bool replaced;
    } cases[] = {
        { ssh(), rfb(3, 8), false, true, false }, // new protocol: appended
        { rfb(3, 8), rfb(3, 3), false, false, false }, // kept
        { rfb(0, 0), rfb(3, 8), false, true, true }, // no version read yet: replaced
        { rfb(3, 8), rfb(0, 0), true, true, true }, // override
        { rfb(3, 8, 5901), rfb(3, 3, 5900), false, true, false }, // another port
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto record = host("10.99.0.7", { cases[i].existing });
        EXPECT_EQ(record->addOrReplaceService(cases[i].offered, cases[i].override), cases[i].added) << i;
        NSmartPtr<NMutableArray> services = record->services();
        EXPECT_EQ(services->containsObject(cases[i].existing), !cases[i].replaced) << i;
        EXPECT_EQ(services->containsObject(cases[i].offered), cases[i].added) << i;
        EXPECT_EQ(services->count(), cases[i].added && !cases[i].replaced ? 2u : 1u) << i;
    }
}

TEST(NNetScannerServerTest, PingAttemptsCountAndStamp)
{
    auto record = host("10.99.0.7", {});
    EXPECT_EQ(record->pingAttempts(), 0u);
    record->countPingAttempt();
    record->countPingAttempt();
    EXPECT_EQ(record->pingAttempts(), 2u);
    EXPECT_NEAR(record->lastPingTime(), NMonotonicSeconds(), 1.0);
}

TEST(NNetScannerUnionTest, EmptyUnionIsIdleAndRestartReportsEmptyList)
{
    auto merged = nMake<NNetScannerUnion>(NArray::emptyArray().get());
    auto recorder = nMake<Recorder>();
    merged->onServersUpdated.add(recorder.get(), &Recorder::updated);
    EXPECT_FALSE(merged->isAvailable());
    EXPECT_FALSE(merged->isScanning());
    merged->restart();
    ASSERT_EQ(recorder->m_updates, 1);
    EXPECT_EQ(recorder->m_last->count(), 0u);
    merged->onServersUpdated.removeTarget(recorder.get());
}

TEST(NNetScannerUnionTest, StartsAndFinishesOnceForAllSubScanners)
{
    auto first = nMake<FakeScanner>();
    auto second = nMake<FakeScanner>();
    second->m_available = true;
    auto merged = nMake<NNetScannerUnion>(NArray::arrayWithObjects2(first, second).get());
    auto recorder = nMake<Recorder>();
    merged->onStarted.add(recorder.get(), &Recorder::started);
    merged->onFinished.add(recorder.get(), &Recorder::finished);
    EXPECT_TRUE(merged->isAvailable());
    first->started();
    second->started();
    EXPECT_TRUE(merged->isScanning());
    first->finished();
    EXPECT_EQ(recorder->m_finished, 0);
    second->finished();
    EXPECT_EQ(recorder->m_started, 1);
    EXPECT_EQ(recorder->m_finished, 1);
    EXPECT_FALSE(merged->isScanning());
    merged->onStarted.removeTarget(recorder.get());
    merged->onFinished.removeTarget(recorder.get());
}

// A member with nothing to scan starts and finishes inside its start(): the union still reports one scan,
// finished when the last member is done, for start() and restart() alike.
TEST(NNetScannerUnionTest, MemberEndingAtOnceDoesNotFinishTheUnionEarly)
{
    class InstantScanner final : public FakeScanner {
    public:
        void start() override
        {
            FakeScanner::start();
            started();
            finished();
        }
        void restart() override { start(); }
    };
    // Reports started inside start(), as the subnet scanner does, and finishes later.
    class SlowScanner final : public FakeScanner {
    public:
        void start() override
        {
            FakeScanner::start();
            started();
        }
        void restart() override { start(); }
    };
    struct Case {
        const char* name;
        void (*run)(NNetScannerUnion*);
    };
    const Case cases[] = {
        { "start", [](NNetScannerUnion* merged) { merged->start(); } },
        { "restart", [](NNetScannerUnion* merged) { merged->restart(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto instant = nMake<InstantScanner>();
        auto slow = nMake<SlowScanner>();
        auto merged = nMake<NNetScannerUnion>(NArray::arrayWithObjects2(instant, slow).get());
        auto recorder = nMake<Recorder>();
        merged->onStarted.add(recorder.get(), &Recorder::started);
        merged->onFinished.add(recorder.get(), &Recorder::finished);
        c.run(merged.get());
        EXPECT_TRUE(merged->isScanning());
        EXPECT_EQ(recorder->m_finished, 0);
        slow->finished();
        EXPECT_EQ(recorder->m_started, 1);
        EXPECT_EQ(recorder->m_finished, 1);
        // Every member ending inside the pass: one scan, finished when the pass is over.
        merged->stop();
        auto alone = nMake<NNetScannerUnion>(NArray::arrayWithObjects2(nMake<InstantScanner>(), nMake<InstantScanner>()).get());
        auto second = nMake<Recorder>();
        alone->onStarted.add(second.get(), &Recorder::started);
        alone->onFinished.add(second.get(), &Recorder::finished);
        c.run(alone.get());
        EXPECT_EQ(second->m_started, 1);
        EXPECT_EQ(second->m_finished, 1);
        EXPECT_FALSE(alone->isScanning());
        alone->onStarted.removeTarget(second.get());
        alone->onFinished.removeTarget(second.get());
        merged->onStarted.removeTarget(recorder.get());
        merged->onFinished.removeTarget(recorder.get());
    }
}

TEST(NNetScannerUnionTest, RestartStartsBonjourAndRestartsTheOthers)
{
    auto bonjour = nMake<FakeBonjour>();
    auto subnet = nMake<FakeScanner>();
    auto merged = nMake<NNetScannerUnion>(NArray::arrayWithObjects2(bonjour, subnet).get());
    auto recorder = nMake<Recorder>();
    merged->onServersUpdated.add(recorder.get(), &Recorder::updated);
    merged->restart();
    EXPECT_EQ(bonjour->m_starts, 1);
    EXPECT_EQ(subnet->m_restarts, 1);
    EXPECT_EQ(recorder->m_updates, 0); // not every scanner is a Bonjour scanner
    merged->onServersUpdated.removeTarget(recorder.get());
}

TEST(NNetScannerUnionTest, BonjourNameAndOrderDecideTheMergedServices)
{
    for (bool bonjourFirst : { true, false }) {
        auto bonjour = nMake<FakeBonjour>();
        auto subnet = nMake<FakeScanner>();
        auto scanners
            = bonjourFirst ? NArray::arrayWithObjects2(bonjour, subnet) : NArray::arrayWithObjects2(subnet, bonjour);
        auto merged = nMake<NNetScannerUnion>(scanners.get());
        auto announced = rfb(0, 0);
        auto probed = rfb(3, 8);
        bonjour->report(NArray::arrayWithObject(namedHost("Studio", "10.99.0.7", { announced })));
        subnet->report(NArray::arrayWithObject(namedHost("studio.lan", "10.99.0.7", { probed, ssh() })));
        NSmartPtr<NArray> servers = merged->servers();
        ASSERT_EQ(servers->count(), 1u) << bonjourFirst;
        EXPECT_EQ(utf8(at(servers, 0)->name()), "Studio") << bonjourFirst;
        NSmartPtr<NMutableArray> services = at(servers, 0)->services();
        ASSERT_EQ(services->count(), 2u);
        EXPECT_EQ(services->containsObject(probed), bonjourFirst);
        EXPECT_EQ(services->containsObject(announced), !bonjourFirst);
    }
}

TEST(NNetScannerUnionTest, FirstNameWinsAmongPlainScannersAndHostsWithoutServicesAreDropped)
{
    auto first = nMake<FakeScanner>();
    auto second = nMake<FakeScanner>();
    auto merged = nMake<NNetScannerUnion>(NArray::arrayWithObjects2(first, second).get());
    first->report(NArray::arrayWithObjects2(namedHost("alpha", "10.99.0.7", { ssh() }), host("10.99.0.9", {})));
    second->report(NArray::arrayWithObject(namedHost("beta", "10.99.0.7", { rfb(3, 8) })));
    NSmartPtr<NArray> servers = merged->servers();
    ASSERT_EQ(servers->count(), 1u);
    EXPECT_EQ(utf8(at(servers, 0)->name()), "alpha");
    EXPECT_EQ(at(servers, 0)->services()->count(), 2u);
    EXPECT_FALSE(at(servers, 0)->pingReplied());
}

// Members report from their own threads (a subnet scanner per interface): every report lands, each merge sees
// whole lists, and the count of running members ends where it started.
TEST(NNetScannerUnionTest, MembersReportingFromTheirOwnThreadsAtOnce)
{
    auto first = nMake<FakeScanner>();
    auto second = nMake<FakeScanner>();
    auto merged = nMake<NNetScannerUnion>(NArray::arrayWithObjects2(first, second).get());
    auto recorder = nMake<Recorder>();
    merged->onServersUpdated.add(recorder.get(), &Recorder::updated);
    constexpr int kRounds = 300;
    auto member = [&merged](FakeScanner* scanner, const char* address) {
        for (int round = 0; round < kRounds; ++round) {
            scanner->started();
            scanner->report(NArray::arrayWithObject(host(address, { ssh() })));
            (void)merged->servers();
            scanner->finished();
        }
    };
    std::thread a(member, first.get(), "10.99.0.7");
    std::thread b(member, second.get(), "10.99.0.8");
    a.join();
    b.join();
    EXPECT_EQ(recorder->m_updates, 2 * kRounds);
    EXPECT_EQ(merged->servers()->count(), 2u);
    EXPECT_FALSE(merged->isScanning());
    merged->onServersUpdated.removeTarget(recorder.get());
}

TEST(NNetScannerUnionTest, NamesMatchNamesAndEarlierNameBeatsLaterAddress)
{
    auto first = nMake<FakeScanner>();
    auto merged = nMake<NNetScannerUnion>(NArray::arrayWithObject(first).get());
    // "box" by name only, then an address-only host, then "box" again with the address of the second.
    auto byName = host("box", { ssh() });
    auto byAddress = host("10.99.0.5", { rfb(3, 8) });
    auto both = namedHost("box", "10.99.0.5", { rfb(3, 3, 5901) });
    first->report(NArray::arrayWithObjects3(byName, byAddress, both).get());
    NSmartPtr<NArray> servers = merged->servers();
    ASSERT_EQ(servers->count(), 2u);
    EXPECT_EQ(utf8(at(servers, 0)->name()), "box");
    EXPECT_EQ(at(servers, 0)->services()->count(), 2u); // the earlier name won
    EXPECT_EQ(at(servers, 1)->services()->count(), 1u);
}

// The merge as a walk in list order: the reference for the indexed merge.
NSmartPtr<NMutableArray> walkMerge(
    const std::vector<NSmartPtr<NMutableArray>>& results, const std::vector<bool>& bonjour)
{
    NSmartPtr<NMutableArray> list = NMutableArray::array();
    for (size_t s = 0; s < results.size(); ++s) {
        for (uint64_t j = 0; j < results[s]->count(); ++j) {
            auto* host = at(results[s], j);
            NNetScannerServer* match = nullptr;
            for (uint64_t k = 0; k < list->count() && match == nullptr; ++k) {
                NNetScannerServer* candidate = at(list, k);
                NSmartPtr<NArray> mine = candidate->addresses();
                NSmartPtr<NArray> theirs = host->addresses();
                for (uint64_t a = 0; mine && theirs && a < mine->count() && match == nullptr; ++a)
                    for (uint64_t b = 0; b < theirs->count() && match == nullptr; ++b)
                        if (mine->rawObjectAtIndex(a)->isEqual(theirs->rawObjectAtIndex(b)))
                            match = candidate;
                if (match == nullptr && candidate->name() && host->name() && candidate->name()->isEqual(host->name()))
                    match = candidate;
            }
            if (match == nullptr) {
                if (host->services()->count() == 0)
                    continue;
                NSmartPtr<NArray> addresses = host->addresses();
                auto record = addresses && addresses->count() > 0 ? nMake<NNetScannerServer>(addresses.get())
                                                                  : nMake<NNetScannerServer>(host->name().get());
                if (addresses && addresses->count() > 0)
                    record->setName(host->name());
                record->addServices(host->services());
                list->addObject(record);
                continue;
            }
            if (!match->name() || bonjour[s])
                match->setName(host->name());
            NSmartPtr<NMutableArray> services = host->services();
            for (uint64_t k = 0; k < services->count(); ++k)
                match->addOrReplaceService(
                    queryInterfaceAs<NNetScannerService>(services->rawObjectAtIndex(k)), bonjour[s]);
        }
    }
    return list;
}

std::string describeList(NArray* list)
{
    std::string text;
    for (uint64_t i = 0; i < list->count(); ++i)
        text += utf8(at(list, i)->description()) + "\n";
    return text;
}

TEST(NNetScannerUnionTest, IndexedMergeEqualsWalkInListOrder)
{
    std::mt19937 random(57);
    const char* names[] = { "a", "b", "c", "d", "e" };
    for (int round = 0; round < 200; ++round) {
        std::vector<NSmartPtr<NMutableArray>> results;
        std::vector<bool> bonjour;
        NSmartPtr<NMutableArray> forUnion = NMutableArray::array();
        for (int s = 0; s < 3; ++s) {
            NSmartPtr<NMutableArray> hosts = NMutableArray::array();
            const int count = static_cast<int>(random() % 8);
            for (int h = 0; h < count; ++h) {
                NSmartPtr<NMutableArray> addresses = NMutableArray::array();
                const int addressCount = static_cast<int>(random() % 3);
                for (int a = 0; a < addressCount; ++a)
                    addresses->addObject(NSocketAddress::addressWithIPv4(0x0A000000u | (random() % 6)));
                const bool named = addressCount == 0 || random() % 2 == 0;
                auto record = addressCount > 0 ? nMake<NNetScannerServer>(addresses.get())
                                               : nMake<NNetScannerServer>(str(names[random() % 5]).get());
                if (named)
                    record->setName(str(names[random() % 5]));
                const int services = static_cast<int>(random() % 3);
                for (int k = 0; k < services; ++k)
                    record->addService(rfb(static_cast<uint32_t>(random() % 2 * 3), 8, 5900 + random() % 2));
                hosts->addObject(record);
            }
            results.push_back(hosts);
            bonjour.push_back(random() % 3 == 0);
            forUnion->addObject(hosts);
        }
        NSmartPtr<NMutableArray> indexed = NNetScannerUnion::merge(forUnion, bonjour);
        NSmartPtr<NMutableArray> walked = walkMerge(results, bonjour);
        ASSERT_EQ(describeList(indexed), describeList(walked)) << "round " << round;
    }
}

} // namespace
