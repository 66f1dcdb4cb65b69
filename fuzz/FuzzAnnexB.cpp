// H.264 from a peer: Annex B blocks through the converter (with and without the SPS patch), parameter sets
// between avcC records and start codes, and the SPS patch alone. The first two bytes pick the size, the patch
// and the NAL length size.
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "media/NAnnexB2AVCCConverter.h"
#include "media/NMediaTypeConverter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t choice = data[0];
    const uint8_t nalLengthSize = data[1] % 5;
    const uint8_t* bytes = data + 2;
    const size_t length = size - 2;

    auto converter = NAnnexB2AVCCConverter::create();
    uint8_t changed = 0;
    NSmartPtr<NMutableArray> samples
        = converter->convert(bytes, length, 1 + (choice & 7), 1 + (choice >> 4), choice & 8, &changed);
    if (samples) {
        // Each NAL unit loses a start code of 3 or 4 bytes and gains a 4-byte length.
        uint64_t total = 0;
        for (uint64_t i = 0; i < samples->count(); ++i)
            total += queryInterfaceAs<NMediaSample>(samples->rawObjectAtIndex(i))->buffer()->length();
        ZV_FUZZ_CHECK(total <= length + length / 3 + 4);
    }
    // A second block through the same converter, as a stream goes on.
    (void)converter->convert(bytes, length / 2, 16, 16, 1, &changed);

    uint8_t size4 = 0;
    NSmartPtr<NMutableData> annexB = NMediaTypeConverter::annexBFromAVCC(bytes, length, &size4);
    if (annexB) {
        ZV_FUZZ_CHECK(size4 == 1 || size4 == 2 || size4 == 4);
        (void)NMediaTypeConverter::avccFromAnnexB(annexB->bytes(), annexB->length(), size4);
    }
    NSmartPtr<NMutableData> record = NMediaTypeConverter::avccFromAnnexB(bytes, length, nalLengthSize);
    if (record) {
        uint8_t back = 0;
        ZV_FUZZ_CHECK(NMediaTypeConverter::annexBFromAVCC(record->bytes(), record->length(), &back));
        ZV_FUZZ_CHECK(back == nalLengthSize);
    }
    std::vector<uint8_t> sps(bytes, bytes + length);
    (void)NAnnexB2AVCCConverter::allowFrameGaps(sps.data(), sps.size());
    return 0;
}
