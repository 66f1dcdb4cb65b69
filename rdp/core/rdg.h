// The RD Gateway's HTTP transport: two HTTPS connections to the gateway, the OUT channel (RDG_OUT_DATA, the
// gateway's answer body carries its packets) and the IN channel (RDG_IN_DATA, our chunked request body carries
// ours), each authenticated by NTLM over WWW-Authenticate/Authorization; then the handshake, the tunnel with its
// authorisation, and a channel to the target over which the RDP bytes travel in data packets. The tunnel shows
// itself to the transport as a plain pair of byte streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CvShared/core/NObject.h"
#include "CvShared/io/NStream.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "rdp/core/tls.h"

struct rdpSettings;

// Packet types of the HTTP transport.
inline constexpr uint16_t PKT_TYPE_HANDSHAKE_REQUEST = 0x1;
inline constexpr uint16_t PKT_TYPE_HANDSHAKE_RESPONSE = 0x2;
inline constexpr uint16_t PKT_TYPE_EXTENDED_AUTH_MSG = 0x3;
inline constexpr uint16_t PKT_TYPE_TUNNEL_CREATE = 0x4;
inline constexpr uint16_t PKT_TYPE_TUNNEL_RESPONSE = 0x5;
inline constexpr uint16_t PKT_TYPE_TUNNEL_AUTH = 0x6;
inline constexpr uint16_t PKT_TYPE_TUNNEL_AUTH_RESPONSE = 0x7;
inline constexpr uint16_t PKT_TYPE_CHANNEL_CREATE = 0x8;
inline constexpr uint16_t PKT_TYPE_CHANNEL_RESPONSE = 0x9;
inline constexpr uint16_t PKT_TYPE_DATA = 0xA;
inline constexpr uint16_t PKT_TYPE_SERVICE_MESSAGE = 0xB;
inline constexpr uint16_t PKT_TYPE_REAUTH_MESSAGE = 0xC;
inline constexpr uint16_t PKT_TYPE_KEEPALIVE = 0xD;
inline constexpr uint16_t PKT_TYPE_CLOSE_CHANNEL = 0x10;
inline constexpr uint16_t PKT_TYPE_CLOSE_CHANNEL_RESPONSE = 0x11;

inline constexpr uint16_t HTTP_EXTENDED_AUTH_NONE = 0x0;
inline constexpr uint32_t HTTP_CAPABILITY_IDLE_TIMEOUT = 0x2;
inline constexpr uint32_t HTTP_CAPABILITY_MESSAGING_SERVICE_MSG = 0x8;
inline constexpr uint16_t HTTP_TUNNEL_RESPONSE_FIELD_TUNNEL_ID = 0x1;
inline constexpr uint16_t HTTP_TUNNEL_RESPONSE_FIELD_CAPS = 0x2;
inline constexpr uint16_t HTTP_TUNNEL_RESPONSE_FIELD_SOH_REQ = 0x4;
inline constexpr uint16_t HTTP_TUNNEL_RESPONSE_FIELD_CONSENT_MSG = 0x10;
inline constexpr uint16_t HTTP_TUNNEL_AUTH_RESPONSE_FIELD_REDIR_FLAGS = 0x1;
inline constexpr uint16_t HTTP_TUNNEL_AUTH_RESPONSE_FIELD_IDLE_TIMEOUT = 0x2;
inline constexpr uint16_t HTTP_TUNNEL_AUTH_RESPONSE_FIELD_SOH_RESPONSE = 0x4;
inline constexpr uint16_t HTTP_CHANNEL_RESPONSE_FIELD_CHANNELID = 0x1;
inline constexpr uint16_t HTTP_CHANNEL_RESPONSE_FIELD_AUTHNCOOKIE = 0x2;
inline constexpr uint16_t HTTP_CHANNEL_RESPONSE_FIELD_UDPPORT = 0x4;
inline constexpr uint16_t RDG_PROTOCOL_RDP = 3;

