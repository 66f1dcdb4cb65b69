#include "viewer/multiviewer/qt/ZVMVRendererViewCore.h"

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "ngl/NGLEvent.h"
#include "ngl/imaging/NColor.h"
#include "ngl/imaging/NImageCoding.h"
#include "viewer/multiviewer/ZVMVServersDrop.h"

const std::array<const char*, ZVMVRendererViewCore::kImageCount> ZVMVRendererViewCore::kImageNames = {
    "mv_spinner",
    "mv_small_spinner",
    "mv_error",
    "mv_shadow",
    "mv_pagecontrol_dot_normal_on",
    "mv_pagecontrol_dot_hovered_on",
    "mv_pagecontrol_dot_pushed_on",
    "mv_pagecontrol_dot_normal_off",
    "mv_pagecontrol_dot_hovered_off",
    "mv_pagecontrol_dot_pushed_off",
    "mv_pagecontrol_arrow_first_normal",
    "mv_pagecontrol_arrow_first_hovered",
    "mv_pagecontrol_arrow_first_pushed",
    "mv_pagecontrol_arrow_last_normal",
    "mv_pagecontrol_arrow_last_hovered",
    "mv_pagecontrol_arrow_last_pushed",
    "mv_pagecontrol_arrow_left_normal",
    "mv_pagecontrol_arrow_left_hovered",
    "mv_pagecontrol_arrow_left_pushed",
    "mv_pagecontrol_arrow_right_normal",
    "mv_pagecontrol_arrow_right_hovered",
    "mv_pagecontrol_arrow_right_pushed",
    "mv_notifier_bg",
};

namespace {

NSmartPtr<NString> text(const char* value)
{
    return NString::stringWithUTF8String(value);
}

NBitmap* bitmapIn(NDictionary* set, const char* name)
{
    if (set == nullptr)
        return nullptr;
    return queryInterfaceAs<NBitmap>(set->objectForKey(text(name)).get());
}

} // namespace

ZVMVRendererViewCore::ZVMVRendererViewCore(
    ZVMVViewHost* host, ZVMVViewBridge* bridge, const char* logTag, bool hidpiAvailable)
    : m_host(host)
    , m_bridge(bridge)
    , m_tag(logTag)
    , m_isHIDPIAvailable(hidpiAvailable)
{
}

ZVMVRendererViewCore::~ZVMVRendererViewCore()
{
    NLog(m_tag, nullptr, kNLogDebug, "dealloc.");
}

void ZVMVRendererViewCore::reportInitError(const char* error)
{
    if (m_bridge != nullptr)
        m_bridge->setViewInitError(text(error));
}

// ---- Creation

void ZVMVRendererViewCore::createRenderer(NDictionary* properties, NGLContext* context)
{
    NLog(m_tag, nullptr, kNLogDebug, "creating renderer.");
    auto number = [properties](const char* key) {
        return properties != nullptr ? properties->numberForKey(text(key)) : nullptr;
    };
    NSmartPtr<NNumber> count = number(kInitialItemsCountKey), width = number(kGridItemWidthKey),
                       info = number(kShowServerInfoKey), icon = number(kShowUserIconKey);
    if (context != nullptr)
        context->setParams(&context->m_params);
    if (m_renderer != nullptr)
        m_renderer->cleanup();
    m_renderer = ZVGLMultiViewerRenderer::create(context);
    m_renderer->setItemsCount(count != nullptr ? count->intValue() : 0);
    m_renderer->setGridItemWidth(width != nullptr ? width->doubleValue() : 0);
    m_renderer->setServerInfoVisible(info != nullptr && info->boolValue());
    m_renderer->setUserIconVisible(icon != nullptr && icon->boolValue());
    loadBitmaps();
    updateBitmapsWithCurrentBSScale();
    m_wasDarkTheme = m_host->isDarkTheme();
    updateAppearance();
    m_renderer->m_itemScaleChangedListeners.add(this, &ZVMVRendererViewCore::rendererScaleChanged);
    m_renderer->m_pageCountChangedListeners.add(this, &ZVMVRendererViewCore::rendererPageCountChanged);
    m_renderer->m_slideshowStoppedListeners.add(this, &ZVMVRendererViewCore::rendererSlideshowStopped);
    m_renderer->m_selectedItemChangedListeners.add(this, &ZVMVRendererViewCore::rendererSelectedItemChanged);
    m_renderer->m_itemDoubleClickedListeners.add(this, &ZVMVRendererViewCore::rendererItemDoubleClicked);
    m_renderer->m_itemRemovedListeners.add(this, &ZVMVRendererViewCore::rendererItemRemoved);
}

