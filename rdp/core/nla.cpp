#include "rdp/core/nla.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "CvShared/core/NLogger.h"
#include "rdp/core/connection.h"
#include "rdp/core/crypto.h"
#include "rdp/core/errors.h"
#include "rdp/core/settings.h"
#include "rdp/core/transport.h"
#include "rdp/core/tsrequest.h"
#include "rdp/portability/StringShims.h"
#include "rdp/portability/wStream.h"

namespace {

constexpr const char* kTag = "nla";
constexpr size_t kNonceLength = 32;
const char kClientServerMagic[] = "CredSSP Client-To-Server Binding Hash";
const char kServerClientMagic[] = "CredSSP Server-To-Client Binding Hash";

bool bufferAssign(SecBuffer* buffer, const uint8_t* data, size_t length)
{
    sspi_SecBufferFree(buffer);
    if (length == 0)
        return true;
    sspi_SecBufferAlloc(buffer, uint32_t(length));
    if (buffer->pvBuffer == nullptr)
        return false;
    std::memcpy(buffer->pvBuffer, data, length);
    return true;
}

std::vector<uint8_t> bytesOf(const SecBuffer& buffer)
{
    const auto* p = static_cast<const uint8_t*>(buffer.pvBuffer);
    return p != nullptr ? std::vector<uint8_t>(p, p + buffer.cbBuffer) : std::vector<uint8_t>();
}

bool bindingHash(const rdpCredssp* credssp, const char* magic, uint8_t out[32])
{
    auto sha = crypto_sha256_init();
    return sha && crypto_sha256_update(sha.get(), magic, std::strlen(magic) + 1)
        && crypto_sha256_update(sha.get(), credssp->ClientNonce.pvBuffer, credssp->ClientNonce.cbBuffer)
        && crypto_sha256_update(sha.get(), credssp->PublicKey.pvBuffer, credssp->PublicKey.cbBuffer)
        && crypto_sha256_final(sha.get(), out);
}

char* duplicate(const std::string& text)
{
    return strdup(text.c_str());
}

void replaceSetting(char** value, const std::string& text, bool set, bool secret)
{
    if (*value != nullptr) {
        if (secret)
            crypto_cleanse(*value, std::strlen(*value));
        std::free(*value);
    }
    *value = set ? duplicate(text) : nullptr;
}

SECURITY_STATUS completeStatus(rdpCredssp* credssp, SECURITY_STATUS status)
{
    if (status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) {
        if (credssp->table->CompleteAuthToken != nullptr) {
            SECURITY_STATUS completed = credssp->table->CompleteAuthToken(&credssp->context, nullptr);
            if (completed != SEC_E_OK) {
                NLog(kTag, credssp, kNLogDebug, "CompleteAuthToken status %d", int(completed));
                return completed;
            }
        }
        return status == SEC_I_COMPLETE_NEEDED ? SEC_E_OK : SEC_I_CONTINUE_NEEDED;
    }
    return status;
}

// A received TSRequest that carries an error code ends NLA; the code becomes the connection's result.
bool checkErrorCode(rdpCredssp* credssp)
{
    if (credssp->errorCode == 0)
        return true;
    NLog(kTag, credssp, kNLogDebug, "SPNEGO failed with NTSTATUS: %08X", credssp->errorCode);
    if (credssp->rdp != nullptr)
        rdp_set_last_error(credssp->rdp, rdp_error_to_result_code(credssp->errorCode));
    return false;
}

} // namespace

rdpCredssp::rdpCredssp(rdpTransport* transport, rdpSettings* settings)
    : transport(transport)
    , settings(settings)
{
    sspi_SecureHandleInvalidate(&context);
    sspi_SecBufferAlloc(&ClientNonce, kNonceLength);
    if (ClientNonce.pvBuffer != nullptr && !crypto_nonce(static_cast<uint8_t*>(ClientNonce.pvBuffer), kNonceLength))
        sspi_SecBufferFree(&ClientNonce);
}

rdpCredssp::~rdpCredssp()
{
    if (table != nullptr && table->DeleteSecurityContext != nullptr && !sspi_SecureHandleIsEmpty(&context))
        table->DeleteSecurityContext(&context);
    credssp_buffer_free(this);
    sspi_SecBufferFree(&PublicKey);
    sspi_SecBufferFree(&tsCredentials);
    sspi_SecBufferFree(&ClientNonce);
    sspi_FreeAuthIdentity(&identity);
}

