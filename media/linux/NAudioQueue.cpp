#include "media/linux/NAudioQueue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "CvShared/core/NResult.h"

NAudioQueueBuffer* NAudioQueue::allocateBuffer(uint32_t capacity)
{
    auto buffer = std::make_unique<NAudioQueueBuffer>();
    buffer->data.reset(new (std::nothrow) uint8_t[capacity]);
    if (!buffer->data)
        return nullptr;
    buffer->capacity = capacity;
    m_buffers.push_back(std::move(buffer));
    return m_buffers.back().get();
}

namespace {

class VirtualQueue final : public NAudioQueue {
    N_CLASS_NAME(VirtualQueue)
public:
    N_QUERY_INTERFACE(NAudioQueue)

    VirtualQueue(NAudioQueueVirtualClock* clock, bool input, const NAudioQueueFormat& format, Callback callback)
        : NAudioQueue(format, std::move(callback))
        , m_clock(clock)
        , m_input(input)
    {
    }

    ~VirtualQueue() override { m_clock->forget(this); }

    bool isInput() const override { return m_input; }

    int32_t enqueueBuffer(NAudioQueueBuffer* buffer, double* startSampleTime) override
    {
        NRecursiveLock lock(m_clock->mutex());
        if (m_disposed || m_clock->takeEnqueueFailure())
            return kNResultFail;
        if (!m_input) {
            buffer->startFrame = m_writeFrame;
            m_writeFrame += buffer->used / m_format.bytesPerFrame();
            buffer->endFrame = m_writeFrame;
            if (startSampleTime != nullptr)
                *startSampleTime = double(buffer->startFrame);
            m_clock->notify("enqueue", buffer->used);
        }
        m_queued.push_back(buffer);
        return kNResultOK;
    }

    int32_t start() override
    {
        NRecursiveLock lock(m_clock->mutex());
        if (m_disposed)
            return kNResultFail;
        m_running = true;
        m_clock->notify("start", 0);
        return kNResultOK;
    }

    int32_t pause() override
    {
        NRecursiveLock lock(m_clock->mutex());
        m_running = false;
        m_clock->notify("pause", 0);
        return kNResultOK;
    }

    int32_t stop() override
    {
        std::deque<NAudioQueueBuffer*> returned;
        {
            NRecursiveLock lock(m_clock->mutex());
            m_running = false;
            m_clock->notify("stop", 0);
            if (m_input) {
                // Input buffers stay given, emptied.
                for (NAudioQueueBuffer* buffer : m_queued)
                    buffer->used = 0;
                return kNResultOK;
            }
            returned.swap(m_queued);
            // What was queued is dropped: the timeline goes on from where playing stopped.
            m_writeFrame = m_playFrame;
        }
        for (NAudioQueueBuffer* buffer : returned)
            m_callback(buffer, -1.0);
        return kNResultOK;
    }

    double currentSampleTime() override
    {
        NRecursiveLock lock(m_clock->mutex());
        return double(m_playFrame);
    }

    int32_t setVolume(float volume) override
    {
        NRecursiveLock lock(m_clock->mutex());
        m_volume = std::clamp(volume, 0.0f, 1.0f);
        m_clock->notify("volume", int64_t(std::lround(m_volume * 1000)));
        return kNResultOK;
    }

    float volume() override
    {
        NRecursiveLock lock(m_clock->mutex());
        return m_volume;
    }

    void dispose() override
    {
        if (m_disposed)
            return;
        stop();
        NRecursiveLock lock(m_clock->mutex());
        m_disposed = true;
        m_clock->forget(this);
        m_clock->notify("dispose", 0);
    }

    // Plays (or records) for the time; answers the buffers handed back.
    uint64_t advance(double seconds)
    {
        std::vector<std::pair<NAudioQueueBuffer*, double>> returned;
        {
            NRecursiveLock lock(m_clock->mutex());
            if (!m_running || m_disposed)
                return 0;
            // Whole frames only; the rest of a frame waits for the next tick.
            m_pendingFrames += seconds * double(m_format.sampleRate);
            const auto frames = uint64_t(std::floor(m_pendingFrames + 1e-9));
            m_pendingFrames -= double(frames);
            if (m_input)
                record(frames, returned);
            else
                play(frames, returned);
        }
        for (auto& [buffer, time] : returned)
            m_callback(buffer, time);
        return returned.size();
    }

private:
    void play(uint64_t frames, std::vector<std::pair<NAudioQueueBuffer*, double>>& returned)
    {
        // Playing stops at the end of what is queued (an underrun), and time with it.
        m_playFrame = std::min(m_playFrame + frames, m_writeFrame);
        while (!m_queued.empty() && m_queued.front()->endFrame <= m_playFrame) {
            returned.emplace_back(m_queued.front(), -1.0);
            m_queued.pop_front();
        }
        if (m_playFrame == m_writeFrame)
            m_pendingFrames = 0;
    }

