#include "rdp/core/input.h"

#include "rdp/core/connection.h"
#include "rdp/core/settings.h"
#include "rdp/core/transport.h"
#include "rdp/core/wire.h"
#include "rdp/portability/wStream.h"

using rdp_wire::le16;
using rdp_wire::le32;

namespace {

constexpr uint16_t INPUT_EVENT_SYNC = 0x0000;
constexpr uint16_t INPUT_EVENT_SCANCODE = 0x0004;
constexpr uint16_t INPUT_EVENT_UNICODE = 0x0005;
constexpr uint16_t INPUT_EVENT_MOUSE = 0x8001;
constexpr uint16_t INPUT_EVENT_MOUSEX = 0x8002;

constexpr uint8_t FASTPATH_INPUT_EVENT_SCANCODE = 0;
constexpr uint8_t FASTPATH_INPUT_EVENT_MOUSE = 1;
constexpr uint8_t FASTPATH_INPUT_EVENT_MOUSEX = 2;
constexpr uint8_t FASTPATH_INPUT_EVENT_SYNC = 3;
constexpr uint8_t FASTPATH_INPUT_EVENT_UNICODE = 4;

// Fast-path input goes out in the clear: with standard RDP security it would need the signature and the RC4
// stream of the slow path, so such sessions keep to slow-path input.
bool fastPath(const RdpCoreConnection* rdp)
{
    return rdp->settings->fastPathInput && !rdp->security;
}

bool sendSlow(RdpCoreConnection* rdp, const std::vector<uint8_t>& event)
{
    std::vector<uint8_t> body;
    body.reserve(4 + event.size());
    le16(body, 1);
    le16(body, 0);
    body.insert(body.end(), event.begin(), event.end());
    return rdp_send_data_pdu(rdp, DATA_PDU_TYPE_INPUT, body);
}

bool sendFast(RdpCoreConnection* rdp, const std::vector<uint8_t>& event)
{
    std::vector<uint8_t> pdu = input_fast_path_pdu(event, 1);
    return transport_write_bytes(rdp->transport.get(), pdu.data(), pdu.size()) >= 0;
}

std::vector<uint8_t> fastMouse(uint8_t code, uint16_t flags, uint16_t x, uint16_t y)
{
    std::vector<uint8_t> e { uint8_t(code << 5) };
    le16(e, flags);
    le16(e, x);
    le16(e, y);
    return e;
}

} // namespace

std::vector<uint8_t> input_slow_path_event(uint16_t messageType, uint16_t a, uint16_t b, uint16_t c)
{
    std::vector<uint8_t> e;
    le32(e, 0); // event time: servers ignore it
    le16(e, messageType);
    if (messageType == INPUT_EVENT_SYNC) {
        le16(e, 0);
        le32(e, uint32_t(a) | uint32_t(b) << 16);
        return e;
    }
    le16(e, a);
    le16(e, b);
    le16(e, c);
    return e;
}

std::vector<uint8_t> input_fast_path_keyboard(uint16_t flags, uint16_t code)
{
    uint8_t eventFlags = 0;
    if (flags & KBD_FLAGS_RELEASE)
        eventFlags |= 0x01;
    if (flags & KBD_FLAGS_EXTENDED)
        eventFlags |= 0x02;
    if (flags & KBD_FLAGS_EXTENDED1)
        eventFlags |= 0x04;
    return { uint8_t(FASTPATH_INPUT_EVENT_SCANCODE << 5 | eventFlags), uint8_t(code) };
}

std::vector<uint8_t> input_fast_path_pdu(const std::vector<uint8_t>& events, uint32_t count)
{
    std::vector<uint8_t> pdu;
    // Up to 15 events are counted in the header; more would need the extra count byte.
    pdu.push_back(uint8_t((count & 0x0F) << 2));
    const size_t total = events.size() + 1 + (events.size() + 2 > 0x7F ? 2 : 1);
    if (total > 0x7F) {
        pdu.push_back(uint8_t(0x80 | (total >> 8)));
        pdu.push_back(uint8_t(total));
    } else {
        pdu.push_back(uint8_t(total));
    }
    pdu.insert(pdu.end(), events.begin(), events.end());
    return pdu;
}

bool input_send_synchronize_event(RdpCoreConnection* rdp, uint32_t toggleFlags)
{
    if (fastPath(rdp))
        return sendFast(rdp, { uint8_t(FASTPATH_INPUT_EVENT_SYNC << 5 | (toggleFlags & 0x1F)) });
    return sendSlow(
        rdp, input_slow_path_event(INPUT_EVENT_SYNC, uint16_t(toggleFlags), uint16_t(toggleFlags >> 16), 0));
}

bool input_send_keyboard_event(RdpCoreConnection* rdp, uint16_t flags, uint16_t code)
{
    if (fastPath(rdp))
        return sendFast(rdp, input_fast_path_keyboard(flags, code));
    return sendSlow(rdp, input_slow_path_event(INPUT_EVENT_SCANCODE, flags, code, 0));
}

bool input_send_unicode_keyboard_event(RdpCoreConnection* rdp, uint16_t flags, uint16_t code)
{
    if (fastPath(rdp)) {
        std::vector<uint8_t> e { uint8_t(FASTPATH_INPUT_EVENT_UNICODE << 5 | ((flags & KBD_FLAGS_RELEASE) ? 1 : 0)) };
        le16(e, code);
        return sendFast(rdp, e);
    }
    return sendSlow(rdp, input_slow_path_event(INPUT_EVENT_UNICODE, flags, code, 0));
}

bool input_send_mouse_event(RdpCoreConnection* rdp, uint16_t flags, uint16_t x, uint16_t y)
{
    if (fastPath(rdp))
        return sendFast(rdp, fastMouse(FASTPATH_INPUT_EVENT_MOUSE, flags, x, y));
    return sendSlow(rdp, input_slow_path_event(INPUT_EVENT_MOUSE, flags, x, y));
}

bool input_send_extended_mouse_event(RdpCoreConnection* rdp, uint16_t flags, uint16_t x, uint16_t y)
{
    if (fastPath(rdp))
        return sendFast(rdp, fastMouse(FASTPATH_INPUT_EVENT_MOUSEX, flags, x, y));
    return sendSlow(rdp, input_slow_path_event(INPUT_EVENT_MOUSEX, flags, x, y));
}

bool rdp_send_refresh_rect(RdpCoreConnection* rdp, const RdpRectangle16* areas, uint8_t count)
{
    std::vector<uint8_t> body { count, 0, 0, 0 };
    for (uint8_t i = 0; i < count; ++i) {
        le16(body, areas[i].left);
        le16(body, areas[i].top);
        le16(body, areas[i].right);
        le16(body, areas[i].bottom);
    }
    return rdp_send_data_pdu(rdp, DATA_PDU_TYPE_REFRESH_RECT, body);
}

bool rdp_send_suppress_output(RdpCoreConnection* rdp, bool allowDisplayUpdates, const RdpRectangle16* area)
{
    std::vector<uint8_t> body { uint8_t(allowDisplayUpdates ? 1 : 0), 0, 0, 0 };
    if (allowDisplayUpdates && area != nullptr) {
        le16(body, area->left);
        le16(body, area->top);
        le16(body, area->right);
        le16(body, area->bottom);
    }
    return rdp_send_data_pdu(rdp, DATA_PDU_TYPE_SUPPRESS_OUTPUT, body);
}
