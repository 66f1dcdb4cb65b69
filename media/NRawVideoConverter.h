// Pixel-layout conversions of the video path: planar 4:2:0 YUV (a Y plane, Cb and Cr planes of one byte per 2 x 2
// pixels), packed 2VUY (Cb Y0 Cr Y1 per pixel pair) and RGB. The decoders pack their planar pictures with it and
// the bridges unpack 2VUY pictures. The conversions trust their arguments; `convert` checks the sample's geometry.
#pragma once

#include <cstdint>

#include "media/NMediaSample.h"
#include "media/NMediaType.h"

class NRawVideoConverter : public NObject {
    N_CLASS_NAME(NRawVideoConverter)
public:
    N_QUERY_INTERFACE(NObject)

    NRawVideoConverter() = default;
    // Alternative 0 of "NRawVideoConverter" when a platform variant is registered, else a plain converter.
    static NSmartPtr<NRawVideoConverter> create();

    // Pitches and offsets in bytes, sizes in pixels. An odd last column is left out of the packed forms.
    virtual void planarToPacked(int32_t width, int32_t height, const uint8_t* y, int32_t yPitch, const uint8_t* cb,
        const uint8_t* cr, int32_t chromaPitch, uint8_t* destination, int32_t destinationPitch);
    // Both rows of a pair write the same chroma row: the odd row's chroma is kept.
    virtual void packedToPlanar(const uint8_t* source, int32_t sourcePitch, int32_t width, int32_t height,
        int32_t yOffset, int32_t yPitch, int32_t cbOffset, int32_t crOffset, int32_t chromaPitch, uint8_t* destination);
    // The interleaved CbCr plane of height / 2 rows into two planes.
    virtual void splitChroma(const uint8_t* source, int32_t sourcePitch, int32_t width, int32_t height, uint8_t* cb,
        uint8_t* cr, int32_t destinationPitch);
    // Video-range YUV to RGB without range expansion; rows of width pixels without padding.
    virtual void planarToRGB565(const uint8_t* source, int32_t width, int32_t height, int32_t yOffset, int32_t yPitch,
        int32_t cbOffset, int32_t crOffset, int32_t chromaPitch, uint16_t* destination);
    virtual void planarToXRGB(const uint8_t* source, int32_t width, int32_t height, int32_t yOffset, int32_t yPitch,
        int32_t cbOffset, int32_t crOffset, int32_t chromaPitch, uint32_t* destination);
    virtual void planarToXBGR(const uint8_t* source, int32_t width, int32_t height, int32_t yOffset, int32_t yPitch,
        int32_t cbOffset, int32_t crOffset, int32_t chromaPitch, uint32_t* destination);

    // 300 gives a 301 output type, 301 a 300 one; none for any other subtype.
    virtual NSmartPtr<NMediaType> setInputType(NMediaType* type);
    // By the input type: a 2VUY sample from a planar one or the reverse; none without an input type, for sizes
    // below 1, or when a plane of the stated geometry does not lie inside the sample's bytes.
    NSmartPtr<NMediaSample> convert(NMediaSample* sample);

    NMediaType* inputType() const { return m_inputType.get(); }
    NMediaType* outputType() const { return m_outputType.get(); }

    // The plain per-pixel rules, the reference of the vector forms.
    static void planarToPackedScalar(int32_t width, int32_t height, const uint8_t* y, int32_t yPitch, const uint8_t* cb,
        const uint8_t* cr, int32_t chromaPitch, uint8_t* destination, int32_t destinationPitch);
    static void packedToPlanarScalar(const uint8_t* source, int32_t sourcePitch, int32_t width, int32_t height,
        uint8_t* y, int32_t yPitch, uint8_t* cb, uint8_t* cr, int32_t chromaPitch);
    static void splitChromaScalar(const uint8_t* source, int32_t sourcePitch, int32_t width, int32_t height,
        uint8_t* cb, uint8_t* cr, int32_t destinationPitch);
    // format 0 RGB565, 1 XRGB, 2 XBGR.
    static void planarToRGBScalar(int format, const uint8_t* y, int32_t yPitch, const uint8_t* cb, const uint8_t* cr,
        int32_t chromaPitch, int32_t width, int32_t height, void* destination);

private:
    NSmartPtr<NMediaSample> packedFromPlanar(NMediaSample* sample);
    NSmartPtr<NMediaSample> planarFromPacked(NMediaSample* sample);

    NSmartPtr<NMediaType> m_inputType;
    NSmartPtr<NMediaType> m_outputType;
};
