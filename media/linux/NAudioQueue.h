// Audio queues: a stream of fixed buffers handed to the sound server and given back once played (output) or
// filled (input), on one sample timeline per queue. Two back-ends make them: PulseAudio, and a virtual clock that
// plays or records only when told to, for deterministic tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NSync.h"

struct NAudioQueueFormat {
    int64_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bits = 0;
    // Unsigned 8-bit samples when false.
    bool isSigned = true;
    // Output: what the sound server holds ahead of what is heard, in seconds; 0 for the queue's own choice.
    double bufferSeconds = 0.0;

    uint32_t bytesPerFrame() const { return uint32_t(channels) * uint32_t(bits) / 8; }
};

struct NAudioQueueBuffer {
    std::unique_ptr<uint8_t[]> data;
    uint32_t capacity = 0;
    uint32_t used = 0;
    // Position on the queue's timeline, in frames, while queued.
    uint64_t startFrame = 0;
    uint64_t endFrame = 0;
};

class NAudioQueue : public NObject {
    N_CLASS_NAME(NAudioQueue)
public:
    N_QUERY_INTERFACE(NObject)

    // A buffer comes back: played (output), or filled with the sample time of its first frame (input). Called on
    // the back-end's thread, never with a lock of the caller's held by the queue.
    using Callback = std::function<void(NAudioQueueBuffer* buffer, double sampleTime)>;

    virtual bool isInput() const = 0;
    const NAudioQueueFormat& format() const { return m_format; }

    // The queue owns its buffers; they go with it.
    NAudioQueueBuffer* allocateBuffer(uint32_t capacity);
    // Output: plays the buffer's used bytes after what is queued; the sample time at which it starts. Input: gives
    // the buffer to be filled.
    virtual int32_t enqueueBuffer(NAudioQueueBuffer* buffer, double* startSampleTime) = 0;
    virtual int32_t start() = 0;
    virtual int32_t pause() = 0;
    // Drops what is queued and hands every queued buffer back before it answers.
    virtual int32_t stop() = 0;
    // The play (or record) position in frames; -1 when the queue cannot tell.
    virtual double currentSampleTime() = 0;
    // 0.0 to 1.0.
    virtual int32_t setVolume(float volume) = 0;
    virtual float volume() = 0;
    // Stops, and no callback comes after it returns.
    virtual void dispose() = 0;

protected:
    NAudioQueue(const NAudioQueueFormat& format, Callback callback)
        : m_format(format)
        , m_callback(std::move(callback))
    {
    }

    NAudioQueueFormat m_format;
    Callback m_callback;
    std::vector<std::unique_ptr<NAudioQueueBuffer>> m_buffers;
};

class NAudioQueueBackend : public NObject {
    N_CLASS_NAME(NAudioQueueBackend)
public:
    N_QUERY_INTERFACE(NObject)

    // The device is a sink (output) or source (input) name; empty for the server's default. Null with a negative
    // status when the queue cannot be made.
    virtual NSmartPtr<NAudioQueue> newOutput(
        const NAudioQueueFormat& format, const std::string& device, NAudioQueue::Callback callback, int32_t* status)
        = 0;
    virtual NSmartPtr<NAudioQueue> newInput(
        const NAudioQueueFormat& format, const std::string& device, NAudioQueue::Callback callback, int32_t* status)
        = 0;

    // The process's PulseAudio back-end.
    static NSmartPtr<NAudioQueueBackend> pulseAudio();
};

// Plays and records only in tick: time stands still otherwise. Output queues play their buffers in order while
// running and stop at the end of what is queued; input queues fill their buffers with a sine of a quarter of full
// scale. Callbacks run inside tick, stop and dispose, on the calling thread.
class NAudioQueueVirtualClock final : public NAudioQueueBackend {
    N_CLASS_NAME(NAudioQueueVirtualClock)
public:
    N_QUERY_INTERFACE(NAudioQueueBackend)

    // What the queues do: "enqueue" (bytes), "start", "pause", "stop", "volume" (per mille), "dispose".
    using Observer = std::function<void(const char* event, int64_t value)>;

    NAudioQueueVirtualClock() = default;
    void setObserver(Observer observer) { m_observer = std::move(observer); }
    // Makes the next queue fail to be created, with this status (0 again afterwards).
    void failNextQueue(int32_t status) { m_failNext = status; }
    // Makes the next enqueue of every queue fail.
    void failNextEnqueue(bool fail) { m_failEnqueue = fail; }

    NSmartPtr<NAudioQueue> newOutput(const NAudioQueueFormat& format, const std::string& device,
        NAudioQueue::Callback callback, int32_t* status) override;
    NSmartPtr<NAudioQueue> newInput(const NAudioQueueFormat& format, const std::string& device,
        NAudioQueue::Callback callback, int32_t* status) override;

    // Advances every live queue by the time; answers the buffers handed back.
    uint64_t tick(double seconds);
    // The device and the format the last queue was made for.
    const std::string& lastDevice() const { return m_lastDevice; }
    const NAudioQueueFormat& lastFormat() const { return m_lastFormat; }

    void notify(const char* event, int64_t value)
    {
        if (m_observer)
            m_observer(event, value);
    }
    bool takeEnqueueFailure()
    {
        bool fail = m_failEnqueue;
        m_failEnqueue = false;
        return fail;
    }
    void forget(NAudioQueue* queue);
    // Guards the queues' state between the tick thread and the callers.
    NRecursiveMutex& mutex() { return m_mutex; }

private:
    NSmartPtr<NAudioQueue> make(bool input, const NAudioQueueFormat& format, const std::string& device,
        NAudioQueue::Callback callback, int32_t* status);

    NRecursiveMutex m_mutex;
    Observer m_observer;
    int32_t m_failNext = 0;
    bool m_failEnqueue = false;
    std::string m_lastDevice;
    NAudioQueueFormat m_lastFormat;
    std::vector<NAudioQueue*> m_queues;
};
