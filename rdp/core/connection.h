// The core connection object of one RDP connection and the client connection sequence: negotiation, MCS connect,
// user and channel joins, the security exchange of standard RDP security, Client Info, licensing, capability
// exchange and finalisation up to the active state; then the slow-path data PDUs of an active session
// (errors, logon notices, redirection, reactivation) and the message channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CvShared/core/NObject.h"
#include "rdp/core/mcs.h"
#include "rdp/core/nego.h"
#include "rdp/core/security.h"
#include "rdp/core/transport.h"
#include "rdp/core/update.h"

class wStream;
class RdpLicense;
struct rdpSettings;

// Connection states.
enum RdpConnectionState : int32_t {
    CONNECTION_STATE_INITIAL = 0,
    CONNECTION_STATE_MCS_CONNECT = 1,
    CONNECTION_STATE_MCS_ATTACH_USER = 4,
    CONNECTION_STATE_MCS_CHANNEL_JOIN = 5,
    CONNECTION_STATE_LICENSING = 7,
    CONNECTION_STATE_CAPABILITY = 8,
    CONNECTION_STATE_FINALIZATION = 9,
    CONNECTION_STATE_ACTIVE = 10,
};

// Connect errors beyond the transport's.
inline constexpr uint32_t FREERDP_ERROR_PRE_CONNECT_FAILED = 10001;
inline constexpr uint32_t FREERDP_ERROR_POST_CONNECT_FAILED = 10003;
inline constexpr uint32_t FREERDP_ERROR_MCS_CONNECT_INITIAL_ERROR = 10007;
inline constexpr uint32_t FREERDP_ERROR_CONNECT_CLOSED = 10009;
inline constexpr uint32_t FREERDP_ERROR_LICENSING_FAILED = 10011;

// Finalisation PDUs the server sends; all four make the session active.
inline constexpr uint32_t FINALIZE_SC_SYNCHRONIZE_PDU = 0x01;
inline constexpr uint32_t FINALIZE_SC_CONTROL_COOPERATE_PDU = 0x02;
inline constexpr uint32_t FINALIZE_SC_CONTROL_GRANTED_PDU = 0x04;
inline constexpr uint32_t FINALIZE_SC_FONT_MAP_PDU = 0x08;
inline constexpr uint32_t FINALIZE_SC_COMPLETE = 0x0F;

// Share control PDU types and share data PDU types.
inline constexpr uint16_t PDU_TYPE_DEMAND_ACTIVE = 0x1;
inline constexpr uint16_t PDU_TYPE_CONFIRM_ACTIVE = 0x3;
inline constexpr uint16_t PDU_TYPE_DEACTIVATE_ALL = 0x6;
inline constexpr uint16_t PDU_TYPE_DATA = 0x7;
inline constexpr uint16_t PDU_TYPE_SERVER_REDIRECTION = 0xA;

inline constexpr uint8_t DATA_PDU_TYPE_UPDATE = 0x02;
inline constexpr uint8_t DATA_PDU_TYPE_CONTROL = 0x14;
inline constexpr uint8_t DATA_PDU_TYPE_POINTER = 0x1B;
inline constexpr uint8_t DATA_PDU_TYPE_INPUT = 0x1C;
inline constexpr uint8_t DATA_PDU_TYPE_SYNCHRONIZE = 0x1F;
inline constexpr uint8_t DATA_PDU_TYPE_REFRESH_RECT = 0x21;
inline constexpr uint8_t DATA_PDU_TYPE_PLAY_SOUND = 0x22;
inline constexpr uint8_t DATA_PDU_TYPE_SUPPRESS_OUTPUT = 0x23;
inline constexpr uint8_t DATA_PDU_TYPE_SHUTDOWN_REQUEST = 0x24;
inline constexpr uint8_t DATA_PDU_TYPE_SHUTDOWN_DENIED = 0x25;
inline constexpr uint8_t DATA_PDU_TYPE_SAVE_SESSION_INFO = 0x26;
inline constexpr uint8_t DATA_PDU_TYPE_FONT_LIST = 0x27;
inline constexpr uint8_t DATA_PDU_TYPE_FONT_MAP = 0x28;
inline constexpr uint8_t DATA_PDU_TYPE_SET_KEYBOARD_INDICATORS = 0x29;
inline constexpr uint8_t DATA_PDU_TYPE_BITMAP_CACHE_PERSISTENT_LIST = 0x2B;
inline constexpr uint8_t DATA_PDU_TYPE_SET_ERROR_INFO = 0x2F;
inline constexpr uint8_t DATA_PDU_TYPE_ARC_STATUS = 0x32;
inline constexpr uint8_t DATA_PDU_TYPE_STATUS_INFO = 0x36;
inline constexpr uint8_t DATA_PDU_TYPE_MONITOR_LAYOUT = 0x37;

inline constexpr uint16_t CTRLACTION_REQUEST_CONTROL = 1;
inline constexpr uint16_t CTRLACTION_GRANTED_CONTROL = 2;
inline constexpr uint16_t CTRLACTION_DETACH = 3;
inline constexpr uint16_t CTRLACTION_COOPERATE = 4;

// What a Server Redirection PDU carried.
struct RdpRedirection {
    uint32_t flags = 0;
    uint32_t sessionId = 0;
    std::string targetNetAddress;
    std::vector<uint8_t> loadBalanceInfo;
    std::string userName;
    std::string domain;
    std::vector<uint8_t> password;
    std::string targetFqdn;
    std::string targetNetBiosName;
};

