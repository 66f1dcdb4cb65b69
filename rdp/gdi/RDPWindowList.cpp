/*
 * Builds a model of a remote session's windows from incoming window orders and reports the changes
 * to a delegate. The update object calls the handlers at the end, which find the RailContext
 * through context->rail and pass the record to the window list or the icon cache. A window takes
 * over the rectangle arrays and copies the rest, and the handler then releases what is left in the
 * record, even when there is no RailContext. Icons are deep-copied for each owner, so cache,
 * window and order can be freed independently. Windows must be in the list before icon or update
 * orders for them have an effect; orders for unknown ids change no window.
 */
#include "rdp/gdi/RDPWindowList.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CvShared/core/NLogger.h"
#include "rdp/core/freerdp.h"
#include "rdp/core/settings.h"
#include "rdp/core/update.h"
#include "rdp/portability/UnicodeConversion.h"

namespace {

constexpr const char* kTag = "rail";

// Null means either nothing to copy or no memory. A caller that must tell them apart compares the
// length with zero, as rail_icon_copy does.
uint8_t* copyBytes(const uint8_t* data, uint32_t length)
{
    if (data == nullptr || length == 0)
        return nullptr;
    auto* copy = static_cast<uint8_t*>(std::malloc(length));
    if (copy != nullptr)
        std::memcpy(copy, data, length);
    return copy;
}

// Bytes of one row of a bitmap of that width and depth, rows padded to two bytes.
uint64_t rowBytes(uint32_t width, uint32_t bpp)
{
    // Rounds the row's bits up to whole 16-bit words: 10 pixels at 1 bit give (10 + 15) / 16 = 1
    // word, 2 bytes; 3 pixels at 24 bits give (72 + 15) / 16 = 5 words, 10 bytes. The cast makes
    // the product 64-bit, so a large width cannot wrap to a small size and pass the checks below.
    return (uint64_t(width) * bpp + 15) / 16 * 2;
}

// A null result means the session has no remote-application state. Handlers then skip the model
// but still free the records they were handed.
RailContext* railOf(rdpContext* context)
{
    return context != nullptr ? static_cast<RailContext*>(context->rail) : nullptr;
}

void freeIconRef(WindowIconRef* ref)
{
    if (ref != nullptr)
        rail_icon_free(ref->icon);
    delete ref;
}

} // namespace

// ---- icons ----

bool rail_icon_is_complete(const IconInfo* icon)
{
    if (icon == nullptr || icon->width == 0 || icon->height == 0)
        return false;
    // Depths outside this list are refused, 15 included, so the size arithmetic and the palette
    // shift below see known values.
    switch (icon->bpp) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        break;
    default:
        return false;
    }
    // A 32 x 32 icon at 24 bits needs (768 + 15) / 16 * 2 = 96 bytes a row, 3072 in all. Longer
    // buffers pass, shorter ones do not.
    if (icon->bitsColor == nullptr || icon->cbBitsColor < rowBytes(icon->width, icon->bpp) * icon->height)
        return false;
    // The mask is optional; one that is there covers every row.
    if (icon->cbBitsMask > 0
        && (icon->bitsMask == nullptr || icon->cbBitsMask < rowBytes(icon->width, 1) * icon->height))
        return false;
    if (icon->bpp <= 8) {
        // Four bytes for each of the 2^bpp colours: 8 bytes at 1 bit, 64 at 4 bits, 1024 at 8
        // bits. A table may be shorter than that, or absent, but has to consist of whole entries.
        const uint32_t palette = 4u << icon->bpp;
        if (icon->cbColorTable > palette || icon->cbColorTable % 4 != 0
            || (icon->cbColorTable > 0 && icon->colorTable == nullptr))
            return false;
    } else if (icon->cbColorTable != 0) {
        // Above 8 bits the pixels hold their colour directly, so a colour table there marks the
        // icon as malformed.
        return false;
    }
    return true;
}

