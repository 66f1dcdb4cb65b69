#include "rdp/portability/ntlm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

#include "CvShared/core/NLogger.h"
#include "rdp/core/crypto.h"
#include "rdp/portability/UnicodeConversion.h"
#include "rdp/portability/registry.h"
#include "rdp/portability/sam.h"

namespace {

char kNtlmName[] = "NTLM";
const char kSignature[8] = { 'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0' };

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

void put64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

uint16_t get16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t* p)
{
    return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32;
}

void putFields(std::vector<uint8_t>& out, uint16_t length, uint32_t offset)
{
    put16(out, length);
    put16(out, length);
    put32(out, offset);
}

void putVersion(std::vector<uint8_t>& out)
{
    // The operating-system version the portability layer reports.
    out.push_back(6);
    out.push_back(1);
    put16(out, 7601);
    out.insert(out.end(), { 0, 0, 0, 0x0F });
}

bool hmacMd5(
    const uint8_t* key, size_t keyLength, std::initializer_list<std::pair<const void*, size_t>> parts, uint8_t out[16])
{
    auto hmac = crypto_hmac_new();
    if (!hmac || !crypto_hmac_md5_init(hmac.get(), key, keyLength))
        return false;
    for (const auto& part : parts)
        if (!crypto_hmac_update(hmac.get(), part.first, part.second))
            return false;
    return crypto_hmac_final(hmac.get(), out, 16);
}

void md5(std::initializer_list<std::pair<const void*, size_t>> parts, uint8_t out[16])
{
    auto context = crypto_md5_init();
    for (const auto& part : parts)
        crypto_md5_update(context.get(), part.first, part.second);
    crypto_md5_final(context.get(), out);
}

uint64_t fileTimeNow()
{
    return uint64_t(std::time(nullptr)) * 10000000ULL + 116444736000000000ULL;
}

std::u16string toWide(const std::string& text)
{
    std::u16string out;
    if (text.empty())
        return out;
    char16_t* converted = nullptr;
    int n = multiByteToWideAlloc(65001, 0, text.data(), int(text.size()), &converted, 0);
    if (n > 0)
        out.assign(converted, size_t(n));
    std::free(converted);
    return out;
}

void wipe(std::vector<uint8_t>& bytes)
{
    if (!bytes.empty())
        crypto_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

constexpr const char* kNtlmKey = "Software\\WinPR\\NTLM";
constexpr const char* kLsaKey = "System\\CurrentControlSet\\Control\\LSA";

// The system-wide file may tune the package but never weaken it: the switches that would drop NTLMv2, the MIC
// or the channel bindings are ignored, said once.
void readSettings(NTLM_CONTEXT* context)
{
    static std::once_flag warnedV2, warnedMic, warnedProtection;
    uint32_t value = 0;
    if (registryQueryDword(kNtlmKey, "NTLMv2", &value) && value == 0)
        std::call_once(warnedV2, [] { std::fprintf(stderr, "NTLM: ignoring NTLMv2=0 in the registry file\n"); });
    if (registryQueryDword(kNtlmKey, "UseMIC", &value) && value == 0)
        std::call_once(warnedMic, [] { std::fprintf(stderr, "NTLM: ignoring UseMIC=0 in the registry file\n"); });
    if (registryQueryDword(kNtlmKey, "SendVersionInfo", &value))
        context->SendVersionInfo = value != 0;
    if (registryQueryDword(kNtlmKey, "SendSingleHostData", &value))
        context->SendSingleHostData = value != 0;
    if (registryQueryDword(kNtlmKey, "SendWorkstationName", &value))
        context->SendWorkstationName = value != 0;
    std::string workstation;
    if (registryQueryString(kNtlmKey, "WorkstationName", &workstation))
        context->Workstation = toWide(workstation);
    if (registryQueryDword(kLsaKey, "SuppressExtendedProtection", &value) && value != 0)
        std::call_once(warnedProtection,
            [] { std::fprintf(stderr, "NTLM: ignoring SuppressExtendedProtection in the registry file\n"); });
}

std::u16string computerName()
{
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) != 0)
        return u"";
    std::string name(host);
    size_t dot = name.find('.');
    if (dot != std::string::npos)
        name.resize(dot);
    return toWide(name);
}

