#include "viewer/qt/ZVViewerRendererViewCore.h"

#include <algorithm>
#include <cmath>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "ngl/NGLEvent.h"
#include "ngl/imaging/NColor.h"
#include "session/ZVPLayer.h"
#include "viewer/ZVGLConnectionInfoPanel.h"

namespace {

const char* const kTag = "ViewerOpenGLView";

// The bits of the engine's buttons 1 to 5 in the mask sent to sessions.
constexpr uint8_t kButtonBits[] = { 0, 0x01, 0x02, 0x04, 0x08, 0x10 };

bool settingFlag(const char* key)
{
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    return settings != nullptr && NAppSettings::boolForKey(settings, NString::stringWithUTF8String(key));
}

// The hidden field needs only its last characters to show a deletion. Past the limit it keeps its tail alone: the
// field lays its whole text out again on every key, before the key is sent.
constexpr size_t kFieldLimit = 32;
constexpr size_t kFieldTail = 8;

// The field's text as characters: its prefix is compared character by character.
std::u32string decodeUTF8(const std::string& text)
{
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t value = length == 1 ? c : c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k)
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(value);
        i += length;
    }
    return out;
}

std::string encodeUTF8(const std::u32string& text)
{
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

constexpr uint32_t kKeysymBackSpace = 0xFF08;
constexpr uint32_t kKeysymSpace = 0x20;

// Editing commands of the hidden field: the keysym pressed, and the viewer action in player mode.
struct EditingCommand {
    const char* command;
    uint32_t keysym;
    const char* playerAction;
};
constexpr EditingCommand kEditingCommands[] = {
    { "cancelOperation:", 0xFF1B, nullptr },
    { "insertNewline:", 0xFF0D, nullptr },
    { "insertNewlineIgnoringFieldEditor:", 0xFF0D, nullptr },
    { "moveLeft:", 0xFF51, "speedDown" },
    { "moveLeftAndModifySelection:", 0xFF51, "speedDown" },
    { "moveWordLeft:", 0xFF51, "speedDown" },
    { "moveWordLeftAndModifySelection:", 0xFF51, "speedDown" },
    { "moveToLeftEndOfLineAndModifySelection:", 0xFF51, "speedDown" },
    { "moveRight:", 0xFF53, "speedUp" },
    { "moveRightAndModifySelection:", 0xFF53, "speedUp" },
    { "moveWordRight:", 0xFF53, "speedUp" },
    { "moveWordRightAndModifySelection:", 0xFF53, "speedUp" },
    { "moveToRightEndOfLineAndModifySelection:", 0xFF53, "speedUp" },
    { "moveUp:", 0xFF52, "volumeUp" },
    { "moveUpAndModifySelection:", 0xFF52, "volumeUp" },
    { "moveToBeginningOfParagraph:", 0xFF52, "volumeUp" },
    { "moveParagraphBackwardAndModifySelection:", 0xFF52, "volumeUp" },
    { "moveDown:", 0xFF54, "volumeDown" },
    { "moveDownAndModifySelection:", 0xFF54, "volumeDown" },
    { "moveToEndOfParagraph:", 0xFF54, "volumeDown" },
    { "moveParagraphForwardAndModifySelection:", 0xFF54, "volumeDown" },
};

const char* const kNotifierComment = "[Mac] Renderer View - Notifier";

NSmartPtr<NNumber> number(int32_t value)
{
    return NNumber::numberWithInt(value);
}

void set(NMutableDictionary* style, const char* key, NObject* value)
{
    if (value != nullptr)
        style->setObject(value, NString::stringWithUTF8String(key));
}

void setPaddings(NMutableDictionary* style, int32_t top, int32_t bottom, int32_t left, int32_t right)
{
    set(style, "paddingTop", number(top));
    set(style, "paddingBottom", number(bottom));
    set(style, "paddingLeft", number(left));
    set(style, "paddingRight", number(right));
}

std::string utf8Of(NObject* text)
{
    auto* string = text != nullptr ? queryInterfaceAs<NString>(text) : nullptr;
    return string != nullptr ? string->stdString() : std::string();
}

} // namespace

ZVViewerRendererViewCore::ZVViewerRendererViewCore(
    ZVViewerViewHost* host, ZVViewerDelegate* viewer, ZVViewerImages* images)
    : m_host(host)
    , m_viewer(viewer)
    , m_images(images)
{
    // X11 has no window tabs: "isAutoMergingViewerWindows" merges nothing here, so a new view keeps the remote
    // proportions whatever it says; a window that does share a tab group tells the view through setWindowTabbed.
    NSmartPtr<NNotificationCenter> center = NNotificationCenter::defaultCenter();
    center->addObserver(NSelectorMake(this, &ZVViewerRendererViewCore::menuDidBeginTrackingNotification),
        NString::stringWithUTF8String(kZVMenuDidBeginTrackingNotification), nullptr);
    center->addObserver(NSelectorMake(this, &ZVViewerRendererViewCore::menuDidEndTrackingNotification),
        NString::stringWithUTF8String(kZVMenuDidEndTrackingNotification), nullptr);
    center->addObserver(NSelectorMake(this, &ZVViewerRendererViewCore::toolbarInvalidated),
        NString::stringWithUTF8String(kZVToolbarInvalidatedNotification), nullptr);
}

void ZVViewerRendererViewCore::toolbarInvalidated(NNotification*)
{
    if (m_isFullscreenMode)
        m_host->invalidateCursor();
}

ZVViewerRendererViewCore::~ZVViewerRendererViewCore()
{
    NNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
    NLog(kTag, nullptr, kNLogDebug, "dealloc.");
}

// ---- Renderer

void ZVViewerRendererViewCore::attachRenderer(ZVGLViewRenderer* renderer, NGLContext* context)
{
    NLog(kTag, nullptr, kNLogDebug, "attaching to renderer.");
    if (m_renderer != nullptr)
        unlisten();
    m_renderer = renderer;
    if (m_renderer == nullptr)
        return;
    m_renderer->attach(context);
    m_renderer->setConnectionInfoCopyTitle(ZVGLConnectionInfoPanel::copyTitle());
    m_renderer->setObserveMode(m_isObserveMode);
    if (ZVGLScrollRenderer* scroll = m_renderer->scrollRenderer()) {
        scroll->setAllowOneToOneBelowFit(true);
        scroll->setEdgeScrollEnabled(true);
    }
    listen();
}

void ZVViewerRendererViewCore::listen()
{
    m_renderer->cursorMovedListeners.add(this, &ZVViewerRendererViewCore::rendererCursorMoved);
    m_renderer->mouseButtonListeners.add(this, &ZVViewerRendererViewCore::rendererMouseButton);
    m_renderer->scaleChangedListeners.add(this, &ZVViewerRendererViewCore::rendererScaleChangedCallback);
    m_renderer->connectionInfoCopyListeners.add(this, &ZVViewerRendererViewCore::rendererConnectionInfoCopyPushed);
    m_renderer->linkHoveredListeners.add(this, &ZVViewerRendererViewCore::rendererTooltipLinkHovered);
    m_renderer->linkClickedListeners.add(this, &ZVViewerRendererViewCore::rendererTooltipLinkClicked);
    m_renderer->tabletPointListeners.add(this, &ZVViewerRendererViewCore::rendererTabletPointProcessed);
}

