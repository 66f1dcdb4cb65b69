// The platform's image coders: PNG through libpng and JPEG through libjpeg-turbo. Every library
// error is caught inside the call and answered with -1; the process never ends on bad data.
#pragma once

#include "ngl/imaging/NImageCoding.h"

class NImageDecoderPNGJPEG : public NImageDecoder {
    N_CLASS_NAME(NImageDecoderPNGJPEG)
public:
    N_QUERY_INTERFACE(NImageDecoder)

    bool preferred() const override { return true; }
    // PNG by its signature, JPEG by FF D8 FF; into RGBA32, BGRA32 or RGB555 targets (RGB565 gives -1).
    int32_t decode(const NData* bytes, NBitmap* target) override;
};

class NImageEncoderPNGJPEG : public NImageEncoder, public MImageEncoderQuality, public MImageEncoderExport {
    N_CLASS_NAME(NImageEncoderPNGJPEG)
public:
    N_QUERY_INTERFACE(NImageEncoder, MImageEncoderQuality, MImageEncoderExport)

    int32_t encode(const NBitmap* bitmap, NMutableData* out) override;
    bool supportsType(int32_t type) const override { return uint32_t(type) < 2; }
    int32_t setType(int32_t type) override;
    // JPEG only: quality x 100 rounded, within 1 to 100.
    void setQuality(float quality) override { m_quality = quality; }
    int32_t encodeExportImage(const NExportImage* image, NMutableData* out) override;

    int32_t type() const { return m_type; }
    float quality() const { return m_quality; }

private:
    int32_t m_type = kNImageTypePNG;
    float m_quality = 0.7f;
};
