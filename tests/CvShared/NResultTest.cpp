#include <gtest/gtest.h>

#include <cstring>

#include "CvShared/core/NResult.h"

TEST(NResultTest, TextsOfTheTable)
{
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {0, "OK"},
        {-1, "Fail"},
        {-6, "Incomlete"},
        {-10, "Insufficient data"},
        {-102, "Socket: Empty"},
        {-103, "EOF"},
        {-131, "Zlib buf error"},
        {-506, "File: no such file or directory"},
        {-2050, "RFBClient: auth failed"},
        {-10055, "GS: no tunnels can be connected"},
        // Unlisted codes inside a family, and positive codes.
        {-108, "Unknown"},
        {-2107, "Unknown"},
        {-10004, "Unknown"},
        {5, "Unknown"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(NResultText(c.code), c.text) << c.code;
}