// Accepts null and incomplete icons by returning null, so callers can pass a cache lookup straight
// in. The record comes from calloc because rail_icon_free hands it to std::free.
IconInfo* rail_icon_copy(const IconInfo* icon)
{
    if (!rail_icon_is_complete(icon))
        return nullptr;
    auto* copy = static_cast<IconInfo*>(std::calloc(1, sizeof(IconInfo)));
    if (copy == nullptr)
        return nullptr;
    *copy = *icon;
    // The struct assignment has just copied the source's buffer pointers. All three have to be
    // replaced before anything can fail, otherwise the cleanup below would free buffers that still
    // belong to the source.
    copy->bitsMask = copyBytes(icon->bitsMask, icon->cbBitsMask);
    copy->colorTable = copyBytes(icon->colorTable, icon->cbColorTable);
    copy->bitsColor = copyBytes(icon->bitsColor, icon->cbBitsColor);
    // An absent mask or table copies to null as well, so null counts as a failed allocation only
    // where the source length is above zero. The colour bits are never empty here, as the
    // completeness check requires them.
    if (copy->bitsColor == nullptr || (icon->cbBitsMask > 0 && copy->bitsMask == nullptr)
        || (icon->cbColorTable > 0 && copy->colorTable == nullptr)) {
        rail_icon_free(copy);
        return nullptr;
    }
    if (copy->bitsMask == nullptr)
        copy->cbBitsMask = 0;
    if (copy->colorTable == nullptr)
        copy->cbColorTable = 0;
    return copy;
}

void rail_icon_free(IconInfo* icon)
{
    if (icon == nullptr)
        return;
    icon_info_release(icon);
    std::free(icon);
}

// The counts are clamped before they are narrowed: 300 caches become 255, where a bare cast would
// give 44. m_caches is sized from the two clamped members, which works because they are declared
// before it.
WindowIconCache::WindowIconCache(uint32_t caches, uint32_t entries)
    : m_numCaches(uint8_t(std::min<uint32_t>(caches, 255)))
    , m_numEntries(uint16_t(std::min<uint32_t>(entries, 0xFFFF)))
    , m_caches(m_numCaches, std::vector<IconInfo*>(m_numEntries, nullptr))
{
}

WindowIconCache::~WindowIconCache()
{
    for (auto& cache : m_caches)
        for (IconInfo* icon : cache)
            rail_icon_free(icon);
}

// Guards the indexing in get and put, since ids and entries arrive in orders from the server. A
// refused place is written to stderr and is otherwise harmless to the caller.
bool WindowIconCache::inRange(uint32_t cacheId, uint32_t entry) const
{
    if (cacheId >= m_numCaches) {
        std::fprintf(stderr, "invalid window icon cache id:%d\n", int(cacheId));
        return false;
    }
    if (entry >= m_numEntries) {
        std::fprintf(stderr, "invalid window icon cache index:%d in cache id:%d\n", int(entry), int(cacheId));
        return false;
    }
    return true;
}

const IconInfo* WindowIconCache::get(uint32_t cacheId, uint32_t entry) const
{
    return inRange(cacheId, entry) ? m_caches[cacheId][entry] : nullptr;
}

// The old icon is freed on replacement, so a pointer obtained from get lasts only until the next
// put to that place. A null icon, such as a failed copy, empties the place. The icon passed in
// must not be the one already stored there, as it would be freed first.
void WindowIconCache::put(uint32_t cacheId, uint32_t entry, IconInfo* icon)
{
    if (!inRange(cacheId, entry)) {
        rail_icon_free(icon);
        return;
    }
    rail_icon_free(m_caches[cacheId][entry]);
    m_caches[cacheId][entry] = icon;
}

// Without settings the cache gets 3 caches of 12 entries. The list is built before the settings
// and delegate members are set, which works because its constructor just stores the context
// pointer.
RailContext::RailContext(rdpSettings* settings, MrailDelegate* delegate)
    : iconCache(std::make_unique<WindowIconCache>(
          settings ? settings->numIconCaches : 3, settings ? settings->numIconCacheEntries : 12))
    , windowList(nMake<RDPWindowList>(this))
    , settings(settings)
    , delegate(delegate)
{
}

// Dropping the list reports no window as destroyed; removeAll does that. The list and its windows
// hold plain pointers to this context, so they must not use it after this point.
RailContext::~RailContext() = default;

// ---- windows ----

RDPWindow::RDPWindow(RailContext* context, uint32_t windowId)
    : context(context)
    , windowId(windowId)
{
}

