// Message digests (MD5, SHA-1, SHA-224, SHA-256) and PBKDF2-HMAC-SHA-256, computed by OpenSSL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CvShared/core/NObject.h"

class NData;
class NMutableData;
class NString;
typedef struct evp_md_ctx_st EVP_MD_CTX;

// An MD5 context; the system itself uses the one-shot operations.
class NMD5 : public NObject {
    N_CLASS_NAME(NMD5)
public:
    N_QUERY_INTERFACE(NObject)

    NMD5();
    ~NMD5() override;

    static void digest(const void* bytes, size_t length, uint8_t output[16]);
    // 32 hexadecimal digits of the MD5 of the string's UTF-8 bytes.
    static NSmartPtr<NString> hexDigestOfString(const NString* string, int32_t upperCase);

    void init();
    void update(const void* bytes, size_t length);
    // Writes 16 bytes and clears the context; init starts a new digest.
    void final(uint8_t output[16]);

private:
    EVP_MD_CTX* m_context;
};

// A SHA-1, SHA-224 or SHA-256 context; any other size gives a context that cannot hash.
class NSHA : public NObject {
    N_CLASS_NAME(NSHA)
public:
    N_QUERY_INTERFACE(NObject)

    explicit NSHA(int32_t digestBits);
    ~NSHA() override;

    static NSmartPtr<NSHA> createSHA1() { return nMake<NSHA>(160); }
    static NSmartPtr<NSHA> createSHA224() { return nMake<NSHA>(224); }
    static NSmartPtr<NSHA> createSHA256() { return nMake<NSHA>(256); }

    // One-shot digests; null for an unsupported size.
    static NSmartPtr<NData> digestOfBytes(int32_t digestBits, const void* bytes, size_t length);
    static NSmartPtr<NData> sha1OfData(const NData* data);
    static NSmartPtr<NData> sha224OfData(const NData* data);
    static NSmartPtr<NData> sha256OfData(const NData* data);
    static NSmartPtr<NData> sha256OfBytes(const void* bytes, size_t length);

    void reset();
    int32_t update(const void* bytes, size_t length);
    int32_t updateWithData(const NData* data);
    // Writes the digest; the output length must be the digest's size. Needs reset for a new digest.
    int32_t finish(void* output, size_t outputLength);
    // finish into the context's own digest data, which is returned; null on failure.
    NSmartPtr<NMutableData> finalData();

    int32_t digestBits() const { return m_digestBits; }
    int32_t digestWords() const { return m_digestBits / 32; }

private:
    int32_t m_digestBits;
    EVP_MD_CTX* m_context;
    bool m_usable = false;
    NSmartPtr<NMutableData> m_digest;
};

// PBKDF2 (RFC 8018) with HMAC-SHA-256; a new data of keyLength bytes, or null on failure.
NSmartPtr<NMutableData> NPBKDF2HMACSHA256(
    const NData* password, const NData* salt, uint32_t iterations, uint32_t keyLength);
