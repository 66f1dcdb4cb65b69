// Input PDUs of an active session: keyboard (scan codes with the extended bits), Unicode keyboard, mouse,
// extended mouse and synchronize; fast-path when the server's input capability takes it and no standard RDP
// security is in use, else slow-path input events. Also Refresh Rect and Suppress Output. Every sender returns
// false when the PDU could not be sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class RdpCoreConnection;

inline constexpr uint16_t KBD_FLAGS_EXTENDED = 0x0100;
inline constexpr uint16_t KBD_FLAGS_EXTENDED1 = 0x0200;
inline constexpr uint16_t KBD_FLAGS_DOWN = 0x4000;
inline constexpr uint16_t KBD_FLAGS_RELEASE = 0x8000;

inline constexpr uint16_t PTR_FLAGS_MOVE = 0x0800;
inline constexpr uint16_t PTR_FLAGS_DOWN = 0x8000;
inline constexpr uint16_t PTR_FLAGS_BUTTON1 = 0x1000;
inline constexpr uint16_t PTR_FLAGS_BUTTON2 = 0x2000;
inline constexpr uint16_t PTR_FLAGS_BUTTON3 = 0x4000;
inline constexpr uint16_t PTR_FLAGS_WHEEL = 0x0200;

// The bytes of one input event, for the tests and the senders: slow-path event (time, type, body) or fast-path
// event (header and body).
std::vector<uint8_t> input_slow_path_event(uint16_t messageType, uint16_t a, uint16_t b, uint16_t c);
std::vector<uint8_t> input_fast_path_keyboard(uint16_t flags, uint16_t code);
// A whole fast-path input PDU around events.
std::vector<uint8_t> input_fast_path_pdu(const std::vector<uint8_t>& events, uint32_t count);

bool input_send_synchronize_event(RdpCoreConnection* rdp, uint32_t toggleFlags);
bool input_send_keyboard_event(RdpCoreConnection* rdp, uint16_t flags, uint16_t code);
bool input_send_unicode_keyboard_event(RdpCoreConnection* rdp, uint16_t flags, uint16_t code);
bool input_send_mouse_event(RdpCoreConnection* rdp, uint16_t flags, uint16_t x, uint16_t y);
bool input_send_extended_mouse_event(RdpCoreConnection* rdp, uint16_t flags, uint16_t x, uint16_t y);

struct RdpRectangle16 {
    uint16_t left, top, right, bottom; // inclusive
};
bool rdp_send_refresh_rect(RdpCoreConnection* rdp, const RdpRectangle16* areas, uint8_t count);
bool rdp_send_suppress_output(RdpCoreConnection* rdp, bool allowDisplayUpdates, const RdpRectangle16* area);
