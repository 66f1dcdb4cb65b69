// The window-order reader: window, notification-icon and desktop orders, every count and length checked against
// the order's own size.
#include "rdp/core/window.h"

#include <cstdlib>
#include <cstring>

#include "rdp/core/bytereader.h"

namespace {

constexpr uint32_t WINDOW_ORDER_FIELD_OWNER = 0x00000002;
constexpr uint32_t WINDOW_ORDER_FIELD_STYLE = 0x00000008;
constexpr uint32_t WINDOW_ORDER_FIELD_SHOW = 0x00000010;
constexpr uint32_t WINDOW_ORDER_FIELD_TITLE = 0x00000004;
constexpr uint32_t WINDOW_ORDER_FIELD_CLIENT_AREA_OFFSET = 0x00004000;
constexpr uint32_t WINDOW_ORDER_FIELD_CLIENT_AREA_SIZE = 0x00010000;
constexpr uint32_t WINDOW_ORDER_FIELD_RESIZE_MARGIN_X = 0x00000080;
constexpr uint32_t WINDOW_ORDER_FIELD_RESIZE_MARGIN_Y = 0x08000000;
constexpr uint32_t WINDOW_ORDER_FIELD_RP_CONTENT = 0x00020000;
constexpr uint32_t WINDOW_ORDER_FIELD_ROOT_PARENT = 0x00040000;
constexpr uint32_t WINDOW_ORDER_FIELD_WND_OFFSET = 0x00000800;
constexpr uint32_t WINDOW_ORDER_FIELD_WND_CLIENT_DELTA = 0x00008000;
constexpr uint32_t WINDOW_ORDER_FIELD_WND_SIZE = 0x00000400;
constexpr uint32_t WINDOW_ORDER_FIELD_WND_RECTS = 0x00000100;
constexpr uint32_t WINDOW_ORDER_FIELD_VIS_OFFSET = 0x00001000;
constexpr uint32_t WINDOW_ORDER_FIELD_VISIBILITY = 0x00000200;

constexpr uint32_t NOTIFY_FIELD_TIP = 0x00000001;
constexpr uint32_t NOTIFY_FIELD_INFO_TIP = 0x00000002;
constexpr uint32_t NOTIFY_FIELD_STATE = 0x00000004;
constexpr uint32_t NOTIFY_FIELD_VERSION = 0x00000008;

constexpr uint32_t DESKTOP_FIELD_NONE = 0x00000001;
constexpr uint32_t DESKTOP_FIELD_ZORDER = 0x00000010;
constexpr uint32_t DESKTOP_FIELD_ACTIVE_WND = 0x00000020;

uint8_t* copyOf(const uint8_t* data, size_t length)
{
    auto* copy = static_cast<uint8_t*>(std::malloc(length > 0 ? length : 1));
    if (copy != nullptr && length > 0)
        std::memcpy(copy, data, length);
    return copy;
}

// A length-prefixed UTF-16 string; false past the order.
bool unicodeString(RdpByteReader& r, uint32_t& length, uint8_t*& text)
{
    length = r.u16();
    const uint8_t* bytes = r.take(length);
    if (!r.ok)
        return false;
    text = copyOf(bytes, length);
    return text != nullptr;
}

bool rects(RdpByteReader& r, uint32_t& count, RECTANGLE_16*& out)
{
    count = r.u16();
    if (!r.need(size_t(count) * 8))
        return false;
    out = static_cast<RECTANGLE_16*>(std::calloc(count > 0 ? count : 1, sizeof(RECTANGLE_16)));
    if (out == nullptr)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        out[i] = { r.u16(), r.u16(), r.u16(), r.u16() };
    return r.ok;
}

bool iconInfo(RdpByteReader& r, IconInfo& icon)
{
    icon.cacheEntry = r.u16();
    icon.cacheId = r.u8();
    icon.bpp = r.u8();
    icon.width = r.u16();
    icon.height = r.u16();
    if (icon.bpp == 1 || icon.bpp == 4 || icon.bpp == 8)
        icon.cbColorTable = r.u16();
    icon.cbBitsMask = r.u16();
    icon.cbBitsColor = r.u16();
    if (!r.ok)
        return false;
    const uint8_t* mask = r.take(icon.cbBitsMask);
    const uint8_t* table = r.take(icon.cbColorTable);
    const uint8_t* colour = r.take(icon.cbBitsColor);
    if (!r.ok)
        return false;
    icon.bitsMask = copyOf(mask, icon.cbBitsMask);
    icon.colorTable = icon.cbColorTable > 0 ? copyOf(table, icon.cbColorTable) : nullptr;
    icon.bitsColor = copyOf(colour, icon.cbBitsColor);
    return icon.bitsMask != nullptr && icon.bitsColor != nullptr && (icon.cbColorTable == 0 || icon.colorTable);
}

void cachedIcon(RdpByteReader& r, CachedIconInfo& icon)
{
    icon.cacheEntry = r.u16();
    icon.cacheId = r.u8();
}

bool windowState(RdpByteReader& r, uint32_t flags, WindowStateOrder& w)
{
    if (flags & WINDOW_ORDER_FIELD_OWNER)
        w.ownerWindowId = r.u32();
    if (flags & WINDOW_ORDER_FIELD_STYLE) {
        w.style = r.u32();
        w.extendedStyle = r.u32();
    }
    if (flags & WINDOW_ORDER_FIELD_SHOW)
        w.showState = r.u8();
    if ((flags & WINDOW_ORDER_FIELD_TITLE) && !unicodeString(r, w.titleLength, w.titleInfo))
        return false;
    if (flags & WINDOW_ORDER_FIELD_CLIENT_AREA_OFFSET) {
        w.clientOffsetX = int32_t(r.u32());
        w.clientOffsetY = int32_t(r.u32());
    }
    if (flags & WINDOW_ORDER_FIELD_CLIENT_AREA_SIZE) {
        w.clientAreaWidth = r.u32();
        w.clientAreaHeight = r.u32();
    }
    if (flags & WINDOW_ORDER_FIELD_RESIZE_MARGIN_X) {
        w.resizeMarginLeft = r.u32();
        w.resizeMarginRight = r.u32();
    }
    if (flags & WINDOW_ORDER_FIELD_RESIZE_MARGIN_Y) {
        w.resizeMarginTop = r.u32();
        w.resizeMarginBottom = r.u32();
    }
    if (flags & WINDOW_ORDER_FIELD_RP_CONTENT)
        w.RPContent = r.u8();
    if (flags & WINDOW_ORDER_FIELD_ROOT_PARENT)
        w.rootParentHandle = r.u32();
    if (flags & WINDOW_ORDER_FIELD_WND_OFFSET) {
        w.windowOffsetX = int32_t(r.u32());
        w.windowOffsetY = int32_t(r.u32());
    }
    if (flags & WINDOW_ORDER_FIELD_WND_CLIENT_DELTA) {
        w.windowClientDeltaX = int32_t(r.u32());
        w.windowClientDeltaY = int32_t(r.u32());
    }
    if (flags & WINDOW_ORDER_FIELD_WND_SIZE) {
        w.windowWidth = r.u32();
        w.windowHeight = r.u32();
    }
    if ((flags & WINDOW_ORDER_FIELD_WND_RECTS) && !rects(r, w.numWindowRects, w.windowRects))
        return false;
    if (flags & WINDOW_ORDER_FIELD_VIS_OFFSET) {
        w.visibleOffsetX = int32_t(r.u32());
        w.visibleOffsetY = int32_t(r.u32());
    }
    if ((flags & WINDOW_ORDER_FIELD_VISIBILITY) && !rects(r, w.numVisibilityRects, w.visibilityRects))
        return false;
    return r.ok;
}

bool deliver(const WindowOrderHandler& handler, rdpContext* context, const WindowOrderInfo& info, const void* order)
{
    if (handler)
        handler(context, &info, order);
    return handler != nullptr;
}

} // namespace

