// The "Schannel" package: TLS as an SSPI package over OpenSSL with a pair of memory BIOs, so that the records
// travel as tokens instead of over a socket. Client role only; nothing in a session uses it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "rdp/portability/sspi.h"

namespace {

char kSchannelName[] = "Schannel";
constexpr size_t kBufferSize = 24576;
constexpr size_t kCredentialsSize = 80;

struct SchannelCredentials {
    uint8_t cred[kCredentialsSize];
    uint32_t use;
};

struct SchannelOpenSSL {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    BIO* bioRead = nullptr; // the network side
    BIO* bioWrite = nullptr; // the application side, owned by ssl
    bool connected = false;
    uint8_t* readBuffer = nullptr;
    uint8_t* writeBuffer = nullptr;
};

struct SchannelContext {
    bool server = false;
    SchannelCredentials credentials = {};
    SchannelOpenSSL* openssl = nullptr;
};

const char* errorName(int error)
{
    switch (error) {
    case SSL_ERROR_SSL:
        ERR_print_errors_fp(stdout);
        return "SSL_ERROR_SSL";
    case SSL_ERROR_WANT_READ:
        return "SSL_ERROR_WANT_READ";
    case SSL_ERROR_WANT_WRITE:
        return "SSL_ERROR_WANT_WRITE";
    case SSL_ERROR_SYSCALL:
        return "SSL_ERROR_SYSCALL";
    case SSL_ERROR_ZERO_RETURN:
        return "SSL_ERROR_ZERO_RETURN";
    default:
        return "SSL_ERROR_UNKNOWN";
    }
}

void freeOpenSSL(SchannelOpenSSL* state)
{
    if (state == nullptr)
        return;
    if (state->ssl != nullptr)
        SSL_free(state->ssl); // frees the application BIO with it
    else if (state->bioWrite != nullptr)
        BIO_free(state->bioWrite);
    if (state->bioRead != nullptr)
        BIO_free(state->bioRead);
    if (state->ctx != nullptr)
        SSL_CTX_free(state->ctx);
    std::free(state->readBuffer);
    std::free(state->writeBuffer);
    delete state;
}

SchannelOpenSSL* newClientOpenSSL()
{
    auto* state = new SchannelOpenSSL;
    state->ctx = SSL_CTX_new(TLS_client_method());
    if (state->ctx == nullptr) {
        std::fprintf(stderr, "SSL_CTX_new failed\n");
        freeOpenSSL(state);
        return nullptr;
    }
    SSL_CTX_set_options(state->ctx, SSL_OP_NO_COMPRESSION | SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS);
    state->ssl = SSL_new(state->ctx);
    if (state->ssl == nullptr) {
        std::fprintf(stderr, "SSL_new failed\n");
        freeOpenSSL(state);
        return nullptr;
    }
    if (BIO_new_bio_pair(&state->bioWrite, kBufferSize, &state->bioRead, kBufferSize) != 1) {
        std::fprintf(stderr, "BIO_new failed\n");
        freeOpenSSL(state);
        return nullptr;
    }
    SSL_set_bio(state->ssl, state->bioWrite, state->bioWrite);
    state->readBuffer = static_cast<uint8_t*>(std::malloc(kBufferSize));
    state->writeBuffer = static_cast<uint8_t*>(std::malloc(kBufferSize));
    if (state->readBuffer == nullptr || state->writeBuffer == nullptr) {
        freeOpenSSL(state);
        return nullptr;
    }
    return state;
}

SECURITY_STATUS schannel_QueryCredentialsAttributesA(CredHandle*, uint32_t attribute, void* buffer)
{
    if (buffer == nullptr)
        return SEC_E_INSUFFICIENT_MEMORY;
    static uint32_t algorithms[] = { 0x660E, 0x6610, 0x6801, 0x6601, 0x6603, 0x8003, 0x8004, 0x800C, 0x800D, 0x800E,
        0x2400, 0xAA02, 0xAE06, 0x2200, 0x2203 };
    switch (attribute) {
    case 86: { // supported algorithms: count, then the list
        struct {
            uint32_t count;
            uint32_t* list;
        }* answer = static_cast<decltype(answer)>(buffer);
        answer->count = 15;
        answer->list = algorithms;
        return SEC_E_OK;
    }
    case 87: { // cipher strengths
        auto* answer = static_cast<uint32_t*>(buffer);
        answer[0] = 40;
        answer[1] = 256;
        return SEC_E_OK;
    }
    case 88: // supported protocols
        *static_cast<uint32_t*>(buffer) = 0xC00000F0;
        return SEC_E_OK;
    default:
        return SEC_E_UNSUPPORTED_FUNCTION;
    }
}

SECURITY_STATUS schannel_AcquireCredentialsHandleA(
    const char*, const char*, uint32_t use, void*, void* authData, void*, void*, CredHandle* credential, uint64_t*)
{
    if (use != SECPKG_CRED_INBOUND && use != SECPKG_CRED_OUTBOUND)
        return SEC_E_OK;
    auto* record = static_cast<SchannelCredentials*>(std::calloc(1, sizeof(SchannelCredentials)));
    if (record == nullptr)
        return SEC_E_INSUFFICIENT_MEMORY;
    record->use = use;
    if (use == SECPKG_CRED_OUTBOUND && authData != nullptr)
        std::memcpy(record->cred, authData, kCredentialsSize);
    sspi_SecureHandleSetLowerPointer(credential, record);
    sspi_SecureHandleSetUpperPointer(credential, kSchannelName);
    return SEC_E_OK;
}

SECURITY_STATUS schannel_FreeCredentialsHandle(CredHandle* credential)
{
    void* record = sspi_SecureHandleGetLowerPointer(credential);
    if (record == nullptr)
        return SEC_E_INVALID_HANDLE;
    std::free(record);
    sspi_SecureHandleInvalidate(credential);
    return SEC_E_OK;
}

SchannelContext* contextOf(const CtxtHandle* handle)
{
    if (handle == nullptr || sspi_SecureHandleGetUpperPointer(handle) != kSchannelName)
        return nullptr;
    return static_cast<SchannelContext*>(sspi_SecureHandleGetLowerPointer(handle));
}

SECURITY_STATUS handshakeStep(SchannelOpenSSL* state, SecBufferDesc* input, SecBufferDesc* output)
{
    if (state->connected)
        return SEC_E_OK;
    if (input != nullptr) {
        SecBuffer* in = sspi_FindSecBuffer(input, SECBUFFER_TOKEN);
        if (in == nullptr)
            return SEC_E_INVALID_TOKEN;
        if (in->cbBuffer != 0 && BIO_write(state->bioRead, in->pvBuffer, int(in->cbBuffer)) < 0)
            return SEC_E_INVALID_TOKEN;
    }
    int status = SSL_connect(state->ssl);
    if (status == 1)
        state->connected = true;
    else if (status < 0) {
        int error = SSL_get_error(state->ssl, status);
        if (error != SSL_ERROR_WANT_READ)
            std::fprintf(stderr, "SSL_connect error: %s\n", errorName(error));
    }
    int read = BIO_read(state->bioRead, state->readBuffer, int(kBufferSize));
    SecBuffer* out = sspi_FindSecBuffer(output, SECBUFFER_TOKEN);
    if (out == nullptr)
        return SEC_E_INVALID_TOKEN;
    if (read > 0) {
        if (out->cbBuffer < uint32_t(read) || out->pvBuffer == nullptr)
            return SEC_E_INSUFFICIENT_MEMORY;
        std::memcpy(out->pvBuffer, state->readBuffer, size_t(read));
        out->cbBuffer = uint32_t(read);
        return SEC_I_CONTINUE_NEEDED;
    }
    out->cbBuffer = 0;
    return SEC_E_OK;
}

SECURITY_STATUS schannel_InitializeSecurityContextA(CredHandle* credential, CtxtHandle* handle, const char*, uint32_t,
    uint32_t, uint32_t, SecBufferDesc* input, uint32_t, CtxtHandle* newContext, SecBufferDesc* output, uint32_t*,
    uint64_t*)
{
    SchannelContext* context = contextOf(handle);
    if (context == nullptr) {
        if (newContext == nullptr)
            return SEC_E_INVALID_HANDLE;
        context = new SchannelContext;
        if (auto* credentials = static_cast<SchannelCredentials*>(sspi_SecureHandleGetLowerPointer(credential)))
            context->credentials = *credentials;
        context->openssl = newClientOpenSSL();
        if (context->openssl == nullptr) {
            delete context;
            return SEC_E_INSUFFICIENT_MEMORY;
        }
        sspi_SecureHandleSetLowerPointer(newContext, context);
        sspi_SecureHandleSetUpperPointer(newContext, kSchannelName);
    }
    return handshakeStep(context->openssl, input, output);
}

SECURITY_STATUS schannel_DeleteSecurityContext(CtxtHandle* handle)
{
    SchannelContext* context = contextOf(handle);
    if (context == nullptr)
        return SEC_E_INVALID_HANDLE;
    freeOpenSSL(context->openssl);
    delete context;
    sspi_SecureHandleInvalidate(handle);
    return SEC_E_OK;
}

SECURITY_STATUS schannel_QueryContextAttributesA(CtxtHandle* handle, uint32_t attribute, void* buffer)
{
    if (contextOf(handle) == nullptr)
        return SEC_E_INVALID_HANDLE;
    if (buffer == nullptr)
        return SEC_E_INSUFFICIENT_MEMORY;
    if (attribute != SECPKG_ATTR_SIZES)
        return SEC_E_UNSUPPORTED_FUNCTION;
    auto* sizes = static_cast<SecPkgContext_Sizes*>(buffer);
    *sizes = { 24576, 16, 0, 16 };
    return SEC_E_OK;
}

SECURITY_STATUS schannel_MakeSignature(CtxtHandle*, uint32_t, SecBufferDesc*, uint32_t)
{
    return SEC_E_OK;
}
SECURITY_STATUS schannel_VerifySignature(CtxtHandle*, SecBufferDesc*, uint32_t, uint32_t*)
{
    return SEC_E_OK;
}

SECURITY_STATUS schannel_EncryptMessage(CtxtHandle* handle, uint32_t, SecBufferDesc* message, uint32_t)
{
    SchannelContext* context = contextOf(handle);
    if (context == nullptr)
        return SEC_E_INVALID_HANDLE;
    SecBuffer* header = sspi_FindSecBuffer(message, SECBUFFER_STREAM_HEADER);
    SecBuffer* data = sspi_FindSecBuffer(message, SECBUFFER_DATA);
    SecBuffer* trailer = sspi_FindSecBuffer(message, SECBUFFER_STREAM_TRAILER);
    if (header == nullptr || data == nullptr || trailer == nullptr)
        return SEC_E_INVALID_TOKEN;
    SchannelOpenSSL* state = context->openssl;
    int status = SSL_write(state->ssl, data->pvBuffer, int(data->cbBuffer));
    if (status < 0)
        std::fprintf(stderr, "SSL_write: %s\n", errorName(SSL_get_error(state->ssl, status)));
    (void)BIO_read(state->bioRead, state->writeBuffer, int(kBufferSize));
    // The encrypted record is not handed back.
    return SEC_E_UNSUPPORTED_FUNCTION;
}

SECURITY_STATUS schannel_DecryptMessage(CtxtHandle*, SecBufferDesc*, uint32_t, uint32_t*)
{
    return SEC_E_UNSUPPORTED_FUNCTION;
}

} // namespace

const SecurityFunctionTableA SCHANNEL_SecurityFunctionTableA = {
    1,
    nullptr,
    schannel_QueryCredentialsAttributesA,
    schannel_AcquireCredentialsHandleA,
    schannel_FreeCredentialsHandle,
    nullptr,
    schannel_InitializeSecurityContextA,
    nullptr,
    nullptr,
    schannel_DeleteSecurityContext,
    nullptr,
    schannel_QueryContextAttributesA,
    nullptr,
    nullptr,
    schannel_MakeSignature,
    schannel_VerifySignature,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    schannel_EncryptMessage,
    schannel_DecryptMessage,
    nullptr,
};
