// NTLM sealing on 16 KiB messages: EncryptMessage then DecryptMessage through the SSPI table, against the limit of
// the same bytes through bare RC4 and HMAC-MD5 (the digest, the sealing of the data and of the checksum, both
// ways) in the same run. Bytes per second are reported; the goal is within 1.2x.
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

#include "rdp/core/crypto.h"
#include "rdp/portability/ntlm.h"
#include "rdp/portability/sspi.h"

namespace {

constexpr size_t kMessage = 16384;

// A client context through the documented CHALLENGE, with fixed random values.
struct Client {
    Client()
    {
        sspi_GlobalInit();
        table = InitSecurityInterfaceA();
        identity = { user.data(), uint32_t(user.size()), domain.data(), uint32_t(domain.size()), password.data(),
            uint32_t(password.size()), SEC_WINNT_AUTH_IDENTITY_UNICODE };
        sspi_SecureHandleInvalidate(&credentials);
        sspi_SecureHandleInvalidate(&context);
        table->AcquireCredentialsHandleA(
            nullptr, "NTLM", SECPKG_CRED_OUTBOUND, nullptr, &identity, nullptr, nullptr, &credentials, nullptr);
        std::vector<uint8_t> room(4096);
        SecBuffer out = { uint32_t(room.size()), SECBUFFER_TOKEN, room.data() };
        SecBufferDesc outDesc = { 0, 1, &out };
        table->InitializeSecurityContextA(&credentials, nullptr, "TERMSRV/host", ISC_REQ_CONFIDENTIALITY, 0, 0, nullptr,
            0, &context, &outDesc, nullptr, nullptr);
        ntlm_context_of(&context)->fixedRandom = true;
        std::vector<uint8_t> challenge = { 'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0, 0,
            0x33, 0x82, 0x8a, 0xe2, 1, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 48,
            0, 0, 0, 0, 0, 0, 0 };
        challenge[23] &= ~0x02; // no version field
        SecBuffer in = { uint32_t(challenge.size()), SECBUFFER_TOKEN, challenge.data() };
        SecBufferDesc inDesc = { 0, 1, &in };
        out.cbBuffer = uint32_t(room.size());
        table->InitializeSecurityContextA(&credentials, &context, "TERMSRV/host", ISC_REQ_CONFIDENTIALITY, 0, 0,
            &inDesc, 0, &context, &outDesc, nullptr, nullptr);
    }
    ~Client()
    {
        table->DeleteSecurityContext(&context);
        table->FreeCredentialsHandle(&credentials);
    }
    std::u16string user = u"User", domain = u"Domain", password = u"Password";
    const SecurityFunctionTableA* table;
    SEC_WINNT_AUTH_IDENTITY identity;
    CredHandle credentials;
    CtxtHandle context;
};

void BM_NtlmSealOurs(benchmark::State& state)
{
    Client sender, receiver;
    NTLM_CONTEXT* r = ntlm_context_of(&receiver.context);
    if (r == nullptr || r->state < NTLM_STATE_AUTHENTICATE) {
        state.SkipWithError("no NTLM context");
        return;
    }
    // The receiver reads what the sender seals.
    r->RecvSigningKey = r->ClientSigningKey;
    r->RecvRc4Seal = crypto_rc4_init(r->ClientSealingKey, 16);
    std::vector<uint8_t> data(kMessage, 0x5A), token(16);
    uint32_t seq = 0;
    for (auto _ : state) {
        SecBuffer buffers[2]
            = { { 16, SECBUFFER_TOKEN, token.data() }, { uint32_t(kMessage), SECBUFFER_DATA, data.data() } };
        SecBufferDesc message = { 0, 2, buffers };
        sender.table->EncryptMessage(&sender.context, 0, &message, seq);
        if (receiver.table->DecryptMessage(&receiver.context, &message, seq, nullptr) != SEC_E_OK) {
            state.SkipWithError("unsealing failed");
            return;
        }
        ++seq;
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kMessage));
}

void BM_NtlmSealBareRc4HmacMd5(benchmark::State& state)
{
    uint8_t key[16] = { 1, 2, 3 };
    auto sendSeal = crypto_rc4_init(key, 16), recvSeal = crypto_rc4_init(key, 16);
    auto hmac = crypto_hmac_new();
    std::vector<uint8_t> data(kMessage, 0x5A);
    uint8_t digest[16], checksum[8];
    uint32_t seq = 0;
    for (auto _ : state) {
        crypto_hmac_md5_init(hmac.get(), key, 16);
        crypto_hmac_update(hmac.get(), &seq, 4);
        crypto_hmac_update(hmac.get(), data.data(), data.size());
        crypto_hmac_final(hmac.get(), digest, 16);
        crypto_rc4(sendSeal.get(), data.size(), data.data(), data.data());
        crypto_rc4(sendSeal.get(), 8, digest, checksum);
        crypto_rc4(recvSeal.get(), data.size(), data.data(), data.data());
        crypto_hmac_md5_init(hmac.get(), key, 16);
        crypto_hmac_update(hmac.get(), &seq, 4);
        crypto_hmac_update(hmac.get(), data.data(), data.size());
        crypto_hmac_final(hmac.get(), digest, 16);
        crypto_rc4(recvSeal.get(), 8, digest, checksum);
        ++seq;
        benchmark::DoNotOptimize(checksum);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kMessage));
}

} // namespace

BENCHMARK(BM_NtlmSealOurs);
BENCHMARK(BM_NtlmSealBareRc4HmacMd5);