SECURITY_STATUS writeNegotiate(NTLM_CONTEXT* context, SecBuffer* token)
{
    uint32_t flags = NTLMSSP_NEGOTIATE_KEY_EXCH | NTLMSSP_NEGOTIATE_128 | NTLMSSP_NEGOTIATE_EXTENDED_SESSION_SECURITY
        | NTLMSSP_NEGOTIATE_ALWAYS_SIGN | NTLMSSP_NEGOTIATE_NTLM | NTLMSSP_NEGOTIATE_SIGN | NTLMSSP_REQUEST_TARGET
        | NTLMSSP_NEGOTIATE_UNICODE;
    if (context->NTLMv2)
        flags |= NTLMSSP_NEGOTIATE_56 | NTLMSSP_NEGOTIATE_VERSION | NTLMSSP_NEGOTIATE_LM_KEY | NTLMSSP_NEGOTIATE_OEM;
    if (context->confidentiality)
        flags |= NTLMSSP_NEGOTIATE_SEAL;
    if (context->SendVersionInfo)
        flags |= NTLMSSP_NEGOTIATE_VERSION;
    std::vector<uint8_t> out(kSignature, kSignature + 8);
    put32(out, 1);
    put32(out, flags);
    putFields(out, 0, 0);
    putFields(out, 0, 0);
    if (flags & NTLMSSP_NEGOTIATE_VERSION)
        putVersion(out);
    if (token->cbBuffer < out.size())
        return SEC_E_INSUFFICIENT_MEMORY;
    std::memcpy(token->pvBuffer, out.data(), out.size());
    token->cbBuffer = uint32_t(out.size());
    context->NegotiateFlags = flags;
    context->NegotiateMessage = out;
    context->state = NTLM_STATE_CHALLENGE;
    return SEC_I_CONTINUE_NEEDED;
}

const NtlmAvPair* findPair(const std::vector<NtlmAvPair>& pairs, uint16_t id)
{
    for (const NtlmAvPair& pair : pairs)
        if (pair.id == id)
            return &pair;
    return nullptr;
}

void computeBindingsHash(NTLM_CONTEXT* context)
{
    std::memset(context->ChannelBindingsHash, 0, 16);
    if (context->Bindings.size() < sizeof(SEC_CHANNEL_BINDINGS))
        return;
    SEC_CHANNEL_BINDINGS header;
    std::memcpy(&header, context->Bindings.data(), sizeof(header));
    const size_t available = context->Bindings.size() - sizeof(header);
    const size_t offset = header.dwApplicationDataOffset;
    // The application data must lie inside the block the caller gave.
    if (offset > context->Bindings.size() || header.cbApplicationDataLength > context->Bindings.size() - offset)
        return;
    (void)available;
    uint8_t fields[20];
    const uint32_t values[5] = { header.dwInitiatorAddrType, header.cbInitiatorLength, header.dwAcceptorAddrType,
        header.cbAcceptorLength, header.cbApplicationDataLength };
    for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b)
            fields[4 * i + b] = uint8_t(values[i] >> (8 * b));
    md5({ { fields, sizeof(fields) }, { context->Bindings.data() + offset, header.cbApplicationDataLength } },
        context->ChannelBindingsHash);
}

void buildAuthenticateTargetInfo(NTLM_CONTEXT* context)
{
    std::vector<NtlmAvPair> pairs;
    for (uint16_t id : { MsvAvNbDomainName, MsvAvNbComputerName, MsvAvDnsDomainName, MsvAvDnsComputerName,
             MsvAvDnsTreeName, MsvAvTimestamp })
        if (const NtlmAvPair* pair = findPair(context->ChallengeTargetInfo, id))
            pairs.push_back(*pair);
    if (context->UseMIC)
        pairs.push_back({ MsvAvFlags, { 2, 0, 0, 0 } });
    if (context->SendSingleHostData) {
        std::vector<uint8_t> data;
        put32(data, 48);
        put32(data, 0);
        put32(data, 1);
        put32(data, 0x2000);
        data.insert(data.end(), context->MachineID, context->MachineID + 32);
        pairs.push_back({ MsvAvRestrictions, data });
    }
    if (!context->SuppressExtendedProtection) {
        computeBindingsHash(context);
        pairs.push_back({ MsvChannelBindings,
            std::vector<uint8_t>(context->ChannelBindingsHash, context->ChannelBindingsHash + 16) });
        if (!context->ServicePrincipalName.empty()) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(context->ServicePrincipalName.data());
            pairs.push_back(
                { MsvAvTargetName, std::vector<uint8_t>(bytes, bytes + context->ServicePrincipalName.size() * 2) });
        }
    }
    context->AuthenticateTargetInfo = ntlm_write_av_pairs(pairs);
}

bool randomBytes(NTLM_CONTEXT* context, uint8_t* out, size_t length, uint8_t fixed)
{
    if (context->fixedRandom) {
        std::memset(out, fixed, length);
        return true;
    }
    return crypto_nonce(out, length);
}

