// The model of a remote-application server's windows, built from its window orders (MS-RDPERP): one RDPWindow per
// server window in an RDPWindowList, the icons the server asks the client to cache, the graphics-pipeline surfaces
// mapped onto windows, and every change reported in order through MrailDelegate. Everything here runs on the
// session thread, the one that reads the update stream; nothing is locked.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "CvShared/core/NNumber.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"
#include "rdp/core/window.h"

struct rdpContext;
struct rdpSettings;
class RdpUpdateObject;
class RDPWindow;
class RDPWindowList;

// The window field flags of MS-RDPERP that the model reads.
inline constexpr uint32_t WINDOW_ORDER_FIELD_OWNER = 0x00000002;
inline constexpr uint32_t WINDOW_ORDER_FIELD_TITLE = 0x00000004;
inline constexpr uint32_t WINDOW_ORDER_FIELD_STYLE = 0x00000008;
inline constexpr uint32_t WINDOW_ORDER_FIELD_SHOW = 0x00000010;
inline constexpr uint32_t WINDOW_ORDER_FIELD_RESIZE_MARGIN_X = 0x00000080;
inline constexpr uint32_t WINDOW_ORDER_FIELD_WND_RECTS = 0x00000100;
inline constexpr uint32_t WINDOW_ORDER_FIELD_VISIBILITY = 0x00000200;
inline constexpr uint32_t WINDOW_ORDER_FIELD_WND_SIZE = 0x00000400;
inline constexpr uint32_t WINDOW_ORDER_FIELD_WND_OFFSET = 0x00000800;
inline constexpr uint32_t WINDOW_ORDER_FIELD_VIS_OFFSET = 0x00001000;
inline constexpr uint32_t WINDOW_ORDER_FIELD_CLIENT_AREA_OFFSET = 0x00004000;
inline constexpr uint32_t WINDOW_ORDER_FIELD_WND_CLIENT_DELTA = 0x00008000;
inline constexpr uint32_t WINDOW_ORDER_FIELD_CLIENT_AREA_SIZE = 0x00010000;
inline constexpr uint32_t WINDOW_ORDER_FIELD_RP_CONTENT = 0x00020000;
inline constexpr uint32_t WINDOW_ORDER_FIELD_ROOT_PARENT = 0x00040000;
inline constexpr uint32_t WINDOW_ORDER_FIELD_RESIZE_MARGIN_Y = 0x08000000;
inline constexpr uint32_t kIconNotCached = 0xFFFF;

// A deep copy of an icon (record and its three buffers); null when the icon is short of what its size needs.
IconInfo* rail_icon_copy(const IconInfo* icon);
void rail_icon_free(IconInfo* icon);
// Whether each buffer holds what width x height at the icon's depth needs (rows padded to two bytes): the
// colour bits, the mask when there is one, and a colour table within the depth's palette.
bool rail_icon_is_complete(const IconInfo* icon);

// The last icon of one size that a window was given. The record owns its copy of the icon, so that neither the
// order that carried it nor a cache entry replaced later can leave it pointing at freed memory.
struct WindowIconRef {
    IconInfo* icon;
    uint8_t bigIcon;
};

class MrailDelegate : public virtual MObject {
    N_CLASS_NAME(MrailDelegate)
public:
    virtual void windowCreated(RDPWindow* window) = 0;
    virtual void windowDestroyed(RDPWindow* window) = 0;
    // Offset, size or resize margins changed.
    virtual void windowMoved(RDPWindow* window) = 0;
    virtual void windowShowStateChanged(RDPWindow* window, uint32_t state) = 0;
    virtual void windowTitleChanged(RDPWindow* window) = 0;
    // The reference and its icon are valid for the call only: what is kept is copied.
    virtual void windowIconChanged(RDPWindow* window, const WindowIconRef* icon) = 0;
    virtual void notifyIconCreated(uint32_t notifyIconId, uint32_t windowId, const IconInfo* icon) = 0;
    virtual void notifyIconUpdated(uint32_t notifyIconId, uint32_t windowId, const IconInfo* icon) = 0;
    virtual void notifyIconDeleted(uint32_t notifyIconId, uint32_t windowId) = 0;
    virtual void windowRectsChanged(RDPWindow* window) = 0;
    virtual void windowVisibilityChanged(RDPWindow* window) = 0;
    virtual void monitoredDesktop(const uint32_t* windowIds, uint32_t count, uint32_t activeWindowId) = 0;
    // The window of the order's id, or null.
    virtual void nonMonitoredDesktop(RDPWindow* window) = 0;
};

