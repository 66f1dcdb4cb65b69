// Records PCM through an input audio queue into 32 buffers of 20 ms; each filled buffer reaches the sample
// callbacks as a new sample timed by its first frame.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/threads/NSync.h"
#include "media/NAudioIn.h"
#include "media/linux/NAudioQueue.h"

class NPulseAudioIn final : public NAudioIn {
    N_CLASS_NAME(NPulseAudioIn)
public:
    N_QUERY_INTERFACE(NAudioIn)

    static constexpr uint32_t kBufferCount = 32;

    NPulseAudioIn();
    explicit NPulseAudioIn(NAudioQueueBackend* backend);
    ~NPulseAudioIn() override;
    static NObject* createObject() { return new NPulseAudioIn(); }

    int32_t setDevice(NAudioDevice* device) override;
    NSmartPtr<NArray> supportedTypes() override;
    // -1 for a type that is not PCM with SampleRate, Channels and DepthBits; no type is kept after a refusal.
    int32_t setOutputType(NMediaType* type) override;
    // Recording again gives back to the queue the buffers that came back while it was not recording.
    int32_t setState(int32_t state) override;

    uint32_t bufferSize() const;
    NMediaType* outputType() const;

private:
    void disposeQueue(NRecursiveLock& lock);
    void bufferFilled(NAudioQueueBuffer* buffer, double sampleTime);

    NSmartPtr<NAudioQueueBackend> m_backend;
    mutable NRecursiveMutex m_mutex;
    NSmartPtr<NAudioDevice> m_device;
    int32_t m_state = kNAudioInStopped;
    NSmartPtr<NMediaType> m_outputType;
    double m_sampleRate = 0.0;
    NSmartPtr<NAudioQueue> m_queue;
    std::vector<NAudioQueueBuffer*> m_buffers;
    // Buffers that came back while not recording.
    std::vector<NAudioQueueBuffer*> m_idle;
    uint32_t m_bufferSize = 0;
};