NSmartPtr<rdpCredssp> credssp_new(rdpTransport* transport, rdpSettings* settings)
{
    return nMake<rdpCredssp>(transport, settings);
}

void credssp_buffer_free(rdpCredssp* credssp)
{
    sspi_SecBufferFree(&credssp->negoToken);
    sspi_SecBufferFree(&credssp->pubKeyAuth);
    sspi_SecBufferFree(&credssp->authInfo);
}

bool credssp_ntlm_client_init(rdpCredssp* credssp)
{
    rdpSettings* settings = credssp->settings;
    const bool missing = settings->username == nullptr || *settings->username == '\0' || settings->password == nullptr
        || *settings->password == '\0';
    if (missing) {
        NLog(kTag, credssp, kNLogDebug, "username or password is required");
        if (credssp->authenticate) {
            bool userSet = settings->username != nullptr, passwordSet = settings->password != nullptr,
                 domainSet = settings->domain != nullptr;
            std::string user = userSet ? settings->username : "";
            std::string password = passwordSet ? settings->password : "";
            std::string domain = domainSet ? settings->domain : "";
            bool answered = credssp->authenticate(&user, &password, &domain, &userSet, &passwordSet, &domainSet);
            if (answered) {
                replaceSetting(&settings->username, user, userSet, false);
                replaceSetting(&settings->password, password, passwordSet, true);
                replaceSetting(&settings->domain, domain, domainSet, false);
            }
            crypto_cleanse(password.data(), password.size());
            if (!answered)
                return false;
        }
    }
    sspi_FreeAuthIdentity(&credssp->identity);
    if (!sspi_SetAuthIdentity(&credssp->identity, settings->username, settings->domain, settings->password))
        return false;
    rdpTls* tls = credssp->transport->tls.get();
    if (credssp->transport->layer != TRANSPORT_LAYER_TLS || tls == nullptr) {
        NLog(kTag, credssp, kNLogDebug, "Unknown NLA transport layer\n");
        return false;
    }
    if (!tls->PublicKey || tls->PublicKey->length() == 0
        || !bufferAssign(&credssp->PublicKey, tls->PublicKey->bytes(), tls->PublicKey->length()))
        return false;
    credssp->ServicePrincipalName
        = std::string("TERMSRV/") + (settings->serverHostname != nullptr ? settings->serverHostname : "");
    return true;
}

bool credssp_send(rdpCredssp* credssp)
{
    TSRequest request;
    request.version = credssp->version;
    request.negoToken = bytesOf(credssp->negoToken);
    request.authInfo = bytesOf(credssp->authInfo);
    request.pubKeyAuth = bytesOf(credssp->pubKeyAuth);
    request.errorCode = credssp->errorCode;
    request.clientNonce = bytesOf(credssp->ClientNonce);
    NSmartPtr<wStream> s = credssp_encode_ts_request(request, credssp->peerVersion);
    if (!s)
        return false;
    // authInfo is sealed, but the stream is wiped anyway.
    s->setWipeOnFree(true);
    return transport_write(credssp->transport, s.get()) >= 0;
}

int credssp_decode_ts_request(rdpCredssp* credssp, wStream* s)
{
    TSRequest request;
    uint32_t version = credssp->peerVersion;
    if (!credssp_read_ts_request(s, request, &version)) {
        // Tell a version change from a malformed message.
        s->setPosition(0);
        TSRequest again;
        uint32_t fresh = 0;
        if (credssp->peerVersion != 0 && credssp_read_ts_request(s, again, &fresh) && fresh != credssp->peerVersion)
            NLog(kTag, credssp, kNLogDebug, "CredSSP peer changed protocol version from %d to %d",
                int(credssp->peerVersion), int(fresh));
        return -1;
    }
    credssp->peerVersion = version;
    if (!bufferAssign(&credssp->negoToken, request.negoToken.data(), request.negoToken.size())
        || !bufferAssign(&credssp->authInfo, request.authInfo.data(), request.authInfo.size())
        || !bufferAssign(&credssp->pubKeyAuth, request.pubKeyAuth.data(), request.pubKeyAuth.size()))
        return -1;
    credssp->errorCode = request.errorCode;
    if (version >= 5 && !request.clientNonce.empty()
        && !bufferAssign(&credssp->ClientNonce, request.clientNonce.data(), request.clientNonce.size()))
        return -1;
    return 0;
}

