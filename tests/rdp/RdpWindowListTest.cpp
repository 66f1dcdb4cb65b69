// The remote-application window model: reports and their order, creates for known ids, the rectangle arrays changing
// owner once (the sanitizers see a double free or a leak), the icon cache and its bounds, short icons, notification
// icons, the end of monitoring and surface mappings. Records are made as the reader makes them: arrays from malloc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rdp/core/freerdp.h"
#include "rdp/core/settings.h"
#include "rdp/core/update.h"
#include "rdp/gdi/RDPWindowList.h"

namespace {

class Recorder final : public NObject, public MrailDelegate {
    N_CLASS_NAME(Recorder)
public:
    N_QUERY_INTERFACE(NObject, MrailDelegate)
    std::vector<std::string> lines;
    void add(const std::string& s) { lines.push_back(s); }
    static std::string id(RDPWindow* w) { return std::to_string(w->windowId); }
    void windowCreated(RDPWindow* w) override { add("created " + id(w)); }
    void windowDestroyed(RDPWindow* w) override { add("destroyed " + id(w)); }
    void windowMoved(RDPWindow* w) override
    {
        add("moved " + id(w) + " " + std::to_string(w->windowOffsetX) + " " + std::to_string(w->windowWidth));
    }
    void windowShowStateChanged(RDPWindow* w, uint32_t s) override { add("show " + id(w) + " " + std::to_string(s)); }
    void windowTitleChanged(RDPWindow* w) override { add("title " + id(w) + " " + (w->title() ? w->title() : "-")); }
    void windowIconChanged(RDPWindow* w, const WindowIconRef* r) override
    {
        add("icon " + id(w) + " big=" + std::to_string(r->bigIcon) + " " + std::to_string(r->icon->width));
    }
    void notifyIconCreated(uint32_t n, uint32_t w, const IconInfo* i) override
    {
        add("notify-created " + std::to_string(n) + " " + std::to_string(w) + " " + std::to_string(i->width));
    }
    void notifyIconUpdated(uint32_t n, uint32_t w, const IconInfo*) override
    {
        add("notify-updated " + std::to_string(n) + " " + std::to_string(w));
    }
    void notifyIconDeleted(uint32_t n, uint32_t w) override
    {
        add("notify-deleted " + std::to_string(n) + " " + std::to_string(w));
    }
    void windowRectsChanged(RDPWindow* w) override
    {
        add("window-rects " + id(w) + " " + std::to_string(w->numWindowRects));
    }
    void windowVisibilityChanged(RDPWindow* w) override
    {
        add("visibility-rects " + id(w) + " " + std::to_string(w->numVisibilityRects));
    }
    void monitoredDesktop(const uint32_t* ids, uint32_t count, uint32_t active) override
    {
        std::string s = "monitored " + std::to_string(count) + " " + std::to_string(active);
        for (uint32_t i = 0; i < count; ++i)
            s.append(" ").append(std::to_string(ids[i]));
        add(s);
    }
    void nonMonitoredDesktop(RDPWindow* w) override { add("non-monitored " + (w ? id(w) : std::string("-"))); }
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }

private:
    ~Recorder() override = default;
};

using Lines = std::vector<std::string>;

class MappingTarget final : public NObject {
    N_CLASS_NAME(MappingTarget)
public:
    N_QUERY_INTERFACE(NObject)
    std::vector<uint32_t>* fired = nullptr;
    void onMapped(RDPWindowMapping* m) { fired->push_back(m->surfaceId->unsignedIntValue()); }

private:
    ~MappingTarget() override = default;
};

RECTANGLE_16* rects(uint32_t n)
{
    auto* r = static_cast<RECTANGLE_16*>(std::calloc(n > 0 ? n : 1, sizeof(RECTANGLE_16)));
    for (uint32_t i = 0; i < n; ++i)
        r[i] = { uint16_t(i), 0, uint16_t(i + 10), 10 };
    return r;
}

uint8_t* utf16(const char* ascii, uint32_t& length)
{
    length = uint32_t(std::strlen(ascii) * 2);
    auto* out = static_cast<uint8_t*>(std::malloc(length > 0 ? length : 1));
    for (size_t i = 0; ascii[i] != 0; ++i) {
        out[2 * i] = uint8_t(ascii[i]);
        out[2 * i + 1] = 0;
    }
    return out;
}

