#include "vnc/RFBSecurity.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <openssl/bn.h>

#include "CvShared/core/NData.h"
#include "CvShared/io/NAESCryptor.h"
#include "CvShared/io/NDES.h"
#include "CvShared/io/NDigest.h"

namespace {

struct BNFree {
    void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
struct BNContextFree {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
using BN = std::unique_ptr<BIGNUM, BNFree>;

BN number(const std::vector<uint8_t>& bytes)
{
    return BN(BN_bin2bn(bytes.data(), int(bytes.size()), nullptr));
}

// base ^ exponent mod modulus, left-padded to length bytes; false on failure.
bool modExp(
    const BIGNUM* base, const BIGNUM* exponent, const BIGNUM* modulus, size_t length, uint8_t* out, BN_CTX* context)
{
    BN result(BN_new());
    return result && BN_mod_exp_mont_consttime(result.get(), base, exponent, modulus, context, nullptr) == 1
        && BN_bn2binpad(result.get(), out, int(length)) == int(length);
}

uint64_t mulMod(uint64_t a, uint64_t b, uint64_t m)
{
    return uint64_t((unsigned __int128)a * b % m);
}

uint64_t powMod(uint64_t base, uint64_t exponent, uint64_t m)
{
    uint64_t result = 1 % m;
    base %= m;
    while (exponent > 0) {
        if (exponent & 1)
            result = mulMod(result, base, m);
        base = mulMod(base, base, m);
        exponent >>= 1;
    }
    return result;
}

uint8_t reversed(uint8_t byte)
{
    uint8_t out = 0;
    for (int i = 0; i < 8; ++i)
        out = uint8_t(out | (((byte >> i) & 1) << (7 - i)));
    return out;
}

// Standard DES (the key bytes as they are) in CBC mode over whole blocks.
void desCBC(const uint8_t key[8], uint8_t* bytes, size_t length)
{
    // The foundation's DES takes its key bytes least significant bit first.
    uint8_t flipped[8];
    for (int i = 0; i < 8; ++i)
        flipped[i] = reversed(key[i]);
    NDESContext context;
    NDESSetKey(&context, flipped, kNDESEncrypt);
    uint8_t chain[8];
    std::memcpy(chain, key, 8);
    for (size_t at = 0; at + 8 <= length; at += 8) {
        for (int i = 0; i < 8; ++i)
            bytes[at + i] ^= chain[i];
        NDESCryptBlock(&context, bytes + at, bytes + at);
        std::memcpy(chain, bytes + at, 8);
    }
    std::memset(&context, 0, sizeof context);
    std::memset(flipped, 0, sizeof flipped);
}

void put64(uint8_t* out, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out[i] = uint8_t(value >> (56 - 8 * i));
}

} // namespace

int32_t RFBDHResponse(uint16_t generator, const std::vector<uint8_t>& prime, const std::vector<uint8_t>& serverKey,
    std::string_view userName, std::string_view password, std::vector<uint8_t> privateKey, std::vector<uint8_t>* out)
{
    const size_t length = prime.size();
    if (length == 0 || length > kRFBDHMaxKeyLength || serverKey.size() != length || generator < 2
        || userName.size() > 63 || password.size() > 63 || userName.find('\0') != std::string_view::npos
        || password.find('\0') != std::string_view::npos)
        return -1;
    std::unique_ptr<BN_CTX, BNContextFree> context(BN_CTX_new());
    BN p = number(prime);
    BN peer = number(serverKey);
    BN g(BN_new());
    if (!context || !p || !peer || !g || BN_set_word(g.get(), generator) != 1)
        return -1;
    // A key of 1 or p - 1 (or outside the group) would give a secret anyone knows.
    BN limit(BN_dup(p.get()));
    if (!limit || BN_sub_word(limit.get(), 1) != 1 || BN_is_odd(p.get()) == 0 || BN_cmp(peer.get(), BN_value_one()) <= 0
        || BN_cmp(peer.get(), limit.get()) >= 0 || BN_cmp(g.get(), limit.get()) >= 0)
        return -1;
    if (privateKey.empty()) {
        privateKey.resize(length);
        if (NRandomBytes(privateKey.data(), privateKey.size()) < 0)
            return -1;
    }
    BN secretExponent = number(privateKey);
    std::fill(privateKey.begin(), privateKey.end(), 0);
    std::vector<uint8_t> publicKey(length);
    std::vector<uint8_t> shared(length);
    if (!secretExponent || !modExp(g.get(), secretExponent.get(), p.get(), length, publicKey.data(), context.get())
        || !modExp(peer.get(), secretExponent.get(), p.get(), length, shared.data(), context.get()))
        return -1;
    uint8_t key[16];
    NMD5::digest(shared.data(), shared.size(), key);
    std::fill(shared.begin(), shared.end(), 0);
    uint8_t block[128];
    if (NRandomBytes(block, sizeof block) < 0)
        return -1;
    std::memcpy(block, userName.data(), userName.size());
    block[userName.size()] = 0;
    std::memcpy(block + 64, password.data(), password.size());
    block[64 + password.size()] = 0;
    NSmartPtr<NAESCryptorECB> aes = NAESCryptorECB::create(key, 128);
    std::memset(key, 0, sizeof key);
    uint8_t encrypted[128];
    const bool done = aes && aes->encrypt(block, sizeof block, encrypted).ok();
    std::memset(block, 0, sizeof block);
    if (!done)
        return -1;
    out->assign(encrypted, encrypted + sizeof encrypted);
    out->insert(out->end(), publicKey.begin(), publicKey.end());
    return 0;
}

int32_t RFBMSLogon2Response(uint64_t generator, uint64_t modulus, uint64_t serverKey, std::string_view userName,
    std::string_view password, uint64_t privateKey, std::vector<uint8_t>* out)
{
    if (modulus < 5 || generator < 2 || generator >= modulus - 1 || serverKey < 2 || serverKey >= modulus - 1
        || userName.size() > 255 || password.size() > 63)
        return -1;
    if (privateKey == 0 && NRandomBytes(&privateKey, sizeof privateKey) < 0)
        return -1;
    const uint64_t publicKey = powMod(generator, privateKey, modulus);
    uint8_t key[8];
    put64(key, powMod(serverKey, privateKey, modulus));
    privateKey = 0;
    std::vector<uint8_t> message(8 + 256 + 64, 0);
    put64(message.data(), publicKey);
    std::memcpy(message.data() + 8, userName.data(), userName.size());
    std::memcpy(message.data() + 8 + 256, password.data(), password.size());
    desCBC(key, message.data() + 8, 256);
    desCBC(key, message.data() + 8 + 256, 64);
    std::memset(key, 0, sizeof key);
    *out = std::move(message);
    return 0;
}