// The icons the server asked to keep: caches x entries, as the client announced them.
class WindowIconCache {
public:
    WindowIconCache(uint32_t caches, uint32_t entries);
    ~WindowIconCache();
    WindowIconCache(const WindowIconCache&) = delete;
    WindowIconCache& operator=(const WindowIconCache&) = delete;

    uint8_t numCaches() const { return m_numCaches; }
    uint16_t numEntries() const { return m_numEntries; }
    // Null when nothing is stored there or the place is out of range.
    const IconInfo* get(uint32_t cacheId, uint32_t entry) const;
    // Takes the icon (a copy of its own); out of range, nothing is stored and the icon is freed.
    void put(uint32_t cacheId, uint32_t entry, IconInfo* icon);

private:
    bool inRange(uint32_t cacheId, uint32_t entry) const;

    uint8_t m_numCaches;
    uint16_t m_numEntries;
    std::vector<std::vector<IconInfo*>> m_caches;
};

struct RailContext {
    RailContext(rdpSettings* settings, MrailDelegate* delegate);
    ~RailContext();
    RailContext(const RailContext&) = delete;
    RailContext& operator=(const RailContext&) = delete;

    std::unique_ptr<WindowIconCache> iconCache;
    NSmartPtr<RDPWindowList> windowList;
    rdpSettings* settings;
    MrailDelegate* delegate; // not retained: the connection owns the context
};

class RDPWindow final : public NObject {
    N_CLASS_NAME(RDPWindow)
public:
    N_QUERY_INTERFACE(NObject)

    RDPWindow(RailContext* context, uint32_t windowId);

    // Copies the fields the order's flags name; rectangle arrays are taken over (the order's pointers cleared).
    void applyOrder(uint32_t fieldFlags, WindowStateOrder* order);
    // Makes the UTF-8 title from the UTF-16 one (null for an empty title).
    void updateTitle();
    // Replaces the icon reference of that size; the window takes the icon.
    WindowIconRef* setIcon(IconInfo* icon, bool big);

    NSmartPtr<NObject> applicationWindow() const { return m_applicationWindow; }
    void setApplicationWindow(NObject* window) { m_applicationWindow = window; }
    const char* title() const { return m_title; }
    const WindowIconRef* bigIcon() const { return m_bigIcon; }
    const WindowIconRef* smallIcon() const { return m_smallIcon; }

    RailContext* context;
    uint32_t fieldFlags = 0;
    uint32_t windowId;
    uint32_t ownerWindowId = 0;
    uint32_t style = 0, extendedStyle = 0;
    uint8_t showState = 0;
    uint16_t titleLength = 0;
    std::vector<uint8_t> titleText; // UTF-16LE
    int32_t clientOffsetX = 0, clientOffsetY = 0;
    uint32_t clientAreaWidth = 0, clientAreaHeight = 0;
    uint32_t resizeMarginLeft = 0, resizeMarginRight = 0;
    uint32_t resizeMarginTop = 0, resizeMarginBottom = 0;
    uint8_t RPContent = 0;
    uint32_t rootParent = 0;
    int32_t windowOffsetX = 0, windowOffsetY = 0;
    int32_t windowClientDeltaX = 0, windowClientDeltaY = 0;
    uint32_t windowWidth = 0, windowHeight = 0;
    uint16_t numWindowRects = 0;
    RECTANGLE_16* windowRects = nullptr;
    int32_t visibleOffsetX = 0, visibleOffsetY = 0;
    uint16_t numVisibilityRects = 0;
    RECTANGLE_16* visibilityRects = nullptr;

private:
    ~RDPWindow() override;