// Reads the CHALLENGE and computes responses and keys; SEC_I_CONTINUE_NEEDED and state 3 when it is usable.
SECURITY_STATUS readChallenge(NTLM_CONTEXT* context, const uint8_t* data, size_t length)
{
    if (!randomBytes(context, context->ClientChallenge, 8, 0xAA))
        return SEC_E_INSUFFICIENT_MEMORY;
    if (length < 12)
        return SEC_E_INVALID_TOKEN;
    if (std::memcmp(data, kSignature, 8) != 0) {
        char received[9] = {};
        for (int i = 0; i < 8; ++i)
            received[i] = data[i] >= 0x20 && data[i] < 0x7F ? char(data[i]) : '?';
        std::fprintf(stderr, "Unexpected NTLM signature: %s, expected:%s\n", received, "NTLMSSP");
        return SEC_E_INVALID_TOKEN;
    }
    if (get32(data + 8) != 2) {
        std::fprintf(stderr, "Unexpected NTLM message type: %d, expected: %d\n", int(get32(data + 8)), 2);
        return SEC_E_INVALID_TOKEN;
    }
    if (length < 48)
        return SEC_E_INVALID_TOKEN;
    const uint16_t nameLength = get16(data + 12);
    const uint32_t nameOffset = get32(data + 16);
    const uint32_t flags = get32(data + 20);
    const uint16_t infoLength = get16(data + 40);
    const uint32_t infoOffset = get32(data + 44);
    size_t fixed = 48;
    if (flags & NTLMSSP_NEGOTIATE_VERSION) {
        fixed = 56;
        if (length < fixed)
            return SEC_E_INVALID_TOKEN;
    }
    // Every payload and the kept prefix must lie inside the token.
    if (nameOffset > length || nameLength > length - nameOffset || infoOffset > length
        || infoLength > length - infoOffset || fixed + nameLength + infoLength > length)
        return SEC_E_INVALID_TOKEN;
    std::vector<NtlmAvPair> info;
    if (infoLength != 0 && !ntlm_read_av_pairs(data + infoOffset, infoLength, &info))
        return SEC_E_INVALID_TOKEN;
    uint64_t challengeTimestamp = 0;
    if (const NtlmAvPair* stamp = findPair(info, MsvAvTimestamp)) {
        if (stamp->value.size() != 8)
            return SEC_E_INVALID_TOKEN;
        challengeTimestamp = get64(stamp->value.data());
    }
    context->NegotiateFlags = flags;
    std::memcpy(context->ServerChallenge, data + 24, 8);
    context->ChallengeTargetInfo = std::move(info);
    context->ChallengeTimestamp = challengeTimestamp;
    if (challengeTimestamp != 0 && context->NTLMv2)
        context->UseMIC = true;
    context->ChallengeMessage.assign(data, data + fixed + nameLength + infoLength);

    std::vector<uint8_t> targetInfo;
    if (context->NTLMv2) {
        buildAuthenticateTargetInfo(context);
        targetInfo = context->AuthenticateTargetInfo;
    } else {
        targetInfo = ntlm_write_av_pairs(context->ChallengeTargetInfo);
    }
    context->Timestamp = context->ChallengeTimestamp != 0 ? context->ChallengeTimestamp
        : context->fixedRandom                            ? 0
                                                          : fileTimeNow();

    const SEC_WINNT_AUTH_IDENTITY& id = context->identity;
    std::u16string user(id.User != nullptr ? id.User : u"", id.User != nullptr ? id.UserLength : 0);
    std::u16string domain(id.Domain != nullptr ? id.Domain : u"", id.Domain != nullptr ? id.DomainLength : 0);
    std::u16string password(id.Password != nullptr ? id.Password : u"", id.Password != nullptr ? id.PasswordLength : 0);
    NtlmV2Answer answer;
    bool ok = ntlm_compute_v2(user, domain, password, context->ServerChallenge, context->ClientChallenge,
        context->Timestamp, targetInfo, &answer);
    crypto_cleanse(password.data(), password.size() * 2);
    if (!ok)
        return SEC_E_INSUFFICIENT_MEMORY;
    context->LmChallengeResponse.assign(answer.lmResponse, answer.lmResponse + 24);
    context->NtChallengeResponse = std::move(answer.ntResponse);
    std::memcpy(context->SessionBaseKey, answer.sessionBaseKey, 16);
    crypto_cleanse(answer.ntowfv2, sizeof(answer.ntowfv2));
    crypto_cleanse(answer.sessionBaseKey, sizeof(answer.sessionBaseKey));

    std::memcpy(context->KeyExchangeKey, context->SessionBaseKey, 16);
    if (flags & NTLMSSP_NEGOTIATE_KEY_EXCH) {
        if (!randomBytes(context, context->RandomSessionKey, 16, 0x55))
            return SEC_E_INSUFFICIENT_MEMORY;
        std::memcpy(context->ExportedSessionKey, context->RandomSessionKey, 16);
        auto rc4 = crypto_rc4_init(context->KeyExchangeKey, 16);
        crypto_rc4(rc4.get(), 16, context->RandomSessionKey, context->EncryptedRandomSessionKey);
    } else {
        std::memcpy(context->ExportedSessionKey, context->KeyExchangeKey, 16);
    }
    ntlm_derive_keys(context->ExportedSessionKey, context->ClientSigningKey, context->ClientSealingKey,
        context->ServerSigningKey, context->ServerSealingKey);
    context->SendSigningKey = context->ClientSigningKey;
    context->RecvSigningKey = context->ServerSigningKey;
    context->SendRc4Seal = crypto_rc4_init(context->ClientSealingKey, 16);
    context->RecvRc4Seal = crypto_rc4_init(context->ServerSealingKey, 16);
    context->state = NTLM_STATE_AUTHENTICATE;
    return SEC_I_CONTINUE_NEEDED;
}

