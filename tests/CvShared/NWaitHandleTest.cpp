#include <atomic>
#include <gtest/gtest.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/threads/MRunLoopSource.h"
#include "CvShared/threads/NMultipleHandleWait.h"
#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NThread.h"
#include "CvShared/threads/posix/NWaitHandlePosix.h"

namespace {

TEST(NWaitHandleTest, SignalIsLevelTriggeredUntilReset)
{
    auto handle = NWaitHandlePosix::create();
    ASSERT_NE(handle, nullptr);
    EXPECT_GE(handle->descriptor(), 0);
    EXPECT_EQ(queryInterfaceAs<MRunLoopSourceNative>(handle.get())->descriptor(), handle->descriptor())
        << "a run loop watches the same descriptor";

    EXPECT_EQ(handle->wait(0), kNResultTimeout);
    handle->reset(); // not signalled: reads nothing and never blocks
    handle->signal();
    handle->signal();
    EXPECT_EQ(handle->wait(0), kNResultOK);
    EXPECT_EQ(handle->wait(0), kNResultOK) << "waiting does not consume the event";
    handle->reset();
    EXPECT_EQ(handle->wait(0), kNResultTimeout) << "two signals put one byte in the pipe";
    handle->signal();
    EXPECT_EQ(handle->wait(0), kNResultOK);
}

TEST(NWaitHandleTest, WakesAThreadWaitingOnItWithOtherDescriptors)
{
    auto handle = NWaitHandlePosix::create();
    ASSERT_NE(handle, nullptr);
    auto other = NWaitHandlePosix::create();
    ASSERT_NE(other, nullptr);
    auto wait = NClassFactory::create<NMultipleHandleWait>();
    ASSERT_NE(wait, nullptr);

    std::atomic<int32_t> handleResult { 1 };
    std::atomic<int32_t> multipleResult { 1 };
    auto waiter = NThread::threadWithSelector(NSelector::withFunction([&] {
        handleResult = handle->wait(60.0);
        int64_t descriptors[] = { other->descriptor(), handle->descriptor() };
        multipleResult = wait->wait(descriptors, 2, nullptr, 0, 60'000'000);
    }),
        "WaitHandleWaiter", false);
    waiter->start();
    handle->signal();
    waiter->join();
    EXPECT_EQ(handleResult.load(), kNResultOK);
    EXPECT_EQ(multipleResult.load(), kNResultOK) << "the still-set event is seen through its descriptor";
}

} // namespace