    NSmartPtr<NObject> m_applicationWindow;
    char* m_title = nullptr;
    WindowIconRef* m_bigIcon = nullptr;
    WindowIconRef* m_smallIcon = nullptr;
};

class RDPWindowMapping final : public NObject {
    N_CLASS_NAME(RDPWindowMapping)
public:
    N_QUERY_INTERFACE(NObject)

    RDPWindowMapping(uint32_t surfaceId, uint32_t windowId, int32_t width, int32_t height)
        : surfaceId(NNumber::numberWithUnsignedInt(surfaceId))
        , windowId(NNumber::numberWithUnsignedInt(windowId))
        , mappedWidth(width)
        , mappedHeight(height)
    {
    }

    NSmartPtr<NNumber> surfaceId;
    NSmartPtr<NNumber> windowId;
    int32_t mappedWidth;
    int32_t mappedHeight;

private:
    ~RDPWindowMapping() override = default;
};

class RDPWindowList final : public NObject {
    N_CLASS_NAME(RDPWindowList)
public:
    N_QUERY_INTERFACE(NObject)

    explicit RDPWindowList(RailContext* context)
        : m_context(context)
    {
    }

    // The order's arrays are taken over or freed here; the caller frees only what is left in the record.
    void createWindow(const WindowOrderInfo* info, WindowStateOrder* order);
    void updateWindow(const WindowOrderInfo* info, WindowStateOrder* order);
    void deleteWindow(const WindowOrderInfo* info);
    // Every window reported destroyed, the list left empty.
    void removeAll();

    NSmartPtr<RDPWindow> windowForId(uint32_t windowId) const;
    size_t count() const { return m_windows.size(); }
    std::vector<NSmartPtr<RDPWindow>> windows() const;
    // Replaces an earlier mapping of the same surface.
    void addMapping(uint32_t surfaceId, uint32_t windowId, int32_t width, int32_t height);
    // True as soon as the surface has a mapping, even while its window does not exist.
    bool mappingForSurface(uint32_t surfaceId, NSmartPtr<RDPWindow>& window, int32_t& width, int32_t& height) const;

    // Fired with the mapping when the window of a mapping is created.
    NSelectorList<RDPWindowMapping*> mappedWindowCreated;

private:
    ~RDPWindowList() override = default;
    void reportChanges(RDPWindow* window, uint32_t flags);

    RailContext* m_context;
    std::map<uint32_t, NSmartPtr<RDPWindow>> m_windows;
    std::map<uint32_t, NSmartPtr<RDPWindowMapping>> m_mappings;
};

// Installs the ten window-order handlers on the update object; context->rail holds the RailContext.
void rail_register_window_orders(rdpContext* context, RdpUpdateObject* update);

// The handlers, each with the session context, the order info and the reader's record (whose arrays it takes).
void rail_WindowCreate(rdpContext* context, const WindowOrderInfo* info, const void* order);
void rail_WindowUpdate(rdpContext* context, const WindowOrderInfo* info, const void* order);
void rail_WindowIcon(rdpContext* context, const WindowOrderInfo* info, const void* order);
void rail_WindowCachedIcon(rdpContext* context, const WindowOrderInfo* info, const void* order);
void rail_WindowDelete(rdpContext* context, const WindowOrderInfo* info, const void* order);
void rail_NotifyIconCreate(rdpContext* context, const WindowOrderInfo* info, const void* order);
void rail_NotifyIconUpdate(rdpContext* context, const WindowOrderInfo* info, const void* order);
void rail_NotifyIconDelete(rdpContext* context, const WindowOrderInfo* info, const void* order);
void rail_MonitoredDesktop(rdpContext* context, const WindowOrderInfo* info, const void* order);
void rail_NonMonitoredDesktop(rdpContext* context, const WindowOrderInfo* info, const void* order);
