// NSSLCertificate over an OpenSSL X509: borrowed (a peer's certificate, which the session owns)
// or owned (parsed from PEM text).
#pragma once

#include "CvShared/sockets/NSSLCertificate.h"

struct x509_st;

class NOpenSSLCertificate final : public NSSLCertificate {
    N_CLASS_NAME(NOpenSSLCertificate)
public:
    N_QUERY_INTERFACE(NSSLCertificate)

    // Wraps without owning: the certificate must outlive the object.
    static NSmartPtr<NOpenSSLCertificate> certificateWithX509(x509_st* certificate);
    // Takes over one reference of the certificate, freed with the object.
    static NSmartPtr<NOpenSSLCertificate> certificateAdoptingX509(x509_st* certificate);
    // The first PEM certificate of the data; null when it holds none.
    static NSmartPtr<NOpenSSLCertificate> certificateWithPEMData(const NData* data);
    // Every PEM certificate of the data in order; null when it holds none.
    static NSmartPtr<NArray> certificatesWithPEMData(const NData* data);

    NOpenSSLCertificate() = default;

    // Replaces the certificate by the first one of the data: 0, or -1 when none parses.
    int32_t loadPEM(const NData* data);

    NSmartPtr<NData> publicKey() const override;
    NSmartPtr<NString> subject() const override;
    NSmartPtr<NString> subjectCommonName() const override;
    NSmartPtr<NArray> subjectAltNames() const override;
    NSmartPtr<NString> issuer() const override;
    NSmartPtr<NString> issuerCommonName() const override;
    NSmartPtr<NData> digest() const override;
    NSmartPtr<NData> derData() const override;

    // The host-name check of a TLS peer, by RFC 6125: 0 on a match; -12004 when the certificate has
    // DNS alternative names and none matches, else -12002 (the common name did not match).
    int32_t matchHostName(const NString* hostName) const;

    x509_st* x509() const { return m_certificate; }

protected:
    ~NOpenSSLCertificate() override;

private:
    void reset(x509_st* certificate, bool owns);

    x509_st* m_certificate = nullptr;
    bool m_owns = false;
};