int credssp_recv(rdpCredssp* credssp)
{
    auto s = nMake<wStream>(size_t(4096));
    int status = transport_read_ts_request(credssp->transport, s.get());
    if (status < 0) {
        NLog(kTag, credssp, kNLogDebug, "credssp_recv() error: %d\n", status);
        return -1;
    }
    s->setPosition(0);
    return credssp_decode_ts_request(credssp, s.get());
}

SECURITY_STATUS credssp_encrypt_public_key_echo(rdpCredssp* credssp)
{
    const uint32_t signature = credssp->ContextSizes.cbMaxSignature;
    const uint32_t keyLength = credssp->PublicKey.cbBuffer;
    sspi_SecBufferFree(&credssp->pubKeyAuth);
    sspi_SecBufferAlloc(&credssp->pubKeyAuth, signature + keyLength);
    if (credssp->pubKeyAuth.pvBuffer == nullptr)
        return SEC_E_INSUFFICIENT_MEMORY;
    auto* bytes = static_cast<uint8_t*>(credssp->pubKeyAuth.pvBuffer);
    std::memcpy(bytes + signature, credssp->PublicKey.pvBuffer, keyLength);
    SecBuffer buffers[2] = { { signature, SECBUFFER_TOKEN, bytes }, { keyLength, SECBUFFER_DATA, bytes + signature } };
    SecBufferDesc message = { 0, 2, buffers };
    SECURITY_STATUS status = credssp->table->EncryptMessage(&credssp->context, 0, &message, credssp->sendSeqNum++);
    if (status != SEC_E_OK)
        NLog(kTag, credssp, kNLogDebug, "EncryptMessage status: 0x%08X\n", status);
    return status;
}

SECURITY_STATUS credssp_decrypt_public_key_echo(rdpCredssp* credssp)
{
    const uint32_t signature = credssp->ContextSizes.cbMaxSignature;
    const uint32_t keyLength = credssp->PublicKey.cbBuffer;
    if (credssp->pubKeyAuth.cbBuffer != signature + keyLength) {
        NLog(kTag, credssp, kNLogDebug, "unexpected pubKeyAuth buffer size:%d\n", int(credssp->pubKeyAuth.cbBuffer));
        return SEC_E_INVALID_TOKEN;
    }
    std::vector<uint8_t> copy = bytesOf(credssp->pubKeyAuth);
    SecBuffer buffers[2]
        = { { signature, SECBUFFER_TOKEN, copy.data() }, { keyLength, SECBUFFER_DATA, copy.data() + signature } };
    SecBufferDesc message = { 0, 2, buffers };
    SECURITY_STATUS status
        = credssp->table->DecryptMessage(&credssp->context, &message, credssp->recvSeqNum++, nullptr);
    if (status != SEC_E_OK) {
        NLog(kTag, credssp, kNLogDebug, "DecryptMessage failure: 0x%08X\n", status);
        return status;
    }
    // The server answers with the key plus one, as a little-endian number.
    uint8_t* key = copy.data() + signature;
    for (uint32_t i = 0; i < keyLength; ++i) {
        if (key[i] != 0) {
            key[i] -= 1;
            break;
        }
        key[i] = 0xFF;
    }
    if (std::memcmp(key, credssp->PublicKey.pvBuffer, keyLength) != 0) {
        NLog(kTag, credssp, kNLogDebug, "Could not verify server's public key echo\n");
        NLog(kTag, credssp, kNLogDebug, "Expected (length = %d):\n", int(keyLength));
        HexDump(static_cast<const uint8_t*>(credssp->PublicKey.pvBuffer), keyLength);
        NLog(kTag, credssp, kNLogDebug, "Actual (length = %d):\n", int(keyLength));
        HexDump(key, keyLength);
        return SEC_E_MESSAGE_ALTERED;
    }
    return SEC_E_OK;
}