// The rectangle arrays were taken from orders and go back through std::free, the same way
// applyOrder frees the ones it replaces.
RDPWindow::~RDPWindow()
{
    std::free(m_title);
    std::free(windowRects);
    std::free(visibilityRects);
    freeIconRef(m_bigIcon);
    freeIconRef(m_smallIcon);
}

// Fields whose flag is missing keep their earlier value, so a window accumulates state over many
// orders, while fieldFlags holds the flags of the latest order alone. Apply a record once: the
// rectangle pointers are cleared as they are taken, so a second pass would replace the arrays with
// null.
void RDPWindow::applyOrder(uint32_t flags, WindowStateOrder* order)
{
    fieldFlags = flags;
    if (flags & WINDOW_ORDER_FIELD_OWNER)
        ownerWindowId = order->ownerWindowId;
    if (flags & WINDOW_ORDER_FIELD_STYLE) {
        style = order->style;
        extendedStyle = order->extendedStyle;
    }
    if (flags & WINDOW_ORDER_FIELD_SHOW)
        showState = uint8_t(order->showState);
    if (flags & WINDOW_ORDER_FIELD_TITLE) {
        titleLength = uint16_t(order->titleLength);
        // titleLength counts bytes, not characters. The text is copied, so the order still owns
        // titleInfo; a null titleInfo gives an empty range and clears the title text.
        titleText.assign(order->titleInfo, order->titleInfo + (order->titleInfo ? titleLength : 0));
    }
    if (flags & WINDOW_ORDER_FIELD_CLIENT_AREA_OFFSET) {
        clientOffsetX = order->clientOffsetX;
        clientOffsetY = order->clientOffsetY;
    }
    if (flags & WINDOW_ORDER_FIELD_CLIENT_AREA_SIZE) {
        clientAreaWidth = order->clientAreaWidth;
        clientAreaHeight = order->clientAreaHeight;
    }
    if (flags & WINDOW_ORDER_FIELD_RESIZE_MARGIN_X) {
        resizeMarginLeft = order->resizeMarginLeft;
        resizeMarginRight = order->resizeMarginRight;
    }
    if (flags & WINDOW_ORDER_FIELD_RESIZE_MARGIN_Y) {
        resizeMarginTop = order->resizeMarginTop;
        resizeMarginBottom = order->resizeMarginBottom;
    }
    if (flags & WINDOW_ORDER_FIELD_RP_CONTENT)
        RPContent = uint8_t(order->RPContent);
    if (flags & WINDOW_ORDER_FIELD_ROOT_PARENT)
        rootParent = order->rootParentHandle;
    if (flags & WINDOW_ORDER_FIELD_WND_OFFSET) {
        windowOffsetX = order->windowOffsetX;
        windowOffsetY = order->windowOffsetY;
    }
    if (flags & WINDOW_ORDER_FIELD_WND_CLIENT_DELTA) {
        windowClientDeltaX = order->windowClientDeltaX;
        windowClientDeltaY = order->windowClientDeltaY;
    }
    if (flags & WINDOW_ORDER_FIELD_WND_SIZE) {
        windowWidth = order->windowWidth;
        windowHeight = order->windowHeight;
    }
    // The arrays change owner once: the window frees the one it held, takes the order's, and the order forgets it.
    if (flags & WINDOW_ORDER_FIELD_WND_RECTS) {
        std::free(windowRects);
        windowRects = order->windowRects;
        numWindowRects = uint16_t(order->numWindowRects);
        order->windowRects = nullptr;
    }
    if (flags & WINDOW_ORDER_FIELD_VIS_OFFSET) {
        visibleOffsetX = order->visibleOffsetX;
        visibleOffsetY = order->visibleOffsetY;
    }
    if (flags & WINDOW_ORDER_FIELD_VISIBILITY) {
        std::free(visibilityRects);
        visibilityRects = order->visibilityRects;
        numVisibilityRects = uint16_t(order->numVisibilityRects);
        order->visibilityRects = nullptr;
    }
}

