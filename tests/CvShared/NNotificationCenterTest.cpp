/*
 * Exercises posting to registered observers: matching by name and sender, call order,
 * registrations changed in the middle of a delivery, posts from several threads, and posts queued
 * for the main thread. Observers append to a vector owned by the test, so the order of its entries
 * is the order of the calls. The threaded test uses the shared default center and counts
 * atomically instead; the others each make a center of their own.
 */
#include "CvShared/threads/NNotificationCenter.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/text/NString.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NThread.h"

namespace {

// An observer that writes "<its name>:<notification name>" to a shared log and can be told to
// change the registrations while it is being called.
class Observer : public NObject {
public:
    // The log is borrowed, so the vector must outlive every call to the observer.
    Observer(std::vector<std::string>* log, std::string name)
        : m_log(log)
        , m_name(std::move(name))
    {
    }

    void observe(NNotification* notification)
    {
        // Logged before the hook runs, so the entry is there even if the hook removes this
        // observer or drops its last outside reference.
        m_log->push_back(m_name + ":" + notification->name()->UTF8String());
        // A copy: the call may replace the observer's own function.
        if (std::function<void()> call = duringCall)
            call();
    }

    // A null object registers for posts from any sender; otherwise only posts with that same
    // object are delivered.
    void watch(NNotificationCenter* center, const char* name, const void* object = nullptr)
    {
        center->addObserver(NSelectorMake(this, &Observer::observe), NString::stringWithUTF8String(name), object);
    }