    void record(uint64_t frames, std::vector<std::pair<NAudioQueueBuffer*, double>>& returned)
    {
        const uint32_t frameBytes = m_format.bytesPerFrame();
        for (uint64_t f = 0; f < frames; ++f, ++m_playFrame) {
            if (m_queued.empty())
                continue; // an overrun: the frame is lost, time goes on
            NAudioQueueBuffer* buffer = m_queued.front();
            if (buffer->used == 0)
                buffer->startFrame = m_playFrame;
            writeFrame(buffer->data.get() + buffer->used, m_playFrame);
            buffer->used += frameBytes;
            if (buffer->used + frameBytes > buffer->capacity) {
                returned.emplace_back(buffer, double(buffer->startFrame));
                m_queued.pop_front();
            }
        }
    }

    // A 1 kHz sine at a quarter of full scale in every channel.
    void writeFrame(uint8_t* out, uint64_t frame) const
    {
        const double value = 0.25 * std::sin(2.0 * M_PI * 1000.0 * double(frame) / double(m_format.sampleRate));
        for (int32_t c = 0; c < m_format.channels; ++c) {
            switch (m_format.bits) {
            case 8:
                *out++ = uint8_t(std::lround(value * 127.0) + (m_format.isSigned ? 0 : 128));
                break;
            case 16: {
                auto s = int16_t(std::lround(value * 32767.0));
                std::memcpy(out, &s, 2);
                out += 2;
                break;
            }
            case 24: {
                auto s = int32_t(std::lround(value * 8388607.0));
                out[0] = uint8_t(s);
                out[1] = uint8_t(s >> 8);
                out[2] = uint8_t(s >> 16);
                out += 3;
                break;
            }
            default: {
                auto s = int32_t(std::lround(value * 2147483647.0));
                std::memcpy(out, &s, 4);
                out += 4;
                break;
            }
            }
        }
    }

    NAudioQueueVirtualClock* m_clock;
    bool m_input;
    bool m_running = false;
    bool m_disposed = false;
    float m_volume = 1.0f;
    uint64_t m_playFrame = 0;
    uint64_t m_writeFrame = 0;
    double m_pendingFrames = 0.0;
    std::deque<NAudioQueueBuffer*> m_queued;
};

} // namespace

NSmartPtr<NAudioQueue> NAudioQueueVirtualClock::make(bool input, const NAudioQueueFormat& format,
    const std::string& device, NAudioQueue::Callback callback, int32_t* status)
{
    NRecursiveLock lock(m_mutex);
    m_lastDevice = device;
    m_lastFormat = format;
    if (m_failNext != 0) {
        *status = m_failNext;
        m_failNext = 0;
        return nullptr;
    }
    auto queue = nMake<VirtualQueue>(this, input, format, std::move(callback));
    m_queues.push_back(queue.get());
    *status = kNResultOK;
    return queue;
}

NSmartPtr<NAudioQueue> NAudioQueueVirtualClock::newOutput(
    const NAudioQueueFormat& format, const std::string& device, NAudioQueue::Callback callback, int32_t* status)
{
    return make(false, format, device, std::move(callback), status);
}

NSmartPtr<NAudioQueue> NAudioQueueVirtualClock::newInput(
    const NAudioQueueFormat& format, const std::string& device, NAudioQueue::Callback callback, int32_t* status)
{
    return make(true, format, device, std::move(callback), status);
}

void NAudioQueueVirtualClock::forget(NAudioQueue* queue)
{
    NRecursiveLock lock(m_mutex);
    m_queues.erase(std::remove(m_queues.begin(), m_queues.end(), queue), m_queues.end());
}

uint64_t NAudioQueueVirtualClock::tick(double seconds)
{
    std::vector<NSmartPtr<VirtualQueue>> queues;
    {
        NRecursiveLock lock(m_mutex);
        for (NAudioQueue* queue : m_queues)
            queues.emplace_back(static_cast<VirtualQueue*>(queue));
    }
    uint64_t returned = 0;
    for (auto& queue : queues)
        returned += queue->advance(seconds);
    return returned;
}