SECURITY_STATUS writeAuthenticate(NTLM_CONTEXT* context, SecBuffer* token)
{
    const uint32_t challengeFlags = context->NegotiateFlags;
    uint32_t flags = NTLMSSP_NEGOTIATE_128 | NTLMSSP_NEGOTIATE_EXTENDED_SESSION_SECURITY | NTLMSSP_NEGOTIATE_ALWAYS_SIGN
        | NTLMSSP_NEGOTIATE_NTLM | NTLMSSP_NEGOTIATE_SIGN | NTLMSSP_REQUEST_TARGET | NTLMSSP_NEGOTIATE_UNICODE;
    if (challengeFlags & NTLMSSP_NEGOTIATE_KEY_EXCH)
        flags |= NTLMSSP_NEGOTIATE_KEY_EXCH;
    if (context->NTLMv2) {
        flags |= NTLMSSP_NEGOTIATE_56;
        if (context->SendVersionInfo)
            flags |= NTLMSSP_NEGOTIATE_VERSION;
    }
    if (context->UseMIC)
        flags |= NTLMSSP_NEGOTIATE_TARGET_INFO;
    if (context->SendWorkstationName)
        flags |= NTLMSSP_NEGOTIATE_WORKSTATION_SUPPLIED;
    if (context->confidentiality)
        flags |= NTLMSSP_NEGOTIATE_SEAL;
    const SEC_WINNT_AUTH_IDENTITY& id = context->identity;
    if (id.Domain != nullptr && id.DomainLength != 0)
        flags |= NTLMSSP_NEGOTIATE_DOMAIN_SUPPLIED;

    const uint8_t* domain = reinterpret_cast<const uint8_t*>(id.Domain);
    const size_t domainLength = (flags & NTLMSSP_NEGOTIATE_DOMAIN_SUPPLIED) ? size_t(id.DomainLength) * 2 : 0;
    const uint8_t* user = reinterpret_cast<const uint8_t*>(id.User);
    const size_t userLength = id.User != nullptr ? size_t(id.UserLength) * 2 : 0;
    const uint8_t* workstation = reinterpret_cast<const uint8_t*>(context->Workstation.data());
    const size_t workstationLength
        = (flags & NTLMSSP_NEGOTIATE_WORKSTATION_SUPPLIED) ? context->Workstation.size() * 2 : 0;
    const size_t keyLength = (flags & NTLMSSP_NEGOTIATE_KEY_EXCH) ? 16 : 0;
    const size_t lmLength = context->LmChallengeResponse.size();
    const size_t ntLength = context->NtChallengeResponse.size();
    if (domainLength > 0xFFFF || userLength > 0xFFFF || workstationLength > 0xFFFF || ntLength > 0xFFFF)
        return SEC_E_INSUFFICIENT_MEMORY;

    uint32_t offset = 64;
    if (flags & NTLMSSP_NEGOTIATE_VERSION)
        offset += 8;
    size_t micOffset = offset;
    if (context->UseMIC)
        offset += 16;
    const uint32_t domainOffset = offset;
    const uint32_t userOffset = domainOffset + uint32_t(domainLength);
    const uint32_t workstationOffset = userOffset + uint32_t(userLength);
    const uint32_t lmOffset = workstationOffset + uint32_t(workstationLength);
    const uint32_t ntOffset = lmOffset + uint32_t(lmLength);
    const uint32_t keyOffset = ntOffset + uint32_t(ntLength);

    std::vector<uint8_t> out(kSignature, kSignature + 8);
    put32(out, 3);
    putFields(out, uint16_t(lmLength), lmOffset);
    putFields(out, uint16_t(ntLength), ntOffset);
    putFields(out, uint16_t(domainLength), domainOffset);
    putFields(out, uint16_t(userLength), userOffset);
    putFields(out, uint16_t(workstationLength), workstationOffset);
    putFields(out, uint16_t(keyLength), keyOffset);
    put32(out, flags);
    if (flags & NTLMSSP_NEGOTIATE_VERSION)
        putVersion(out);
    if (context->UseMIC)
        out.insert(out.end(), 16, 0);
    out.insert(out.end(), domain, domain + domainLength);
    out.insert(out.end(), user, user + userLength);
    out.insert(out.end(), workstation, workstation + workstationLength);
    out.insert(out.end(), context->LmChallengeResponse.begin(), context->LmChallengeResponse.end());
    out.insert(out.end(), context->NtChallengeResponse.begin(), context->NtChallengeResponse.end());
    out.insert(out.end(), context->EncryptedRandomSessionKey, context->EncryptedRandomSessionKey + keyLength);
    if (token->cbBuffer < out.size())
        return SEC_E_INSUFFICIENT_MEMORY;
    context->AuthenticateMessage = out;
    if (context->UseMIC) {
        const auto& n = context->NegotiateMessage;
        const auto& c = context->ChallengeMessage;
        if (!hmacMd5(context->ExportedSessionKey, 16,
                { { n.data(), n.size() }, { c.data(), c.size() }, { out.data(), out.size() } },
                context->MessageIntegrityCheck))
            return SEC_E_INSUFFICIENT_MEMORY;
        std::memcpy(out.data() + micOffset, context->MessageIntegrityCheck, 16);
    }
    std::memcpy(token->pvBuffer, out.data(), out.size());
    token->cbBuffer = uint32_t(out.size());
    context->NegotiateFlags = flags;
    context->state = NTLM_STATE_COMPLETION;
    return SEC_I_COMPLETE_NEEDED;
}

