/*
 * Checks waits on lists of pipe descriptors: ready at once, timed out, numbered beyond the select
 * limit, and woken from another thread. Each test takes its wait object from the class factory
 * through makeWait, and those that need descriptors get them from TestPipe. Limits are given in
 * microseconds but the clock counts seconds, so 60'000'000 is a minute and a result within 30
 * seconds proves an early return.
 */
#include "CvShared/threads/NMultipleHandleWait.h"

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NThread.h"

namespace {

// A pipe whose ends are moved to chosen descriptor numbers; closed at the end of the test.
struct TestPipe {
    int readEnd = -1;
    int writeEnd = -1;

    explicit TestPipe(int readNumber = -1, int writeNumber = -1)
    {
        int ends[2];
        // On failure both ends stay -1, and the destructor then closes nothing.
        if (pipe2(ends, O_CLOEXEC) != 0)
            return;
        readEnd = moveTo(ends[0], readNumber);
        writeEnd = moveTo(ends[1], writeNumber);
    }
    ~TestPipe()
    {
        if (readEnd >= 0)
            close(readEnd);
        if (writeEnd >= 0)
            close(writeEnd);
    }
    static int moveTo(int descriptor, int number)
    {
        if (number < 0)
            return descriptor;
        // dup3 silently closes whatever already has the chosen number, so a test must pick numbers
        // that are not in use. The original descriptor is closed next, leaving one owner for each
        // end.
        int moved = dup3(descriptor, number, O_CLOEXEC);
        close(descriptor);
        return moved;
    }
    void putByte() { ASSERT_EQ(write(writeEnd, "x", 1), 1); }
};

NSmartPtr<NMultipleHandleWait> makeWait()
{
    auto wait = NClassFactory::create<NMultipleHandleWait>();
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_NE(wait, nullptr);
    return wait;
}

TEST(NMultipleHandleWaitTest, IsRegisteredUnderItsInterface)
{
    auto wait = makeWait();
    ASSERT_NE(wait, nullptr);
    EXPECT_STREQ(wait->className(), "NMultipleHandleWaitPosix");
}

TEST(NMultipleHandleWaitTest, ReadinessTimeOutAndEmptyLists)
{
    auto wait = makeWait();
    TestPipe idle;
    TestPipe busy;
    busy.putByte();
    int64_t idleOnly[] = { idle.readEnd };
    // The idle end comes first, so the wait has to notice readiness beyond the first entry.
    int64_t both[] = { idle.readEnd, busy.readEnd };
    int64_t writable[] = { idle.writeEnd };

    double start = NMonotonicSeconds();
    EXPECT_EQ(wait->wait(both, 2, nullptr, 0, 60'000'000), kNResultOK) << "data waiting: at once";
    EXPECT_LT(NMonotonicSeconds() - start, 30.0);
    EXPECT_EQ(wait->wait(nullptr, 0, writable, 1, 5'000'000), kNResultOK) << "room in the pipe: at once";
    EXPECT_EQ(wait->wait(nullptr, 0, nullptr, 0, 5'000'000), kNResultOK) << "nothing to wait on";

    start = NMonotonicSeconds();
    EXPECT_EQ(wait->wait(idleOnly, 1, nullptr, 0, 10'000), kNResultTimeout);
    EXPECT_GE(NMonotonicSeconds() - start, 0.009) << "the time-out is waited out";
}

TEST(NMultipleHandleWaitTest, SeesDescriptorsAboveTheSelectLimit)
{
    rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 2100) {
        // The soft limit can only rise to the hard one: a hard limit of 1048576 gives 4096, while
        // 2048 gives 2048 and fails the check below.
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    ASSERT_GE(limit.rlim_cur, 2100u) << "the test needs descriptor numbers beyond 2000";

    TestPipe high(2000, 2001);
    ASSERT_EQ(high.readEnd, 2000);
    auto wait = makeWait();
    int64_t descriptors[] = { 2000 };
    EXPECT_EQ(wait->wait(descriptors, 1, nullptr, 0, 10'000), kNResultTimeout);
    high.putByte();
    EXPECT_EQ(wait->wait(descriptors, 1, nullptr, 0, 5'000'000), kNResultOK);
}

TEST(NMultipleHandleWaitTest, InterruptWakesABlockedWaiter)
{
    auto wait = makeWait();
    TestPipe idle;
    std::atomic<int32_t> result { 1 };
    std::atomic<double> took { 0 };
    auto waiter = NThread::threadWithSelector(NSelector::withFunction([&] {
        int64_t descriptors[] = { idle.readEnd };
        double start = NMonotonicSeconds();
        result = wait->wait(descriptors, 1, nullptr, 0, 60'000'000);
        took = NMonotonicSeconds() - start;
    }),
        "HandleWaiter", false);
    waiter->start();
    wait->interrupt(); // whether the waiter is blocked yet or not, it must not sit out the minute
    // The waiter uses this test's locals by reference, so it must end before they are read or
    // destroyed.
    waiter->join();
    EXPECT_EQ(result.load(), kNResultOK);
    EXPECT_LT(took.load(), 30.0);

    int64_t descriptors[] = { idle.readEnd };
    EXPECT_EQ(wait->wait(descriptors, 1, nullptr, 0, 10'000), kNResultTimeout) << "one interrupt wakes one wait";
}

} // namespace
