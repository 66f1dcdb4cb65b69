// TLS on the byte streams of an RDP connection, through the program's TLS stream service: handshake, the server's
// public key for NLA, the "tls-server-end-point" channel binding block, and the certificate decision (the system
// trust store first, then the owner).
#pragma once

#include <cstdint>

#include "CvShared/core/NData.h"
#include "CvShared/core/NObject.h"
#include "CvShared/io/NStream.h"
#include "CvShared/sockets/NSocketEndpoint.h"

class NSSLCertificate;
class NSSLStream;
struct rdpSettings;

// How the owner answers for a server it has to judge itself.
enum class RdpCertificateDecision { refused, accepted };

// The owner's certificate decision, asked when the system does not trust the server.
class MRDPCertificateOwner {
public:
    // A TLS certificate; the system's verdict comes along (2 trusted, 3 a recoverable failure, ...).
    virtual bool verifyCertificate(
        const NHostEndpoint* serverAddress, NSSLCertificate* certificate, uint32_t verdict, bool isGatewayTransport)
        = 0;
    // The RSA key of standard security, by its SHA-1 digest; tlsRequested marks an answer that dropped the TLS
    // the client asked for, which a server that spoke TLS before must be reported as changed for.
    virtual bool verifyServerKey(const NHostEndpoint* serverAddress, const uint8_t digest[20], bool tlsRequested) = 0;

protected:
    ~MRDPCertificateOwner() = default;
};

struct SecPkgContext_Bindings {
    uint32_t BindingsLength;
    uint8_t* Bindings; // SEC_CHANNEL_BINDINGS followed by its application data
};

// How the certificate was accepted: for reports.
enum class RdpCertificateAcceptance { none, ignored, system, owner };

class rdpTls : public NObject {
    N_CLASS_NAME(rdpTls)
public:
    N_QUERY_INTERFACE(NObject)

    rdpTls(rdpSettings* settings, bool isGatewayTransport, bool tlsOnly);

    NSmartPtr<NInputStream> input;
    NSmartPtr<NOutputStream> output;
    NSmartPtr<NInputStream> tlsInput;
    NSmartPtr<NOutputStream> tlsOutput;
    NSmartPtr<NHostEndpoint> serverAddress;
    NSmartPtr<NData> PublicKey;
    rdpSettings* settings = nullptr;
    SecPkgContext_Bindings Bindings = {};
    bool isGatewayTransport = false;
    bool tlsOnly = false;

    // What the last handshake saw: the peer certificate, the system's verdict (-1 when not asked) and how it
    // was accepted.
    NSmartPtr<NSSLCertificate> peerCertificate;
    int32_t systemVerdict = -1;
    RdpCertificateAcceptance acceptance = RdpCertificateAcceptance::none;

protected:
    ~rdpTls() override;

private:
    friend int tls_connect(rdpTls* tls);
    NSmartPtr<NSSLStream> m_session;
};

NSmartPtr<rdpTls> tls_new(rdpSettings* settings, bool isGatewayTransport, bool tlsOnly);
void tls_set_streams(rdpTls* tls, NInputStream* input, NOutputStream* output, NHostEndpoint* serverAddress);
int tls_connect(rdpTls* tls);
int tls_read(rdpTls* tls, uint8_t* buffer, uint32_t length, int32_t* error);
int tls_write(rdpTls* tls, const uint8_t* buffer, uint32_t length);
int tls_wait_read(rdpTls* tls);
int tls_disconnect(rdpTls* tls);
bool tls_verify_certificate(rdpTls* tls, NSSLCertificate* certificate, NHostEndpoint* serverAddress);
// The binding block for a certificate digest (SHA-256 for the end point binding).
bool tls_make_bindings(SecPkgContext_Bindings* bindings, const uint8_t* hash, uint32_t hashLength);
