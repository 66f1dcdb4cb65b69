// Side information of video frames: the window records the VIDEO channel carries in its window-list message,
// and a list of integer rectangles. Both code themselves; their coded forms are wire formats.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NVector.h"
#include "CvShared/io/NBinaryCoder.h"
#include "CvShared/text/NString.h"

// The peer that sends window records fixes what the numbers, flags and text mean; they are stored and forwarded.
class NSampleWindowInfo : public NObject, public MDataCoding {
    N_CLASS_NAME(NSampleWindowInfo)
public:
    N_QUERY_INTERFACE(NObject, MDataCoding)

    NSampleWindowInfo() = default;
    NSampleWindowInfo(uint32_t number1, uint8_t flag1, uint32_t number2, uint8_t flag2, uint8_t flag3, uint32_t number3,
        uint32_t number4, NString* text, double x, double y, double width, double height);

    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    uint32_t number1 = 0;
    uint8_t flag1 = 0;
    NRect bounds;
    uint32_t number2 = 0;
    uint8_t flag2 = 0;
    uint8_t flag3 = 0;
    uint32_t number3 = 0;
    uint32_t number4 = 0;
    NSmartPtr<NString> text;
};

class NSampleWindowList : public NObject, public MDataCoding {
    N_CLASS_NAME(NSampleWindowList)
public:
    N_QUERY_INTERFACE(NObject, MDataCoding)

    NSampleWindowList() = default;
    // A mutable copy of the array (the same records).
    explicit NSampleWindowList(const NArray* windows);

    // An empty list can neither be written nor read (-1); a record that fails leaves the list as it was.
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    NSmartPtr<NMutableArray> windows;
};

class NSampleInfoRects : public NObject, public MDataCoding {
    N_CLASS_NAME(NSampleInfoRects)
public:
    N_QUERY_INTERFACE(NObject, MDataCoding)

    NSampleInfoRects() = default;

    virtual NVector<NIntRect>* rects() { return &m_rects; }
    // One line per rectangle: "NSampleInfoRects[i] x:y width:height".
    NSmartPtr<NString> description() const override;

    // A count below 0, or one that field 1's length does not match, fails with -1 before anything is resized.
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

private:
    NVector<NIntRect> m_rects;
};
