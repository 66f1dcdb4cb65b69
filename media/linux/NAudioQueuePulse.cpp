// Audio queues over PulseAudio streams. The callers of a queue hold their own locks while they enqueue, start or
// pause, and the queue calls them back from the main loop's thread, which holds the main loop's lock: so those
// verbs never take the main loop's lock. They leave a command for the main loop and wake it through an eventfd;
// only stop and dispose, which callers make without their locks, take it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "media/linux/NAudioQueue.h"
#include "media/linux/NPulseAudioContext.h"

namespace {

constexpr char kTag[] = "NPulseAudioQueue";
// While buffers are queued the play position is looked at this often.
constexpr pa_usec_t kPollMicroseconds = 4000;

bool sampleFormat(const NAudioQueueFormat& format, pa_sample_format_t* out)
{
    switch (format.bits) {
    case 8:
        // The server has no signed 8-bit samples.
        *out = PA_SAMPLE_U8;
        return !format.isSigned;
    case 16:
        *out = PA_SAMPLE_S16LE;
        return format.isSigned;
    case 24:
        *out = PA_SAMPLE_S24LE;
        return format.isSigned;
    case 32:
        *out = PA_SAMPLE_S32LE;
        return format.isSigned;
    default:
        return false;
    }
}

class PulseQueue final : public NAudioQueue {
    N_CLASS_NAME(PulseQueue)
public:
    N_QUERY_INTERFACE(NAudioQueue)

    PulseQueue(bool input, const NAudioQueueFormat& format, Callback callback)
        : NAudioQueue(format, std::move(callback))
        , m_input(input)
    {
    }

    ~PulseQueue() override
    {
        dispose();
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
    }

    bool isInput() const override { return m_input; }

