// Conversions between media types and the records of other formats: wave-format headers of the RDP sound
// channels, and H.264 parameter sets as an avcC record or behind Annex B start codes.
#pragma once

#include <cstdint>

#include "CvShared/core/NData.h"
#include "media/NMediaType.h"

class NMediaTypeConverter {
public:
    // The little-endian wave-format header (tag, channels, rate, bytes per second, block align, bits); PCM and
    // MPEG-4 AAC give a type, every other tag (or a record shorter than 16 bytes) none.
    static NSmartPtr<NMutableMediaType> mediaTypeFromWaveFormat(const void* record, uint64_t length);

    // The parameter sets of an avcC record, each behind 00 00 00 01, and the record's NAL length size. None for a
    // record that is not version 1, runs past its length, holds nothing or states a NAL length size of 3.
    static NSmartPtr<NMutableData> annexBFromAVCC(const void* record, uint64_t length, uint8_t* nalLengthSize);
    // An avcC record from an SPS and the PPS that follow it, each behind 00 00 00 01. None when the input does not
    // open with that start code, the SPS is shorter than 4 bytes, a set does not fit the record's fields, or the NAL
    // length size is not 1, 2 or 4.
    static NSmartPtr<NMutableData> avccFromAnnexB(const void* bytes, uint64_t length, uint8_t nalLengthSize);

    static constexpr int64_t kStartCodeNotFound = INT64_MAX;
    // The first position at which the 4 pattern bytes stand, among positions 0 to length - 5.
    static int64_t findStartCode(const void* bytes, uint64_t length, const uint8_t pattern[4]);
};
