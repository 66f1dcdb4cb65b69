// The graphics pipeline's choice of an H.264 decoder among the registered video decoders, and its feeding with
// Annex B bitstreams: a hardware decoder when one is wanted (a software one as the fallback), decoders switched
// only while the first picture is being decoded (a later failure flushes the decoder and keeps it), chroma
// bitstreams parsed for format changes but never decoded.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "media/NAnnexB2AVCCConverter.h"
#include "media/NMediaTransform.h"
#include "rdp/channels/RDPGFXClientContext.h"

class MRDPGFXAnnexBDecoder : public virtual MObject {
    N_CLASS_NAME(MRDPGFXAnnexBDecoder)
public:
    // 0 when a decoder is held afterwards, else 0xFFFFFFFF.
    virtual uint32_t prepare(bool wantHardware) = 0;
    virtual uint32_t decode(const uint8_t* data, uint32_t size, uint32_t width, uint32_t height, bool isAuxiliary)
        = 0;
    virtual NSmartPtr<NMediaSample> pullOutputSample() = 0;
    virtual uint32_t flush() = 0;
};

class RDPGFXVideoManager : public NObject, public MRDPGFXAnnexBDecoder {
    N_CLASS_NAME(RDPGFXVideoManager)
public:
    N_QUERY_INTERFACE(NObject, MRDPGFXAnnexBDecoder)

    RDPGFXVideoManager();

    uint32_t prepare(bool wantHardware) override;
    uint32_t decode(const uint8_t* data, uint32_t size, uint32_t width, uint32_t height, bool isAuxiliary) override;
    NSmartPtr<NMediaSample> pullOutputSample() override;
    uint32_t flush() override;

    NVideoDecoder* decoder() const { return m_decoder.get(); }
    const std::vector<uint32_t>& tried() const { return m_tried; }

private:
    ~RDPGFXVideoManager() override = default;
    NSmartPtr<NVideoDecoder> chooseDecoder();
    NSmartPtr<NVideoDecoder> createDecoder(uint32_t index);
    uint32_t decodeOnce(const uint8_t* data, uint32_t size, uint32_t width, uint32_t height, bool isAuxiliary);
    bool wasTried(uint32_t index) const;

    NSmartPtr<NVideoDecoder> m_decoder;
    std::vector<uint32_t> m_tried;
    bool m_switching = true;
    bool m_wantHardware = false;
    NSmartPtr<NAnnexB2AVCCConverter> m_converter;
};

// A surface's video decoder for the client context: the manager, and the video output each picture goes to.
class RDPGFXVideoPath : public RDPGFXVideoDecoder {
public:
    // present: true when the output took the picture.
    explicit RDPGFXVideoPath(std::function<bool(NMediaSample*, uint32_t, uint32_t)> present);
    int reset(uint32_t, uint32_t) override { return 0; }
    uint32_t prepare(bool wantHardware) override { return m_manager->prepare(wantHardware); }
    uint32_t decode(const uint8_t* data, uint32_t size, uint32_t width, uint32_t height, bool isAuxiliary) override
    {
        return m_manager->decode(data, size, width, height, isAuxiliary);
    }
    std::vector<NSmartPtr<NMediaSample>> pullPictures() override;
    uint32_t presentPictures(
        const std::vector<NSmartPtr<NMediaSample>>& pictures, uint32_t width, uint32_t height) override;
    RDPGFXVideoManager* manager() const { return m_manager.get(); }

private:
    NSmartPtr<RDPGFXVideoManager> m_manager;
    std::function<bool(NMediaSample*, uint32_t, uint32_t)> m_present;
};
