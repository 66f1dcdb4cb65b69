// RC4; OpenSSL 3 has it only in the legacy provider. The state is kept in 32-bit cells: byte cells make the
// compiler merge partial registers on every swap.
#include <cstring>

#include "rdp/core/crypto.h"

CryptoRc4::CryptoRc4(const uint8_t* key, size_t length)
{
    for (uint32_t i = 0; i < 256; ++i)
        m_state[i] = i;
    uint32_t j = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        j = (j + m_state[i] + key[i % length]) & 0xFF;
        uint32_t swap = m_state[i];
        m_state[i] = m_state[j];
        m_state[j] = swap;
    }
}

CryptoRc4::~CryptoRc4()
{
    crypto_cleanse(m_state, sizeof m_state);
    crypto_cleanse(&m_i, sizeof m_i);
    crypto_cleanse(&m_j, sizeof m_j);
}

void CryptoRc4::process(size_t length, const uint8_t* in, uint8_t* out)
{
    uint32_t* state = m_state;
    uint32_t i = m_i, j = m_j;
    auto next = [&]() -> uint64_t {
        i = (i + 1) & 0xFF;
        uint32_t a = state[i];
        j = (j + a) & 0xFF;
        uint32_t b = state[j];
        state[i] = b;
        state[j] = a;
        return state[(a + b) & 0xFF];
    };
    size_t k = 0;
    // Eight key-stream bytes make one word, applied with one load and one store.
    for (; length - k >= 8; k += 8) {
        uint64_t stream = next();
        stream |= next() << 8;
        stream |= next() << 16;
        stream |= next() << 24;
        stream |= next() << 32;
        stream |= next() << 40;
        stream |= next() << 48;
        stream |= next() << 56;
        uint64_t word;
        std::memcpy(&word, in + k, 8);
        word ^= stream;
        std::memcpy(out + k, &word, 8);
    }
    for (; k < length; ++k)
        out[k] = uint8_t(in[k] ^ next());
    m_i = i;
    m_j = j;
}
