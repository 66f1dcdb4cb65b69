/*
 * Checks the AES cryptors against published example vectors, against their own output over split
 * calls, and against the openssl command line. Keys and texts travel as byte strings, and the
 * encrypted helper turns a text into ciphertext of the same length, so the texts given to it are
 * whole 16-byte blocks. A CBC cryptor holds its chain between calls, so a result depends on the
 * earlier calls on the same object; a second cryptor or a reset gives the tests a known start.
 */
#include "CvShared/io/NAESCryptor.h"

#include <gtest/gtest.h>

#include "CryptoInterop.h"

namespace {

const uint8_t* u8(const std::string& bytes)
{
    // The pointer borrows the string's bytes, so the string must outlive its use.
    return reinterpret_cast<const uint8_t*>(bytes.data());
}

std::string encrypted(NAESCryptor* cryptor, const std::string& plain)
{
    std::string out(plain.size(), '\0');
    // A fatal ASSERT needs a function returning void, so a failed call is recorded here and the
    // buffer still goes back to the caller.
    EXPECT_EQ(cryptor->encrypt(plain.data(), plain.size(), out.data()).m_code, 0);
    return out;
}

} // namespace

TEST(NAESCryptorTest, KnownAnswersOfCBCAndECB)
{
    // The AES-128 examples of NIST SP 800-38A.
    std::string key = interop::unhex("2b7e151628aed2a6abf7158809cf4f3c");
    std::string iv = interop::unhex("000102030405060708090a0b0c0d0e0f");
    std::string plain = interop::unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    auto cbc = NAESCryptorCBC::create(key.data(), 128, u8(iv));
    ASSERT_NE(cbc, nullptr);
    // Two blocks are encrypted so that the second depends on the first one's ciphertext; a single
    // block would not check the chaining.
    EXPECT_EQ(interop::hex(encrypted(cbc, plain)), "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
    auto ecb = NAESCryptorECB::create(key.data(), 128);
    ASSERT_NE(ecb, nullptr);
    EXPECT_EQ(interop::hex(encrypted(ecb, plain)), "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf");
}

TEST(NAESCryptorTest, ChainContinuesAcrossCallsUntilReset)
{
    std::string key(16, 'k');
    std::string plain = interop::randomBytes(64, 3);
    // A null IV must give the same start as the explicit zeroIV used for the resets below.
    auto whole = NAESCryptorCBC::create(key.data(), 128, nullptr);
    auto split = NAESCryptorCBC::create(key.data(), 128, nullptr);
    std::string oneCall = encrypted(whole, plain);
    std::string twoCalls = encrypted(split, plain.substr(0, 32));
    twoCalls += encrypted(split, plain.substr(32));
    EXPECT_EQ(oneCall, twoCalls);

    const uint8_t zeroIV[16] = {};
    ASSERT_EQ(split->resetIV(zeroIV).m_code, 0);
    EXPECT_EQ(encrypted(split, plain), oneCall);

    // Decryption in place runs its own chain.
    std::string buffer = oneCall;
    // A null output means the buffer itself is overwritten. The cryptor has already encrypted 64
    // bytes, yet decryption must start from the IV.
    ASSERT_EQ(whole->decrypt(buffer.data(), 32, nullptr).m_code, 0);
    ASSERT_EQ(whole->decrypt(buffer.data() + 32, 32, nullptr).m_code, 0);
    EXPECT_EQ(buffer, plain);

    // A reset restarts both chains, whichever is used first.
    ASSERT_EQ(whole->resetIV(zeroIV).m_code, 0);
    buffer = oneCall;
    ASSERT_EQ(whole->decrypt(buffer.data(), 64, nullptr).m_code, 0);
    EXPECT_EQ(buffer, plain);
    EXPECT_EQ(encrypted(whole, plain), oneCall);
}

TEST(NAESCryptorTest, FailuresAreReturned)
{
    std::string key(32, 'k');
    EXPECT_EQ(NAESCryptorCBC::create(key.data(), 100, nullptr), nullptr);
    EXPECT_EQ(NAESCryptorECB::create(key.data(), 64), nullptr);
    EXPECT_EQ(NAESCryptorCBC::create(nullptr, 128, nullptr), nullptr);

    auto cbc = NAESCryptorCBC::create(key.data(), 256, nullptr);
    ASSERT_NE(cbc, nullptr);
    char buffer[32] = {};
    // Neither 15 nor 17 is a multiple of the 16-byte block, and no padding makes up the
    // difference.
    EXPECT_NE(cbc->encrypt(buffer, 15, nullptr).m_code, 0);
    EXPECT_NE(cbc->decrypt(buffer, 17, nullptr).m_code, 0);
    // A refused call leaves the chain where it was.
    auto fresh = NAESCryptorCBC::create(key.data(), 256, nullptr);
    EXPECT_EQ(encrypted(cbc, std::string(32, 'x')), encrypted(fresh, std::string(32, 'x')));
}

TEST(NAESCryptorTest, AgreesWithOpenSSLCommandLine)
{
    struct Case {
        uint32_t bits;
        bool chained;
        const char* name;
    };
    const Case cases[] = { { 128, true, "aes-128-cbc" }, { 192, true, "aes-192-cbc" }, { 256, true, "aes-256-cbc" },
        { 128, false, "aes-128-ecb" }, { 256, false, "aes-256-ecb" } };
    for (const auto& c : cases) {
        std::string key = interop::randomBytes(c.bits / 8, c.bits);
        std::string iv = interop::randomBytes(16, c.bits + 1);
        std::string plain = interop::randomBytes(16 * 37, c.bits + 2);
        NSmartPtr<NAESCryptor> cryptor;
        if (c.chained)
            cryptor = NAESCryptorCBC::create(key.data(), c.bits, u8(iv)).get();
        else
            cryptor = NAESCryptorECB::create(key.data(), c.bits).get();
        ASSERT_NE(cryptor, nullptr);
        std::string ours = encrypted(cryptor, plain);
        // -nopad keeps openssl from adding a block: 37 blocks of 16 are 592 bytes, and 592 must
        // come out on both sides.
        std::string command = std::string("openssl enc -") + c.name + " -nopad -K " + interop::hex(key);
        if (c.chained)
            command += " -iv " + interop::hex(iv);
        auto outcome = interop::run(command, plain);
        ASSERT_EQ(outcome.status, 0);
        EXPECT_EQ(interop::hex(outcome.output), interop::hex(ours)) << c.name;
        auto back = interop::run(command + " -d", ours);
        EXPECT_EQ(back.output, plain) << c.name;
    }
}
