#include "CvShared/io/NBase64.h"

#include <cstring>
#include <gtest/gtest.h>

#include "CryptoInterop.h"
#include "CvShared/core/NData.h"
#include "CvShared/text/NString.h"

namespace {

NSmartPtr<NString> text(const std::string& utf8)
{
    return NString::stringWithStdString(utf8);
}

} // namespace

TEST(NBase64Test, EncodesWithPadding)
{
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = { { "", "" }, { "a", "YQ==" }, { "ab", "YWI=" }, { "abc", "YWJj" }, { "abcd", "YWJjZA==" } };
    for (const auto& c : cases) {
        EXPECT_EQ(NBase64EncodeBytes(c.plain, std::strlen(c.plain))->stdString(), c.encoded) << c.plain;
        EXPECT_EQ(NBase64Encode(NData::dataWithBytes(c.plain, std::strlen(c.plain)))->stdString(), c.encoded);
    }
    auto target = NMutableData::dataWithBytes("x:", 2);
    NBase64AppendToData(NData::dataWithBytes("ab", 2), target);
    EXPECT_EQ(target->stdString(), "x:YWI=");
}

TEST(NBase64Test, DecodesLeniently)
{
    const struct {
        const char* encoded;
        const char* plain; // null: the result is null
    } cases[] = {
        { "YWI=", "ab" },
        { "YWI", "ab" },
        { "YQ", "a" },
        { "YQ=", "a" },
        { "YWJj", "abc" },
        { "", "" },
        { "====", "" },
        { "YWJjZ", "abc" }, // a single trailing character is ignored
        { "YW\nI=", nullptr },
        { "YW I=", nullptr },
        { "Y=WI", nullptr },
        { "YWI*", nullptr },
        { "YWé=", nullptr },
    };
    for (const auto& c : cases) {
        auto decoded = NBase64Decode(text(c.encoded));
        if (c.plain == nullptr) {
            EXPECT_EQ(decoded, nullptr) << c.encoded;
        } else {
            ASSERT_NE(decoded, nullptr) << c.encoded;
            EXPECT_EQ(decoded->stdString(), c.plain) << c.encoded;
        }
    }
    EXPECT_EQ(NBase64CharValue(u'+'), 62);
    EXPECT_EQ(NBase64CharValue(u'/'), 63);
    EXPECT_EQ(NBase64CharValue(u'='), -1);
}

TEST(NBase64Test, AgreesWithPythonBase64)
{
    std::string records;
    std::string ours;
    for (size_t length = 1; length < 40; ++length) {
        std::string data = interop::randomBytes(length * 7, uint32_t(length));
        ours += NBase64EncodeBytes(data.data(), data.size())->stdString() + "\n";
        records += interop::hex(data) + "\n";
        // Our decoder reads our text back.
        auto back = NBase64Decode(NBase64EncodeBytes(data.data(), data.size()));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->stdString(), data);
    }
    auto outcome = interop::python("import base64\nfor line in sys.stdin.read().split():\n"
                                   "    print(base64.b64encode(bytes.fromhex(line)).decode())",
        records);
    ASSERT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, ours);
}
