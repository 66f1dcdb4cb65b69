// The answers of the two security types with user name and password that the RFB community
// description gives: Diffie-Hellman (30) and MS-Logon II (113). Both agree on a key with the server's
// Diffie-Hellman numbers and send the credentials encrypted with it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The server's numbers of type 30 are at most this long (bytes).
inline constexpr uint32_t kRFBDHMaxKeyLength = 1024;

// Type 30: AES-128-ECB, keyed by the MD5 of the shared secret, over the 64-byte user name and 64-byte
// password fields (each NUL-terminated, the rest random), followed by the client's public key of the
// prime's length. The private key is random when empty. 0, or -1 for numbers that are no key exchange
// or credentials that do not fit.
int32_t RFBDHResponse(uint16_t generator, const std::vector<uint8_t>& prime, const std::vector<uint8_t>& serverKey,
    std::string_view userName, std::string_view password, std::vector<uint8_t> privateKey, std::vector<uint8_t>* out);

// Type 113: the client's public key (8 bytes), then the 256-byte user name and 64-byte password fields
// (NUL-terminated, zero-filled), each DES-CBC encrypted with the 8-byte shared secret as key and IV. The
// private key is random when 0. 0, or -1 as above.
int32_t RFBMSLogon2Response(uint64_t generator, uint64_t modulus, uint64_t serverKey, std::string_view userName,
    std::string_view password, uint64_t privateKey, std::vector<uint8_t>* out);