    // Runs at the end of each observe call; while empty, observing only writes the log.
    std::function<void()> duringCall;

private:
    // Written without a lock, so it suits only deliveries that happen on the test's own thread.
    std::vector<std::string>* m_log;
    std::string m_name;
};

NSmartPtr<NString> text(const char* characters)
{
    return NString::stringWithUTF8String(characters);
}

TEST(NNotificationCenterTest, DeliversByNameAndSenderInRegistrationOrder)
{
    std::vector<std::string> log;
    auto center = nMake<NNotificationCenter>();
    // Never registered: it only serves as the identity that onlySender filters on.
    auto sender = nMake<Observer>(&log, "sender");
    auto anyone = nMake<Observer>(&log, "any");
    auto onlySender = nMake<Observer>(&log, "only");
    auto twice = nMake<Observer>(&log, "twice");
    anyone->watch(center, "Changed");
    onlySender->watch(center, "Changed", sender.get());
    twice->watch(center, "Changed");
    // A repeated registration is not merged with the first, so each matching post calls this
    // observer twice.
    twice->watch(center, "Changed");
    anyone->watch(center, "Other");

    // A name built at run time: names compare by text, not by address.
    center->postNotification(text("Changed"), nullptr, nullptr);
    EXPECT_EQ(log, (std::vector<std::string> { "any:Changed", "twice:Changed", "twice:Changed" }))
        << "an observer of one sender hears nothing from a post without one";

    log.clear();
    center->postNotification(text("Changed"), sender, nullptr);
    EXPECT_EQ(log, (std::vector<std::string> { "any:Changed", "only:Changed", "twice:Changed", "twice:Changed" }));

    log.clear();
    // A sender is given, but not the one onlySender asked for, so it stays silent just as it does
    // for a null sender.
    center->postNotification(text("Changed"), anyone, nullptr);
    EXPECT_EQ(log, (std::vector<std::string> { "any:Changed", "twice:Changed", "twice:Changed" }));

    log.clear();
    center->removeObserver(anyone.get(), nullptr, nullptr);
    // This observer is registered for "Changed" only, so removing it under "Other" must leave both
    // registrations in place.
    center->removeObserver(twice.get(), text("Other"), nullptr);
    center->postNotification(text("Changed"), sender, nullptr);
    center->postNotification(text("Other"), nullptr, nullptr);
    EXPECT_EQ(log, (std::vector<std::string> { "only:Changed", "twice:Changed", "twice:Changed" }))
        << "a target alone removes all its registrations; a name narrows the removal";

    log.clear();
    // The registration names sender, not anyone, so nothing matches and the observer must still
    // hear the next post.
    center->removeObserver(onlySender.get(), nullptr, anyone.get());
    center->postNotification(text("Changed"), sender, nullptr);
    EXPECT_EQ(log, (std::vector<std::string> { "only:Changed", "twice:Changed", "twice:Changed" }))
        << "an object narrows the removal too";
}

TEST(NNotificationCenterTest, ObserversChangingRegistrationsDuringADelivery)
{
    std::vector<std::string> log;
    auto center = nMake<NNotificationCenter>();
    auto first = nMake<Observer>(&log, "first");
    auto second = nMake<Observer>(&log, "second");
    auto third = nMake<Observer>(&log, "third");
    auto late = nMake<Observer>(&log, "late");
    first->watch(center, "Tick");
    second->watch(center, "Tick");
    third->watch(center, "Tick");

    // The first removes itself: the second moves into its place and misses this delivery.
    first->duringCall = [&] { center->removeObserver(first.get(), nullptr, nullptr); };
    // Delivery goes by position: after first at 0 removes itself, the list is second, third, and
    // position 1 is now third.
    center->postNotification(text("Tick"), nullptr, nullptr);
    EXPECT_EQ(log, (std::vector<std::string> { "first:Tick", "third:Tick" }));

    // The second removes the third and adds a late observer, which this delivery reaches.
    log.clear();
    second->duringCall = [&] {
        // Without this the next post would register late a second time. Clearing the function
        // while it runs works because observe calls a copy, which also keeps the captures alive.
        second->duringCall = nullptr;
        center->removeObserver(third.get(), nullptr, nullptr);
        late->watch(center, "Tick");
    };
    // The list starts as second, third. During the call at position 0 it becomes second, late, so
    // position 1 finds late in the same delivery.
    center->postNotification(text("Tick"), nullptr, nullptr);
    EXPECT_EQ(log, (std::vector<std::string> { "second:Tick", "late:Tick" }));

    // An observer whose last outside reference goes during its own call stays alive for the call.
    log.clear();
    // A raw pointer, because the hook sets late to null and still has to reach the object
    // afterwards.
    Observer* borrowed = late.get();
    late->duringCall = [&] {
        center->removeObserver(borrowed, nullptr, nullptr);
        late = nullptr;
        // The registration and the test's own reference are both gone here, so the one left
        // belongs to the delivery in progress.
        EXPECT_EQ(borrowed->retainCount(), 1u) << "held by the delivery";
    };
    center->postNotification(text("Tick"), nullptr, nullptr);
    EXPECT_EQ(log, (std::vector<std::string> { "second:Tick", "late:Tick" }));
    EXPECT_EQ(late, nullptr);
}

TEST(NNotificationCenterTest, PostsFromSeveralThreadsWhileObserversComeAndGo)
{
    // This center outlives the test, hence the explicit removal of the steady observer at the end.
    auto center = NNotificationCenter::defaultCenter();
    std::atomic<int> heard { 0 };
    class Counter : public NObject {
    public:
        explicit Counter(std::atomic<int>* heard)
            : m_heard(heard)
        {
        }
        void observe(NNotification*) { ++*m_heard; }

    private:
        std::atomic<int>* m_heard;
    };
    auto steady = nMake<Counter>(&heard);
    center->addObserver(NSelectorMake(steady.get(), &Counter::observe), NSTR("Busy"), nullptr);

    std::vector<NSmartPtr<NThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.push_back(NThread::threadWithSelector(NSelector::withFunction([&heard] {
            auto center = NNotificationCenter::defaultCenter();
            for (int i = 0; i < 200; ++i) {
                auto passing = nMake<Counter>(&heard);
                center->addObserver(NSelectorMake(passing.get(), &Counter::observe), NSTR("Busy"), nullptr);
                center->postNotification(NSTR("Busy"), nullptr, nullptr);
                // Removed before passing goes out of scope, while other threads may be posting the
                // same name.
                center->removeObserver(passing.get(), nullptr, nullptr);
            }
        }),
            "Poster", false));
        threads.back()->start();
    }
    for (auto& thread : threads)
        thread->join();
    center->removeObserver(steady.get(), nullptr, nullptr);
    // 4 threads with 200 posts each make 800 calls to the steady observer alone. The passing ones
    // add a number that depends on how the threads interleave, so only a lower bound can be
    // checked.
    EXPECT_GE(heard.load(), 800) << "the steady observer heard every post at least";
}

TEST(NNotificationCenterTest, PostOnMainThreadReturnsBeforeAnyObserverRuns)
{
    std::vector<std::string> log;
    auto center = nMake<NNotificationCenter>();
    auto observer = nMake<Observer>(&log, "main");
    observer->watch(center, "Later");
    bool ranOnMain = false;
    observer->duringCall = [&] { ranOnMain = NThread::isMainThread(); };

    center->postNotificationOnMainThread(text("Later"), nullptr, nullptr);
    EXPECT_TRUE(log.empty()) << "queued, even when posted on the main thread";

    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    ASSERT_NE(loop, nullptr);
    double start = NMonotonicSeconds();
    // The queued post is delivered inside runForInterval on this thread, so log and ranOnMain need
    // no lock. The loop stops at the first entry, or after about 5 seconds if nothing comes.
    while (log.empty() && NMonotonicSeconds() - start < 5)
        (void)loop->runForInterval(0.01);
    EXPECT_EQ(log, std::vector<std::string> { "main:Later" });
    EXPECT_TRUE(ranOnMain);
}

} // namespace
