// The protocol-neutral view of an X.509 certificate: names, alternative names, digest, public key
// and DER bytes. Every accessor answers a new object, or null when the certificate lacks it.
#pragma once

#include "CvShared/core/NObject.h"

class NArray;
class NData;
class NString;

class NSSLCertificate : public NObject {
    N_CLASS_NAME(NSSLCertificate)
public:
    N_QUERY_INTERFACE(NObject)

    // The DER encoding of the public key (for RSA the PKCS#1 RSAPublicKey structure).
    virtual NSmartPtr<NData> publicKey() const = 0;
    // A distinguished name in the one-line form "C = US, O = Example, CN = host".
    virtual NSmartPtr<NString> subject() const = 0;
    virtual NSmartPtr<NString> subjectCommonName() const = 0;
    // The DNS names of the subject-alternative-name extension in order; null when there is none.
    virtual NSmartPtr<NArray> subjectAltNames() const = 0;
    virtual NSmartPtr<NString> issuer() const = 0;
    virtual NSmartPtr<NString> issuerCommonName() const = 0;
    // SHA-1 of the whole certificate, 20 bytes.
    virtual NSmartPtr<NData> digest() const = 0;
    // The digest as lower-case hex pairs joined by ":" (59 characters).
    virtual NSmartPtr<NString> fingerprint() const;
    virtual NSmartPtr<NData> derData() const = 0;

protected:
    ~NSSLCertificate() override = default;
};
