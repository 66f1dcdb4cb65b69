#include "media/linux/NPulseAudioOut.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "media/linux/NPulseAudioShared.h"

namespace {
constexpr char kTag[] = "NPulseAudioOut";
} // namespace

NPulseAudioOut::NPulseAudioOut()
    : NPulseAudioOut(NAudioQueueBackend::pulseAudio())
{
}

NPulseAudioOut::NPulseAudioOut(NAudioQueueBackend* backend)
    : m_backend(backend)
{
}

NPulseAudioOut::~NPulseAudioOut()
{
    NRecursiveLock lock(m_mutex);
    disposeQueue(lock);
    NLog(kTag, this, kNLogDebug, "terminated");
}

int32_t NPulseAudioOut::setDevice(NAudioDevice* device)
{
    NRecursiveLock lock(m_mutex);
    if (m_queue) {
        NLog(kTag, this, kNLogDebug, "you must set device just after constructor.");
        return kNResultFail;
    }
    m_device = device;
    return kNResultOK;
}

int32_t NPulseAudioOut::setBufferDuration(double seconds)
{
    if (!(seconds >= 2 * kBufferSeconds) || seconds > kLongestBuffer)
        return kNResultInvalidArguments;
    NRecursiveLock lock(m_mutex);
    NLog(kTag, this, kNLogDebug, "buffer duration %.3f s.", seconds);
    m_bufferDuration = seconds;
    return kNResultOK;
}

double NPulseAudioOut::bufferDuration() const
{
    NRecursiveLock lock(m_mutex);
    return m_bufferDuration;
}

NSmartPtr<NArray> NPulseAudioOut::supportedTypes()
{
    auto types = nMake<NMutableArray>();
    for (int32_t rate : { 22050, 32000, 44100, 48000 }) {
        types->addObject(NMediaType::createPCMType(1, rate, 16));
        types->addObject(NMediaType::createPCMType(2, rate, 16));
    }
    return types;
}

void NPulseAudioOut::disposeQueue(NRecursiveLock& lock)
{
    if (!m_queue)
        return;
    m_state = kNAudioOutStopped;
    ++m_stops;
    NSmartPtr<NAudioQueue> queue = m_queue;
    // The queue hands its buffers back through the callback, which takes the lock.
    lock.unlock();
    queue->dispose();
    lock.lock();
    if (m_queue == queue)
        m_queue = nullptr;
    m_free.clear();
    m_queued.clear();
    m_running = false;
    m_startTime = m_endTime = 0.0;
    m_bufferFree.notify_all();
}

int32_t NPulseAudioOut::setInputType(NMediaType* type)
{
    NRecursiveLock lock(m_mutex);
    if (m_inputType && type != nullptr && m_inputType->isEqual(type))
        return kNResultOK;
    disposeQueue(lock);
    m_inputType = nullptr;
    if (type == nullptr || (type->subtype() != kNMediaTypePCM && type->subtype() != kNMediaTypePCM_U8)
        || !type->hasKey(kNMediaTypeSampleRate) || !type->hasKey(kNMediaTypeChannels)
        || !type->hasKey(kNMediaTypeDepthBits))
        return kNResultFail;
    NAudioQueueFormat format;
    format.sampleRate = type->int64ForKey(kNMediaTypeSampleRate);
    format.channels = type->intForKey(kNMediaTypeChannels);
    format.bits = type->intForKey(kNMediaTypeDepthBits);
    format.isSigned = type->subtype() == kNMediaTypePCM;
    format.bufferSeconds = m_bufferDuration;
    const int64_t bytesPerFrame = int64_t(format.channels) * format.bits / 8;
    // A frame of no bytes would make every size below divide by zero.
    if (format.sampleRate <= 0 || format.channels <= 0 || format.bits <= 0 || bytesPerFrame <= 0
        || format.bits % 8 != 0)
        return kNResultFail;

    const std::string uid = npulseaudio::deviceUid(m_device.get());
    int32_t status = 0;
    // Made without the lock: the server's thread takes it in the callbacks of queues, while this waits for that
    // thread.
    lock.unlock();
    NSmartPtr<NAudioQueue> queue = m_backend->newOutput(
        format, uid, [this](NAudioQueueBuffer* buffer, double) { bufferPlayed(buffer); }, &status);
    lock.lock();
    if (!queue) {
        NLog(kTag, this, kNLogDebug, "cannot make the output queue: %d.", status);
        return kNResultFail;
    }
    m_bytesPerFrame = uint32_t(bytesPerFrame);
    m_sampleRate = double(format.sampleRate);
    m_bufferSize = npulseaudio::bufferBytes(format.sampleRate, bytesPerFrame);
    // Every queued buffer goes to the server at once: the pool is what the output holds ahead of what is heard.
    const uint32_t count
        = m_bufferDuration > 0 ? uint32_t(std::lround(m_bufferDuration / kBufferSeconds)) : kBufferCount;
    for (uint32_t i = 0; i < count; ++i) {
        NAudioQueueBuffer* buffer = queue->allocateBuffer(m_bufferSize);
        if (buffer == nullptr) {
            m_free.clear();
            lock.unlock();
            queue->dispose();
            lock.lock();
            return kNResultFail;
        }
        buffer->used = 0;
        m_free.push_back(buffer);
    }
    m_queue = queue;
    m_inputType = type;
    m_running = false;
    m_startTime = m_endTime = 0.0;
    return kNResultOK;
}