// Gateway HRESULTs with results of their own.
inline constexpr uint32_t E_PROXY_INTERNALERROR = 0x800759D8;
inline constexpr uint32_t E_PROXY_RAP_ACCESSDENIED = 0x800759DA;
inline constexpr uint32_t E_PROXY_NAP_ACCESSDENIED = 0x800759DB;
inline constexpr uint32_t E_PROXY_TS_CONNECTFAILED = 0x000059DD;

// Results of a gateway connection.
inline constexpr int32_t kRdgResultNoGateway = -3030;
inline constexpr int32_t kRdgResultAuthentication = -3031;
inline constexpr int32_t kRdgResultRapDenied = -3032;
inline constexpr int32_t kRdgResultNapDenied = -3033;
inline constexpr int32_t kRdgResultError = -3034;
inline constexpr int32_t kRdgResultTargetUnreachable = -3035;

// The result a gateway HRESULT stands for: -3032, -3033, -3035, else -3034.
int32_t rdg_error_result(uint32_t hresult);

// Packets are at least their 8-byte header and at most 64 KiB.
inline constexpr size_t kRdgHeaderLength = 8;
inline constexpr size_t kRdgMaximumPacket = 65536;
// The most RDP bytes one data packet carries, so that it stays within the bound.
inline constexpr size_t kRdgMaximumData = kRdgMaximumPacket - kRdgHeaderLength - 2;

// The packet at the head of data: its length when complete, 0 when more bytes are needed, -1 when its header
// announces a length below 8 or beyond 64 KiB.
int rdg_packet_length(const uint8_t* data, size_t available);
uint16_t rdg_packet_type(const uint8_t* packet);

std::vector<uint8_t> rdg_write_handshake_request(uint16_t extendedAuth);
std::vector<uint8_t> rdg_write_tunnel_create(uint32_t capabilities);
// The client name in UTF-16LE with its terminator.
std::vector<uint8_t> rdg_write_tunnel_auth(const std::u16string& clientName);
// One resource (the target host, UTF-16LE with its terminator), no alternates, the port and protocol 3.
std::vector<uint8_t> rdg_write_channel_create(const std::u16string& host, uint16_t port);
// A data packet appended to out; length at most kRdgMaximumData.
void rdg_write_data(std::vector<uint8_t>& out, const uint8_t* data, size_t length);
std::vector<uint8_t> rdg_write_keepalive();
std::vector<uint8_t> rdg_write_close_channel(uint16_t type, uint32_t status);

// The readers take one whole packet (header included) of their type. A response whose error code is not 0 is
// read no further; otherwise every field its flags announce must be inside the packet.
struct RdgHandshakeResponse {
    uint32_t errorCode = 0;
    uint8_t verMajor = 0, verMinor = 0;
    uint16_t serverVersion = 0;
    uint16_t extendedAuth = 0;
};
struct RdgTunnelResponse {
    uint16_t serverVersion = 0;
    uint32_t statusCode = 0;
    uint16_t fieldsPresent = 0;
    uint32_t tunnelId = 0;
    uint32_t capabilities = 0;
    std::u16string consentMessage;
};
struct RdgTunnelAuthResponse {
    uint32_t errorCode = 0;
    uint16_t fieldsPresent = 0;
    uint32_t redirectFlags = 0;
    uint32_t idleTimeout = 0;
};
struct RdgChannelResponse {
    uint32_t errorCode = 0;
    uint16_t fieldsPresent = 0;
    uint32_t channelId = 0;
    uint16_t udpPort = 0;
};
bool rdg_read_handshake_response(const uint8_t* packet, size_t length, RdgHandshakeResponse* response);
bool rdg_read_tunnel_response(const uint8_t* packet, size_t length, RdgTunnelResponse* response);
bool rdg_read_tunnel_auth_response(const uint8_t* packet, size_t length, RdgTunnelAuthResponse* response);
bool rdg_read_channel_response(const uint8_t* packet, size_t length, RdgChannelResponse* response);
// The RDP bytes of a data packet; false when its data length runs past the packet.
bool rdg_read_data(const uint8_t* packet, size_t length, const uint8_t** data, size_t* dataLength);
// The text of a service message (UTF-16LE, length-prefixed); false when it runs past the packet.
bool rdg_read_service_message(const uint8_t* packet, size_t length, std::u16string* message);
bool rdg_read_close_status(const uint8_t* packet, size_t length, uint32_t* status);

