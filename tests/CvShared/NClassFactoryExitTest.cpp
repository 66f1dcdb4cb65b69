// The registry's exit drain ends the registry, so it runs in its own test program.
#include <gtest/gtest.h>

#include <atomic>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/MCancellable.h"
#include "CvShared/threads/NSync.h"

namespace {

// Counts Tracked objects only. HeldElsewhere has no counter, so its survival is read from its
// retain count.
std::atomic<int> gDestroyed{0};
std::atomic<int> gCancelled{0};

class Tracked : public NObject, public MCancellable {
    N_CLASS_NAME(Tracked)
public:
    N_QUERY_INTERFACE(NObject, MCancellable)
    ~Tracked() override { ++gDestroyed; }
    void cancel() override { ++gCancelled; }
};

class HeldElsewhere : public NObject {
    N_CLASS_NAME(HeldElsewhere)
public:
    N_QUERY_INTERFACE(NObject)
};

TEST(NClassFactoryExitTest, DrainWaitsForSoonReleasesDropsFarOnesAndEndsSingletons)
{
    auto factory = NClassFactory::shared();
    factory->registerModule(Tracked::kClassName, []() -> NObject* { return new Tracked; });
    factory->registerModule(HeldElsewhere::kClassName, []() -> NObject* { return new HeldElsewhere; });
    // The returned reference ends with this statement, which leaves the registry as the
    // singleton's sole holder. The destruction count below relies on that.
    ASSERT_NE(factory->singleton(kNClassFactoryById, Tracked::kClassName), nullptr);
    auto kept = factory->singleton(kNClassFactoryById, HeldElsewhere::kClassName);

    auto soon = nMake<Tracked>();
    auto far = nMake<Tracked>();
    // Measured from before the release is queued: queueing itself may take a while.
    double start = NMonotonicSeconds();
    factory->releaseAfterDelay(soon, 0.3);
    factory->releaseAfterDelay(far, 60);
    // Once the locals are cleared, the pending delayed releases alone keep the two objects alive,
    // so their destruction shows what the drain did.
    soon = nullptr;
    far = nullptr;

    NClassFactory::releaseShared();
    double took = NMonotonicSeconds() - start;

    // The bound is slightly under the 0.3 s delay to leave room for timer rounding.
    EXPECT_GE(took, 0.29) << "an entry due within 5 s is waited for";
    EXPECT_LT(took, 30) << "an entry due far ahead is released at once";
    // The two delayed objects are Tracked as well, so a count of 1 shows they are released without
    // being cancelled.
    EXPECT_EQ(gCancelled, 1) << "cancellable singletons are cancelled";
    EXPECT_EQ(gDestroyed, 3) << "both delayed objects and the singleton only the registry held";
    EXPECT_EQ(kept->retainCount(), 1u) << "a singleton held elsewhere survives";

    EXPECT_EQ(factory->singleton(kNClassFactoryById, Tracked::kClassName), nullptr) << "no singletons after the drain";
    EXPECT_NE(factory->createInstance(kNClassFactoryById, Tracked::kClassName), nullptr) << "creation still works";
}

} // namespace
