// The crypto operations of standard security, licensing, certificates and NTLM: short named operations over
// OpenSSL 3 (EVP only) and our own MD4 and RC4, which OpenSSL keeps in its legacy provider. Contexts are objects
// the caller holds; the final operations leave them to the caller, ready for a new message. Key schedules, cipher
// and MAC states and key copies are wiped before their memory is freed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/io/NDigest.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_mac_ctx_st EVP_MAC_CTX;

inline constexpr size_t CRYPTO_SHA1_DIGEST_LENGTH = 20;
inline constexpr size_t CRYPTO_SHA256_DIGEST_LENGTH = 32;
inline constexpr size_t CRYPTO_MD5_DIGEST_LENGTH = 16;
inline constexpr size_t CRYPTO_MD4_DIGEST_LENGTH = 16;

// ---- digests ----

// The SHA operations fail only when OpenSSL does.
NSmartPtr<NSHA> crypto_sha1_init();
bool crypto_sha1_update(NSHA* context, const void* data, size_t length);
bool crypto_sha1_final(NSHA* context, uint8_t out[CRYPTO_SHA1_DIGEST_LENGTH]);

NSmartPtr<NSHA> crypto_sha256_init();
bool crypto_sha256_update(NSHA* context, const void* data, size_t length);
bool crypto_sha256_final(NSHA* context, uint8_t out[CRYPTO_SHA256_DIGEST_LENGTH]);

NSmartPtr<NMD5> crypto_md5_init();
void crypto_md5_update(NMD5* context, const void* data, size_t length);
void crypto_md5_final(NMD5* context, uint8_t out[CRYPTO_MD5_DIGEST_LENGTH]);

// MD4 (RFC 1320), for NT password hashes.
class CryptoMd4 : public NObject {
    N_CLASS_NAME(CryptoMd4)
public:
    N_QUERY_INTERFACE(NObject)

    CryptoMd4() { reset(); }
    ~CryptoMd4() override;

    static void digest(const void* data, size_t length, uint8_t out[CRYPTO_MD4_DIGEST_LENGTH]);

    void reset();
    void update(const void* data, size_t length);
    // Writes the digest and starts a new one.
    void final(uint8_t out[CRYPTO_MD4_DIGEST_LENGTH]);

private:
    void transform(const uint8_t block[64]);

    uint32_t m_state[4];
    uint64_t m_length;
    uint8_t m_block[64];
};

NSmartPtr<CryptoMd4> crypto_md4_init();
void crypto_md4_update(CryptoMd4* context, const void* data, size_t length);
void crypto_md4_final(CryptoMd4* context, uint8_t out[CRYPTO_MD4_DIGEST_LENGTH]);

// ---- RC4 ----

// The RC4 key schedule; its state carries on from call to call.
class CryptoRc4 : public NObject {
    N_CLASS_NAME(CryptoRc4)
public:
    N_QUERY_INTERFACE(NObject)

    // A key of 1 to 256 bytes.
    CryptoRc4(const uint8_t* key, size_t length);
    ~CryptoRc4() override;

    void process(size_t length, const uint8_t* in, uint8_t* out);

private:
    uint32_t m_state[256];
    uint32_t m_i = 0;
    uint32_t m_j = 0;
};

// Null for an empty key or one longer than 256 bytes.
NSmartPtr<CryptoRc4> crypto_rc4_init(const uint8_t* key, size_t length);
// in and out may be the same buffer.
void crypto_rc4(CryptoRc4* context, size_t length, const uint8_t* in, uint8_t* out);

// ---- Triple-DES ----

// Three-key DES-EDE in CBC mode without padding; the chaining state carries on from call to call.
class CryptoDes3 : public NObject {
    N_CLASS_NAME(CryptoDes3)
public:
    N_QUERY_INTERFACE(NObject)

    CryptoDes3(EVP_CIPHER_CTX* context, bool encrypt)
        : m_context(context)
        , m_encrypt(encrypt)
    {
    }
    ~CryptoDes3() override;

    // Whole 8-byte blocks only: any other length fails and nothing is written.
    bool process(size_t length, const uint8_t* in, uint8_t* out, bool encrypt);

private:
    EVP_CIPHER_CTX* m_context;
    bool m_encrypt;
};

// A 24-byte key and an 8-byte IV; null when the cipher cannot be set up.
NSmartPtr<CryptoDes3> crypto_des3_encrypt_init(const uint8_t key[24], const uint8_t iv[8]);
NSmartPtr<CryptoDes3> crypto_des3_decrypt_init(const uint8_t key[24], const uint8_t iv[8]);
// False for a length that is not a multiple of 8, or a context of the other direction.
bool crypto_des3_encrypt(CryptoDes3* context, size_t length, const uint8_t* in, uint8_t* out);
bool crypto_des3_decrypt(CryptoDes3* context, size_t length, const uint8_t* in, uint8_t* out);

// ---- HMAC ----

class CryptoHmac : public NObject {
    N_CLASS_NAME(CryptoHmac)
public:
    N_QUERY_INTERFACE(NObject)

    explicit CryptoHmac(EVP_MAC_CTX* context)
        : m_context(context)
    {
    }
    ~CryptoHmac() override;

    bool init(const char* digest, const void* key, size_t length);
    bool update(const void* data, size_t length);
    // Writes the MAC (size() bytes, which room must hold) and starts a new message under the same key.
    bool final(uint8_t* out, size_t room);
    size_t size() const { return m_size; }

private:
    EVP_MAC_CTX* m_context;
    size_t m_size = 0;
    bool m_ready = false;
};

// Null when OpenSSL has no HMAC.
NSmartPtr<CryptoHmac> crypto_hmac_new();
bool crypto_hmac_sha1_init(CryptoHmac* context, const void* key, size_t length);
bool crypto_hmac_md5_init(CryptoHmac* context, const void* key, size_t length);
bool crypto_hmac_update(CryptoHmac* context, const void* data, size_t length);
// length is the room at out: at least the MAC's size (20 for SHA-1, 16 for MD5).
bool crypto_hmac_final(CryptoHmac* context, uint8_t* out, size_t length);

// ---- raw RSA ----

// out = in ^ exponent mod modulus with no padding scheme. Every value is little-endian, as RDP stores them: the
// input of length bytes, the modulus of keyLength bytes, the exponent of 4 bytes (public) or keyLength bytes
// (private). out receives keyLength bytes, zero-filled above the result. Returns keyLength, or -1 for an empty or
// zero modulus, an input longer than the modulus, or a failure of the library.
int crypto_rsa_public_encrypt(const uint8_t* input, size_t length, size_t keyLength, const uint8_t* modulus,
    const uint8_t* exponent, uint8_t* output);
int crypto_rsa_public_decrypt(const uint8_t* input, size_t length, size_t keyLength, const uint8_t* modulus,
    const uint8_t* exponent, uint8_t* output);
int crypto_rsa_private_encrypt(const uint8_t* input, size_t length, size_t keyLength, const uint8_t* modulus,
    const uint8_t* privateExponent, uint8_t* output);
int crypto_rsa_private_decrypt(const uint8_t* input, size_t length, size_t keyLength, const uint8_t* modulus,
    const uint8_t* privateExponent, uint8_t* output);

// ---- helpers ----

void crypto_reverse(uint8_t* data, size_t length);
// Cryptographically strong random bytes.
bool crypto_nonce(uint8_t* out, size_t length);
// Wipes memory so that the compiler cannot leave it out.
void crypto_cleanse(void* data, size_t length);
