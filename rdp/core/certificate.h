// The server certificate of standard RDP security and of the licensing PDUs: a proprietary certificate signed
// with the Terminal Services key, or an X.509 chain whose last certificate holds the server's RSA key.
#pragma once

#include <cstddef>
#include <cstdint>

class wStream;

struct rdpCertInfo {
    uint8_t* Modulus; // little-endian, owned
    uint32_t ModulusLength;
    uint8_t exponent[4]; // little-endian
};

struct rdpCertBlob {
    uint32_t length;
    uint8_t* data;
};

struct rdpX509CertChain {
    uint32_t count;
    rdpCertBlob* array;
};

struct rdpCertificate {
    rdpCertInfo cert_info;
    rdpX509CertChain* x509_cert_chain;
};

// More certificates than any server sends; a larger count is refused before anything is allocated.
inline constexpr uint32_t kCertificateChainMaximum = 16;

rdpCertificate* certificate_new();
void certificate_free(rdpCertificate* certificate);
rdpX509CertChain* certificate_new_x509_certificate_chain(uint32_t count);
void certificate_free_x509_certificate_chain(rdpX509CertChain* chain);

bool certificate_read_server_certificate(rdpCertificate* certificate, const uint8_t* data, size_t length);
bool certificate_read_server_proprietary_certificate(rdpCertificate* certificate, wStream* s);
bool certificate_process_server_public_signature(const uint8_t* signedData, size_t signedLength, wStream* s);
bool certificate_read_server_x509_certificate_chain(rdpCertificate* certificate, wStream* s);
bool certificate_read_x509_certificate(const rdpCertBlob* blob, rdpCertInfo* info);
// True when the certificate carries a usable RSA key (what standard security needs).
bool certificate_has_key(const rdpCertificate* certificate);
// SHA-1 over the modulus and then the exponent, both little-endian as stored: the identity of a server's RSA key
// for the owner's certificate decision.
bool certificate_key_digest(const rdpCertificate* certificate, uint8_t digest[20]);

// The published Terminal Services signing key, little-endian.
extern const uint8_t kTerminalServicesModulus[64];
extern const uint8_t kTerminalServicesExponent[4];