struct NtlmCredentials {
    SEC_WINNT_AUTH_IDENTITY identity;
};

SECURITY_STATUS ntlm_AcquireCredentialsHandleA(
    const char*, const char*, uint32_t use, void*, void* authData, void*, void*, CredHandle* credential, uint64_t*)
{
    if (use != SECPKG_CRED_INBOUND && use != SECPKG_CRED_OUTBOUND)
        return SEC_E_OK;
    auto* record = static_cast<NtlmCredentials*>(std::calloc(1, sizeof(NtlmCredentials)));
    if (record == nullptr)
        return SEC_E_INSUFFICIENT_MEMORY;
    // The strings stay the caller's; the context takes its own copy.
    if (authData != nullptr)
        record->identity = *static_cast<SEC_WINNT_AUTH_IDENTITY*>(authData);
    sspi_SecureHandleSetLowerPointer(credential, record);
    sspi_SecureHandleSetUpperPointer(credential, kNtlmName);
    return SEC_E_OK;
}

SECURITY_STATUS ntlm_FreeCredentialsHandle(CredHandle* credential)
{
    void* record = sspi_SecureHandleGetLowerPointer(credential);
    if (record == nullptr)
        return SEC_E_INVALID_HANDLE;
    std::free(record);
    sspi_SecureHandleInvalidate(credential);
    return SEC_E_OK;
}

SECURITY_STATUS ntlm_QueryCredentialsAttributesA(CredHandle*, uint32_t attribute, void*)
{
    return attribute == SECPKG_CRED_ATTR_NAMES ? SEC_E_OK : SEC_E_UNSUPPORTED_FUNCTION;
}

