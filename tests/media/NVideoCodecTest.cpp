// The H.264 codecs in process: the encoder's stream decoded by both decoders to the same pictures in every layout,
// the AVCC length sizes, the size limits and the refusals; the machine-model rule; the libavcodec bridges and the
// shared-memory buffer.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "media/NCodecParams.h"
#include "media/NMediaTypeConverter.h"
#include "media/linux/NAVDecoder.h"
#include "media/linux/NAVH264Encoder.h"
#include "media/linux/NMediaHelpersLinux.h"
#include "media/linux/NMediaSampleBufferShm.h"
#include "media/linux/NOpenH264Decoder.h"

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;

NSmartPtr<NMutableMediaType> nv12Type(int32_t width, int32_t height, uint32_t subtype = kNMediaTypeBiPlanarVideoRange)
{
    auto type = NMutableMediaType::createVideoType(subtype);
    type->setInt(kNMediaTypeWidth, width);
    type->setInt(kNMediaTypeHeight, height);
    type->setInt(kNMediaTypeYPitch, width);
    type->setInt(kNMediaTypeUVOffset, width * height);
    type->setInt(kNMediaTypeUVPitch, width / 2);
    return type;
}

// A bright square moving over a gradient.
std::vector<uint8_t> nv12Frame(int32_t width, int32_t height, int index)
{
    std::vector<uint8_t> bytes(size_t(width * height * 3 / 2));
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const bool square = x >= index * 2 && x < index * 2 + 16 && y >= 8 && y < 24;
            bytes[size_t(y * width + x)] = uint8_t(square ? 220 : 40 + x + y);
        }
    }
    for (size_t i = size_t(width * height); i < bytes.size(); ++i)
        bytes[i] = uint8_t(i % 2 ? 100 + index : 150);
    return bytes;
}

NSmartPtr<NMediaSample> shmSample(NMediaType* type, const std::vector<uint8_t>& bytes, double time)
{
    return NMediaSample::create(
        type, NMediaSampleBufferShm::createWithBytes(bytes.data(), bytes.size()), 0, nullptr, time);
}

struct Stream {
    NSmartPtr<NMediaType> type; // 410 with the avcC record
    std::vector<NSmartPtr<NMediaSample>> samples;
};

Stream encode(int frames, uint32_t profile, uint32_t keyFrameAt = UINT32_MAX)
{
    auto encoder = nMake<NAVH264Encoder>();
    auto type = nv12Type(kWidth, kHeight);
    Stream stream;
    if (encoder->setInputType(type) != 0 || encoder->setProfileAndLevel(profile, 0) != 0)
        return stream;
    for (int i = 0; i < frames; ++i) {
        EXPECT_EQ(
            encoder->pushSample(shmSample(type, nv12Frame(kWidth, kHeight, i), i / 25.0), i == int(keyFrameAt)), 0);
        while (NSmartPtr<NMediaSample> sample = encoder->pullSample())
            stream.samples.push_back(sample);
    }
    EXPECT_EQ(encoder->flush(), 0);
    while (NSmartPtr<NMediaSample> sample = encoder->pullSample())
        stream.samples.push_back(sample);
    stream.type = encoder->outputType();
    return stream;
}

bool isKeyFrame(const NMediaSample* sample)
{
    const uint8_t* p = sample->buffer()->bytes();
    for (uint64_t at = 0; at + 4 < sample->buffer()->length();) {
        const uint64_t unit = uint64_t(p[at]) << 24 | uint64_t(p[at + 1]) << 16 | uint64_t(p[at + 2]) << 8 | p[at + 3];
        if ((p[at + 4] & 0x1F) == 5)
            return true;
        at += 4 + unit;
    }
    return false;
}