SECURITY_STATUS credssp_encrypt_public_key_hash(rdpCredssp* credssp)
{
    const uint32_t trailer = credssp->ContextSizes.cbSecurityTrailer;
    sspi_SecBufferFree(&credssp->pubKeyAuth);
    sspi_SecBufferAlloc(&credssp->pubKeyAuth, trailer + 32);
    if (credssp->pubKeyAuth.pvBuffer == nullptr)
        return SEC_E_INSUFFICIENT_MEMORY;
    auto* bytes = static_cast<uint8_t*>(credssp->pubKeyAuth.pvBuffer);
    if (!bindingHash(credssp, kClientServerMagic, bytes + trailer))
        return SEC_E_INSUFFICIENT_MEMORY;
    SecBuffer buffers[2] = { { trailer, SECBUFFER_TOKEN, bytes }, { 32, SECBUFFER_DATA, bytes + trailer } };
    SecBufferDesc message = { 0, 2, buffers };
    SECURITY_STATUS status = credssp->table->EncryptMessage(&credssp->context, 0, &message, credssp->sendSeqNum++);
    if (status != SEC_E_OK) {
        NLog(kTag, credssp, kNLogDebug, "EncryptMessage status %d", int(status));
        return status;
    }
    if (buffers[0].cbBuffer < trailer) {
        std::memmove(bytes + buffers[0].cbBuffer, bytes + trailer, 32);
        credssp->pubKeyAuth.cbBuffer = buffers[0].cbBuffer + 32;
    }
    return SEC_E_OK;
}

SECURITY_STATUS credssp_decrypt_public_key_hash(rdpCredssp* credssp)
{
    const uint32_t trailer = credssp->ContextSizes.cbSecurityTrailer;
    const uint32_t length = credssp->pubKeyAuth.cbBuffer;
    if (length < 32 || length - 32 > trailer) {
        NLog(kTag, credssp, kNLogDebug, "unexpected pubKeyAuth buffer size: %d", int(length));
        return SEC_E_INVALID_TOKEN;
    }
    std::vector<uint8_t> copy = bytesOf(credssp->pubKeyAuth);
    SecBuffer buffers[2]
        = { { length - 32, SECBUFFER_TOKEN, copy.data() }, { 32, SECBUFFER_DATA, copy.data() + length - 32 } };
    SecBufferDesc message = { 0, 2, buffers };
    SECURITY_STATUS status
        = credssp->table->DecryptMessage(&credssp->context, &message, credssp->recvSeqNum++, nullptr);
    if (status != SEC_E_OK) {
        NLog(kTag, credssp, kNLogDebug, "DecryptMessage failure [%d]", int(status));
        return status;
    }
    uint8_t expected[32];
    if (!bindingHash(credssp, kServerClientMagic, expected)
        || std::memcmp(expected, copy.data() + length - 32, 32) != 0) {
        NLog(kTag, credssp, kNLogDebug, "Could not verify server's hash");
        return SEC_E_MESSAGE_ALTERED;
    }
    return SEC_E_OK;
}

SECURITY_STATUS credssp_encrypt_ts_credentials(rdpCredssp* credssp)
{
    const SEC_WINNT_AUTH_IDENTITY& id = credssp->identity;
    std::u16string_view domain(id.Domain != nullptr ? id.Domain : u"", id.Domain != nullptr ? id.DomainLength : 0);
    std::u16string_view user(id.User != nullptr ? id.User : u"", id.User != nullptr ? id.UserLength : 0);
    std::u16string_view password(
        id.Password != nullptr ? id.Password : u"", id.Password != nullptr ? id.PasswordLength : 0);
    NSmartPtr<wStream> s = credssp_encode_ts_credentials(domain, user, password);
    if (!s || !bufferAssign(&credssp->tsCredentials, s->buffer(), s->length()))
        return SEC_E_INSUFFICIENT_MEMORY;
    const uint32_t signature = credssp->ContextSizes.cbMaxSignature;
    const uint32_t length = credssp->tsCredentials.cbBuffer;
    sspi_SecBufferFree(&credssp->authInfo);
    sspi_SecBufferAlloc(&credssp->authInfo, signature + length);
    if (credssp->authInfo.pvBuffer == nullptr)
        return SEC_E_INSUFFICIENT_MEMORY;
    auto* bytes = static_cast<uint8_t*>(credssp->authInfo.pvBuffer);
    std::memcpy(bytes + signature, credssp->tsCredentials.pvBuffer, length);
    SecBuffer buffers[2] = { { signature, SECBUFFER_TOKEN, bytes }, { length, SECBUFFER_DATA, bytes + signature } };
    SecBufferDesc message = { 0, 2, buffers };
    SECURITY_STATUS status = credssp->table->EncryptMessage(&credssp->context, 0, &message, credssp->sendSeqNum++);
    // Only the sealed copy is kept.
    sspi_SecBufferFree(&credssp->tsCredentials);
    return status;
}

