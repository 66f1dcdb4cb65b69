/*
 * Checks the life and identity of reference-counted objects: counting through smart pointers and
 * raw calls, a single destruction, interface lookup, the defaults of a plain object, and timed
 * waits on a condition. Counted reports its destructor through one global counter, so a test that
 * reads it must reset it first. Stoppable adds an interface base to show that references through
 * it count on the whole object.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/MCancellable.h"
#include "CvShared/threads/NSync.h"

namespace {

// Atomic because the destructor runs on whichever thread drops the last reference.
std::atomic<int> gDestroyed{0};

class Counted : public NObject {
    N_CLASS_NAME(Counted)
public:
    N_QUERY_INTERFACE(NObject)
    ~Counted() override { ++gDestroyed; }
};

// A class adding an interface sub-object.
class Stoppable : public NObject, public MCancellable {
    N_CLASS_NAME(Stoppable)
public:
    N_QUERY_INTERFACE(NObject, MCancellable)
    void cancel() override { cancelled = true; }
    bool cancelled = false;
};

TEST(NObjectTest, FreshObjectHasCountZeroAndDiesWithItsLastReference)
{
    gDestroyed = 0;
    // A new object starts at 0, so the first smart pointer brings it to 1; until then nothing
    // would free it.
    auto* raw = new Counted;
    EXPECT_EQ(raw->retainCount(), 0u);
    {
        NSmartPtr<Counted> held(raw);
        EXPECT_EQ(raw->retainCount(), 1u);
        NSmartPtr<Counted> copy = held;
        EXPECT_EQ(raw->retainCount(), 2u);
        copy = copy; // self-assignment keeps the object
        EXPECT_EQ(raw->retainCount(), 2u);
    }
    EXPECT_EQ(gDestroyed, 1);
}

TEST(NObjectTest, ConcurrentReleasesDestroyExactlyOnce)
{
    for (int round = 0; round < 200; ++round) {
        gDestroyed = 0;
        auto* object = new Counted;
        // One reference for each of the two threads, so whichever releases second must destroy the
        // object.
        object->retain();
        object->retain();
        std::atomic<bool> go{false};
        auto releaser = [&] {
            // Both threads spin here until go is set, so that their releases fall as close
            // together as possible.
            while (!go) {
            }
            object->release();
        };
        std::thread a(releaser), b(releaser);
        go = true;
        a.join();
        b.join();
        ASSERT_EQ(gDestroyed, 1);
    }
}

TEST(NObjectTest, QueryInterfaceComposesClassBasesAndInterfaces)
{
    auto object = nMake<Stoppable>();
    EXPECT_EQ(object->queryInterface(Stoppable::kClassName), object.get());
    EXPECT_EQ(object->queryInterface(NObject::kClassName), static_cast<NObject*>(object.get()));
    EXPECT_EQ(object->queryInterface(MObject::kClassName), static_cast<MObject*>(object.get()));
    auto* cancellable = queryInterfaceAs<MCancellable>(object.get());
    ASSERT_NE(cancellable, nullptr);
    // The interface is a second base, so the cast may shift the address; the lookup has to return
    // the shifted pointer.
    EXPECT_EQ(static_cast<MCancellable*>(object.get()), cancellable);
    EXPECT_EQ(object->queryInterface("Stoppable"), nullptr) << "ids compare by address, not characters";
    EXPECT_EQ(object->queryInterface(NString::kClassName), nullptr);

    // The sub-object answers for its container.
    EXPECT_STREQ(cancellable->className(), "Stoppable");
    EXPECT_EQ(cancellable->object(), static_cast<NObject*>(object.get()));
    EXPECT_EQ(cancellable->queryInterface(Stoppable::kClassName), object.get());
}

TEST(NObjectTest, InterfaceReferencesCountOnTheContainer)
{
    gDestroyed = 0;
    auto object = nMake<Stoppable>();
    {
        NSmartPtr<MCancellable> viaInterface(static_cast<MCancellable*>(object.get()));
        EXPECT_EQ(MObject::retainCount(viaInterface), 2u);
    }
    EXPECT_EQ(object->retainCount(), 1u);
}

TEST(NObjectTest, DefaultsOfThePlainObject)
{
    auto object = nMake<NObject>();
    EXPECT_STREQ(object->description()->UTF8String(), "NObject");
    EXPECT_EQ(object->copy(), nullptr);
    EXPECT_EQ(object->mutableCopy(), nullptr);
    // The address serves as the hash, which fits an equality that holds only for the object
    // itself.
    EXPECT_EQ(object->hash(), reinterpret_cast<uintptr_t>(object.get()));
    EXPECT_TRUE(object->isEqual(object));
    auto other = nMake<NObject>();
    EXPECT_FALSE(object->isEqual(other));
    EXPECT_TRUE(NObjectEquals(nullptr, nullptr));
    EXPECT_FALSE(NObjectEquals(object, nullptr));
    EXPECT_FALSE(NObjectEquals(nullptr, object));
}

TEST(NObjectTest, CondWaitSecondsTimesOutOnlyWithALimit)
{
    std::condition_variable_any condition;
    std::recursive_mutex mutex;
    // The mutex is recursive and the wait unlocks one level only. Locked twice here, it would keep
    // the signaller out for good.
    std::unique_lock lock(mutex);
    EXPECT_EQ(condWaitSeconds(condition, lock, 0.0), kNResultTimeout);
    EXPECT_EQ(condWaitSeconds(condition, lock, 0.01), kNResultTimeout);

    bool ready = false;
    // The signaller cannot set ready or notify until the wait below lets go of the mutex, so the
    // notification cannot be missed.
    std::thread signaller([&] {
        std::unique_lock inner(mutex);
        ready = true;
        condition.notify_all();
    });
    // A negative limit waits without end. The loop covers wake-ups that come before ready is set.
    while (!ready)
        EXPECT_EQ(condWaitSeconds(condition, lock, -1.0), kNResultOK);
    lock.unlock();
    signaller.join();
}

} // namespace
