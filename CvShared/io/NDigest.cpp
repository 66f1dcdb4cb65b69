/*
 * Computes digests in one call or piecewise, and derives keys from passwords, through OpenSSL's
 * EVP functions. Each digest object owns one EVP context from construction to destruction. NMD5 is
 * ready for new input right after final, while NSHA refuses updates after finish until reset,
 * which its m_usable flag enforces. The one-shot SHA functions run a temporary NSHA and return a
 * separate copy of its result.
 */
#include "CvShared/io/NDigest.h"

#include <climits>
#include <cstring>
#include <openssl/evp.h>

#include "CvShared/core/NData.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NString.h"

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
    // There is no result code: a failure shows only as 16 zero bytes.
    unsigned int size = 16;
    if (EVP_Digest(bytes, length, output, &size, EVP_md5(), nullptr) != 1)
        std::memset(output, 0, 16);
}

NSmartPtr<NString> NMD5::hexDigestOfString(const NString* string, int32_t upperCase)
{
    const char* text = string != nullptr ? string->UTF8String() : nullptr;
    // A null string hashes like an empty one. The length comes from strlen, so the text counts up
    // to its first zero byte.
    if (text == nullptr)
        text = "";
    uint8_t digestBytes[16];
    digest(text, std::strlen(text), digestBytes);
    const char* digits = upperCase != 0 ? "0123456789ABCDEF" : "0123456789abcdef";
    char hex[33];
    for (int i = 0; i < 16; ++i) {
        // The high half of the byte comes first: 0x3A gives 3, then A or a.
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
    // An unsupported size or a failed setup leaves the object unusable, and update and finish then
    // return kNResultFail.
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
    // 224 bits are 7 words, so the output must be 28 bytes. A wrong length is refused before the
    // context is touched, and finish can be called again with the right one.
    if (!m_usable || outputLength != size_t(digestWords()) * 4)
        return kNResultFail;
    unsigned int size = 0;
    // The context is spent until the next reset.
    m_usable = false;
    if (EVP_DigestFinal_ex(m_context, static_cast<unsigned char*>(output), &size) != 1)
        return kNResultFail;
    return kNResultOK;
}

int32_t NSHA::updateWithData(const NData* data)
{
    if (data == nullptr)
        return update(nullptr, 0);
    return update(data->bytes(), data->length());
}

NSmartPtr<NMutableData> NSHA::finalData()
{
    if (m_digest == nullptr)
        m_digest = NMutableData::data();
    // The length must be set first because finish checks it. The same data object is reused, so
    // another finalData after a reset overwrites what an earlier call returned; a caller that
    // needs both must copy.
    m_digest->setLength(uint64_t(digestWords()) * 4);
    if (finish(m_digest->mutableBytes(), m_digest->length()) != kNResultOK)
        return nullptr;
    return m_digest;
}

NSmartPtr<NData> NSHA::digestOfBytes(int32_t digestBits, const void* bytes, size_t length)
{
    // An unsupported size surfaces at the first update, even with no bytes to hash.
    NSHA sha(digestBits);
    if (sha.update(bytes, length) != kNResultOK)
        return nullptr;
    auto digest = sha.finalData();
    if (digest == nullptr)
        return nullptr;
    return NData::dataWithBytes(digest->bytes(), digest->length());
}

// Null data gives the digest of empty input, not null; the other two functions that take an NData
// do the same.
NSmartPtr<NData> NSHA::sha1OfData(const NData* data)
{
    return digestOfBytes(160, data != nullptr ? data->bytes() : nullptr, data != nullptr ? data->length() : 0);
}

NSmartPtr<NData> NSHA::sha224OfData(const NData* data)
{
    return digestOfBytes(224, data != nullptr ? data->bytes() : nullptr, data != nullptr ? data->length() : 0);
}

NSmartPtr<NData> NSHA::sha256OfData(const NData* data)
{
    return digestOfBytes(256, data != nullptr ? data->bytes() : nullptr, data != nullptr ? data->length() : 0);
}

NSmartPtr<NData> NSHA::sha256OfBytes(const void* bytes, size_t length)
{
    return digestOfBytes(256, bytes, length);
}

NSmartPtr<NMutableData> NPBKDF2HMACSHA256(
    const NData* password, const NData* salt, uint32_t iterations, uint32_t keyLength)
{
    // OpenSSL takes these values as int, so larger ones are refused before the casts below could
    // change them.
    if (password == nullptr || salt == nullptr || password->length() > INT_MAX || salt->length() > INT_MAX
        || iterations > INT_MAX || keyLength > INT_MAX)
        return nullptr;
    auto key = NMutableData::dataWithLength(keyLength);
    // Gives an empty password or salt a valid pointer; with length 0 the byte is not read.
    static const unsigned char kEmpty = 0;
    const char* passwordBytes = password->length() > 0 ? reinterpret_cast<const char*>(password->bytes())
                                                       : reinterpret_cast<const char*>(&kEmpty);
    const unsigned char* saltBytes = salt->length() > 0 ? salt->bytes() : &kEmpty;
    if (PKCS5_PBKDF2_HMAC(passwordBytes, int(password->length()), saltBytes, int(salt->length()), int(iterations),
            EVP_sha256(), int(keyLength), key->mutableBytes())
        != 1)
        return nullptr;
    return key;
}