// The old title is dropped first, so a failed conversion or allocation leaves a null title instead
// of an outdated one. Pointers from title() are invalid after this call.
void RDPWindow::updateTitle()
{
    std::free(m_title);
    m_title = nullptr;
    std::u16string wide;
    // Joins byte pairs, low byte first: 41 00 (hex) becomes 0x0041, the letter A. The bound i + 1
    // leaves out an odd last byte.
    for (size_t i = 0; i + 1 < titleText.size(); i += 2)
        wide += char16_t(titleText[i] | titleText[i + 1] << 8);
    // Servers may count terminating zeros in the length. Stripping them makes a title of zeros
    // alone count as empty.
    while (!wide.empty() && wide.back() == 0)
        wide.pop_back();
    if (wide.empty())
        return;
    char* converted = nullptr;
    // 65001 is the UTF-8 code page. The n bytes are then copied to a buffer one byte longer, so
    // that the title ends in a zero whatever the converter wrote.
    const int n = wideToMultiByteAlloc(65001, 0, wide.data(), int(wide.size()), &converted, 0);
    if (n > 0 && converted != nullptr) {
        m_title = static_cast<char*>(std::malloc(size_t(n) + 1));
        if (m_title != nullptr) {
            std::memcpy(m_title, converted, size_t(n));
            m_title[n] = 0;
        }
    }
    std::free(converted);
}

// The icon may be null after a failed copy; the slot then holds a reference without an icon, which
// callers check before reporting it. The returned reference lasts until the next icon of the same
// size or the end of the window.
WindowIconRef* RDPWindow::setIcon(IconInfo* icon, bool big)
{
    auto* ref = new WindowIconRef { icon, uint8_t(big ? 1 : 0) };
    WindowIconRef*& slot = big ? m_bigIcon : m_smallIcon;
    freeIconRef(slot);
    slot = ref;
    return ref;
}

// ---- window list ----

NSmartPtr<RDPWindow> RDPWindowList::windowForId(uint32_t windowId) const
{
    auto it = m_windows.find(windowId);
    return it != m_windows.end() ? it->second : nullptr;
}

// A snapshot in ascending id order. It holds references, so a caller can walk it while windows are
// created or deleted.
std::vector<NSmartPtr<RDPWindow>> RDPWindowList::windows() const
{
    std::vector<NSmartPtr<RDPWindow>> out;
    for (const auto& [id, window] : m_windows)
        out.push_back(window);
    return out;
}

// Reports follow a fixed order: show state, title, position, rectangles, visibility. The window
// already carries all the new values when the first call goes out, so a delegate may read any
// field from it.
void RDPWindowList::reportChanges(RDPWindow* window, uint32_t flags)
{
    MrailDelegate* delegate = m_context->delegate;
    if (delegate == nullptr)
        return;
    if (flags & WINDOW_ORDER_FIELD_SHOW)
        delegate->windowShowStateChanged(window, window->showState);
    if (flags & WINDOW_ORDER_FIELD_TITLE) {
        // The order has changed just the UTF-16 text; the UTF-8 title has to be remade before the
        // delegate reads it.
        window->updateTitle();
        delegate->windowTitleChanged(window);
    }
    // One call covers all four flags: an order that changes both offset and size gives a single
    // windowMoved.
    if (flags
        & (WINDOW_ORDER_FIELD_RESIZE_MARGIN_X | WINDOW_ORDER_FIELD_WND_SIZE | WINDOW_ORDER_FIELD_WND_OFFSET
            | WINDOW_ORDER_FIELD_RESIZE_MARGIN_Y))
        delegate->windowMoved(window);
    if (flags & WINDOW_ORDER_FIELD_WND_RECTS)
        delegate->windowRectsChanged(window);
    if (flags & WINDOW_ORDER_FIELD_VISIBILITY)
        delegate->windowVisibilityChanged(window);
}