// ---- Images

NSmartPtr<NBitmap> ZVMVRendererViewCore::loadImage(const std::string& fileName)
{
    NSmartPtr<NString> name = text(fileName.c_str());
    auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    if (bitmap == nullptr) {
        NLog(m_tag, nullptr, kNLogInfo, "loadImage(%N) failed in bitmapWithFormat().", name.get());
        return nullptr;
    }
    NSmartPtr<NData> bytes = m_host->imageFile(fileName);
    if (bytes == nullptr) {
        NLog(m_tag, nullptr, kNLogInfo, "loadImage(%N) failed in dataWithContentsOfFile().", name.get());
        return nullptr;
    }
    if (NImageDecoder::decodeImage(bytes, bitmap) != 0) {
        NLog(m_tag, nullptr, kNLogInfo, "loadImage(%N) failed in decodeImage().", name.get());
        return nullptr;
    }
    return bitmap;
}

void ZVMVRendererViewCore::loadBitmap(const char* name)
{
    const std::string normalName = std::string(name) + ".png";
    NSmartPtr<NBitmap> normal = loadImage(normalName);
    if (normal == nullptr) {
        NLog(m_tag, nullptr, kNLogWarn, "normal image loading error: %s.", normalName.c_str());
        reportInitError("Aux/Normal image load error");
        return;
    }
    m_normalBitmaps->setObject(normal, text(name));
    if (!m_isHIDPIAvailable)
        return;
    const std::string hidpiName = std::string(name) + "_2x.png";
    NSmartPtr<NBitmap> hidpi = loadImage(hidpiName);
    if (hidpi == nullptr) {
        NLog(m_tag, nullptr, kNLogWarn, "HIDPI image loading error: %s.", hidpiName.c_str());
        reportInitError("Aux/HIDPI image load error");
        return;
    }
    m_hidpiBitmaps->setObject(hidpi, text(name));
}

void ZVMVRendererViewCore::loadBitmaps()
{
    m_normalBitmaps = NMutableDictionary::dictionary();
    if (m_isHIDPIAvailable)
        m_hidpiBitmaps = NMutableDictionary::dictionary();
    m_currentBitmaps = nullptr;
    for (const char* name : kImageNames)
        loadBitmap(name);
}