void ZVViewerRendererViewCore::unlisten()
{
    m_renderer->cursorMovedListeners.removeTarget(this);
    m_renderer->mouseButtonListeners.removeTarget(this);
    m_renderer->scaleChangedListeners.removeTarget(this);
    m_renderer->connectionInfoCopyListeners.removeTarget(this);
    m_renderer->linkHoveredListeners.removeTarget(this);
    m_renderer->linkClickedListeners.removeTarget(this);
    m_renderer->tabletPointListeners.removeTarget(this);
}

void ZVViewerRendererViewCore::loadBitmaps()
{
    for (size_t i = 0; i < ZVViewerImages::kNameCount; ++i)
        m_images->loadBitmap(NString::stringWithUTF8String(ZVViewerImages::kNames[i]));
}

void ZVViewerRendererViewCore::cleanup()
{
    if (m_cleanedUp)
        return;
    NLog(kTag, nullptr, kNLogDebug, "cleanup.");
    m_cleanedUp = true;
    NNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
    m_lastRemoteCursor = {};
    stopDrawing();
    if (m_renderer != nullptr) {
        unlisten();
        m_renderer->cleanup();
    }
    m_renderer = nullptr;
    m_delegate = nullptr;
}

void ZVViewerRendererViewCore::setConnectionDelegate(ZVViewerConnectionDelegate* delegate)
{
    m_delegate = delegate;
}

// ---- Drawing

void ZVViewerRendererViewCore::activate()
{
    m_isActivated = true;
    restartDrawing();
}

void ZVViewerRendererViewCore::restartDrawing()
{
    if (m_cleanedUp)
        return;
    NLog(kTag, nullptr, kNLogDebug, "restart drawing.");
    m_isOpenGLProcessingEnabled = true;
    m_host->startFramePacing();
    updateRendererFrame();
}

void ZVViewerRendererViewCore::stopDrawing()
{
    NLog(kTag, nullptr, kNLogDebug, "stop drawing.");
    m_host->stopFramePacing();
    m_isOpenGLProcessingEnabled = false;
}

int32_t ZVViewerRendererViewCore::renderFrameLocked()
{
    if (!m_isOpenGLProcessingEnabled || m_renderer == nullptr)
        return 0;
    if (ZVGLScrollRenderer* scroll = m_renderer->scrollRenderer())
        scroll->m_snapToPixels = m_renderer->zoom() != m_renderer->minimumZoom();
    return m_renderer->renderFrame();
}

void ZVViewerRendererViewCore::updateAppSettings(bool initial)
{
    NLog(kTag, nullptr, kNLogDebug, "updating settings, initial: %d.", initial ? 1 : 0);
    m_isClipboardNotifierEnabled = settingFlag("isClipboardNotifierEnabled");
    m_isMagnifyGestureGoesToServer = settingFlag("magnifyGestureGoesToServer");
    bool black = settingFlag("viewer.blackBackground");
    if (black != m_isBlackBackground || initial) {
        m_isBlackBackground = black;
        updateRendererBackground();
    }
    updateWindowAspectRatio();
    if (isAspectResizingActive())
        m_viewer->resizeWindowWithAspect();
}

void ZVViewerRendererViewCore::setFullscreenMode(bool fullscreen)
{
    m_isFullscreenMode = fullscreen;
}

// ---- Zoom and aspect

NIntSize ZVViewerRendererViewCore::fbSize()
{
    if (m_renderer == nullptr)
        return {};
    NIntRect desktop = m_renderer->desktopRect();
    return { desktop.width, desktop.height };
}

float ZVViewerRendererViewCore::optimalScale()
{
    NSize view = m_host->viewSize();
    NIntSize fb = fbSize();
    // The fit of a remote screen with no size is not defined.
    if (fb.width <= 0 || fb.height <= 0)
        return 0;
    auto sx = float(view.width / double(float(fb.width)));
    auto sy = float(view.height / double(float(fb.height)));
    float opt = sx < sy ? sx : sy;
    NLog(kTag, nullptr, kNLogDebug, "optimal scale: view %.1f x %.1f, fb %d x %d, opt: %.3f", view.width, view.height,
        int32_t(fb.width), int32_t(fb.height), double(opt));
    return opt;
}

bool ZVViewerRendererViewCore::isAspectResizingActive()
{
    return m_isAspectResizeMode && !m_isFullscreenMode && !m_isViewAutofitted && !m_isWindowTabbed;
}

void ZVViewerRendererViewCore::updateWindowAspectRatio()
{
    if (m_isViewAutofitted)
        return;
    NIntSize fb = fbSize();
    float ratio = 0;
    if (isAspectResizingActive() && fb.width > 0 && fb.height > 0)
        ratio = float(fb.width) / float(fb.height);
    m_viewer->setContentAspectRatio(ratio);
}

NSize ZVViewerRendererViewCore::contentSizeWithAspect(const NSize& proposed, const NSize&)
{
    NIntSize fb = fbSize();
    if (fb.width <= 0 || fb.height <= 0)
        return proposed;
    auto sx = float(proposed.width / double(fb.width));
    auto sy = float(proposed.height / double(fb.height));
    float s = std::min(sx, sy);
    return { double(std::ceil(s * float(fb.width))), double(std::ceil(s * float(fb.height))) };
}