// The picture's Y plane and interleaved chroma rows, from whichever layout it comes in.
std::string nv12Of(const NMediaSample* picture)
{
    const NMediaType* type = picture->type();
    const int32_t width = type->intForKey(kNMediaTypeWidth), height = type->intForKey(kNMediaTypeHeight);
    std::string out;
    const uint8_t* bytes = picture->buffer()->bytes();
    switch (type->subtype()) {
    case kNMediaTypeNV12:
    case kNMediaTypeYV12: {
        const int32_t yPitch = type->intForKey(kNMediaTypeYPitch);
        for (int32_t row = 0; row < height; ++row)
            out.append(reinterpret_cast<const char*>(bytes + row * yPitch), size_t(width));
        for (int32_t row = 0; row < height / 2; ++row) {
            for (int32_t k = 0; k < width / 2; ++k) {
                if (type->subtype() == kNMediaTypeNV12) {
                    const uint8_t* uv
                        = bytes + type->intForKey(kNMediaTypeUVOffset) + row * 2 * type->intForKey(kNMediaTypeUVPitch);
                    out += char(uv[2 * k]);
                    out += char(uv[2 * k + 1]);
                } else {
                    out += char(
                        bytes[type->intForKey(kNMediaTypeUOffset) + row * type->intForKey(kNMediaTypeUPitch) + k]);
                    out += char(
                        bytes[type->intForKey(kNMediaTypeVOffset) + row * type->intForKey(kNMediaTypeVPitch) + k]);
                }
            }
        }
        return out;
    }
    case kNMediaType2VUY: {
        // Rows of a pair carry the same chroma.
        const int32_t pitch = type->intForKey(kNMediaTypePitch);
        std::string chroma;
        for (int32_t row = 0; row < height; ++row) {
            for (int32_t k = 0; k < width / 2; ++k) {
                const uint8_t* p = bytes + row * pitch + 4 * k;
                out += char(p[1]);
                out += char(p[3]);
                if (row % 2 == 0) {
                    chroma += char(p[0]);
                    chroma += char(p[2]);
                }
            }
        }
        return out + chroma;
    }
    default: {
        AVFrame* frame = NMediaHelpersLinux::frameFromSample(picture);
        if (frame == nullptr)
            return out;
        for (int32_t row = 0; row < height; ++row)
            out.append(reinterpret_cast<const char*>(frame->data[0] + row * frame->linesize[0]), size_t(width));
        for (int32_t row = 0; row < height / 2; ++row)
            out.append(reinterpret_cast<const char*>(frame->data[1] + row * frame->linesize[1]), size_t(width));
        av_frame_free(&frame);
        return out;
    }
    }
}

// 4-byte lengths rewritten to `size` bytes.
NSmartPtr<NMediaSample> withLengthSize(const NMediaSample* sample, uint8_t size)
{
    std::string bytes;
    const uint8_t* p = sample->buffer()->bytes();
    for (uint64_t at = 0; at + 4 <= sample->buffer()->length();) {
        const uint64_t unit = uint64_t(p[at]) << 24 | uint64_t(p[at + 1]) << 16 | uint64_t(p[at + 2]) << 8 | p[at + 3];
        if (unit >= (uint64_t(1) << (8 * size)))
            return nullptr;
        for (int i = size - 1; i >= 0; --i)
            bytes += char(unit >> (8 * i));
        bytes.append(reinterpret_cast<const char*>(p + at + 4), unit);
        at += 4 + unit;
    }
    return NMediaSample::createWithBytes(sample->type(), bytes.data(), bytes.size(), 0, nullptr, sample->time());
}

NSmartPtr<NMediaType> withRecordLengthSize(const NMediaType* type, uint8_t size)
{
    NSmartPtr<NMutableMediaType> copy = type->mutableTypeCopy();
    NSmartPtr<NData> record = type->dataForKey(kNMediaTypeExtraDataAVCC);
    std::string bytes(reinterpret_cast<const char*>(record->bytes()), record->length());
    bytes[4] = char((uint8_t(bytes[4]) & 0xFC) | (size - 1));
    copy->setData(kNMediaTypeExtraDataAVCC, NData::dataWithBytes(bytes.data(), bytes.size()));
    return copy;
}

