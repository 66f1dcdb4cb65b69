// Turns an H.264 elementary stream in Annex B form into AVCC samples (each NAL unit behind its 4-byte
// big-endian length), one sample per access unit, and builds the matching type with an avcC record from the
// stream's parameter sets. One caller thread per converter.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "media/NMediaSample.h"
#include "media/NMediaType.h"

class NAnnexB2AVCCConverter : public NObject {
    N_CLASS_NAME(NAnnexB2AVCCConverter)
public:
    N_QUERY_INTERFACE(NObject)

    NAnnexB2AVCCConverter();
    static NSmartPtr<NAnnexB2AVCCConverter> create();

    // One sample per access unit, in stream order, without times; none for missing bytes, a size below 1 or no
    // NAL unit. `changed` is set to 1 when the block brought both parameter sets (and the type was rebuilt), and
    // left alone otherwise. With frame gaps allowed the avcC copy of the SPS says that gaps in frame numbers pass.
    NSmartPtr<NMutableArray> convert(
        const void* bytes, uint64_t length, int32_t width, int32_t height, uint32_t allowFrameGaps, uint8_t* changed);
    NSmartPtr<NMediaType> outputType() const { return m_outputType; }

    // Sets gaps_in_frame_num_value_allowed_flag in an SPS (from its NAL header byte on, emulation-prevention bytes
    // left in). False, and nothing changed, when the SPS ends or holds an over-long code before the flag.
    static bool allowFrameGaps(uint8_t* sps, uint64_t length);

private:
    struct NalUnit {
        uint64_t offset;
        uint64_t length; // with the start code
        uint8_t startCodeLength;
    };
    struct Range {
        const uint8_t* bytes;
        uint64_t length;
    };

    void findNalUnits(const uint8_t* bytes, uint64_t length);
    // 1 when a new type replaced the output type, else 0.
    uint8_t rebuildOutputType(int32_t width, int32_t height, const Range* sps, const Range* pps, bool allowGaps);
    void emit(const uint8_t* bytes, size_t first, size_t end, int32_t width, int32_t height, NMutableArray* samples);

    NSmartPtr<NMediaType> m_outputType;
    NSmartPtr<NMediaSampleBufferPool> m_pool;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    std::vector<NalUnit> m_units;
};
