// NMultipleHandleWait over poll(), with an eventfd that interrupt() makes readable.
#pragma once

#include "CvShared/threads/NMultipleHandleWait.h"

class NMultipleHandleWaitPosix final : public NMultipleHandleWait {
    N_CLASS_NAME(NMultipleHandleWaitPosix)
public:
    N_QUERY_INTERFACE(NMultipleHandleWait)

    NMultipleHandleWaitPosix();
    ~NMultipleHandleWaitPosix() override;

    int32_t wait(const int64_t* readDescriptors, int64_t readCount, const int64_t* writeDescriptors, int64_t writeCount,
        int64_t timeoutMicroseconds) override;
    void interrupt() override;

private:
    // Written by interrupt, drained by the wait it wakes; -1 when it could not be made.
    int m_wakeDescriptor = -1;
};
