// Video decoding on libavcodec, in the platform decoder's place: `NAVDecoder` owns the codec context, the output
// queue and the sticky error for any codec; `NAVH264Decoder` takes AVCC H.264 with its avcC record. Decoding is
// synchronous (slice threads only, low delay): a push hands out its picture before it returns.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "CvShared/core/NArray.h"
#include "media/NCodecParams.h"
#include "media/NMediaTransform.h"
#include "media/NRawVideoConverter.h"

struct SwsContext;

// The decoder failed, and a context that must be made anew.
inline constexpr int32_t kNAVDecoderFailed = -10111;
inline constexpr int32_t kNAVDecoderInvalidSession = -10112;

class NAVDecoder : public NVideoDecoder, public MHardwareCodecParams {
    N_CLASS_NAME(NAVDecoder)
public:
    N_QUERY_INTERFACE(NVideoDecoder, MHardwareCodecParams)

    int32_t flush() override;
    virtual uint32_t extraDataKey() = 0;
    virtual bool acceptsInputType(NMediaType* type) = 0;
    // Owned by the caller; none when the record is refused.
    virtual AVCodecParameters* createCodecParameters(NData* extraData) = 0;
    int32_t setInputType(NMediaType* type) override;
    int32_t pushSample(NMediaSample* sample) override;
    NSmartPtr<NMediaSample> pullSample() override;
    NSmartPtr<NArray> outputTypes() override;
    NSmartPtr<NMediaType> outputType() override;
    // 301 (2VUY, the default), 302 or 303 (NV12 of video or full range): 0; others -1.
    int32_t setOutputType(NMediaType* type) override;
    // Its own context, opened on first use for the codec of planesCodec(); each slot's picture stays referenced
    // until the next call for that slot.
    int32_t decodePlanes(const uint8_t* data, uint64_t length, uint32_t slot, NVideoPlanes* out) override;

    bool isHardwareCodec() override { return true; }
    int32_t setOption1(bool) override { return 0; }
    int32_t setOption2(bool) override { return 0; }
    // Whether a hardware device decodes; none is used here.
    bool isUsingHardware() override { return false; }

    // The largest picture a context is opened for, in macroblocks (4096 x 2304).
    static constexpr uint64_t kMaxMacroblocks = 36864;

protected:
    NAVDecoder();
    ~NAVDecoder() override;
    // The codec of the direct plane path; none by default.
    virtual AVCodecID planesCodec() { return AV_CODEC_ID_NONE; }

private:
    struct ScalerKey {
        int width, height, from, to;
        bool fullIn, fullOut;
    };
    void closeContext();
    SwsContext* scaler(const AVFrame* frame, int format, bool fullIn, bool fullOut);
    int32_t receiveFrames();
    void queueFrame(AVFrame* frame);
    NSmartPtr<NMediaSample> packed(AVFrame* frame, double time);
    NSmartPtr<NMediaSample> biPlanar(AVFrame* frame, double time);

    double m_lastOutputTime = 0.0;
    AVCodecContext* m_context = nullptr;
    NSmartPtr<NMutableMediaType> m_outputType;
    NSmartPtr<NMutableArray> m_queue;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    int32_t m_lastError = 0;
    NSmartPtr<NData> m_extraData;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_scaler = nullptr;
    ScalerKey m_scalerKey {};
    NSmartPtr<NRawVideoConverter> m_converter;
    NSmartPtr<NMediaSampleBufferPool> m_pool;
    AVCodecContext* m_planesContext = nullptr;
    AVFrame* m_planesFrames[2] = {};
    AVFrame* m_planesNext = nullptr;
};

class NAVH264Decoder final : public NAVDecoder, public MH264DecoderParams {
    N_CLASS_NAME(NAVH264Decoder)
public:
    N_QUERY_INTERFACE(NAVDecoder, MH264DecoderParams)

    NAVH264Decoder() = default;
    static NObject* creator();

    NSmartPtr<NString> name() override;
    uint32_t extraDataKey() override;
    bool acceptsInputType(NMediaType* type) override;
    AVCodecParameters* createCodecParameters(NData* extraData) override;
    int32_t profileAndLevel(uint32_t* profile, uint32_t* level) override;
    int32_t maxSize(NIntSize* size) override;
    int32_t maxMacroblocks(uint64_t* count) override;

protected:
    AVCodecID planesCodec() override { return AV_CODEC_ID_H264; }
};
