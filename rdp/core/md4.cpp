// MD4 as RFC 1320 describes it; OpenSSL 3 has it only in the legacy provider.
#include <cstring>

#include "rdp/core/crypto.h"

namespace {

uint32_t rotate(uint32_t value, int bits)
{
    return value << bits | value >> (32 - bits);
}

uint32_t loadWord(const uint8_t* bytes)
{
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

} // namespace

CryptoMd4::~CryptoMd4()
{
    crypto_cleanse(m_state, sizeof m_state);
    crypto_cleanse(m_block, sizeof m_block);
}

void CryptoMd4::reset()
{
    m_state[0] = 0x67452301;
    m_state[1] = 0xEFCDAB89;
    m_state[2] = 0x98BADCFE;
    m_state[3] = 0x10325476;
    m_length = 0;
}

void CryptoMd4::transform(const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = loadWord(block + 4 * i);
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    auto f = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
    auto g = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
    auto h = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
    // Round 1: [abcd k s] a = (a + F(b,c,d) + X[k]) <<< s
    for (int k = 0; k < 16; k += 4) {
        a = rotate(a + f(b, c, d) + x[k], 3);
        d = rotate(d + f(a, b, c) + x[k + 1], 7);
        c = rotate(c + f(d, a, b) + x[k + 2], 11);
        b = rotate(b + f(c, d, a) + x[k + 3], 19);
    }
    // Round 2: a = (a + G(b,c,d) + X[k] + 5A827999) <<< s, columns of X
    for (int k = 0; k < 4; ++k) {
        a = rotate(a + g(b, c, d) + x[k] + 0x5A827999, 3);
        d = rotate(d + g(a, b, c) + x[k + 4] + 0x5A827999, 5);
        c = rotate(c + g(d, a, b) + x[k + 8] + 0x5A827999, 9);
        b = rotate(b + g(c, d, a) + x[k + 12] + 0x5A827999, 13);
    }
    // Round 3: a = (a + H(b,c,d) + X[k] + 6ED9EBA1) <<< s, in bit-reversed order of k
    static const int kOrder[4] = { 0, 2, 1, 3 };
    for (int k : kOrder) {
        a = rotate(a + h(b, c, d) + x[k] + 0x6ED9EBA1, 3);
        d = rotate(d + h(a, b, c) + x[k + 8] + 0x6ED9EBA1, 9);
        c = rotate(c + h(d, a, b) + x[k + 4] + 0x6ED9EBA1, 11);
        b = rotate(b + h(c, d, a) + x[k + 12] + 0x6ED9EBA1, 15);
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    crypto_cleanse(x, sizeof x);
}

void CryptoMd4::update(const void* data, size_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t used = size_t(m_length % 64);
    m_length += length;
    if (used != 0) {
        size_t fill = 64 - used;
        if (length < fill) {
            std::memcpy(m_block + used, bytes, length);
            return;
        }
        std::memcpy(m_block + used, bytes, fill);
        transform(m_block);
        bytes += fill;
        length -= fill;
    }
    for (; length >= 64; bytes += 64, length -= 64)
        transform(bytes);
    if (length != 0)
        std::memcpy(m_block, bytes, length);
}

void CryptoMd4::final(uint8_t out[CRYPTO_MD4_DIGEST_LENGTH])
{
    uint64_t bits = m_length * 8;
    static const uint8_t kPadding[64] = { 0x80 };
    size_t used = size_t(m_length % 64);
    update(kPadding, used < 56 ? 56 - used : 120 - used);
    uint8_t lengthBytes[8];
    std::memcpy(lengthBytes, &bits, 8);
    update(lengthBytes, 8);
    std::memcpy(out, m_state, CRYPTO_MD4_DIGEST_LENGTH);
    reset();
}

void CryptoMd4::digest(const void* data, size_t length, uint8_t out[CRYPTO_MD4_DIGEST_LENGTH])
{
    CryptoMd4 context;
    context.update(data, length);
    context.final(out);
}
