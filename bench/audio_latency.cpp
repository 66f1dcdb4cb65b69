// The delay from handing a click over to hearing it on the null sink's monitor, through NPulseAudioOut and through
// a bare pa_stream write loop with the same buffer attributes, on the PulseAudio server of PULSE_SERVER (the
// script bench/audio_latency.sh starts one). A click every 500 ms, pushed in 20 ms blocks in real time; the
// recorder's own latency is the same in both runs. Goal: NPulseAudioOut at most 20 ms behind the bare loop.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <pulse/pulseaudio.h>
#include <thread>
#include <vector>

#include "CvShared/threads/NSync.h"
#include "media/linux/NPulseAudioContext.h"
#include "media/linux/NPulseAudioOut.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlockFrames = kRate / 50;
constexpr int kLeadBlocks = 50;
constexpr int kClicks = 10;
constexpr int kBlocksPerClick = 25;

pa_sample_spec spec()
{
    return { PA_SAMPLE_S16LE, kRate, 2 };
}

pa_buffer_attr attributes()
{
    const uint32_t twentyMs = uint32_t(pa_usec_to_bytes(20000, &(const pa_sample_spec&)spec()));
    pa_buffer_attr attributes {};
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = twentyMs * 3;
    attributes.prebuf = 4;
    attributes.minreq = uint32_t(-1);
    attributes.fragsize = uint32_t(pa_usec_to_bytes(2000, &(const pa_sample_spec&)spec()));
    return attributes;
}

// Onsets of clicks on the monitor, in monotonic seconds.
struct Recorder {
    std::mutex mutex;
    std::vector<double> onsets;
    bool quiet = true;
    uint64_t quietFrames = 0;

    static void readable(pa_stream* stream, size_t, void* self)
    {
        auto* recorder = static_cast<Recorder*>(self);
        const double now = NMonotonicSeconds();
        const void* data = nullptr;
        size_t length = 0;
        while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &length) == 0 && length > 0) {
            if (data != nullptr)
                recorder->scan(static_cast<const int16_t*>(data), length / 4, now);
            pa_stream_drop(stream);
        }
    }

    void scan(const int16_t* samples, size_t frames, double now)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t f = 0; f < frames; ++f) {
            const bool loud = std::abs(samples[f * 2]) > 8000;
            if (loud && quiet)
                onsets.push_back(now - double(frames - f) / kRate);
            quietFrames = loud ? 0 : quietFrames + 1;
            quiet = quietFrames > kRate / 10;
            if (loud)
                quiet = false;
        }
    }
};

std::vector<int16_t> block(bool click)
{
    std::vector<int16_t> samples(kBlockFrames * 2, 0);
    for (int f = 0; click && f < kRate / 1000; ++f)
        samples[f * 2] = samples[f * 2 + 1] = int16_t(f % 2 ? 30000 : -30000);
    return samples;
}

// Hands blocks over in real time; answers when each click went.
template <class Push> std::vector<double> run(Push push)
{
    std::vector<double> pushed;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kLeadBlocks + kClicks * kBlocksPerClick; ++i) {
        const bool click = i >= kLeadBlocks && (i - kLeadBlocks) % kBlocksPerClick == 0;
        if (click)
            pushed.push_back(NMonotonicSeconds());
        push(block(click));
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return pushed;
}

double medianDelay(const std::vector<double>& pushed, Recorder& recorder)
{
    std::lock_guard<std::mutex> lock(recorder.mutex);
    std::vector<double> delays;
    for (double at : pushed) {
        auto heard = std::lower_bound(recorder.onsets.begin(), recorder.onsets.end(), at);
        if (heard != recorder.onsets.end() && *heard - at < 0.5)
            delays.push_back(*heard - at);
    }
    recorder.onsets.clear();
    if (delays.empty())
        return -1;
    std::sort(delays.begin(), delays.end());
    std::printf("  heard %zu of %zu clicks, delays %.1f .. %.1f ms\n", delays.size(), pushed.size(),
        delays.front() * 1000, delays.back() * 1000);
    return delays[delays.size() / 2];
}

void streamChanged(pa_stream*, void*)
{
    NPulseAudioContext::shared().signal();
}

// A stream ready on the shared context, or null.
pa_stream* connect(pa_context* context, bool record)
{
    const pa_sample_spec sampleSpec = spec();
    pa_stream* stream = pa_stream_new(context, record ? "latency monitor" : "bare loop", &sampleSpec, nullptr);
    pa_stream_set_state_callback(stream, streamChanged, nullptr);
    const pa_buffer_attr attr = attributes();
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY);
    const int result = record ? pa_stream_connect_record(stream, "zvnull.monitor", &attr, flags)
                              : pa_stream_connect_playback(stream, "zvnull", &attr, flags, nullptr, nullptr);
    if (result < 0)
        return nullptr;
    while (pa_stream_get_state(stream) != PA_STREAM_READY) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            return nullptr;
        pa_threaded_mainloop_wait(NPulseAudioContext::shared().mainloop());
    }
    return stream;
}

} // namespace

int main()
{
    NPulseAudioContext& shared = NPulseAudioContext::shared();
    Recorder recorder;
    pa_stream* monitor = nullptr;
    pa_stream* bare = nullptr;
    {
        NPulseAudioLock lock;
        if (lock.context() == nullptr) {
            std::fprintf(stderr, "audio_latency: no sound server\n");
            return 1;
        }
        monitor = connect(lock.context(), true);
        bare = connect(lock.context(), false);
        if (monitor == nullptr || bare == nullptr) {
            std::fprintf(stderr, "audio_latency: cannot connect the streams\n");
            return 1;
        }
        pa_stream_set_read_callback(monitor, Recorder::readable, &recorder);
    }

    // An idle null sink has rendered two seconds ahead: the monitor's low latency takes hold once they are gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    std::printf("bare pa_stream write loop:\n");
    std::vector<double> pushed = run([&](const std::vector<int16_t>& samples) {
        shared.lock();
        pa_stream_write(bare, samples.data(), samples.size() * 2, nullptr, 0, PA_SEEK_RELATIVE);
        shared.unlock();
    });
    const double bareDelay = medianDelay(pushed, recorder);
    {
        NPulseAudioLock lock;
        pa_stream_disconnect(bare);
        pa_stream_unref(bare);
    }

    std::printf("NPulseAudioOut:\n");
    auto out = nMake<NPulseAudioOut>();
    auto type = NMediaType::createPCMType(2, kRate, 16);
    if (out->setInputType(type) < 0) {
        std::fprintf(stderr, "audio_latency: the output refused the type\n");
        return 1;
    }
    out->setState(kNAudioOutPlaying);
    pushed = run([&](const std::vector<int16_t>& samples) {
        auto sample = NMediaSample::createWithBytes(type, samples.data(), samples.size() * 2, 0, nullptr, 0);
        out->pushSample(sample);
    });
    const double outDelay = medianDelay(pushed, recorder);
    out->setState(kNAudioOutStopped);

    std::printf("median delay: bare loop %.1f ms, NPulseAudioOut %.1f ms, difference %.1f ms (goal: at most 20)\n",
        bareDelay * 1000, outDelay * 1000, (outDelay - bareDelay) * 1000);
    {
        NPulseAudioLock lock;
        pa_stream_disconnect(monitor);
        pa_stream_unref(monitor);
    }
    return bareDelay >= 0 && outDelay >= 0 ? 0 : 1;
}
