#include "CvShared/io/NDES.h"

#include <cstring>
#include <gtest/gtest.h>

#include "CryptoInterop.h"

namespace {

uint8_t reverseBits(uint8_t byte)
{
    uint8_t result = 0;
    for (int i = 0; i < 8; ++i)
        result = uint8_t((result << 1) | ((byte >> i) & 1));
    return result;
}

std::string desBlock(std::string key, const std::string& block, int32_t direction)
{
    NDESContext context;
    NDESSetKey(&context, reinterpret_cast<const uint8_t*>(key.data()), direction);
    std::string out(8, '\0');
    NDESCryptBlock(&context, reinterpret_cast<const uint8_t*>(block.data()), reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

std::string reversedKey(const std::string& standardKey)
{
    std::string key = standardKey;
    for (auto& byte : key)
        byte = char(reverseBits(uint8_t(byte)));
    return key;
}

} // namespace

// Standard DES vectors, given with each key byte bit-reversed.
TEST(NDESTest, StandardVectorsWithBitReversedKeys)
{
    const struct {
        const char* key;
        const char* plain;
        const char* cipher;
    } vectors[] = {
        { "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405" },
        { "0e329232ea6d0d73", "8787878787878787", "0000000000000000" },
        { "0101010101010101", "95f8a5e5dd31d900", "8000000000000000" },
        { "8001010101010101", "0000000000000000", "95a8d72813daa94d" },
    };
    for (const auto& v : vectors) {
        std::string key = reversedKey(interop::unhex(v.key));
        EXPECT_EQ(interop::hex(desBlock(key, interop::unhex(v.plain), kNDESEncrypt)), v.cipher) << v.key;
        EXPECT_EQ(interop::hex(desBlock(key, interop::unhex(v.cipher), kNDESDecrypt)), v.plain) << v.key;
    }
}

TEST(NDESTest, SavedScheduleGivesTheSameResultInPlace)
{
    NDESContext context;
    const uint8_t key[8] = { 'p', 'a', 's', 's', 'w', 'o', 'r', 'd' };
    NDESSetKey(&context, key, kNDESEncrypt);
    uint64_t saved[32];
    NDESCopyKey(&context, saved);
    NDESContext other;
    NDESUseKey(&other, saved);
    uint8_t a[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    uint8_t b[8];
    NDESCryptBlock(&context, a, b);
    NDESCryptBlock(&other, a, a); // in place
    EXPECT_EQ(std::memcmp(a, b, 8), 0);
}

TEST(NDESTest, AgreesWithOpenSSLOnRandomKeysAndBlocks)
{
    std::string keys, plain, ours;
    for (uint32_t i = 0; i < 8; ++i) {
        std::string key = interop::randomBytes(8, 100 + i);
        std::string block = interop::randomBytes(8, 200 + i);
        std::string cipher = desBlock(key, block, kNDESEncrypt);
        ASSERT_EQ(desBlock(key, cipher, kNDESDecrypt), block);
        auto outcome = interop::run(
            "openssl enc -des-ecb -nopad -provider legacy -provider default -K " + interop::hex(reversedKey(key)),
            block);
        ASSERT_EQ(outcome.status, 0);
        EXPECT_EQ(interop::hex(outcome.output), interop::hex(cipher)) << i;
    }
}
