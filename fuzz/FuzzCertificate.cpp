// Certificates from TLS peers and from files: every accessor, the host-name check and the system
// trust evaluation over what parses; the DER bytes read back to the same certificate.
#include <cstdlib>
#include <string>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/io/NBase64.h"
#include "CvShared/sockets/NSSLSystemTrust.h"
#include "CvShared/sockets/openssl/NOpenSSLCertificate.h"
#include "CvShared/text/NString.h"
#include "fuzz/FuzzSupport.h"

namespace {

// An empty system store: the evaluation runs without reading the machine's CA bundle each time.
const int gEmptyStore = ::setenv("SSL_CERT_FILE", "/dev/null", 1) + ::setenv("SSL_CERT_DIR", "/nonexistent", 1);

// Bytes that are no PEM text are taken as DER inside a PEM block, so that the parser sees them.
NSmartPtr<NData> asPEM(const uint8_t* data, size_t size)
{
    static const char kBegin[] = "-----BEGIN ";
    if (size >= sizeof kBegin - 1 && std::memcmp(data, kBegin, sizeof kBegin - 1) == 0)
        return NData::dataWithBytes(data, size);
    NSmartPtr<NString> base64 = NBase64Encode(NData::dataWithBytes(data, size));
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    const std::string body = base64 ? base64->UTF8String() : "";
    for (size_t i = 0; i < body.size(); i += 64)
        pem += body.substr(i, 64) + "\n";
    pem += "-----END CERTIFICATE-----\n";
    return NData::dataWithBytes(pem.data(), pem.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)gEmptyStore;
    NSmartPtr<NArray> chain = NOpenSSLCertificate::certificatesWithPEMData(asPEM(data, size));
    if (!chain)
        return 0;
    for (uint64_t i = 0; i < chain->count(); ++i) {
        auto* certificate = queryInterfaceAs<NOpenSSLCertificate>(chain->objectAtIndex(i).get());
        (void)certificate->publicKey();
        (void)certificate->subject();
        (void)certificate->issuer();
        (void)certificate->subjectCommonName();
        (void)certificate->issuerCommonName();
        (void)certificate->subjectAltNames();
        (void)certificate->fingerprint();
        (void)certificate->matchHostName(NString::stringWithUTF8String("x.c.d"));
        (void)certificate->matchHostName(NString::stringWithUTF8String("127.0.0.1"));
        NSmartPtr<NData> der = certificate->derData();
        ZV_FUZZ_CHECK(der != nullptr);
        NSmartPtr<NOpenSSLCertificate> again
            = NOpenSSLCertificate::certificateWithPEMData(asPEM(der->bytes(), der->length()));
        ZV_FUZZ_CHECK(again != nullptr && again->digest()->isEqual(certificate->digest()));
    }
    if (NSmartPtr<NSSLSystemTrust> evaluator = NClassFactory::create<NSSLSystemTrust>()) {
        uint32_t verdict = 0;
        (void)evaluator->evaluate(chain, NString::stringWithUTF8String("localhost"), &verdict);
    }
    return 0;
}