void ZVViewerRendererViewCore::updateRendererFrame()
{
    if (m_renderer == nullptr)
        return;
    NIntSize fb = fbSize();
    if (fb.width == 0 || fb.height == 0) {
        NLog(kTag, nullptr, kNLogDebug, "RESHAPE: fb size not ready yet.");
        return;
    }
    updateWindowAspectRatio();
    NSize view = m_host->viewSize();
    auto w = int32_t(view.width), h = int32_t(view.height);
    float current = m_renderer->zoom();
    float opt = optimalScale();
    m_isSuperZoomEnabled = opt > 1.0f;
    NLog(kTag, nullptr, kNLogDebug, "RESHAPE: %d x %d, optimal scale: %.3f.", w, h, double(opt));
    ZVGLScrollRenderer* scroll = m_renderer->scrollRenderer();
    if (scroll != nullptr)
        scroll->setZoomLockedToFit(m_isSuperZoomEnabled);
    m_renderer->setViewFrame(0, 0, w, h, float(m_host->backingScale()), 1, 1);
    float hScale = float(w) / float(fb.width);
    float vScale = float(h) / float(fb.height);
    if (!m_isActivated) {
        float fit = optimalScale();
        NLog(kTag, nullptr, kNLogDebug, "ZOOM: initial fit, optimal scale: %.3f.", double(fit));
        m_renderer->zoomToUnreported(fit);
    }
    if (isAspectResizingActive() && std::fabs(hScale - vScale) > 0.01f) {
        NLog(kTag, nullptr, kNLogDebug, "hscale/vscale delta: %f, invoking resize crutch.",
            double(std::fabs(hScale - vScale)));
        NSmartPtr<ZVViewerRendererViewCore> self(this);
        m_host->postToMainThread([self] {
            if (!self->m_cleanedUp)
                self->resizeCrutch();
        });
    } else if (m_isSuperZoomEnabled || !m_isActivated || m_isAspectResizeMode) {
        m_renderer->clearMaximumZoomOverride();
    } else {
        float maximum = std::max(opt, 1.0f);
        m_renderer->setMaximumZoom(maximum);
        float minimum = std::min(opt, 1.0f);
        m_renderer->setMinimumZoom(minimum);
        NLog(kTag, nullptr, kNLogDebug, "RESHAPE: min %f, max %f, current %f, hScale %f, vScale %f.", double(minimum),
            double(maximum), double(current), double(hScale), double(vScale));
        float z = current >= minimum ? current : minimum;
        NLog(kTag, nullptr, kNLogDebug, "RESHAPE: resulting zoom %f.", double(z));
        m_renderer->zoomToUnreported(z);
    }
    if (NGLRenderManager* manager = m_renderer->renderManager())
        manager->commitMainTransactions();
    updateToolbarZoomControlStates();
}

void ZVViewerRendererViewCore::resizeCrutch()
{
    NLog(kTag, nullptr, kNLogDebug, "view aspect doesn't match fb aspect, applying resize crutch.");
    m_viewer->resizeWindowWithAspect();
}

void ZVViewerRendererViewCore::updateFramebufferParameters()
{
    NLog(kTag, nullptr, kNLogDebug, "updating fb params.");
    if (!m_isOpenGLProcessingEnabled || m_renderer == nullptr)
        return;
    NIntSize fb = fbSize();
    if (fb.width <= 0 || fb.height <= 0)
        return;
    float minimum = std::min(optimalScale(), 1.0f);
    NLog(kTag, nullptr, kNLogDebug, "updating minZoom to %f", double(minimum));
    m_renderer->setMinimumZoom(minimum);
    if (fb.width == m_lastLogicalSize.width && fb.height == m_lastLogicalSize.height)
        return;
    NLog(kTag, nullptr, kNLogDebug, "logical size changed.");
    m_lastLogicalSize = fb;
    if (m_viewer->providesResizeHints())
        return;
    NLog(kTag, nullptr, kNLogDebug, "view is not providing resize hints, resizing ourselves.");
    updateWindowAspectRatio();
    if (isAspectResizingActive()) {
        NLog(kTag, nullptr, kNLogDebug, "should keep aspect.");
        m_viewer->resizeWindowWithAspect();
    } else {
        NLog(kTag, nullptr, kNLogDebug, "should not keep aspect.");
    }
    zoomFit();
}

void ZVViewerRendererViewCore::zoomFit()
{
    if (!m_isOpenGLProcessingEnabled || m_renderer == nullptr)
        return;
    if (m_isSuperZoomEnabled && m_renderer->scrollRenderer() != nullptr)
        m_renderer->scrollRenderer()->setZoomLockedToFit(true);
    float opt = optimalScale();
    NLog(kTag, nullptr, kNLogDebug, "ZOOM: fit, optimal scale: %.3f.", double(opt));
    m_renderer->zoomToUnreported(opt);
    m_renderer->clearMaximumZoomOverride();
    m_isAspectResizeMode = true;
    updateWindowAspectRatio();
    m_viewer->resizeWindowWithAspectForceFit();
}

void ZVViewerRendererViewCore::zoomOneToOne()
{
    if (!m_isOpenGLProcessingEnabled || m_renderer == nullptr)
        return;
    NLog(kTag, nullptr, kNLogDebug, "ZOOM: one to one.");
    if (!m_isFullscreenMode) {
        NIntSize fb = fbSize();
        if (!m_viewer->resizeWindowWithContentSize(double(fb.width), double(fb.height), false)) {
            m_isAspectResizeMode = false;
            updateWindowAspectRatio();
        }
        m_isJustZoomedActual = true;
        m_renderer->zoomOneToOne(false);
        return;
    }
    if (m_isSuperZoomEnabled) {
        if (m_renderer->scrollRenderer() != nullptr)
            m_renderer->scrollRenderer()->setZoomLockedToFit(false);
        m_renderer->setMinimumZoom(1.0f);
        m_renderer->setMaximumZoom(1.0f);
    }
    m_renderer->zoomOneToOne(false);
}

void ZVViewerRendererViewCore::updateToolbarZoomControlStates()
{
    if (m_renderer == nullptr)
        return;
    float clamped = std::max(m_renderer->zoom(), m_renderer->minimumZoom());
    clamped = std::min(clamped, m_renderer->maximumZoom());
    float opt = optimalScale();
    bool oneToOneEnabled = false, fitEnabled = false;
    if (!m_host->inLiveResize()) {
        NIntSize fb = fbSize();
        NSize view = m_host->viewSize();
        bool atOneToOne
            = m_isFullscreenMode ? clamped == 1.0f : double(fb.width) == view.width && double(fb.height) == view.height;
        fitEnabled = !(std::fabs(clamped - opt) < 0.001f);
        oneToOneEnabled = atOneToOne ? false : !m_isJustZoomedActual;
    }
    m_viewer->setZoomControlStates(oneToOneEnabled, fitEnabled);
    m_isJustZoomedActual = false;
}

void ZVViewerRendererViewCore::setWindowTabbed(bool tabbed)
{
    m_isWindowTabbed = tabbed;
    updateWindowAspectRatio();
}

void ZVViewerRendererViewCore::setViewAutofitted()
{
    m_isViewAutofitted = true;
}

void ZVViewerRendererViewCore::windowWillStartResize()
{
    if (m_renderer != nullptr)
        m_renderer->setZoomReportsEnabled(false, true);
}

void ZVViewerRendererViewCore::windowDidEndResize()
{
    if (m_renderer != nullptr)
        m_renderer->setZoomReportsEnabled(true, true);
}

// ---- System cursor

void ZVViewerRendererViewCore::updateSystemCursor()
{
    if (!m_isMouseIn)
        m_cursor = Cursor::Arrow;
    else if (m_isCursorOverLink)
        m_cursor = Cursor::PointingHand;
    else if (m_isObserveMode || !m_isFocused)
        m_cursor = Cursor::Arrow;
    else if (m_isShowingSystemCursor && m_lastRemoteCursor.bitmap != nullptr)
        m_cursor = Cursor::Remote;
    else
        m_cursor = Cursor::Blank;
    m_host->invalidateCursor();
}

