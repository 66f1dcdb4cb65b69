#include "rdp/core/base64.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

std::string encode(const std::string& bytes)
{
    char* text = crypto_base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::string result = text;
    std::free(text);
    return result;
}

TEST(Base64Test, EncodesWithPadding)
{
    const std::pair<const char*, const char*> cases[]
        = { { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" }, { "foob", "Zm9vYg==" },
              { "fooba", "Zm9vYmE=" }, { "foobar", "Zm9vYmFy" }, { "\xFB\xFF", "+/8=" } };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(encode(bytes), text) << bytes;
}

TEST(Base64Test, DecodesExactlyTheGivenLength)
{
    struct Case {
        std::string text;
        size_t length;
        bool ok;
        std::string bytes;
    };
    const Case cases[] = {
        { "Zg==", 4, true, "f" },
        { "Zm8=", 4, true, "fo" },
        { "Zm9vYmFy", 8, true, "foobar" },
        { "+/8=", 4, true, "\xFB\xFF" },
        { "Zg=!", 4, true, "f" }, // another character counts as padding
        { "Zm9vYmFy", 4, true, "foo" }, // only the given length, not up to the terminator
        { std::string("Zm9v\0Zm9v", 9), 8, false, "" }, // a zero inside is no end
        { "", 0, true, "" },
        { "Zg=", 3, false, "" }, // not a multiple of 4
        { "Zm9vY", 5, false, "" },
        { "=Zm9", 4, false, "" },
        { "Z===", 4, false, "" },
        { "Zg=v", 4, false, "" }, // third padding, fourth not
        { "Zg==Zm9v", 8, false, "" }, // padding before the end
        { "Zm8=Zm9v", 8, false, "" },
    };
    for (const Case& c : cases) {
        uint8_t* data = reinterpret_cast<uint8_t*>(1);
        size_t length = 99;
        EXPECT_EQ(crypto_base64_decode(c.text.data(), c.length, &data, &length), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), c.bytes) << c.text;
        } else {
            EXPECT_EQ(data, nullptr) << c.text;
            EXPECT_EQ(length, 0u);
        }
        std::free(data);
    }
}

TEST(Base64Test, EveryByteValueRoundTrips)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    for (size_t cut = 250; cut <= 256; ++cut) {
        std::string text = encode(bytes.substr(0, cut));
        uint8_t* data = nullptr;
        size_t length = 0;
        ASSERT_TRUE(crypto_base64_decode(text.data(), text.size(), &data, &length));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), bytes.substr(0, cut));
        std::free(data);
    }
}

} // namespace