std::vector<std::string> decodeAll(NVideoDecoder* decoder, const std::vector<NSmartPtr<NMediaSample>>& samples)
{
    std::vector<std::string> pictures;
    for (const auto& sample : samples) {
        EXPECT_EQ(decoder->pushSample(sample), 0);
        while (NSmartPtr<NMediaSample> picture = decoder->pullSample())
            pictures.push_back(nv12Of(picture));
    }
    decoder->flush();
    while (NSmartPtr<NMediaSample> picture = decoder->pullSample())
        pictures.push_back(nv12Of(picture));
    return pictures;
}

TEST(NVideoCodecTest, BothDecodersGiveTheSamePicturesInEveryLayout)
{
    const Stream stream = encode(12, 1);
    ASSERT_TRUE(stream.type);
    ASSERT_EQ(stream.samples.size(), 12u);
    EXPECT_TRUE(isKeyFrame(stream.samples[0]));

    auto reference = nMake<NAVH264Decoder>();
    ASSERT_EQ(reference->setOutputType(NMediaType::createVideoType(kNMediaTypeBiPlanarVideoRange)), 0);
    ASSERT_EQ(reference->setInputType(stream.type), 0);
    const std::vector<std::string> expected = decodeAll(reference, stream.samples);
    ASSERT_EQ(expected.size(), 12u);
    ASSERT_EQ(expected[0].size(), size_t(kWidth * kHeight * 3 / 2));

    for (uint32_t subtype : { kNMediaTypeYV12, kNMediaType2VUY, kNMediaTypeNV12 }) {
        for (uint8_t size : { 4, 2 }) {
            SCOPED_TRACE(testing::Message() << "openh264 " << subtype << " lengths " << int(size));
            auto decoder = nMake<NOpenH264Decoder>();
            ASSERT_EQ(decoder->setOutputType(NMediaType::createVideoType(subtype)), 0);
            ASSERT_EQ(decoder->setInputType(withRecordLengthSize(stream.type, size)), 0);
            std::vector<NSmartPtr<NMediaSample>> samples;
            for (const auto& sample : stream.samples)
                samples.push_back(withLengthSize(sample, size));
            EXPECT_EQ(decodeAll(decoder, samples), expected);
        }
    }
    auto packed = nMake<NAVH264Decoder>();
    ASSERT_EQ(packed->setInputType(stream.type), 0);
    EXPECT_EQ(decodeAll(packed, stream.samples), expected);
}

TEST(NVideoCodecTest, OpenH264InputTypesAndSamples)
{
    auto decoder = nMake<NOpenH264Decoder>();
    auto sample = NMediaSample::createWithBytes(nullptr, "\x00\x00\x00\x01\x09\xf0", 6, 0, nullptr, -1.0);
    EXPECT_EQ(decoder->pushSample(sample), -1) << "no input type yet";
    struct Case {
        uint32_t subtype;
        int32_t width, height;
        int32_t expected;
    };
    const Case cases[] = {
        { kNMediaTypeAVCC, 4096, 2304, 0 }, // 36864 macroblocks, no record: "No extradata!"
        { kNMediaTypeH264, 4112, 2304, -1 },
        { kNMediaTypeHEVC, 64, 48, -1 },
        { kNMediaTypeH264, 64, 0, -1 },
        { kNMediaTypeH264, 64, 48, 0 },
    };
    for (const Case& c : cases) {
        auto type = NMutableMediaType::createVideoType(c.subtype);
        type->setInt(kNMediaTypeWidth, c.width);
        if (c.height != 0)
            type->setInt(kNMediaTypeHeight, c.height);
        EXPECT_EQ(decoder->setInputType(type), c.expected) << c.subtype << " " << c.width << "x" << c.height;
    }
    EXPECT_EQ(decoder->setOutputType(NMediaType::createVideoType(kNMediaTypeBiPlanarVideoRange)), -1);
    NSmartPtr<NArray> types = decoder->outputTypes();
    ASSERT_EQ(types->count(), 3u);
    EXPECT_EQ(queryInterfaceAs<NMediaType>(types->rawObjectAtIndex(0))->subtype(), uint32_t(kNMediaTypeYV12));
    EXPECT_EQ(queryInterfaceAs<NMediaType>(types->rawObjectAtIndex(2))->subtype(), uint32_t(kNMediaTypeNV12));
    EXPECT_EQ(decoder->outputType()->subtype(), uint32_t(kNMediaType2VUY));
    uint32_t profile = 0, level = 0;
    uint64_t macroblocks = 0;
    EXPECT_EQ(decoder->profileAndLevel(&profile, &level), 0);
    EXPECT_EQ(decoder->maxMacroblocks(&macroblocks), 0);
    EXPECT_EQ(profile, 1u);
    EXPECT_EQ(level, 52u);
    EXPECT_EQ(macroblocks, 8100u);
}