// An icon as the reader allocates it; 32 bpp by default, with a mask.
IconInfo* icon(uint32_t width, uint32_t height, uint32_t cacheEntry = kIconNotCached, uint32_t cacheId = 0,
    uint32_t bpp = 32, int colourShortBy = 0)
{
    auto* i = static_cast<IconInfo*>(std::calloc(1, sizeof(IconInfo)));
    i->cacheEntry = cacheEntry;
    i->cacheId = cacheId;
    i->bpp = bpp;
    i->width = width;
    i->height = height;
    i->cbBitsColor = uint32_t(int((width * bpp + 15) / 16 * 2 * height) - colourShortBy);
    i->bitsColor = static_cast<uint8_t*>(std::calloc(i->cbBitsColor + 1, 1));
    i->cbBitsMask = (width + 15) / 16 * 2 * height;
    i->bitsMask = static_cast<uint8_t*>(std::calloc(i->cbBitsMask, 1));
    if (bpp <= 8) {
        i->cbColorTable = 4u << bpp;
        i->colorTable = static_cast<uint8_t*>(std::calloc(i->cbColorTable, 1));
    }
    return i;
}

class WindowList : public ::testing::Test {
protected:
    void SetUp() override
    {
        instance = nMake<freerdp>();
        ASSERT_TRUE(instance->newContext());
        context = instance->context;
        delegate = nMake<Recorder>();
        rail = std::make_unique<RailContext>(context->settings, delegate.get());
        context->rail = rail.get();
        update = std::make_unique<RdpUpdateObject>();
        rail_register_window_orders(context, update.get());
    }
    void TearDown() override { context->rail = nullptr; }

    void state(uint32_t id, uint32_t flags, WindowStateOrder order)
    {
        WindowOrderInfo info { id, WINDOW_ORDER_TYPE_WINDOW | flags, 0 };
        const auto& handler = (flags & WINDOW_ORDER_STATE_NEW) ? update->window.WindowCreate : update->window.WindowUpdate;
        handler(context, &info, &order);
    }
    // A window of that size at x, titled.
    void create(uint32_t id, uint32_t width = 640, int32_t x = 10, const char* title = "Calc")
    {
        WindowStateOrder o {};
        o.titleInfo = utf16(title, o.titleLength);
        o.windowOffsetX = x;
        o.windowWidth = width;
        o.windowHeight = 480;
        o.showState = 5;
        state(id,
            WINDOW_ORDER_STATE_NEW | WINDOW_ORDER_FIELD_TITLE | WINDOW_ORDER_FIELD_WND_OFFSET
                | WINDOW_ORDER_FIELD_WND_SIZE | WINDOW_ORDER_FIELD_SHOW,
            o);
    }
    void windowIcon(uint32_t id, IconInfo* i, bool big)
    {
        WindowOrderInfo info { id, WINDOW_ORDER_TYPE_WINDOW | WINDOW_ORDER_ICON | (big ? WINDOW_ORDER_FIELD_ICON_BIG : 0),
            0 };
        WindowIconOrder order { i };
        update->window.WindowIcon(context, &info, &order);
    }
    void cachedIcon(uint32_t id, uint8_t cacheId, uint16_t entry, bool big)
    {
        WindowOrderInfo info { id,
            WINDOW_ORDER_TYPE_WINDOW | WINDOW_ORDER_CACHED_ICON | (big ? WINDOW_ORDER_FIELD_ICON_BIG : 0), 0 };
        WindowCachedIconOrder order { { entry, cacheId } };
        update->window.WindowCachedIcon(context, &info, &order);
    }

    NSmartPtr<freerdp> instance;
    rdpContext* context = nullptr;
    NSmartPtr<Recorder> delegate;
    std::unique_ptr<RailContext> rail;
    std::unique_ptr<RdpUpdateObject> update;
};

TEST_F(WindowList, CreateReportsOnceAndAKnownIdIsAnUpdate)
{
    create(7);
    EXPECT_EQ(delegate->take(), Lines { "created 7" });
    NSmartPtr<RDPWindow> w = rail->windowList->windowForId(7);
    ASSERT_TRUE(w);
    EXPECT_STREQ(w->title(), "Calc");
    EXPECT_STREQ(w->className(), "RDPWindow");
    EXPECT_STREQ(rail->windowList->className(), "RDPWindowList");
    // Created again: reported as the groups it changes, in the update's order.
    create(7, 800, 20, "Notes");
    EXPECT_EQ(delegate->take(), (Lines { "show 7 5", "title 7 Notes", "moved 7 20 800" }));
    EXPECT_EQ(rail->windowList->count(), 1u);
    EXPECT_EQ(rail->windowList->windowForId(7).get(), w.get());
}