SECURITY_STATUS initializeWide(CredHandle* credential, CtxtHandle* contextHandle, const std::u16string* target,
    uint32_t contextReq, SecBufferDesc* input, CtxtHandle* newContext, SecBufferDesc* output)
{
    NTLM_CONTEXT* context = ntlm_context_of(contextHandle);
    if (context == nullptr) {
        context = new NTLM_CONTEXT;
        readSettings(context);
        if (context->NTLMv2)
            context->UseMIC = true;
        context->confidentiality = (contextReq & ISC_REQ_CONFIDENTIALITY) != 0;
        if (context->Workstation.empty())
            context->Workstation = computerName();
        if (target != nullptr)
            context->ServicePrincipalName = *target;
        auto* credentials = static_cast<NtlmCredentials*>(sspi_SecureHandleGetLowerPointer(credential));
        if (credentials != nullptr && credentials->identity.User != nullptr)
            sspi_CopyAuthIdentity(&context->identity, &credentials->identity);
        if (newContext == nullptr) {
            delete context;
            return SEC_E_INVALID_HANDLE;
        }
        sspi_SecureHandleSetLowerPointer(newContext, context);
        sspi_SecureHandleSetUpperPointer(newContext, kNtlmName);
    }
    if (input != nullptr && context->state != NTLM_STATE_AUTHENTICATE) {
        SecBuffer* in = sspi_FindSecBuffer(input, SECBUFFER_TOKEN);
        if (in == nullptr || in->cbBuffer == 0 || in->pvBuffer == nullptr)
            return SEC_E_INVALID_TOKEN;
        if (SecBuffer* bindings = sspi_FindSecBuffer(input, SECBUFFER_CHANNEL_BINDINGS)) {
            const auto* bytes = static_cast<const uint8_t*>(bindings->pvBuffer);
            if (bytes != nullptr)
                context->Bindings.assign(bytes, bytes + bindings->cbBuffer);
        }
        if (context->state != NTLM_STATE_CHALLENGE)
            return SEC_E_OUT_OF_SEQUENCE;
        readChallenge(context, static_cast<const uint8_t*>(in->pvBuffer), in->cbBuffer);
        SecBuffer* out = sspi_FindSecBuffer(output, SECBUFFER_TOKEN);
        if (out == nullptr)
            return SEC_E_INVALID_TOKEN;
        if (out->cbBuffer == 0 || out->pvBuffer == nullptr)
            return SEC_E_INSUFFICIENT_MEMORY;
        if (context->state == NTLM_STATE_AUTHENTICATE)
            return writeAuthenticate(context, out);
        return SEC_E_OUT_OF_SEQUENCE;
    }
    SecBuffer* out = sspi_FindSecBuffer(output, SECBUFFER_TOKEN);
    if (out == nullptr || out->cbBuffer == 0 || out->pvBuffer == nullptr)
        return SEC_E_INVALID_TOKEN;
    if (context->state == NTLM_STATE_INITIAL)
        context->state = NTLM_STATE_NEGOTIATE;
    if (context->state != NTLM_STATE_NEGOTIATE)
        return SEC_E_OUT_OF_SEQUENCE;
    return writeNegotiate(context, out);
}

SECURITY_STATUS ntlm_InitializeSecurityContextA(CredHandle* credential, CtxtHandle* context, const char* target,
    uint32_t contextReq, uint32_t, uint32_t, SecBufferDesc* input, uint32_t, CtxtHandle* newContext,
    SecBufferDesc* output, uint32_t*, uint64_t*)
{
    std::u16string wideTarget;
    if (target != nullptr)
        wideTarget = toWide(target);
    return initializeWide(
        credential, context, target != nullptr ? &wideTarget : nullptr, contextReq, input, newContext, output);
}

SECURITY_STATUS ntlm_DeleteSecurityContext(CtxtHandle* handle)
{
    NTLM_CONTEXT* context = ntlm_context_of(handle);
    if (context == nullptr)
        return SEC_E_INVALID_HANDLE;
    delete context;
    sspi_SecureHandleInvalidate(handle);
    return SEC_E_OK;
}

SECURITY_STATUS ntlm_QueryContextAttributesA(CtxtHandle* handle, uint32_t attribute, void* buffer)
{
    if (ntlm_context_of(handle) == nullptr)
        return SEC_E_INVALID_HANDLE;
    if (buffer == nullptr)
        return SEC_E_INSUFFICIENT_MEMORY;
    if (attribute != SECPKG_ATTR_SIZES)
        return SEC_E_UNSUPPORTED_FUNCTION;
    auto* sizes = static_cast<SecPkgContext_Sizes*>(buffer);
    sizes->cbMaxToken = 2010;
    sizes->cbMaxSignature = 16;
    sizes->cbBlockSize = 0;
    sizes->cbSecurityTrailer = 16;
    return SEC_E_OK;
}

SECURITY_STATUS ntlm_Nothing(CtxtHandle*)
{
    return SEC_E_OK;
}
SECURITY_STATUS ntlm_MakeSignature(CtxtHandle*, uint32_t, SecBufferDesc*, uint32_t)
{
    return SEC_E_OK;
}
SECURITY_STATUS ntlm_VerifySignature(CtxtHandle*, SecBufferDesc*, uint32_t, uint32_t*)
{
    return SEC_E_OK;
}

// The last buffer of each type counts.
bool messageBuffers(SecBufferDesc* message, SecBuffer** data, SecBuffer** token)
{
    *data = *token = nullptr;
    if (message == nullptr)
        return false;
    for (uint32_t i = 0; i < message->cBuffers; ++i) {
        SecBuffer* b = &message->pBuffers[i];
        if (b->BufferType == SECBUFFER_DATA)
            *data = b;
        else if (b->BufferType == SECBUFFER_TOKEN)
            *token = b;
    }
    return *data != nullptr && *token != nullptr && (*token)->cbBuffer >= 16 && (*token)->pvBuffer != nullptr
        && ((*data)->cbBuffer == 0 || (*data)->pvBuffer != nullptr);
}

