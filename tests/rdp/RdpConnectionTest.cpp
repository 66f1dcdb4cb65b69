// The connection sequence's own pieces: error mapping.
#include <gtest/gtest.h>

#include "rdp/core/errors.h"

namespace {

TEST(RdpErrorMapping, MapsServerAndLogonCodes)
{
    const struct {
        uint32_t error;
        int32_t result;
    } cases[] = { { 1, -3001 }, { 5, -3005 }, { 6, -1 }, { 7, -3006 }, { 8, -1 }, { 9, -3007 }, { 0xA, -3008 },
        { 0xB, -3009 }, { 0xC, -3010 }, { 0xD, -1 }, { 0xFF, -1 }, { 0x100, -3011 }, { 0x10A, -3011 }, { 0x10B, -1 },
        { 0xC000006D, -2050 }, { 0xC000006A, -2050 }, { 0xC0000064, -2050 }, { 0xC0000071, -3209 },
        { 0xC0000224, -3012 }, { 0xC000005E, -3014 }, { 0xC000018C, -3027 }, { 0xC000018D, -3027 },
        { 0xC0000190, -3027 }, { 0xC0000072, -3206 }, { 0xC0000234, -3207 }, { 0xC000006E, -3208 }, { 10011, -3011 },
        { 10010, -3030 }, { 10009, -1 }, { 0, -1 } };
    for (const auto& c : cases)
        EXPECT_EQ(rdp_error_to_result_code(c.error), c.result) << std::hex << c.error;
}

} // namespace
