// Remote-application window orders of MS-RDPERP: the records the window-order reader hands to the ten handler
// slots of the update object. Arrays in a record are allocated by the reader (std::malloc) for every order that
// carries them; the receiver owns and frees them once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

struct rdpContext;

inline constexpr uint32_t WINDOW_ORDER_TYPE_WINDOW = 0x01000000;
inline constexpr uint32_t WINDOW_ORDER_TYPE_NOTIFY = 0x02000000;
inline constexpr uint32_t WINDOW_ORDER_TYPE_DESKTOP = 0x04000000;
inline constexpr uint32_t WINDOW_ORDER_STATE_NEW = 0x10000000;
inline constexpr uint32_t WINDOW_ORDER_STATE_DELETED = 0x20000000;
inline constexpr uint32_t WINDOW_ORDER_ICON = 0x40000000;
inline constexpr uint32_t WINDOW_ORDER_CACHED_ICON = 0x80000000;
inline constexpr uint32_t WINDOW_ORDER_FIELD_ICON_BIG = 0x00002000;

struct WindowOrderInfo {
    uint32_t windowId;
    uint32_t fieldFlags;
    uint32_t notifyIconId;
};

struct RECTANGLE_16 {
    uint16_t left, top, right, bottom;
};

struct WindowStateOrder {
    uint32_t ownerWindowId, style, extendedStyle, showState;
    uint32_t titleLength; // bytes
    uint8_t* titleInfo; // UTF-16LE, titleLength bytes
    int32_t clientOffsetX, clientOffsetY;
    uint32_t clientAreaWidth, clientAreaHeight;
    uint32_t resizeMarginLeft, resizeMarginRight, resizeMarginTop, resizeMarginBottom;
    uint32_t RPContent, rootParentHandle;
    int32_t windowOffsetX, windowOffsetY, windowClientDeltaX, windowClientDeltaY;
    uint32_t windowWidth, windowHeight;
    uint32_t numWindowRects;
    RECTANGLE_16* windowRects;
    int32_t visibleOffsetX, visibleOffsetY;
    uint32_t numVisibilityRects;
    RECTANGLE_16* visibilityRects;
};

struct IconInfo {
    uint32_t cacheEntry, cacheId, bpp, width, height;
    uint32_t cbColorTable, cbBitsMask, cbBitsColor;
    uint8_t* bitsMask;
    uint8_t* colorTable;
    uint8_t* bitsColor;
};

struct CachedIconInfo {
    uint16_t cacheEntry;
    uint8_t cacheId;
};

struct WindowIconOrder {
    IconInfo* iconInfo; // a new record each time; the receiver frees it and its arrays
};

struct WindowCachedIconOrder {
    CachedIconInfo cachedIcon;
};

struct NotifyIconStateOrder {
    uint32_t version;
    uint32_t toolTipLength, infoTipTextLength, infoTipTitleLength, infoTipTimeout, infoFlags;
    uint8_t* toolTip;
    uint8_t* infoTipText;
    uint8_t* infoTipTitle;
    uint32_t state;
    IconInfo icon; // its arrays go to the receiver
    CachedIconInfo cachedIcon;
};

struct MonitoredDesktopOrder {
    uint32_t activeWindowId;
    uint32_t numWindowIds;
    uint32_t* windowIds;
};

using WindowOrderHandler = std::function<void(rdpContext*, const WindowOrderInfo*, const void*)>;

struct WindowOrderHandlers {
    WindowOrderHandler WindowCreate, WindowUpdate, WindowIcon, WindowCachedIcon, WindowDelete;
    WindowOrderHandler NotifyIconCreate, NotifyIconUpdate, NotifyIconDelete;
    WindowOrderHandler MonitoredDesktop, NonMonitoredDesktop;
};

// Frees what a reader allocated into a record when no handler took it.
void window_state_order_release(WindowStateOrder* order);
void icon_info_release(IconInfo* icon);
void notify_icon_state_release(NotifyIconStateOrder* order);

// One window order (data starts at orderSize, after the control byte): the record goes to its handler (or is
// released when the slot is empty). used is the order's size. False when the order is malformed.
bool rdp_recv_window_order(
    const WindowOrderHandlers* handlers, rdpContext* context, const uint8_t* data, size_t length, size_t& used);
