#include "app/dispatcher/window/ZVCertificateDetails.h"

#include <climits>
#include <memory>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

struct BIOFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using BIOPtr = std::unique_ptr<BIO, BIOFree>;

std::string drained(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 && data != nullptr ? std::string(data, static_cast<size_t>(length)) : std::string();
}

std::string nameText(const X509_NAME* name)
{
    BIOPtr bio(BIO_new(BIO_s_mem()));
    if (bio == nullptr || name == nullptr)
        return {};
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    return drained(bio.get());
}

std::string timeText(const ASN1_TIME* time)
{
    BIOPtr bio(BIO_new(BIO_s_mem()));
    if (bio == nullptr || time == nullptr)
        return {};
    ASN1_TIME_print(bio.get(), time);
    return drained(bio.get());
}

std::string serialText(const ASN1_INTEGER* serial)
{
    BIGNUM* number = serial != nullptr ? ASN1_INTEGER_to_BN(serial, nullptr) : nullptr;
    if (number == nullptr)
        return {};
    char* hex = BN_bn2hex(number);
    std::string text = hex != nullptr ? hex : "";
    OPENSSL_free(hex);
    BN_free(number);
    return text;
}

std::string hexPairs(const unsigned char* bytes, unsigned length)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        if (i > 0)
            text += ':';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::string asn1Text(const ASN1_STRING* value)
{
    if (value == nullptr || ASN1_STRING_length(value) <= 0)
        return {};
    return std::string(
        reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), static_cast<size_t>(ASN1_STRING_length(value)));
}

std::string addressText(const ASN1_OCTET_STRING* address)
{
    const int length = address != nullptr ? ASN1_STRING_length(address) : 0;
    const unsigned char* bytes = address != nullptr ? ASN1_STRING_get0_data(address) : nullptr;
    if (length == 4)
        return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "."
            + std::to_string(bytes[3]);
    if (length == 16) {
        static const char kDigits[] = "0123456789ABCDEF";
        std::string text;
        for (int i = 0; i < 16; i += 2) {
            if (i > 0)
                text += ':';
            for (int j = i; j < i + 2; ++j) {
                text += kDigits[bytes[j] >> 4];
                text += kDigits[bytes[j] & 15];
            }
        }
        return text;
    }
    return "?";
}

std::vector<std::string> alternativeNames(X509* certificate)
{
    std::vector<std::string> names;
    auto* general = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (general == nullptr)
        return names;
    for (int i = 0; i < sk_GENERAL_NAME_num(general); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(general, i);
        switch (name->type) {
        case GEN_DNS:
            names.push_back("DNS:" + asn1Text(name->d.dNSName));
            break;
        case GEN_IPADD:
            names.push_back("IP:" + addressText(name->d.iPAddress));
            break;
        case GEN_EMAIL:
            names.push_back("email:" + asn1Text(name->d.rfc822Name));
            break;
        case GEN_URI:
            names.push_back("URI:" + asn1Text(name->d.uniformResourceIdentifier));
            break;
        default:
            break;
        }
    }
    GENERAL_NAMES_free(general);
    return names;
}

} // namespace

std::optional<ZVCertificateDetails> readCertificateDetails(const uint8_t* bytes, size_t length)
{
    if (bytes == nullptr || length == 0 || length > static_cast<size_t>(LONG_MAX))
        return std::nullopt;
    const unsigned char* cursor = bytes;
    std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(length)));
    if (certificate == nullptr)
        return std::nullopt;

    ZVCertificateDetails details;
    details.subject = nameText(X509_get_subject_name(certificate.get()));
    details.issuer = nameText(X509_get_issuer_name(certificate.get()));
    details.serial = serialText(X509_get0_serialNumber(certificate.get()));
    details.notBefore = timeText(X509_get0_notBefore(certificate.get()));
    details.notAfter = timeText(X509_get0_notAfter(certificate.get()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    if (X509_digest(certificate.get(), EVP_sha256(), digest, &digestLength) == 1)
        details.sha256 = hexPairs(digest, digestLength);
    if (X509_digest(certificate.get(), EVP_sha1(), digest, &digestLength) == 1)
        details.sha1 = hexPairs(digest, digestLength);
    details.alternativeNames = alternativeNames(certificate.get());
    BIOPtr bio(BIO_new(BIO_s_mem()));
    if (bio != nullptr && X509_print_ex(bio.get(), certificate.get(), XN_FLAG_COMPAT, X509_FLAG_COMPAT) == 1)
        details.text = drained(bio.get());
    return details;
}

std::string certificateHexPairs(const uint8_t* bytes, size_t length)
{
    return hexPairs(bytes, static_cast<unsigned>(length));
}

std::string sha1Fingerprint(const uint8_t* bytes, size_t length)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    if (EVP_Digest(bytes, length, digest, &digestLength, EVP_sha1(), nullptr) != 1)
        return std::string();
    return hexPairs(digest, digestLength);
}