TEST(NVideoCodecTest, AVCCLengthsAreBoundedAndHonourTheirSize)
{
    NSmartPtr<NMediaSampleBuffer> spare = nMake<NMediaSampleBuffer>();
    struct Case {
        const char* what;
        std::vector<uint8_t> in;
        uint8_t size;
        bool ok;
        std::vector<uint8_t> out;
    };
    const Case cases[] = {
        { "one unit", { 0, 0, 0, 5, 0x65, 1, 2, 3, 4 }, 4, true, { 0, 0, 0, 1, 0x65, 1, 2, 3, 4 } },
        { "two units of 2-byte lengths", { 0, 1, 0x09, 0, 2, 0x65, 7 }, 2, true,
            { 0, 0, 0, 1, 9, 0, 0, 0, 1, 0x65, 7 } },
        { "1-byte lengths", { 2, 0x65, 7 }, 1, true, { 0, 0, 0, 1, 0x65, 7 } },
        { "length past the end", { 0, 0, 0, 6, 0x65, 1, 2, 3, 4 }, 4, false, {} },
        { "second length past the end", { 0, 0, 0, 1, 0x65, 0, 0, 0, 9, 1 }, 4, false, {} },
        { "a length cut short", { 0, 0, 0, 1, 0x65, 0, 0 }, 4, false, {} },
        { "3-byte lengths", { 0, 0, 1, 0x65 }, 3, false, {} },
        { "nothing", {}, 4, false, {} },
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = c.in;
        bool inPlace = true;
        const bool ok = NOpenH264Decoder::annexBFromAVCC(bytes.data(), bytes.size(), c.size, spare, &inPlace);
        EXPECT_EQ(ok, c.ok) << c.what;
        if (!ok) {
            EXPECT_EQ(bytes, c.in) << c.what << ": left unchanged";
            continue;
        }
        const std::vector<uint8_t> got
            = inPlace ? bytes : std::vector<uint8_t>(spare->bytes(), spare->bytes() + spare->length());
        EXPECT_EQ(got, c.out) << c.what;
        EXPECT_EQ(inPlace, c.size == 4) << c.what;
    }
    // A malformed sample is refused by the decoder.
    const Stream stream = encode(1, 1);
    ASSERT_TRUE(stream.type);
    auto decoder = nMake<NOpenH264Decoder>();
    ASSERT_EQ(decoder->setInputType(stream.type), 0);
    std::string cut(
        reinterpret_cast<const char*>(stream.samples[0]->buffer()->bytes()), stream.samples[0]->buffer()->length() - 1);
    EXPECT_EQ(
        decoder->pushSample(NMediaSample::createWithBytes(nullptr, cut.data(), cut.size(), 0, nullptr, -1.0)), -1);
    EXPECT_FALSE(decoder->pullSample());
}

