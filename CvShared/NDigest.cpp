#include "CvShared/NDigest.h"

#include <cstring>
#include <openssl/evp.h>

#include "CvShared/NResult.h"
#include "CvShared/NString.h"

namespace {

const EVP_MD* shaAlgorithm(int32_t digestBits)
{
    switch (digestBits) {
    case 160:
        return EVP_sha1();
    case 224:
        return EVP_sha224();
    case 256:
        return EVP_sha256();
    default:
        return nullptr;
    }
}

} // namespace

NMD5::NMD5()
    : m_context(EVP_MD_CTX_new())
{
    init();
}

NMD5::~NMD5()
{
    EVP_MD_CTX_free(m_context);
}

void NMD5::digest(const void* bytes, size_t length, uint8_t output[16])
{
    unsigned int size = 16;
    if (EVP_Digest(bytes, length, output, &size, EVP_md5(), nullptr) != 1)
        std::memset(output, 0, 16);
}

NSmartPtr<NString> NMD5::hexDigestOfString(const NString* string, int32_t upperCase)
{
    const char* text = string != nullptr ? string->UTF8String() : nullptr;
    if (text == nullptr)
        text = "";
    uint8_t digestBytes[16];
    digest(text, std::strlen(text), digestBytes);
    const char* digits = upperCase != 0 ? "0123456789ABCDEF" : "0123456789abcdef";
    char hex[33];
    for (int i = 0; i < 16; ++i) {
        hex[2 * i] = digits[digestBytes[i] >> 4];
        hex[2 * i + 1] = digits[digestBytes[i] & 15];
    }
    hex[32] = 0;
    return NString::stringWithUTF8String(hex);
}

void NMD5::init()
{
    EVP_DigestInit_ex(m_context, EVP_md5(), nullptr);
}

void NMD5::update(const void* bytes, size_t length)
{
    EVP_DigestUpdate(m_context, bytes, length);
}

void NMD5::final(uint8_t output[16])
{
    unsigned int size = 16;
    if (EVP_DigestFinal_ex(m_context, output, &size) != 1)
        std::memset(output, 0, 16);
    init();
}

NSHA::NSHA(int32_t digestBits)
    : m_digestBits(digestBits)
    , m_context(EVP_MD_CTX_new())
{
    reset();
}

NSHA::~NSHA()
{
    EVP_MD_CTX_free(m_context);
}

void NSHA::reset()
{
    const EVP_MD* algorithm = shaAlgorithm(m_digestBits);
    m_usable = algorithm != nullptr && m_context != nullptr && EVP_DigestInit_ex(m_context, algorithm, nullptr) == 1;
}

int32_t NSHA::update(const void* bytes, size_t length)
{
    if (!m_usable || EVP_DigestUpdate(m_context, bytes, length) != 1)
        return kNResultFail;
    return kNResultOK;
}

int32_t NSHA::finish(void* output, size_t outputLength)
{
    if (!m_usable || outputLength != size_t(digestWords()) * 4)
        return kNResultFail;
    unsigned int size = 0;
    // The context is spent until the next reset.
    m_usable = false;
    if (EVP_DigestFinal_ex(m_context, static_cast<unsigned char*>(output), &size) != 1)
        return kNResultFail;
    return kNResultOK;
}
