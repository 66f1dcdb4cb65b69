#include "rdp/core/crypto.h"

#include <cstring>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <vector>

#include "CvShared/core/NResult.h"

// ---- digests ----

NSmartPtr<NSHA> crypto_sha1_init()
{
    return NSHA::createSHA1();
}

bool crypto_sha1_update(NSHA* context, const void* data, size_t length)
{
    return context->update(data, length) == kNResultOK;
}

bool crypto_sha1_final(NSHA* context, uint8_t out[CRYPTO_SHA1_DIGEST_LENGTH])
{
    bool ok = context->finish(out, CRYPTO_SHA1_DIGEST_LENGTH) == kNResultOK;
    context->reset();
    return ok;
}

NSmartPtr<NSHA> crypto_sha256_init()
{
    return NSHA::createSHA256();
}

bool crypto_sha256_update(NSHA* context, const void* data, size_t length)
{
    return context->update(data, length) == kNResultOK;
}

bool crypto_sha256_final(NSHA* context, uint8_t out[CRYPTO_SHA256_DIGEST_LENGTH])
{
    bool ok = context->finish(out, CRYPTO_SHA256_DIGEST_LENGTH) == kNResultOK;
    context->reset();
    return ok;
}

NSmartPtr<NMD5> crypto_md5_init()
{
    auto context = nMake<NMD5>();
    context->init();
    return context;
}

void crypto_md5_update(NMD5* context, const void* data, size_t length)
{
    context->update(data, length);
}

void crypto_md5_final(NMD5* context, uint8_t out[CRYPTO_MD5_DIGEST_LENGTH])
{
    context->final(out);
    context->init();
}

NSmartPtr<CryptoMd4> crypto_md4_init()
{
    return nMake<CryptoMd4>();
}

void crypto_md4_update(CryptoMd4* context, const void* data, size_t length)
{
    context->update(data, length);
}

void crypto_md4_final(CryptoMd4* context, uint8_t out[CRYPTO_MD4_DIGEST_LENGTH])
{
    context->final(out);
}

// ---- RC4 ----

NSmartPtr<CryptoRc4> crypto_rc4_init(const uint8_t* key, size_t length)
{
    if (key == nullptr || length == 0 || length > 256)
        return nullptr;
    return nMake<CryptoRc4>(key, length);
}

void crypto_rc4(CryptoRc4* context, size_t length, const uint8_t* in, uint8_t* out)
{
    context->process(length, in, out);
}

// ---- Triple-DES ----

CryptoDes3::~CryptoDes3()
{
    // Freeing the context wipes the key schedule.
    EVP_CIPHER_CTX_free(m_context);
}

bool CryptoDes3::process(size_t length, const uint8_t* in, uint8_t* out, bool encrypt)
{
    if (encrypt != m_encrypt || length % 8 != 0 || length > size_t(INT32_MAX))
        return false;
    if (length == 0)
        return true;
    int written = 0;
    int ok = encrypt ? EVP_EncryptUpdate(m_context, out, &written, in, int(length))
                     : EVP_DecryptUpdate(m_context, out, &written, in, int(length));
    return ok == 1 && size_t(written) == length;
}

namespace {

NSmartPtr<CryptoDes3> des3Init(const uint8_t key[24], const uint8_t iv[8], bool encrypt)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr)
        return nullptr;
    int ok = encrypt ? EVP_EncryptInit_ex(context, EVP_des_ede3_cbc(), nullptr, key, iv)
                     : EVP_DecryptInit_ex(context, EVP_des_ede3_cbc(), nullptr, key, iv);
    if (ok != 1 || EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
        EVP_CIPHER_CTX_free(context);
        return nullptr;
    }
    return nMake<CryptoDes3>(context, encrypt);
}

} // namespace

NSmartPtr<CryptoDes3> crypto_des3_encrypt_init(const uint8_t key[24], const uint8_t iv[8])
{
    return des3Init(key, iv, true);
}

NSmartPtr<CryptoDes3> crypto_des3_decrypt_init(const uint8_t key[24], const uint8_t iv[8])
{
    return des3Init(key, iv, false);
}

bool crypto_des3_encrypt(CryptoDes3* context, size_t length, const uint8_t* in, uint8_t* out)
{
    return context->process(length, in, out, true);
}

bool crypto_des3_decrypt(CryptoDes3* context, size_t length, const uint8_t* in, uint8_t* out)
{
    return context->process(length, in, out, false);
}

// ---- HMAC ----

CryptoHmac::~CryptoHmac()
{
    // The provider wipes the key and the digest states as the context goes.
    EVP_MAC_CTX_free(m_context);
}

bool CryptoHmac::init(const char* digest, const void* key, size_t length)
{
    m_ready = false;
    if (key == nullptr && length != 0)
        return false;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_end(),
    };
    // OpenSSL refuses a null key pointer even for an empty key.
    static const uint8_t kEmpty = 0;
    const auto* bytes = length == 0 ? &kEmpty : static_cast<const uint8_t*>(key);
    if (EVP_MAC_init(m_context, bytes, length, params) != 1)
        return false;
    m_size = EVP_MAC_CTX_get_mac_size(m_context);
    m_ready = true;
    return true;
}

