/*
 * Turns the server's Diffie-Hellman parameters and the application's credentials into the body of
 * the login answer. The parameters are checked first, then a fresh random exponent yields the
 * client's public value and the shared secret, whose MD5 becomes the AES key that encrypts the
 * padded credentials. The key and the cryptor stay in the object after the call, while the
 * caller's output is set only at the very end and is null after any failure.
 */
#include "zvp/wire/ZVPClientAuth.h"

#include <cstring>
#include <vector>

#include "CvShared/core/NLogger.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/io/NWriteByteBuffer.h"
#include "zvp/wire/ZVPMessage.h"
#include "zvp/wire/ZVPModExp.h"
#include "zvp/wire/ZVPWire.h"

namespace {

constexpr const char* kTag = "ZVPClientAuthDH2";
constexpr int32_t kBrokenMessage = -10104;

ZVPBigEndian bytesOf(const NData* data)
{
    // Missing data becomes an empty number, so an absent prime has length 0 and fails the minimum
    // length check.
    return data ? ZVPBigEndian(data->bytes(), data->bytes() + data->length()) : ZVPBigEndian();
}

void appendField(NWriteByteBuffer* block, const void* bytes, uint64_t length)
{
    (void)ZVPWire::writeBytes(block, bytes, length);
}

} // namespace

int32_t ZVPClientAuthDH2::answer(
    const ZVPMessageDHParams& parameters, const ZVPClientAuthCredentials* credentials, NSmartPtr<NData>* out)
{
    *out = nullptr;
    const ZVPBigEndian prime = bytesOf(parameters.m_prime.get());
    const ZVPBigEndian serverPublic = bytesOf(parameters.m_serverPublic.get());
    const uint64_t length = prime.size();
    // Weak or absurd groups are refused before any exponentiation.
    if (length < kMinPrimeLength || length > kMaxPrimeLength || serverPublic.size() != length)
        return kBrokenMessage;
    // High byte first, as the big-endian type needs: a generator of 2 becomes 00 02. Only the low
    // 16 bits are used.
    const ZVPBigEndian generator { uint8_t(parameters.m_generator >> 8), uint8_t(parameters.m_generator) };
    // Values at the edges give a predictable secret: a server value of 1 would yield 1 for every
    // exponent.
    if (!ZVPIsInOpenRange(generator, prime) || !ZVPIsInOpenRange(serverPublic, prime))
        return kBrokenMessage;

    ZVPBigEndian exponent(length);
    if (NRandomBytes(exponent.data(), exponent.size()) < 0)
        return kNResultFail;
    ZVPBigEndian clientPublic;
    if (ZVPModExp(generator, exponent, prime, &clientPublic) < 0) {
        NLog(kTag, this, kNLogWarn, "modexp(B) error %d.", -1);
        return kNResultFail;
    }
    ZVPBigEndian shared;
    if (ZVPModExp(serverPublic, exponent, prime, &shared) < 0) {
        NLog(kTag, this, kNLogWarn, "modexp(k) error %d.", -1);
        return kNResultFail;
    }
    // Both exponentiations need the exponent, so it can be cleared only here.
    std::memset(exponent.data(), 0, exponent.size());
    // A is right-aligned in L bytes; K is left-aligned, its tail zero.
    ZVPBigEndian alignedA(length, 0);
    std::memcpy(alignedA.data() + (length - clientPublic.size()), clientPublic.data(), clientPublic.size());
    ZVPBigEndian alignedK(length, 0);
    // With a 128-byte prime and a 127-byte secret, the secret fills bytes 0 to 126 and byte 127
    // stays zero, whereas A of that size starts at byte 1. The digest covers all 128 bytes, so
    // another alignment would give another key.
    std::memcpy(alignedK.data(), shared.data(), shared.size());
    uint8_t key[16];
    NMD5::digest(alignedK.data(), alignedK.size(), key);
    std::memset(alignedK.data(), 0, alignedK.size());
    m_key = NData::dataWithBytes(key, sizeof key);
    m_cryptor = NAESCryptorECB::create(key, 128);
    std::memset(key, 0, sizeof key);
    if (!m_cryptor)
        return kNResultFail;

    NWriteByteBuffer block;
    const bool token = credentials != nullptr && credentials->m_authType == 9;
    std::string user;
    std::string password;
    if (credentials != nullptr && !token && credentials->m_userName)
        user = credentials->m_userName->stdString();
    if (credentials != nullptr && !token && credentials->m_password)
        password = credentials->m_password->stdString();
    // Two fields are written in every case: a token login leaves the user empty, and null
    // credentials leave both empty.
    appendField(&block, user.data(), user.size());
    if (token && credentials->m_token)
        appendField(&block, credentials->m_token->bytes(), credentials->m_token->length());
    else
        appendField(&block, password.data(), password.size());
    std::vector<uint8_t> plain(block.bytes(), block.bytes() + block.length());
    // 100 bytes get 28 more; the outer remainder turns 128 into 0 for a block that is already
    // full.
    const uint64_t padding = (kCredentialBlock - plain.size() % kCredentialBlock) % kCredentialBlock;
    if (padding > 0) {
        std::vector<uint8_t> random(padding);
        if (NRandomBytes(random.data(), random.size()) < 0)
            return kNResultFail;
        // Random filler avoids the repeating cipher blocks that ECB would produce from a run of
        // zeros.
        plain.insert(plain.end(), random.begin(), random.end());
    }
    std::vector<uint8_t> output(plain.size() + length);
    const bool encrypted = m_cryptor->encrypt(plain.data(), plain.size(), output.data()).ok();
    // Cleared before the result is checked, so a failed encryption leaves no plain block behind
    // either.
    std::memset(plain.data(), 0, plain.size());
    if (!encrypted)
        return kNResultFail;
    // A takes exactly the prime's length at the end, so the receiver can find where the encrypted
    // part stops.
    std::memcpy(output.data() + plain.size(), alignedA.data(), length);
    *out = NData::dataWithBytes(output.data(), output.size());
    return kNResultOK;
}