void RDPWindowList::createWindow(const WindowOrderInfo* info, WindowStateOrder* order)
{
    // A create order for a known id is treated as an update, so the delegate sees no second
    // windowCreated and mappedWindowCreated does not fire again.
    if (NSmartPtr<RDPWindow> existing = windowForId(info->windowId)) {
        updateWindow(info, order);
        return;
    }
    auto window = nMake<RDPWindow>(m_context, info->windowId);
    window->applyOrder(info->fieldFlags, order);
    window->updateTitle();
    // Stored before the reports, so that a delegate looking the window up finds it.
    m_windows[info->windowId] = window;
    // Title, style, position and show state get no report of their own here; the delegate reads
    // them from the window in windowCreated. Rectangles and visibility follow separately, after
    // the window is known.
    if (MrailDelegate* delegate = m_context->delegate) {
        delegate->windowCreated(window.get());
        if (info->fieldFlags & WINDOW_ORDER_FIELD_WND_RECTS)
            delegate->windowRectsChanged(window.get());
        if (info->fieldFlags & WINDOW_ORDER_FIELD_VISIBILITY)
            delegate->windowVisibilityChanged(window.get());
    }
    // Mappings can arrive before their window, and this is where they are matched up. The first
    // match, the one with the lowest surface id, is fired.
    for (const auto& [surface, mapping] : m_mappings)
        if (mapping->windowId->unsignedIntValue() == info->windowId) {
            // This reference keeps the mapping alive if a handler replaces it through addMapping.
            // The loop ends right after the call, so handlers may change m_mappings.
            NSmartPtr<RDPWindowMapping> fired = mapping;
            mappedWindowCreated.invokeAll(fired.get());
            break;
        }
}

// The local reference keeps the window alive through the reports, even if a delegate causes it to
// leave the list.
void RDPWindowList::updateWindow(const WindowOrderInfo* info, WindowStateOrder* order)
{
    NSmartPtr<RDPWindow> window = windowForId(info->windowId);
    if (!window)
        return;
    window->applyOrder(info->fieldFlags, order);
    reportChanges(window.get(), info->fieldFlags);
}

// The delegate is told while the window can still be found by its id. Erasing by id afterwards,
// not by an iterator from before the call, stays valid if the delegate changed the list. Mappings
// for the window are kept.
void RDPWindowList::deleteWindow(const WindowOrderInfo* info)
{
    NSmartPtr<RDPWindow> window = windowForId(info->windowId);
    if (!window)
        return;
    if (MrailDelegate* delegate = m_context->delegate)
        delegate->windowDestroyed(window.get());
    m_windows.erase(info->windowId);
}

// The swap empties the list before the first report, so a delegate that looks up a window during
// these calls finds none, unlike in deleteWindow. The local map keeps the windows alive until all
// reports are done.
void RDPWindowList::removeAll()
{
    std::map<uint32_t, NSmartPtr<RDPWindow>> windows;
    windows.swap(m_windows);
    if (MrailDelegate* delegate = m_context->delegate)
        for (const auto& [id, window] : windows)
            delegate->windowDestroyed(window.get());
}

// The window need not exist yet. Adding a mapping fires nothing, even for a window already in the
// list; such a mapping is found through mappingForSurface.
void RDPWindowList::addMapping(uint32_t surfaceId, uint32_t windowId, int32_t width, int32_t height)
{
    m_mappings[surfaceId] = nMake<RDPWindowMapping>(surfaceId, windowId, width, height);
}

// On false the output arguments are left untouched. On true the window can still be null, so
// callers have to check it separately.
bool RDPWindowList::mappingForSurface(
    uint32_t surfaceId, NSmartPtr<RDPWindow>& window, int32_t& width, int32_t& height) const
{
    auto it = m_mappings.find(surfaceId);
    if (it == m_mappings.end())
        return false;
    window = windowForId(it->second->windowId->unsignedIntValue());
    width = it->second->mappedWidth;
    height = it->second->mappedHeight;
    return true;
}

// ---- handlers ----

void rail_register_window_orders(rdpContext*, RdpUpdateObject* update)
{
    // The context is not needed here: each handler looks up context->rail when it is called, so
    // the RailContext can be attached after registration.
    WindowOrderHandlers& h = update->window;
    h.WindowCreate = rail_WindowCreate;
    h.WindowUpdate = rail_WindowUpdate;
    h.WindowIcon = rail_WindowIcon;
    h.WindowCachedIcon = rail_WindowCachedIcon;
    h.WindowDelete = rail_WindowDelete;
    h.NotifyIconCreate = rail_NotifyIconCreate;
    h.NotifyIconUpdate = rail_NotifyIconUpdate;
    h.NotifyIconDelete = rail_NotifyIconDelete;
    h.MonitoredDesktop = rail_MonitoredDesktop;
    h.NonMonitoredDesktop = rail_NonMonitoredDesktop;
}