void NPulseAudioOut::enqueue(NAudioQueueBuffer* buffer)
{
    m_free.pop_front();
    m_queued.push_back(buffer);
    double startSample = -1.0;
    const int32_t status = m_queue->enqueueBuffer(buffer, &startSample);
    if (status < 0) {
        NLog(kTag, this, kNLogDebug, "enqueueBuffer() err %d %s", status, "the queue refused the buffer");
        // The queue will never give it back: it goes straight back to the free list.
        m_queued.pop_back();
        buffer->used = 0;
        m_free.push_back(buffer);
        return;
    }
    if (startSample >= 0) {
        m_startTime = startSample / m_sampleRate;
        m_endTime = m_startTime + double(buffer->used) / (double(m_bytesPerFrame) * m_sampleRate);
    }
}

int32_t NPulseAudioOut::pushSample(NMediaSample* sample)
{
    NRecursiveLock lock(m_mutex);
    if (!m_inputType || !m_queue)
        return kNResultFail;
    if (sample == nullptr || sample->buffer() == nullptr || sample->buffer()->length() == 0)
        return kNResultOK;
    NSmartPtr<NMediaSampleBuffer> keep = sample->buffer();
    const uint8_t* bytes = keep->bytes();
    uint64_t remaining = keep->length();
    while (remaining > 0) {
        if (m_free.empty()) {
            // Nothing plays while stopped: a wait then would never end.
            if (m_state == kNAudioOutStopped && !m_running)
                return kNResultFail;
            const uint64_t stops = m_stops;
            ++m_waiting;
            if (m_waitObserver)
                m_waitObserver();
            m_bufferFree.wait(lock);
            --m_waiting;
            if (m_stops != stops || !m_queue)
                return kNResultFail;
            continue;
        }
        NAudioQueueBuffer* buffer = m_free.front();
        const uint64_t count = std::min<uint64_t>(remaining, buffer->capacity - buffer->used);
        std::memcpy(buffer->data.get() + buffer->used, bytes, count);
        buffer->used += uint32_t(count);
        bytes += count;
        remaining -= count;
        if (buffer->used % m_bytesPerFrame == 0)
            enqueue(buffer);
        if (!m_running && m_state == kNAudioOutPlaying) {
            if (int32_t status = m_queue->start(); status < 0)
                NLog(kTag, this, kNLogDebug, "failed to start %d", status);
        }
        if (m_state == kNAudioOutPlaying)
            m_running = true;
    }
    return kNResultOK;
}

void NPulseAudioOut::bufferPlayed(NAudioQueueBuffer* buffer)
{
    NRecursiveLock lock(m_mutex);
    auto at = std::find(m_queued.begin(), m_queued.end(), buffer);
    if (at == m_queued.end())
        return;
    m_queued.erase(at);
    buffer->used = 0;
    m_free.push_back(buffer);
    m_bufferFree.notify_all();
    // An underrun: the queue pauses, and the next push starts it again.
    if (m_state == kNAudioOutPlaying && m_queued.empty() && m_running && m_queue) {
        m_queue->pause();
        m_running = false;
    }
}

double NPulseAudioOut::queuedDuration()
{
    NRecursiveLock lock(m_mutex);
    if (!m_inputType || !m_queue)
        return 0.0;
    const double sampleTime = m_queue->currentSampleTime();
    const double duration = sampleTime >= 0 ? m_endTime - sampleTime / m_sampleRate : m_endTime;
    return std::max(0.0, duration);
}

int32_t NPulseAudioOut::state()
{
    NRecursiveLock lock(m_mutex);
    return m_state;
}

int32_t NPulseAudioOut::setState(int32_t state)
{
    NRecursiveLock lock(m_mutex);
    m_state = state;
    if (!m_queue)
        return kNResultOK;
    switch (state) {
    case kNAudioOutPaused:
        NLog(kTag, this, kNLogDebug, "pause");
        m_queue->pause();
        m_running = false;
        break;
    case kNAudioOutPlaying:
        NLog(kTag, this, kNLogDebug, "play");
        if (!m_queued.empty()) {
            if (int32_t status = m_queue->start(); status < 0)
                NLog(kTag, this, kNLogDebug, "failed to start %d", status);
            m_running = true;
        }
        break;
    case kNAudioOutStopped: {
        NLog(kTag, this, kNLogDebug, "stop");
        NSmartPtr<NAudioQueue> queue = m_queue;
        // Counted before the buffers come back, so that a waiting push they wake learns of the stop.
        ++m_stops;
        lock.unlock();
        queue->stop();
        lock.lock();
        m_bufferFree.notify_all();
        m_running = false;
        m_startTime = m_endTime = 0.0;
        break;
    }
    default:
        break;
    }
    return kNResultOK;
}

float NPulseAudioOut::volume()
{
    NRecursiveLock lock(m_mutex);
    if (!m_inputType || !m_queue)
        return -1.0f;
    return m_queue->volume();
}

int32_t NPulseAudioOut::setVolume(float volume)
{
    NRecursiveLock lock(m_mutex);
    if (!m_inputType || !m_queue)
        return kNResultFail;
    m_queue->setVolume(volume);
    return kNResultOK;
}

uint32_t NPulseAudioOut::bufferSize() const
{
    NRecursiveLock lock(m_mutex);
    return m_bufferSize;
}

uint64_t NPulseAudioOut::freeBufferCount() const
{
    NRecursiveLock lock(m_mutex);
    return m_free.size();
}

uint64_t NPulseAudioOut::queuedBufferCount() const
{
    NRecursiveLock lock(m_mutex);
    return m_queued.size();
}

uint64_t NPulseAudioOut::waitingPushes() const
{
    NRecursiveLock lock(m_mutex);
    return m_waiting;
}

void NPulseAudioOut::setWaitObserver(std::function<void()> observer)
{
    NRecursiveLock lock(m_mutex);
    m_waitObserver = std::move(observer);
}
