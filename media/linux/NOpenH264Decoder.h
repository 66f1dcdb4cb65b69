// The software H.264 decoder over openh264: Annex B or AVCC (1-, 2- or 4-byte lengths) in, pictures out as planar
// 4:2:0, 2VUY or NV12. One picture is held until pulled; the user pulls after every push, and after a flush until
// nothing comes.
#pragma once

#include <cstdint>
#include <vector>

#include "media/NCodecParams.h"
#include "media/NMediaTransform.h"
#include "media/NRawVideoConverter.h"

class ISVCDecoder;

class NOpenH264Decoder final : public NVideoDecoder, public MH264DecoderParams {
    N_CLASS_NAME(NOpenH264Decoder)
public:
    N_QUERY_INTERFACE(NVideoDecoder, MH264DecoderParams)

    NOpenH264Decoder();
    static NObject* creator();

    // The largest picture handed out, in 16 x 16 macroblocks (4096 x 2304).
    static constexpr uint64_t kMaxMacroblocks = 36864;

    int32_t flush() override;
    NSmartPtr<NString> name() override;
    bool acceptsAnnexB() override;
    int32_t setInputType(NMediaType* type) override;
    int32_t pushSample(NMediaSample* sample) override;
    NSmartPtr<NMediaSample> pullSample() override;
    NSmartPtr<NArray> outputTypes() override;
    NSmartPtr<NMediaType> outputType() override;
    int32_t setOutputType(NMediaType* type) override;
    // Answers 0; nothing calls it.
    virtual int32_t reserved();
    int32_t profileAndLevel(uint32_t* profile, uint32_t* level) override;
    int32_t maxSize(NIntSize* size) override;
    int32_t maxMacroblocks(uint64_t* count) override;
    // On a decoder of its own, made on first use; the planes are openh264's own picture buffers.
    int32_t decodePlanes(const uint8_t* data, uint64_t length, uint32_t slot, NVideoPlanes* out) override;

    // The AVCC sample's NAL units behind start codes: in place for 4-byte lengths, else into `out`. False, with
    // nothing changed, when a length runs past the sample's end.
    static bool annexBFromAVCC(
        uint8_t* bytes, uint64_t length, uint8_t nalLengthSize, NMediaSampleBuffer* out, bool* inPlace);

private:
    ~NOpenH264Decoder() override;
    void destroyDecoder();
    // The picture in the output layout; none when it cannot be made.
    NSmartPtr<NMediaSample> picture(uint8_t* planes[3], const struct TagBufferInfo& info, double time);

    uint32_t m_outputSubtype = kNMediaType2VUY;
    NSmartPtr<NMediaType> m_outputType;
    ISVCDecoder* m_decoder = nullptr;
    ISVCDecoder* m_planesDecoder = nullptr;
    NSmartPtr<NData> m_parameterSets;
    uint8_t m_nalLengthSize = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    NSmartPtr<NRawVideoConverter> m_converter;
    bool m_inputIsAnnexB = false;
    NSmartPtr<NMediaSample> m_pending;
    std::vector<NSmartPtr<NMediaSample>> m_flushed;
    NSmartPtr<NMediaSampleBufferPool> m_pool;
};