void ZVViewerRendererViewCore::setShowSystemCursor(bool show)
{
    if (show == m_isShowingSystemCursor)
        return;
    NLog(kTag, nullptr, kNLogDebug, "showSystemCursor changed to %d.", show ? 1 : 0);
    m_isShowingSystemCursor = show;
    updateSystemCursor();
}

void ZVViewerRendererViewCore::updateCursorBitmap(NBitmap* bitmap, const NIntPoint& hotspot, double scale)
{
    if (bitmap == nullptr)
        return;
    NIntSize size = bitmap->size();
    double w = scale > 0 ? double(size.width) / scale : 0;
    double h = scale > 0 ? double(size.height) / scale : 0;
    if (w == 0 || h == 0) {
        NLog(kTag, nullptr, kNLogWarn, "cursor: bad scaled size: %f:%f.", w, h);
        return;
    }
    m_lastRemoteCursor = { bitmap, w, h, double(hotspot.x) / scale, double(hotspot.y) / scale };
    updateSystemCursor();
    if (m_isOpenGLProcessingEnabled && m_renderer != nullptr) {
        m_renderer->setCursorBitmap(bitmap, int64_t(double(hotspot.x) / scale), int64_t(double(hotspot.y) / scale));
        m_renderer->setCursorScale(float(1 / scale));
    }
}

void ZVViewerRendererViewCore::setRendererCursorPosition(const NIntPoint& point)
{
    if (m_isOpenGLProcessingEnabled && m_renderer != nullptr)
        m_renderer->setCursorPosition(point.x, point.y, false);
}

void ZVViewerRendererViewCore::hideRendererCursor()
{
    if (m_renderer != nullptr)
        m_renderer->hideCursor();
}

void ZVViewerRendererViewCore::rendererTooltipLinkHovered(NObject*, int32_t phase)
{
    NLog(kTag, nullptr, kNLogDebug, "CALLBACK: tooltip link hover: %d.", phase);
    if (phase == 0)
        m_isCursorOverLink = true;
    else if (phase == 2)
        m_isCursorOverLink = false;
    else
        return;
    updateSystemCursor();
}

bool ZVViewerRendererViewCore::isOpenableLink(const std::string& link)
{
    // Tooltips come from the remote side: only web addresses open, never a file or a program's scheme.
    auto colon = link.find(':');
    if (colon == std::string::npos)
        return false;
    std::string scheme = link.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return (scheme == "http" || scheme == "https") && link.compare(colon, 3, "://") == 0 && link.size() > colon + 3;
}

void ZVViewerRendererViewCore::rendererTooltipLinkClicked(NObject* link)
{
    NLog(kTag, nullptr, kNLogDebug, "CALLBACK: tooltip link clicked");
    std::string address = utf8Of(link);
    if (!isOpenableLink(address)) {
        NLog(kTag, nullptr, kNLogWarn, "tooltip link not opened: not a web address.");
        return;
    }
    m_host->openURL(address);
}

// ---- Focus and pointer ownership

NIntPoint ZVViewerRendererViewCore::currentRemotePointer()
{
    if (m_renderer == nullptr)
        return {};
    NPoint at = m_host->pointerLocation();
    return m_renderer->viewToRemote(at.x, at.y);
}

void ZVViewerRendererViewCore::setFocused(bool focused)
{
    if (focused == m_isFocused)
        return;
    m_isFocused = focused;
    updateSystemCursor();
}

void ZVViewerRendererViewCore::setAutofocusEnabled(bool enabled)
{
    if (enabled == m_isAutofocusEnabled)
        return;
    m_isAutofocusEnabled = enabled;
    if (!enabled && m_host->isKeyWindow())
        refocus();
}

void ZVViewerRendererViewCore::setObserveMode(bool observe)
{
    if (observe == m_isObserveMode)
        return;
    m_isObserveMode = observe;
    if (m_renderer != nullptr)
        m_renderer->setObserveMode(observe);
    updateSystemCursor();
}

void ZVViewerRendererViewCore::requestFocus(const NIntPoint& point)
{
    if (!m_isAutofocusEnabled || !m_isMouseIn || m_isFocused)
        return;
    NIntPoint at = point.x == 0 && point.y == 0 ? currentRemotePointer() : point;
    if (m_delegate != nullptr)
        m_delegate->requestFocus(at.x, at.y);
}

void ZVViewerRendererViewCore::refocus()
{
    NLog(kTag, nullptr, kNLogDebug, "refocusing on disabled autofocus.");
    NIntPoint at = currentRemotePointer();
    if (m_delegate != nullptr)
        m_delegate->requestFocus(at.x, at.y);
}

void ZVViewerRendererViewCore::dropLock()
{
    m_isMouseIn = false;
    m_currentMouseButtonsState = 0;
    if (m_delegate != nullptr)
        m_delegate->relinquishFocus();
    updateSystemCursor();
    if (m_renderer != nullptr)
        m_renderer->dispatchEvent(NGLMouseOverWindowEvent::createExited(-1, -1));
}

void ZVViewerRendererViewCore::menuDidBeginTracking()
{
    NLog(kTag, nullptr, kNLogDebug, "menuDidBeginTracking:");
    dropLock();
}

void ZVViewerRendererViewCore::menuDidEndTracking()
{
    NLog(kTag, nullptr, kNLogDebug, "menuDidEndTracking:");
    if (!m_host->isKeyWindow() || !m_host->isApplicationActive())
        return;
    NLog(kTag, nullptr, kNLogDebug, "refocusing.");
    if (m_delegate != nullptr)
        m_delegate->viewerActivated();
}

void ZVViewerRendererViewCore::rendererCursorMoved(int64_t x, int64_t y)
{
    if (m_delegate != nullptr)
        m_delegate->sendPointerEvent(m_currentMouseButtonsState, x, y, 0);
    hideRendererCursor();
    requestFocus({ x, y });
}

// ---- Pointer input

void ZVViewerRendererViewCore::mouseEntered(const NPoint& point)
{
    if (m_isDNDActive)
        return;
    bool key = m_host->isKeyWindow();
    NLog(kTag, nullptr, kNLogDebug, "mouseEntered, isKeyWindow: %d.", key ? 1 : 0);
    if (key) {
        m_isMouseIn = true;
        if (m_renderer != nullptr)
            m_renderer->dispatchEvent(NGLMouseOverWindowEvent::createEntered(point.x, point.y));
        requestFocus({ 0, 0 });
    }
    updateSystemCursor();
}

void ZVViewerRendererViewCore::mouseExited(bool leftButtonDown)
{
    NLog(kTag, nullptr, kNLogDebug, "mouseExited, isLMBPressed %d", leftButtonDown ? 1 : 0);
    if (leftButtonDown && m_delegate != nullptr)
        m_delegate->dragStarted();
    m_isMouseIn = false;
    m_currentMouseButtonsState = 0;
    if (m_isAutofocusEnabled) {
        m_isFocused = false;
        if (m_delegate != nullptr)
            m_delegate->relinquishFocus();
    }
    updateSystemCursor();
    if (m_renderer != nullptr)
        m_renderer->dispatchEvent(NGLMouseOverWindowEvent::createExited(-1, -1));
}

