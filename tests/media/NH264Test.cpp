// H.264 helpers: levels, bitrate estimates, avcC and Annex B parameter sets, and the Annex B to AVCC converter.
#include <gtest/gtest.h>

#include "CvShared/io/NBitStream.h"
#include "media/NAnnexB2AVCCConverter.h"
#include "media/NH264Level.h"
#include "media/NMediaTypeConverter.h"
#include "tests/media/MediaTestSupport.h"

namespace {

const char kRecord[] = "016400"
                       "1fffe10004"
                       "6764001f"
                       "01"
                       "0002"
                       "68ee";
const char kAnnexB[] = "00000001"
                       "6764001f"
                       "00000001"
                       "68ee";

TEST(NH264LevelTest, LevelsAndBitrates)
{
    struct Level {
        uint32_t level;
        uint64_t macroblocks;
        int64_t width, height;
    };
    const Level levels[]
        = { { 13, 396, 352, 288 }, { 30, 1620, 720, 576 }, { 31, 3600, 1280, 720 }, { 32, 5120, 1280, 1024 },
              { 40, 8192, 1920, 1080 }, { 41, 8192, 1920, 1080 }, { 42, 8704, 1920, 1080 }, { 50, 22080, 3680, 1536 },
              { 51, 36864, 4096, 2160 }, { 52, 36864, 4096, 2160 }, { 12, 0, 0, 0 }, { 33, 0, 0, 0 } };
    for (const auto& l : levels) {
        EXPECT_EQ(NH264Level::maxFrameMacroblocks(l.level), l.macroblocks) << l.level;
        EXPECT_EQ(NH264Level::frameSize(l.level).width, l.width) << l.level;
        EXPECT_EQ(NH264Level::frameSize(l.level).height, l.height) << l.level;
    }
    struct Rate {
        int64_t width, height;
        double quality;
        int64_t bitrate;
    };
    const Rate rates[] = { { 1920, 1080, 0.5, 362666 }, { 1920, 1080, 1.0, 616533 }, { 960, 720, 0.5, 120000 },
        { 944, 720, 0.5, 307200 }, { 1280, 720, 0.5, 159999 }, { 1920, 1080, 0.1, 362666 } };
    for (const auto& r : rates)
        EXPECT_EQ(NH264Level::estimatedBitrate(r.width, r.height, r.quality), r.bitrate) << r.width << "x" << r.height;
}

TEST(NMediaTypeConverterTest, AnnexBFromAVCC)
{
    auto record = hexBytes(kRecord);
    uint8_t size = 0;
    auto annexB = NMediaTypeConverter::annexBFromAVCC(record->bytes(), record->length(), &size);
    ASSERT_TRUE(annexB);
    EXPECT_EQ(hexOf(annexB), kAnnexB);
    EXPECT_EQ(size, 4);

    // The NAL length size is stored once the version and the size itself passed (99: untouched).
    struct Case {
        const char* hex;
        bool converts;
        uint8_t size;
    };
    const Case cases[] = {
        { "006400"
          "1fffe10004"
          "6764001f"
          "01"
          "0002"
          "68ee",
            false, 99 }, // version 0
        { "016400"
          "1ffee10004"
          "6764001f"
          "01"
          "0002"
          "68ee",
            false, 99 }, // 3-byte lengths
        { "016400"
          "1ffde10004"
          "6764001f"
          "01"
          "0002"
          "68ee",
            true, 2 }, // 2-byte lengths
        { "016400"
          "1fffe10007"
          "6764001f"
          "01"
          "0002"
          "68ee",
            false, 4 }, // the SPS takes the PPS count
        { "016400"
          "1fffe10004"
          "6764001f"
          "02"
          "0002"
          "68ee",
            false, 4 }, // a second PPS missing
        { "016400"
          "1fffe10004"
          "6764001f"
          "01"
          "0003"
          "68ee",
            false, 4 }, // the PPS runs past the end
        { "016400"
          "1fffe10004"
          "6764001f",
            false, 4 }, // no PPS count
        { "016400"
          "1fffe1",
            false, 99 }, // cut inside the SPS length
        { "016400"
          "1fffe10004"
          "6764001f"
          "00",
            true, 4 },
    };
    for (const auto& c : cases) {
        auto bytes = hexBytes(c.hex);
        uint8_t out = 99;
        auto converted = NMediaTypeConverter::annexBFromAVCC(bytes->bytes(), bytes->length(), &out);
        EXPECT_EQ(bool(converted), c.converts) << c.hex;
        EXPECT_EQ(out, c.size) << c.hex;
    }
}

TEST(NMediaTypeConverterTest, AVCCFromAnnexB)
{
    auto annexB = hexBytes(kAnnexB);
    auto record = NMediaTypeConverter::avccFromAnnexB(annexB->bytes(), annexB->length(), 4);
    ASSERT_TRUE(record);
    EXPECT_EQ(hexOf(record), kRecord);

    struct Case {
        const char* hex;
        uint8_t size;
        const char* record; // null: none
    };
    const Case cases[] = {
        { "00000001"
          "6764001f00",
            2,
            "016400"
            "1ffde10005"
            "6764001f00"
            "00" },
        { "00000001"
          "6764001f"
          "00000001"
          "68ee"
          "00000001"
          "68ef",
            1,
            "016400"
            "1ffce10004"
            "6764001f"
            "02"
            "000268ee"
            "000268ef" },
        { "0000"
          "00000001"
          "6764001f"
          "00000001"
          "68ee",
            4, nullptr }, // the first start code at position 2
        { "00000001"
          "6764001f",
            3, nullptr }, // 3-byte lengths
        { "00000001"
          "6764"
          "00000001"
          "68ee",
            4, nullptr }, // an SPS too short for its profile and level
        { "00000001"
          "67640000",
            4, nullptr }, // 8 bytes
    };
    for (const auto& c : cases) {
        auto bytes = hexBytes(c.hex);
        auto converted = NMediaTypeConverter::avccFromAnnexB(bytes->bytes(), bytes->length(), c.size);
        if (c.record == nullptr) {
            EXPECT_FALSE(converted) << c.hex;
        } else {
            ASSERT_TRUE(converted) << c.hex;
            EXPECT_EQ(hexOf(converted), c.record) << c.hex;
        }
    }
}

TEST(NMediaTypeConverterTest, FindsStartCodes)
{
    const uint8_t pattern[4] = { 0, 0, 0, 1 };
    struct Case {
        const char* hex;
        int64_t position;
    };
    const Case cases[] = {
        { "0000000100", 0 },
        { "00000001", NMediaTypeConverter::kStartCodeNotFound },
        { "aa0000000100", 1 },
        { "aabbcc00000001", NMediaTypeConverter::kStartCodeNotFound },
        { "aabb0000000100", 2 },
        { "", NMediaTypeConverter::kStartCodeNotFound },
    };
    for (const auto& c : cases) {
        auto bytes = hexBytes(c.hex);
        EXPECT_EQ(NMediaTypeConverter::findStartCode(bytes->bytes(), bytes->length(), pattern), c.position) << c.hex;
    }
}

// ---- the stream converter ----

// A baseline SPS (profile 66, level 31): sps id 0, log2_max_frame_num_minus4 0, pic_order_cnt_type 2,
// max_num_ref_frames 1, then the gaps flag (clear) and the rest.
// Bits after the header: 1 (id 0) 1 (frame num 0) 011 (poc type 2) 010 (refs 1) | 0 (gaps) ...
const char kBaselineSPS[] = "6742c01f"
                            "da"
                            "0280"
                            "2dd0";
const char kPPS[] = "68ce3c80";
const char kIDR[] = "6588840021";

std::string nal(const char* payload, bool four = true)
{
    return std::string(four ? "00000001" : "000001") + payload;
}

struct Converted {
    NSmartPtr<NMutableArray> samples;
    uint8_t changed = 0;
};

Converted convert(NAnnexB2AVCCConverter* converter, const std::string& hex, int32_t width = 64, int32_t height = 48,
    uint32_t gaps = 0)
{
    auto bytes = hexBytes(hex.c_str());
    Converted result;
    result.samples = converter->convert(bytes->bytes(), bytes->length(), width, height, gaps, &result.changed);
    return result;
}

std::string sampleHex(NMutableArray* samples, uint64_t index)
{
    auto* sample = queryInterfaceAs<NMediaSample>(samples->rawObjectAtIndex(index));
    auto data = NData::dataWithBytes(sample->buffer()->bytes(), sample->buffer()->length());
    return hexOf(data);
}

TEST(NAnnexB2AVCCConverterTest, ParameterSetsAndOneAccessUnit)
{
    auto converter = NAnnexB2AVCCConverter::create();
    Converted out = convert(converter, nal(kBaselineSPS) + nal(kPPS) + nal(kIDR));
    ASSERT_TRUE(out.samples);
    ASSERT_EQ(out.samples->count(), 1u);
    EXPECT_EQ(out.changed, 1);
    EXPECT_EQ(sampleHex(out.samples, 0), std::string("00000005") + kIDR);
    NSmartPtr<NMediaType> type = converter->outputType();
    ASSERT_TRUE(type);
    EXPECT_EQ(type->subtype(), kNMediaTypeAVCC);
    EXPECT_EQ(type->intForKey(kNMediaTypeWidth), 64);
    EXPECT_EQ(hexOf(type->dataForKey(kNMediaTypeExtraDataAVCC)),
        std::string("0142c01fffe10009") + kBaselineSPS + "010004" + kPPS);
    auto* sample = queryInterfaceAs<NMediaSample>(out.samples->rawObjectAtIndex(0));
    EXPECT_EQ(sample->type(), type.get());
    EXPECT_EQ(sample->time(), -1.0);
    EXPECT_TRUE(queryInterfaceAs<NMediaSampleBufferPooled>(sample->buffer()));

    // With frame gaps allowed the avcC copy of the SPS has the gaps flag; the slices stay as they were.
    out = convert(converter, nal(kBaselineSPS) + nal(kPPS) + nal(kIDR), 64, 48, 1);
    EXPECT_EQ(hexOf(converter->outputType()->dataForKey(kNMediaTypeExtraDataAVCC)),
        std::string("0142c01fffe10009")
            + "6742c01f"
              "da"
              "8280"
              "2dd0"
            + "010004" + kPPS);
    EXPECT_EQ(sampleHex(out.samples, 0), std::string("00000005") + kIDR);
}

TEST(NAnnexB2AVCCConverterTest, AccessUnitsAndStartCodes)
{
    auto converter = NAnnexB2AVCCConverter::create();
    // A 3-byte start code: the sample is one byte longer than the input slice.
    Converted out = convert(converter, nal("4188", false));
    ASSERT_EQ(out.samples->count(), 1u);
    EXPECT_EQ(sampleHex(out.samples, 0), "000000024188");
    EXPECT_EQ(out.changed, 0);

    // Two slices, an access unit delimiter, a third slice.
    out = convert(converter, nal("4101") + nal("4102", false) + nal("0910") + nal("4103"));
    ASSERT_EQ(out.samples->count(), 2u);
    EXPECT_EQ(sampleHex(out.samples, 0),
        "00000002410100000002"
        "4102");
    EXPECT_EQ(sampleHex(out.samples, 1), "000000024103");

    // Only an SEI: an empty array.
    out = convert(converter, nal("0605"));
    ASSERT_TRUE(out.samples);
    EXPECT_EQ(out.samples->count(), 0u);

    // Parameter sets inside an access unit travel with it; only one of the pair rebuilds nothing.
    out = convert(converter, nal("4101") + nal(kPPS) + nal("4102"));
    ASSERT_EQ(out.samples->count(), 1u);
    EXPECT_EQ(sampleHex(out.samples, 0), std::string("00000002410100000004") + kPPS + "000000024102");
    EXPECT_EQ(out.changed, 0);

    // A start code at the very end, and two start codes in a row, are empty NAL units: skipped.
    out = convert(converter, nal("4101") + "000001");
    ASSERT_EQ(out.samples->count(), 1u);
    EXPECT_EQ(sampleHex(out.samples, 0), "000000024101");
    out = convert(converter, std::string("000001") + nal("4101"));
    ASSERT_EQ(out.samples->count(), 1u);
    EXPECT_EQ(sampleHex(out.samples, 0), "000000024101");

    struct Refused {
        std::string hex;
        int32_t width, height;
    };
    const Refused refused[] = { { "000001", 64, 48 }, { "aabbccddeeff", 64, 48 }, { nal("4101"), 0, 48 },
        { nal("4101"), 64, -1 }, { "00000001", 64, 48 } };
    for (const auto& r : refused) {
        uint8_t changed = 7;
        auto bytes = hexBytes(r.hex.c_str());
        EXPECT_FALSE(converter->convert(bytes->bytes(), bytes->length(), r.width, r.height, 0, &changed)) << r.hex;
        EXPECT_EQ(changed, 7);
    }
    EXPECT_FALSE(converter->convert(nullptr, 4, 64, 48, 0, nullptr));
}

TEST(NAnnexB2AVCCConverterTest, SizeChangeWithoutParameterSets)
{
    auto converter = NAnnexB2AVCCConverter::create();
    convert(converter, nal(kBaselineSPS) + nal(kPPS) + nal(kIDR));
    NSmartPtr<NMediaType> first = converter->outputType();
    Converted out = convert(converter, nal("4101"), 128, 96);
    EXPECT_EQ(out.changed, 0);
    NSmartPtr<NMediaType> second = converter->outputType();
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(second->intForKey(kNMediaTypeWidth), 128);
    EXPECT_FALSE(second->hasKey(kNMediaTypeExtraDataAVCC));
    // Same size again: the type stays.
    convert(converter, nal("4101"), 128, 96);
    EXPECT_EQ(converter->outputType().get(), second.get());
}

TEST(NAnnexB2AVCCConverterTest, FrameGapPatch)
{
    struct Case {
        const char* sps;
        const char* patched; // null: left as it was
    };
    const Case cases[] = {
        { kBaselineSPS,
            "6742c01f"
            "da"
            "8280"
            "2dd0" },
        // High profile: chroma 1, depths 0, bypass 0, no scaling matrix; frame num 0, poc type 0 (lsb 0),
        // refs 1 (010), then the flag.
        // bits: 1 010 1 1 0 0 | 1 1 1 010 | 0
        { "6764001f"
          "ace8"
          "00",
            "6764001f"
            "acea"
            "00" },
        // pic_order_cnt_type 1 with a cycle of two codes.
        // bits: 1(id) 1(fn) 010(poc 1) 0(delta flag) 1 1 (offsets) 011 (cycle 2) 1 1 (codes) 010 (refs 1) | gap
        { "6742c01f"
          "d37a"
          "00"
          "00",
            "6742c01f"
            "d37a"
            "80"
            "00" },
        // The SPS ends inside the codes.
        { "6742c01f"
          "da",
            nullptr },
        // 32 leading zeros: over-long.
        { "6742c01f"
          "00000000"
          "80",
            nullptr },
        { "6742c0", nullptr },
    };
    for (const auto& c : cases) {
        auto sps = hexBytes(c.sps);
        auto copy = NMutableData::dataWithBytes(sps->bytes(), sps->length());
        const bool patched = NAnnexB2AVCCConverter::allowFrameGaps(copy->mutableBytes(), copy->length());
        EXPECT_EQ(patched, c.patched != nullptr) << c.sps;
        EXPECT_EQ(hexOf(copy), c.patched ? c.patched : c.sps) << c.sps;
    }
}

} // namespace
