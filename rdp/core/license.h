// The licensing phase of the connection sequence (MS-RDPELE client messages): the server's licence request is
// answered with a new-licence request whose premaster secret is encrypted with the server's key, the platform
// challenge with its response, and the exchange ends with a new or upgraded licence, or with an error alert
// whose STATUS_VALID_CLIENT lets the session go on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CvShared/core/NObject.h"

class RdpCoreConnection;

enum RdpLicenseState : int32_t {
    LICENSE_STATE_AWAIT = 0,
    LICENSE_STATE_PROCESS = 1,
    LICENSE_STATE_ABORTED = 2,
    LICENSE_STATE_COMPLETED = 3,
};

inline constexpr uint8_t LICENSE_REQUEST = 0x01;
inline constexpr uint8_t PLATFORM_CHALLENGE = 0x02;
inline constexpr uint8_t NEW_LICENSE = 0x03;
inline constexpr uint8_t UPGRADE_LICENSE = 0x04;
inline constexpr uint8_t LICENSE_INFO = 0x12;
inline constexpr uint8_t NEW_LICENSE_REQUEST = 0x13;
inline constexpr uint8_t PLATFORM_CHALLENGE_RESPONSE = 0x15;
inline constexpr uint8_t ERROR_ALERT = 0xFF;

inline constexpr uint32_t STATUS_VALID_CLIENT = 0x00000007;
inline constexpr uint32_t ST_TOTAL_ABORT = 0x00000001;
inline constexpr uint32_t ST_NO_TRANSITION = 0x00000002;

class RdpLicense : public NObject {
    N_CLASS_NAME(RdpLicense)
public:
    N_QUERY_INTERFACE(NObject)

    RdpLicense() = default;

    RdpLicenseState state = LICENSE_STATE_AWAIT;
    uint8_t clientRandom[32] = {};
    uint8_t serverRandom[32] = {};
    uint8_t premasterSecret[48] = {};
    uint8_t macSaltKey[16] = {};
    uint8_t licensingEncryptionKey[16] = {};
    uint32_t errorCode = 0;
    bool encryptToServer = false; // the server asked for encrypted client licensing PDUs

protected:
    ~RdpLicense() override;
};

// Derives the MAC salt key and the licensing encryption key from the randoms and the premaster secret.
void license_generate_keys(RdpLicense* license);
// The licensing MAC: MD5(key + pad2 + SHA1(key + pad1 + length + data)).
void license_mac(const uint8_t key[16], const uint8_t* data, size_t length, uint8_t out[16]);
// One licensing PDU (after the security header): 0 handled, -1 malformed or refused. The state tells the rest.
int license_recv(RdpCoreConnection* rdp, const uint8_t* data, size_t length, uint16_t securityFlags);