void ZVViewerRendererViewCore::mouseMoved(const NPoint& point)
{
    if (!m_isOpenGLProcessingEnabled || m_renderer == nullptr || m_isDNDActive)
        return;
    NSize view = m_host->viewSize();
    if (point.x < 0 || point.y < 0 || point.x >= view.width || point.y >= view.height)
        return;
    if (!m_isMouseIn)
        mouseEntered(point);
    m_renderer->dispatchEvent(NGLMouseEvent::createMove(point.x, point.y));
}

void ZVViewerRendererViewCore::mouseButton(const NPoint& point, int32_t button, bool pressed)
{
    if (!m_isOpenGLProcessingEnabled || m_renderer == nullptr)
        return;
    NSize view = m_host->viewSize();
    bool inside = point.x >= 0 && point.y >= 0 && point.x < view.width && point.y < view.height;
    if (inside) {
        NIntPoint remote = m_renderer->viewToRemote(point.x, point.y);
        if (!m_isMouseIn)
            mouseEntered(point);
        if (!m_isFocused && m_isAutofocusEnabled && m_delegate != nullptr)
            m_delegate->requestFocus(remote.x, remote.y);
        if (m_isObserveMode)
            m_viewer->showObservingNotifiers();
    } else if (pressed) {
        return;
    }
    m_renderer->dispatchEvent(NGLMouseEvent::createButton(uint32_t(button), pressed, point.x, point.y));
}

void ZVViewerRendererViewCore::rendererMouseButton(int64_t x, int64_t y, int32_t button, bool pressed, bool)
{
    NLog(kTag, nullptr, kNLogDebug, "CALLBACK: %d button %s (%d, %d).", button, pressed ? "pressed" : "released",
        int32_t(x), int32_t(y));
    hideRendererCursor();
    requestFocus({ x, y });
    if (button < 1 || button > 5)
        return;
    if (button == 1 && pressed) {
        m_currentMouseButtonsState |= kButtonBits[1];
        // The first click into an unfocused view still reaches the session.
        if (m_delegate != nullptr)
            m_delegate->sendPointerEvent(
                m_currentMouseButtonsState, x, y, m_isFocused ? 0 : ZVViewerConnectionDelegate::kPointerForce);
        return;
    }
    if (button == 1)
        hideRendererCursor();
    if (pressed)
        m_currentMouseButtonsState |= kButtonBits[button];
    else
        m_currentMouseButtonsState &= uint8_t(~kButtonBits[button]);
    if (m_delegate != nullptr)
        m_delegate->sendPointerEvent(m_currentMouseButtonsState, x, y, 0);
}

// ---- Images and scale

NSmartPtr<NBitmap> ZVViewerRendererViewCore::bitmapNamed(const char* name) const
{
    return m_images->bitmapNamed(NString::stringWithUTF8String(name), m_isHiDPI);
}

void ZVViewerRendererViewCore::updateBitmapsWithCurrentBSScale()
{
    m_isHiDPI = ZVViewerImages::usesHiDPI(m_host->backingScale());
    NLog(kTag, nullptr, kNLogDebug, "updating bitmaps, use %s bitmaps now.", m_isHiDPI ? "HIDPI" : "normal");
    updateRendererBackground();
    if (m_renderer == nullptr)
        return;
    m_renderer->setScrollBarImages(bitmapNamed("scroller"));
    m_renderer->setShadowBitmap(bitmapNamed("shadow"));
    m_renderer->setReconnectImage(bitmapNamed("spinner"));
    m_renderer->setConnectionInfoImages(bitmapNamed("panel_bg"), bitmapNamed("panel_copy_to_cb_normal"),
        bitmapNamed("panel_copy_to_cb_hovered"), bitmapNamed("panel_copy_to_cb_pushed"));
    m_renderer->setRecordingImage(bitmapNamed("RecIndicator"));
}

void ZVViewerRendererViewCore::updateRendererBackground()
{
    if (m_renderer == nullptr)
        return;
    if (m_isBlackBackground)
        m_renderer->setBackgroundColor(NColor::blackColor());
    else
        m_renderer->setBackgroundPattern(bitmapNamed("background"));
}

void ZVViewerRendererViewCore::viewDidChangeBackingProperties()
{
    NLog(kTag, nullptr, kNLogDebug, "backing store changed, new scale: %.3f.", m_host->backingScale());
    updateBitmapsWithCurrentBSScale();
    updateRendererFrame();
}

void ZVViewerRendererViewCore::rendererScaleChangedCallback(double scale)
{
    // Zoom changes come from the render side too: the view hears of them later, on the main thread.
    NSmartPtr<ZVViewerRendererViewCore> self(this);
    m_host->postToMainThread([self, scale] {
        if (!self->m_cleanedUp)
            self->rendererScaleChanged(scale);
    });
}

void ZVViewerRendererViewCore::rendererScaleChanged(double scale)
{
    if (m_renderer == nullptr)
        return;
    NLog(kTag, nullptr, kNLogDebug, "CALLBACK: scale changed to: %f.", scale);
    NSmartPtr<NArray> layers = m_renderer->layers();
    for (uint64_t i = 0; layers != nullptr && i < layers->count(); ++i) {
        auto* layer = queryInterfaceAs<ZVPLayer>(layers->objectAtIndex(i));
        if (layer == nullptr || m_delegate == nullptr)
            continue;
        int32_t windowId = 0;
        {
            NRecursiveLock lock(layer->mutex());
            windowId = layer->windowId();
        }
        m_delegate->rendererScaleChanged(windowId, float(scale));
    }
    updateToolbarZoomControlStates();
}

void ZVViewerRendererViewCore::rendererConnectionInfoCopyPushed()
{
    NLog(kTag, nullptr, kNLogDebug, "CALLBACK: ConnectionInfo copy button pressed.");
    m_viewer->copyConnectionInfo();
}

bool ZVViewerRendererViewCore::hasLayers()
{
    if (m_renderer == nullptr)
        return false;
    NSmartPtr<NArray> layers = m_renderer->layers();
    return layers != nullptr && layers->count() > 0;
}

NIntRect ZVViewerRendererViewCore::logicalRect()
{
    return m_renderer != nullptr ? m_renderer->desktopRect() : NIntRect {};
}

// ---- Pass-through operations

void ZVViewerRendererViewCore::showConnectionInfoPanel(
    NBitmap* icon, NString* title, NString* subtitle, NString* details)
{
    if (m_renderer != nullptr)
        m_renderer->showConnectionInfo(icon, title, subtitle, details);
}

