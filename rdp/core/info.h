// The Client Info PDU with the logon data and the extended info, the client time zone, the Save Session Info
// PDU of the server (logon notices, logon errors, the auto-reconnect cookie) and the client's auto-reconnect
// cookie computed from the server's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class wStream;
class RdpCoreConnection;
struct rdpSettings;

inline constexpr uint32_t INFO_MOUSE = 0x00000001;
inline constexpr uint32_t INFO_AUTOLOGON = 0x00000008;
inline constexpr uint32_t INFO_COMPRESSION = 0x00000080;
inline constexpr uint32_t INFO_REMOTECONSOLEAUDIO = 0x00002000;
inline constexpr uint32_t INFO_RAIL = 0x00008000;
inline constexpr uint32_t INFO_NOAUDIOPLAYBACK = 0x00080000;
inline constexpr uint32_t INFO_AUDIOCAPTURE = 0x00200000;
inline constexpr uint32_t INFO_HIDEF_RAIL_SUPPORTED = 0x02000000;
inline constexpr uint32_t PACKET_COMPR_TYPE_64K = 0x00000200;

inline constexpr size_t kTimeZoneWireLength = 172;

// The Client Info packet (TS_INFO_PACKET) of the settings, with the extended info from RDP 5 on.
bool rdp_info_write_client_info(const rdpSettings* settings, std::vector<uint8_t>& out);
// Sends it on the global channel with the info-packet flag.
bool rdp_info_send_client_info(RdpCoreConnection* rdp);
// The time-zone record of the extended info (172 bytes) for the local zone.
void rdp_write_client_time_zone(std::vector<uint8_t>& out);
// Fills the settings' client cookie from the server cookie.
void rdp_info_compute_client_cookie(rdpSettings* settings);
// One Save Session Info PDU body; logon errors go to the connection's handler.
bool rdp_info_read_save_session_info(RdpCoreConnection* rdp, wStream* s);
