// The NTLM security package of the SSPI layer, client role: NEGOTIATE, CHALLENGE and AUTHENTICATE of NTLMv2 with
// key exchange, the MIC and the channel-binding and target-name AV pairs, then signing and sealing with sequence
// numbers. Diagnostics go to the standard error stream, never a secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CvShared/core/NObject.h"
#include "rdp/portability/sspi.h"

class CryptoRc4;

inline constexpr uint32_t NTLMSSP_NEGOTIATE_56 = 0x80000000;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_KEY_EXCH = 0x40000000;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_128 = 0x20000000;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_VERSION = 0x02000000;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_TARGET_INFO = 0x00800000;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_EXTENDED_SESSION_SECURITY = 0x00080000;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_ALWAYS_SIGN = 0x00008000;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_WORKSTATION_SUPPLIED = 0x00002000;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_DOMAIN_SUPPLIED = 0x00001000;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_NTLM = 0x00000200;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_LM_KEY = 0x00000080;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_SEAL = 0x00000020;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_SIGN = 0x00000010;
inline constexpr uint32_t NTLMSSP_REQUEST_TARGET = 0x00000004;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_OEM = 0x00000002;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_UNICODE = 0x00000001;

enum NTLM_AV_ID : uint16_t {
    MsvAvEOL = 0,
    MsvAvNbComputerName = 1,
    MsvAvNbDomainName = 2,
    MsvAvDnsComputerName = 3,
    MsvAvDnsDomainName = 4,
    MsvAvDnsTreeName = 5,
    MsvAvFlags = 6,
    MsvAvTimestamp = 7,
    MsvAvRestrictions = 8,
    MsvAvTargetName = 9,
    MsvChannelBindings = 10,
};

enum NtlmState : uint32_t {
    NTLM_STATE_INITIAL = 0,
    NTLM_STATE_NEGOTIATE = 1,
    NTLM_STATE_CHALLENGE = 2,
    NTLM_STATE_AUTHENTICATE = 3,
    NTLM_STATE_COMPLETION = 4,
};

// One AV pair of a target info list.
struct NtlmAvPair {
    uint16_t id;
    std::vector<uint8_t> value;
};

// Parses an AV pair list that must end with MsvAvEOL inside the bytes; false for anything cut off.
bool ntlm_read_av_pairs(const uint8_t* data, size_t length, std::vector<NtlmAvPair>* pairs);
// The list with a terminating MsvAvEOL.
std::vector<uint8_t> ntlm_write_av_pairs(const std::vector<NtlmAvPair>& pairs);

// The package's security context; the key fields are wiped when it goes.
struct NTLM_CONTEXT {
    bool server = false;
    bool NTLMv2 = true;
    bool UseMIC = false;
    bool SendVersionInfo = true;
    bool confidentiality = false;
    bool SendSingleHostData = false;
    bool SendWorkstationName = true;
    bool SuppressExtendedProtection = false;
    NtlmState state = NTLM_STATE_INITIAL;
    uint32_t SendSeqNum = 0;
    uint32_t RecvSeqNum = 0;
    uint8_t MachineID[32];
    NSmartPtr<CryptoRc4> SendRc4Seal;
    NSmartPtr<CryptoRc4> RecvRc4Seal;
    const uint8_t* SendSigningKey = nullptr;
    const uint8_t* RecvSigningKey = nullptr;
    uint32_t NegotiateFlags = 0;
    uint32_t LmCompatibilityLevel = 3;
    std::u16string Workstation;
    std::u16string ServicePrincipalName;
    SEC_WINNT_AUTH_IDENTITY identity = {};
    std::vector<uint8_t> Bindings;
    uint8_t ChannelBindingsHash[16] = {};
    std::vector<uint8_t> NegotiateMessage, ChallengeMessage, AuthenticateMessage;
    std::vector<NtlmAvPair> ChallengeTargetInfo;
    std::vector<uint8_t> AuthenticateTargetInfo;
    std::vector<uint8_t> LmChallengeResponse, NtChallengeResponse;
    uint8_t ServerChallenge[8] = {};
    uint8_t ClientChallenge[8] = {};
    uint64_t ChallengeTimestamp = 0;
    uint64_t Timestamp = 0;
    uint8_t SessionBaseKey[16] = {};
    uint8_t KeyExchangeKey[16] = {};
    uint8_t RandomSessionKey[16] = {};
    uint8_t ExportedSessionKey[16] = {};
    uint8_t EncryptedRandomSessionKey[16] = {};
    uint8_t ClientSigningKey[16] = {};
    uint8_t ClientSealingKey[16] = {};
    uint8_t ServerSigningKey[16] = {};
    uint8_t ServerSealingKey[16] = {};
    uint8_t MessageIntegrityCheck[16] = {};
    // Fixed values instead of the random source and the clock (for known-answer checks).
    bool fixedRandom = false;

    NTLM_CONTEXT();
    NTLM_CONTEXT(const NTLM_CONTEXT&) = delete;
    NTLM_CONTEXT& operator=(const NTLM_CONTEXT&) = delete;
    ~NTLM_CONTEXT();
};

// The context of a handle the package made, or null.
NTLM_CONTEXT* ntlm_context_of(const CtxtHandle* handle);

// The NTLMv2 computation of MS-NLMP 3.3.2 with given inputs; UTF-16 texts.
struct NtlmV2Answer {
    uint8_t ntowfv2[16];
    uint8_t ntProof[16];
    uint8_t sessionBaseKey[16];
    std::vector<uint8_t> ntResponse;
    uint8_t lmResponse[24];
};
bool ntlm_compute_v2(const std::u16string& user, const std::u16string& domain, const std::u16string& password,
    const uint8_t serverChallenge[8], const uint8_t clientChallenge[8], uint64_t timestamp,
    const std::vector<uint8_t>& targetInfo, NtlmV2Answer* answer);
// SIGNKEY and SEALKEY of the 128-bit form for both directions.
void ntlm_derive_keys(const uint8_t exportedSessionKey[16], uint8_t clientSigning[16], uint8_t clientSealing[16],
    uint8_t serverSigning[16], uint8_t serverSealing[16]);