// The token of the first "NTLM" challenge among WWW-Authenticate values: true with the decoded bytes (empty for
// a bare "NTLM"), false when no value offers NTLM or its token is not Base64.
bool rdg_ntlm_challenge(const std::vector<std::string>& values, std::vector<uint8_t>* token);

// One answer of the gateway read from its channel: the status (0 when no answer could be read) and the
// WWW-Authenticate values; with wholeMessage a body of declared length is read too, so the next answer can follow
// (an answer without "Content-Length", as the OUT channel's 200, leaves its body to the caller). Nothing past the
// answer is taken from the stream.
inline constexpr int64_t kRdgMaximumAnswerBody = 1 << 20;
int32_t rdg_read_http_response(NInputStream* input, std::vector<std::string>* challenges, bool wholeMessage);

// Whether a target given as a literal address (or "localhost") is loopback, private or link-local.
bool rdg_is_local_address(const char* host);
// Whether the settings send a connection to host through the gateway.
bool rdg_use_gateway(const rdpSettings* settings, const char* host);

class RdgChannel;

class rdpRdg : public NObject {
    N_CLASS_NAME(rdpRdg)
public:
    N_QUERY_INTERFACE(NObject)

    explicit rdpRdg(rdpSettings* settings);

    rdpSettings* settings = nullptr;
    double timeout = 30;
    std::string connectionId; // "{uuid}"
    // 0 while well; the result of the failure once the gateway connection failed or broke.
    int32_t result = 0;
    std::string errorDescription;
    uint32_t tunnelId = 0, channelId = 0;
    uint32_t idleTimeout = 0;
    // The gateway certificate's TLS layer of the OUT channel, for reports.
    NSmartPtr<rdpTls> outTls;

    // Packet bytes from the OUT channel not yet taken, and RDP bytes of data packets not yet read.
    std::vector<uint8_t> pending;
    size_t pendingOffset = 0;
    std::vector<uint8_t> data;
    size_t dataOffset = 0;
    bool closed = false;

    RdgChannel* out = nullptr;
    RdgChannel* in = nullptr;

protected:
    ~rdpRdg() override;
};

NSmartPtr<rdpRdg> rdg_new(rdpSettings* settings);
// Both channels, the handshake, the tunnel and the channel to target:port. False with result set (and the HRESULT
// in errorDescription for -3034); the gateway credentials in the settings are wiped either way.
bool rdg_connect(rdpRdg* rdg, const char* target, uint16_t port, double timeout);
// The tunnel's byte streams, what the RDP transport reads and writes; they keep the tunnel alive, the tunnel does
// not keep them.
NSmartPtr<NInputStream> rdg_input_stream(rdpRdg* rdg);
NSmartPtr<NOutputStream> rdg_output_stream(rdpRdg* rdg);
// RDP bytes of the tunnel without blocking: the count, 0 when none came, -1 once the tunnel ended or failed.
int rdg_read(rdpRdg* rdg, uint8_t* buffer, size_t length);
// 0 when rdg_read has something (or the end) to report, -102 when the time ran out, negative on failure.
int32_t rdg_wait(rdpRdg* rdg, double seconds);
// All bytes in data packets on the IN channel: 0, or negative.
int32_t rdg_write(rdpRdg* rdg, const uint8_t* bytes, size_t length);
// Close channel, then both connections end.
void rdg_close(rdpRdg* rdg);
// A packet from the OUT channel taken by the tunnel: 1 data or ignored, 0 close channel, -1 fault (result -3034).
int rdg_process_packet(rdpRdg* rdg, const uint8_t* packet, size_t length);
