#include "CvShared/sockets/openssl/NOpenSSLContext.h"

#include <cstring>
#include <memory>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/sockets/NSSLStream.h"
#include "CvShared/sockets/openssl/NOpenSSLBuiltinRoots.h"
#include "CvShared/sockets/openssl/NOpenSSLCertificate.h"
#include "CvShared/sockets/openssl/NOpenSSLHelper.h"
#include "CvShared/sockets/openssl/NOpenSSLMemoryBIO.h"

namespace {

constexpr const char* kTag = "NOpenSSLContext";

using NOpenSSL::BIOPtr;
using NOpenSSL::memoryBIO;
using NOpenSSL::noPassphrase;

} // namespace

NOpenSSLContext::NOpenSSLContext()
    : m_helper(NOpenSSLHelper::shared())
{
}

NOpenSSLContext::~NOpenSSLContext()
{
    SSL_CTX_free(m_context);
}

int32_t NOpenSSLContext::initClient(uint64_t flags)
{
    if (m_context != nullptr)
        return kNResultTLSFailure;
    m_context = SSL_CTX_new(TLS_client_method());
    if (m_context == nullptr)
        return kNResultTLSFailure;

    const bool allCiphers = (flags & kNSSLFlagAllCiphers) != 0;
    const bool anonymous = (flags & kNSSLFlagAnonymous) != 0 && !allCiphers;
    if (allCiphers) {
        if (SSL_CTX_set_cipher_list(m_context, "ALL") != 1)
            NLog(kTag, this, kNLogDebug, "failed to set cipher suite");
    } else if (anonymous) {
        if (SSL_CTX_set_cipher_list(m_context, "@SECLEVEL=0:ADH:AECDH") != 1)
            NLog(kTag, this, kNLogDebug, "failed to set cipher suite");
    }
    ERR_clear_error();

    uint64_t options = 0;
    if (anonymous)
        options |= SSL_OP_NO_TLSv1_3;
    if (flags & kNSSLFlagNoCompression)
        options |= SSL_OP_NO_COMPRESSION;
    if (flags & kNSSLFlagNoEmptyFragments)
        options |= SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS;
    if (flags & kNSSLFlagNoTLS10)
        options |= SSL_OP_NO_TLSv1;
    if (flags & kNSSLFlagNoTLS11)
        options |= SSL_OP_NO_TLSv1_1;
    SSL_CTX_set_options(m_context, options);
    // OpenSSL 3 already refuses servers without secure renegotiation; clearing the legacy option
    // keeps that so.
    if (flags & kNSSLFlagSecureRenegotiation)
        SSL_CTX_clear_options(m_context, SSL_OP_LEGACY_SERVER_CONNECT);

    // The handshake never stops on a bad chain: OpenSSL records its check, read after the handshake.
    SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);

    X509_STORE* store = SSL_CTX_get_cert_store(m_context);
    for (const char* pem : NOpenSSLBuiltinRoots::kRoots) {
        auto data = NData::dataWithBytes(pem, strlen(pem));
        NSmartPtr<NOpenSSLCertificate> root = NOpenSSLCertificate::certificateWithPEMData(data);
        if (!root || X509_STORE_add_cert(store, root->x509()) != 1) {
            NLog(kTag, this, kNLogDebug, "unable to parse certificate in memory\n");
            ERR_clear_error();
            return kNResultTLSFailure;
        }
    }
    return kNResultOK;
}

int32_t NOpenSSLContext::initServer(uint64_t flags, const NData* certificateChain, const NData* privateKey)
{
    if (m_context != nullptr)
        return kNResultFail;
    m_context = SSL_CTX_new(TLS_server_method());
    if (m_context == nullptr)
        return kNResultFail;
    uint64_t options = SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION;
    if (!(flags & kNSSLFlagServerAllowSSLv3))
        options |= SSL_OP_NO_SSLv3;
    SSL_CTX_set_options(m_context, options);
    int32_t result = useCertificateChain(certificateChain);
    if (result == kNResultOK)
        result = usePrivateKey(privateKey);
    ERR_clear_error();
    return result;
}

// Reads the chain as a certificate-chain file is read: the leaf, then every further certificate
// up to the end of the PEM text.
int32_t NOpenSSLContext::useCertificateChain(const NData* chain)
{
    BIOPtr bio = memoryBIO(chain);
    if (!bio)
        return kNResultFail;
    ERR_clear_error();
    X509* leaf = PEM_read_bio_X509_AUX(bio.get(), nullptr, SSL_CTX_get_default_passwd_cb(m_context),
        SSL_CTX_get_default_passwd_cb_userdata(m_context));
    if (leaf == nullptr)
        return kNResultFail;
    const int used = SSL_CTX_use_certificate(m_context, leaf);
    X509_free(leaf);
    if (used != 1 || ERR_peek_error() != 0)
        return kNResultFail;
    SSL_CTX_clear_chain_certs(m_context);
    for (;;) {
        X509* next = PEM_read_bio_X509(bio.get(), nullptr, SSL_CTX_get_default_passwd_cb(m_context),
            SSL_CTX_get_default_passwd_cb_userdata(m_context));
        if (next == nullptr)
            break;
        if (SSL_CTX_add0_chain_cert(m_context, next) != 1) {
            X509_free(next);
            return kNResultFail;
        }
    }
    const unsigned long error = ERR_peek_last_error();
    if (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        return kNResultOK;
    }
    return kNResultFail;
}

int32_t NOpenSSLContext::usePrivateKey(const NData* key)
{
    BIOPtr bio = memoryBIO(key);
    if (!bio)
        return kNResultFail;
    EVP_PKEY* parsed = PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr);
    if (parsed == nullptr)
        return kNResultFail;
    const int used = SSL_CTX_use_PrivateKey(m_context, parsed);
    EVP_PKEY_free(parsed);
    return used == 1 ? kNResultOK : kNResultFail;
}
