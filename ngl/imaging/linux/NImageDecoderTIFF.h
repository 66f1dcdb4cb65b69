// TIFF in through libtiff: the first image of the file, into RGBA32 or BGRA32 targets, premultiplied like the
// other decoders. Library errors and warnings are answered -1 inside the call; nothing is printed.
#pragma once

#include "ngl/imaging/NImageCoding.h"

class NImageDecoderTIFF : public NImageDecoder {
    N_CLASS_NAME(NImageDecoderTIFF)
public:
    N_QUERY_INTERFACE(NImageDecoder)

    bool preferred() const override { return true; }
    // By the signature "II*\0" or "MM\0*"; anything else gives -1 at once.
    int32_t decode(const NData* bytes, NBitmap* target) override;
};
