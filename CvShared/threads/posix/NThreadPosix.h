// NThread over one POSIX thread: named, with a priority, joined by others or detached by
// itself at its end, and found again through the process-wide current-thread slot.
#pragma once

#include <cstdint>

#include "CvShared/core/NSelector.h"
#include "CvShared/threads/NThread.h"

class NThreadPosix final : public NThread {
    N_CLASS_NAME(NThreadPosix)
public:
    N_QUERY_INTERFACE(NThread)

    NThreadPosix(const char* name, bool registered);
    ~NThreadPosix() override;

    NSmartPtr<NSelector> selector() const override;
    int32_t setPriority(int32_t priority) override;
    void setSelector(NSelector* selector) override;
    void start() override;
    void setCurrentThreadName(const char* name) override;
    void join() override;

    // The calling thread's object, borrowed; null on threads not started here.
    static NThreadPosix* current();
    // The calling thread's handle as a number, for log lines.
    static uint64_t currentThreadId();
    // Gives the calling thread an operating-system name (cut to what the system keeps).
    static void nameCallingThread(const char* name);

private:
    static void* body(void* argument);
    void run();
    void detachAtEnd();
    int32_t applyPriority(int32_t priority);

    uint64_t m_threadHandle = 0;
    NSmartPtr<NSelector> m_selector;
    bool m_registered;
    bool m_started = false;
    bool m_joinedOrDetached = false;
    int32_t m_priority = 1;
    uint64_t m_joiner = 0;
};