TEST_F(WindowList, UpdatesReportTheirGroupsInOrder)
{
    create(1);
    delegate->take();
    const struct {
        uint32_t flags;
        Lines expected;
    } cases[] = {
        { WINDOW_ORDER_FIELD_SHOW | WINDOW_ORDER_FIELD_TITLE, { "show 1 3", "title 1 T" } },
        { WINDOW_ORDER_FIELD_CLIENT_AREA_SIZE, {} },
        { WINDOW_ORDER_FIELD_STYLE | WINDOW_ORDER_FIELD_OWNER | WINDOW_ORDER_FIELD_ROOT_PARENT, {} },
        { WINDOW_ORDER_FIELD_RESIZE_MARGIN_Y, { "moved 1 10 640" } },
        { WINDOW_ORDER_FIELD_WND_RECTS | WINDOW_ORDER_FIELD_VISIBILITY | WINDOW_ORDER_FIELD_WND_SIZE
                | WINDOW_ORDER_FIELD_TITLE | WINDOW_ORDER_FIELD_SHOW,
            { "show 1 3", "title 1 T", "moved 1 10 99", "window-rects 1 2", "visibility-rects 1 3" } },
    };
    for (const auto& c : cases) {
        WindowStateOrder o {};
        o.showState = 3;
        o.windowWidth = 99;
        o.windowHeight = 10;
        if (c.flags & WINDOW_ORDER_FIELD_TITLE)
            o.titleInfo = utf16("T", o.titleLength);
        if (c.flags & WINDOW_ORDER_FIELD_WND_RECTS) {
            o.numWindowRects = 2;
            o.windowRects = rects(2);
        }
        if (c.flags & WINDOW_ORDER_FIELD_VISIBILITY) {
            o.numVisibilityRects = 3;
            o.visibilityRects = rects(3);
        }
        state(1, c.flags, o);
        EXPECT_EQ(delegate->take(), c.expected) << std::hex << c.flags;
    }
    // An empty title clears the UTF-8 one.
    WindowStateOrder o {};
    o.titleInfo = utf16("", o.titleLength);
    state(1, WINDOW_ORDER_FIELD_TITLE, o);
    EXPECT_EQ(delegate->take(), Lines { "title 1 -" });
}

TEST_F(WindowList, RectangleArraysChangeOwnerOnce)
{
    WindowStateOrder o {};
    o.numWindowRects = 1;
    o.windowRects = rects(1);
    o.numVisibilityRects = 2;
    o.visibilityRects = rects(2);
    state(3, WINDOW_ORDER_STATE_NEW | WINDOW_ORDER_FIELD_WND_RECTS | WINDOW_ORDER_FIELD_VISIBILITY, o);
    EXPECT_EQ(delegate->take(), (Lines { "created 3", "window-rects 3 1", "visibility-rects 3 2" }));
    NSmartPtr<RDPWindow> w = rail->windowList->windowForId(3);
    // Replaced by a create for the same id and by an update: each array freed by the window that held it.
    for (uint32_t flags : { WINDOW_ORDER_STATE_NEW, 0u }) {
        WindowStateOrder next {};
        next.numWindowRects = 4;
        next.windowRects = rects(4);
        next.numVisibilityRects = 5;
        next.visibilityRects = rects(5);
        state(3, flags | WINDOW_ORDER_FIELD_WND_RECTS | WINDOW_ORDER_FIELD_VISIBILITY, next);
        EXPECT_EQ(w->numWindowRects, 4);
        EXPECT_EQ(w->windowRects[3].right, 13);
        EXPECT_EQ(w->numVisibilityRects, 5);
    }
    // For an unknown window the handler frees what the reader allocated.
    WindowStateOrder stray {};
    stray.windowRects = rects(2);
    stray.visibilityRects = rects(2);
    stray.titleInfo = utf16("x", stray.titleLength);
    state(99, WINDOW_ORDER_FIELD_WND_RECTS | WINDOW_ORDER_FIELD_VISIBILITY | WINDOW_ORDER_FIELD_TITLE, stray);
    EXPECT_EQ(delegate->take(), (Lines { "window-rects 3 4", "visibility-rects 3 5", "window-rects 3 4",
                                   "visibility-rects 3 5" }));
}

