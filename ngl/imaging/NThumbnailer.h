// Turns a bitmap into an encoded thumbnail of a fixed box: filled (cropped to the box's aspect),
// fitted, stretched or letterboxed with bars of a colour.
#pragma once

#include <cstdint>

#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NObject.h"

class NBitmap;
class NBitmapGeneric;
class NImageEncoder;
class NMutableData;

inline constexpr int32_t kNThumbnailFill = 0;
inline constexpr int32_t kNThumbnailLetterbox = 1;
inline constexpr int32_t kNThumbnailStretch = 2;
inline constexpr int32_t kNThumbnailFit = 3;

// The largest size of sw x sh's aspect inside w x h, in whole pixels; a zero divisor gives 0.
NIntSize NFitSize(int64_t sw, int64_t sh, int64_t w, int64_t h);

class NThumbnailer : public NObject {
    N_CLASS_NAME(NThumbnailer)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<NThumbnailer> create(int64_t width, int64_t height, NImageEncoder* encoder);

    // The encoded thumbnail, or null when the bitmap can't be drawn or the encoder fails. Any mode
    // other than fill, fit and stretch letterboxes, with bars of the RGBA32 colour.
    NSmartPtr<NMutableData> makeThumbnail(NBitmap* bitmap, int32_t mode, uint32_t color);

private:
    NSmartPtr<NImageEncoder> m_encoder;
    int64_t m_width = 0;
    int64_t m_height = 0;
    NSmartPtr<NBitmapGeneric> m_working;
};
