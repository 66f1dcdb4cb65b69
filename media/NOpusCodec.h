// Opus over libopus: the encoder turns 16-bit interleaved PCM into one packet per 20 ms, the decoder one packet
// per sample back into 16-bit PCM. Neither asks the library for concealment; a lost packet is just never pushed.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "media/NMediaTransform.h"

struct OpusEncoder;
struct OpusDecoder;

class NOpusEncoder final : public NAudioEncoder {
    N_CLASS_NAME(NOpusEncoder)
public:
    N_QUERY_INTERFACE(NAudioEncoder)

    NOpusEncoder();
    static NObject* createObject() { return new NOpusEncoder(); }

    int32_t setInputType(NMediaType* type) override;
    int32_t pushSample(NMediaSample* sample) override;
    // The oldest queued packet; the user pulls until none comes, a push may queue several.
    NSmartPtr<NMediaSample> pullSample() override;
    NSmartPtr<NArray> outputTypes() override;
    NSmartPtr<NMediaType> outputType() override;
    int32_t setOutputType(NMediaType* type) override;

    // Takes effect at the next setInputType; ignored while an encoder exists.
    void setApplication(int32_t application);
    int32_t setComplexity(int32_t complexity);
    int32_t setBitrate(int32_t bitsPerSecond);

    uint64_t pendingBytes() const { return m_pending.size(); }

private:
    ~NOpusEncoder() override;

    int32_t m_application;
    OpusEncoder* m_encoder = nullptr;
    NSmartPtr<NMediaType> m_outputType;
    uint32_t m_sampleRate = 0;
    uint32_t m_channels = 0;
    uint32_t m_frameBytes = 0;
    uint32_t m_frameSamples = 0;
    std::vector<uint8_t> m_pending;
    NSmartPtr<NMutableArray> m_queue;
};

class NOpusDecoder final : public NAudioDecoder {
    N_CLASS_NAME(NOpusDecoder)
public:
    N_QUERY_INTERFACE(NAudioDecoder)

    NOpusDecoder();
    static NObject* createObject() { return new NOpusDecoder(); }

    NSmartPtr<NString> name() override;
    int32_t setInputType(NMediaType* type) override;
    // One packet per sample; only the last push's PCM is kept, so the user pulls after every push.
    int32_t pushSample(NMediaSample* sample) override;
    NSmartPtr<NMediaSample> pullSample() override;
    NSmartPtr<NArray> outputTypes() override;
    NSmartPtr<NMediaType> outputType() override;
    int32_t setOutputType(NMediaType* type) override;

private:
    ~NOpusDecoder() override;

    OpusDecoder* m_decoder = nullptr;
    uint32_t m_sampleRate = 0;
    uint32_t m_channels = 0;
    NSmartPtr<NMediaSample> m_pending;
    NSmartPtr<NMediaType> m_outputType;
    NSmartPtr<NMutableData> m_scratch;
};