void ZVMVRendererViewCore::updateBitmapsWithCurrentBSScale()
{
    bool hidpi = m_isHIDPIAvailable && m_host->backingScale() == 2.0;
    NLog(m_tag, nullptr, kNLogDebug, "updating bitmaps, use %s bitmaps now.", hidpi ? "HIDPI" : "normal");
    NMutableDictionary* set = hidpi ? m_hidpiBitmaps.get() : m_normalBitmaps.get();
    if (set == m_currentBitmaps.get() || m_renderer == nullptr)
        return;
    NLog(m_tag, nullptr, kNLogDebug, "updating.");
    m_renderer->setSpinnerBitmap(bitmapIn(set, "mv_spinner"));
    m_renderer->setSmallSpinnerBitmap(bitmapIn(set, "mv_small_spinner"));
    m_renderer->setErrorBitmap(bitmapIn(set, "mv_error"));
    m_renderer->setShadowBitmap(bitmapIn(set, "mv_shadow"));
    m_renderer->setPageControlBitmaps({
        bitmapIn(set, "mv_pagecontrol_dot_normal_off"),
        bitmapIn(set, "mv_pagecontrol_dot_pushed_off"),
        bitmapIn(set, "mv_pagecontrol_dot_hovered_off"),
        bitmapIn(set, "mv_pagecontrol_dot_normal_on"),
        bitmapIn(set, "mv_pagecontrol_dot_pushed_on"),
        bitmapIn(set, "mv_pagecontrol_dot_hovered_on"),
        nullptr,
        bitmapIn(set, "mv_pagecontrol_arrow_first_normal"),
        bitmapIn(set, "mv_pagecontrol_arrow_first_pushed"),
        bitmapIn(set, "mv_pagecontrol_arrow_first_hovered"),
        bitmapIn(set, "mv_pagecontrol_arrow_left_normal"),
        bitmapIn(set, "mv_pagecontrol_arrow_left_pushed"),
        bitmapIn(set, "mv_pagecontrol_arrow_left_hovered"),
        bitmapIn(set, "mv_pagecontrol_arrow_right_normal"),
        bitmapIn(set, "mv_pagecontrol_arrow_right_pushed"),
        bitmapIn(set, "mv_pagecontrol_arrow_right_hovered"),
        bitmapIn(set, "mv_pagecontrol_arrow_last_normal"),
        bitmapIn(set, "mv_pagecontrol_arrow_last_pushed"),
        bitmapIn(set, "mv_pagecontrol_arrow_last_hovered"),
    });
    if (m_whiteBackgroundOnSwitch)
        m_renderer->setBackgroundColor(NColor::colorWithRGBA(255, 255, 255, 255));
    m_renderer->setInfoPanelBackground(bitmapIn(set, "mv_notifier_bg"));
    m_currentBitmaps = set;
}

// ---- Appearance and geometry

void ZVMVRendererViewCore::updateAppearance()
{
    if (m_renderer == nullptr) {
        NLog(m_tag, nullptr, kNLogWarn, "no renderer in updateAppearance.");
        return;
    }
    ZVMVAppearanceColors colors = m_host->appearanceColors(m_wasDarkTheme);
    m_renderer->setBackgroundColor(colors.background);
    m_renderer->setPageFadeColor(colors.background);
    m_renderer->setTitleColor(colors.itemTitle);
    m_renderer->setSubtitleColor(colors.itemSubtitle);
    m_renderer->setSelectionColor(colors.itemBackground);
    m_renderer->setPlaceholderColor(colors.itemPlaceholder);
    m_renderer->setPageLabelColor(colors.itemTitle);
}

void ZVMVRendererViewCore::appearanceDidChange()
{
    bool dark = m_host->isDarkTheme();
    if (dark == m_wasDarkTheme)
        return;
    m_wasDarkTheme = dark;
    updateAppearance();
}

void ZVMVRendererViewCore::updateRendererFrame()
{
    if (!isDrawingEnabled() || m_renderer == nullptr)
        return;
    NSize size = m_host->viewSize();
    m_renderer->updateFrame({ 0, 0, size.width, size.height }, float(m_host->backingScale()), 1.0f, 1.0f);
    m_renderer->commitTransactions();
}

void ZVMVRendererViewCore::viewDidChangeBackingProperties()
{
    if (!isDrawingEnabled())
        return;
    NLog(m_tag, nullptr, kNLogDebug, "backing store changed, new scale: %.3f.", m_host->backingScale());
    updateBitmapsWithCurrentBSScale();
    updateRendererFrame();
}

void ZVMVRendererViewCore::restartDrawing()
{
    NLog(m_tag, nullptr, kNLogDebug, "restart drawing.");
    setDrawingEnabled(true);
    updateRendererFrame();
}

void ZVMVRendererViewCore::stopDrawing()
{
    NLog(m_tag, nullptr, kNLogDebug, "stop drawing.");
    setDrawingEnabled(false);
}

// ---- Pointer

void ZVMVRendererViewCore::handle(NGLEvent* event)
{
    if (m_renderer != nullptr)
        m_renderer->handleEvent(event);
}

