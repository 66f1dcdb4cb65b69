#include "CvShared/sockets/linux/NSSLSystemTrustOpenSSL.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <string>
#include <sys/stat.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/sockets/NSSLCertificate.h"
#include "CvShared/sockets/openssl/NOpenSSLHelper.h"
#include "CvShared/text/NString.h"

N_REGISTER_CLASS(NSSLSystemTrustOpenSSL, NSSLSystemTrust)

namespace {

constexpr const char* kTag = "NSSLSystemTrustOpenSSL";

struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct ChainDeleter {
    void operator()(STACK_OF(X509) * chain) const { sk_X509_pop_free(chain, X509_free); }
};
struct StoreDeleter {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreContextDeleter {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};

std::unique_ptr<X509, X509Deleter> parseDER(const NSSLCertificate* certificate)
{
    NSmartPtr<NData> der = certificate != nullptr ? certificate->derData() : nullptr;
    if (!der || der->length() == 0 || der->length() > uint64_t(INT32_MAX))
        return nullptr;
    const unsigned char* cursor = der->bytes();
    X509* parsed = d2i_X509(nullptr, &cursor, long(der->length()));
    // Trailing bytes after the certificate mean the bytes were not one certificate.
    if (parsed != nullptr && cursor != der->bytes() + der->length()) {
        X509_free(parsed);
        return nullptr;
    }
    return std::unique_ptr<X509, X509Deleter>(parsed);
}

// Failures a person could weigh (a name, a date, an issuer the system does not know) against
// those that no decision mends.
uint32_t verdictForError(int error)
{
    switch (error) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return kNSSLTrustRecoverableFailure;
    default:
        return kNSSLTrustFatalFailure;
    }
}

// What names the system store's contents: the variables that move it and the bundle file's identity and time.
std::string storeKey()
{
    const char* fileVariable = std::getenv(X509_get_default_cert_file_env());
    const char* directoryVariable = std::getenv(X509_get_default_cert_dir_env());
    const std::string file = fileVariable != nullptr ? fileVariable : X509_get_default_cert_file();
    std::string key = file + '\n' + (directoryVariable != nullptr ? directoryVariable : X509_get_default_cert_dir());
    struct stat status { };
    if (::stat(file.c_str(), &status) == 0) {
        key += '\n' + std::to_string(status.st_dev) + ':' + std::to_string(status.st_ino) + ':'
            + std::to_string(status.st_size) + ':' + std::to_string(status.st_mtim.tv_sec) + '.'
            + std::to_string(status.st_mtim.tv_nsec);
    }
    return key;
}

// Reading the system bundle (some 150 certificates) takes about 30 ms, paid at every connection that checks a
// chain: one store serves the checks until the bundle or the variables that move it change. The store's own lock
// makes it safe to share between checks on several threads; the hashed folder is read lazily anyway.
std::shared_ptr<X509_STORE> systemStore()
{
    static std::mutex mutex;
    static std::shared_ptr<X509_STORE> cached;
    static std::string cachedKey;
    std::string key = storeKey();
    std::lock_guard<std::mutex> lock(mutex);
    if (cached && key == cachedKey)
        return cached;
    std::shared_ptr<X509_STORE> store(X509_STORE_new(), StoreDeleter());
    if (!store || X509_STORE_set_default_paths(store.get()) != 1)
        return nullptr;
    cached = store;
    cachedKey = std::move(key);
    return store;
}

} // namespace

int32_t NSSLSystemTrustOpenSSL::evaluate(const NArray* certificates, const NString* hostName, uint32_t* outVerdict)
{
    const char* host = hostName != nullptr ? hostName->UTF8String() : nullptr;
    if (certificates == nullptr || certificates->count() == 0 || host == nullptr || *host == '\0'
        || outVerdict == nullptr)
        return kNResultFail;
    NSmartPtr<NOpenSSLHelper> library = NOpenSSLHelper::shared();

    std::unique_ptr<X509, X509Deleter> leaf;
    std::unique_ptr<STACK_OF(X509), ChainDeleter> untrusted(sk_X509_new_null());
    if (!untrusted)
        return kNResultFail;
    for (uint64_t i = 0; i < certificates->count(); ++i) {
        NSmartPtr<NObject> element = certificates->objectAtIndex(i);
        std::unique_ptr<X509, X509Deleter> parsed = parseDER(queryInterfaceAs<NSSLCertificate>(element.get()));
        if (!parsed) {
            NLog(kTag, this, kNLogDebug, "failed to create cert");
            ERR_clear_error();
            return kNResultFail;
        }
        if (i == 0)
            leaf = std::move(parsed);
        else if (sk_X509_push(untrusted.get(), parsed.get()) > 0)
            (void)parsed.release();
        else
            return kNResultFail;
    }

    std::shared_ptr<X509_STORE> store = systemStore();
    std::unique_ptr<X509_STORE_CTX, StoreContextDeleter> context(X509_STORE_CTX_new());
    if (!store || !context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get()) != 1) {
        NLog(kTag, this, kNLogDebug, "failed to create trust");
        ERR_clear_error();
        return kNResultFail;
    }
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_ip_asc(parameters, host) != 1
        && X509_VERIFY_PARAM_set1_host(parameters, host, strlen(host)) != 1) {
        NLog(kTag, this, kNLogDebug, "failed to create sec policy");
        ERR_clear_error();
        return kNResultFail;
    }
    const int verified = X509_verify_cert(context.get());
    const int error = X509_STORE_CTX_get_error(context.get());
    ERR_clear_error();
    if (verified < 0) {
        NLog(kTag, this, kNLogDebug, "evaluate returning %d", int32_t(verified));
        return kNResultFail;
    }
    *outVerdict = verified == 1 ? kNSSLTrustUnspecified : verdictForError(error);
    if (verified != 1)
        NLog(kTag, this, kNLogDebug, "chain refused: %s", X509_verify_cert_error_string(error));
    return kNResultOK;
}