void ZVViewerRendererViewCore::hideConnectionInfoPanel()
{
    if (m_renderer != nullptr)
        m_renderer->hideConnectionInfo();
}

void ZVViewerRendererViewCore::setReconnectString(NString* text)
{
    if (m_renderer != nullptr)
        m_renderer->showReconnectScreen(text, true);
}

void ZVViewerRendererViewCore::showDisplaySleepDimmer()
{
    if (m_renderer == nullptr)
        return;
    m_renderer->setDisplaySleepImage(bitmapNamed("notifier_display_sleep"));
    m_renderer->showReconnectScreen(NSTR(""), false);
}

void ZVViewerRendererViewCore::hideDisplaySleepDimmer()
{
    if (m_renderer != nullptr)
        m_renderer->showReconnectScreen(nullptr, false);
}

void ZVViewerRendererViewCore::setRecordingActive(bool active)
{
    if (m_renderer != nullptr)
        m_renderer->setRecordingActive(active);
}

NSmartPtr<NBitmap> ZVViewerRendererViewCore::captureScreenshot(const NIntSize& size)
{
    return m_renderer != nullptr ? m_renderer->captureScreenshot(size.width, size.height) : nullptr;
}

// ---- Pointer input beyond moves and buttons

bool ZVViewerRendererViewCore::isInside(const NPoint& point)
{
    NSize view = m_host->viewSize();
    return point.x >= 0 && point.y >= 0 && point.x < view.width && point.y < view.height;
}

void ZVViewerRendererViewCore::mouseMoveCommon(const NPoint& point)
{
    if (!m_isMouseIn)
        mouseEntered(point);
}

bool ZVViewerRendererViewCore::mouseDragged(const NPoint& point)
{
    if (!m_isOpenGLProcessingEnabled || m_renderer == nullptr)
        return true;
    if (isInside(point)) {
        m_dragWasInView = true;
        mouseMoveCommon(point);
        m_renderer->dispatchEvent(NGLMouseEvent::createMove(point.x, point.y));
        return true;
    }
    // The first drag event outside the view is swallowed.
    if (m_dragWasInView) {
        m_dragWasInView = false;
        return true;
    }
    return false;
}

void ZVViewerRendererViewCore::scrollWheel(const NPoint& point, bool hasPreciseDeltas, double dx, double dy)
{
    if (!m_isOpenGLProcessingEnabled || m_renderer == nullptr || !isInside(point))
        return;
    NIntPoint r = m_renderer->viewToRemote(point.x, point.y);
    auto fx = float(dx), fy = float(dy);
    if (!hasPreciseDeltas) {
        fx *= 10.0f;
        fy *= 10.0f;
    }
    if (fx == 0 && fy == 0)
        return;
    if (m_delegate != nullptr)
        m_delegate->scrollWheel(uint16_t(r.x), uint16_t(r.y), hasPreciseDeltas, fx, fy);
}

void ZVViewerRendererViewCore::magnifyGesture(const NPoint& point, int32_t phase, double magnification)
{
    if (!m_isOpenGLProcessingEnabled || m_renderer == nullptr || !isInside(point) || m_delegate == nullptr
        || !m_isMagnifyGestureGoesToServer)
        return;
    NIntPoint r = m_renderer->viewToRemote(point.x, point.y);
    auto x = uint16_t(r.x), y = uint16_t(r.y);
    if (phase == kGesturePhaseBegan)
        m_delegate->gestureBegan(kGestureMagnify, x, y);
    else if (phase == kGesturePhaseEnded || phase == kGesturePhaseCancelled)
        m_delegate->gestureEnded(kGestureMagnify, x, y);
    else
        m_delegate->magnifyGesture(x, y, float(magnification));
}

void ZVViewerRendererViewCore::rotateGesture(const NPoint& point, int32_t phase, double rotation)
{
    if (!m_isOpenGLProcessingEnabled || m_renderer == nullptr || !isInside(point) || m_delegate == nullptr)
        return;
    NIntPoint r = m_renderer->viewToRemote(point.x, point.y);
    auto x = uint16_t(r.x), y = uint16_t(r.y);
    if (phase == kGesturePhaseBegan)
        m_delegate->gestureBegan(kGestureRotate, x, y);
    else if (phase == kGesturePhaseEnded || phase == kGesturePhaseCancelled)
        m_delegate->gestureEnded(kGestureRotate, x, y);
    else
        m_delegate->rotateGesture(x, y, float(rotation));
}

void ZVViewerRendererViewCore::smartMagnifyGesture(const NPoint& point)
{
    if (!m_isOpenGLProcessingEnabled || m_renderer == nullptr || !isInside(point) || m_delegate == nullptr)
        return;
    NIntPoint r = m_renderer->viewToRemote(point.x, point.y);
    m_delegate->smartMagnifyGesture(uint16_t(r.x), uint16_t(r.y));
}

void ZVViewerRendererViewCore::quickLookGesture(const NPoint& point)
{
    if (!m_isOpenGLProcessingEnabled || m_renderer == nullptr || !isInside(point) || m_delegate == nullptr)
        return;
    NIntPoint r = m_renderer->viewToRemote(point.x, point.y);
    m_delegate->quickLookGesture(uint16_t(r.x), uint16_t(r.y));
}

void ZVViewerRendererViewCore::swipeGesture(const NPoint& point, ZVSwipeRecord record)
{
    if (!m_isOpenGLProcessingEnabled || m_renderer == nullptr || !isInside(point) || m_delegate == nullptr)
        return;
    NIntPoint r = m_renderer->viewToRemote(point.x, point.y);
    record.x = uint16_t(r.x);
    record.y = uint16_t(r.y);
    m_delegate->swipeGesture(record);
}

// ---- Keys and text
// Nothing here logs a keystroke: the log would show the shape of typed passwords.

void ZVViewerRendererViewCore::keyUp(uint32_t keysym)
{
    if (m_delegate != nullptr)
        m_delegate->sendKeysym(keysym, 0, 0, false);
}

void ZVViewerRendererViewCore::sendBackSpace()
{
    if (m_delegate == nullptr)
        return;
    if (isPlayerMode()) {
        m_viewer->performAction("restart");
        return;
    }
    m_delegate->sendKeysym(kKeysymBackSpace, 0, 0, true);
    m_delegate->sendKeysym(kKeysymBackSpace, 0, 0, false);
}

