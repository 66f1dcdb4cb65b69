// Window records, window lists and rectangle lists: their coded forms and descriptions.
#include "media/NSampleWindowInfo.h"

#include <gtest/gtest.h>

#include "tests/media/MediaTestSupport.h"

namespace {

NSmartPtr<NSampleWindowInfo> record(NString* text, double x, double y, double width, double height)
{
    return nMake<NSampleWindowInfo>(7u, uint8_t(1), 9u, uint8_t(2), uint8_t(3), 11u, 13u, text, x, y, width, height);
}

TEST(NSampleWindowInfoTest, RecordsSurviveCoding)
{
    auto original = record(NString::stringWithUTF8String("Terminal"), 10.25, 20.5, 300.75, 400.125);
    auto decoded = nMake<NSampleWindowInfo>();
    ASSERT_EQ(decodeObject(decoded, encodeObject(original)), 0);
    EXPECT_EQ(decoded->number1, 7u);
    EXPECT_EQ(decoded->flag1, 1);
    EXPECT_EQ(decoded->number2, 9u);
    EXPECT_EQ(decoded->number3, 11u);
    EXPECT_EQ(decoded->bounds.x, 10.25);
    EXPECT_EQ(decoded->bounds.height, 400.125);
    EXPECT_EQ(decoded->text->stdString(), "Terminal");
    // Not coded: they read back as 0.
    EXPECT_EQ(decoded->flag2, 0);
    EXPECT_EQ(decoded->flag3, 0);
    EXPECT_EQ(decoded->number4, 0u);

    auto narrow = record(nullptr, 0.1, 0, 0, 0);
    NSmartPtr<NMutableData> bytes = encodeObject(narrow);
    auto back = nMake<NSampleWindowInfo>();
    ASSERT_EQ(decodeObject(back, bytes), 0);
    EXPECT_EQ(back->bounds.x, 0.10000000149011612);
    EXPECT_FALSE(back->text);
    auto decoder = nMake<NBinaryDecoder>();
    ASSERT_EQ(decoder->scanFields(bytes->bytes(), bytes->length()), 0);
    EXPECT_EQ(decoder->countOfField(8), 0u);
}

TEST(NSampleWindowInfoTest, MissingFieldsZeroTheBounds)
{
    // Fields 0 to 7: number1 1, flag1 1, number2 1, the floats 1, 2, 3 and 4, number3 1.
    const std::string fields[8]
        = { "0002", "1002", "2002", "320000803f", "4200000040", "5200004040", "6200008040", "7002" };
    struct Case {
        int missing; // -1: none
        int32_t result;
        NRect bounds;
    };
    const Case cases[] = {
        { -1, 0, { 1, 2, 3, 4 } },
        // Field 4 missing: x from field 3, zeros for the rest.
        { 4, -9, { 1, 0, 0, 0 } },
        // Field 0 missing: four zeros.
        { 0, -9, { 0, 0, 0, 0 } },
        // Field 7 missing after complete bounds.
        { 7, -9, { 1, 2, 3, 4 } },
    };
    for (const auto& c : cases) {
        std::string hex;
        for (int i = 0; i < 8; ++i)
            hex += i == c.missing ? "" : fields[i];
        auto decoded = record(nullptr, 9, 9, 9, 9);
        EXPECT_EQ(decodeObject(decoded, hexBytes(hex.c_str())), c.result) << hex;
        EXPECT_EQ(decoded->bounds.x, c.bounds.x) << hex;
        EXPECT_EQ(decoded->bounds.y, c.bounds.y) << hex;
        EXPECT_EQ(decoded->bounds.width, c.bounds.width) << hex;
        EXPECT_EQ(decoded->bounds.height, c.bounds.height) << hex;
    }
}

TEST(NSampleWindowListTest, ListsKeepTheirOrder)
{
    auto windows = nMake<NMutableArray>();
    windows->addObject(record(NString::stringWithUTF8String("one"), 1, 2, 3, 4));
    windows->addObject(record(nullptr, 5, 6, 7, 8));
    auto list = nMake<NSampleWindowList>(windows);
    NSmartPtr<NMutableData> bytes = encodeObject(list);
    ASSERT_TRUE(bytes);
    auto decoder = nMake<NBinaryDecoder>();
    ASSERT_EQ(decoder->scanFields(bytes->bytes(), bytes->length()), 0);
    EXPECT_EQ(decoder->countOfField(0), 2u);
    auto decoded = nMake<NSampleWindowList>();
    ASSERT_EQ(decodeObject(decoded, bytes), 0);
    ASSERT_EQ(decoded->windows->count(), 2u);
    auto* first = queryInterfaceAs<NSampleWindowInfo>(decoded->windows->rawObjectAtIndex(0));
    auto* second = queryInterfaceAs<NSampleWindowInfo>(decoded->windows->rawObjectAtIndex(1));
    EXPECT_EQ(first->text->stdString(), "one");
    EXPECT_EQ(second->bounds.x, 5);
    EXPECT_FALSE(second->text);

    // Empty lists can be neither written nor read; a failing record leaves the list as it was.
    EXPECT_FALSE(encodeObject(nMake<NSampleWindowList>()));
    EXPECT_FALSE(encodeObject(nMake<NSampleWindowList>(nMake<NMutableArray>())));
    EXPECT_EQ(decodeObject(decoded, hexBytes("")), -1);
    EXPECT_EQ(decodeObject(decoded, hexBytes("0c00")), -9);
    EXPECT_EQ(decoded->windows->count(), 2u);
}

TEST(NSampleInfoRectsTest, CodesAndDescribes)
{
    auto rects = nMake<NSampleInfoRects>();
    NVector<NIntRect>* array = rects->rects();
    ASSERT_TRUE(array->setCount(2));
    array->items[0] = { 0, 0, 640, 480 };
    array->items[1] = { -5, 7, 1, 1 };
    EXPECT_EQ(rects->description()->stdString(), "NSampleInfoRects[0] 0:0 640:480\nNSampleInfoRects[1] -5:7 1:1\n");
    NSmartPtr<NMutableData> bytes = encodeObject(rects);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(hexOf(bytes).substr(0, 10),
        "0004"
        "168001");
    auto decoded = nMake<NSampleInfoRects>();
    ASSERT_EQ(decodeObject(decoded, bytes), 0);
    EXPECT_EQ(decoded->description()->stdString(), rects->description()->stdString());
    EXPECT_EQ(nMake<NSampleInfoRects>()->description()->stdString(), "");

    // A count that disagrees with the bytes, a negative one and a huge one fail before anything is resized.
    const char* refused[] = { "0006"
                              "16"
                              "00",
        "0001"
        "1600",
        "00feffffff0f"
        "1600" };
    for (const char* hex : refused) {
        EXPECT_EQ(decodeObject(decoded, hexBytes(hex)), -1) << hex;
        EXPECT_EQ(decoded->rects()->count, 2u) << hex;
    }
}

} // namespace
