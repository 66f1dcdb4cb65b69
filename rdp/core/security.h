// Standard RDP security: session keys from the client and server randoms, RC4 at 40, 56 and 128 bits with the
// key update every 4096 packets and the plain or salted MAC, and FIPS 3DES with HMAC-SHA-1, both directions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CvShared/core/NObject.h"
#include "rdp/core/crypto.h"

// Encryption methods of the security data blocks.
inline constexpr uint32_t ENCRYPTION_METHOD_NONE = 0x00;
inline constexpr uint32_t ENCRYPTION_METHOD_40BIT = 0x01;
inline constexpr uint32_t ENCRYPTION_METHOD_128BIT = 0x02;
inline constexpr uint32_t ENCRYPTION_METHOD_56BIT = 0x08;
inline constexpr uint32_t ENCRYPTION_METHOD_FIPS = 0x10;

// Security header flags.
inline constexpr uint16_t SEC_EXCHANGE_PKT = 0x0001;
inline constexpr uint16_t SEC_TRANSPORT_REQ = 0x0002;
inline constexpr uint16_t SEC_TRANSPORT_RSP = 0x0004;
inline constexpr uint16_t SEC_ENCRYPT = 0x0008;
inline constexpr uint16_t SEC_RESET_SEQNO = 0x0010;
inline constexpr uint16_t SEC_IGNORE_SEQNO = 0x0020;
inline constexpr uint16_t SEC_INFO_PKT = 0x0040;
inline constexpr uint16_t SEC_LICENSE_PKT = 0x0080;
inline constexpr uint16_t SEC_LICENSE_ENCRYPT_CS = 0x0200;
inline constexpr uint16_t SEC_REDIRECTION_PKT = 0x0400;
inline constexpr uint16_t SEC_SECURE_CHECKSUM = 0x0800;
inline constexpr uint16_t SEC_AUTODETECT_REQ = 0x1000;
inline constexpr uint16_t SEC_AUTODETECT_RSP = 0x2000;
inline constexpr uint16_t SEC_HEARTBEAT = 0x4000;

inline constexpr uint8_t kFipsIv[8] = { 0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF };

// The keys of one standard-security connection, derived once from the randoms.
class RdpSecurity : public NObject {
    N_CLASS_NAME(RdpSecurity)
public:
    N_QUERY_INTERFACE(NObject)

    RdpSecurity() = default;

    uint32_t method = ENCRYPTION_METHOD_NONE;
    bool saltedChecksum = false;
    size_t rc4KeyLength = 0; // 8 for 40 and 56 bits, 16 for 128
    uint8_t macKey[16] = {};
    uint8_t encryptKey[16] = {}; // current keys
    uint8_t decryptKey[16] = {};
    uint8_t encryptKeyInitial[16] = {};
    uint8_t decryptKeyInitial[16] = {};
    uint8_t fipsEncryptKey[24] = {};
    uint8_t fipsDecryptKey[24] = {};
    uint8_t fipsSignKey[20] = {};
    NSmartPtr<CryptoRc4> rc4Encrypt;
    NSmartPtr<CryptoRc4> rc4Decrypt;
    NSmartPtr<CryptoDes3> fipsEncrypt;
    NSmartPtr<CryptoDes3> fipsDecrypt;
    NSmartPtr<CryptoHmac> fipsHmac;
    uint32_t encryptUseCount = 0; // packets since the last key update
    uint32_t decryptUseCount = 0;
    uint32_t encryptCount = 0; // packets in all, for the salted MAC and FIPS
    uint32_t decryptCount = 0;

protected:
    ~RdpSecurity() override;
};

// Derives every key of the method from the two 32-byte randoms and sets up the ciphers; null on failure.
NSmartPtr<RdpSecurity> security_establish_keys(
    uint32_t method, bool saltedChecksum, const uint8_t clientRandom[32], const uint8_t serverRandom[32]);
// The salted hash of the key derivation: MD5(secret + SHA1(input + secret + random1 + random2)).
void security_salted_hash(const uint8_t* secret, size_t secretLength, const uint8_t* input, size_t inputLength,
    const uint8_t* random1, const uint8_t* random2, uint8_t out[16]);
// The 8-byte MAC of data under the connection's MAC key (salted with the packet count when asked).
void security_mac_signature(
    RdpSecurity* security, const uint8_t* data, size_t length, bool salted, uint32_t count, uint8_t out[8]);
// Encrypts data in place (RC4), updating the key when due. FIPS data goes through security_fips_encrypt.
bool security_encrypt(RdpSecurity* security, uint8_t* data, size_t length);
bool security_decrypt(RdpSecurity* security, uint8_t* data, size_t length);
// The 3DES key of a FIPS session from a SHA-1 digest of the session keys.
void security_fips_expand_key(const uint8_t digest[20], uint8_t out[24]);
// FIPS: data of length bytes padded to whole blocks (room must hold length + 8); the pad count goes to padding.
bool security_fips_encrypt(RdpSecurity* security, uint8_t* data, size_t length, uint8_t* padding);
bool security_fips_decrypt(RdpSecurity* security, uint8_t* data, size_t length);
void security_fips_signature(RdpSecurity* security, const uint8_t* data, size_t length, uint32_t count, uint8_t out[8]);
// The RC4 key update of MS-RDPBCGR 5.3.7.1 on one direction's key.
bool security_update_key(const uint8_t* initialKey, uint8_t* currentKey, size_t keyLength, uint32_t method);

// A security header and body around an outgoing payload: the whole header and encrypted body written at s's
// position (which must have room for payload + 24). Without keys the flags alone are written.
bool security_wrap(
    RdpSecurity* security, uint16_t flags, const uint8_t* payload, size_t length, std::vector<uint8_t>& out);
// Reads the security header of an incoming PDU body: flags, and the body decrypted and checked in place. False
// for a short header or a MAC that does not match.
bool security_unwrap(
    RdpSecurity* security, uint8_t* data, size_t length, uint16_t* flags, size_t* bodyOffset, size_t* bodyLength);