TEST(NVideoCodecTest, OpenH264PicturesFromTheDecodersOwnGeometry)
{
    const Stream stream = encode(2, 1);
    ASSERT_EQ(stream.samples.size(), 2u);
    auto decoder = nMake<NOpenH264Decoder>();
    ASSERT_EQ(decoder->setOutputType(NMediaType::createVideoType(kNMediaTypeNV12)), 0);
    // The type says another size: the picture's own is what counts.
    NSmartPtr<NMutableMediaType> type = stream.type->mutableTypeCopy();
    type->setInt(kNMediaTypeWidth, 1920);
    type->setInt(kNMediaTypeHeight, 1080);
    ASSERT_EQ(decoder->setInputType(type), 0);
    // Two pushes without a pull keep the second picture only.
    EXPECT_EQ(decoder->pushSample(stream.samples[0]), 0);
    EXPECT_EQ(decoder->pushSample(stream.samples[1]), 0);
    NSmartPtr<NMediaSample> picture = decoder->pullSample();
    ASSERT_TRUE(picture);
    EXPECT_FALSE(decoder->pullSample());
    EXPECT_DOUBLE_EQ(picture->time(), 1 / 25.0);
    const NMediaType* out = picture->type();
    EXPECT_EQ(out->intForKey(kNMediaTypeWidth), kWidth);
    EXPECT_EQ(out->intForKey(kNMediaTypeHeight), kHeight);
    const int32_t yPitch = out->intForKey(kNMediaTypeYPitch), uvPitch = out->intForKey(kNMediaTypeUVPitch);
    EXPECT_GE(yPitch, kWidth);
    EXPECT_EQ(out->intForKey(kNMediaTypeUVOffset), kHeight * yPitch);
    EXPECT_EQ(picture->buffer()->length(), uint64_t(kHeight) * uint64_t(yPitch + uvPitch));
}

TEST(NVideoCodecTest, AVDecoderTypesErrorsAndQueue)
{
    auto decoder = nMake<NAVH264Decoder>();
    EXPECT_TRUE(decoder->isHardwareCodec());
    EXPECT_FALSE(decoder->isUsingHardware());
    EXPECT_EQ(decoder->name()->stdString(), "AVH264");
    EXPECT_FALSE(decoder->acceptsAnnexB());
    for (uint32_t subtype : { kNMediaTypeH264, kNMediaTypeHEVC, kNMediaTypeAVCC }) {
        auto type = NMutableMediaType::createVideoType(subtype);
        type->setInt(kNMediaTypeWidth, 64);
        type->setInt(kNMediaTypeHeight, 48);
        EXPECT_EQ(decoder->setInputType(type), -1) << subtype;
    }
    EXPECT_EQ(decoder->setOutputType(NMediaType::createVideoType(kNMediaTypeNV12)), -1);
    EXPECT_EQ(decoder->setOutputType(NMediaType::createVideoType(kNMediaTypeBiPlanarFullRange)), 0);
    EXPECT_EQ(decoder->outputType()->subtype(), uint32_t(kNMediaTypeBiPlanarFullRange));
    EXPECT_FALSE(decoder->pullSample());

    const Stream stream = encode(3, 2);
    ASSERT_EQ(stream.samples.size(), 3u);
    ASSERT_EQ(decoder->setInputType(stream.type), 0);
    EXPECT_EQ(decoder->setInputType(stream.type), 0) << "the same type keeps the context";
    // A record that is no record at an unchanged size leaves the context as it is, refused.
    NSmartPtr<NMutableMediaType> broken = stream.type->mutableTypeCopy();
    broken->setData(kNMediaTypeExtraDataAVCC, NData::dataWithBytes("\x00\x01", 2));
    EXPECT_EQ(decoder->setInputType(broken), -1);
    // A skipped sample decodes nothing.
    auto skipped = NMediaSample::createWithBytes(
        nullptr, stream.samples[0]->buffer()->bytes(), stream.samples[0]->buffer()->length(), 0x80, nullptr, -1.0);
    EXPECT_EQ(decoder->pushSample(skipped), 0);
    EXPECT_FALSE(decoder->pullSample());
    for (const auto& sample : stream.samples)
        EXPECT_EQ(decoder->pushSample(sample), 0);
    for (int i = 0; i < 3; ++i) {
        NSmartPtr<NMediaSample> picture = decoder->pullSample();
        ASSERT_TRUE(picture) << i;
        EXPECT_NEAR(picture->time(), i / 25.0, 1e-3);
        EXPECT_EQ(picture->buffer()->length(), 0u) << "the frame is wrapped";
        EXPECT_TRUE(queryInterfaceAs<NMediaSampleBufferAVFrame>(picture->buffer()));
    }
    EXPECT_FALSE(decoder->pullSample());
}

