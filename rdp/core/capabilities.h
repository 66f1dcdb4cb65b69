// The capability exchange: the server's Demand Active read into its capability sets (kept for the session,
// some copied into the settings) and the client's Confirm Active with every set the settings describe; and the
// client's finalisation PDUs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class wStream;
struct rdpSettings;

enum RdpCapabilitySetType : uint16_t {
    CAPSET_TYPE_GENERAL = 1,
    CAPSET_TYPE_BITMAP = 2,
    CAPSET_TYPE_ORDER = 3,
    CAPSET_TYPE_BITMAP_CACHE = 4,
    CAPSET_TYPE_CONTROL = 5,
    CAPSET_TYPE_ACTIVATION = 7,
    CAPSET_TYPE_POINTER = 8,
    CAPSET_TYPE_SHARE = 9,
    CAPSET_TYPE_COLOR_CACHE = 10,
    CAPSET_TYPE_SOUND = 12,
    CAPSET_TYPE_INPUT = 13,
    CAPSET_TYPE_FONT = 14,
    CAPSET_TYPE_BRUSH = 15,
    CAPSET_TYPE_GLYPH_CACHE = 16,
    CAPSET_TYPE_OFFSCREEN_CACHE = 17,
    CAPSET_TYPE_BITMAP_CACHE_HOST_SUPPORT = 18,
    CAPSET_TYPE_BITMAP_CACHE_V2 = 19,
    CAPSET_TYPE_VIRTUAL_CHANNEL = 20,
    CAPSET_TYPE_DRAW_NINE_GRID_CACHE = 21,
    CAPSET_TYPE_DRAW_GDI_PLUS = 22,
    CAPSET_TYPE_RAIL = 23,
    CAPSET_TYPE_WINDOW = 24,
    CAPSET_TYPE_COMP_DESK = 25,
    CAPSET_TYPE_MULTI_FRAGMENT_UPDATE = 26,
    CAPSET_TYPE_LARGE_POINTER = 27,
    CAPSET_TYPE_SURFACE_COMMANDS = 28,
    CAPSET_TYPE_BITMAP_CODECS = 29,
    CAPSET_TYPE_FRAME_ACKNOWLEDGE = 30,
};

struct RdpDemandActive {
    uint32_t shareId = 0;
    uint16_t serverChannelId = 1002;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> capabilities;
};

// A Demand Active body (after the share control header). The desktop size and colour depth of the server's
// bitmap set go into the settings; so do the multifragment size and whether the server takes fast-path input.
// A set shorter than its header ends the list; a count past the PDU fails.
bool rdp_read_demand_active(wStream* s, rdpSettings* settings, RdpDemandActive* demand);
// The Confirm Active body (after the share control header).
void rdp_write_confirm_active(const rdpSettings* settings, uint32_t shareId, std::vector<uint8_t>& out);

// Finalisation bodies of share data PDUs.
void rdp_write_synchronize(std::vector<uint8_t>& out, uint16_t targetUser);
void rdp_write_control(std::vector<uint8_t>& out, uint16_t action);
void rdp_write_persistent_key_list(std::vector<uint8_t>& out);
void rdp_write_font_list(std::vector<uint8_t>& out);

// The codec GUIDs of the Bitmap Codecs set, in wire order.
extern const uint8_t kCodecGuidNSCodec[16];
extern const uint8_t kCodecGuidRemoteFx[16];