std::string ZVViewerRendererViewCore::textDidChange(const std::string& text)
{
    std::u32string previous = decodeUTF8(m_previousText), current = decodeUTF8(text);
    size_t common = 0;
    size_t shorter = std::min(previous.size(), current.size());
    while (common < shorter && previous[common] == current[common])
        ++common;
    for (size_t i = common; i < previous.size(); ++i)
        sendBackSpace();
    std::u32string added = current.substr(common);
    if (!added.empty() && m_delegate != nullptr) {
        if (added == U" ") {
            if (isPlayerMode())
                m_viewer->performAction("playPauseToggle");
            else
                m_delegate->sendKeysym(kKeysymSpace, 0, 0, true);
        } else {
            m_delegate->sendUnicodeString(NString::stringWithStdString(encodeUTF8(added)));
        }
    }
    // The field keeps a space so that deleting its last character is seen.
    std::string kept = text.empty()    ? std::string(" ")
        : current.size() > kFieldLimit ? encodeUTF8(current.substr(current.size() - kFieldTail))
                                       : text;
    m_previousText = kept;
    m_viewer->setLastString(kept);
    showCombiningStringNotifier(nullptr);
    return kept;
}

bool ZVViewerRendererViewCore::doCommandBySelector(const std::string& command)
{
    if (m_delegate == nullptr)
        return true;
    if (command == "moveBackward:" || command == "moveForward:")
        return true;
    for (const EditingCommand& entry : kEditingCommands) {
        if (command != entry.command)
            continue;
        if (isPlayerMode() && entry.playerAction != nullptr)
            m_viewer->performAction(entry.playerAction);
        else
            m_delegate->sendKeysym(entry.keysym, 0, 0, true);
        return true;
    }
    return false;
}

// ---- Tablet

bool ZVViewerRendererViewCore::tabletPointEvent(const NPoint& point, const NTabletPointEvent& record)
{
    if (!isInside(point) || m_renderer == nullptr || m_delegate == nullptr || !m_delegate->takesTabletInput())
        return false;
    auto event = NGLTabletPointEvent::create(record);
    event->setLocation(point);
    m_renderer->dispatchEvent(event);
    return true;
}

bool ZVViewerRendererViewCore::tabletProximityEvent(const NPoint& point, NTabletProximityEvent record)
{
    if (!isInside(point) || m_renderer == nullptr)
        return false;
    NIntPoint r = m_renderer->viewToRemote(point.x, point.y);
    record.location = { double(r.x), double(r.y) };
    if (m_delegate != nullptr)
        m_delegate->tabletProximity(record);
    m_wasTabletProximityEventSent = true;
    return true;
}

void ZVViewerRendererViewCore::rendererTabletPointProcessed(NGLTabletEvent* event)
{
    auto* point = queryInterfaceAs<NGLTabletPointEvent>(event);
    if (point == nullptr)
        return;
    // A pen that entered proximity outside the view: its entry goes first.
    NTabletProximityEvent proximity;
    if (!m_wasTabletProximityEventSent && m_tabletRecords != nullptr
        && m_tabletRecords->lastProximityEvent(proximity)) {
        if (m_delegate != nullptr)
            m_delegate->tabletProximity(proximity);
        m_wasTabletProximityEventSent = true;
    }
    NTabletPointEvent record = point->record;
    record.location = point->location();
    if (m_delegate != nullptr)
        m_delegate->tabletPoint(record);
    hideRendererCursor();
    requestFocus({ int64_t(record.location.x), int64_t(record.location.y) });
}

std::string ZVViewerRendererViewCore::tabletInfoString()
{
    NTabletProximityEvent proximity;
    NTabletPointEvent point;
    if (!m_wasTabletProximityEventSent || m_tabletRecords == nullptr || !m_tabletRecords->lastProximityEvent(proximity)
        || !proximity.enteringProximity)
        return {};
    m_tabletRecords->lastPointEvent(point);
    char text[128];
    std::snprintf(text, sizeof text, "%d B %d P %.3f, T %.3f %.3f", int32_t(proximity.pointerType),
        int32_t(point.buttons), point.pressure, point.tiltX, point.tiltY);
    return text;
}

// ---- Notices

namespace {

NSmartPtr<NMutableDictionary> messageStyle(NBitmap* background)
{
    auto style = NMutableDictionary::dictionary();
    set(style, "background", background);
    set(style, "position", number(4));
    set(style, "textColor", NColor::colorWithRGBA(255, 255, 255, 255));
    setPaddings(style, 10, 10, 20, 20);
    return style;
}

NSmartPtr<NMutableDictionary> iconStyle(NBitmap* background)
{
    auto style = NMutableDictionary::dictionary();
    set(style, "background", background);
    set(style, "position", number(0));
    setPaddings(style, 20, 20, 20, 20);
    return style;
}

} // namespace

void ZVViewerRendererViewCore::showClipboardSendingNotifier()
{
    if (!m_isClipboardNotifierEnabled || !m_isOpenGLProcessingEnabled || m_renderer == nullptr)
        return;
    NLog(kTag, nullptr, kNLogDebug, "show ClipboardSending notifier.");
    m_renderer->showMessage(NLocalizedString("Sending clipboard...", kNotifierComment),
        messageStyle(bitmapNamed("tooltip_bg")), 0, 1.0f, 0.5f);
}

void ZVViewerRendererViewCore::showClipboardSendErrorNotifier()
{
    if (!m_isClipboardNotifierEnabled || !m_isOpenGLProcessingEnabled || m_renderer == nullptr)
        return;
    NLog(kTag, nullptr, kNLogDebug, "show ClipboardSendError notifier.");
    m_renderer->showMessage(NLocalizedString("Error while sending clipboard", kNotifierComment),
        messageStyle(bitmapNamed("tooltip_bg")), 0, 2.0f, 0.5f);
}

void ZVViewerRendererViewCore::showClipboardSentNotifier()
{
    if (!m_isClipboardNotifierEnabled || !m_isOpenGLProcessingEnabled || m_renderer == nullptr)
        return;
    NLog(kTag, nullptr, kNLogDebug, "show ClipboardSent notifier.");
    m_renderer->showMessage(
        NLocalizedString("Clipboard sent", kNotifierComment), messageStyle(bitmapNamed("tooltip_bg")), 0, 1.0f, 0.5f);
}

void ZVViewerRendererViewCore::showClipboardReceivingNotifier()
{
    if (!m_isClipboardNotifierEnabled || !m_isOpenGLProcessingEnabled || m_renderer == nullptr)
        return;
    NLog(kTag, nullptr, kNLogDebug, "show ClipboardReceiving notifier.");
    m_renderer->showMessage(NLocalizedString("Receiving clipboard...", kNotifierComment),
        messageStyle(bitmapNamed("tooltip_bg")), 0, 1.0f, 0.5f);
}

void ZVViewerRendererViewCore::showClipboardReceivingErrorNotifier()
{
    if (m_renderer == nullptr)
        return;
    NLog(kTag, nullptr, kNLogDebug, "show ClipboardReceivingError notifier.");
    m_renderer->showMessage(NLocalizedString("Error while receiving clipboard", kNotifierComment),
        messageStyle(bitmapNamed("tooltip_bg")), 0, 2.0f, 0.5f);
}

