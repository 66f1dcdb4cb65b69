#include "rdp/portability/ntlm.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "RdpTestSupport.h"
#include "rdp/core/crypto.h"
#include "rdp/core/nla.h"
#include "rdp/core/settings.h"
#include "rdp/core/transport.h"
#include "rdp/core/tsrequest.h"
#include "rdp/portability/registry.h"
#include "rdp/portability/sam.h"
#include "rdp/portability/sspi.h"
#include "rdp/portability/wStream.h"

namespace {

// The fixed inputs of the NTLMv2 examples of the NTLM documentation.
const std::u16string kUser = u"User";
const std::u16string kDomain = u"Domain";
const std::u16string kPassword = u"Password";
const std::string kServerChallenge = "0123456789abcdef";
const std::string kChallengeTargetInfo = "02000c0044006f006d00610069006e00"
                                         "01000c00530065007200760065007200"
                                         "00000000";

std::vector<uint8_t> unicodeBytes(const std::u16string& text)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    return std::vector<uint8_t>(p, p + text.size() * 2);
}

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// A CHALLENGE message: fixed part with version, TargetName "Server", then the target info.
std::vector<uint8_t> challenge(uint32_t flags, const std::vector<uint8_t>& targetInfo)
{
    const std::vector<uint8_t> name = unicodeBytes(u"Server");
    std::vector<uint8_t> out = { 'N', 'T', 'L', 'M', 'S', 'S', 'P', 0 };
    put32(out, 2);
    put16(out, uint16_t(name.size()));
    put16(out, uint16_t(name.size()));
    put32(out, 56);
    put32(out, flags);
    std::vector<uint8_t> sc = rdpBytes(kServerChallenge);
    out.insert(out.end(), sc.begin(), sc.end());
    out.insert(out.end(), 8, 0);
    put16(out, uint16_t(targetInfo.size()));
    put16(out, uint16_t(targetInfo.size()));
    put32(out, uint32_t(56 + name.size()));
    out.insert(out.end(), { 6, 0, 0x70, 0x17, 0, 0, 0, 0x0f });
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), targetInfo.begin(), targetInfo.end());
    return out;
}

constexpr uint32_t kChallengeFlags = 0xE28A8233; // the documentation's, with key exchange and version

// One client context through NEGOTIATE and CHALLENGE.
class NtlmClient {
public:
    explicit NtlmClient(const std::u16string& domain = kDomain)
        : m_domain(domain)
    {
        sspi_GlobalInit();
        table = InitSecurityInterfaceA();
        identity = { const_cast<char16_t*>(kUser.data()), uint32_t(kUser.size()),
            const_cast<char16_t*>(m_domain.data()), uint32_t(m_domain.size()), const_cast<char16_t*>(kPassword.data()),
            uint32_t(kPassword.size()), SEC_WINNT_AUTH_IDENTITY_UNICODE };
        sspi_SecureHandleInvalidate(&credentials);
        sspi_SecureHandleInvalidate(&context);
        EXPECT_EQ(table->AcquireCredentialsHandleA(nullptr, "NTLM", SECPKG_CRED_OUTBOUND, nullptr, &identity, nullptr,
                      nullptr, &credentials, nullptr),
            SEC_E_OK);
    }
    ~NtlmClient()
    {
        table->DeleteSecurityContext(&context);
        table->FreeCredentialsHandle(&credentials);
    }

    SECURITY_STATUS step(const std::vector<uint8_t>* input, std::vector<uint8_t>& output, bool first)
    {
        std::vector<uint8_t> room(4096);
        SecBuffer out = { uint32_t(room.size()), SECBUFFER_TOKEN, room.data() };
        SecBufferDesc outDesc = { 0, 1, &out };
        std::vector<uint8_t> in = input ? *input : std::vector<uint8_t>();
        SecBuffer inBuffer = { uint32_t(in.size()), SECBUFFER_TOKEN, in.data() };
        SecBufferDesc inDesc = { 0, 1, &inBuffer };
        uint32_t attributes = 0;
        SECURITY_STATUS status = table->InitializeSecurityContextA(&credentials, first ? nullptr : &context,
            "TERMSRV/server", ISC_REQ_MUTUAL_AUTH | ISC_REQ_CONFIDENTIALITY | ISC_REQ_USE_SESSION_KEY, 0,
            SECURITY_NATIVE_DREP, input ? &inDesc : nullptr, 0, &context, &outDesc, &attributes, nullptr);
        output.assign(room.begin(), room.begin() + out.cbBuffer);
        return status;
    }

    // NEGOTIATE, then the CHALLENGE with the documentation's random values.
    SECURITY_STATUS run(const std::vector<uint8_t>& challengeMessage)
    {
        EXPECT_EQ(step(nullptr, negotiate, true), SEC_I_CONTINUE_NEEDED);
        ntlm_context_of(&context)->fixedRandom = true;
        return step(&challengeMessage, authenticate, false);
    }

    NTLM_CONTEXT* ntlm() { return ntlm_context_of(&context); }