TEST_F(WindowList, UnknownWindowsAreIgnored)
{
    WindowOrderInfo info { 42, WINDOW_ORDER_TYPE_WINDOW | WINDOW_ORDER_STATE_DELETED, 0 };
    update->window.WindowDelete(context, &info, nullptr);
    windowIcon(42, icon(16, 16), true);
    cachedIcon(42, 0, 0, true);
    EXPECT_TRUE(delegate->take().empty());
    create(42);
    update->window.WindowDelete(context, &info, nullptr);
    EXPECT_EQ(delegate->take(), (Lines { "created 42", "destroyed 42" }));
    EXPECT_EQ(rail->windowList->count(), 0u);
}

TEST_F(WindowList, IconsAreCachedWhenAskedAndKeptByTheirWindow)
{
    create(1);
    create(2);
    delegate->take();
    // Not to be cached: shown, but a cached-icon order for its place finds nothing.
    windowIcon(1, icon(16, 16), false);
    cachedIcon(2, 0, 0, true);
    EXPECT_EQ(delegate->take(), Lines { "icon 1 big=0 16" });
    // Cached at (1, 5): another window takes it from the cache.
    windowIcon(1, icon(32, 32, 5, 1), true);
    cachedIcon(2, 1, 5, true);
    EXPECT_EQ(delegate->take(), (Lines { "icon 1 big=1 32", "icon 2 big=1 32" }));
    // The cache entry replaced: the window's own copy stays readable.
    windowIcon(1, icon(48, 48, 5, 1), false);
    NSmartPtr<RDPWindow> two = rail->windowList->windowForId(2);
    ASSERT_TRUE(two->bigIcon());
    EXPECT_EQ(two->bigIcon()->icon->width, 32u);
    EXPECT_EQ(two->bigIcon()->icon->bitsColor[0], 0);
    ASSERT_TRUE(rail->iconCache->get(1, 5));
    EXPECT_EQ(rail->iconCache->get(1, 5)->width, 48u);
}

TEST_F(WindowList, CachePlacesOutOfRangeAreRefused)
{
    create(1);
    delegate->take();
    const struct {
        uint32_t cacheId, entry;
        const char* message;
    } cases[] = {
        { 3, 0, "invalid window icon cache id:3\n" },
        { 0, 12, "invalid window icon cache index:12 in cache id:0\n" },
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        windowIcon(1, icon(16, 16, c.entry, c.cacheId), true);
        cachedIcon(1, uint8_t(c.cacheId), uint16_t(c.entry), false);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // The order's icon still reaches the window; the cached-icon order finds nothing.
        EXPECT_EQ(delegate->take(), Lines { "icon 1 big=1 16" });
    }
    EXPECT_EQ(rail->iconCache->numCaches(), 3);
    EXPECT_EQ(rail->iconCache->numEntries(), 12);
}

TEST_F(WindowList, ShortOrMalformedIconsAreIgnored)
{
    create(1);
    windowIcon(1, icon(16, 16, 0, 0), true);
    delegate->take();
    const struct {
        const char* what;
        IconInfo* icon;
    } cases[] = {
        { "colour bits one byte short", icon(16, 16, 1, 0, 32, 1) },
        { "rows not padded", icon(3, 3, 1, 0, 24, 2) },
        { "no size", icon(0, 16, 1, 0) },
        { "unknown depth", [] {
             IconInfo* i = icon(16, 16, 1, 0);
             i->bpp = 7;
             return i;
         }() },
        { "mask too short", [] {
             IconInfo* i = icon(16, 16, 1, 0);
             i->cbBitsMask = 2;
             return i;
         }() },
        { "palette larger than the depth's", [] {
             IconInfo* i = icon(16, 16, 1, 0, 4);
             i->cbColorTable = 68;
             i->colorTable = static_cast<uint8_t*>(std::realloc(i->colorTable, 68));
             return i;
         }() },
    };
    for (const auto& c : cases) {
        windowIcon(1, c.icon, true);
        EXPECT_TRUE(delegate->take().empty()) << c.what;
        EXPECT_EQ(rail->iconCache->get(0, 1), nullptr) << c.what;
    }
    EXPECT_EQ(rail->windowList->windowForId(1)->bigIcon()->icon->width, 16u);
    // A padded 24-bit icon of odd width is whole.
    windowIcon(1, icon(3, 3, 1, 0, 24), true);
    EXPECT_EQ(delegate->take(), Lines { "icon 1 big=1 3" });
    // An 8-bit icon without a mask.
    IconInfo* plain = icon(8, 8, kIconNotCached, 0, 8);
    std::free(plain->bitsMask);
    plain->bitsMask = nullptr;
    plain->cbBitsMask = 0;
    windowIcon(1, plain, false);
    EXPECT_EQ(delegate->take(), Lines { "icon 1 big=0 8" });
}

