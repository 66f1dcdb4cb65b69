// An audio output that plays into a WAV file on the wall clock, for tests and tools where no sound server should
// be heard: what is pushed while playing drains in real time, so the queued duration falls as it would on a
// device, and a push waits while half a second is queued, as the sound server's output does. It takes the types
// of that output and is never registered.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <string>

#include "CvShared/threads/NSync.h"
#include "media/NMediaTransform.h"

class NWavAudioOut final : public NAudioOut {
    N_CLASS_NAME(NWavAudioOut)
public:
    N_QUERY_INTERFACE(NAudioOut)

    // A push waits while this much is queued.
    static constexpr double kMaxQueued = 0.5;

    explicit NWavAudioOut(std::string path);
    ~NWavAudioOut() override;

    NSmartPtr<NArray> supportedTypes() override;
    double queuedDuration() override;
    int32_t state() override;
    int32_t setState(int32_t state) override;
    float volume() override;
    int32_t setVolume(float volume) override;
    int32_t setInputType(NMediaType* type) override;
    // -1 without an input type, or when the output stops while the push waits.
    int32_t pushSample(NMediaSample* sample) override;

    // Writes the file with what was pushed so far: 0, or -1 when it cannot be written.
    int32_t finish();
    uint64_t bytesWritten() const;
    // Pushes waiting for room now.
    uint64_t waitingPushes() const;

private:
    double queuedLocked(double now) const;

    std::string m_path;
    mutable NRecursiveMutex m_mutex;
    std::condition_variable_any m_changed;
    int32_t m_state = kNAudioOutStopped;
    float m_volume = 1.0f;
    NSmartPtr<NMediaType> m_inputType;
    int32_t m_rate = 0;
    int32_t m_channels = 0;
    // While playing the queue ends at this wall-clock time; otherwise the held duration.
    double m_end = 0.0;
    double m_held = 0.0;
    uint64_t m_stops = 0;
    uint64_t m_waiting = 0;
    std::string m_data;
};