TEST(NVideoCodecTest, MachineModelRule)
{
    struct Case {
        const char* model;
        bool holds;
    };
    const Case cases[] = { { "MacBookPro12,1", false }, { "MacBookPro13,3", true }, { "MacBookPro13,1", true },
        { "iMac18,2", true }, { "iMac17,1", true }, { "iMac16,2", false }, { "iMacPro1,1", true },
        { "MacBook10", true }, { "MacBookAir8,1", false }, { "Macmini8,1", false }, { "Mac14,2", false },
        { "Standard PC (Q35 + ICH9, 2009)", false }, { "", false }, { "MacBookPro", false } };
    for (const Case& c : cases)
        EXPECT_EQ(NVTIsHighCapacityModelIdentifier(c.model), c.holds) << c.model;
}

TEST(NVideoCodecTest, MediaHelpers)
{
    EXPECT_EQ(NMediaHelpersLinux::timeFromSeconds(1.5), 9000);
    EXPECT_EQ(NMediaHelpersLinux::timeFromSeconds(-1.0), -6000);
    EXPECT_DOUBLE_EQ(NMediaHelpersLinux::secondsFromTime(9000, NMediaHelpersLinux::timeBase()), 1.5);
    EXPECT_NEAR(NMediaHelpersLinux::rateFromTime(1001, AVRational { 1, 30000 }), 29.97, 0.001);

    // avcC: version, profile, compatibility, level, length size, one SPS of 4 bytes, one PPS of 2.
    const std::vector<uint8_t> avcc = { 1, 0x42, 0, 30, 0xFF, 0xE1, 0, 4, 0x67, 0x42, 0, 30, 1, 0, 2, 0x68, 0xCE };
    AVCodecParameters* parameters = NMediaHelpersLinux::codecParametersFromAVCC(avcc.data(), avcc.size());
    ASSERT_NE(parameters, nullptr);
    EXPECT_EQ(parameters->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(std::vector<uint8_t>(parameters->extradata, parameters->extradata + parameters->extradata_size), avcc);
    parameters->width = 640;
    parameters->height = 480;
    NSmartPtr<NMutableMediaType> type = NMediaHelpersLinux::mediaTypeFromCodecParameters(parameters);
    ASSERT_TRUE(type);
    EXPECT_EQ(type->subtype(), uint32_t(kNMediaTypeAVCC));
    EXPECT_EQ(type->dataForKey(kNMediaTypeExtraDataAVCC)->length(), avcc.size());
    av_freep(&parameters->extradata);
    parameters->extradata_size = 0;
    type = NMediaHelpersLinux::mediaTypeFromCodecParameters(parameters);
    EXPECT_EQ(type->attributes()->count(), 2u) << "without a record: Width and Height only";
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = AV_CODEC_ID_AAC;
    EXPECT_FALSE(NMediaHelpersLinux::mediaTypeFromCodecParameters(parameters));
    avcodec_parameters_free(&parameters);
    for (size_t length = 0; length < avcc.size(); ++length)
        EXPECT_EQ(NMediaHelpersLinux::codecParametersFromAVCC(avcc.data(), length), nullptr) << length;
    std::vector<uint8_t> version0 = avcc;
    version0[0] = 0;
    EXPECT_EQ(NMediaHelpersLinux::codecParametersFromAVCC(version0.data(), version0.size()), nullptr);

    // hvcC: 22 header bytes, then arrays of one unit each.
    std::vector<uint8_t> hvcc(22, 0);
    hvcc[0] = 1;
    hvcc[21] = 3;
    hvcc.push_back(3);
    for (uint8_t unitType : { 32, 33, 34 })
        hvcc.insert(hvcc.end(), { uint8_t(0x80 | unitType), 0, 1, 0, 2, uint8_t(unitType << 1), 1 });
    parameters = NMediaHelpersLinux::codecParametersFromHVCC(hvcc.data(), hvcc.size());
    ASSERT_NE(parameters, nullptr);
    EXPECT_EQ(parameters->codec_id, AV_CODEC_ID_HEVC);
    EXPECT_EQ(NMediaHelpersLinux::mediaTypeFromCodecParameters(parameters)->subtype(), uint32_t(kNMediaTypeHVCC));
    avcodec_parameters_free(&parameters);
    for (size_t length = 0; length < hvcc.size(); ++length)
        EXPECT_EQ(NMediaHelpersLinux::codecParametersFromHVCC(hvcc.data(), length), nullptr) << length;
    std::vector<uint8_t> fourArrays = hvcc;
    fourArrays[22] = 4;
    fourArrays.insert(fourArrays.end(), { 0x27, 0, 1, 0, 1, 0x4E });
    EXPECT_EQ(NMediaHelpersLinux::codecParametersFromHVCC(fourArrays.data(), fourArrays.size()), nullptr);

    // Planar samples from frames: the layout rules, and a frame wrapped without a copy.
    struct Layout {
        int width;
        int yPitch, uPitch, uOffset, vOffset;
        uint64_t length;
    };
    for (const Layout& l :
        { Layout { 640, 640, 320, 307200, 384000, 460800 }, Layout { 642, 644, 324, 309120, 386880, 464640 } }) {
        AVFrame* frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = l.width;
        frame->height = 480;
        ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
        std::memset(frame->data[0], 7, size_t(frame->linesize[0] * 480));
        NSmartPtr<NMediaSample> planar = NMediaHelpersLinux::sampleFromFrame(
            frame, NMediaType::createVideoType(kNMediaTypeYV12), true, nullptr, 2.0);
        ASSERT_TRUE(planar);
        const NMediaType* t = planar->type();
        EXPECT_EQ(t->intForKey(kNMediaTypeYPitch), l.yPitch);
        EXPECT_EQ(t->intForKey(kNMediaTypeUPitch), l.uPitch);
        EXPECT_EQ(t->intForKey(kNMediaTypeUOffset), l.uOffset);
        EXPECT_EQ(t->intForKey(kNMediaTypeVOffset), l.vOffset);
        EXPECT_EQ(planar->buffer()->length(), l.length);
        EXPECT_EQ(planar->buffer()->bytes()[l.yPitch + 1], 7);
        NSmartPtr<NMediaSample> wrapped = NMediaHelpersLinux::sampleFromFrame(
            frame, NMediaType::createVideoType(kNMediaType2VUY), true, nullptr, 2.0);
        EXPECT_EQ(wrapped->buffer()->length(), 0u);
        EXPECT_EQ(wrapped->buffer()->bytes(), frame->data[0]);
        AVFrame* back = NMediaHelpersLinux::frameFromSample(wrapped);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->data[0], frame->data[0]);
        av_frame_free(&back);
        av_frame_free(&frame);
        EXPECT_EQ(NMediaHelpersLinux::frameFromSample(planar), nullptr);
    }
}

