// A buffered output stream that decouples a producer from a slow destination: writes land in a
// ring, and a writer thread of its own pushes them into the destination stream.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>

#include "CvShared/core/NSelectorList.h"
#include "CvShared/io/NRingBuffer.h"
#include "CvShared/io/NStream.h"
#include "CvShared/threads/NThread.h"

// Output streams with a fixed buffer whose free space can be asked for.
class MDestStreamBuffer : public virtual MObject {
    N_CLASS_NAME(MDestStreamBuffer)
public:
    virtual uint64_t capacity() = 0;
    virtual uint64_t freeSpace() = 0;
};

class NDestStreamingBuffer final : public NOutputStream, public MDestStreamBuffer, public MOutputStreamFlush {
    N_CLASS_NAME(NDestStreamingBuffer)
public:
    N_QUERY_INTERFACE(NOutputStream, MDestStreamBuffer, MOutputStreamFlush)

    // Called once, on the writer thread, on the first failure of the destination.
    using ErrorCallback = NSelectorList<NDestStreamingBuffer*, int32_t>;

    // The ring holds the smallest power of two of at least capacity (and 8) bytes. The destination
    // may be null and be given later.
    NDestStreamingBuffer(NOutputStream* destination, uint64_t capacity);

    // Queues every byte, blocking while the ring is full: 0, or the destination's failure (or -3
    // after cancel). There is no time-out: only a failure or cancel ends a wait.
    int32_t write(const void* bytes, uint64_t length) override;
    // Both parts queued as one write: the writer thread never sees the first without the second
    // (unless the ring fills between them), so a header and its payload leave together.
    int32_t writeParts(const void* head, uint64_t headLength, const void* body, uint64_t bodyLength);
    // Stops the writer thread and cancels the destination; queued bytes are dropped.
    void cancel() override;
    uint64_t freeSpace() override;
    uint64_t capacity() override;
    // Waits until the ring is empty or the buffer is cancelled; always 0.
    int32_t flush() override;

    // 0 when at least bytes are free; with a positive time-out waits once for room first. -101 when
    // still short, -3 once cancelled, or the destination's failure.
    int32_t waitForSpace(uint64_t bytes, double seconds);
    void setDestination(NOutputStream* destination);
    // Buffered bytes in percent of the capacity.
    uint64_t fillPercent();
    // 0 while healthy; the destination's failure, or -3 after cancel.
    int32_t error();

    template <class T> void addErrorCallback(T* target, void (T::*method)(NDestStreamingBuffer*, int32_t))
    {
        NRecursiveLock lock(m_callbackMutex);
        m_errorCallbacks.add(target, method);
    }
    // Called on the writer thread, without the buffer's mutex, when its draining brought the free
    // space from below threshold bytes to at least that many (and on failure or cancel): lets
    // run-loop sources that wait for writability wake their loops only once they can write.
    void setSpaceObserver(std::function<void()> observer, uint64_t threshold = 1);

protected:
    ~NDestStreamingBuffer() override;

private:
    void run();
    void append(NRecursiveLock& lock, const void* bytes, uint64_t length);
    // Waits on space available until woken, for at least needed free bytes: the writer thread
    // signals only when someone waits and the room is enough for the least demanding waiter, so a
    // sender that needs room for a large frame is not woken for every small run.
    void waitForSpaceSignal(NRecursiveLock& lock, uint64_t needed);
    bool waitForSpaceSignal(NRecursiveLock& lock, uint64_t needed, double seconds);
    // Under the mutex: whether the waiters should be woken; the caller notifies after unlocking.
    bool takeSpaceSignal();

    std::condition_variable_any m_dataAvailable;
    std::condition_variable_any m_spaceAvailable;
    int32_t m_error = 0;
    bool m_writerWaiting = false;
    int32_t m_spaceWaiters = 0;
    uint64_t m_spaceWanted = UINT64_MAX;
    uint64_t m_observerThreshold = 1;
    bool m_cancelCalled = false;
    NSmartPtr<NOutputStream> m_destination;
    NRingBuffer m_ring;
    NSmartPtr<NThread> m_thread;
    NRecursiveMutex m_callbackMutex;
    ErrorCallback m_errorCallbacks;
    std::function<void()> m_spaceObserver;
};
