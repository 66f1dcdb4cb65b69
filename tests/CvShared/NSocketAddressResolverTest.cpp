#include "CvShared/sockets/NSocketAddressResolver.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>

#include "CvShared/sockets/NSocketAddress.h"
#include "CvShared/threads/NIOLoop.h"
#include "CvShared/threads/NSync.h"

namespace {

std::string text(const NString* string)
{
    return string != nullptr ? string->UTF8String() : "<null>";
}

struct AddressCase {
    const char* input;
    uint32_t family;
    const char* printed;
};

TEST(NSocketAddressTest, ParsesNumericAddressesAndPrintsTheirTextForm)
{
    const AddressCase cases[] = {
        { "1.2.3.4", NSocketAddress::kFamilyIPv4, "1.2.3.4" },
        { "::1", NSocketAddress::kFamilyIPv6, "::0001" },
        { "fe80::1", NSocketAddress::kFamilyIPv6, "fe80::0001" },
        { "fe80::", NSocketAddress::kFamilyIPv6, "fe80:0000:0000:0000:0000:0000:0000:0000" },
        { "0:0:1:0:1:0:0:1", NSocketAddress::kFamilyIPv6, "::0001:0000:0001:0000:0000:0001" },
        { "::ffff:1.2.3.4", NSocketAddress::kFamilyIPv6, "::ffff:0102:0304" },
        { "::", NSocketAddress::kFamilyIPv6, "::" },
    };
    for (const auto& item : cases) {
        auto address = NSocketAddress::addressWithString(NString::stringWithUTF8String(item.input));
        ASSERT_NE(address, nullptr) << item.input;
        EXPECT_EQ(address->family(), item.family) << item.input;
        EXPECT_EQ(text(address->stringValue()), item.printed) << item.input;
    }
    EXPECT_EQ(NSocketAddress::addressWithString(NSTR("localhost")), nullptr) << "names are never resolved here";
    EXPECT_EQ(text(NSocketAddress::addressWithString(NSTR("10.0.0.1"))->description()), "<sa: 10.0.0.1>");
}

TEST(NSocketAddressTest, LoopbackIsExactlyTheTwoLoopbackAddresses)
{
    EXPECT_TRUE(NSocketAddress::addressWithString(NSTR("127.0.0.1"))->isLoopback());
    EXPECT_TRUE(NSocketAddress::addressWithString(NSTR("::1"))->isLoopback());
    EXPECT_FALSE(NSocketAddress::addressWithString(NSTR("127.0.0.2"))->isLoopback());
    auto a = NSocketAddress::addressWithString(NSTR("::1"));
    auto b = NSocketAddress::addressWithString(NSTR("0:0:0:0:0:0:0:1"));
    EXPECT_TRUE(a->isEqual(b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(NSocketAddress::addressWithString(NSTR("127.0.0.1"))));
}

TEST(NSocketAddressResolverTest, ResolvesATrimmedNameAndACancelledResolveReturnsNone)
{
    auto resolver = NSocketAddressResolver::create();
    auto addresses = resolver->resolve(NSTR("  127.0.0.1 "));
    ASSERT_NE(addresses, nullptr);
    ASSERT_EQ(addresses->count(), 1u);
    auto address = addresses->objectAtIndex(0).as<NSocketAddress>();
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(text(address->stringValue()), "127.0.0.1");

    auto cancelled = NSocketAddressResolver::create();
    cancelled->cancel();
    EXPECT_EQ(cancelled->resolve(NSTR("127.0.0.1")), nullptr);
}

TEST(NSocketAddressResolverTest, NumericHostsAnswerWithoutTheNameServiceAndNamesDoNot)
{
    const std::pair<const char*, const char*> cases[] = {
        { "127.0.0.2", "127.0.0.2" },
        { "  10.1.2.3\t", "10.1.2.3" },
        { "::1", "::0001" },
        { "[::1]", "::0001" },
        { " [fe80::1] ", "fe80::0001" },
        { "localhost", nullptr },
        { "proxy.test", nullptr },
        { "[proxy.test]", nullptr },
        { "", nullptr },
        { "   ", nullptr },
        { "1.2.3.4:80", nullptr },
    };
    for (const auto& [host, printed] : cases) {
        auto addresses = NSocketAddressResolver::numericAddresses(NString::stringWithUTF8String(host));
        if (printed == nullptr) {
            EXPECT_EQ(addresses, nullptr) << host;
            continue;
        }
        ASSERT_NE(addresses, nullptr) << host;
        ASSERT_EQ(addresses->count(), 1u) << host;
        auto address = addresses->objectAtIndex(0).as<NSocketAddress>();
        ASSERT_NE(address, nullptr) << host;
        EXPECT_EQ(text(address->stringValue()), printed) << host;
    }
    EXPECT_EQ(NSocketAddressResolver::numericAddresses(nullptr), nullptr);
}

TEST(NSocketAddressResolverTest, OnlyTextsThatCanBeHostNamesGoToTheNameService)
{
    const std::string longest(63, 'a');
    const std::pair<std::string, bool> cases[] = {
        { "localhost", true },
        { "office-pc.example.com", true },
        { "my_host.lan", true },
        { "root.example.", true },
        { "büro.example", true },
        { longest + ".example", true },
        { longest + "a.example", false },
        { std::string(254, 'a'), false },
        { "%%%", false },
        { "host name", false },
        { "a..b", false },
        { ".example", false },
        { "host/path", false },
        { "user@host", false },
        { "", false },
        { ".", false },
    };
    for (const auto& [host, name] : cases)
        EXPECT_EQ(NSocketAddressResolver::isHostName(NString::stringWithUTF8String(host.c_str())), name) << host;
    EXPECT_FALSE(NSocketAddressResolver::isHostName(nullptr));
    // What is no name is not found, without a look-up; a numeric address needs none.
    auto resolver = NSocketAddressResolver::create();
    EXPECT_EQ(resolver->lookup(NSTR("%%%")), nullptr);
    EXPECT_NE(resolver->lookup(NSTR("[::1]")), nullptr);
}

// A name service that answers only when the test lets it, and counts its look-ups.
class HeldResolver final : public NSocketAddressResolver {
    N_CLASS_NAME(HeldResolver)
public:
    N_QUERY_INTERFACE(NSocketAddressResolver)

    NSmartPtr<NArray> lookup(const NString*) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_lookups;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        auto addresses = nMake<NMutableArray>();
        addresses->addObject(NSocketAddress::addressWithString(NSTR("127.0.0.1")));
        return addresses;
    }
    bool waitForLookup()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_lookups > 0; });
    }
    void letAnswer()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    int lookups()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lookups;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_lookups = 0;
    bool m_released = false;
};

