/*
 * Exercises the process-wide class registry: chains of implementations ordered by priority, lookup
 * by id or by name, singletons, and delayed releases. The tests share that one registry and do not
 * undo their registrations, so those that build a chain use an interface name of their own.
 * TestService supplies implementations that differ by a number, and whichOf turns a place in a
 * chain into that number, which lets the tests read back the order. The delayed-release tests
 * count destructions in a shared counter, which they reset first.
 */
#include "CvShared/core/NClassFactory.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "CvShared/text/NString.h"
#include "CvShared/threads/NMainThreadLoop.h"

namespace {

class MTestService : public virtual MObject {
    N_CLASS_NAME(MTestService)
public:
    virtual int which() const = 0;
};

// N is what tells the implementations apart at run time. The names they are registered under are
// passed separately, so one template can fill several places in a chain.
template <int N> class TestService : public NObject, public MTestService {
public:
    // The same text for each N, which is why a TestService put in place as a singleton reports the
    // name "TestService" whatever its number.
    static constexpr const char kClassName[] = "TestService";
    N_QUERY_INTERFACE(NObject, MTestService)
    int which() const override { return N; }
    static NObject* create() { return new TestService; }
};

class MPriorityService : public virtual MObject {
    N_CLASS_NAME(MPriorityService)
};

// Returns the number of the implementation at the given place in the interface's chain, where 0 is
// the head, or -1 if nothing usable was created. The local object holds the reference that keeps
// service valid during the call to which().
int whichOf(uint64_t alternative, NClassId interface = MTestService::kClassName)
{
    auto object = NClassFactory::shared()->createInstance(kNClassFactoryById, interface, alternative);
    auto* service = queryInterfaceAs<MTestService>(object.get());
    return service ? service->which() : -1;
}

TEST(NClassFactoryTest, StaticRegistrationsSurviveLinking)
{
    auto factory = NClassFactory::shared();
    // This test registers nothing itself, so the entry must come from a static registration. A
    // linker may leave out an unreferenced object file of a static library, and its registration
    // would go with it.
    EXPECT_EQ(factory->implementationCount(kNClassFactoryById, NMainThreadDispatcher::kClassName), 1u);
    auto dispatcher = factory->createInstance(kNClassFactoryByName, "NMainThreadLoop");
    EXPECT_NE(queryInterfaceAs<NMainThreadLoop>(dispatcher.get()), nullptr);
}

TEST(NClassFactoryTest, EqualPrioritiesKeepTheFirstAtTheHeadAndInsertAfterIt)
{
    static constexpr const char kInterface[] = "MTestServiceEqual";
    auto factory = NClassFactory::shared();
    static constexpr const char kFirst[] = "TestServiceFirst";
    static constexpr const char kSecond[] = "TestServiceSecond";
    static constexpr const char kThird[] = "TestServiceThird";
    factory->registerClass(kFirst, kInterface, &TestService<1>::create, 1);
    factory->registerClass(kSecond, kInterface, &TestService<2>::create, 1);
    EXPECT_EQ(whichOf(0, kInterface), 1);
    EXPECT_EQ(whichOf(1, kInterface), 2);
    // The chain is 1, 2 before this call and 1, 3, 2 after it: the newcomer goes directly behind
    // the head, ahead of the older entry of equal priority.
    factory->registerClass(kThird, kInterface, &TestService<3>::create, 1);
    EXPECT_EQ(whichOf(0, kInterface), 1);
    EXPECT_EQ(whichOf(1, kInterface), 3);
    EXPECT_EQ(whichOf(2, kInterface), 2);
    EXPECT_EQ(whichOf(3, kInterface), -1) << "past the end of the chain";
    EXPECT_EQ(factory->implementationCount(kNClassFactoryById, kInterface), 3u);

    // Each implementation can be created by its own name, looked up by characters.
    auto second = factory->createInstance(kNClassFactoryByName, "TestServiceSecond");
    ASSERT_NE(queryInterfaceAs<MTestService>(second.get()), nullptr);
    EXPECT_EQ(queryInterfaceAs<MTestService>(second.get())->which(), 2);
    // A second registration of a module keeps the first.
    factory->registerModule(kFirst, &TestService<9>::create);
    // Would give 9 if the second registration had replaced the first. The temporary reference
    // lives until the end of the statement, so which() runs on a live object.
    EXPECT_EQ(queryInterfaceAs<MTestService>(factory->createInstance(kNClassFactoryById, kFirst).get())->which(), 1);
}

TEST(NClassFactoryTest, SmallerPriorityNumberBecomesTheHead)
{
    static constexpr const char kInterface[] = "MTestServicePriority";
    static constexpr const char kLow[] = "TestServiceLow";
    static constexpr const char kHigh[] = "TestServiceHigh";
    static constexpr const char kLater[] = "TestServiceLater";
    auto factory = NClassFactory::shared();
    // The chain grows from 1 to 2, 1 and then to 2, 1, 3, so priorities registered as 5, 1, 7 are
    // read back as 1, 5, 7.
    factory->registerClass(kLow, kInterface, &TestService<1>::create, 5);
    factory->registerClass(kHigh, kInterface, &TestService<2>::create, 1);
    factory->registerClass(kLater, kInterface, &TestService<3>::create, 7);
    EXPECT_EQ(whichOf(0, kInterface), 2);
    EXPECT_EQ(whichOf(1, kInterface), 1);
    EXPECT_EQ(whichOf(2, kInterface), 3);
}

TEST(NClassFactoryTest, UnknownIdsGiveNothing)
{
    auto factory = NClassFactory::shared();
    // An unknown name is not an error: each query has its own empty answer, and none of them adds
    // an entry.
    EXPECT_EQ(factory->indexOfId(kNClassFactoryByName, "NoSuchInterface"), NNotFound);
    EXPECT_EQ(factory->implementationCount(kNClassFactoryByName, "NoSuchInterface"), 0u);
    EXPECT_EQ(factory->createInstance(kNClassFactoryByName, "NoSuchInterface"), nullptr);
    EXPECT_EQ(factory->singleton(kNClassFactoryByName, "NoSuchInterface"), nullptr);
}

TEST(NClassFactoryTest, AReplacedSingletonIsHandedOutUntilItIsForgotten)
{
    static constexpr const char kInterface[] = "MTestServiceReplaced";
    auto factory = NClassFactory::shared();
    factory->registerClass("TestServiceRegistered", kInterface, &TestService<1>::create, 1);
    EXPECT_STREQ(factory->implementationName(kNClassFactoryByName, kInterface), "TestServiceRegistered");
    // Holding a reference here keeps the old singleton alive after it is replaced, so that its
    // retain count can show whether the registry still holds it.
    auto registered = factory->singleton(kNClassFactoryById, kInterface);
    ASSERT_NE(registered, nullptr);

    auto fake = nMake<TestService<7>>();
    EXPECT_TRUE(factory->setSingleton(kNClassFactoryById, kInterface, fake));
    // The lookup by name passes a separate literal with the same characters and must reach the
    // entry that was set by id.
    EXPECT_EQ(factory->singleton(kNClassFactoryByName, "MTestServiceReplaced").get(), fake.get());
    EXPECT_EQ(registered->retainCount(), 1u) << "the registry let the old singleton go";
    EXPECT_STREQ(factory->implementationName(kNClassFactoryByName, kInterface), "TestService")
        << "the object put in place answers for the interface";
    EXPECT_EQ(factory->implementationName(kNClassFactoryByName, "NoSuchInterface"), nullptr);

    // Null clears the stored object but leaves the registration, so the next request creates a new
    // TestService<1>.
    EXPECT_TRUE(factory->setSingleton(kNClassFactoryById, kInterface, nullptr));
    auto created = factory->singleton(kNClassFactoryById, kInterface);
    ASSERT_NE(created, nullptr);
    // fake is still referenced here, so its address cannot have been reused and comparing pointers
    // is meaningful.
    EXPECT_NE(created.get(), fake.get());
    EXPECT_EQ(queryInterfaceAs<MTestService>(created.get())->which(), 1);

    // A singleton can be put in place only for an interface the registry already knows.
    EXPECT_FALSE(factory->setSingleton(kNClassFactoryByName, "NoSuchInterface", fake));
}

std::atomic<int> gCreatorsRunning { 0 };
std::atomic<int> gCreated { 0 };

class SlowSingleton : public NObject {
public:
    static constexpr const char kClassName[] = "SlowSingleton";
    N_QUERY_INTERFACE(NObject)
    static NObject* create()
    {
        // Hold every racing creator here until all have entered, so the race really happens.
        ++gCreatorsRunning;
        // The time limit keeps a creator from spinning forever if fewer than four callers get
        // here, for example because one found the singleton already made.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (gCreatorsRunning < 4 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ++gCreated;
        return new SlowSingleton;
    }
};

TEST(NClassFactoryTest, RacingSingletonCallersAllGetTheSameObject)
{
    auto factory = NClassFactory::shared();
    factory->registerModule(SlowSingleton::kClassName, &SlowSingleton::create);
    // Sized before the threads start, so each one writes its own element without a lock and the
    // vector does not reallocate. The joins make the results visible to this thread.
    std::vector<NSmartPtr<NObject>> results(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(
            [&, i] { results[size_t(i)] = factory->singleton(kNClassFactoryById, SlowSingleton::kClassName); });
    for (auto& thread : threads)
        thread.join();
    // Two is enough to prove a race, since a late caller may skip creation. The surplus objects
    // must not reach the callers, as the comparisons below check.
    EXPECT_GE(gCreated, 2) << "the creators raced";
    for (auto& result : results) {
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result.get(), results[0].get());
    }
    EXPECT_EQ(factory->singleton(kNClassFactoryById, SlowSingleton::kClassName).get(), results[0].get());
}

std::atomic<int> gDelayedDestroyed { 0 };
class Delayed : public NObject {
public:
    ~Delayed() override { ++gDelayedDestroyed; }
};

TEST(NClassFactoryTest, ReleaseAfterDelayKeepsTheObjectUntilItsTime)
{
    auto factory = NClassFactory::shared();
    auto mainLoop = NMainThreadLoop::mainRunLoop();
    ASSERT_NE(mainLoop, nullptr);
    gDelayedDestroyed = 0;
    double start = NMonotonicSeconds();
    {
        // The inner scope drops the local reference, so from its end on the pending release is
        // what keeps the object alive.
        auto object = nMake<Delayed>();
        factory->releaseAfterDelay(object, 0.2);
    }
    EXPECT_EQ(gDelayedDestroyed, 0);
    EXPECT_TRUE(factory->hasPendingReleases());
    // The main loop has to run for the release to be carried out. The 5 s limit turns a release
    // that does not come into a failed check instead of a hang.
    while (gDelayedDestroyed == 0 && NMonotonicSeconds() - start < 5)
        mainLoop->runForInterval(0.05);
    EXPECT_EQ(gDelayedDestroyed, 1);
    // start was taken before the release was queued, so the time measured here cannot be shorter
    // than the delay.
    EXPECT_GE(NMonotonicSeconds() - start, 0.2);
    EXPECT_FALSE(factory->hasPendingReleases());
}

TEST(NClassFactoryTest, ReleaseNowDropsTheDelayedReference)
{
    auto factory = NClassFactory::shared();
    gDelayedDestroyed = 0;
    // The raw pointer holds no reference of its own, so the object is destroyed as soon as
    // releaseNow drops the registry's, without the 60 s wait. It must not be used after that.
    auto* object = new Delayed;
    factory->releaseAfterDelay(object, 60);
    factory->releaseNow(object);
    EXPECT_EQ(gDelayedDestroyed, 1);
}

} // namespace