inline constexpr uint32_t LB_TARGET_NET_ADDRESS = 0x1;
inline constexpr uint32_t LB_LOAD_BALANCE_INFO = 0x2;
inline constexpr uint32_t LB_USERNAME = 0x4;
inline constexpr uint32_t LB_DOMAIN = 0x8;
inline constexpr uint32_t LB_PASSWORD = 0x10;
inline constexpr uint32_t LB_DONTSTOREUSERNAME = 0x20;
inline constexpr uint32_t LB_SMARTCARD_LOGON = 0x40;
inline constexpr uint32_t LB_NOREDIRECT = 0x80;
inline constexpr uint32_t LB_TARGET_FQDN = 0x100;
inline constexpr uint32_t LB_TARGET_NETBIOS_NAME = 0x200;
inline constexpr uint32_t LB_TARGET_NET_ADDRESSES = 0x800;

class RdpCoreConnection : public NObject {
    N_CLASS_NAME(RdpCoreConnection)
public:
    N_QUERY_INTERFACE(NObject)

    explicit RdpCoreConnection(rdpSettings* settings);

    rdpSettings* settings = nullptr;
    NSmartPtr<rdpTransport> transport;
    rdpNego nego;
    RdpConnectionState state = CONNECTION_STATE_INITIAL;
    uint32_t finalizeSeen = 0;
    bool disconnect = false;
    bool activatedOnce = false;
    bool outputBeforeFontMap = false; // logged once per activation
    int32_t lastError = 0; // a mapped result code
    uint32_t connectError = 0;
    uint32_t errorInfo = 0; // the last Set Error Info code
    std::string errorDescription; // what the result code leaves out (a gateway's HRESULT)
    std::string stage; // "mcs", "licensed" or "active": how far the caller wants the sequence to go

    rdpServerData serverData;
    uint16_t userId = 0;
    uint32_t shareId = 0;
    size_t joinIndex = 0; // static channels joined so far
    bool joinedUser = false, joinedGlobal = false, joinedMessage = false;
    NSmartPtr<RdpSecurity> security;
    bool standardSecurity = false;
    NSmartPtr<RdpLicense> license;
    // The server's capability sets of the last Demand Active: type, then its bytes after the set header.
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> serverCapabilities;
    uint32_t widthBeforeActivation = 0, heightBeforeActivation = 0;
    // A redirection to follow once the sequence returns.
    bool redirectionPending = false;
    RdpRedirection redirection;

    // Owner hooks (may be empty): desktop resizes, logon errors, server heartbeats, static channel data.
    std::function<void(uint32_t width, uint32_t height)> onDesktopResize;
    std::function<void(uint32_t type, uint32_t data)> onLogonError;
    std::function<void(uint16_t channelId, const uint8_t* data, size_t length, uint32_t flags, uint32_t total)>
        onChannelData;
    // The NLA step after TLS when the server chose CredSSP (PROTOCOL_HYBRID or HYBRID_EX): absent, such a choice
    // fails the connection.
    std::function<bool(RdpCoreConnection*)> nlaAuthenticate;
    uint32_t credsspPeerVersion = 0; // the server's CredSSP version once NLA ran
    uint32_t heartbeats = 0;
    uint32_t autoDetectAnswers = 0;
    // The updates of the active session: handler lists, order state, the bulk histories.
    std::unique_ptr<RdpUpdateObject> update;
    // Outgoing data is never compressed; the context exists for the connection's lifetime all the same.
    BulkCompressor* compressor = nullptr;

protected:
    ~RdpCoreConnection() override;
};

NSmartPtr<RdpCoreConnection> rdp_new(rdpSettings* settings);
void rdp_enter_state(RdpCoreConnection* rdp, RdpConnectionState state);
void rdp_set_connect_error(RdpCoreConnection* rdp, uint32_t error);
void rdp_set_last_error(RdpCoreConnection* rdp, int32_t result);

// From nothing to the active state (or the stage asked for); 0, else a negative result.
int rdp_client_connect_sequence(RdpCoreConnection* rdp, double timeout);
// After a Server Redirection PDU: a new transport towards the redirected host and the sequence again.
int rdp_client_follow_redirection(RdpCoreConnection* rdp, double timeout);
// Hands one whole received PDU to the handler of the current state: 0 or 1 done, negative on failure.
int rdp_client_recv_by_state(RdpCoreConnection* rdp, wStream* s);
// Reads and dispatches the PDUs that arrive within seconds (a PDU at least when seconds is 0 and one waits):
// 1 when something was handled, 0 when nothing came, negative on failure or the end of the connection.
int rdp_check_fds(RdpCoreConnection* rdp, double seconds);
// The Disconnect Provider Ultimatum (when asked), then the transport closes.
bool rdp_client_disconnect(RdpCoreConnection* rdp, bool sendUltimatum);

// Slow-path output: a payload in a security header (standard security, or flags such as the info packet's)
// inside an MCS Send Data Request on a channel.
bool rdp_send_on_channel(
    RdpCoreConnection* rdp, uint16_t channelId, uint16_t securityFlags, const uint8_t* data, size_t length);
// A share control PDU of the type around the body, on the global channel.
bool rdp_send_pdu(RdpCoreConnection* rdp, uint16_t type, const std::vector<uint8_t>& body);
// A share data PDU of the type around the body.
bool rdp_send_data_pdu(RdpCoreConnection* rdp, uint8_t type, const std::vector<uint8_t>& body);

// The share data PDU body (after the share control header) read by type: 1 handled, 0 ignored, -1 malformed.
int rdp_recv_data_pdu(RdpCoreConnection* rdp, wStream* s);
// The Server Redirection PDU body (after the share control header and its two bytes of flags).
bool rdp_read_server_redirection(wStream* s, RdpRedirection* redirection);
// The message channel: auto-detect requests answered, multitransport declined. 1 handled, -1 malformed.
int rdp_recv_message_channel_pdu(RdpCoreConnection* rdp, const uint8_t* data, size_t length);
