// The remote computer's sound over the static channel "rdpsnd": the server's formats answered with those the
// local output plays (directly or through a decoder), training echoed, wave blocks played and each confirmed once
// the time it waited plus what the output still holds has passed, so that the server's audio clock stays honest.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "CvShared/core/NObject.h"
#include "media/NMediaSample.h"
#include "media/NMediaTransform.h"
#include "rdp/portability/wStream.h"

// What the channel asks of the plug-in that hosts it; called on the host's worker thread.
class RDPSoundHost {
public:
    virtual int32_t sendSoundPdu(NSmartPtr<wStream> stream) = 0;
    // Milliseconds between onInterval calls; 0 stops them.
    virtual void setSoundInterval(int32_t milliseconds) = 0;

protected:
    ~RDPSoundHost() = default;
};

// An AUDIO_FORMAT record with a copy of its extra bytes (18 + cbSize bytes in all).
struct RDPAudioFormat {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    std::vector<uint8_t> record;

    // False (nothing read) when the record runs past the end.
    static bool read(const uint8_t* bytes, size_t length, RDPAudioFormat& out);
    // The media layer's type of the format; none for tags it has no type for.
    NSmartPtr<NMediaType> mediaType() const;
};

// Same kind and subtype, and for PCM the same rate, channel count and bits per sample.
bool rdpSoundTypesMatch(const NMediaType* a, const NMediaType* b);

inline constexpr uint8_t SNDC_CLOSE = 0x01;
inline constexpr uint8_t SNDC_WAVE = 0x02;
inline constexpr uint8_t SNDC_SETVOLUME = 0x03;
inline constexpr uint8_t SNDC_WAVECONFIRM = 0x05;
inline constexpr uint8_t SNDC_TRAINING = 0x06;
inline constexpr uint8_t SNDC_FORMATS = 0x07;
inline constexpr uint8_t SNDC_QUALITYMODE = 0x0C;

class RDPSoundChannel final : public NObject {
    N_CLASS_NAME(RDPSoundChannel)
public:
    N_QUERY_INTERFACE(NObject)

    using Clock = std::function<uint64_t()>; // milliseconds, monotonic
    using DecoderMaker = std::function<std::vector<NSmartPtr<NAudioDecoder>>()>;

    RDPSoundChannel(RDPSoundHost* host, uint16_t quality);

    // Before start: the clock (the system's monotonic one by default), the output (else the registry's first, asked
    // for a 0.3 s buffer) and the decoders to try, in order (else the registry's).
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setOutput(NSmartPtr<NAudioOut> output)
    {
        m_output = std::move(output);
        m_outputGiven = true;
    }
    void setDecoderMaker(DecoderMaker maker) { m_decoders = std::move(maker); }

    void start();
    // One whole PDU from its start.
    void process(wStream* stream);
    void onInterval();

    // What the tests and tools look at.
    size_t playableCount() const { return m_formats.size(); }
    bool playing() const { return m_playing; }
    bool expectingWave() const { return m_expectingWave; }
    size_t pendingConfirmations() const { return m_confirmations.size(); }
    NAudioOut* output() const { return m_output.get(); }

protected:
    ~RDPSoundChannel() override;

private:
    struct Confirmation {
        NSmartPtr<wStream> pdu;
        uint64_t due;
    };
    uint64_t now() const;
    void send(NSmartPtr<wStream> stream);
    void processFormats(wStream* s, size_t end);
    void processTraining(wStream* s, size_t end);
    void processWaveInfo(wStream* s, uint16_t bodySize, size_t end);
    void processWave(wStream* s);
    void processVolume(wStream* s, size_t end);
    void processClose();
    bool decoderAccepts(NMediaType* type);

    RDPSoundHost* m_host;
    uint16_t m_quality;
    Clock m_clock;
    DecoderMaker m_decoders;
    NSmartPtr<NAudioOut> m_output;
    bool m_outputGiven = false; // none given stands for no device
    std::vector<RDPAudioFormat> m_formats;
    int32_t m_currentFormat = -1;
    NSmartPtr<NMediaType> m_currentType;
    NSmartPtr<NAudioDecoder> m_decoder;
    bool m_playing = false;
    bool m_expectingWave = false;
    uint16_t m_waveTimeStamp = 0;
    uint8_t m_blockNo = 0;
    uint8_t m_firstBytes[4] = {};
    uint16_t m_expectedLength = 0;
    uint64_t m_waveArrival = 0;
    uint64_t m_closeTime = 0;
    std::deque<Confirmation> m_confirmations;
    NSmartPtr<NMediaSampleBufferPool> m_pool = NMediaSampleBufferPool::create();
};