// The reader hands its records over: what the model does not keep is freed here, once.
void rail_WindowCreate(rdpContext* context, const WindowOrderInfo* info, const void* data)
{
    NLog(kTag, nullptr, kNLogDebug, "rail_WindowCreate");
    auto* order = static_cast<WindowStateOrder*>(const_cast<void*>(data));
    if (RailContext* rail = railOf(context))
        rail->windowList->createWindow(info, order);
    // Rectangle arrays the window took are null in the record by now, so this frees just the
    // remainder: the title, and arrays that no flag named or no window accepted.
    window_state_order_release(order);
}

void rail_WindowUpdate(rdpContext* context, const WindowOrderInfo* info, const void* data)
{
    NLog(kTag, nullptr, kNLogDebug, "rail_WindowUpdate");
    auto* order = static_cast<WindowStateOrder*>(const_cast<void*>(data));
    if (RailContext* rail = railOf(context))
        rail->windowList->updateWindow(info, order);
    window_state_order_release(order);
}

void rail_WindowDelete(rdpContext* context, const WindowOrderInfo* info, const void*)
{
    NLog(kTag, nullptr, kNLogDebug, "rail_WindowDelete");
    if (RailContext* rail = railOf(context))
        rail->windowList->deleteWindow(info);
}

// Up to three separate icons are involved: a copy for the cache, a copy for the window, and the
// order's own, which is freed at the end on every path. The cache is filled even when the window
// is unknown, since later orders may refer to the entry.
void rail_WindowIcon(rdpContext* context, const WindowOrderInfo* info, const void* data)
{
    NLog(kTag, nullptr, kNLogDebug, "rail_WindowIcon");
    const auto* order = static_cast<const WindowIconOrder*>(data);
    IconInfo* icon = order->iconInfo;
    RailContext* rail = railOf(context);
    // A short icon is dropped before anything is copied: the window keeps the icon it had.
    if (rail != nullptr && rail_icon_is_complete(icon)) {
        if (icon->cacheEntry != kIconNotCached)
            rail->iconCache->put(icon->cacheId, icon->cacheEntry, rail_icon_copy(icon));
        if (NSmartPtr<RDPWindow> window = rail->windowList->windowForId(info->windowId)) {
            const bool big = (info->fieldFlags & WINDOW_ORDER_FIELD_ICON_BIG) != 0;
            const WindowIconRef* ref = window->setIcon(rail_icon_copy(icon), big);
            // If the copy failed, the window has lost its old icon and holds an empty reference;
            // the delegate is not called with it.
            if (rail->delegate != nullptr && ref->icon != nullptr)
                rail->delegate->windowIconChanged(window.get(), ref);
        }
    }
    rail_icon_free(icon);
}

// The record carries just a cache place and nothing here has to be freed, which is why the early
// returns are possible. An unknown window or an empty place leaves the current icon as it is.
void rail_WindowCachedIcon(rdpContext* context, const WindowOrderInfo* info, const void* data)
{
    NLog(kTag, nullptr, kNLogDebug, "rail_WindowCachedIcon");
    const auto* order = static_cast<const WindowCachedIconOrder*>(data);
    RailContext* rail = railOf(context);
    if (rail == nullptr)
        return;
    NSmartPtr<RDPWindow> window = rail->windowList->windowForId(info->windowId);
    if (!window)
        return;
    const IconInfo* cached = rail->iconCache->get(order->cachedIcon.cacheId, order->cachedIcon.cacheEntry);
    if (cached == nullptr)
        return;
    const bool big = (info->fieldFlags & WINDOW_ORDER_FIELD_ICON_BIG) != 0;
    const WindowIconRef* ref = window->setIcon(rail_icon_copy(cached), big);
    if (rail->delegate != nullptr && ref->icon != nullptr)
        rail->delegate->windowIconChanged(window.get(), ref);
}

