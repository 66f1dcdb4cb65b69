// The SOUND channel's client: agrees on formats with the server, queues the coded samples that arrive, keeps a
// five-second history of their arrival jitter to pick a target latency, and on a playback thread of its own
// decodes them (Opus and AAC through the registered audio decoders, PCM as it is), converts them to what the
// audio output takes and plays them, acknowledging each sample it takes up with the sound still queued. The
// output is held near the target latency by dropping whole samples; after two seconds of silence it is paused.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "CvShared/core/NArray.h"
#include "media/NMediaSample.h"
#include "media/NMediaTransform.h"
#include "media/NPCMConverter.h"
#include "zvp/channels/ZVPChannelMessage.h"
#include "zvp/channels/ZVPSoundMessages.h"
#include "zvp/session/ZVPChannelClients.h"

class ZVPSoundClientImpl : public ZVPSoundClient {
    N_CLASS_NAME(ZVPSoundClientImpl)
public:
    N_QUERY_INTERFACE(ZVPSoundClient)

    // Feeding goes on below this much queued output, in seconds.
    static constexpr double kFeedThreshold = 0.06;
    static constexpr double kUnderrunThreshold = 0.02;
    static constexpr double kRestartDuration = 0.06;
    static constexpr int64_t kSilencePause = 2000000;
    static constexpr int64_t kMinLatency = 20000;
    static constexpr int64_t kMaxLatency = 2000000;
    static constexpr int64_t kJitterWindow = 5000000;
    static constexpr int64_t kDropMargin = 60000;

    ZVPSoundClientImpl();
    ~ZVPSoundClientImpl() override;

    // The session's seam.
    void configure(bool recording) override;
    // Muted at any speed but 1/1.
    void setRate(int64_t numerator, int64_t denominator) override;
    void setVolume(double volume) override;
    int32_t startLive(ZVPTransportSrc* source, ZVPTransportDest* destination, ZVPRecording* recording) override;
    int32_t startRecorded(ZVPTransportSrc* source, int64_t channel) override;
    void stop() override;

    double volume();
    void timingInfo(int64_t* encodingDelay, int64_t* buffered) override;
    double jitter() override;
    // Always none: the server's encoder name is not kept.
    NSmartPtr<NString> encoderName() override;
    NSmartPtr<NString> decoderName() override;

    // Where the audio output comes from (alternative 0 of "NAudioOut" by default), and the microsecond clock
    // (the uptime by default); both for tests and tools, set before the client starts.
    void setOutputFactory(std::function<NSmartPtr<NAudioOut>()> factory);
    void setClock(std::function<int64_t()> clock);
    // Called on the playback thread, with the client's lock held, each time a pipe is built: the decoder's name
    // or none for PCM.
    void setPipeObserver(std::function<void(NString*)> observer);

    // What the tests and tools look at.
    NSmartPtr<NArray> serverFormats();
    NSmartPtr<NArray> acceptedFormats();
    int64_t targetLatency();
    uint64_t jitterEntryCount();
    bool isMuted();
    bool isIdle();
    bool isPlaying();
    uint64_t receivedCount();
    uint64_t droppedCount();
    NSmartPtr<NMediaType> currentInputType();
    NSmartPtr<NAudioOut> audioOutput();

    // The first registered decoder that accepts the type, set up for it; none when nothing takes it.
    static NSmartPtr<NAudioDecoder> findDecoder(NMediaType* type);

    void onOpenConfirm(ZVPTransportDest* destination, int64_t channel, int64_t status) override;
    void onChannelOwnerEvent() override { }
    int32_t onMessage(const uint8_t* bytes, uint64_t length) override;
    void onChannelClosed(int64_t channel) override;

private:
    using Lock = std::unique_lock<NRecursiveMutex>;
    struct JitterEntry {
        int64_t arrival;
        int64_t sampleTime;
        int64_t jitter;
    };
    struct Failure {
        int32_t code;
        NSmartPtr<NString> text;
    };

    int32_t handleMessage(uint8_t type, NBinaryDecoder* decoder, const uint8_t* bytes, uint64_t length,
        std::vector<Failure>* failures, Lock& lock);
    int32_t setUpAudioOutput();
    NSmartPtr<NMutableArray> computeAcceptedFormats();
    void addJitterEntry(NMediaSample* sample);
    void playbackThread(uint64_t generation);
    void feedOutput(Lock& lock, uint64_t generation);
    int32_t playSample(NMediaSample* sample, Lock& lock);
    int32_t decodeNextSample(bool* decoded);
    void appendDecoded(NMediaSample* sample);
    void stopAudio(Lock& lock);
    int32_t setMediaType(NMediaType* type);
    int32_t setUpPath(NMediaType* type, const NArray* supported);
    int64_t now();
    void forwardFailure(ZVPClientModule* module, int32_t code, NString* text);

    ZVPChannelSender m_sender;
    NSmartPtr<ZVPRecording> m_recorder;
    bool m_record = false;
    bool m_recordedAudio = false;
    bool m_stopped = false;
    bool m_muted = false;
    bool m_paused = false;
    bool m_playing = false;
    bool m_idle = false;
    int64_t m_speedNumerator = 1;
    int64_t m_speedDenominator = 1;
    NSmartPtr<NArray> m_serverFormats = NMutableArray::array();
    NSmartPtr<NArray> m_acceptedFormats = NMutableArray::array();
    NSmartPtr<NMutableArray> m_received = NMutableArray::array();
    NSmartPtr<NMediaType> m_currentType;
    NSmartPtr<NAudioDecoder> m_decoder;
    NSmartPtr<NPCMConverter> m_converter;
    NSmartPtr<NAudioOut> m_output;
    NSmartPtr<NMediaSamplesBuffer> m_decoded = nMake<NMediaSamplesBuffer>();
    double m_volume = 1.0;
    std::vector<JitterEntry> m_jitter;
    int64_t m_targetLatency = 100000;
    int64_t m_encodingDelay = 0;
    int64_t m_bufferedTime = 0;
    int64_t m_silenceStart = 0;
    bool m_underrun = false;
    int64_t m_written = 0;
    uint64_t m_dropped = 0;
    std::thread m_thread;
    // A stop moves it on: the thread of an earlier generation ends.
    uint64_t m_generation = 0;
    std::condition_variable_any m_wake;
    NSmartPtr<NString> m_encoderName;
    std::function<NSmartPtr<NAudioOut>()> m_outputFactory;
    std::function<int64_t()> m_clock;
    std::function<void(NString*)> m_pipeObserver;
};
