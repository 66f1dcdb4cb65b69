#include "rdp/core/channel_event.h"

#include <cstdlib>
#include <cstring>

#include "rdp/portability/wStream.h"

namespace {

size_t eventSize(uint16_t eventClass, uint16_t eventType)
{
    switch (eventClass) {
    case RDP_EVENT_CLASS_DEBUG:
    case RDP_EVENT_CLASS_RAIL:
        return sizeof(RDP_EVENT);
    case RDP_EVENT_CLASS_CLIPRDR:
        switch (eventType) {
        case RDP_EVENT_TYPE_CB_MONITOR_READY:
            return sizeof(RDP_EVENT);
        case RDP_EVENT_TYPE_CB_FORMAT_LIST:
            return sizeof(RDP_CB_FORMAT_LIST_EVENT);
        case RDP_EVENT_TYPE_CB_DATA_REQUEST:
            return sizeof(RDP_CB_DATA_REQUEST_EVENT);
        case RDP_EVENT_TYPE_CB_DATA_RESPONSE:
            return sizeof(RDP_CB_DATA_RESPONSE_EVENT);
        default:
            return 0;
        }
    case RDP_EVENT_CLASS_TSMF:
        if (eventType == RDP_EVENT_TYPE_TSMF_VIDEO_FRAME)
            return sizeof(RDP_VIDEO_FRAME_EVENT);
        return eventType == RDP_EVENT_TYPE_TSMF_REDRAW ? sizeof(RDP_REDRAW_EVENT) : 0;
    default:
        return 0;
    }
}

// Order records by type: their sizes and where the buffers they own are described.
constexpr uint32_t kRailSizes[16][2] = { { 1, 72 }, { 2, 24 }, { 3, 72 }, { 4, 20 }, { 5, 12 }, { 6, 536 },
    { 7, 4 }, { 8, 72 }, { 9, 40 }, { 10, 8 }, { 11, 8 }, { 12, 8 }, { 13, 12 }, { 14, 12 }, { 15, 4 }, { 16, 4 } };

// The (length offset, pointer offset) of the buffer a record owns, or false.
bool ownedBuffer(uint32_t orderType, size_t& lengthAt, size_t& pointerAt)
{
    if (orderType == 1 || orderType == 8) {
        lengthAt = 48;
        pointerAt = 56;
        return true;
    }
    if (orderType == 2) {
        lengthAt = 8;
        pointerAt = 16;
        return true;
    }
    return false;
}

constexpr size_t kInlineTextPointer = 16, kInlineText = 24;

} // namespace

RDP_EVENT* rdp_channel_event_new(uint16_t eventClass, uint16_t eventType, RdpEventCallback onFree, void* userData)
{
    const size_t size = eventSize(eventClass, eventType);
    if (size == 0)
        return nullptr;
    auto* event = static_cast<RDP_EVENT*>(std::calloc(1, size));
    if (event == nullptr)
        return nullptr;
    event->eventClass = eventClass;
    event->eventType = eventType;
    event->onFree = onFree;
    event->userData = userData;
    return event;
}

void rdp_channel_event_free(RDP_EVENT* event)
{
    if (event == nullptr)
        return;
    if (event->onFree != nullptr)
        event->onFree(event);
    if (event->eventClass == RDP_EVENT_CLASS_CLIPRDR) {
        if (event->eventType == RDP_EVENT_TYPE_CB_FORMAT_LIST) {
            auto* list = reinterpret_cast<RDP_CB_FORMAT_LIST_EVENT*>(event);
            std::free(list->formats);
            std::free(list->rawFormatData);
        } else if (event->eventType == RDP_EVENT_TYPE_CB_DATA_RESPONSE) {
            std::free(reinterpret_cast<RDP_CB_DATA_RESPONSE_EVENT*>(event)->data);
        }
    } else if (event->eventClass == RDP_EVENT_CLASS_TSMF && event->eventType == RDP_EVENT_TYPE_TSMF_VIDEO_FRAME) {
        auto* frame = reinterpret_cast<RDP_VIDEO_FRAME_EVENT*>(event);
        std::free(frame->frameData);
        std::free(frame->visibleRects);
    }
    std::free(event);
}

size_t rail_order_size(uint32_t orderType)
{
    for (const auto& entry : kRailSizes)
        if (entry[0] == orderType)
            return entry[1];
    return 0;
}

