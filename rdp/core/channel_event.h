// The records through which the connection and the channel plug-ins hand work to each other across threads: a
// channel event (class, type, payload, free callback), plus copies of remote-application order records that travel
// in such events and the stream coders of the remote-application strings and rectangles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CvShared/text/NString.h"
#include "rdp/core/window.h"

class wStream;
struct RDP_EVENT;

using RdpEventCallback = void (*)(RDP_EVENT* event);

// Event classes and the clipboard types of class 1.
inline constexpr uint16_t RDP_EVENT_CLASS_DEBUG = 0;
inline constexpr uint16_t RDP_EVENT_CLASS_CLIPRDR = 1;
inline constexpr uint16_t RDP_EVENT_CLASS_TSMF = 2;
inline constexpr uint16_t RDP_EVENT_CLASS_RAIL = 3;
inline constexpr uint16_t RDP_EVENT_TYPE_CB_MONITOR_READY = 1;
inline constexpr uint16_t RDP_EVENT_TYPE_CB_FORMAT_LIST = 2;
inline constexpr uint16_t RDP_EVENT_TYPE_CB_DATA_REQUEST = 3;
inline constexpr uint16_t RDP_EVENT_TYPE_CB_DATA_RESPONSE = 4;
inline constexpr uint16_t RDP_EVENT_TYPE_TSMF_VIDEO_FRAME = 1;
inline constexpr uint16_t RDP_EVENT_TYPE_TSMF_REDRAW = 2;

// The clipboard format ids the clipboard channel names in its format lists and data requests.
inline constexpr uint32_t CB_FORMAT_RAW = 0;
inline constexpr uint32_t CB_FORMAT_TEXT = 1;
inline constexpr uint32_t CB_FORMAT_DIB = 8;
inline constexpr uint32_t CB_FORMAT_UNICODETEXT = 13;
inline constexpr uint32_t CB_FORMAT_DIBV5 = 17;
inline constexpr uint32_t CB_FORMAT_RTF = 0xC0B1;
inline constexpr uint32_t CB_FORMAT_HTML = 0xD010;
inline constexpr uint32_t CB_FORMAT_PNG = 0xD011;
inline constexpr uint32_t CB_FORMAT_JPEG = 0xD012;
inline constexpr uint32_t CB_FORMAT_GIF = 0xD013;

struct RDP_EVENT {
    uint16_t eventClass;
    uint16_t eventType;
    RdpEventCallback onFree; // before the payload is released
    void* userData; // the sender's; for class 3 the copied order record
};
static_assert(sizeof(RDP_EVENT) == 24);

struct RDP_CB_FORMAT_LIST_EVENT {
    RDP_EVENT event;
    uint32_t* formats; // owned (std::malloc)
    uint16_t numFormats;
    uint8_t* rawFormatData; // owned (std::malloc)
    uint32_t rawFormatDataSize;
};
static_assert(sizeof(RDP_CB_FORMAT_LIST_EVENT) == 56);

struct RDP_CB_DATA_REQUEST_EVENT {
    RDP_EVENT event;
    uint32_t format;
};
static_assert(sizeof(RDP_CB_DATA_REQUEST_EVENT) == 32);

struct RDP_CB_DATA_RESPONSE_EVENT {
    RDP_EVENT event;
    uint8_t* data; // owned (std::malloc)
    uint32_t size;
};
static_assert(sizeof(RDP_CB_DATA_RESPONSE_EVENT) == 40);

struct RDP_VIDEO_FRAME_EVENT {
    RDP_EVENT event;
    uint8_t* frameData; // owned (std::malloc)
    uint32_t frameDataSize;
    uint32_t framePixelFormat;
    int16_t frameWidth, frameHeight, x, y;
    uint16_t width, height, numVisibleRects, reserved;
    uint16_t* visibleRects; // owned (std::malloc): left, top, right, bottom per rectangle
};
static_assert(sizeof(RDP_VIDEO_FRAME_EVENT) == 64);

struct RDP_REDRAW_EVENT {
    RDP_EVENT event;
    int16_t x, y, width, height;
};
static_assert(sizeof(RDP_REDRAW_EVENT) == 32);

// A zero-filled event of the size its class and type need, header set; null for a class above 3, a class-1 type
// outside 1..4 or a class-2 type other than 1 and 2.
RDP_EVENT* rdp_channel_event_new(uint16_t eventClass, uint16_t eventType, RdpEventCallback onFree, void* userData);
// onFree first, then the owned payload buffers and the record; nothing for null.
void rdp_channel_event_free(RDP_EVENT* event);

// ---- remote-application order records ----

// The size of an order record of a type (1..16), 0 for any other type.
size_t rail_order_size(uint32_t orderType);
// A copy of the record with copies of the buffers it owns; null for an unknown type or a short memory.
void* rail_clone_order(uint32_t orderType, const void* order);
void rail_free_cloned_order(uint32_t orderType, void* order);

struct RAIL_UNICODE_STRING {
    uint32_t length; // bytes
    uint8_t* string; // owned (std::malloc)
};

void rail_unicode_string_alloc(RAIL_UNICODE_STRING* string, uint32_t size);
void rail_unicode_string_free(RAIL_UNICODE_STRING* string);
// u16 length and the bytes; false (string unchanged) when the stream is short.
bool rail_read_unicode_string(wStream* stream, RAIL_UNICODE_STRING* string);
void rail_write_unicode_string(wStream* stream, const RAIL_UNICODE_STRING* string);
void rail_write_unicode_string_value(wStream* stream, const RAIL_UNICODE_STRING* string);

bool rail_read_rectangle_16(wStream* stream, RECTANGLE_16* rectangle);
void rail_write_rectangle_16(wStream* stream, const RECTANGLE_16* rectangle);

// u32 length and that many bytes of UTF-16LE into a new string that replaces *string; false when short.
bool stream_read_utf16_string_u32(wStream* stream, NSmartPtr<NString>& string);
