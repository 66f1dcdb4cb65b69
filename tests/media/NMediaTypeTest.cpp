// Media types: names, descriptions, sizes, comparisons, four-character codes, the coded form and the
// wave-format conversion.
#include "media/NMediaType.h"

#include <gtest/gtest.h>

#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"
#include "media/NMediaTypeConverter.h"
#include "tests/media/MediaTestSupport.h"

namespace {

std::string describe(const NObject* object)
{
    return object->description()->stdString();
}

TEST(NMediaTypeTest, DescribesAudioAndVideoTypes)
{
    EXPECT_EQ(describe(NMediaType::createPCMType(2, 44100, 16)), "<pcm 44100x2x16>");
    auto opus = NMutableMediaType::createAudioType(kNMediaTypeOpus);
    opus->setInt(kNMediaTypeSampleRate, 48000);
    EXPECT_EQ(describe(opus), "<opus 48000x>");
    auto h264 = NMutableMediaType::createVideoType(kNMediaTypeH264);
    h264->setInt(kNMediaTypeWidth, 1920);
    EXPECT_EQ(describe(h264), "<h264 kNMediaTypeWidth: 1920 >");
    // Codes and keys without a name text contribute nothing in place of the name.
    auto unnamed = NMutableMediaType::createVideoType(kNMediaTypeBiPlanarVideoRange);
    unnamed->setInt(kNMediaTypeUVOffset, 7);
    EXPECT_EQ(describe(unnamed), "< : 7 >");
}

TEST(NMediaTypeTest, NameTables)
{
    EXPECT_EQ(NMediaType::subtypeName(409)->stdString(), "kNMediaTypeRFBDiff");
    EXPECT_EQ(NMediaType::subtypeName(1106)->stdString(), "opus");
    EXPECT_FALSE(NMediaType::subtypeName(302));
    EXPECT_FALSE(NMediaType::subtypeName(419));
    EXPECT_FALSE(NMediaType::subtypeName(0));
    EXPECT_EQ(NMediaType::attributeName(23)->stdString(), "kNMediaTypeOSTypeInternalDescriptionData");
    EXPECT_FALSE(NMediaType::attributeName(12));
    EXPECT_FALSE(NMediaType::attributeName(24));
    EXPECT_FALSE(NMediaType::attributeName(25));
}

struct SizeCase {
    uint32_t kind;
    uint32_t subtype;
    std::vector<std::pair<uint32_t, int64_t>> attributes;
    int32_t size;
};

TEST(NMediaTypeTest, SampleSizes)
{
    const SizeCase cases[] = {
        { 1, 1000, { { 19, 2 }, { 18, 44100 }, { 20, 16 } }, 176400 },
        { 1, 1000, { { 19, 2 }, { 18, 44100 } }, -1 },
        { 1, 1000, { { 15, 4096 } }, 4096 },
        { 2, 101, { { 1, 640 } }, -1 },
        { 2, 101, { { 1, 640 }, { 2, 480 } }, 614400 },
        { 2, 300, { { 15, 1000 }, { 1, 64 }, { 2, 64 }, { 6, 0 }, { 8, 4096 }, { 10, 5120 } }, 1000 },
        { 2, 300, { { 1, 64 }, { 2, 64 }, { 6, 0 }, { 8, 4096 }, { 10, 5120 } }, 6144 },
        { 2, 300, { { 1, 64 }, { 2, 64 }, { 6, 0 }, { 8, 4096 } }, -1 },
        { 2, 400, { { 1, 64 }, { 2, 64 } }, -1 },
        // Past 31 bits the size is no size (64-bit arithmetic, no wrap into a plausible number).
        { 2, 101, { { 1, 65536 }, { 2, 65536 } }, -1 },
        { 1, 1000, { { 19, 65536 }, { 18, 65536 }, { 20, 16 } }, -1 },
        { 1, 1000, { { 19, 2 }, { 18, 48000 }, { 20, 4 } }, 0 },
    };
    for (const auto& c : cases) {
        auto type = NMutableMediaType::create(c.kind, c.subtype);
        for (auto [key, value] : c.attributes)
            type->setInt64(key, value);
        EXPECT_EQ(type->sampleSize(), c.size) << describe(type);
    }
}

TEST(NMediaTypeTest, EqualityCompatibilityAndMatching)
{
    auto a = NMediaType::createPCMType(2, 44100, 16)->mutableTypeCopy();
    auto b = NMediaType::createPCMType(2, 44100, 16)->mutableTypeCopy();
    a->setInt(kNMediaTypeBlockAlign, 4);
    b->setInt(kNMediaTypeBlockAlign, 8);
    EXPECT_TRUE(a->isCompatible(b));
    EXPECT_FALSE(a->isEqual(b));
    b->setInt(kNMediaTypeBlockAlign, 4);
    EXPECT_TRUE(a->isEqual(b));
    b->setInt(kNMediaTypeSampleRate, 48000);
    EXPECT_FALSE(a->isCompatible(b));
    EXPECT_FALSE(a->isEqual(nullptr));
    EXPECT_FALSE(a->isEqual(NNumber::numberWithInt(1)));

    // PCM types that do not state rate, channels and depth promise no layout.
    auto bare = NMutableMediaType::createAudioType(kNMediaTypePCM);
    auto bare2 = NMutableMediaType::createAudioType(kNMediaTypePCM);
    EXPECT_FALSE(bare->isCompatible(bare2));
    EXPECT_FALSE(a->isCompatible(bare));
    EXPECT_FALSE(bare->isCompatible(a));
    // Other subtypes are compatible by kind and subtype alone.
    auto v1 = NMutableMediaType::createVideoType(kNMediaTypeH264);
    auto v2 = NMutableMediaType::createVideoType(kNMediaTypeH264);
    v1->setInt(kNMediaTypeWidth, 10);
    EXPECT_TRUE(v1->isCompatible(v2));
    EXPECT_FALSE(v1->isCompatible(NMutableMediaType::createAudioType(kNMediaTypeH264)));

    // matchesType: every attribute of the other is present and equal here.
    EXPECT_TRUE(v1->matchesType(v2));
    EXPECT_FALSE(v2->matchesType(v1));
    v2->setInt64(kNMediaTypeWidth, 10);
    EXPECT_TRUE(v1->matchesType(v2));
    v2->setInt(kNMediaTypeHeight, 5);
    EXPECT_FALSE(v1->matchesType(v2));
}

TEST(NMediaTypeTest, KeysFrom32And64BitIntegersAreOneKey)
{
    auto type = NMutableMediaType::createVideoType(kNMediaTypeNV12);
    type->setInt64(kNMediaTypeWidth, 5);
    type->setInt(kNMediaTypeWidth, 6);
    EXPECT_EQ(type->attributes()->count(), 1u);
    EXPECT_EQ(type->intForKey(kNMediaTypeWidth), 6);
    type->setInt64(kNMediaTypeSize, int64_t(1) << 40);
    EXPECT_EQ(type->int64ForKey(kNMediaTypeSize), int64_t(1) << 40);
    type->setDouble(kNMediaTypeFrameRate, 29.97);
    EXPECT_EQ(type->intForKey(kNMediaTypeFrameRate), 29);
    EXPECT_DOUBLE_EQ(type->doubleForKey(kNMediaTypeFrameRate), 29.97);
    type->setData(kNMediaTypeExtraDataAVCC, NData::dataWithBytes("ab", 2));
    EXPECT_EQ(type->intForKey(kNMediaTypeExtraDataAVCC), 0);
    EXPECT_TRUE(type->dataForKey(kNMediaTypeExtraDataAVCC));
    EXPECT_FALSE(type->dataForKey(kNMediaTypeWidth));
    EXPECT_FALSE(type->stringForKey(kNMediaTypeWidth));
    EXPECT_EQ(type->intForKey(kNMediaTypePitch), 0);
}

TEST(NMediaTypeTest, FourCharacterCodes)
{
    struct Case {
        uint32_t code;
        int32_t result;
        uint32_t subtype;
    };
    const Case cases[] = {
        { 1, 0, 1000 },
        { 0x55, 0, 1102 },
        { 0x3231564E, 0, 304 },
        { nFourCC('Y', 'V', '1', '2'), 0, 300 },
        { nFourCC('M', 'P', 'G', '4'), 0, 402 },
        { nFourCC('M', 'P', '4', 'A'), 0, 1103 },
        { nFourCC('X', 'V', 'I', 'D'), 0, 403 },
        { nFourCC('H', '2', '6', '4'), -1, 77 },
    };
    for (const auto& c : cases) {
        auto type = NMutableMediaType::createVideoType(77);
        EXPECT_EQ(type->setSubtypeFromFourCC(c.code), c.result);
        EXPECT_EQ(type->subtype(), c.subtype);
    }
    struct Back {
        uint32_t subtype;
        uint32_t code;
    };
    const Back backs[] = { { 101, 0 }, { 300, nFourCC('Y', 'V', '1', '2') }, { 402, nFourCC('M', 'P', 'G', '4') },
        { 403, nFourCC('X', 'V', 'I', 'D') }, { 1000, 1 }, { 1102, 0x55 }, { 304, 0xFFFFFFFF }, { 1103, 0xFFFFFFFF } };
    for (const auto& b : backs)
        EXPECT_EQ(NMediaType::createVideoType(b.subtype)->fourCC(), b.code) << b.subtype;
}

TEST(NMediaTypeTest, CopiesShareAttributeObjects)
{
    auto type = NMediaType::createPCMType(1, 8000, 8);
    EXPECT_FALSE(type->copy());
    auto copy = type->mutableTypeCopy();
    EXPECT_TRUE(copy->isEqual(type));
    EXPECT_EQ(copy->objectForKey(kNMediaTypeChannels).get(), type->objectForKey(kNMediaTypeChannels).get());
    copy->setInt(kNMediaTypeChannels, 2);
    EXPECT_EQ(type->intForKey(kNMediaTypeChannels), 1);
}

TEST(NMediaTypeTest, CodesAndDecodes)
{
    auto empty = nMake<NMediaType>(0x102, 418);
    NSmartPtr<NMutableData> bytes = encodeObject(empty);
    ASSERT_TRUE(bytes);
    auto back = nMake<NMediaType>();
    ASSERT_EQ(decodeObject(back, bytes), 0);
    EXPECT_EQ(back->kind(), 2u);
    EXPECT_EQ(back->subtype(), 418u);
    EXPECT_EQ(back->attributes()->count(), 0u);

    auto full = NMutableMediaType::createVideoType(kNMediaTypeAVCC);
    full->setInt(kNMediaTypeWidth, 1920);
    full->setInt64(kNMediaTypeSize, int64_t(1) << 40);
    full->setInt(kNMediaTypeAspectWidth, -3);
    full->setDouble(kNMediaTypeFrameRate, 59.94);
    full->setData(kNMediaTypeExtraDataAVCC, NData::dataWithBytes("\x01\x64\x00", 3));
    bytes = encodeObject(full);
    ASSERT_TRUE(bytes);
    auto decoded = nMake<NMediaType>();
    ASSERT_EQ(decodeObject(decoded, bytes), 0);
    EXPECT_TRUE(decoded->isEqual(full)) << describe(decoded);
}

TEST(NMediaTypeTest, DecodingFailuresKeepWhatWasThere)
{
    auto type = NMutableMediaType::createAudioType(kNMediaTypeOpus);
    type->setInt(kNMediaTypeChannels, 2);

    // Fields 0 and 1 only: kind and subtype are set, -9, the attributes stay.
    ASSERT_EQ(decodeObject(type,
                  hexBytes("0004"
                           "10d00f")),
        -9);
    EXPECT_EQ(type->kind(), 2u);
    EXPECT_EQ(type->subtype(), 1000u);
    EXPECT_EQ(type->intForKey(kNMediaTypeChannels), 2);

    // An attribute that is a null field fails the whole record; the old attributes stay.
    ASSERT_EQ(decodeObject(type,
                  hexBytes("0002"
                           "10d00f"
                           "2c02"
                           "1a")),
        -9);
    EXPECT_EQ(type->intForKey(kNMediaTypeChannels), 2);

    // The first occurrence of a field wins and fields of the outer record other than 0 to 2 are skipped.
    ASSERT_EQ(decodeObject(type,
                  hexBytes("0004"
                           "10d00f"
                           "900300"
                           "2c08"
                           "100a"
                           "100c")),
        0);
    EXPECT_EQ(type->intForKey(kNMediaTypeWidth), 5);
    // Text that is not UTF-8 is no value: the record fails and the attributes stay.
    ASSERT_EQ(decodeObject(type,
                  hexBytes("0004"
                           "10d00f"
                           "2c06"
                           "1802ff")),
        -1);
    EXPECT_EQ(type->intForKey(kNMediaTypeWidth), 5);
    // A negative field number can be no key: skipped.
    ASSERT_EQ(decodeObject(type,
                  hexBytes("0004"
                           "10d00f"
                           "2c08"
                           "0f02"
                           "100c")),
        0);
    EXPECT_EQ(type->attributes()->count(), 1u);
    EXPECT_EQ(type->intForKey(kNMediaTypeWidth), 6);
    EXPECT_EQ(type->attributes()->count(), 1u);
}

TEST(NMediaTypeConverterTest, WaveFormats)
{
    const uint8_t pcm[16] = { 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0 };
    auto type = NMediaTypeConverter::mediaTypeFromWaveFormat(pcm, sizeof pcm);
    ASSERT_TRUE(type);
    EXPECT_EQ(describe(type), "<pcm 44100x2x16>");
    EXPECT_EQ(type->intForKey(kNMediaTypeAvgBytesPerSec), 176400);
    EXPECT_EQ(type->intForKey(kNMediaTypeBlockAlign), 4);
    EXPECT_TRUE(type->isCompatible(NMediaType::createPCMType(2, 44100, 16)));

    uint8_t aac[16];
    std::memcpy(aac, pcm, 16);
    aac[0] = 0x06;
    aac[1] = 0xA1;
    type = NMediaTypeConverter::mediaTypeFromWaveFormat(aac, sizeof aac);
    ASSERT_TRUE(type);
    EXPECT_EQ(type->subtype(), 1103u);

    for (uint16_t tag : { 0x55, 0xFFFE, 2, 0 }) {
        uint8_t other[16];
        std::memcpy(other, pcm, 16);
        other[0] = uint8_t(tag);
        other[1] = uint8_t(tag >> 8);
        EXPECT_FALSE(NMediaTypeConverter::mediaTypeFromWaveFormat(other, sizeof other)) << tag;
    }
    EXPECT_FALSE(NMediaTypeConverter::mediaTypeFromWaveFormat(pcm, 15));
}

} // namespace