void* rail_clone_order(uint32_t orderType, const void* order)
{
    const size_t size = rail_order_size(orderType);
    if (size == 0 || order == nullptr)
        return nullptr;
    auto* copy = static_cast<uint8_t*>(std::malloc(size));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, order, size);
    size_t lengthAt = 0, pointerAt = 0;
    if (ownedBuffer(orderType, lengthAt, pointerAt)) {
        uint32_t length = 0;
        const uint8_t* source = nullptr;
        std::memcpy(&length, copy + lengthAt, 4);
        std::memcpy(&source, copy + pointerAt, sizeof(source));
        uint8_t* buffer = nullptr;
        if (source != nullptr && length != 0) {
            buffer = static_cast<uint8_t*>(std::malloc(length));
            if (buffer == nullptr) {
                std::free(copy);
                return nullptr;
            }
            std::memcpy(buffer, source, length);
        }
        std::memcpy(copy + pointerAt, &buffer, sizeof(buffer));
    } else if (orderType == 6) {
        // The text lives inside the record: the copy's pointer must point into the copy.
        uint8_t* text = copy + kInlineText;
        std::memcpy(copy + kInlineTextPointer, &text, sizeof(text));
    }
    return copy;
}

void rail_free_cloned_order(uint32_t orderType, void* order)
{
    if (order == nullptr)
        return;
    auto* bytes = static_cast<uint8_t*>(order);
    size_t lengthAt = 0, pointerAt = 0;
    if (ownedBuffer(orderType, lengthAt, pointerAt)) {
        uint8_t* buffer = nullptr;
        std::memcpy(&buffer, bytes + pointerAt, sizeof(buffer));
        std::free(buffer);
        buffer = nullptr;
        std::memcpy(bytes + pointerAt, &buffer, sizeof(buffer));
        if (orderType != 2)
            std::memset(bytes + lengthAt, 0, 4);
    }
    std::free(order);
}

void rail_unicode_string_alloc(RAIL_UNICODE_STRING* string, uint32_t size)
{
    string->length = size;
    string->string = static_cast<uint8_t*>(std::calloc(1, size != 0 ? size : 1));
}

void rail_unicode_string_free(RAIL_UNICODE_STRING* string)
{
    string->length = 0;
    std::free(string->string);
    string->string = nullptr;
}

bool rail_read_unicode_string(wStream* stream, RAIL_UNICODE_STRING* string)
{
    if (stream->remainingLength() < 2)
        return false;
    const uint16_t length = stream->peekUInt16();
    if (stream->remainingLength() - 2 < length)
        return false;
    auto* buffer = static_cast<uint8_t*>(std::realloc(string->string, length != 0 ? length : 1));
    if (buffer == nullptr)
        return false;
    stream->seek(2);
    string->string = buffer;
    string->length = length;
    stream->readBytes(buffer, length);
    return true;
}

void rail_write_unicode_string(wStream* stream, const RAIL_UNICODE_STRING* string)
{
    if (!stream->reserveRemaining(size_t(string->length) + 2))
        return;
    stream->writeUInt16(uint16_t(string->length));
    stream->writeBytes(string->string, string->length);
}

void rail_write_unicode_string_value(wStream* stream, const RAIL_UNICODE_STRING* string)
{
    if (string->length == 0 || !stream->reserveRemaining(string->length))
        return;
    stream->writeBytes(string->string, string->length);
}

bool rail_read_rectangle_16(wStream* stream, RECTANGLE_16* rectangle)
{
    if (stream->remainingLength() < 8)
        return false;
    rectangle->left = stream->readUInt16();
    rectangle->top = stream->readUInt16();
    rectangle->right = stream->readUInt16();
    rectangle->bottom = stream->readUInt16();
    return true;
}

void rail_write_rectangle_16(wStream* stream, const RECTANGLE_16* rectangle)
{
    if (!stream->reserveRemaining(8))
        return;
    stream->writeUInt16(rectangle->left);
    stream->writeUInt16(rectangle->top);
    stream->writeUInt16(rectangle->right);
    stream->writeUInt16(rectangle->bottom);
}

bool stream_read_utf16_string_u32(wStream* stream, NSmartPtr<NString>& string)
{
    if (stream->remainingLength() < 4)
        return false;
    const uint32_t length = stream->peekUInt32();
    if (stream->remainingLength() - 4 < length)
        return false;
    stream->seek(4);
    NSmartPtr<NString> decoded = NString::stringWithBytes(stream->pointer(), length, kNStringEncodingUTF16LE);
    stream->seek(length);
    string = decoded ? decoded : NString::stringWithUTF8String("");
    return true;
}
