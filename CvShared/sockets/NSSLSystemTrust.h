// Asks the operating system whether it trusts a peer's certificate chain for a host name, when the
// chain does not verify against the TLS layer's built-in roots. Reached by the interface name
// "NSSLSystemTrust"; a platform without an implementation keeps the built-in check's result.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class NArray;
class NString;

// Verdicts of evaluate; the TLS layer accepts the first and the third.
inline constexpr uint32_t kNSSLTrustProceed = 0; // trusted, confirmed by the user
inline constexpr uint32_t kNSSLTrustDeny = 1; // distrusted by the user
inline constexpr uint32_t kNSSLTrustUnspecified = 2; // trusted by the system, no user setting
inline constexpr uint32_t kNSSLTrustRecoverableFailure = 3; // wrong name, expired, unknown issuer
inline constexpr uint32_t kNSSLTrustFatalFailure = 4;
inline constexpr uint32_t kNSSLTrustOther = 5;

class NSSLSystemTrust : public NObject {
    N_CLASS_NAME(NSSLSystemTrust)
public:
    N_QUERY_INTERFACE(NObject)

    // certificates: NSSLCertificate objects, the peer's first, then the chain as the peer sent it.
    // 0 with the verdict set, or -1 (verdict untouched).
    virtual int32_t evaluate(const NArray* certificates, const NString* hostName, uint32_t* outVerdict) = 0;

protected:
    ~NSSLSystemTrust() override = default;
};