TEST(NVideoCodecTest, SharedMemoryBuffer)
{
    const std::vector<uint8_t> bytes = nv12Frame(kWidth, kHeight, 0);
    NSmartPtr<NMediaSampleBufferShm> buffer = NMediaSampleBufferShm::createWithBytes(bytes.data(), bytes.size());
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->length(), 0u);
    EXPECT_EQ(buffer->bytes(), nullptr);
    EXPECT_TRUE(queryInterfaceAs<MMediaSampleBufferLocking>(buffer.get()));
    EXPECT_EQ(buffer->lock(), 0);
    const uint8_t* mapping = buffer->bytes();
    EXPECT_EQ(buffer->length(), bytes.size());
    EXPECT_EQ(buffer->lock(), 0);
    buffer->unlock();
    EXPECT_EQ(buffer->bytes(), mapping) << "mapped once, for the buffer's life";
    EXPECT_EQ(std::memcmp(mapping, bytes.data(), bytes.size()), 0);
    auto empty = nMake<NMediaSampleBufferShm>(-1);
    EXPECT_EQ(empty->lock(), -1);
}

TEST(NVideoCodecTest, EncoderSettingsAndRefusals)
{
    auto encoder = nMake<NAVH264Encoder>();
    EXPECT_EQ(encoder->name()->stdString(), "AVH264 (sw)");
    EXPECT_FALSE(encoder->isUsingHardware());
    for (uint32_t subtype : { kNMediaType2VUY, kNMediaTypeNV12 })
        EXPECT_EQ(encoder->setInputType(nv12Type(kWidth, kHeight, subtype)), -1) << subtype;
    auto noHeight = NMutableMediaType::createVideoType(kNMediaTypeBiPlanarVideoRange);
    noHeight->setInt(kNMediaTypeWidth, kWidth);
    EXPECT_EQ(encoder->setInputType(noHeight), -1);
    uint32_t profile = 9, level = 9;
    EXPECT_EQ(encoder->profileAndLevel(&profile, &level), -1);
    EXPECT_EQ(encoder->setProfileAndLevel(4, 41), 0);
    EXPECT_EQ(encoder->setProfileAndLevel(4, 43), -1);
    EXPECT_EQ(encoder->setProfileAndLevel(3, 50), -1) << "Extended has no libx264 form";
    EXPECT_EQ(encoder->setProfileAndLevel(2, 0), 0);
    EXPECT_EQ(encoder->profileAndLevel(&profile, &level), 0);
    EXPECT_EQ(profile, 2u);
    EXPECT_EQ(level, 0u);
    EXPECT_EQ(encoder->setDataRateLimit(250000), 0);
    EXPECT_EQ(encoder->averageBitRate(), -1);
    EXPECT_FALSE(encoder->outputType());

    auto type = nv12Type(kWidth, kHeight);
    ASSERT_EQ(encoder->setInputType(type), 0);
    // Only shared-memory pictures go in.
    const std::vector<uint8_t> frame = nv12Frame(kWidth, kHeight, 0);
    EXPECT_EQ(
        encoder->pushSample(NMediaSample::createWithBytes(type, frame.data(), frame.size(), 0, nullptr, 0.0), 0), -1);
    EXPECT_EQ(encoder->pushSample(shmSample(nv12Type(32, 32), nv12Frame(32, 32, 0), 0.0), 0), -1) << "another size";
    EXPECT_FALSE(encoder->outputType());

    // A key frame asked for mid-stream, and one after a setting changed on the running encoder.
    const Stream stream = encode(8, 4, 5);
    ASSERT_EQ(stream.samples.size(), 8u);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(isKeyFrame(stream.samples[i]), i == 0 || i == 5) << i;
    NSmartPtr<NData> record = stream.type->dataForKey(kNMediaTypeExtraDataAVCC);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->bytes()[1], 100) << "High";
    EXPECT_EQ(stream.type->intForKey(kNMediaTypeWidth), kWidth);

    std::vector<bool> keys;
    for (int i = 0; i < 4; ++i) {
        if (i == 2) {
            ASSERT_EQ(encoder->setMaxKeyFrameInterval(100), 0);
        }
        ASSERT_EQ(encoder->pushSample(shmSample(type, nv12Frame(kWidth, kHeight, i), i / 25.0), 0), 0);
        while (NSmartPtr<NMediaSample> sample = encoder->pullSample())
            keys.push_back(isKeyFrame(sample));
    }
    EXPECT_EQ(keys, (std::vector<bool> { true, false, true, false }));
    int64_t interval = 0;
    EXPECT_EQ(encoder->maxKeyFrameInterval(&interval), 0);
    EXPECT_EQ(interval, 100);
}

} // namespace