TEST_F(WindowList, NotifyIconsResolveTheirIcon)
{
    auto notify = [this](uint32_t flags, bool create, IconInfo* i, CachedIconInfo cached = {}) {
        WindowOrderInfo info { 5, WINDOW_ORDER_TYPE_NOTIFY | flags | (create ? WINDOW_ORDER_STATE_NEW : 0), 9 };
        NotifyIconStateOrder order {};
        order.toolTip = utf16("tip", order.toolTipLength);
        if (i != nullptr) {
            order.icon = *i;
            std::free(i);
        }
        order.cachedIcon = cached;
        (create ? update->window.NotifyIconCreate : update->window.NotifyIconUpdate)(context, &info, &order);
    };
    notify(0x1, true, nullptr);
    EXPECT_TRUE(delegate->take().empty());
    notify(WINDOW_ORDER_ICON, true, icon(16, 16, 2, 2));
    notify(WINDOW_ORDER_CACHED_ICON, false, nullptr, { 2, 2 });
    notify(WINDOW_ORDER_CACHED_ICON, false, nullptr, { 3, 2 }); // nothing cached there
    notify(WINDOW_ORDER_ICON, false, icon(16, 16, kIconNotCached, 0, 32, 4)); // short
    EXPECT_EQ(delegate->take(), (Lines { "notify-created 9 5 16", "notify-updated 9 5" }));
    WindowOrderInfo info { 5, WINDOW_ORDER_TYPE_NOTIFY | WINDOW_ORDER_STATE_DELETED, 9 };
    update->window.NotifyIconDelete(context, &info, nullptr);
    EXPECT_EQ(delegate->take(), Lines { "notify-deleted 9 5" });
}

TEST_F(WindowList, DesktopOrders)
{
    create(1);
    create(2);
    delegate->take();
    MonitoredDesktopOrder order { 2, 2, static_cast<uint32_t*>(std::malloc(8)) };
    order.windowIds[0] = 2;
    order.windowIds[1] = 1;
    WindowOrderInfo info { 0, WINDOW_ORDER_TYPE_DESKTOP | 0x30, 0 };
    update->window.MonitoredDesktop(context, &info, &order);
    EXPECT_EQ(delegate->take(), Lines { "monitored 2 2 2 1" });
    // The end of monitoring: first its own report, then every window destroyed.
    WindowOrderInfo none { 2, WINDOW_ORDER_TYPE_DESKTOP | 0x1, 0 };
    update->window.NonMonitoredDesktop(context, &none, nullptr);
    EXPECT_EQ(delegate->take(), (Lines { "non-monitored 2", "destroyed 1", "destroyed 2" }));
    EXPECT_EQ(rail->windowList->count(), 0u);
    update->window.NonMonitoredDesktop(context, &none, nullptr);
    EXPECT_EQ(delegate->take(), Lines { "non-monitored -" });
}

TEST_F(WindowList, MappingsFireOnceWhenTheirWindowIsCreated)
{
    std::vector<uint32_t> fired;
    auto target = nMake<MappingTarget>();
    target->fired = &fired;
    rail->windowList->mappedWindowCreated.add(target.get(), &MappingTarget::onMapped);
    rail->windowList->addMapping(10, 4, 100, 50);
    rail->windowList->addMapping(11, 4, 200, 60);
    rail->windowList->addMapping(12, 8, 1, 1);
    NSmartPtr<RDPWindow> window;
    int32_t w = 0, h = 0;
    EXPECT_TRUE(rail->windowList->mappingForSurface(11, window, w, h));
    EXPECT_FALSE(window);
    EXPECT_EQ(w, 200);
    EXPECT_FALSE(rail->windowList->mappingForSurface(13, window, w, h));
    create(4);
    EXPECT_EQ(fired, std::vector<uint32_t> { 10 });
    // A new mapping of the same surface replaces the old.
    rail->windowList->addMapping(11, 4, 300, 70);
    EXPECT_TRUE(rail->windowList->mappingForSurface(11, window, w, h));
    EXPECT_TRUE(window);
    EXPECT_EQ(w, 300);
    rail->windowList->mappedWindowCreated.removeAll();
}

} // namespace