    const SecurityFunctionTableA* table;
    SEC_WINNT_AUTH_IDENTITY identity;
    CredHandle credentials;
    CtxtHandle context;
    std::vector<uint8_t> negotiate, authenticate;

private:
    std::u16string m_domain;
};

uint32_t flagsOf(const std::vector<uint8_t>& message, size_t at)
{
    return uint32_t(message[at]) | uint32_t(message[at + 1]) << 8 | uint32_t(message[at + 2]) << 16
        | uint32_t(message[at + 3]) << 24;
}

std::vector<NtlmAvPair> targetInfoOfResponse(const std::vector<uint8_t>& auth)
{
    const uint16_t ntLength = uint16_t(auth[20] | auth[21] << 8);
    const uint32_t ntOffset = flagsOf(auth, 24);
    std::vector<NtlmAvPair> pairs;
    EXPECT_TRUE(ntlm_read_av_pairs(auth.data() + ntOffset + 44, ntLength - 44, &pairs));
    return pairs;
}

bool hasPair(const std::vector<NtlmAvPair>& pairs, uint16_t id)
{
    for (const auto& pair : pairs)
        if (pair.id == id)
            return true;
    return false;
}

TEST(NtlmTest, DocumentedNtlmV2Answers)
{
    NtlmV2Answer answer;
    std::vector<uint8_t> server = rdpBytes(kServerChallenge), client(8, 0xAA);
    // The documented temp ends the server name with four zero bytes more.
    ASSERT_TRUE(ntlm_compute_v2(kUser, kDomain, kPassword, server.data(), client.data(), 0,
        rdpBytes(kChallengeTargetInfo + "00000000"), &answer));
    EXPECT_EQ(rdpHex(answer.ntowfv2, 16), "0c868a403bfd7a93a3001ef22ef02e3f");
    EXPECT_EQ(rdpHex(answer.ntProof, 16), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(rdpHex(answer.sessionBaseKey, 16), "8de40ccadbc14a82f15cb0ad0de95ca3");
    EXPECT_EQ(rdpHex(answer.lmResponse, 24), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");

    // Key exchange: the random session key under the key exchange key.
    std::vector<uint8_t> random(16, 0x55), encrypted(16);
    auto rc4 = crypto_rc4_init(answer.sessionBaseKey, 16);
    crypto_rc4(rc4.get(), 16, random.data(), encrypted.data());
    EXPECT_EQ(rdpHex(encrypted.data(), 16), "c5dad2544fc9799094ce1ce90bc9d03e");
}

TEST(NtlmTest, NegotiateAndDocumentedSealing)
{
    NtlmClient client;
    ASSERT_EQ(client.run(challenge(kChallengeFlags, rdpBytes(kChallengeTargetInfo))), SEC_I_COMPLETE_NEEDED);
    ASSERT_EQ(client.negotiate.size(), 40u);
    EXPECT_EQ(flagsOf(client.negotiate, 12), 0xE20882B7u);
    EXPECT_EQ(rdpHex(client.negotiate.data() + 32, 8), "0601b11d0000000f");

    // The documentation's sealed "Plaintext" with sequence number 0 under the random session key.
    std::u16string text = u"Plaintext";
    std::vector<uint8_t> data = unicodeBytes(text), token(16);
    SecBuffer buffers[2]
        = { { uint32_t(data.size()), SECBUFFER_DATA, data.data() }, { 16, SECBUFFER_TOKEN, token.data() } };
    SecBufferDesc message = { 0, 2, buffers };
    ASSERT_EQ(client.table->EncryptMessage(&client.context, 0, &message, 0), SEC_E_OK);
    EXPECT_EQ(rdpHex(data.data(), data.size()), "54e50165bf1936dc996020c1811b0f06fb5f");
    EXPECT_EQ(rdpHex(token.data(), 16), "010000007fb38ec5c55d497600000000");

    SecPkgContext_Sizes sizes;
    ASSERT_EQ(client.table->QueryContextAttributesA(&client.context, SECPKG_ATTR_SIZES, &sizes), SEC_E_OK);
    EXPECT_EQ(sizes.cbMaxToken, 2010u);
    EXPECT_EQ(sizes.cbMaxSignature, 16u);
    EXPECT_EQ(sizes.cbSecurityTrailer, 16u);
}

TEST(NtlmTest, AuthenticateMessageLayout)
{
    NtlmClient client;
    ASSERT_EQ(client.run(challenge(kChallengeFlags, rdpBytes(kChallengeTargetInfo))), SEC_I_COMPLETE_NEEDED);
    const std::vector<uint8_t>& auth = client.authenticate;
    ASSERT_GE(auth.size(), 88u);
    const uint32_t flags = flagsOf(auth, 60);
    EXPECT_TRUE(flags & NTLMSSP_NEGOTIATE_KEY_EXCH);
    EXPECT_TRUE(flags & NTLMSSP_NEGOTIATE_DOMAIN_SUPPLIED);
    EXPECT_TRUE(flags & NTLMSSP_NEGOTIATE_TARGET_INFO);
    EXPECT_TRUE(flags & NTLMSSP_NEGOTIATE_SEAL);
    // Domain right after version and MIC; the encrypted random session key last.
    EXPECT_EQ(flagsOf(auth, 32), 88u);
    const uint32_t keyOffset = flagsOf(auth, 56);
    EXPECT_EQ(keyOffset + 16, auth.size());
    // The MIC covers the three messages with its own field zero.
    std::vector<uint8_t> zeroed = auth;
    std::memset(zeroed.data() + 72, 0, 16);
    auto hmac = crypto_hmac_new();
    std::vector<uint8_t> key(16, 0x55), mic(16);
    std::vector<uint8_t> chal = challenge(kChallengeFlags, rdpBytes(kChallengeTargetInfo));
    crypto_hmac_md5_init(hmac.get(), key.data(), 16);
    crypto_hmac_update(hmac.get(), client.negotiate.data(), client.negotiate.size());
    crypto_hmac_update(hmac.get(), chal.data(), chal.size());
    crypto_hmac_update(hmac.get(), zeroed.data(), zeroed.size());
    crypto_hmac_final(hmac.get(), mic.data(), 16);
    EXPECT_EQ(rdpHex(auth.data() + 72, 16), rdpHex(mic.data(), 16));

    // No timestamp in the CHALLENGE: the MIC is still announced and the channel bindings and target name go out.
    std::vector<NtlmAvPair> pairs = targetInfoOfResponse(auth);
    EXPECT_TRUE(hasPair(pairs, MsvAvFlags));
    EXPECT_TRUE(hasPair(pairs, MsvChannelBindings));
    EXPECT_TRUE(hasPair(pairs, MsvAvTargetName));
    EXPECT_TRUE(hasPair(pairs, MsvAvNbDomainName));
}

TEST(NtlmTest, NoKeyExchangeAndEmptyDomain)
{
    NtlmClient client(u"");
    ASSERT_EQ(client.run(challenge(kChallengeFlags & ~NTLMSSP_NEGOTIATE_KEY_EXCH, rdpBytes(kChallengeTargetInfo))),
        SEC_I_COMPLETE_NEEDED);
    const std::vector<uint8_t>& auth = client.authenticate;
    const uint32_t flags = flagsOf(auth, 60);
    EXPECT_FALSE(flags & NTLMSSP_NEGOTIATE_KEY_EXCH);
    EXPECT_FALSE(flags & NTLMSSP_NEGOTIATE_DOMAIN_SUPPLIED);
    EXPECT_EQ(auth[52] | auth[53] << 8, 0); // EncryptedRandomSessionKey Len
    EXPECT_EQ(auth[28] | auth[29] << 8, 0); // DomainName Len
    EXPECT_EQ(flagsOf(auth, 40), 88u); // UserName at the payload offset
    NTLM_CONTEXT* ntlm = client.ntlm();
    EXPECT_EQ(rdpHex(ntlm->ExportedSessionKey, 16), rdpHex(ntlm->KeyExchangeKey, 16));
}

TEST(NtlmTest, TimestampIsTakenFromTheChallenge)
{
    std::vector<uint8_t> info = rdpBytes("02000c0044006f006d00610069006e00"
                                         "07000800"
                                         "0102030405060708"
                                         "00000000");
    NtlmClient client;
    ASSERT_EQ(client.run(challenge(kChallengeFlags, info)), SEC_I_COMPLETE_NEEDED);
    EXPECT_EQ(client.ntlm()->Timestamp, 0x0807060504030201ull);
    EXPECT_TRUE(hasPair(targetInfoOfResponse(client.authenticate), MsvAvTimestamp));
}

TEST(NtlmTest, HostileChallengesAreRefused)
{
    const std::vector<uint8_t> good = challenge(kChallengeFlags, rdpBytes(kChallengeTargetInfo));
    struct Case {
        const char* what;
        std::vector<uint8_t> message;
    };
    std::vector<Case> cases;
    auto with = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> m = good;
        std::copy(bytes.begin(), bytes.end(), m.begin() + long(at));
        return m;
    };
    cases.push_back({ "target name length past the end", with(12, { 0xFF, 0x00 }) });
    cases.push_back({ "target name offset past the end", with(16, { 0x00, 0x10, 0, 0 }) });
    cases.push_back({ "target info length past the end", with(40, { 0x00, 0x01 }) });
    cases.push_back({ "target info offset wrapping", with(44, { 0xFF, 0xFF, 0xFF, 0xFF }) });
    cases.push_back({ "AV length past the list", with(56 + 12 + 2, { 0xFF, 0x00 }) });
    std::vector<uint8_t> shortStamp = rdpBytes("07000400"
                                               "01020304"
                                               "00000000");
    cases.push_back({ "timestamp of 4 bytes", challenge(kChallengeFlags, shortStamp) });
    cases.push_back({ "no end of list",
        challenge(kChallengeFlags,
            rdpBytes("02000200"
                     "4400")) });
    cases.push_back({ "cut fixed part", std::vector<uint8_t>(good.begin(), good.begin() + 30) });
    cases.push_back({ "wrong message type", with(8, { 3 }) });
    for (const Case& c : cases) {
        NtlmClient client;
        EXPECT_EQ(client.run(c.message), SEC_E_OUT_OF_SEQUENCE) << c.what;
    }
}

TEST(NtlmTest, SequenceNumbersAndTampering)
{
    NtlmClient a, b;
    const std::vector<uint8_t> chal = challenge(kChallengeFlags, rdpBytes(kChallengeTargetInfo));
    ASSERT_EQ(a.run(chal), SEC_I_COMPLETE_NEEDED);
    ASSERT_EQ(b.run(chal), SEC_I_COMPLETE_NEEDED);
    // b plays the server: it receives with the client-to-server keys.
    NTLM_CONTEXT* server = b.ntlm();
    server->RecvSigningKey = server->ClientSigningKey;
    server->RecvRc4Seal = crypto_rc4_init(server->ClientSealingKey, 16);

    auto roundTrip = [&](uint32_t sendSeq, uint32_t recvSeq, bool tamper) {
        std::vector<uint8_t> data = { 1, 2, 3, 4, 5 }, token(16);
        SecBuffer buffers[2] = { { 5, SECBUFFER_DATA, data.data() }, { 16, SECBUFFER_TOKEN, token.data() } };
        SecBufferDesc message = { 0, 2, buffers };
        EXPECT_EQ(a.table->EncryptMessage(&a.context, 0, &message, sendSeq), SEC_E_OK);
        if (tamper)
            data[0] ^= 1;
        return b.table->DecryptMessage(&b.context, &message, recvSeq, nullptr);
    };
    EXPECT_EQ(roundTrip(0, 0, false), SEC_E_OK);
    EXPECT_EQ(roundTrip(1, 2, false), SEC_E_MESSAGE_ALTERED);
    NtlmClient c, d;
    ASSERT_EQ(c.run(chal), SEC_I_COMPLETE_NEEDED);
    ASSERT_EQ(d.run(chal), SEC_I_COMPLETE_NEEDED);
    a.ntlm()->SendRc4Seal = crypto_rc4_init(c.ntlm()->ClientSealingKey, 16);
    server->RecvRc4Seal = crypto_rc4_init(d.ntlm()->ClientSealingKey, 16);
    EXPECT_EQ(roundTrip(7, 7, true), SEC_E_MESSAGE_ALTERED);

    // Only a data and a token buffer make a message.
    std::vector<uint8_t> data(4);
    SecBuffer only = { 4, SECBUFFER_DATA, data.data() };
    SecBufferDesc message = { 0, 1, &only };
    EXPECT_EQ(a.table->EncryptMessage(&a.context, 0, &message, 0), SEC_E_INVALID_TOKEN);
}

TEST(SspiTest, DispatchAndContextBuffers)
{
    sspi_GlobalInit();
    const SecurityFunctionTableA* table = InitSecurityInterfaceA();
    SecPkgInfoA* info = nullptr;
    EXPECT_EQ(table->QuerySecurityPackageInfoA("ntlm", &info), SEC_E_SECPKG_NOT_FOUND);
    EXPECT_EQ(info, nullptr);
    ASSERT_EQ(table->QuerySecurityPackageInfoA("NTLM", &info), SEC_E_OK);
    EXPECT_EQ(info->cbMaxToken, 2888u);
    EXPECT_STREQ(info->Comment, "NTLM Security Package");
    EXPECT_EQ(table->FreeContextBuffer(info), SEC_E_OK);

    CredHandle empty;
    sspi_SecureHandleInvalidate(&empty);
    CtxtHandle context;
    sspi_SecureHandleInvalidate(&context);
    EXPECT_EQ(table->InitializeSecurityContextA(
                  &empty, nullptr, "x", 0, 0, 0, nullptr, 0, &context, nullptr, nullptr, nullptr),
        SEC_E_SECPKG_NOT_FOUND);
    EXPECT_EQ(table->CompleteAuthToken(&empty, nullptr), SEC_E_OK);
    EXPECT_EQ(table->AcquireCredentialsHandleA(
                  nullptr, "Kerberos", SECPKG_CRED_OUTBOUND, nullptr, nullptr, nullptr, nullptr, &empty, nullptr),
        SEC_E_SECPKG_NOT_FOUND);

    const size_t before = sspi_ContextBufferCount();
    std::vector<SecPkgInfoA*> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(nullptr);
        ASSERT_EQ(table->QuerySecurityPackageInfoA("Schannel", &held.back()), SEC_E_OK);
    }
    uint32_t count = 0;
    SecPkgInfoA* all = nullptr;
    ASSERT_EQ(table->EnumerateSecurityPackagesA(&count, &all), SEC_E_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_STREQ(all[1].Name, "CREDSSP");
    EXPECT_GE(sspi_ContextBufferCapacity(), 8u);
    EXPECT_EQ(sspi_ContextBufferCount(), before + 5);
    for (SecPkgInfoA* p : held)
        table->FreeContextBuffer(p);
    table->FreeContextBuffer(all);
    EXPECT_EQ(sspi_ContextBufferCount(), before);
}

TEST(SspiTest, WideTable)
{
    sspi_GlobalInit();
    const SecurityFunctionTableW* table = InitSecurityInterfaceW();
    SecPkgInfoW* info = nullptr;
    EXPECT_EQ(table->QuerySecurityPackageInfoW(u"ntlm", &info), SEC_E_SECPKG_NOT_FOUND);
    ASSERT_EQ(table->QuerySecurityPackageInfoW(u"Schannel", &info), SEC_E_OK);
    EXPECT_EQ(std::u16string(info->Name), u"Schannel");
    EXPECT_EQ(info->cbMaxToken, 24576u);
    EXPECT_EQ(table->FreeContextBuffer(info), SEC_E_OK);
    // A wide exchange yields the same NEGOTIATE.
    std::u16string user = u"u", password = u"p";
    SEC_WINNT_AUTH_IDENTITY identity
        = { user.data(), 1, nullptr, 0, password.data(), 1, SEC_WINNT_AUTH_IDENTITY_UNICODE };
    CredHandle credentials;
    CtxtHandle context;
    sspi_SecureHandleInvalidate(&credentials);
    sspi_SecureHandleInvalidate(&context);
    ASSERT_EQ(table->AcquireCredentialsHandleW(
                  nullptr, u"NTLM", SECPKG_CRED_OUTBOUND, nullptr, &identity, nullptr, nullptr, &credentials, nullptr),
        SEC_E_OK);
    std::vector<uint8_t> room(64);
    SecBuffer out = { uint32_t(room.size()), SECBUFFER_TOKEN, room.data() };
    SecBufferDesc outDesc = { 0, 1, &out };
    EXPECT_EQ(table->InitializeSecurityContextW(&credentials, nullptr, u"TERMSRV/h", ISC_REQ_CONFIDENTIALITY, 0, 0,
                  nullptr, 0, &context, &outDesc, nullptr, nullptr),
        SEC_I_CONTINUE_NEEDED);
    EXPECT_EQ(out.cbBuffer, 40u);
    EXPECT_EQ(ntlm_context_of(&context)->ServicePrincipalName, u"TERMSRV/h");
    table->DeleteSecurityContext(&context);
    table->FreeCredentialsHandle(&credentials);
}

TEST(SspiTest, SchannelPackage)
{
    const SecurityFunctionTableA* table = InitSecurityInterfaceA();
    CredHandle credentials;
    sspi_SecureHandleInvalidate(&credentials);
    uint8_t cred[80] = {};
    ASSERT_EQ(table->AcquireCredentialsHandleA(
                  nullptr, "Schannel", SECPKG_CRED_OUTBOUND, nullptr, cred, nullptr, nullptr, &credentials, nullptr),
        SEC_E_OK);
    struct {
        uint32_t count;
        uint32_t* list;
    } algorithms = {};
    ASSERT_EQ(table->QueryCredentialsAttributesA(&credentials, 86, &algorithms), SEC_E_OK);
    EXPECT_EQ(algorithms.count, 15u);
    EXPECT_EQ(algorithms.list[0], 0x660Eu);

    CtxtHandle context;
    sspi_SecureHandleInvalidate(&context);
    std::vector<uint8_t> room(24576);
    SecBuffer out = { uint32_t(room.size()), SECBUFFER_TOKEN, room.data() };
    SecBufferDesc outDesc = { 0, 1, &out };
    // The first step yields the ClientHello as a token.
    ASSERT_EQ(table->InitializeSecurityContextA(
                  &credentials, nullptr, "server", 0, 0, 0, nullptr, 0, &context, &outDesc, nullptr, nullptr),
        SEC_I_CONTINUE_NEEDED);
    EXPECT_EQ(room[0], 0x16); // a TLS handshake record
    std::vector<uint8_t> data(4);
    SecBuffer only = { 4, SECBUFFER_DATA, data.data() };
    SecBufferDesc message = { 0, 1, &only };
    EXPECT_EQ(table->EncryptMessage(&context, 0, &message, 0), SEC_E_INVALID_TOKEN);
    EXPECT_EQ(table->DeleteSecurityContext(&context), SEC_E_OK);
    EXPECT_EQ(table->FreeCredentialsHandle(&credentials), SEC_E_OK);
}

// A CredSSP object whose context is a finished NTLM client, and a second context that seals as its server.
class CredsspPair {
public:
    CredsspPair()
    {
        const std::vector<uint8_t> chal = challenge(kChallengeFlags, rdpBytes(kChallengeTargetInfo));
        EXPECT_EQ(client.run(chal), SEC_I_COMPLETE_NEEDED);
        EXPECT_EQ(server.run(chal), SEC_I_COMPLETE_NEEDED);
        NTLM_CONTEXT* s = server.ntlm();
        s->SendSigningKey = s->ServerSigningKey;
        s->SendRc4Seal = crypto_rc4_init(s->ServerSealingKey, 16);
        s->RecvSigningKey = s->ClientSigningKey;
        s->RecvRc4Seal = crypto_rc4_init(s->ClientSealingKey, 16);
        credssp = credssp_new(nullptr, nullptr);
        credssp->table = InitSecurityInterfaceA();
        credssp->context = client.context;
        sspi_SecureHandleInvalidate(&client.context); // the CredSSP object deletes it
        credssp->table->QueryContextAttributesA(&credssp->context, SECPKG_ATTR_SIZES, &credssp->ContextSizes);
        key = rdpBytes("3082010a0282010100ff00");
        SecBuffer k = { uint32_t(key.size()), 0, nullptr };
        sspi_SecBufferAlloc(&k, uint32_t(key.size()));
        std::memcpy(k.pvBuffer, key.data(), key.size());
        credssp->PublicKey = k;
    }

    // What the server seals: signature then data.
    std::vector<uint8_t> serverSeal(std::vector<uint8_t> data)
    {
        std::vector<uint8_t> token(16);
        SecBuffer buffers[2]
            = { { 16, SECBUFFER_TOKEN, token.data() }, { uint32_t(data.size()), SECBUFFER_DATA, data.data() } };
        SecBufferDesc message = { 0, 2, buffers };
        EXPECT_EQ(server.table->EncryptMessage(&server.context, 0, &message, 0), SEC_E_OK);
        token.insert(token.end(), data.begin(), data.end());
        return token;
    }

    void receive(const std::vector<uint8_t>& pubKeyAuth)
    {
        sspi_SecBufferFree(&credssp->pubKeyAuth);
        sspi_SecBufferAlloc(&credssp->pubKeyAuth, uint32_t(pubKeyAuth.size()));
        std::memcpy(credssp->pubKeyAuth.pvBuffer, pubKeyAuth.data(), pubKeyAuth.size());
    }

    std::vector<uint8_t> hash(const char* magic)
    {
        auto sha = crypto_sha256_init();
        crypto_sha256_update(sha.get(), magic, std::strlen(magic) + 1);
        crypto_sha256_update(sha.get(), credssp->ClientNonce.pvBuffer, credssp->ClientNonce.cbBuffer);
        crypto_sha256_update(sha.get(), key.data(), key.size());
        std::vector<uint8_t> out(32);
        crypto_sha256_final(sha.get(), out.data());
        return out;
    }

    NtlmClient client, server;
    NSmartPtr<rdpCredssp> credssp;
    std::vector<uint8_t> key;
};

TEST(CredsspTest, PublicKeyEchoNeedsTheIncrement)
{
    {
        CredsspPair pair;
        ASSERT_EQ(credssp_encrypt_public_key_echo(pair.credssp.get()), SEC_E_OK);
        EXPECT_EQ(pair.credssp->pubKeyAuth.cbBuffer, 16 + pair.key.size());
        std::vector<uint8_t> echo = pair.key;
        echo[0] += 1;
        pair.receive(pair.serverSeal(echo));
        EXPECT_EQ(credssp_decrypt_public_key_echo(pair.credssp.get()), SEC_E_OK);
    }
    {
        CredsspPair pair;
        pair.receive(pair.serverSeal(pair.key));
        EXPECT_EQ(credssp_decrypt_public_key_echo(pair.credssp.get()), SEC_E_MESSAGE_ALTERED);
    }
    {
        CredsspPair pair;
        std::vector<uint8_t> sealed = pair.serverSeal(pair.key);
        sealed.pop_back();
        pair.receive(sealed);
        EXPECT_EQ(credssp_decrypt_public_key_echo(pair.credssp.get()), SEC_E_INVALID_TOKEN);
    }
}

TEST(CredsspTest, BindingHashes)
{
    CredsspPair pair;
    ASSERT_EQ(credssp_encrypt_public_key_hash(pair.credssp.get()), SEC_E_OK);
    ASSERT_EQ(pair.credssp->pubKeyAuth.cbBuffer, 48u);
    // The server unseals the client's hash.
    std::vector<uint8_t> sent(static_cast<uint8_t*>(pair.credssp->pubKeyAuth.pvBuffer),
        static_cast<uint8_t*>(pair.credssp->pubKeyAuth.pvBuffer) + 48);
    SecBuffer buffers[2] = { { 16, SECBUFFER_TOKEN, sent.data() }, { 32, SECBUFFER_DATA, sent.data() + 16 } };
    SecBufferDesc message = { 0, 2, buffers };
    ASSERT_EQ(pair.server.table->DecryptMessage(&pair.server.context, &message, 0, nullptr), SEC_E_OK);
    EXPECT_EQ(rdpHex(sent.data() + 16, 32), rdpHex(pair.hash("CredSSP Client-To-Server Binding Hash").data(), 32));

    pair.receive(pair.serverSeal(pair.hash("CredSSP Server-To-Client Binding Hash")));
    EXPECT_EQ(credssp_decrypt_public_key_hash(pair.credssp.get()), SEC_E_OK);
    CredsspPair other;
    other.receive(other.serverSeal(other.hash("CredSSP Client-To-Server Binding Hash")));
    EXPECT_EQ(credssp_decrypt_public_key_hash(other.credssp.get()), SEC_E_MESSAGE_ALTERED);
}

TEST(CredsspTest, SealedCredentialsReachTheServer)
{
    CredsspPair pair;
    std::u16string user = u"alice", domain = u"", password = u"pässword";
    SEC_WINNT_AUTH_IDENTITY given = { user.data(), uint32_t(user.size()), domain.data(), 0, password.data(),
        uint32_t(password.size()), SEC_WINNT_AUTH_IDENTITY_UNICODE };
    sspi_CopyAuthIdentity(&pair.credssp->identity, &given);
    ASSERT_EQ(credssp_encrypt_ts_credentials(pair.credssp.get()), SEC_E_OK);
    EXPECT_EQ(pair.credssp->tsCredentials.cbBuffer, 0u); // only the sealed copy is kept
    // The server side: its context receives with the client's keys.
    auto server = credssp_new(nullptr, nullptr);
    server->table = InitSecurityInterfaceA();
    server->context = pair.server.context;
    sspi_SecureHandleInvalidate(&pair.server.context);
    server->ContextSizes = pair.credssp->ContextSizes;
    server->authInfo = pair.credssp->authInfo;
    pair.credssp->authInfo = {};
    ASSERT_EQ(credssp_decrypt_ts_credentials(server.get()), SEC_E_OK);
    EXPECT_EQ(std::u16string(server->identity.User, server->identity.UserLength), user);
    EXPECT_EQ(server->identity.DomainLength, 0u);
    EXPECT_EQ(std::u16string(server->identity.Password, server->identity.PasswordLength), password);
    credssp_buffer_free(server.get());
    EXPECT_EQ(credssp_decrypt_ts_credentials(server.get()), SEC_E_INVALID_TOKEN);
}

TEST(CredsspTest, ReadsByPeerVersion)
{
    const std::string nonce = "a5220420" + std::string(64, '7');
    struct Case {
        uint32_t known;
        std::string hex;
        int result;
        uint32_t errorCode;
        bool nonceTaken;
    } cases[] = {
        { 0, "300ca003020102a405020300c000", 0, 0, false }, // version 2: no error code read
        { 0, "300da003020103a4060204c000006d", 0, 0xC000006D, false },
        { 0, "3029a003020104" + nonce, 0, 0, false }, // version 4: no nonce read
        { 0, "3029a003020106" + nonce, 0, 0, true },
        { 6, "3005a003020105", -1, 0, false }, // the version changed
        { 0, "3005a0030201", -1, 0, false },
    };
    for (const Case& c : cases) {
        auto credssp = credssp_new(nullptr, nullptr);
        credssp->peerVersion = c.known;
        std::vector<uint8_t> before(static_cast<uint8_t*>(credssp->ClientNonce.pvBuffer),
            static_cast<uint8_t*>(credssp->ClientNonce.pvBuffer) + 32);
        auto s = rdpStream(c.hex);
        EXPECT_EQ(credssp_decode_ts_request(credssp.get(), s.get()), c.result) << c.hex;
        EXPECT_EQ(credssp->errorCode, c.errorCode) << c.hex;
        const bool replaced = std::memcmp(credssp->ClientNonce.pvBuffer, before.data(), 32) != 0;
        EXPECT_EQ(replaced, c.nonceTaken) << c.hex;
    }
}

TEST(CredsspTest, CredentialsAndTheOwnersAnswer)
{
    rdpSettings* settings = freerdp_settings_new(nullptr);
    freerdp_settings_set_string(&settings->serverHostname, "host");
    auto transport = transport_new(settings);
    auto credssp = credssp_new(transport.get(), settings);
    int calls = 0;
    bool answer = false;
    credssp->authenticate
        = [&](std::string* user, std::string* password, std::string*, bool* userSet, bool* passwordSet, bool*) {
              ++calls;
              *user = "alice";
              *password = "pw";
              *userSet = *passwordSet = true;
              return answer;
          };
    // Missing credentials ask the owner once; a refusal ends NLA and leaves the settings alone.
    EXPECT_FALSE(credssp_ntlm_client_init(credssp.get()));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(settings->username, nullptr);
    // An answer fills the settings; without TLS NLA cannot go on.
    answer = true;
    EXPECT_FALSE(credssp_ntlm_client_init(credssp.get()));
    EXPECT_EQ(calls, 2);
    EXPECT_STREQ(settings->username, "alice");
    EXPECT_STREQ(settings->password, "pw");
    // With both set, the owner is not asked.
    EXPECT_FALSE(credssp_ntlm_client_init(credssp.get()));
    EXPECT_EQ(calls, 2);
    credssp = nullptr;
    transport = nullptr;
    freerdp_settings_free(settings);

    // An empty domain is an empty OCTET STRING.
    auto s = credssp_encode_ts_credentials(u"", u"u", u"p");
    EXPECT_NE(rdpHex(s->buffer(), s->length()).find("a0020400"), std::string::npos);
}

class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path()
            / ("zv-ntlm-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string write(const std::string& name, const std::string& text)
    {
        std::string path = (m_dir / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::filesystem::path m_dir;
};

TEST_F(FileTest, RegistryValues)
{
    std::string path = write("HKLM.reg",
        "Windows Registry Editor Version 5.00\n"
        "[HKEY_LOCAL_MACHINE\\Software\\WinPR\\NTLM]\n"
        "\"UseMIC\"=dword:00000001\n"
        "\"WorkstationName\"=str:\"DESK\"\n"
        "\"Blob\"=hex:01,02\n"
        "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\LSA]\n"
        "\"SuppressExtendedProtection\"=dword:1\n");
    registrySetSharedPath(path.c_str());
    HKEY key = nullptr;
    ASSERT_EQ(registryOpenKey(HKEY_LOCAL_MACHINE, "software\\winpr\\ntlm", 0, 0, &key), 0);
    uint32_t type = 0, size = 4;
    uint8_t data[16];
    ASSERT_EQ(registryQueryValue(key, "UseMIC", nullptr, &type, data, &size), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(registryQueryValue(key, "usemic", nullptr, &type, data, &size), 2);
    EXPECT_EQ(registryQueryValue(key, "Blob", nullptr, &type, data, &size), 2);
    std::string name;
    EXPECT_TRUE(registryQueryString("Software\\WinPR\\NTLM", "WorkstationName", &name));
    EXPECT_EQ(name, "DESK");
    EXPECT_EQ(registryOpenKey(HKEY_LOCAL_MACHINE, "Software\\Other", 0, 0, &key), 2);

    // The downgrade switches of the file leave the package as strong as before; the workstation name is taken.
    NtlmClient client;
    ASSERT_EQ(client.run(challenge(kChallengeFlags, rdpBytes(kChallengeTargetInfo))), SEC_I_COMPLETE_NEEDED);
    EXPECT_FALSE(client.ntlm()->SuppressExtendedProtection);
    EXPECT_TRUE(hasPair(targetInfoOfResponse(client.authenticate), MsvChannelBindings));
    EXPECT_EQ(client.ntlm()->Workstation, u"DESK");

    registrySetSharedPath((m_dir / "absent.reg").string().c_str());
    EXPECT_EQ(registryOpenKey(HKEY_LOCAL_MACHINE, "Software\\WinPR\\NTLM", 0, 0, &key), -1);
    registrySetSharedPath(kRegistryFilePath);
}

TEST_F(FileTest, SamLinesAndHashes)
{
    std::string path = write("SAM",
        "# accounts\n"
        "alice:WORK::0123456789abcdef0123456789ABCDEF:\n"
        "bob:::00112233445566778899aabbccddeeff\n"
        "x\n"
        "carol:HOME:aad3b435b51404eeaad3b435b51404ee:8846f7eaee8fb117ad06bdd830b7586c:\n");
    WINPR_SAM* sam = samOpen(true, path.c_str());
    ASSERT_NE(sam, nullptr);
    WINPR_SAM_ENTRY* alice = samLookupUser(sam, "alice");
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(rdpHex(alice->LmHash, 16), std::string(32, '0'));
    EXPECT_EQ(rdpHex(alice->NtHash, 16), "0123456789abcdef0123456789abcdef");
    EXPECT_STREQ(alice->Domain, "WORK");
    samFreeEntry(sam, alice);
    WINPR_SAM_ENTRY* bob = samLookupUser(sam, "bob");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->Domain, nullptr);
    EXPECT_EQ(rdpHex(bob->NtHash, 16), std::string(32, '0')); // no ':' after the NT field
    samFreeEntry(sam, bob);
    EXPECT_EQ(samLookupUser(sam, "Alice"), nullptr);

    std::u16string b = u"bob", work = u"WORK", a = u"alice";
    WINPR_SAM_ENTRY* any = samLookupUserW(sam, b.data(), 6, nullptr, 0);
    EXPECT_NE(any, nullptr);
    samFreeEntry(sam, any);
    EXPECT_EQ(samLookupUserW(sam, b.data(), 6, work.data(), 8), nullptr);
    WINPR_SAM_ENTRY* inDomain = samLookupUserW(sam, a.data(), 10, work.data(), 8);
    EXPECT_NE(inDomain, nullptr);
    samFreeEntry(sam, inDomain);
    WINPR_SAM_ENTRY* carol = samLookupUser(sam, "carol");
    ASSERT_NE(carol, nullptr);
    // The NT hash of "password".
    uint8_t nt[16];
    NTOWFv1A("password", 8, nt);
    EXPECT_EQ(rdpHex(carol->NtHash, 16), rdpHex(nt, 16));
    samFreeEntry(sam, carol);
    samClose(sam);
    EXPECT_EQ(samOpen(true, (m_dir / "absent").string().c_str()), nullptr);

    uint8_t upper[16], mixed[16], domain[16];
    NTOWFv2A("Password", 8, "USER", 4, "Domain", 6, upper);
    NTOWFv2A("Password", 8, "User", 4, "Domain", 6, mixed);
    NTOWFv2A("Password", 8, "User", 4, "DOMAIN", 6, domain);
    EXPECT_EQ(rdpHex(upper, 16), rdpHex(mixed, 16));
    EXPECT_NE(rdpHex(mixed, 16), rdpHex(domain, 16));
    EXPECT_EQ(rdpHex(mixed, 16), "0c868a403bfd7a93a3001ef22ef02e3f");
}

} // namespace
