/*
 * Checks the two checksums against fixed values, then against a bitwise implementation run in
 * Python over random data, and checks that the shared instance is one object.
 */
#include "CvShared/io/NCRC.h"

#include <gtest/gtest.h>

#include "CryptoInterop.h"

TEST(NCRCTest, CheckValuesOfTheTwoChecksums)
{
    const char digits[] = "123456789";
    // The register is not inverted at the end, so this differs from the zlib CRC-32 of the same
    // digits, 0xCBF43926.
    EXPECT_EQ(NCRC::crc32(digits, 9), 0x0376E6E7u);
    // With no bytes the start value comes back unchanged.
    EXPECT_EQ(NCRC::crc32(digits, 0), 0xFFFFFFFFu);
    // The length is signed here, and a negative one counts as empty.
    EXPECT_EQ(NCRC::crc32(digits, -5), 0xFFFFFFFFu);
    EXPECT_EQ(NCRC::crc16(digits, 9), 0x5118u);
    // The 16-bit sum does have a final XOR: 0xFFFF ^ 0xFFFF = 0.
    EXPECT_EQ(NCRC::crc16(digits, 0), 0u);
}

TEST(NCRCTest, SharedInstanceComesFromTheRegistry)
{
    auto first = NCRC::shared();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first.get(), NCRC::shared().get());
}

// A bit-by-bit reference in Python, written from the parameters, not from our tables.
TEST(NCRCTest, AgreesWithABitwiseReference)
{
    const char* program = R"(
def crc(data, width, poly, init, xorout):
    top, mask, reg = 1 << (width - 1), (1 << width) - 1, init
    for byte in data:
        reg ^= byte << (width - 8)
        for _ in range(8):
            reg = ((reg << 1) ^ poly) & mask if reg & top else (reg << 1) & mask
    return reg ^ xorout
for line in sys.stdin.read().split():
    d = bytes.fromhex(line)
    print('%08x %04x' % (crc(d, 32, 0x04C11DB7, 0xFFFFFFFF, 0), crc(d, 16, 0x8005, 0xFFFF, 0xFFFF)))
)";
    std::string lines, expected;
    for (size_t length : { 1u, 2u, 255u, 4099u }) {
        std::string data = interop::randomBytes(length, uint32_t(length));
        lines += interop::hex(data) + "\n";
        char line[32];
        std::snprintf(line, sizeof line, "%08x %04x\n", NCRC::crc32(data.data(), int32_t(data.size())),
            NCRC::crc16(data.data(), uint32_t(data.size())));
        expected += line;
    }
    auto outcome = interop::python(program, lines);
    ASSERT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, expected);
}
