#include "media/linux/NPulseAudioIn.h"

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "media/linux/NPulseAudioShared.h"

namespace {
constexpr char kTag[] = "NPulseAudioIn";
} // namespace

NPulseAudioIn::NPulseAudioIn()
    : NPulseAudioIn(NAudioQueueBackend::pulseAudio())
{
}

NPulseAudioIn::NPulseAudioIn(NAudioQueueBackend* backend)
    : m_backend(backend)
{
}

NPulseAudioIn::~NPulseAudioIn()
{
    NRecursiveLock lock(m_mutex);
    disposeQueue(lock);
}

int32_t NPulseAudioIn::setDevice(NAudioDevice* device)
{
    NRecursiveLock lock(m_mutex);
    if (m_queue) {
        NLog(kTag, this, kNLogDebug, "you must set device just after constructor.");
        return kNResultFail;
    }
    m_device = device;
    return kNResultOK;
}

NSmartPtr<NArray> NPulseAudioIn::supportedTypes()
{
    NSmartPtr<NAudioDevice> device;
    {
        NRecursiveLock lock(m_mutex);
        device = m_device;
    }
    // Asked without the lock, which the server's thread takes while recording.
    if (device)
        return device->inputTypes();
    auto types = nMake<NMutableArray>();
    for (int32_t rate : { 44100, 48000, 22050 }) {
        types->addObject(NMediaType::createPCMType(1, rate, 16));
        types->addObject(NMediaType::createPCMType(2, rate, 16));
    }
    return types;
}

void NPulseAudioIn::disposeQueue(NRecursiveLock& lock)
{
    if (!m_queue)
        return;
    NSmartPtr<NAudioQueue> queue = m_queue;
    lock.unlock();
    queue->dispose();
    lock.lock();
    if (m_queue == queue)
        m_queue = nullptr;
    m_buffers.clear();
    m_idle.clear();
}

int32_t NPulseAudioIn::setOutputType(NMediaType* type)
{
    NRecursiveLock lock(m_mutex);
    if (m_outputType && m_queue && type != nullptr && m_outputType->isEqual(type))
        return kNResultOK;
    disposeQueue(lock);
    // The kept type follows the queue: none unless this one is accepted.
    m_outputType = nullptr;
    if (type == nullptr || type->subtype() != kNMediaTypePCM || !type->hasKey(kNMediaTypeChannels)
        || !type->hasKey(kNMediaTypeSampleRate) || !type->hasKey(kNMediaTypeDepthBits))
        return kNResultFail;
    NAudioQueueFormat format;
    format.sampleRate = type->int64ForKey(kNMediaTypeSampleRate);
    format.channels = type->intForKey(kNMediaTypeChannels);
    const int32_t bytesPerSample = type->intForKey(kNMediaTypeDepthBits) / 8;
    format.bits = bytesPerSample * 8;
    const int64_t bytesPerFrame = int64_t(bytesPerSample) * format.channels;
    if (format.sampleRate <= 0 || format.channels <= 0 || bytesPerSample <= 0 || bytesPerFrame <= 0)
        return kNResultFail;

    const std::string uid = npulseaudio::deviceUid(m_device.get());
    int32_t status = 0;
    // Made without the lock: the server's thread takes it in the callbacks of queues, while this waits for that
    // thread.
    lock.unlock();
    NSmartPtr<NAudioQueue> queue = m_backend->newInput(
        format, uid, [this](NAudioQueueBuffer* buffer, double sampleTime) { bufferFilled(buffer, sampleTime); },
        &status);
    lock.lock();
    if (!queue) {
        NLog(kTag, this, kNLogDebug, "cannot make the input queue: %d.", status);
        return kNResultFail;
    }
    m_bufferSize = npulseaudio::bufferBytes(format.sampleRate, bytesPerFrame);
    m_sampleRate = double(format.sampleRate);
    m_queue = queue;
    for (uint32_t i = 0; i < kBufferCount; ++i) {
        NAudioQueueBuffer* buffer = queue->allocateBuffer(m_bufferSize);
        if (buffer == nullptr || queue->enqueueBuffer(buffer, nullptr) < 0) {
            NLog(kTag, this, kNLogDebug, "AudioQueueEnqueueBuffer error: %d.", -1);
            disposeQueue(lock);
            return kNResultFail;
        }
        m_buffers.push_back(buffer);
    }
    m_outputType = type;
    return kNResultOK;
}

void NPulseAudioIn::bufferFilled(NAudioQueueBuffer* buffer, double sampleTime)
{
    NSmartPtr<NMediaType> type;
    double rate;
    {
        NRecursiveLock lock(m_mutex);
        type = m_outputType;
        rate = m_sampleRate;
    }
    if (type && sampleCallbacks.count() != 0 && buffer->used != 0) {
        NSmartPtr<NMediaSample> sample = NMediaSample::createWithBytes(
            type, buffer->data.get(), buffer->used, kNMediaSampleHasTime, nullptr, sampleTime / rate);
        if (sample)
            sampleCallbacks.invokeAll(this, sample.get());
    }
    NRecursiveLock lock(m_mutex);
    buffer->used = 0;
    if (m_state == kNAudioInRecording && m_queue) {
        if (m_queue->enqueueBuffer(buffer, nullptr) < 0) {
            NLog(kTag, this, kNLogDebug, "hasSample: AudioQueueEnqueueBuffer error: %d", -1);
            m_idle.push_back(buffer);
        }
        return;
    }
    m_idle.push_back(buffer);
}

int32_t NPulseAudioIn::setState(int32_t state)
{
    NRecursiveLock lock(m_mutex);
    m_state = state;
    if (!m_queue)
        return kNResultFail;
    switch (state) {
    case kNAudioInPaused:
        if (int32_t status = m_queue->pause(); status < 0) {
            NLog(kTag, this, kNLogDebug, "AudioQueuePause error: %d.", status);
            return kNResultFail;
        }
        return kNResultOK;
    case kNAudioInRecording: {
        std::vector<NAudioQueueBuffer*> idle;
        idle.swap(m_idle);
        for (NAudioQueueBuffer* buffer : idle) {
            if (m_queue->enqueueBuffer(buffer, nullptr) < 0)
                m_idle.push_back(buffer);
        }
        if (int32_t status = m_queue->start(); status < 0) {
            NLog(kTag, this, kNLogDebug, "AudioQueueStart error: %d.", status);
            return kNResultFail;
        }
        return kNResultOK;
    }
    case kNAudioInStopped: {
        NLog(kTag, this, kNLogDebug, "stopping audioin queue");
        NSmartPtr<NAudioQueue> queue = m_queue;
        lock.unlock();
        const int32_t status = queue->stop();
        lock.lock();
        if (status < 0) {
            NLog(kTag, this, kNLogDebug, "AudioQueueStop error: %d.", status);
            return kNResultFail;
        }
        return kNResultOK;
    }
    default:
        return kNResultOK;
    }
}

uint32_t NPulseAudioIn::bufferSize() const
{
    NRecursiveLock lock(m_mutex);
    return m_bufferSize;
}

NMediaType* NPulseAudioIn::outputType() const
{
    NRecursiveLock lock(m_mutex);
    return m_outputType.get();
}
