// PNG and JPEG in and out: decoders and encoders are found in the class registry, so that a
// platform supplies the codecs. Decoded pixels are premultiplied by alpha, rows top-down.
#pragma once

#include <cstdint>
#include <memory>

#include "CvShared/core/NObject.h"

class NBitmap;
class NData;
class NMutableData;

inline constexpr int32_t kNImageTypePNG = 0;
inline constexpr int32_t kNImageTypeJPEG = 1;

// Images wider or taller than this are refused before any pixel memory is taken.
inline constexpr int64_t kNImageMaxDimension = 16384;

// What leaves the engine as an image: top-down RGBA with 8 bits a channel and straight alpha,
// width x 4 bytes a row. Toolkits build their own images from it.
class NExportImage : public NObject {
    N_CLASS_NAME(NExportImage)
public:
    N_QUERY_INTERFACE(NObject)

    // The pixels are not initialised: the maker writes every one.
    NExportImage(int64_t width, int64_t height)
        : m_width(width)
        , m_height(height)
        , m_pixels(new uint8_t[size_t(width * height * 4)])
    {
    }

    // Null for a bitmap without pixels or of a format outside the four.
    static NSmartPtr<NExportImage> createFromBitmap(const NBitmap* bitmap);

    int64_t width() const { return m_width; }
    int64_t height() const { return m_height; }
    const uint8_t* pixels() const { return m_pixels.get(); }
    uint8_t* pixels() { return m_pixels.get(); }
    int64_t bytesPerRow() const { return m_width * 4; }

private:
    int64_t m_width;
    int64_t m_height;
    std::unique_ptr<uint8_t[]> m_pixels;
};

class NImageDecoder : public NObject {
    N_CLASS_NAME(NImageDecoder)
public:
    N_QUERY_INTERFACE(NObject)

    // 0 when one registered decoder decoded the bytes into the target, which already has the wanted
    // format and is sized by the decoder; else the last decoder's result, or -1.
    static int32_t decodeImage(const NData* bytes, NBitmap* target);

    // Preferred decoders are asked first.
    virtual bool preferred() const = 0;
    virtual int32_t decode(const NData* bytes, NBitmap* target) = 0;
};

class MImageEncoderQuality : public virtual MObject {
    N_CLASS_NAME(MImageEncoderQuality)
public:
    virtual void setQuality(float quality) = 0;
};

class MImageEncoderExport : public virtual MObject {
    N_CLASS_NAME(MImageEncoderExport)
public:
    virtual int32_t encodeExportImage(const NExportImage* image, NMutableData* out) = 0;
};

class NImageEncoder : public NObject {
    N_CLASS_NAME(NImageEncoder)
public:
    N_QUERY_INTERFACE(NObject)

    // The first registered encoder that supports the type, set to it; null when none does.
    static NSmartPtr<NImageEncoder> encoderForType(int32_t type);
    // 0 at the first encoder that encodes the bitmap; the last failure otherwise, -1 when no
    // encoder supports the type.
    static int32_t encodeImage(const NBitmap* bitmap, NMutableData* out, int32_t type);

    virtual int32_t encode(const NBitmap* bitmap, NMutableData* out) = 0;
    virtual bool supportsType(int32_t type) const = 0;
    // 0, or -1 keeping the old type.
    virtual int32_t setType(int32_t type) = 0;
    virtual void setQuality(float quality) = 0;
    virtual int32_t encodeExportImage(const NExportImage* image, NMutableData* out) = 0;
};