TEST(NSocketAddressResolverTest, ACancelEndsAWaitingResolveAndOneBeforeItStartsNoLookUp)
{
    auto held = nMake<HeldResolver>();
    std::thread canceller([&] {
        if (held->waitForLookup())
            held->cancel();
    });
    EXPECT_EQ(held->resolve(NSTR("slow.test")), nullptr) << "cancelled while the name service was busy";
    canceller.join();
    held->letAnswer();

    auto early = nMake<HeldResolver>();
    early->cancel();
    EXPECT_EQ(early->resolve(NSTR("slow.test")), nullptr);
    EXPECT_EQ(early->lookups(), 0);
    early->letAnswer();
}

class Resolutions final : public NObject {
public:
    void onResolved(int64_t id, NString* host, NArray* addresses)
    {
        lastId = id;
        lastHost = text(host);
        thread = std::this_thread::get_id();
        count = addresses != nullptr ? addresses->count() : 0;
        allLoopback = addresses != nullptr;
        for (uint64_t i = 0; addresses != nullptr && i < addresses->count(); ++i) {
            auto address = addresses->objectAtIndex(i).as<NSocketAddress>();
            allLoopback = allLoopback && address && address->isLoopback();
        }
        ++calls;
    }
    int calls = 0;
    int64_t lastId = -1;
    std::string lastHost;
    std::thread::id thread;
    uint64_t count = 0;
    bool allLoopback = false;
};

TEST(NIOLoopResolveTest, CompletionsRunOnTheLoopsThread)
{
    auto loop = NRunLoop::create();
    auto results = nMake<Resolutions>();
    auto selector = NSelectorMake(results.get(), &Resolutions::onResolved);
    int64_t first = loop->resolveHost(NSTR(" localhost "), selector, "localhost");
    EXPECT_EQ(first, 0);
    double start = NMonotonicSeconds();
    while (results->calls == 0 && NMonotonicSeconds() - start < 10)
        loop->runForInterval(0.01);
    ASSERT_EQ(results->calls, 1);
    EXPECT_EQ(results->lastId, 0);
    EXPECT_EQ(results->lastHost, "localhost");
    EXPECT_EQ(results->thread, std::this_thread::get_id());
    EXPECT_GE(results->count, 1u);
    EXPECT_TRUE(results->allLoopback);
}

TEST(NIOLoopResolveTest, ANumericHostIsStillAnsweredOnALaterPassOfTheLoop)
{
    const std::pair<const char*, const char*> cases[] = { { " 127.0.0.1 ", "127.0.0.1" }, { "[::1]", "[::1]" } };
    for (const auto& [host, trimmed] : cases) {
        auto loop = NRunLoop::create();
        auto results = nMake<Resolutions>();
        int64_t id = loop->resolveHost(
            NString::stringWithUTF8String(host), NSelectorMake(results.get(), &Resolutions::onResolved), "numeric");
        EXPECT_EQ(results->calls, 0) << host << ": never inside resolveHost";
        double start = NMonotonicSeconds();
        while (results->calls == 0 && NMonotonicSeconds() - start < 10)
            loop->runForInterval(0.01);
        ASSERT_EQ(results->calls, 1) << host;
        EXPECT_EQ(results->lastId, id);
        EXPECT_EQ(results->lastHost, trimmed);
        EXPECT_EQ(results->thread, std::this_thread::get_id());
        EXPECT_EQ(results->count, 1u);
        EXPECT_TRUE(results->allLoopback);
    }
}

TEST(NIOLoopResolveTest, ACancelledResolutionNeverCallsItsSelector)
{
    auto loop = NRunLoop::create();
    auto results = nMake<Resolutions>();
    uint32_t idle = loop->retainCount();
    int64_t id = loop->resolveHost(NSTR("127.0.0.1"), NSelectorMake(results.get(), &Resolutions::onResolved), "x");
    loop->cancelResolve(id);
    loop->cancelResolve(id + 100);
    // The resolver holds the loop until its thread has posted its result and ended.
    double start = NMonotonicSeconds();
    while (loop->retainCount() != idle && NMonotonicSeconds() - start < 10)
        loop->runForInterval(0.01);
    EXPECT_EQ(loop->retainCount(), idle);
    loop->runForInterval(0.02);
    EXPECT_EQ(results->calls, 0);
}

} // namespace
