// The AES cryptors over OpenSSL's EVP interface: one cipher context per direction.
#include <algorithm>
#include <climits>
#include <cstring>
#include <openssl/evp.h>

#include "CvShared/core/NLogger.h"
#include "CvShared/io/NAESCryptor.h"

namespace {

const EVP_CIPHER* aesCipher(bool chained, uint32_t keyBits)
{
    switch (keyBits) {
    case 128:
        return chained ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 192:
        return chained ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 256:
        return chained ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default:
        return nullptr;
    }
}

// The two EVP contexts and the update shared by both modes.
class AESContexts {
public:
    AESContexts()
        : m_encryption(EVP_CIPHER_CTX_new())
        , m_decryption(EVP_CIPHER_CTX_new())
    {
    }
    ~AESContexts()
    {
        EVP_CIPHER_CTX_free(m_encryption);
        EVP_CIPHER_CTX_free(m_decryption);
    }
    AESContexts(const AESContexts&) = delete;
    AESContexts& operator=(const AESContexts&) = delete;

    bool setUp(const char* tag, const EVP_CIPHER* cipher, const void* key, const uint8_t* iv)
    {
        static const uint8_t kZeroIV[16] = {};
        const auto* keyBytes = static_cast<const unsigned char*>(key);
        if (iv == nullptr)
            iv = kZeroIV;
        if (!initialise(m_encryption, cipher, keyBytes, iv, 1)) {
            NLog(tag, nullptr, kNLogDebug, "CCCryptorCreate() enc error %d.", kNResultFail);
            return false;
        }
        if (!initialise(m_decryption, cipher, keyBytes, iv, 0)) {
            NLog(tag, nullptr, kNLogDebug, "CCCryptorCreate() dec error %d.", kNResultFail);
            return false;
        }
        return true;
    }

    NResult update(const char* tag, bool encrypting, const void* input, size_t length, void* output)
    {
        EVP_CIPHER_CTX* context = encrypting ? m_encryption : m_decryption;
        bool& pending = encrypting ? m_encryptionIVPending : m_decryptionIVPending;
        int32_t status = kNResultOK;
        if (pending) {
            pending = false;
            if (EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, m_pendingIV, encrypting ? 1 : 0) != 1)
                status = kNResultFail;
        }
        if (status == kNResultOK)
            status = run(context, input, length, output == nullptr ? const_cast<void*>(input) : output);
        if (status != kNResultOK) {
            NLog(tag, nullptr, kNLogDebug,
                encrypting ? "CCCryptorUpdate() enc error %d." : "CCCryptorUpdate() dec error %d.", status);
        }
        return status;
    }

    // Restarting a chain costs a provider call; a direction restarts only when it is next used, so
    // that callers who reset before every packet in one direction pay once, not twice.
    bool resetIV(const uint8_t iv[16])
    {
        std::memcpy(m_pendingIV, iv, sizeof m_pendingIV);
        m_encryptionIVPending = true;
        m_decryptionIVPending = true;
        return m_encryption != nullptr && m_decryption != nullptr;
    }

private:
    static bool initialise(
        EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, const unsigned char* key, const uint8_t* iv, int encrypting)
    {
        return context != nullptr && cipher != nullptr && key != nullptr
            && EVP_CipherInit_ex(context, cipher, nullptr, key, iv, encrypting) == 1
            && EVP_CIPHER_CTX_set_padding(context, 0) == 1;
    }

    static int32_t run(EVP_CIPHER_CTX* context, const void* input, size_t length, void* output)
    {
        // A partial block would stay buffered inside the context and shift the chain.
        if (length % kNAESBlockSize != 0)
            return kNResultInvalidArguments;
        auto* in = static_cast<const unsigned char*>(input);
        auto* out = static_cast<unsigned char*>(output);
        while (length > 0) {
            int piece = int(std::min<size_t>(length, size_t(INT_MAX) & ~size_t(15)));
            int produced = 0;
            if (EVP_CipherUpdate(context, out, &produced, in, piece) != 1 || produced != piece)
                return kNResultFail;
            in += piece;
            out += piece;
            length -= size_t(piece);
        }
        return kNResultOK;
    }

    EVP_CIPHER_CTX* m_encryption;
    EVP_CIPHER_CTX* m_decryption;
    uint8_t m_pendingIV[16] = {};
    bool m_encryptionIVPending = false;
    bool m_decryptionIVPending = false;
};

class NAESCryptorCBCOpenSSL final : public NAESCryptorCBC {
    N_CLASS_NAME(NAESCryptorCBCOpenSSL)
public:
    N_QUERY_INTERFACE(NAESCryptorCBC)

    bool setUp(const void* key, uint32_t keyBits, const uint8_t* iv)
    {
        return m_contexts.setUp(kTag, aesCipher(true, keyBits), key, iv);
    }
    NResult encrypt(const void* input, size_t length, void* output) override
    {
        return m_contexts.update(kTag, true, input, length, output);
    }
    NResult decrypt(const void* input, size_t length, void* output) override
    {
        return m_contexts.update(kTag, false, input, length, output);
    }
    NResult resetIV(const uint8_t iv[16]) override { return m_contexts.resetIV(iv) ? kNResultOK : kNResultFail; }

private:
    static constexpr const char* kTag = "AESCryptorCBC";
    AESContexts m_contexts;
};

class NAESCryptorECBOpenSSL final : public NAESCryptorECB {
    N_CLASS_NAME(NAESCryptorECBOpenSSL)
public:
    N_QUERY_INTERFACE(NAESCryptorECB)

    bool setUp(const void* key, uint32_t keyBits)
    {
        return m_contexts.setUp(kTag, aesCipher(false, keyBits), key, nullptr);
    }
    NResult encrypt(const void* input, size_t length, void* output) override
    {
        return m_contexts.update(kTag, true, input, length, output);
    }
    NResult decrypt(const void* input, size_t length, void* output) override
    {
        return m_contexts.update(kTag, false, input, length, output);
    }

private:
    static constexpr const char* kTag = "AESCryptorECB";
    AESContexts m_contexts;
};

} // namespace

NSmartPtr<NAESCryptorCBC> NAESCryptorCBC::create(const void* key, uint32_t keyBits, const uint8_t* iv)
{
    auto cryptor = nMake<NAESCryptorCBCOpenSSL>();
    if (!cryptor->setUp(key, keyBits, iv))
        return nullptr;
    return cryptor;
}

NSmartPtr<NAESCryptorECB> NAESCryptorECB::create(const void* key, uint32_t keyBits)
{
    auto cryptor = nMake<NAESCryptorECBOpenSSL>();
    if (!cryptor->setUp(key, keyBits))
        return nullptr;
    return cryptor;
}