void signature(
    const uint8_t* signingKey, CryptoRc4* seal, uint32_t seqNo, const uint8_t* plain, size_t length, uint8_t out[16])
{
    uint8_t seq[4] = { uint8_t(seqNo), uint8_t(seqNo >> 8), uint8_t(seqNo >> 16), uint8_t(seqNo >> 24) };
    uint8_t digest[16];
    hmacMd5(signingKey, 16, { { seq, 4 }, { plain, length } }, digest);
    uint8_t checksum[8];
    crypto_rc4(seal, 8, digest, checksum);
    out[0] = 1;
    out[1] = out[2] = out[3] = 0;
    std::memcpy(out + 4, checksum, 8);
    std::memcpy(out + 12, seq, 4);
    crypto_cleanse(digest, sizeof(digest));
}

// The context and the message's buffers, once the keys exist.
SECURITY_STATUS sealingContext(CtxtHandle* handle, SecBufferDesc* message, bool sending, NTLM_CONTEXT** context,
    SecBuffer** data, SecBuffer** token)
{
    *context = ntlm_context_of(handle);
    if (*context == nullptr)
        return SEC_E_INVALID_HANDLE;
    if (!messageBuffers(message, data, token))
        return SEC_E_INVALID_TOKEN;
    if ((*context)->state < NTLM_STATE_AUTHENTICATE || !(sending ? (*context)->SendRc4Seal : (*context)->RecvRc4Seal))
        return SEC_E_OUT_OF_SEQUENCE;
    return SEC_E_OK;
}

SECURITY_STATUS ntlm_EncryptMessage(CtxtHandle* handle, uint32_t, SecBufferDesc* message, uint32_t seqNo)
{
    NTLM_CONTEXT* context;
    SecBuffer *data, *token;
    SECURITY_STATUS status = sealingContext(handle, message, true, &context, &data, &token);
    if (status != SEC_E_OK)
        return status;
    auto* bytes = static_cast<uint8_t*>(data->pvBuffer);
    std::vector<uint8_t> plain(bytes, bytes + data->cbBuffer);
    if (context->confidentiality)
        crypto_rc4(context->SendRc4Seal.get(), plain.size(), plain.data(), bytes);
    signature(context->SendSigningKey, context->SendRc4Seal.get(), seqNo, plain.data(), plain.size(),
        static_cast<uint8_t*>(token->pvBuffer));
    wipe(plain);
    token->cbBuffer = 16;
    context->SendSeqNum += 1;
    return SEC_E_OK;
}

void hexDump(const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        std::fprintf(stderr, "%02X%s", data[i], (i + 1) % 16 == 0 || i + 1 == length ? "\n" : " ");
}

SECURITY_STATUS ntlm_DecryptMessage(CtxtHandle* handle, SecBufferDesc* message, uint32_t seqNo, uint32_t*)
{
    NTLM_CONTEXT* context;
    SecBuffer *data, *token;
    SECURITY_STATUS status = sealingContext(handle, message, false, &context, &data, &token);
    if (status != SEC_E_OK)
        return status;
    auto* bytes = static_cast<uint8_t*>(data->pvBuffer);
    if (context->confidentiality)
        crypto_rc4(context->RecvRc4Seal.get(), data->cbBuffer, bytes, bytes);
    uint8_t expected[16];
    signature(context->RecvSigningKey, context->RecvRc4Seal.get(), seqNo, bytes, data->cbBuffer, expected);
    context->RecvSeqNum += 1;
    if (std::memcmp(token->pvBuffer, expected, 16) != 0) {
        std::fprintf(stderr, "signature verification failed, something nasty is going on!\n");
        std::fprintf(stderr, "Expected Signature:\n");
        hexDump(expected, 16);
        std::fprintf(stderr, "Actual Signature:\n");
        hexDump(static_cast<const uint8_t*>(token->pvBuffer), 16);
        // What failed verification is not handed on.
        crypto_cleanse(bytes, data->cbBuffer);
        return SEC_E_MESSAGE_ALTERED;
    }
    return SEC_E_OK;
}

} // namespace

NTLM_CONTEXT::NTLM_CONTEXT()
{
    std::memset(MachineID, 0xAA, sizeof(MachineID));
}

NTLM_CONTEXT::~NTLM_CONTEXT()
{
    sspi_FreeAuthIdentity(&identity);
    wipe(LmChallengeResponse);
    wipe(NtChallengeResponse);
    wipe(AuthenticateMessage);
    for (uint8_t* key :
        { SessionBaseKey, KeyExchangeKey, RandomSessionKey, ExportedSessionKey, EncryptedRandomSessionKey,
            ClientSigningKey, ClientSealingKey, ServerSigningKey, ServerSealingKey, MessageIntegrityCheck })
        crypto_cleanse(key, 16);
}

