// H.264 encoding on libavcodec: libx264 in software ("AVH264 (sw)"). Pictures come in as NV12 (video or full
// range) in shared-memory buffers; AVCC samples go out, their type (410 with the avcC record of the encoder's
// global header) known after the first frame. A setting changed on a running encoder reopens it, so the next
// frame is a key frame.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "CvShared/core/NArray.h"
#include "CvShared/threads/NSync.h"
#include "media/NCodecParams.h"
#include "media/NMediaTransform.h"

class NAVH264Encoder final : public NVideoEncoder,
                             public MHardwareCodecParams,
                             public MH264EncoderParams,
                             public MEncoderRateControl {
    N_CLASS_NAME(NAVH264Encoder)
public:
    N_QUERY_INTERFACE(NVideoEncoder, MHardwareCodecParams, MH264EncoderParams, MEncoderRateControl)

    NAVH264Encoder();
    static NObject* creator();

    int32_t flush() override;
    NSmartPtr<NString> name() override;
    using NVideoEncoder::pushSample;
    int32_t pushSample(NMediaSample* sample, uint32_t options) override;
    NSmartPtr<NMediaSample> pullSample() override;
    NSmartPtr<NMediaType> outputType() override;
    int32_t setInputType(NMediaType* type) override;
    NSmartPtr<NArray> outputTypes() override;
    int32_t setOutputType(NMediaType* type) override;

    bool isHardwareCodec() override { return true; }
    int32_t setOption1(bool flag) override;
    int32_t setOption2(bool flag) override;
    bool isUsingHardware() override;

    NIntSize maxSize() override;
    int64_t maxMacroblocks() override;
    int32_t profileAndLevel(uint32_t* profile, uint32_t* level) override;
    int32_t setProfileAndLevel(uint32_t profile, uint32_t level) override;
    int32_t fixedValue1() override { return 1; }
    int64_t fixedValue2() override { return 200000; }
    int64_t framesInFlight() override;
    int32_t setMaxKeyFrameInterval(int64_t frames) override;
    int32_t maxKeyFrameInterval(int64_t* frames) override;
    int32_t setMaxKeyFrameIntervalDuration(double seconds) override;
    int32_t maxKeyFrameIntervalDuration(double* seconds) override;
    int32_t setAllowTemporalCompression(bool allow) override;
    int32_t setAllowFrameReordering(bool allow) override;

    int64_t averageBitRate() override;
    int32_t setDataRateLimit(int64_t bytesPerSecond) override;
    // Bits per second the rate control aims at; 0 for constant quality. 0, or -1 for a negative rate.
    int32_t setAverageBitRate(int64_t bitsPerSecond);

    // The libx264 profile name of a table entry, or null when the pair is not in the table or has no libx264 form
    // (Extended).
    static const char* profileName(uint32_t profile, uint32_t level, bool* inTable);

private:
    ~NAVH264Encoder() override;
    int32_t open();
    void close();
    // A setting changed: a running encoder is reopened before the next frame.
    int32_t changed();
    int32_t receivePackets();
    void queuePacket(const AVPacket* packet);

    mutable NRecursiveMutex m_mutex;
    AVCodecContext* m_context = nullptr;
    bool m_option1 = true;
    bool m_option2 = true;
    bool m_allowFrameReordering = false;
    bool m_allowTemporalCompression = true;
    bool m_reopen = false;
    NSmartPtr<NMediaType> m_inputType;
    NSmartPtr<NMediaType> m_outputType;
    NSmartPtr<NMutableArray> m_queue;
    int32_t m_lastError = 0;
    int64_t m_framesInFlight = 0;
    uint32_t m_profile = 0;
    uint32_t m_level = 0;
    bool m_profileSet = false;
    int64_t m_keyInterval = 0;
    double m_keyIntervalSeconds = 0.0;
    int64_t m_bitRate = 0;
    int64_t m_rateLimit = 0;
    AVPacket* m_packet = nullptr;
    // Attachments of the submitted pictures by their time stamp, for the samples that come out of them.
    std::vector<std::pair<int64_t, NSmartPtr<NMutableDictionary>>> m_submitted;
};