void ZVMVRendererViewCore::postPan(uint32_t phase, const NPoint& point, const NPoint& translation)
{
    NSmartPtr<NGLPanEvent> pan = NGLPanEvent::create(phase, 1, point.x, point.y, translation.x, translation.y, 0, 0);
    handle(pan);
}

void ZVMVRendererViewCore::mouseDown(const NPoint& point)
{
    NSmartPtr<NGLMouseEvent> press = NGLMouseEvent::createButton(1, true, point.x, point.y);
    handle(press);
    m_panState = 1;
}

void ZVMVRendererViewCore::mouseMoved(const NPoint& point)
{
    NSmartPtr<NGLMouseEvent> move = NGLMouseEvent::createMove(point.x, point.y);
    handle(move);
}

void ZVMVRendererViewCore::mouseDragged(const NPoint& point)
{
    mouseMoved(point);
    if (m_panState == 2) {
        postPan(NGLHiLevelEvent::Changed, point, { point.x - m_startPanPosition.x, m_startPanPosition.y - point.y });
    } else if (m_panState == 1) {
        m_startPanPosition = point;
        m_panState = 2;
        postPan(NGLHiLevelEvent::Began, point, { 0, 0 });
        if (m_bridge != nullptr)
            m_bridge->cancelSlideshow();
    }
}

void ZVMVRendererViewCore::mouseUp(const NPoint& point, int32_t clickCount)
{
    NSmartPtr<NGLTapEvent> tap = NGLTapEvent::create(1, uint64_t(std::max(clickCount, 1)), point.x, point.y);
    handle(tap);
    NSmartPtr<NGLMouseEvent> release = NGLMouseEvent::createButton(1, false, point.x, point.y);
    handle(release);
    if (m_panState == 2)
        postPan(NGLHiLevelEvent::Ended, point, { point.x - m_startPanPosition.x, m_startPanPosition.y - point.y });
    m_panState = 0;
}

void ZVMVRendererViewCore::mouseExited()
{
    NLog(m_tag, nullptr, kNLogDebug, "mouse exited.");
    if (m_renderer != nullptr)
        m_renderer->mouseExited();
}

void ZVMVRendererViewCore::scrollWheel(const NPoint& point, ScrollPhase phase, double deltaX, double deltaY)
{
    switch (phase) {
    case ScrollPhase::None:
        if (m_renderer == nullptr)
            return;
        if (deltaX < 0 || deltaY < 0)
            m_renderer->slideshowNextPage();
        else if (deltaX > 0 || deltaY > 0)
            m_renderer->slideshowPrevPage();
        return;
    case ScrollPhase::Began:
        m_scrollPosition = 0;
        m_panState = 2;
        postPan(NGLHiLevelEvent::Began, point, { 0, 0 });
        if (m_bridge != nullptr)
            m_bridge->cancelSlideshow();
        return;
    case ScrollPhase::Ended:
    case ScrollPhase::Cancelled:
        if (m_panState == 2)
            postPan(NGLHiLevelEvent::Ended, point, { m_scrollPosition, 0 });
        m_panState = 0;
        return;
    case ScrollPhase::Changed:
        m_scrollPosition = float(double(m_scrollPosition) + 4.0 * deltaX);
        if (m_panState == 2)
            postPan(NGLHiLevelEvent::Changed, point, { m_scrollPosition, 0 });
        return;
    }
}

// ---- Keys

void ZVMVRendererViewCore::keyDown(Key key, bool isRepeat)
{
    if (!isRepeat || m_renderer == nullptr)
        return;
    if (key == Key::Left) {
        NLog(m_tag, nullptr, kNLogDebug, "selection: move left.");
        m_renderer->navigateSelection(ZVGLMultiViewerRenderer::kLeft, false);
    } else if (key == Key::Right) {
        NLog(m_tag, nullptr, kNLogDebug, "selection: move right.");
        m_renderer->navigateSelection(ZVGLMultiViewerRenderer::kRight, false);
    }
}