SECURITY_STATUS credssp_decrypt_ts_credentials(rdpCredssp* credssp)
{
    const uint32_t signature = credssp->ContextSizes.cbMaxSignature;
    if (credssp->authInfo.cbBuffer < 1) {
        NLog(kTag, credssp, kNLogDebug, "credssp_decrypt_ts_credentials missing authInfo buffer\n");
        return SEC_E_INVALID_TOKEN;
    }
    if (credssp->authInfo.cbBuffer < signature)
        return SEC_E_INVALID_TOKEN;
    std::vector<uint8_t> copy = bytesOf(credssp->authInfo);
    SecBuffer buffers[2] = { { signature, SECBUFFER_TOKEN, copy.data() },
        { uint32_t(copy.size()) - signature, SECBUFFER_DATA, copy.data() + signature } };
    SecBufferDesc message = { 0, 2, buffers };
    SECURITY_STATUS status
        = credssp->table->DecryptMessage(&credssp->context, &message, credssp->recvSeqNum++, nullptr);
    if (status != SEC_E_OK) {
        crypto_cleanse(copy.data(), copy.size());
        return status;
    }
    wStream s(copy.data() + signature, copy.size() - signature, false);
    TSPasswordCreds credentials;
    const bool read = credssp_read_ts_credentials(&s, credentials);
    crypto_cleanse(copy.data(), copy.size());
    if (!read)
        return SEC_E_INVALID_TOKEN;
    auto duplicate16 = [](const std::u16string& text, char16_t** out, uint32_t* length) {
        *out = static_cast<char16_t*>(std::calloc(text.size() + 1, sizeof(char16_t)));
        if (*out != nullptr)
            std::memcpy(*out, text.data(), text.size() * sizeof(char16_t));
        *length = *out != nullptr ? uint32_t(text.size()) : 0;
    };
    sspi_FreeAuthIdentity(&credssp->identity);
    credssp->identity.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
    duplicate16(credentials.userName, &credssp->identity.User, &credssp->identity.UserLength);
    duplicate16(credentials.domainName, &credssp->identity.Domain, &credssp->identity.DomainLength);
    duplicate16(credentials.password, &credssp->identity.Password, &credssp->identity.PasswordLength);
    return SEC_E_OK;
}

