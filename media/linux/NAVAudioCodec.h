// AAC and MP3 on libavcodec, in the platform audio codecs' place. The decoder takes raw AAC-LC packets (its
// configuration is made from the type's rate and channels, since none travels with the stream) or MP3 frames, one
// packet per sample, and collects 16-bit interleaved PCM in one pending sample until pulled. The encoder turns
// 16-bit PCM into AAC-LC, 1024 frames a packet, appended to the pending sample.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "media/NMediaSample.h"
#include "media/NMediaTransform.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class NAVAudioDecoder final : public NAudioDecoder {
    N_CLASS_NAME(NAVAudioDecoder)
public:
    N_QUERY_INTERFACE(NAudioDecoder)

    NAVAudioDecoder();
    static NObject* createObject() { return new NAVAudioDecoder(); }

    NSmartPtr<NString> name() override;
    // mp4a or mp3 with Channels and SampleRate; anything else -1, the codec in place kept.
    int32_t setInputType(NMediaType* type) override;
    int32_t pushSample(NMediaSample* sample) override;
    NSmartPtr<NMediaSample> pullSample() override;
    NSmartPtr<NArray> outputTypes() override;
    NSmartPtr<NMediaType> outputType() override;
    int32_t setOutputType(NMediaType* type) override;

    // Frames in one packet of the stream set up: 1024 for AAC, 1152 or 576 for MP3 by rate; 0 before.
    int32_t framesPerPacket() const { return m_framesPerPacket; }

    // The AAC-LC AudioSpecificConfig for the rate and channels.
    static std::vector<uint8_t> audioSpecificConfig(int32_t sampleRate, int32_t channels);

private:
    ~NAVAudioDecoder() override;
    void receive();

    int64_t m_channels = 0;
    int64_t m_sampleRate = 0;
    NSmartPtr<NMediaType> m_outputType;
    NSmartPtr<NMediaSample> m_pending;
    int32_t m_framesPerPacket = 0;
    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    std::vector<int16_t> m_scratch;
    NSmartPtr<NMediaSampleBufferPool> m_pool;
    NSmartPtr<NString> m_name;
};

class NAVAudioEncoder final : public NAudioEncoder {
    N_CLASS_NAME(NAVAudioEncoder)
public:
    N_QUERY_INTERFACE(NAudioEncoder)

    NAVAudioEncoder();
    static NObject* createObject() { return new NAVAudioEncoder(); }

    NSmartPtr<NString> name() override;
    // 16-bit PCM with Channels, SampleRate and DepthBits; -1 otherwise, the codec in place kept.
    int32_t setInputType(NMediaType* type) override;
    int32_t pushSample(NMediaSample* sample) override;
    NSmartPtr<NMediaSample> pullSample() override;
    NSmartPtr<NArray> outputTypes() override;
    NSmartPtr<NMediaType> outputType() override;
    int32_t setOutputType(NMediaType* type) override;

    // The AudioSpecificConfig the encoder made; empty before setInputType.
    std::vector<uint8_t> extraData() const;
    // PCM frames waiting for a whole packet.
    uint64_t pendingFrames() const;

private:
    ~NAVAudioEncoder() override;
    void collect(double time, NMediaSampleBuffer** started);

    int64_t m_channels = 0;
    int64_t m_sampleRate = 0;
    int64_t m_bits = 16;
    NSmartPtr<NMediaType> m_outputType;
    NSmartPtr<NMediaSample> m_pending;
    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    std::vector<int16_t> m_input;
    NSmartPtr<NMediaSampleBufferPool> m_pool;
    NSmartPtr<NString> m_name;
};