void window_state_order_release(WindowStateOrder* order)
{
    std::free(order->titleInfo);
    std::free(order->windowRects);
    std::free(order->visibilityRects);
    order->titleInfo = nullptr;
    order->windowRects = nullptr;
    order->visibilityRects = nullptr;
}

void icon_info_release(IconInfo* icon)
{
    std::free(icon->bitsMask);
    std::free(icon->colorTable);
    std::free(icon->bitsColor);
    icon->bitsMask = icon->colorTable = icon->bitsColor = nullptr;
}

void notify_icon_state_release(NotifyIconStateOrder* order)
{
    std::free(order->toolTip);
    std::free(order->infoTipText);
    std::free(order->infoTipTitle);
    order->toolTip = order->infoTipText = order->infoTipTitle = nullptr;
    icon_info_release(&order->icon);
}

bool rdp_recv_window_order(
    const WindowOrderHandlers* handlers, rdpContext* context, const uint8_t* data, size_t length, size_t& used)
{
    RdpByteReader head(data, length);
    const uint16_t orderSize = head.u16();
    // The size counts the control byte before it.
    if (!head.ok || orderSize < 7 || size_t(orderSize) - 1 > length)
        return false;
    used = size_t(orderSize) - 1;
    RdpByteReader r(data + 2, used - 2);
    WindowOrderInfo info {};
    info.fieldFlags = r.u32();
    const uint32_t flags = info.fieldFlags;
    if (flags & WINDOW_ORDER_TYPE_WINDOW) {
        info.windowId = r.u32();
        if (!r.ok)
            return false;
        if (flags & WINDOW_ORDER_ICON) {
            WindowIconOrder order {};
            order.iconInfo = static_cast<IconInfo*>(std::calloc(1, sizeof(IconInfo)));
            if (order.iconInfo == nullptr || !iconInfo(r, *order.iconInfo)) {
                if (order.iconInfo != nullptr)
                    icon_info_release(order.iconInfo);
                std::free(order.iconInfo);
                return false;
            }
            if (!deliver(handlers->WindowIcon, context, info, &order)) {
                icon_info_release(order.iconInfo);
                std::free(order.iconInfo);
            }
            return true;
        }
        if (flags & WINDOW_ORDER_CACHED_ICON) {
            WindowCachedIconOrder order {};
            cachedIcon(r, order.cachedIcon);
            if (!r.ok)
                return false;
            deliver(handlers->WindowCachedIcon, context, info, &order);
            return true;
        }
        if (flags & WINDOW_ORDER_STATE_DELETED) {
            deliver(handlers->WindowDelete, context, info, nullptr);
            return true;
        }
        WindowStateOrder order {};
        if (!windowState(r, flags, order)) {
            window_state_order_release(&order);
            return false;
        }
        const WindowOrderHandler& handler
            = (flags & WINDOW_ORDER_STATE_NEW) ? handlers->WindowCreate : handlers->WindowUpdate;
        if (!deliver(handler, context, info, &order))
            window_state_order_release(&order);
        return true;
    }
    if (flags & WINDOW_ORDER_TYPE_NOTIFY) {
        info.windowId = r.u32();
        info.notifyIconId = r.u32();
        if (!r.ok)
            return false;
        if (flags & WINDOW_ORDER_STATE_DELETED) {
            deliver(handlers->NotifyIconDelete, context, info, nullptr);
            return true;
        }
        NotifyIconStateOrder order {};
        bool ok = true;
        if (flags & NOTIFY_FIELD_VERSION)
            order.version = r.u32();
        if (flags & NOTIFY_FIELD_TIP)
            ok = unicodeString(r, order.toolTipLength, order.toolTip);
        if (ok && (flags & NOTIFY_FIELD_INFO_TIP)) {
            order.infoTipTimeout = r.u32();
            order.infoFlags = r.u32();
            ok = unicodeString(r, order.infoTipTextLength, order.infoTipText)
                && unicodeString(r, order.infoTipTitleLength, order.infoTipTitle);
        }
        if (ok && (flags & NOTIFY_FIELD_STATE))
            order.state = r.u32();
        if (ok && (flags & WINDOW_ORDER_ICON))
            ok = iconInfo(r, order.icon);
        if (ok && (flags & WINDOW_ORDER_CACHED_ICON))
            cachedIcon(r, order.cachedIcon);
        if (!ok || !r.ok) {
            notify_icon_state_release(&order);
            return false;
        }
        const WindowOrderHandler& handler
            = (flags & WINDOW_ORDER_STATE_NEW) ? handlers->NotifyIconCreate : handlers->NotifyIconUpdate;
        if (!deliver(handler, context, info, &order))
            notify_icon_state_release(&order);
        return true;
    }
    if (flags & WINDOW_ORDER_TYPE_DESKTOP) {
        if (flags & DESKTOP_FIELD_NONE) {
            deliver(handlers->NonMonitoredDesktop, context, info, nullptr);
            return true;
        }
        MonitoredDesktopOrder order {};
        if (flags & DESKTOP_FIELD_ACTIVE_WND)
            order.activeWindowId = r.u32();
        if (flags & DESKTOP_FIELD_ZORDER) {
            order.numWindowIds = r.u8();
            if (!r.need(size_t(order.numWindowIds) * 4))
                return false;
            order.windowIds = static_cast<uint32_t*>(std::calloc(order.numWindowIds + 1, sizeof(uint32_t)));
            if (order.windowIds == nullptr)
                return false;
            for (uint32_t i = 0; i < order.numWindowIds; ++i)
                order.windowIds[i] = r.u32();
        }
        if (!r.ok) {
            std::free(order.windowIds);
            return false;
        }
        if (!deliver(handlers->MonitoredDesktop, context, info, &order))
            std::free(order.windowIds);
        return true;
    }
    return r.ok; // an order type the client does not know: skipped by its size
}