int credssp_client_authenticate(rdpCredssp* credssp)
{
    if (!credssp_ntlm_client_init(credssp))
        return -1;
    sspi_GlobalInit();
    credssp->table = InitSecurityInterfaceA();
    SecPkgInfoA* package = nullptr;
    SECURITY_STATUS status = credssp->table->QuerySecurityPackageInfoA("NTLM", &package);
    if (status != SEC_E_OK) {
        NLog(kTag, credssp, kNLogDebug, "QuerySecurityPackageInfo status: 0x%08X\n", status);
        return -1;
    }
    const uint32_t maxToken = package->cbMaxToken;
    CredHandle credentials;
    sspi_SecureHandleInvalidate(&credentials);
    status = credssp->table->AcquireCredentialsHandleA(
        nullptr, "NTLM", SECPKG_CRED_OUTBOUND, nullptr, &credssp->identity, nullptr, nullptr, &credentials, nullptr);
    if (status != SEC_E_OK) {
        NLog(kTag, credssp, kNLogDebug, "AcquireCredentialsHandle status: 0x%08X\n", status);
        credssp->table->FreeContextBuffer(package);
        return -1;
    }
    auto finish = [&](int result) {
        credssp->table->FreeCredentialsHandle(&credentials);
        credssp->table->FreeContextBuffer(package);
        credssp_buffer_free(credssp);
        return result;
    };

    rdpTls* tls = credssp->transport->tls.get();
    bool first = true;
    std::vector<uint8_t> input;
    while (true) {
        SecBuffer outBuffer = { 0, SECBUFFER_TOKEN, nullptr };
        sspi_SecBufferAlloc(&outBuffer, maxToken);
        SecBufferDesc output = { 0, 1, &outBuffer };
        SecBuffer inBuffers[2] = { { uint32_t(input.size()), SECBUFFER_TOKEN, input.data() },
            { tls->Bindings.BindingsLength, SECBUFFER_CHANNEL_BINDINGS, tls->Bindings.Bindings } };
        SecBufferDesc inputDesc = { 0, tls->Bindings.Bindings != nullptr ? 2u : 1u, inBuffers };
        uint32_t attributes = 0;
        status = credssp->table->InitializeSecurityContextA(&credentials, first ? nullptr : &credssp->context,
            credssp->ServicePrincipalName.c_str(),
            ISC_REQ_MUTUAL_AUTH | ISC_REQ_CONFIDENTIALITY | ISC_REQ_USE_SESSION_KEY, 0, SECURITY_NATIVE_DREP,
            first ? nullptr : &inputDesc, 0, &credssp->context, &output, &attributes, nullptr);
        first = false;
        input.clear();
        status = completeStatus(credssp, status);
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
            sspi_SecBufferFree(&outBuffer);
            return finish(-1);
        }
        if (status == SEC_E_OK) {
            if (credssp->table->QueryContextAttributesA(&credssp->context, SECPKG_ATTR_SIZES, &credssp->ContextSizes)
                != SEC_E_OK) {
                NLog(kTag, credssp, kNLogDebug, "QueryContextAttributes SECPKG_ATTR_SIZES failure\n");
                sspi_SecBufferFree(&outBuffer);
                return finish(-1);
            }
            SECURITY_STATUS proof = credssp->peerVersion < 5 ? credssp_encrypt_public_key_echo(credssp)
                                                             : credssp_encrypt_public_key_hash(credssp);
            if (completeStatus(credssp, proof) != SEC_E_OK) {
                sspi_SecBufferFree(&outBuffer);
                return finish(-1);
            }
        }
        if (outBuffer.cbBuffer != 0) {
            sspi_SecBufferFree(&credssp->negoToken);
            credssp->negoToken = outBuffer;
            outBuffer = {};
        }
        sspi_SecBufferFree(&outBuffer);
        const bool sent = credssp_send(credssp);
        credssp_buffer_free(credssp);
        if (!sent)
            return finish(-1);
        if (status != SEC_I_CONTINUE_NEEDED)
            break;
        if (credssp_recv(credssp) < 0 || !checkErrorCode(credssp))
            return finish(-1);
        input = bytesOf(credssp->negoToken);
        sspi_SecBufferFree(&credssp->negoToken);
    }

    // The server's proof of the TLS key, before anything secret leaves.
    if (credssp_recv(credssp) < 0 || !checkErrorCode(credssp))
        return finish(-1);
    status = credssp->peerVersion > 4 ? credssp_decrypt_public_key_hash(credssp)
                                      : credssp_decrypt_public_key_echo(credssp);
    credssp_buffer_free(credssp);
    if (status != SEC_E_OK) {
        NLog(kTag, credssp, kNLogDebug, "Could not verify public key echo!\n");
        return finish(-1);
    }
    status = credssp_encrypt_ts_credentials(credssp);
    if (status != SEC_E_OK) {
        NLog(kTag, credssp, kNLogDebug, "credssp_encrypt_ts_credentials status: 0x%08X\n", status);
        return finish(-1);
    }
    if (!credssp_send(credssp))
        return finish(-1);
    return finish(1);
}

bool transport_connect_nla(RdpCoreConnection* rdp, const CredsspAuthenticate& authenticate)
{
    rdpTransport* transport = rdp->transport.get();
    rdpSettings* settings = rdp->settings;
    if (!settings->nlaSecurity)
        return false;
    auto credssp = credssp_new(transport, settings);
    credssp->authenticate = authenticate;
    credssp->rdp = rdp;
    const int status = credssp_client_authenticate(credssp.get());
    rdp->credsspPeerVersion = credssp->peerVersion;
    if (status < 0) {
        // A server that closed the logon (Windows does while the user is slow in the credentials form) is told
        // apart from a refused one: the user can simply try again.
        if (transport->closed)
            rdp_set_last_error(rdp, kRdpResultConnectionClosed);
        transport_set_connect_error(transport, FREERDP_ERROR_AUTHENTICATION_FAILED);
        return false;
    }
    if (rdp->nego.selectedProtocol == PROTOCOL_HYBRID_EX) {
        auto s = nMake<wStream>(size_t(4));
        if (transport_read_bytes(transport, s.get(), 4) != 4) {
            transport_set_connect_error(transport, FREERDP_ERROR_AUTHENTICATION_FAILED);
            return false;
        }
        s->setPosition(0);
        const uint32_t result = s->readUInt32();
        if (result != AUTHZ_SUCCESS) {
            NLog(kTag, rdp, kNLogDebug, "Early User Authorization Result: 0x%08X", result);
            rdp_set_last_error(rdp, kRdpResultLogonFailure);
            transport_set_connect_error(transport, FREERDP_ERROR_AUTHENTICATION_FAILED);
            return false;
        }
    }
    return true;
}
