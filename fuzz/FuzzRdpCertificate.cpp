// The server certificate blob of standard security and of the licensing PDUs: a proprietary certificate or an
// X.509 chain. What reads as a key has one of a sane size; the chain never holds more than the cap.
#include "fuzz/FuzzSupport.h"
#include "rdp/core/certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdpCertificate* certificate = certificate_new();
    if (certificate == nullptr)
        return 0;
    bool read = certificate_read_server_certificate(certificate, data, size);
    if (certificate->x509_cert_chain != nullptr) {
        ZV_FUZZ_CHECK(certificate->x509_cert_chain->count <= kCertificateChainMaximum);
    }
    if (read && certificate_has_key(certificate)) {
        ZV_FUZZ_CHECK(certificate->cert_info.ModulusLength < size);
        uint8_t digest[20];
        ZV_FUZZ_CHECK(certificate_key_digest(certificate, digest));
    }
    certificate_free(certificate);
    return 0;
}