bool CryptoHmac::update(const void* data, size_t length)
{
    if (!m_ready)
        return false;
    return length == 0 || EVP_MAC_update(m_context, static_cast<const uint8_t*>(data), length) == 1;
}

bool CryptoHmac::final(uint8_t* out, size_t room)
{
    if (!m_ready || room < m_size)
        return false;
    size_t written = 0;
    bool ok = EVP_MAC_final(m_context, out, &written, room) == 1 && written == m_size;
    // The same key again, for the next message.
    m_ready = ok && EVP_MAC_init(m_context, nullptr, 0, nullptr) == 1;
    return ok;
}

NSmartPtr<CryptoHmac> crypto_hmac_new()
{
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    if (mac == nullptr)
        return nullptr;
    EVP_MAC_CTX* context = EVP_MAC_CTX_new(mac);
    if (context == nullptr)
        return nullptr;
    return nMake<CryptoHmac>(context);
}

bool crypto_hmac_sha1_init(CryptoHmac* context, const void* key, size_t length)
{
    return context->init(OSSL_DIGEST_NAME_SHA1, key, length);
}

bool crypto_hmac_md5_init(CryptoHmac* context, const void* key, size_t length)
{
    return context->init(OSSL_DIGEST_NAME_MD5, key, length);
}

bool crypto_hmac_update(CryptoHmac* context, const void* data, size_t length)
{
    return context->update(data, length);
}

bool crypto_hmac_final(CryptoHmac* context, uint8_t* out, size_t length)
{
    return context->final(out, length);
}

// ---- raw RSA ----

namespace {

// A big number from little-endian bytes; BN_lebin2bn reads them in place, so no reversed copy is left behind.
BIGNUM* fromLittleEndian(const uint8_t* bytes, size_t length, bool secret)
{
    BIGNUM* number = BN_secure_new();
    if (number == nullptr)
        return nullptr;
    if (secret)
        BN_set_flags(number, BN_FLG_CONSTTIME);
    if (BN_lebin2bn(bytes, int(length), number) == nullptr) {
        BN_clear_free(number);
        return nullptr;
    }
    return number;
}

int rsaCommon(const uint8_t* input, size_t length, size_t keyLength, const uint8_t* modulus, const uint8_t* exponent,
    size_t exponentLength, bool secret, uint8_t* output)
{
    if (input == nullptr || modulus == nullptr || exponent == nullptr || output == nullptr || keyLength == 0
        || length > keyLength || keyLength > 8192)
        return -1;
    BN_CTX* context = BN_CTX_secure_new();
    BIGNUM* base = fromLittleEndian(input, length, secret);
    BIGNUM* mod = fromLittleEndian(modulus, keyLength, false);
    BIGNUM* power = fromLittleEndian(exponent, exponentLength, secret);
    BIGNUM* result = BN_secure_new();
    int status = -1;
    if (context != nullptr && base != nullptr && mod != nullptr && power != nullptr && result != nullptr
        && !BN_is_zero(mod) && BN_mod_exp(result, base, power, mod, context) == 1
        && BN_bn2lebinpad(result, output, int(keyLength)) == int(keyLength))
        status = int(keyLength);
    BN_clear_free(result);
    BN_clear_free(power);
    BN_free(mod);
    BN_clear_free(base);
    BN_CTX_free(context);
    return status;
}

} // namespace

int crypto_rsa_public_encrypt(const uint8_t* input, size_t length, size_t keyLength, const uint8_t* modulus,
    const uint8_t* exponent, uint8_t* output)
{
    return rsaCommon(input, length, keyLength, modulus, exponent, 4, false, output);
}

int crypto_rsa_public_decrypt(const uint8_t* input, size_t length, size_t keyLength, const uint8_t* modulus,
    const uint8_t* exponent, uint8_t* output)
{
    return rsaCommon(input, length, keyLength, modulus, exponent, 4, false, output);
}

int crypto_rsa_private_encrypt(const uint8_t* input, size_t length, size_t keyLength, const uint8_t* modulus,
    const uint8_t* privateExponent, uint8_t* output)
{
    return rsaCommon(input, length, keyLength, modulus, privateExponent, keyLength, true, output);
}

int crypto_rsa_private_decrypt(const uint8_t* input, size_t length, size_t keyLength, const uint8_t* modulus,
    const uint8_t* privateExponent, uint8_t* output)
{
    return rsaCommon(input, length, keyLength, modulus, privateExponent, keyLength, true, output);
}

// ---- helpers ----

void crypto_reverse(uint8_t* data, size_t length)
{
    for (size_t i = 0, j = length; i + 1 < j; ++i, --j) {
        uint8_t byte = data[i];
        data[i] = data[j - 1];
        data[j - 1] = byte;
    }
}

bool crypto_nonce(uint8_t* out, size_t length)
{
    return length == 0 || (length <= size_t(INT32_MAX) && RAND_bytes(out, int(length)) == 1);
}

void crypto_cleanse(void* data, size_t length)
{
    if (data != nullptr && length != 0)
        OPENSSL_cleanse(data, length);
}
