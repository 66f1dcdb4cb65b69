#include "CvShared/sockets/openssl/NOpenSSLCertificate.h"

#include <cstring>
#include <memory>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "CvShared/sockets/openssl/NOpenSSLMemoryBIO.h"
#include "CvShared/text/NString.h"

namespace {

constexpr const char* kTag = "NOpenSSLCertificate";

using NOpenSSL::BIOPtr;
using NOpenSSL::memoryBIO;
using NOpenSSL::noPassphrase;

NSmartPtr<NData> memoryContents(BIO* bio)
{
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(bio, &bytes);
    if (length <= 0 || bytes == nullptr)
        return nullptr;
    return NData::dataWithBytes(bytes, uint64_t(length));
}

NSmartPtr<NString> nameText(X509_NAME* name)
{
    if (name == nullptr)
        return nullptr;
    BIOPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE) < 0)
        return nullptr;
    NSmartPtr<NData> bytes = memoryContents(bio.get());
    if (!bytes)
        return NString::emptyString();
    return NString::stringWithData(bytes, kNStringEncodingUTF8);
}

NSmartPtr<NString> asn1Text(const ASN1_STRING* value)
{
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0 || utf8 == nullptr)
        return nullptr;
    NSmartPtr<NString> text = NString::stringWithBytes(utf8, size_t(length), kNStringEncodingUTF8);
    OPENSSL_free(utf8);
    return text;
}

NSmartPtr<NString> commonName(X509_NAME* name)
{
    if (name == nullptr)
        return nullptr;
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0)
        return nullptr;
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
    return entry != nullptr ? asn1Text(X509_NAME_ENTRY_get_data(entry)) : nullptr;
}

} // namespace

NSmartPtr<NOpenSSLCertificate> NOpenSSLCertificate::certificateWithX509(x509_st* certificate)
{
    auto result = nMake<NOpenSSLCertificate>();
    result->reset(certificate, false);
    return result;
}

NSmartPtr<NOpenSSLCertificate> NOpenSSLCertificate::certificateAdoptingX509(x509_st* certificate)
{
    auto result = nMake<NOpenSSLCertificate>();
    result->reset(certificate, true);
    return result;
}

NSmartPtr<NOpenSSLCertificate> NOpenSSLCertificate::certificateWithPEMData(const NData* data)
{
    auto result = nMake<NOpenSSLCertificate>();
    if (result->loadPEM(data) != kNResultOK)
        return nullptr;
    return result;
}

NSmartPtr<NArray> NOpenSSLCertificate::certificatesWithPEMData(const NData* data)
{
    BIOPtr bio = memoryBIO(data);
    if (!bio)
        return nullptr;
    auto certificates = NMutableArray::array();
    while (X509* parsed = PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr)) {
        auto certificate = nMake<NOpenSSLCertificate>();
        certificate->reset(parsed, true);
        certificates->addObject(certificate);
    }
    ERR_clear_error();
    if (certificates->count() == 0)
        return nullptr;
    return certificates;
}

NOpenSSLCertificate::~NOpenSSLCertificate()
{
    reset(nullptr, false);
}

void NOpenSSLCertificate::reset(x509_st* certificate, bool owns)
{
    if (m_owns)
        X509_free(m_certificate);
    m_certificate = certificate;
    m_owns = owns;
}

int32_t NOpenSSLCertificate::loadPEM(const NData* data)
{
    BIOPtr bio = memoryBIO(data);
    X509* parsed = bio ? PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr) : nullptr;
    ERR_clear_error();
    if (parsed == nullptr)
        return kNResultFail;
    reset(parsed, true);
    return kNResultOK;
}

NSmartPtr<NData> NOpenSSLCertificate::publicKey() const
{
    if (m_certificate == nullptr)
        return nullptr;
    EVP_PKEY* key = X509_get_pubkey(m_certificate);
    if (key == nullptr) {
        NLog(kTag, this, kNLogDebug, "X509_get_pubkey() failed\n");
        ERR_clear_error();
        return nullptr;
    }
    NSmartPtr<NData> result;
    const int length = i2d_PublicKey(key, nullptr);
    if (length > 0) {
        auto bytes = NMutableData::dataWithLength(uint64_t(length));
        unsigned char* cursor = bytes->mutableBytes();
        if (i2d_PublicKey(key, &cursor) == length)
            result = bytes;
    }
    if (!result) {
        NLog(kTag, this, kNLogDebug, "crypto_cert_get_public_key: i2d_PublicKey() failed\n");
        ERR_clear_error();
    }
    EVP_PKEY_free(key);
    return result;
}

NSmartPtr<NString> NOpenSSLCertificate::subject() const
{
    return m_certificate != nullptr ? nameText(X509_get_subject_name(m_certificate)) : nullptr;
}

NSmartPtr<NString> NOpenSSLCertificate::issuer() const
{
    return m_certificate != nullptr ? nameText(X509_get_issuer_name(m_certificate)) : nullptr;
}

NSmartPtr<NString> NOpenSSLCertificate::subjectCommonName() const
{
    return m_certificate != nullptr ? commonName(X509_get_subject_name(m_certificate)) : nullptr;
}

NSmartPtr<NString> NOpenSSLCertificate::issuerCommonName() const
{
    return m_certificate != nullptr ? commonName(X509_get_issuer_name(m_certificate)) : nullptr;
}

NSmartPtr<NArray> NOpenSSLCertificate::subjectAltNames() const
{
    if (m_certificate == nullptr)
        return nullptr;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(m_certificate, NID_subject_alt_name, nullptr, nullptr));
    ERR_clear_error();
    if (names == nullptr)
        return nullptr;
    auto result = NMutableArray::array();
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type != GEN_DNS)
            continue;
        if (NSmartPtr<NString> text = asn1Text(name->d.dNSName))
            result->addObject(text);
    }
    GENERAL_NAMES_free(names);
    if (result->count() == 0)
        return nullptr;
    return result;
}

NSmartPtr<NData> NOpenSSLCertificate::digest() const
{
    if (m_certificate == nullptr)
        return nullptr;
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(m_certificate, EVP_sha1(), bytes, &length) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return NData::dataWithBytes(bytes, length);
}

NSmartPtr<NData> NOpenSSLCertificate::derData() const
{
    if (m_certificate == nullptr)
        return nullptr;
    BIOPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || i2d_X509_bio(bio.get(), m_certificate) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return memoryContents(bio.get());
}

// A wildcard stands for exactly one whole left-most label, letter case does not matter, a name
// never matches a longer host, and a numeric host matches only an IP address entry.
int32_t NOpenSSLCertificate::matchHostName(const NString* hostName) const
{
    NSmartPtr<NArray> dnsNames = subjectAltNames();
    const bool hasDNSNames = dnsNames && dnsNames->count() > 0;
    const int32_t mismatch = hasDNSNames ? kNResultTLSAltNameMismatch : kNResultTLSCommonNameMismatch;
    const char* host = hostName != nullptr ? hostName->UTF8String() : nullptr;
    if (m_certificate == nullptr || host == nullptr || *host == '\0')
        return mismatch;
    const int numeric = X509_check_ip_asc(m_certificate, host, 0);
    ERR_clear_error();
    if (numeric == 1)
        return kNResultOK;
    if (numeric != -2) // a numeric host that no IP entry holds
        return mismatch;
    unsigned int flags = X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS;
    if (hasDNSNames)
        flags |= X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;
    const int named = X509_check_host(m_certificate, host, strlen(host), flags, nullptr);
    ERR_clear_error();
    return named == 1 ? kNResultOK : mismatch;
}
