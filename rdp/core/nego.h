// The X.224 security negotiation: the optional preconnection PDU, the Connection Request with its cookie or
// routing token and RDP_NEG_REQ, and the Connection Confirm with RDP_NEG_RSP, RDP_NEG_FAILURE or no negotiation
// data at all (standard RDP security).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "CvShared/sockets/NSocketEndpoint.h"

class wStream;
class rdpTransport;
struct rdpCertificate;
struct rdpSettings;

enum NegoState { NEGO_STATE_INITIAL, NEGO_STATE_FINAL, NEGO_STATE_FAIL };

// What the Connection Confirm carried.
enum NegoResponseKind { NEGO_RESPONSE_NONE, NEGO_RESPONSE_RSP, NEGO_RESPONSE_FAILURE };

inline constexpr uint8_t TYPE_RDP_NEG_REQ = 0x01;
inline constexpr uint8_t TYPE_RDP_NEG_RSP = 0x02;
inline constexpr uint8_t TYPE_RDP_NEG_FAILURE = 0x03;
inline constexpr uint8_t RESTRICTED_ADMIN_MODE_REQUIRED = 0x01;
// The failure codes of RDP_NEG_FAILURE.
inline constexpr uint32_t SSL_REQUIRED_BY_SERVER = 0x00000001;
inline constexpr uint32_t SSL_NOT_ALLOWED_BY_SERVER = 0x00000002;
inline constexpr uint32_t SSL_CERT_NOT_ON_SERVER = 0x00000003;
inline constexpr uint32_t INCONSISTENT_FLAGS = 0x00000004;
inline constexpr uint32_t HYBRID_REQUIRED_BY_SERVER = 0x00000005;
inline constexpr uint32_t SSL_WITH_USER_AUTH_REQUIRED_BY_SERVER = 0x00000006;

struct rdpNego {
    rdpSettings* settings = nullptr;
    std::string hostname;
    uint32_t port = 3389;
    std::string cookie; // the name after "Cookie: mstshash="
    std::string routingToken; // sent as it is, in place of the cookie
    bool sendPreconnectionPdu = false;
    uint32_t preconnectionId = 0;
    std::string preconnectionBlob;
    bool securityNegotiation = true;
    uint32_t requestedProtocols = 0;
    uint32_t selectedProtocol = 0;
    uint32_t failureCode = 0;
    uint8_t responseFlags = 0;
    NegoResponseKind responseKind = NEGO_RESPONSE_NONE;
    NegoState state = NEGO_STATE_INITIAL;
};

// The protocols a client with these settings asks for.
uint32_t nego_requested_protocols(const rdpSettings* settings);
void nego_init(rdpNego* nego, rdpSettings* settings);
// The whole TPKT PDU of the Connection Request.
bool nego_write_request(const rdpNego* nego, wStream* s);
// The preconnection PDU (version 2 when a blob is set, else 1).
bool nego_write_preconnection_pdu(const rdpNego* nego, wStream* s);
// One whole TPKT PDU of the Connection Confirm: true with the answer stored, false for a malformed PDU.
bool nego_read_response(rdpNego* nego, const uint8_t* pdu, size_t length);
// The result a negotiation failure code of the server gives: the reason it named, or the refusal in general.
int32_t nego_failure_result(uint32_t failureCode);
// Sends the request over the transport and reads the confirm: true when the server selected a protocol the
// client asked for. A failure answer keeps its code; every failure stores connect error 10004, and one the server
// answered also the transport's failure result (its refusal, a protocol not offered, a confirm that cannot be
// read).
bool nego_connect(rdpNego* nego, rdpTransport* transport);
// Standard RDP security chosen: refused when not enabled; when TLS had been asked for, the server's RSA key goes
// to the owner's decision like a TLS certificate (an attacker can force this answer).
bool nego_check_standard_security(const rdpNego* nego, const rdpCertificate* certificate,
    const NHostEndpoint* serverAddress, bool* outAccepted = nullptr);