    // With the main loop's lock held, on a caller's thread.
    int32_t open(pa_context* context, const std::string& device)
    {
        pa_sample_spec spec {};
        if (!sampleFormat(m_format, &spec.format) || m_format.channels < 1
            || m_format.channels > int32_t(PA_CHANNELS_MAX) || m_format.sampleRate < 1
            || m_format.sampleRate > PA_RATE_MAX)
            return kNResultInvalidArguments;
        spec.rate = uint32_t(m_format.sampleRate);
        spec.channels = uint8_t(m_format.channels);
        m_spec = spec;
        m_context = context;
        m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_wakeFd < 0)
            return kNResultFail;
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        m_stream
            = pa_stream_new(context, m_input ? "Orbelia Vantoria capture" : "Orbelia Vantoria playback", &spec, &map);
        if (m_stream == nullptr)
            return kNResultFail;
        pa_stream_set_state_callback(m_stream, streamStateChanged, this);
        const uint32_t twentyMs = uint32_t(pa_usec_to_bytes(20000, &spec));
        pa_buffer_attr attributes {};
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = m_format.bufferSeconds > 0
            ? uint32_t(pa_usec_to_bytes(pa_usec_t(m_format.bufferSeconds * 1e6), &spec))
            : twentyMs * 3;
        // One frame: playing starts as soon as there is something, and after an underrun waits for more.
        attributes.prebuf = uint32_t(pa_frame_size(&spec));
        attributes.minreq = uint32_t(-1);
        attributes.fragsize = twentyMs;
        const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING
            | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
        const char* name = device.empty() ? nullptr : device.c_str();
        int result;
        if (m_input) {
            pa_stream_set_read_callback(m_stream, dataReadable, this);
            result = pa_stream_connect_record(m_stream, name, &attributes, flags);
        } else {
            pa_stream_set_write_callback(m_stream, writeRequested, this);
            pa_stream_set_started_callback(m_stream, playbackStarted, this);
            pa_stream_set_underflow_callback(m_stream, playbackStarved, this);
            result = pa_stream_connect_playback(m_stream, name, &attributes, flags, nullptr, nullptr);
        }
        if (result < 0)
            return kNResultFail;
        NPulseAudioContext& shared = NPulseAudioContext::shared();
        const double deadline = NMonotonicSeconds() + 5.0;
        while (pa_stream_get_state(m_stream) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)) || NMonotonicSeconds() > deadline) {
                NLog(kTag, this, kNLogDebug, "stream error %s.", pa_strerror(pa_context_errno(context)));
                return kNResultFail;
            }
            pa_threaded_mainloop_wait(shared.mainloop());
        }
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(shared.mainloop());
        m_wakeEvent = api->io_new(api, m_wakeFd, PA_IO_EVENT_INPUT, woken, this);
        m_timer = pa_context_rttime_new(context, PA_USEC_INVALID, polled, this);
        return m_wakeEvent != nullptr && m_timer != nullptr ? kNResultOK : kNResultFail;
    }

    int32_t enqueueBuffer(NAudioQueueBuffer* buffer, double* startSampleTime) override
    {
        NRecursiveLock lock(m_mutex);
        if (m_disposed)
            return kNResultFail;
        if (!m_input) {
            // The timeline position is decided here, so that the caller learns it at once.
            buffer->startFrame = m_plannedFrames;
            m_plannedFrames += buffer->used / m_format.bytesPerFrame();
            buffer->endFrame = m_plannedFrames;
            if (startSampleTime != nullptr)
                *startSampleTime = double(buffer->startFrame);
        }
        post({ Command::kEnqueue, buffer, 0.0f });
        return kNResultOK;
    }

    int32_t start() override { return postVerb(Command::kStart); }
    int32_t pause() override { return postVerb(Command::kPause); }

    int32_t setVolume(float volume) override
    {
        NRecursiveLock lock(m_mutex);
        if (m_disposed)
            return kNResultFail;
        m_volume = std::clamp(volume, 0.0f, 1.0f);
        post({ Command::kVolume, nullptr, m_volume });
        return kNResultOK;
    }

    float volume() override
    {
        NRecursiveLock lock(m_mutex);
        return m_volume;
    }

    double currentSampleTime() override
    {
        NRecursiveLock lock(m_mutex);
        if (!m_timeValid)
            return -1.0;
        return m_timeFrames;
    }

    int32_t stop() override
    {
        NPulseAudioContext& shared = NPulseAudioContext::shared();
        const bool inLoop = shared.inMainloopThread();
        if (!inLoop)
            shared.lock();
        int32_t result = stopLocked();
        if (!inLoop)
            shared.unlock();
        return result;
    }

    void dispose() override
    {
        {
            NRecursiveLock lock(m_mutex);
            if (m_disposed || m_stream == nullptr) {
                m_disposed = true;
                return;
            }
        }
        NPulseAudioContext& shared = NPulseAudioContext::shared();
        const bool inLoop = shared.inMainloopThread();
        if (!inLoop)
            shared.lock();
        stopLocked();
        {
            NRecursiveLock lock(m_mutex);
            m_disposed = true;
            m_pending.clear();
        }
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(shared.mainloop());
        if (m_wakeEvent != nullptr)
            api->io_free(m_wakeEvent);
        if (m_timer != nullptr)
            api->time_free(m_timer);
        m_wakeEvent = nullptr;
        m_timer = nullptr;
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_started_callback(m_stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
        if (!inLoop)
            shared.unlock();
    }

private:
    struct Command {
        enum Verb { kEnqueue, kStart, kPause, kVolume } verb;
        NAudioQueueBuffer* buffer;
        float volume;
    };

    int32_t postVerb(Command::Verb verb)
    {
        NRecursiveLock lock(m_mutex);
        if (m_disposed)
            return kNResultFail;
        post({ verb, nullptr, 0.0f });
        return kNResultOK;
    }

    // With m_mutex held.
    void post(const Command& command)
    {
        m_pending.push_back(command);
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    }

    // ---- on the main loop's thread, or with its lock held ----

    static void woken(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self)
    {
        uint64_t count;
        [[maybe_unused]] ssize_t got = ::read(fd, &count, sizeof count);
        static_cast<PulseQueue*>(self)->runCommands();
    }

    void runCommands()
    {
        std::deque<Command> commands;
        {
            NRecursiveLock lock(m_mutex);
            commands.swap(m_pending);
        }
        for (const Command& command : commands) {
            if (m_stream == nullptr)
                return;
            switch (command.verb) {
            case Command::kEnqueue:
                if (m_input)
                    command.buffer->used = 0;
                m_queued.push_back(command.buffer);
                break;
            case Command::kStart:
            case Command::kPause:
                // What is queued goes out before the stream plays, while the server takes it without a rewind.
                fill();
                cork(command.verb == Command::kPause);
                break;
            case Command::kVolume:
                applyVolume(command.volume);
                break;
            }
        }
        if (!m_input) {
            fill();
            armTimer();
        }
    }

    // Hands the server the queued bytes it does not have yet, in one write where it can. Until the sink has read
    // from a stream that (re)started, every write ends an underrun in the server's eyes and makes the sink rewind
    // and mix again; a sink that renders ahead of the clock (a null sink, whose monitor has passed that span on
    // already) loses what it had rendered each time. So, from an uncork or an underrun until the server reports
    // the stream playing, only what the server asks for is written; then, or while corked, everything queued.
    void fill()
    {
        if (m_input || m_stream == nullptr || pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return;
        const uint32_t frameBytes = m_format.bytesPerFrame();
        size_t allowed = SIZE_MAX;
        if (!m_corked && m_awaitingStart) {
            allowed = pa_stream_writable_size(m_stream);
            if (allowed == size_t(-1))
                return;
            allowed -= allowed % frameBytes;
        }
        while (allowed > 0) {
            size_t pending = 0;
            for (const NAudioQueueBuffer* buffer : m_queued)
                if (buffer->endFrame > m_writtenFrames)
                    pending += size_t(buffer->endFrame - std::max(buffer->startFrame, m_writtenFrames)) * frameBytes;
            size_t size = std::min(pending, allowed);
            if (size == 0)
                return;
            void* block = nullptr;
            if (pa_stream_begin_write(m_stream, &block, &size) < 0 || block == nullptr) {
                NLog(kTag, this, kNLogDebug, "pa_stream_begin_write() error %s.",
                    pa_strerror(pa_context_errno(m_context)));
                return;
            }
            size = std::min(size - size % frameBytes, std::min(pending, allowed));
            auto* out = static_cast<uint8_t*>(block);
            size_t copied = 0;
            for (const NAudioQueueBuffer* buffer : m_queued) {
                if (copied == size)
                    break;
                if (buffer->endFrame <= m_writtenFrames)
                    continue;
                const uint64_t from = std::max(buffer->startFrame, m_writtenFrames) - buffer->startFrame;
                const size_t count
                    = std::min(size_t(buffer->endFrame - buffer->startFrame - from) * frameBytes, size - copied);
                std::memcpy(out + copied, buffer->data.get() + from * frameBytes, count);
                copied += count;
                m_writtenFrames = buffer->startFrame + from + count / frameBytes;
            }
            if (copied == 0) {
                pa_stream_cancel_write(m_stream);
                return;
            }
            if (pa_stream_write(m_stream, block, copied, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                NLog(kTag, this, kNLogDebug, "pa_stream_write() error %s.", pa_strerror(pa_context_errno(m_context)));
                return;
            }
            allowed -= std::min(allowed, copied);
        }
    }

    static void writeRequested(pa_stream*, size_t, void* self) { static_cast<PulseQueue*>(self)->fill(); }

    static void playbackStarted(pa_stream*, void* self)
    {
        auto* queue = static_cast<PulseQueue*>(self);
        queue->m_awaitingStart = false;
        queue->fill();
    }

    static void playbackStarved(pa_stream*, void* self) { static_cast<PulseQueue*>(self)->m_awaitingStart = true; }

    void cork(bool corked)
    {
        // A stream played again has to be read before it is fed freely.
        if (m_corked && !corked)
            m_awaitingStart = true;
        m_corked = corked;
        pa_operation* operation = pa_stream_cork(m_stream, corked ? 1 : 0, nullptr, nullptr);
        if (operation != nullptr)
            pa_operation_unref(operation);
    }

    void applyVolume(float volume)
    {
        pa_cvolume levels;
        pa_cvolume_set(&levels, m_spec.channels, pa_sw_volume_from_linear(volume));
        const uint32_t index = pa_stream_get_index(m_stream);
        pa_operation* operation = m_input
            ? pa_context_set_source_output_volume(m_context, index, &levels, nullptr, nullptr)
            : pa_context_set_sink_input_volume(m_context, index, &levels, nullptr, nullptr);
        if (operation != nullptr)
            pa_operation_unref(operation);
    }

    // A timer already set is left alone, so that a run of commands does not keep putting the next look off.
    void armTimer()
    {
        if (m_timer == nullptr)
            return;
        if (m_queued.empty()) {
            pa_context_rttime_restart(m_context, m_timer, PA_USEC_INVALID);
            m_timerArmed = false;
        } else if (!m_timerArmed) {
            pa_context_rttime_restart(m_context, m_timer, pa_rtclock_now() + kPollMicroseconds);
            m_timerArmed = true;
        }
    }

    // Asks the server where it plays; the answer hands back what was played.
    static void polled(pa_mainloop_api*, pa_time_event*, const timeval*, void* self)
    {
        auto* queue = static_cast<PulseQueue*>(self);
        queue->m_timerArmed = false;
        if (!queue->m_timingPending && queue->m_stream != nullptr) {
            if (pa_operation* operation = pa_stream_update_timing_info(queue->m_stream, timingUpdated, queue)) {
                pa_operation_unref(operation);
                queue->m_timingPending = true;
            }
        }
        queue->armTimer();
    }

    static void timingUpdated(pa_stream*, int, void* self)
    {
        auto* queue = static_cast<PulseQueue*>(self);
        queue->m_timingPending = false;
        queue->returnPlayed();
        queue->armTimer();
    }

    // The frame being heard, from the server's last timing report: what the sink read less what it still holds.
    // A stream that is not playing has been read to its end (or not started), and the sink's buffer holds other
    // streams' sound or silence.
    bool playedFrames(uint64_t* frames) const
    {
        const pa_timing_info* timing = m_stream != nullptr ? pa_stream_get_timing_info(m_stream) : nullptr;
        if (timing == nullptr || timing->read_index_corrupt || timing->read_index < 0)
            return false;
        uint64_t bytes = uint64_t(timing->read_index);
        if (timing->playing) {
            const uint64_t held = pa_usec_to_bytes(timing->sink_usec, &m_spec);
            bytes = bytes > held ? bytes - held : 0;
        }
        *frames = bytes / pa_frame_size(&m_spec);
        return true;
    }

    // Hands back the buffers the play position has passed.
    void returnPlayed()
    {
        uint64_t played = 0;
        if (!playedFrames(&played))
            return;
        {
            NRecursiveLock lock(m_mutex);
            m_timeFrames = double(played);
            m_timeValid = true;
        }
        while (!m_queued.empty() && m_queued.front()->endFrame <= played) {
            NAudioQueueBuffer* buffer = m_queued.front();
            m_queued.pop_front();
            m_callback(buffer, -1.0);
        }
    }

    static void dataReadable(pa_stream*, size_t, void* self) { static_cast<PulseQueue*>(self)->readData(); }

    void readData()
    {
        runCommands();
        const uint32_t frameBytes = m_format.bytesPerFrame();
        const void* data = nullptr;
        size_t length = 0;
        while (m_stream != nullptr && pa_stream_readable_size(m_stream) > 0) {
            if (pa_stream_peek(m_stream, &data, &length) < 0 || length == 0)
                break;
            consume(static_cast<const uint8_t*>(data), length, frameBytes);
            pa_stream_drop(m_stream);
        }
        NRecursiveLock lock(m_mutex);
        m_timeFrames = double(m_recordedBytes / frameBytes);
        m_timeValid = true;
    }

    // Recorded bytes (null for a hole, recorded as silence) into the buffers given to fill.
    void consume(const uint8_t* data, size_t length, uint32_t frameBytes)
    {
        size_t offset = 0;
        while (offset < length) {
            if (m_queued.empty()) {
                // No buffer to fill: the bytes are lost, the timeline goes on.
                m_recordedBytes += length - offset;
                return;
            }
            NAudioQueueBuffer* buffer = m_queued.front();
            if (buffer->used == 0)
                buffer->startFrame = m_recordedBytes / frameBytes;
            const size_t count = std::min<size_t>(length - offset, buffer->capacity - buffer->used);
            if (data != nullptr)
                std::memcpy(buffer->data.get() + buffer->used, data + offset, count);
            else
                std::memset(buffer->data.get() + buffer->used, m_format.isSigned ? 0 : 0x80, count);
            buffer->used += uint32_t(count);
            offset += count;
            m_recordedBytes += count;
            if (buffer->used == buffer->capacity) {
                m_queued.pop_front();
                m_callback(buffer, double(buffer->startFrame));
            }
        }
    }

    static void streamStateChanged(pa_stream*, void*) { NPulseAudioContext::shared().signal(); }

    static void operationDone(pa_stream*, int, void*) { NPulseAudioContext::shared().signal(); }

    int32_t stopLocked()
    {
        if (m_stream == nullptr)
            return kNResultFail;
        runCommands();
        NPulseAudioContext& shared = NPulseAudioContext::shared();
        const bool inLoop = shared.inMainloopThread();
        auto finish = [&](pa_operation* operation) {
            if (inLoop) {
                if (operation != nullptr)
                    pa_operation_unref(operation);
                return;
            }
            shared.wait(operation);
        };
        m_corked = true;
        finish(pa_stream_cork(m_stream, 1, operationDone, nullptr));
        finish(pa_stream_flush(m_stream, operationDone, nullptr));
        if (m_input) {
            // What was being filled starts again empty; the buffers stay given.
            for (NAudioQueueBuffer* buffer : m_queued)
                buffer->used = 0;
            NRecursiveLock lock(m_mutex);
            return kNResultOK;
        }
        // The flush moved the server's write index back to its read index: the timeline goes on from there, and
        // what was not written yet goes with the buffers.
        finish(pa_stream_update_timing_info(m_stream, operationDone, nullptr));
        uint64_t played = m_plannedFrames;
        playedFrames(&played);
        const pa_timing_info* timing = pa_stream_get_timing_info(m_stream);
        std::deque<NAudioQueueBuffer*> returned;
        returned.swap(m_queued);
        {
            NRecursiveLock lock(m_mutex);
            if (timing != nullptr && !timing->write_index_corrupt && timing->write_index >= 0) {
                const uint64_t serverFrames = uint64_t(timing->write_index) / pa_frame_size(&m_spec);
                m_plannedFrames = std::max<uint64_t>(serverFrames, 0);
            } else {
                m_plannedFrames = played;
            }
            m_timeFrames = double(std::min<uint64_t>(played, m_plannedFrames));
            m_timeValid = true;
            m_writtenFrames = m_plannedFrames;
        }
        if (m_timer != nullptr)
            pa_context_rttime_restart(m_context, m_timer, PA_USEC_INVALID);
        m_timerArmed = false;
        for (NAudioQueueBuffer* buffer : returned)
            m_callback(buffer, -1.0);
        return kNResultOK;
    }

    bool m_input;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    pa_sample_spec m_spec {};
    int m_wakeFd = -1;
    pa_io_event* m_wakeEvent = nullptr;
    pa_time_event* m_timer = nullptr;
    bool m_corked = true;
    // From an uncork or an underrun until the server reports the stream read again.
    bool m_awaitingStart = true;
    // The timeline frame up to which the server has the queued bytes.
    uint64_t m_writtenFrames = 0;
    bool m_timingPending = false;
    bool m_timerArmed = false;
    // Main loop side: the buffers with the server, in timeline order.
    std::deque<NAudioQueueBuffer*> m_queued;
    uint64_t m_recordedBytes = 0;

    // Shared with the callers.
    NRecursiveMutex m_mutex;
    std::deque<Command> m_pending;
    bool m_disposed = false;
    float m_volume = 1.0f;
    uint64_t m_plannedFrames = 0;
    double m_timeFrames = 0.0;
    bool m_timeValid = false;
};

class PulseBackend final : public NAudioQueueBackend {
    N_CLASS_NAME(PulseBackend)
public:
    N_QUERY_INTERFACE(NAudioQueueBackend)

    NSmartPtr<NAudioQueue> newOutput(const NAudioQueueFormat& format, const std::string& device,
        NAudioQueue::Callback callback, int32_t* status) override
    {
        return make(false, format, device, std::move(callback), status);
    }
    NSmartPtr<NAudioQueue> newInput(const NAudioQueueFormat& format, const std::string& device,
        NAudioQueue::Callback callback, int32_t* status) override
    {
        return make(true, format, device, std::move(callback), status);
    }

private:
    static NSmartPtr<NAudioQueue> make(bool input, const NAudioQueueFormat& format, const std::string& device,
        NAudioQueue::Callback callback, int32_t* status)
    {
        auto queue = nMake<PulseQueue>(input, format, std::move(callback));
        {
            NPulseAudioLock lock;
            if (lock.context() == nullptr) {
                *status = kNResultFail;
                return nullptr;
            }
            *status = queue->open(lock.context(), device);
        }
        if (*status < 0) {
            queue->dispose();
            return nullptr;
        }
        return queue;
    }
};

} // namespace

NSmartPtr<NAudioQueueBackend> NAudioQueueBackend::pulseAudio()
{
    static NSmartPtr<NAudioQueueBackend> backend = nMake<PulseBackend>();
    return backend;
}
