// DES (FIPS 46-3) with the key bits taken from each key byte least significant bit first, the
// order VNC authentication needs: standard DES with every key byte bit-reversed.
#pragma once

#include <cstdint>

inline constexpr int32_t kNDESEncrypt = 0;
inline constexpr int32_t kNDESDecrypt = 1;

// The key schedule: two packed subkey words per round, in the round order of its direction.
struct NDESContext {
    uint64_t m_schedule[32];
};

void NDESSetKey(NDESContext* context, const uint8_t key[8], int32_t direction);
// One block in the context's direction; input and output may be the same.
void NDESCryptBlock(const NDESContext* context, const uint8_t input[8], uint8_t output[8]);
void NDESUseKey(NDESContext* context, const uint64_t schedule[32]);
void NDESCopyKey(const NDESContext* context, uint64_t schedule[32]);
