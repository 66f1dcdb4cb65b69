// What an NLA server sends: the first byte chooses a CHALLENGE message for the NTLM package (after its NEGOTIATE;
// a readable one must yield an AUTHENTICATE that fits the token, an unreadable one SEC_E_OUT_OF_SEQUENCE) or a
// TSRequest for CredSSP's reader of a peer whose version the byte gives (0: not yet known).
#include <cstring>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "rdp/core/nla.h"
#include "rdp/portability/ntlm.h"
#include "rdp/portability/sspi.h"
#include "rdp/portability/wStream.h"

namespace {

void checkChallenge(const uint8_t* bytes, size_t length)
{
    sspi_GlobalInit();
    const SecurityFunctionTableA* table = InitSecurityInterfaceA();
    std::u16string user = u"alice", domain = u"WORK", password = u"secret";
    SEC_WINNT_AUTH_IDENTITY identity = { user.data(), uint32_t(user.size()), domain.data(), uint32_t(domain.size()),
        password.data(), uint32_t(password.size()), SEC_WINNT_AUTH_IDENTITY_UNICODE };
    CredHandle credentials;
    CtxtHandle context;
    sspi_SecureHandleInvalidate(&credentials);
    sspi_SecureHandleInvalidate(&context);
    ZV_FUZZ_CHECK(table->AcquireCredentialsHandleA(nullptr, "NTLM", SECPKG_CRED_OUTBOUND, nullptr, &identity, nullptr,
                      nullptr, &credentials, nullptr)
        == SEC_E_OK);
    std::vector<uint8_t> room(2888);
    SecBuffer out = { uint32_t(room.size()), SECBUFFER_TOKEN, room.data() };
    SecBufferDesc outDesc = { 0, 1, &out };
    ZV_FUZZ_CHECK(table->InitializeSecurityContextA(&credentials, nullptr, "TERMSRV/host", ISC_REQ_CONFIDENTIALITY, 0,
                      0, nullptr, 0, &context, &outDesc, nullptr, nullptr)
        == SEC_I_CONTINUE_NEEDED);
    ntlm_context_of(&context)->fixedRandom = true;
    // The token lives in its own allocation so that a read past it is seen.
    std::vector<uint8_t> token(bytes, bytes + length);
    SecBuffer in = { uint32_t(token.size()), SECBUFFER_TOKEN, token.empty() ? nullptr : token.data() };
    SecBufferDesc inDesc = { 0, 1, &in };
    std::vector<uint8_t> answer(65536 + 4096);
    out = { uint32_t(answer.size()), SECBUFFER_TOKEN, answer.data() };
    SECURITY_STATUS status = table->InitializeSecurityContextA(&credentials, &context, "TERMSRV/host",
        ISC_REQ_CONFIDENTIALITY, 0, 0, &inDesc, 0, &context, &outDesc, nullptr, nullptr);
    ZV_FUZZ_CHECK(status == SEC_I_COMPLETE_NEEDED || status == SEC_E_OUT_OF_SEQUENCE || status == SEC_E_INVALID_TOKEN
        || status == SEC_E_INSUFFICIENT_MEMORY);
    if (status == SEC_I_COMPLETE_NEEDED) {
        ZV_FUZZ_CHECK(out.cbBuffer >= 88 && std::memcmp(answer.data(), "NTLMSSP", 8) == 0);
        std::vector<uint8_t> data = { 1, 2, 3 }, signature(16);
        SecBuffer buffers[2] = { { 3, SECBUFFER_DATA, data.data() }, { 16, SECBUFFER_TOKEN, signature.data() } };
        SecBufferDesc message = { 0, 2, buffers };
        ZV_FUZZ_CHECK(table->EncryptMessage(&context, 0, &message, 0) == SEC_E_OK);
    }
    table->DeleteSecurityContext(&context);
    table->FreeCredentialsHandle(&credentials);
}

void checkTSRequest(const uint8_t* bytes, size_t length, uint32_t peerVersion)
{
    auto credssp = credssp_new(nullptr, nullptr);
    credssp->peerVersion = peerVersion;
    wStream s(const_cast<uint8_t*>(bytes), length, false);
    if (credssp_decode_ts_request(credssp.get(), &s) != 0)
        return;
    ZV_FUZZ_CHECK(peerVersion == 0 || credssp->peerVersion == peerVersion);
    ZV_FUZZ_CHECK(credssp->negoToken.cbBuffer <= length && credssp->pubKeyAuth.cbBuffer <= length
        && credssp->authInfo.cbBuffer <= length);
    // A version 2 peer carries no error code.
    ZV_FUZZ_CHECK(credssp->peerVersion >= 3 || credssp->errorCode == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    uint8_t choice = input.takeByte();
    if (choice & 0x80)
        checkChallenge(input.bytes, input.length);
    else
        checkTSRequest(input.bytes, input.length, choice & 7);
    return 0;
}
