// The readiness poller: watches descriptors for reading and writing and sleeps until one is
// ready, a time-out passes, a poller timer fires or another thread wakes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NResult.h"
#include "CvShared/threads/MRunLoopSource.h"
#include "CvShared/threads/NSync.h"

// Bits of a registration and of an event record.
inline constexpr uint32_t kNSocketPollRead = 1;
inline constexpr uint32_t kNSocketPollWrite = 2;
inline constexpr uint32_t kNSocketPollError = 4;
inline constexpr uint32_t kNSocketPollEndOfStream = 8;
inline constexpr uint32_t kNSocketPollTimer = 16;

// One ready source: the source as registered (or a timer's user value) and its bits.
struct NSocketPollEvent {
    void* source;
    uint32_t events;
};

class NSocketPoll : public NObject {
    N_CLASS_NAME(NSocketPoll)
public:
    N_QUERY_INTERFACE(NObject)

    // The registered poller, retained; null when none is registered.
    static NSmartPtr<NSocketPoll> create();

    virtual bool canHandle(const MObject* object) const = 0;
    // Registers read and/or write interest (kinds: bit 1 read, bit 2 write).
    virtual int32_t addSource(MRunLoopSourceNative* source, uint32_t kinds) = 0;
    // Makes the registered interest equal to the kinds; removing a kind that is not there fails.
    virtual int32_t setSourceEvents(MRunLoopSourceNative* source, uint32_t kinds) = 0;
    virtual int32_t removeSource(MRunLoopSourceNative* source) = 0;
    // Waits at most the time-out (microseconds; 0 does not block, negative waits without limit).
    // Returns 0 when records were written, -102 when none, or the error of the wait.
    virtual int32_t waitForEvents(
        NSocketPollEvent* events, size_t capacity, int64_t* count, int64_t timeoutMicroseconds)
        = 0;

    // A descriptor that turns readable whenever a wait would find events, for a loop that another
    // event loop drives; -1 when the poller has none.
    virtual int waitDescriptor() const { return -1; }
    virtual bool canWakeUp() const { return false; }
    virtual void wakeUp() { }
    virtual bool supportsTimers() const { return false; }
    virtual int32_t addTimer(uint64_t* id, bool repeats, void* userValue, double interval)
    {
        (void)id, (void)repeats, (void)userValue, (void)interval;
        return kNResultNotImplemented;
    }
    virtual int32_t removeTimer(uint64_t id)
    {
        (void)id;
        return kNResultNotImplemented;
    }

protected:
    ~NSocketPoll() override = default;

    NRecursiveMutex m_mutex;
};
