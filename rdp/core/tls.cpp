#include "rdp/core/tls.h"

#include <cstdlib>
#include <cstring>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "CvShared/sockets/NSSLStream.h"
#include "CvShared/sockets/NSSLSystemTrust.h"
#include "CvShared/sockets/openssl/NOpenSSLCertificate.h"
#include "CvShared/text/NString.h"
#include "rdp/core/settings.h"

namespace {

constexpr const char* kTag = "rdpTls";
constexpr char kEndPoint[] = "tls-server-end-point:";

} // namespace

rdpTls::rdpTls(rdpSettings* settings_, bool isGatewayTransport_, bool tlsOnly_)
    : settings(settings_)
    , isGatewayTransport(isGatewayTransport_)
    , tlsOnly(tlsOnly_)
{
}

rdpTls::~rdpTls()
{
    std::free(Bindings.Bindings);
}

NSmartPtr<rdpTls> tls_new(rdpSettings* settings, bool isGatewayTransport, bool tlsOnly)
{
    return nMake<rdpTls>(settings, isGatewayTransport, tlsOnly);
}

void tls_set_streams(rdpTls* tls, NInputStream* input, NOutputStream* output, NHostEndpoint* serverAddress)
{
    tls->input = input;
    tls->output = output;
    tls->serverAddress = serverAddress;
}

bool tls_make_bindings(SecPkgContext_Bindings* bindings, const uint8_t* hash, uint32_t hashLength)
{
    const uint32_t prefix = sizeof(kEndPoint) - 1;
    const uint32_t total = 32 + prefix + hashLength;
    auto* block = static_cast<uint8_t*>(std::calloc(1, total));
    if (block == nullptr)
        return false;
    const uint32_t applicationLength = prefix + hashLength;
    const uint32_t applicationOffset = 32;
    std::memcpy(block + 24, &applicationLength, 4); // little-endian hosts only, as the rest of the stack
    std::memcpy(block + 28, &applicationOffset, 4);
    std::memcpy(block + 32, kEndPoint, prefix);
    std::memcpy(block + 32 + prefix, hash, hashLength);
    std::free(bindings->Bindings);
    bindings->Bindings = block;
    bindings->BindingsLength = total;
    return true;
}

int tls_connect(rdpTls* tls)
{
    tls->tlsInput = nullptr;
    tls->tlsOutput = nullptr;
    NSmartPtr<NSSLStream> session = NSSLStream::create();
    if (!session)
        return -1;
    NSmartPtr<NString> host = tls->serverAddress ? NSmartPtr<NString>(tls->serverAddress->host()) : nullptr;
    // The stream itself verifies nothing: the decision below is the layer's.
    int32_t status
        = session->connectClient(tls->input.get(), tls->output.get(), host.get(), tls->tlsOnly ? 0x11E : 0x1E);
    if (status < 0)
        return status;
    NLog(kTag, tls, kNLogDebug, "TLS handshake started");
    status = session->handshake();
    if (status < 0) {
        NLog(kTag, tls, kNLogDebug, "TLS handshake failed");
        return status;
    }
    NLog(kTag, tls, kNLogDebug, "TLS handshake finished");
    NSmartPtr<NSSLCertificate> certificate = session->peerCertificate();
    auto* openssl = certificate ? queryInterfaceAs<NOpenSSLCertificate>(certificate.get()) : nullptr;
    if (openssl == nullptr || openssl->x509() == nullptr) {
        NLog(kTag, tls, kNLogDebug, "tls_connect: tls_get_certificate failed to return the server certificate.\n");
        return -1;
    }
    tls->peerCertificate = certificate;
    uint8_t hash[EVP_MAX_MD_SIZE];
    unsigned int hashLength = 0;
    if (X509_digest(openssl->x509(), EVP_sha256(), hash, &hashLength) != 1
        || !tls_make_bindings(&tls->Bindings, hash, hashLength))
        return -1;
    tls->PublicKey = certificate->publicKey();
    if (!tls->PublicKey || tls->PublicKey->length() == 0) {
        NLog(kTag, tls, kNLogDebug, "tls_connect: failed to return the server public key.\n");
        return -1;
    }
    if (!tls_verify_certificate(tls, certificate.get(), tls->serverAddress.get())) {
        NLog(kTag, tls, kNLogDebug, "tls_connect: certificate not trusted, aborting.\n");
        return -1;
    }
    tls->m_session = session;
    tls->tlsInput = session->inputStream();
    tls->tlsOutput = session->outputStream();
    return status;
}

bool tls_verify_certificate(rdpTls* tls, NSSLCertificate* certificate, NHostEndpoint* serverAddress)
{
    tls->systemVerdict = -1;
    tls->acceptance = RdpCertificateAcceptance::none;
    if (tls->settings != nullptr && tls->settings->ignoreCertificate) {
        tls->acceptance = RdpCertificateAcceptance::ignored;
        return true;
    }
    NSmartPtr<NSSLSystemTrust> trust = NClassFactory::create<NSSLSystemTrust>();
    if (trust) {
        auto certificates = NMutableArray::arrayWithSingleObject(certificate);
        uint32_t verdict = kNSSLTrustOther;
        NSmartPtr<NString> host = serverAddress != nullptr ? NSmartPtr<NString>(serverAddress->host()) : nullptr;
        if (trust->evaluate(certificates.get(), host.get(), &verdict) == 0) {
            tls->systemVerdict = int32_t(verdict);
            // The Linux evaluator answers "unspecified" for a chain the system trusts.
            if (verdict == kNSSLTrustProceed || verdict == kNSSLTrustUnspecified) {
                tls->acceptance = RdpCertificateAcceptance::system;
                return true;
            }
        }
    }
    MRDPCertificateOwner* owner = tls->settings != nullptr ? tls->settings->certificateOwner : nullptr;
    if (owner == nullptr)
        return false;
    bool accepted = owner->verifyCertificate(serverAddress, certificate,
        tls->systemVerdict < 0 ? kNSSLTrustOther : uint32_t(tls->systemVerdict), tls->isGatewayTransport);
    if (accepted)
        tls->acceptance = RdpCertificateAcceptance::owner;
    return accepted;
}

int tls_read(rdpTls* tls, uint8_t* buffer, uint32_t length, int32_t* error)
{
    if (!tls->tlsInput)
        return -1;
    uint64_t count = 0;
    int32_t status = tls->tlsInput->read(buffer, length, &count);
    if (status == kNResultSocketEmpty)
        return 0;
    if (status < 0) {
        if (error != nullptr)
            *error = status;
        return -1;
    }
    return int(count);
}

int tls_write(rdpTls* tls, const uint8_t* buffer, uint32_t length)
{
    if (!tls->tlsOutput || tls->tlsOutput->write(buffer, length) < 0)
        return -1;
    return int(length);
}

int tls_wait_read(rdpTls* tls)
{
    if (!tls->tlsInput)
        return -1;
    int32_t status = tls->tlsInput->wait();
    return status == 0 || status == kNResultSocketEmpty ? 0 : -1;
}

int tls_disconnect(rdpTls*)
{
    return 0;
}
