// Modular exponentiation of big-endian numbers, for the Diffie-Hellman login.
#pragma once

#include <cstdint>
#include <vector>

using ZVPBigEndian = std::vector<uint8_t>;

// result = base ^ exponent mod modulus, as minimal big-endian bytes (empty for zero). The exponent is
// treated as a secret: the computation does not depend on its bits. 0, or -1 on failure.
int32_t ZVPModExp(const ZVPBigEndian& base, const ZVPBigEndian& exponent, const ZVPBigEndian& modulus,
    ZVPBigEndian* result);

// Whether 2 <= value <= modulus - 2.
bool ZVPIsInOpenRange(const ZVPBigEndian& value, const ZVPBigEndian& modulus);