NTLM_CONTEXT* ntlm_context_of(const CtxtHandle* handle)
{
    if (handle == nullptr || sspi_SecureHandleGetUpperPointer(handle) != kNtlmName)
        return nullptr;
    return static_cast<NTLM_CONTEXT*>(sspi_SecureHandleGetLowerPointer(handle));
}

bool ntlm_read_av_pairs(const uint8_t* data, size_t length, std::vector<NtlmAvPair>* pairs)
{
    pairs->clear();
    size_t at = 0;
    while (at + 4 <= length) {
        const uint16_t id = get16(data + at);
        const uint16_t size = get16(data + at + 2);
        at += 4;
        if (size > length - at)
            return false;
        if (id == MsvAvEOL)
            return true;
        pairs->push_back({ id, std::vector<uint8_t>(data + at, data + at + size) });
        at += size;
    }
    return false;
}

std::vector<uint8_t> ntlm_write_av_pairs(const std::vector<NtlmAvPair>& pairs)
{
    std::vector<uint8_t> out;
    for (const NtlmAvPair& pair : pairs) {
        put16(out, pair.id);
        put16(out, uint16_t(pair.value.size()));
        out.insert(out.end(), pair.value.begin(), pair.value.end());
    }
    put16(out, MsvAvEOL);
    put16(out, 0);
    return out;
}

bool ntlm_compute_v2(const std::u16string& user, const std::u16string& domain, const std::u16string& password,
    const uint8_t serverChallenge[8], const uint8_t clientChallenge[8], uint64_t timestamp,
    const std::vector<uint8_t>& targetInfo, NtlmV2Answer* answer)
{
    if (NTOWFv2W(password.data(), uint32_t(password.size() * 2), user.data(), uint32_t(user.size() * 2), domain.data(),
            uint32_t(domain.size() * 2), answer->ntowfv2)
        == nullptr)
        return false;
    uint8_t lm[16];
    if (!hmacMd5(answer->ntowfv2, 16, { { serverChallenge, 8 }, { clientChallenge, 8 } }, lm))
        return false;
    std::memcpy(answer->lmResponse, lm, 16);
    std::memcpy(answer->lmResponse + 16, clientChallenge, 8);
    std::vector<uint8_t> temp = { 1, 1, 0, 0, 0, 0, 0, 0 };
    put64(temp, timestamp);
    temp.insert(temp.end(), clientChallenge, clientChallenge + 8);
    put32(temp, 0);
    temp.insert(temp.end(), targetInfo.begin(), targetInfo.end());
    if (!hmacMd5(answer->ntowfv2, 16, { { serverChallenge, 8 }, { temp.data(), temp.size() } }, answer->ntProof))
        return false;
    answer->ntResponse.assign(answer->ntProof, answer->ntProof + 16);
    answer->ntResponse.insert(answer->ntResponse.end(), temp.begin(), temp.end());
    return hmacMd5(answer->ntowfv2, 16, { { answer->ntProof, 16 } }, answer->sessionBaseKey);
}

void ntlm_derive_keys(const uint8_t exportedSessionKey[16], uint8_t clientSigning[16], uint8_t clientSealing[16],
    uint8_t serverSigning[16], uint8_t serverSealing[16])
{
    static const char kClientSign[] = "session key to client-to-server signing key magic constant";
    static const char kServerSign[] = "session key to server-to-client signing key magic constant";
    static const char kClientSeal[] = "session key to client-to-server sealing key magic constant";
    static const char kServerSeal[] = "session key to server-to-client sealing key magic constant";
    md5({ { exportedSessionKey, 16 }, { kClientSign, sizeof(kClientSign) } }, clientSigning);
    md5({ { exportedSessionKey, 16 }, { kServerSign, sizeof(kServerSign) } }, serverSigning);
    md5({ { exportedSessionKey, 16 }, { kClientSeal, sizeof(kClientSeal) } }, clientSealing);
    md5({ { exportedSessionKey, 16 }, { kServerSeal, sizeof(kServerSeal) } }, serverSealing);
}

const SecurityFunctionTableA NTLM_SecurityFunctionTableA = {
    1,
    nullptr,
    ntlm_QueryCredentialsAttributesA,
    ntlm_AcquireCredentialsHandleA,
    ntlm_FreeCredentialsHandle,
    nullptr,
    ntlm_InitializeSecurityContextA,
    nullptr,
    nullptr,
    ntlm_DeleteSecurityContext,
    nullptr,
    ntlm_QueryContextAttributesA,
    ntlm_Nothing,
    ntlm_Nothing,
    ntlm_MakeSignature,
    ntlm_VerifySignature,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    ntlm_EncryptMessage,
    ntlm_DecryptMessage,
    nullptr,
};
