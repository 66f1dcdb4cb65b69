// NWaitHandle over a pipe: the event is set exactly while one byte lies unread in it.
#pragma once

#include "CvShared/threads/MRunLoopSource.h"
#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NWaitHandle.h"

class NWaitHandlePosix final : public NWaitHandle, public MRunLoopSourceNative {
    N_CLASS_NAME(NWaitHandlePosix)
public:
    N_QUERY_INTERFACE(NWaitHandle, MRunLoopSourceNative, MRunLoopSource)

    // A new handle with its pipe open; null when the pipe cannot be made.
    static NSmartPtr<NWaitHandlePosix> create();

    NWaitHandlePosix() = default;
    ~NWaitHandlePosix() override;

    void reset() override;
    int32_t wait(double seconds) override;
    void signal() override;
    NResult open() override;
    int32_t descriptor() const override;

private:
    mutable NRecursiveMutex m_mutex;
    bool m_signaled = false;
    int32_t m_readDescriptor = -1;
    int32_t m_writeDescriptor = -1;
};
