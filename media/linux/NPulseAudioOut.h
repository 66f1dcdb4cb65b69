// Plays PCM through an output audio queue with a small fixed pool of 20 ms buffers: a push copies into free
// buffers and blocks while every buffer is queued, which bounds the latency to the pool (25 buffers, or the
// buffer duration asked for).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>

#include "CvShared/threads/NSync.h"
#include "media/NMediaTransform.h"
#include "media/linux/NAudioQueue.h"

class NPulseAudioOut final : public NAudioOut {
    N_CLASS_NAME(NPulseAudioOut)
public:
    N_QUERY_INTERFACE(NAudioOut)

    // The buffers unless a buffer duration was asked for: each holds 20 ms.
    static constexpr uint32_t kBufferCount = 25;
    static constexpr double kBufferSeconds = 0.02;
    static constexpr double kLongestBuffer = 2.0;

    // On the sound server, or on another back-end (the virtual clock of the tests).
    NPulseAudioOut();
    explicit NPulseAudioOut(NAudioQueueBackend* backend);
    ~NPulseAudioOut() override;
    static NObject* createObject() { return new NPulseAudioOut(); }

    int32_t setDevice(NAudioDevice* device) override;
    // 0.04 to 2 s: as many 20 ms buffers, and the sound server's target of what it holds, for the queues made from
    // the next input type on.
    int32_t setBufferDuration(double seconds) override;
    double bufferDuration() const;
    NSmartPtr<NArray> supportedTypes() override;
    double queuedDuration() override;
    int32_t state() override;
    int32_t setState(int32_t state) override;
    float volume() override;
    int32_t setVolume(float volume) override;
    int32_t setInputType(NMediaType* type) override;
    // -1 without a queue, or when the output stops or goes while the push waits for a buffer.
    int32_t pushSample(NMediaSample* sample) override;

    // What the tools and tests look at.
    uint32_t bufferSize() const;
    uint64_t freeBufferCount() const;
    uint64_t queuedBufferCount() const;
    uint64_t waitingPushes() const;
    // Called (with the lock held) each time a push starts waiting for a buffer.
    void setWaitObserver(std::function<void()> observer);

private:
    void disposeQueue(NRecursiveLock& lock);
    void enqueue(NAudioQueueBuffer* buffer);
    void bufferPlayed(NAudioQueueBuffer* buffer);

    NSmartPtr<NAudioQueueBackend> m_backend;
    mutable NRecursiveMutex m_mutex;
    std::condition_variable_any m_bufferFree;
    NSmartPtr<NAudioDevice> m_device;
    double m_bufferDuration = 0.0;
    bool m_running = false;
    int32_t m_state = kNAudioOutStopped;
    NSmartPtr<NMediaType> m_inputType;
    uint32_t m_bytesPerFrame = 0;
    double m_sampleRate = 0.0;
    NSmartPtr<NAudioQueue> m_queue;
    std::deque<NAudioQueueBuffer*> m_free;
    std::deque<NAudioQueueBuffer*> m_queued;
    uint32_t m_bufferSize = 0;
    double m_startTime = 0.0;
    double m_endTime = 0.0;
    // Counts stops and disposals, so that a waiting push learns it was woken by one.
    uint64_t m_stops = 0;
    uint64_t m_waiting = 0;
    std::function<void()> m_waitObserver;
};
