// A read-ahead input stream: a thread of its own reads the source into a ring, and readers take
// from the ring. Logs the source's throughput now and then.
#pragma once

#include <condition_variable>
#include <cstdint>

#include "CvShared/io/NRingBuffer.h"
#include "CvShared/io/NStream.h"
#include "CvShared/threads/NThread.h"

class NStreamingBuffer final : public NInputStream, public MStreamSeeking {
    N_CLASS_NAME(NStreamingBuffer)
public:
    N_QUERY_INTERFACE(NInputStream, MStreamSeeking)

    NStreamingBuffer(NInputStream* source, uint64_t capacity);

    // Waits once for the reader thread (which wakes readers at least every 10 ms while idle): 0
    // with bytes buffered, -103 once the source ended and everything was read, -3 when
    // cancelled, else -102. The time-out is not used.
    int32_t waitForData(double seconds) override;
    // Never blocks: copies out what the ring holds; -102 when it is empty, -103 at the end.
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override;
    void cancel() override;

    // Passed to the source's seeking interface (-1 without one); the ring is not flushed.
    int32_t seek(uint64_t position) override;
    int64_t position() override;
    int64_t seekToEnd() override;

    double freePercent();

protected:
    ~NStreamingBuffer() override;

private:
    void run();
    // Appends with the mutex held, releasing it while the ring is full.
    void store(NRecursiveLock& lock, const uint8_t* bytes, uint64_t length);

    std::condition_variable_any m_dataCondition;
    NSmartPtr<NInputStream> m_source;
    NRingBuffer m_ring;
    bool m_finished = false;
    bool m_cancelCalled = false;
    NSmartPtr<NThread> m_thread;
    double m_lastRateLog = 0;
    uint64_t m_bytesSinceLog = 0;
    double m_readSecondsSinceLog = 0;
};
