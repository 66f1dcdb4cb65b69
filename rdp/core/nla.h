// Network Level Authentication: CredSSP (client side) with NTLM through the SSPI table, run by the transport after
// TLS. It proves the user, binds the exchange to the server's TLS public key, verifies the server's proof and only
// then hands over the credentials sealed; with HYBRID_EX the server's Early User Authorization Result follows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "CvShared/core/NObject.h"
#include "rdp/portability/sspi.h"

class rdpTransport;
class RdpCoreConnection;
struct rdpSettings;
class wStream;

// The connect error of a failed NLA exchange.
inline constexpr uint32_t FREERDP_ERROR_AUTHENTICATION_FAILED = 10009;
// The Early User Authorization Result of HYBRID_EX.
inline constexpr uint32_t AUTHZ_SUCCESS = 0x00000000;
inline constexpr uint32_t AUTHZ_ACCESS_DENIED = 0x00000005;

// Asked for missing credentials: in/out UTF-8 strings (absent when null). False ends NLA.
using CredsspAuthenticate = std::function<bool(
    std::string* user, std::string* password, std::string* domain, bool* userSet, bool* passwordSet, bool* domainSet)>;

class rdpCredssp : public NObject {
    N_CLASS_NAME(rdpCredssp)
public:
    N_QUERY_INTERFACE(NObject)

    rdpCredssp(rdpTransport* transport, rdpSettings* settings);

    rdpTransport* transport; // not owned
    rdpSettings* settings; // not owned
    uint32_t version = 6;
    uint32_t peerVersion = 0;
    uint32_t errorCode = 0;
    uint32_t sendSeqNum = 0;
    uint32_t recvSeqNum = 0;
    CtxtHandle context;
    SecBuffer negoToken = {};
    SecBuffer pubKeyAuth = {};
    SecBuffer authInfo = {};
    SecBuffer ClientNonce = {};
    SecBuffer PublicKey = {};
    SecBuffer tsCredentials = {};
    std::string ServicePrincipalName;
    SEC_WINNT_AUTH_IDENTITY identity = {};
    const SecurityFunctionTableA* table = nullptr;
    SecPkgContext_Sizes ContextSizes = {};
    // The owner's answer for missing credentials; absent, the settings are used as they are.
    CredsspAuthenticate authenticate;
    // The last error of the connection (the mapped result code of a server's errorCode); may be absent.
    RdpCoreConnection* rdp = nullptr;

protected:
    ~rdpCredssp() override;
};

NSmartPtr<rdpCredssp> credssp_new(rdpTransport* transport, rdpSettings* settings);
// 1 on success, negative on every failure.
int credssp_client_authenticate(rdpCredssp* credssp);
bool credssp_ntlm_client_init(rdpCredssp* credssp);
bool credssp_send(rdpCredssp* credssp);
// 0, or -1 for a failed read or a malformed, changed-version or oversize TSRequest.
int credssp_recv(rdpCredssp* credssp);
// Decodes one received TSRequest already in s into the object (what credssp_recv does after reading).
int credssp_decode_ts_request(rdpCredssp* credssp, wStream* s);
SECURITY_STATUS credssp_encrypt_public_key_echo(rdpCredssp* credssp);
SECURITY_STATUS credssp_decrypt_public_key_echo(rdpCredssp* credssp);
SECURITY_STATUS credssp_encrypt_public_key_hash(rdpCredssp* credssp);
SECURITY_STATUS credssp_decrypt_public_key_hash(rdpCredssp* credssp);
SECURITY_STATUS credssp_encrypt_ts_credentials(rdpCredssp* credssp);
void credssp_buffer_free(rdpCredssp* credssp);
// The server's side of the credentials, which no client path uses: unseals authInfo (signature of cbMaxSignature
// bytes first) and reads TSCredentials into the identity. SEC_E_INVALID_TOKEN when authInfo is empty or malformed.
SECURITY_STATUS credssp_decrypt_ts_credentials(rdpCredssp* credssp);

// The transport's NLA step for a connection whose server chose HYBRID or HYBRID_EX: CredSSP, then with HYBRID_EX
// the 4-byte Early User Authorization Result (a denial sets the last error to a logon failure). False fails the
// connection; the answer of authenticate is used for this attempt only.
bool transport_connect_nla(RdpCoreConnection* rdp, const CredsspAuthenticate& authenticate);