void ZVMVRendererViewCore::keyUp(Key key)
{
    if (m_renderer == nullptr)
        return;
    switch (key) {
    case Key::Space:
        NLog(m_tag, nullptr, kNLogDebug, "selection: zoom.");
        m_renderer->toggleZoomSelectedItem();
        break;
    case Key::Delete:
        NLog(m_tag, nullptr, kNLogDebug, "selection: delete.");
        m_renderer->removeSelectedItem();
        break;
    case Key::Escape:
        NLog(m_tag, nullptr, kNLogDebug, "selection: unselect.");
        m_renderer->cancelSelection();
        break;
    case Key::Left:
        NLog(m_tag, nullptr, kNLogDebug, "selection: move left.");
        m_renderer->navigateSelection(ZVGLMultiViewerRenderer::kLeft, true);
        break;
    case Key::Right:
        NLog(m_tag, nullptr, kNLogDebug, "selection: move right.");
        m_renderer->navigateSelection(ZVGLMultiViewerRenderer::kRight, true);
        break;
    case Key::Down:
        NLog(m_tag, nullptr, kNLogDebug, "selection: move down.");
        m_renderer->navigateSelection(ZVGLMultiViewerRenderer::kDown, true);
        break;
    case Key::Up:
        NLog(m_tag, nullptr, kNLogDebug, "selection: move up.");
        m_renderer->navigateSelection(ZVGLMultiViewerRenderer::kUp, true);
        break;
    case Key::Other:
        break;
    }
}

// ---- Drops

bool ZVMVRendererViewCore::acceptsDrop(bool hasServersType)
{
    NLog(m_tag, nullptr, kNLogDebug, "DROP: enter.");
    return hasServersType;
}

void ZVMVRendererViewCore::performDrop(const NData* payload)
{
    NLog(m_tag, nullptr, kNLogDebug, "DROP: perform.");
    NSmartPtr<NMutableArray> identifiers = ZVMVServersDrop::serverIdentifiers(payload);
    if (m_bridge != nullptr)
        m_bridge->serversDropped(identifiers);
}

// ---- Renderer events

void ZVMVRendererViewCore::post(std::function<void(ZVMVViewBridge*)> call)
{
    // The posted call keeps the core alive; after cleanup it finds no bridge.
    NSmartPtr<ZVMVRendererViewCore> self(this);
    m_host->postToMainThread([self, call = std::move(call)] {
        if (self->m_bridge != nullptr)
            call(self->m_bridge);
    });
}

void ZVMVRendererViewCore::rendererScaleChanged(int32_t index, float scale)
{
    post([this, index, scale](ZVMVViewBridge* bridge) {
        NLog(m_tag, nullptr, kNLogDebug, "scale changed to %.3f for item: %d.", double(scale), index);
        bridge->itemScaleChanged(index, scale);
    });
}

void ZVMVRendererViewCore::rendererPageCountChanged(int64_t pages)
{
    post([this, pages](ZVMVViewBridge* bridge) {
        NLog(m_tag, nullptr, kNLogDebug, "page number changed: %d.", int(pages));
        bridge->pageCountChanged(pages);
    });
}

void ZVMVRendererViewCore::rendererSlideshowStopped()
{
    post([this](ZVMVViewBridge* bridge) {
        NLog(m_tag, nullptr, kNLogDebug, "slideshow stopped by renderer.");
        bridge->cancelSlideshow();
    });
}

void ZVMVRendererViewCore::rendererSelectedItemChanged(int32_t index)
{
    post([this, index](ZVMVViewBridge* bridge) {
        NLog(m_tag, nullptr, kNLogDebug, "selected item changed: %d.", index);
        bridge->selectedItemChanged(index);
    });
}

void ZVMVRendererViewCore::rendererItemDoubleClicked(int32_t index)
{
    post([this, index](ZVMVViewBridge* bridge) {
        NLog(m_tag, nullptr, kNLogDebug, "item double-clicked: %d.", index);
        bridge->itemDoubleClicked(index);
    });
}

void ZVMVRendererViewCore::rendererItemRemoved(int32_t index)
{
    post([this, index](ZVMVViewBridge* bridge) {
        NLog(m_tag, nullptr, kNLogDebug, "item removed: %d.", index);
        bridge->itemRemoved(index);
    });
}