namespace {

// The notify icon's icon: the cached one, else the order's (cached when asked), else none. The caller frees it.
IconInfo* resolveNotifyIcon(RailContext* rail, const WindowOrderInfo* info, const NotifyIconStateOrder* order)
{
    // The cached flag wins if both flags are set. An empty or invalid place gives null, which
    // rail_icon_copy passes through.
    if (info->fieldFlags & WINDOW_ORDER_CACHED_ICON)
        return rail_icon_copy(rail->iconCache->get(order->cachedIcon.cacheId, order->cachedIcon.cacheEntry));
    if (!(info->fieldFlags & WINDOW_ORDER_ICON) || !rail_icon_is_complete(&order->icon))
        return nullptr;
    // The cache takes its own copy, because the caller frees the returned one after the delegate
    // call.
    if (order->icon.cacheEntry != kIconNotCached)
        rail->iconCache->put(order->icon.cacheId, order->icon.cacheEntry, rail_icon_copy(&order->icon));
    return rail_icon_copy(&order->icon);
}

void notifyIconOrder(rdpContext* context, const WindowOrderInfo* info, const void* data, bool create)
{
    auto* order = static_cast<NotifyIconStateOrder*>(const_cast<void*>(data));
    if (RailContext* rail = railOf(context)) {
        // Resolved even without a delegate, because this step also stores the order's icon in the
        // cache. If no icon results, the delegate is not called.
        if (IconInfo* icon = resolveNotifyIcon(rail, info, order)) {
            if (rail->delegate != nullptr) {
                if (create)
                    rail->delegate->notifyIconCreated(info->notifyIconId, info->windowId, icon);
                else
                    rail->delegate->notifyIconUpdated(info->notifyIconId, info->windowId, icon);
            }
            // The delegate gets the icon for the length of the call; one that needs it longer has
            // to copy it.
            rail_icon_free(icon);
        }
    }
    notify_icon_state_release(order);
}

} // namespace

void rail_NotifyIconCreate(rdpContext* context, const WindowOrderInfo* info, const void* data)
{
    NLog(kTag, nullptr, kNLogDebug, "rail_NotifyIconCreate");
    notifyIconOrder(context, info, data, true);
}

void rail_NotifyIconUpdate(rdpContext* context, const WindowOrderInfo* info, const void* data)
{
    NLog(kTag, nullptr, kNLogDebug, "rail_NotifyIconUpdate");
    notifyIconOrder(context, info, data, false);
}

// The model stores no notify icons, so the ids go straight to the delegate, which has to know what
// it created for them.
void rail_NotifyIconDelete(rdpContext* context, const WindowOrderInfo* info, const void*)
{
    NLog(kTag, nullptr, kNLogDebug, "rail_NotifyIconDelete");
    if (RailContext* rail = railOf(context); rail != nullptr && rail->delegate != nullptr)
        rail->delegate->notifyIconDeleted(info->notifyIconId, info->windowId);
}

void rail_MonitoredDesktop(rdpContext* context, const WindowOrderInfo*, const void* data)
{
    NLog(kTag, nullptr, kNLogDebug, "rail_MonitoredDesktop");
    auto* order = static_cast<MonitoredDesktopOrder*>(const_cast<void*>(data));
    if (RailContext* rail = railOf(context); rail != nullptr && rail->delegate != nullptr)
        rail->delegate->monitoredDesktop(order->windowIds, order->numWindowIds, order->activeWindowId);
    // The id array is valid for the delegate call only. Clearing the pointer keeps a later release
    // of the record from freeing it twice.
    std::free(order->windowIds);
    order->windowIds = nullptr;
}

void rail_NonMonitoredDesktop(rdpContext* context, const WindowOrderInfo* info, const void*)
{
    NLog(kTag, nullptr, kNLogDebug, "rail_NonMonitoredDesktop");
    RailContext* rail = railOf(context);
    if (rail == nullptr)
        return;
    if (rail->delegate != nullptr) {
        NSmartPtr<RDPWindow> window = rail->windowList->windowForId(info->windowId);
        // Comes before removeAll, so the window can still be looked up. The delegate hears of the
        // desktop change first and then gets a windowDestroyed for each window; without a delegate
        // the list is emptied silently.
        rail->delegate->nonMonitoredDesktop(window.get());
    }
    rail->windowList->removeAll();
}
