// What the certificate prompt shows of a server's certificate, read by OpenSSL from its DER bytes. The bytes
// come from the peer: anything OpenSSL cannot read gives no details rather than a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ZVCertificateDetails {
    std::string subject, issuer;
    // Upper-case hex without separators.
    std::string serial;
    std::string notBefore, notAfter;
    // Upper-case hex pairs joined by ":".
    std::string sha256, sha1;
    // "DNS:name", "IP:address", "email:...", "URI:..." in the extension's order.
    std::vector<std::string> alternativeNames;
    // The whole certificate as OpenSSL prints it.
    std::string text;
};

// Null when the bytes are not one DER certificate.
std::optional<ZVCertificateDetails> readCertificateDetails(const uint8_t* bytes, size_t length);
// Upper-case hex pairs joined by ":", as the details write fingerprints.
std::string certificateHexPairs(const uint8_t* bytes, size_t length);
// The SHA-1 fingerprint of any bytes in that form.
std::string sha1Fingerprint(const uint8_t* bytes, size_t length);