// ---- Protocol

void ZVMVRendererViewCore::cleanup()
{
    if (m_renderer != nullptr) {
        m_renderer->m_itemScaleChangedListeners.removeTarget(this);
        m_renderer->m_pageCountChangedListeners.removeTarget(this);
        m_renderer->m_slideshowStoppedListeners.removeTarget(this);
        m_renderer->m_selectedItemChangedListeners.removeTarget(this);
        m_renderer->m_itemDoubleClickedListeners.removeTarget(this);
        m_renderer->m_itemRemovedListeners.removeTarget(this);
        m_renderer->cleanup();
    }
    m_renderer = nullptr;
    m_bridge = nullptr;
}

void ZVMVRendererViewCore::setErrorString(NString* value)
{
    if (m_renderer != nullptr)
        m_renderer->setErrorString(value);
}

void ZVMVRendererViewCore::setGridItemWidth(double width)
{
    if (m_renderer != nullptr)
        m_renderer->setGridItemWidth(width);
}

void ZVMVRendererViewCore::setItemsCount(int32_t count)
{
    if (m_renderer != nullptr)
        m_renderer->setItemsCount(count);
}

void ZVMVRendererViewCore::setServerInfoVisible(bool visible)
{
    if (m_renderer != nullptr)
        m_renderer->setServerInfoVisible(visible);
}

void ZVMVRendererViewCore::setUserIconVisible(bool visible)
{
    if (m_renderer != nullptr)
        m_renderer->setUserIconVisible(visible);
}

void ZVMVRendererViewCore::setTitle(NString* title, int32_t index)
{
    if (m_renderer != nullptr)
        m_renderer->setItemTitle(index, title);
}

void ZVMVRendererViewCore::setSubtitle(NString* subtitle, int32_t index)
{
    if (m_renderer != nullptr)
        m_renderer->setItemSubtitle(index, subtitle);
}

void ZVMVRendererViewCore::setUserIcon(NBitmap* icon, int32_t index)
{
    if (m_renderer != nullptr)
        m_renderer->setItemUserIcon(index, icon);
}

void ZVMVRendererViewCore::setSpinnerVisibility(bool visible, int32_t index)
{
    if (m_renderer != nullptr)
        m_renderer->setItemSpinnerVisible(index, visible);
}

void ZVMVRendererViewCore::setIconVisibility(bool visible, int32_t index)
{
    if (m_renderer != nullptr)
        m_renderer->setItemIconVisible(index, visible);
}

void ZVMVRendererViewCore::startFBReloadForItem(int32_t index)
{
    if (m_renderer != nullptr)
        m_renderer->startItemScreenReload(index);
}

void ZVMVRendererViewCore::slideshowPrevPage()
{
    if (m_renderer != nullptr)
        m_renderer->slideshowPrevPage();
}

void ZVMVRendererViewCore::slideshowSetPeriod(double seconds)
{
    if (m_renderer != nullptr)
        m_renderer->slideshowSetPeriod(seconds);
}

void ZVMVRendererViewCore::slideshowNextPage()
{
    if (m_renderer != nullptr)
        m_renderer->slideshowNextPage();
}

int32_t ZVMVRendererViewCore::indexOfSelectedItem()
{
    return m_renderer != nullptr ? m_renderer->indexOfSelectedItem() : -1;
}

void ZVMVRendererViewCore::removeSelectedItem()
{
    if (m_renderer != nullptr)
        m_renderer->removeSelectedItem();
}

void ZVMVRendererViewCore::zoomSelectedItem()
{
    if (m_renderer != nullptr)
        m_renderer->toggleZoomSelectedItem();
}

MZVPRenderer* ZVMVRendererViewCore::rendererForItem(int32_t index)
{
    if (m_renderer == nullptr)
        return nullptr;
    // The renderer keeps the item: the reference handed back here is dropped.
    NSmartPtr<MZVPRenderer> tile = m_renderer->rendererForItem(index);
    return tile.get();
}
