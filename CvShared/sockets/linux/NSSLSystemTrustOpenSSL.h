// The system trust evaluator on Linux: OpenSSL's chain check against the system's CA store
// (Debian's ca-certificates; SSL_CERT_FILE and SSL_CERT_DIR move it), with the host name checked
// by RFC 6125. Registered as "NSSLSystemTrust".
#pragma once

#include "CvShared/sockets/NSSLSystemTrust.h"

class NSSLSystemTrustOpenSSL final : public NSSLSystemTrust {
    N_CLASS_NAME(NSSLSystemTrustOpenSSL)
public:
    N_QUERY_INTERFACE(NSSLSystemTrust)

    int32_t evaluate(const NArray* certificates, const NString* hostName, uint32_t* outVerdict) override;

protected:
    ~NSSLSystemTrustOpenSSL() override = default;
};
