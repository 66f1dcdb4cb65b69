// The MCS layer of a connection (T.125 with the GCC conference of T.124 around the RDP data blocks): the Connect
// Initial with the client's core, security, network, cluster, monitor and message-channel data; the Connect
// Response with the server's core, security, network and message-channel data; and the domain PDUs (Erect
// Domain, Attach User, Channel Join, Send Data and the Disconnect Provider Ultimatum).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class wStream;
struct rdpSettings;

struct rdpServerSecurityData {
    uint32_t encryptionMethod = 0;
    uint32_t encryptionLevel = 0;
    std::vector<uint8_t> serverRandom;
    std::vector<uint8_t> serverCertificate;
};

// Everything the server's data blocks told.
struct rdpServerData {
    uint32_t version = 0;
    uint32_t clientRequestedProtocols = 0;
    uint32_t earlyCapabilityFlags = 0;
    rdpServerSecurityData security;
    uint16_t ioChannelId = 1003;
    std::vector<uint16_t> channelIds;
    uint16_t messageChannelId = 0;
    uint32_t multitransportFlags = 0;
};

inline constexpr uint16_t MCS_GLOBAL_CHANNEL_ID = 1003;
inline constexpr uint16_t MCS_BASE_CHANNEL_ID = 1001;

// MCS domain PDUs (the choice index of DomainMCSPDU).
enum McsDomainPdu : uint8_t {
    MCS_ERECT_DOMAIN_REQUEST = 1,
    MCS_DISCONNECT_PROVIDER_ULTIMATUM = 8,
    MCS_ATTACH_USER_REQUEST = 10,
    MCS_ATTACH_USER_CONFIRM = 11,
    MCS_CHANNEL_JOIN_REQUEST = 14,
    MCS_CHANNEL_JOIN_CONFIRM = 15,
    MCS_SEND_DATA_REQUEST = 25,
    MCS_SEND_DATA_INDICATION = 26,
};

// The whole TPKT PDU of the Connect Initial.
bool mcs_write_connect_initial(const rdpSettings* settings, uint32_t selectedProtocol, wStream* s);
// One whole TPKT PDU of the Connect Response: true with the server's security data (its certificate empty when
// the server sent none), false for a malformed PDU or a refused connection.
bool mcs_read_connect_response(const uint8_t* pdu, size_t length, rdpServerSecurityData* security);
// The same with every server data block; a network block whose channel count differs from the client's request
// is kept as sent (the caller matches the ids to its channels).
bool mcs_read_connect_response_data(const uint8_t* pdu, size_t length, rdpServerData* data);
// Whole TPKT PDUs of the domain requests; userId is the attach-user id the server gave (1001 and up).
bool mcs_write_erect_domain_request(wStream* s);
bool mcs_write_attach_user_request(wStream* s);
bool mcs_write_channel_join_request(wStream* s, uint16_t userId, uint16_t channelId);
bool mcs_write_disconnect_provider_ultimatum(wStream* s);
// The TPKT, X.224 and Send Data Request headers in front of a payload of the given length.
bool mcs_write_send_data_header(wStream* s, uint16_t userId, uint16_t channelId, size_t payloadLength);

// One domain PDU the server sent, from a whole TPKT PDU.
struct McsDomainMessage {
    McsDomainPdu type = MCS_ERECT_DOMAIN_REQUEST;
    uint8_t result = 0;
    uint16_t initiator = 0; // a user id (1001 and up)
    uint16_t requested = 0;
    uint16_t channelId = 0;
    uint8_t reason = 0;
    const uint8_t* data = nullptr; // the payload of a Send Data Indication, inside the PDU
    size_t dataLength = 0;
};
// False for a PDU that is not X.224 data, a short PDU or a payload length past its end.
bool mcs_read_domain_pdu(const uint8_t* pdu, size_t length, McsDomainMessage* message);
