// H.264 from a peer into the decoders: avcC and hvcC records through the codec-parameter readers, and samples
// through the openh264 and libavcodec decoders. The first byte picks the decoder, its input form, the NAL length
// size and the output layout; then comes a record of the second byte's length, then samples, each behind a
// 2-byte big-endian length.
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "media/linux/NAVDecoder.h"
#include "media/linux/NMediaHelpersLinux.h"
#include "media/linux/NOpenH264Decoder.h"

namespace {

void checkParameters(AVCodecParameters* parameters, size_t length)
{
    if (parameters == nullptr)
        return;
    ZV_FUZZ_CHECK(parameters->extradata_size >= 0 && size_t(parameters->extradata_size) <= length + 4);
    NSmartPtr<NMutableMediaType> type = NMediaHelpersLinux::mediaTypeFromCodecParameters(parameters);
    ZV_FUZZ_CHECK(type);
    avcodec_parameters_free(&parameters);
}

void drain(NVideoDecoder* decoder)
{
    while (NSmartPtr<NMediaSample> picture = decoder->pullSample()) {
        const NMediaType* type = picture->type();
        ZV_FUZZ_CHECK(type != nullptr);
        const uint64_t macroblocks = uint64_t((type->intForKey(kNMediaTypeWidth) + 15) / 16)
            * uint64_t((type->intForKey(kNMediaTypeHeight) + 15) / 16);
        ZV_FUZZ_CHECK(macroblocks <= NOpenH264Decoder::kMaxMacroblocks);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t choice = data[0];
    const size_t recordLength = std::min<size_t>(data[1], size - 2);
    const uint8_t* record = data + 2;
    checkParameters(NMediaHelpersLinux::codecParametersFromAVCC(record, recordLength), recordLength);
    checkParameters(NMediaHelpersLinux::codecParametersFromHVCC(record, recordLength), recordLength);

    NSmartPtr<NVideoDecoder> decoder;
    uint32_t output = 0;
    const bool annexB = (choice & 4) != 0;
    if ((choice & 1) == 0) {
        decoder = nMake<NOpenH264Decoder>();
        const uint32_t outputs[] = { kNMediaType2VUY, kNMediaTypeYV12, kNMediaTypeNV12, kNMediaType2VUY };
        output = outputs[(choice >> 4) & 3];
    } else {
        decoder = nMake<NAVH264Decoder>();
        const uint32_t outputs[]
            = { kNMediaType2VUY, kNMediaTypeBiPlanarVideoRange, kNMediaTypeBiPlanarFullRange, kNMediaType2VUY };
        output = outputs[(choice >> 4) & 3];
    }
    ZV_FUZZ_CHECK(decoder->setOutputType(NMediaType::createVideoType(output)) == 0);
    auto type = NMutableMediaType::createVideoType(annexB ? kNMediaTypeH264 : kNMediaTypeAVCC);
    type->setInt(kNMediaTypeWidth, 16 + (choice & 0xC0));
    type->setInt(kNMediaTypeHeight, 16);
    // The record's NAL length size comes from the record itself; bits 1 and 3 choose another for it.
    std::vector<uint8_t> bytes(record, record + recordLength);
    if ((choice & 2) != 0 && bytes.size() > 4)
        bytes[4] = uint8_t((bytes[4] & 0xFC) | ((choice & 8) != 0 ? 1 : 0));
    type->setData(annexB ? kNMediaTypeExtraDataAnnexB : kNMediaTypeExtraDataAVCC,
        NData::dataWithBytes(bytes.data(), bytes.size()));
    if (decoder->setInputType(type) != 0)
        return 0;
    const uint8_t* p = record + recordLength;
    size_t left = size - 2 - recordLength;
    for (int samples = 0; left >= 2 && samples < 16; ++samples) {
        const size_t length = std::min<size_t>(size_t(p[0]) << 8 | p[1], left - 2);
        auto sample = NMediaSample::createWithBytes(nullptr, p + 2, length, 0, nullptr, samples / 25.0);
        (void)decoder->pushSample(sample);
        drain(decoder);
        p += 2 + length;
        left -= 2 + length;
    }
    decoder->flush();
    drain(decoder);
    return 0;
}