void ZVViewerRendererViewCore::showClipboardReceivedNotifier()
{
    if (!m_isClipboardNotifierEnabled || !m_isOpenGLProcessingEnabled || m_renderer == nullptr)
        return;
    NLog(kTag, nullptr, kNLogDebug, "show ClipboardReceived notifier.");
    m_renderer->showMessage(NLocalizedString("Clipboard received", kNotifierComment),
        messageStyle(bitmapNamed("tooltip_bg")), 0, 1.0f, 0.5f);
}

void ZVViewerRendererViewCore::showObservingNotifier(bool inject)
{
    if (!m_isOpenGLProcessingEnabled || m_renderer == nullptr)
        return;
    NLog(kTag, nullptr, kNLogDebug, "show Observing notifier, inject: %d.", inject ? 1 : 0);
    m_renderer->showNotifier(
        bitmapNamed("notifier_observe"), NSTR(""), iconStyle(bitmapNamed("tooltip_bg")), 0, 1.5f, 0.5f);
    if (inject)
        return;
    std::string message = utf8Of(NLocalizedString("You cannot control this workload, because you must grant "
                                                  "Accessibility system permission to the Vantoria Agent. <a "
                                                  "href='%N'>Learn more</a>",
        "[Common] Renderer View - Notifier"));
    std::string address;
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    if (settings != nullptr)
        address = utf8Of(NAppSettings::stringForKey(settings, NSTR("viewer.permissionHelpURL")));
    // The address goes into markup: only a plain web address, else the message shows no link.
    bool linkable = isOpenableLink(address) && address.find_first_of("'\"<>& ") == std::string::npos;
    size_t anchor = message.find("<a ");
    if (!linkable && anchor != std::string::npos) {
        size_t end = message.find("</a>", anchor);
        message.erase(anchor, end == std::string::npos ? std::string::npos : end + 4 - anchor);
        while (!message.empty() && message.back() == ' ')
            message.pop_back();
    } else if (size_t at = message.find("%N"); at != std::string::npos) {
        message.replace(at, 2, address);
    }
    m_renderer->showMessage(
        NString::stringWithStdString(message), messageStyle(bitmapNamed("tooltip_bg")), 0, 1.5f, 0.5f, true);
}

void ZVViewerRendererViewCore::showLockStateChangedNotifier(bool locked)
{
    if (!m_isOpenGLProcessingEnabled || m_renderer == nullptr)
        return;
    NLog(kTag, nullptr, kNLogDebug, "show LockStateChanged notifier.");
    m_renderer->showNotifier(bitmapNamed(locked ? "notifier_lock" : "notifier_unlock"), NSTR(""),
        iconStyle(bitmapNamed("tooltip_bg")), 0, 1.5f, 0.5f);
}

void ZVViewerRendererViewCore::showCombiningStringNotifier(NString* text)
{
    if (m_renderer == nullptr)
        return;
    if (text == nullptr || text->length() == 0) {
        m_renderer->hideCombiningString();
        return;
    }
    auto style = NMutableDictionary::dictionary();
    set(style, "background", bitmapNamed("combining_tooltip_bg"));
    set(style, "position", number(5));
    set(style, "textColor", NColor::colorWithRGBA(255, 255, 255, 255));
    setPaddings(style, 10, 10, 10, 10);
    set(style, "marginBottom", number(50));
    m_renderer->showCombiningString(text, style);
}

void ZVViewerRendererViewCore::showMappedShortcutNotifier(NString* text)
{
    if (m_renderer == nullptr)
        return;
    auto style = NMutableDictionary::dictionary();
    set(style, "background", bitmapNamed("shortcut_tooltip_bg"));
    set(style, "position", number(6));
    set(style, "textColor", NColor::colorWithRGBA(0x22, 0x22, 0x22, 0xFF));
    setPaddings(style, 10, 10, 20, 20);
    m_renderer->showMessage(text, style, 0, 1.0f, 0.3f);
}

// ---- Drop into the remote screen

bool ZVViewerRendererViewCore::draggingEntered(
    const std::vector<std::string>& files, const std::vector<ZVDropItem>& items)
{
    NLog(kTag, nullptr, kNLogDebug, "DROP IN: enter.");
    ZVViewerAppleFeatures* features = m_delegate != nullptr ? m_delegate->appleFeatures() : nullptr;
    if (m_isObserveMode || features == nullptr)
        return false;
    if (!files.empty())
        NLog(kTag, nullptr, kNLogDebug, "DROP IN: have files in pasteboard.");
    features->clearDropClipboard();
    if (!files.empty())
        features->setDropFiles(files);
    else
        features->setDropItems(items);
    int32_t result = features->startDrop();
    if (result != 0) {
        NLog(kTag, nullptr, kNLogDebug, "DROP IN: startDrop returns %d.", result);
        return false;
    }
    NLog(kTag, nullptr, kNLogDebug, "DROP IN: started.");
    m_isDNDActive = true;
    return true;
}

bool ZVViewerRendererViewCore::draggingUpdated(const NPoint& point)
{
    if (!m_isDNDActive || m_isObserveMode || m_renderer == nullptr)
        return false;
    NIntPoint r = m_renderer->viewToRemote(point.x, point.y);
    // The drag moves on the remote side with the left button held.
    if (m_delegate != nullptr)
        m_delegate->sendPointerEvent(0x01, r.x, r.y, ZVViewerConnectionDelegate::kPointerForce);
    setRendererCursorPosition(r);
    return true;
}

bool ZVViewerRendererViewCore::performDragOperation(const NPoint& point)
{
    NLog(kTag, nullptr, kNLogDebug, "DROP IN: perform.");
    m_isDNDActive = false;
    // Entered where the drop is: an entry at the corner would move the remote pointer away from the drop.
    mouseEntered(point);
    if (m_delegate != nullptr) {
        NIntPoint last = m_delegate->lastPointerPosition();
        m_delegate->sendPointerEvent(0, last.x, last.y, ZVViewerConnectionDelegate::kPointerForce);
    }
    return true;
}

void ZVViewerRendererViewCore::draggingExited()
{
    NLog(kTag, nullptr, kNLogDebug, "DROP IN: exit.");
    if (!m_isDNDActive || m_isObserveMode)
        return;
    if (m_delegate != nullptr) {
        if (ZVViewerAppleFeatures* features = m_delegate->appleFeatures())
            features->cancelDrop();
        NIntPoint last = m_delegate->lastPointerPosition();
        m_delegate->sendPointerEvent(0, last.x, last.y, ZVViewerConnectionDelegate::kPointerForce);
    }
    m_isDNDActive = false;
}

void ZVViewerRendererViewCore::draggingSessionEnded()
{
    NLog(kTag, nullptr, kNLogDebug, "DRAG OUT: Cocoa dragging session ended.");
    m_isDNDActive = false;
    if (m_delegate != nullptr) {
        NIntPoint last = m_delegate->lastPointerPosition();
        m_delegate->sendPointerEvent(0, last.x, last.y, ZVViewerConnectionDelegate::kPointerForce);
    }
}
