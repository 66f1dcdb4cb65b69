#include "viewer/ZVGLViewRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "CvShared/core/NLogger.h"
#include "ngl/NGLEvent.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLPlatformObject.h"
#include "ngl/NGLRenderersHolder.h"
#include "ngl/NGLSpriteVariants.h"
#include "ngl/NGLStateManager.h"
#include "ngl/widgets/NGLControl.h"
#include "ngl/widgets/NGLGestureRecognizers.h"
#include "viewer/ZVGLAlert.h"
#include "viewer/ZVGLBackgroundPattern.h"
#include "viewer/ZVGLConnectionInfoPanel.h"
#include "viewer/ZVGLCursor.h"
#include "viewer/ZVGLDimmer.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/ZVGLLayerHolder.h"
#include "viewer/ZVGLNotifier.h"
#include "viewer/ZVGLPanel.h"
#include "viewer/ZVGLTiledSprite.h"
#include "viewer/ZVGLToolbar.h"

namespace {

const char* const kTag = "GLRenderer";

constexpr uint32_t kLayoutContent = 0x1;
constexpr uint32_t kLayoutReconnect = 0x2;
constexpr uint32_t kLayoutImageNotifier = 0x4;
constexpr uint32_t kLayoutInfoPanel = 0x8;
constexpr uint32_t kLayoutMessageNotifier = 0x10;
constexpr uint32_t kLayoutCombiningNotifier = 0x20;
constexpr uint32_t kLayoutAlert = 0x200;
constexpr uint32_t kLayoutCursor = 0x40;
constexpr uint32_t kLayoutRecording = 0x80;
constexpr uint32_t kLayoutStatusButton = 0x100;
constexpr uint32_t kLayoutFocus = 0x800;
constexpr uint32_t kLayoutResetZoom = 0x4000;
constexpr uint32_t kLayoutDesktop = 0x43FF;

} // namespace

ZVGLViewRenderer::ZVGLViewRenderer() = default;

ZVGLViewRenderer::~ZVGLViewRenderer()
{
    NLog(kTag, this, kNLogDebug, "dtor.");
    cleanup();
}

void ZVGLViewRenderer::attach(NGLContext* context)
{
    NRecursiveLock lock(m_mutex);
    if (m_cleanedUp || context == nullptr || m_manager != nullptr)
        return;
    m_context = context;
    m_manager = NGLRenderManager::create(context);
    m_manager->m_rootCallbacks.add(this, &ZVGLViewRenderer::onFrameSetup);
    m_manager->m_mouseCaptureReleasedCallbacks.add(this, &ZVGLViewRenderer::onHoverEnded);
    m_manager->m_mouseOverChangedCallbacks.add(this, &ZVGLViewRenderer::onFocusChanged);
    m_manager->m_mouseOverChangedCallbacks.add(this, &ZVGLViewRenderer::onPointerOverChanged);
    if (NGLNotifierRenderer* top = m_manager->notifierRenderer())
        top->setOffscreen(false);
    m_background = nMake<NGLRenderTree>();
    m_background->initWithRenderManager(m_manager);
    m_background->setClearColor(NColor::colorWithRGBA(0, 0, 0, 255));
    // Under a remote screen that covers the whole view the background would be drawn only to be drawn over.
    m_background->setSkippedWhen([this] {
        return m_holder != nullptr && m_scroll != nullptr && m_holder->drawsOneOpaqueLayerNow()
            && m_scroll->contentCoversFrameNow();
    });
    m_manager->addRenderTree(m_background);
    m_scroll = nMake<ZVGLScrollRenderer>();
    m_scroll->initWithRenderManager(m_manager);
    m_scroll->setClearMask(0);
    m_scroll->setDelegate(this);
    m_manager->addRenderTree(m_scroll);
    // One finger pans the remote screen, in scale mode 0 only.
    m_panRecognizer = nMake<NGLPanRecognizer>();
    m_panRecognizer->initWithRenderManager(m_manager);
    m_panRecognizer->minimumTouches = 1;
    m_panRecognizer->maximumTouches = 1;
    m_scroll->addGestureRecognizer(m_panRecognizer);
    m_overlay = nMake<NGLRenderTree>();
    m_overlay->initWithRenderManager(m_manager);
    m_overlay->setClearMask(0);
    m_manager->addRenderTree(m_overlay);
    m_holder = ZVGLLayerHolder::create(m_manager);
    m_holder->setDesktopRect(m_pendingDesktop);
    m_scroll->addChild(m_holder);
    m_cursor = ZVGLCursor::create(m_manager);
    m_cursor->setVisible(false);
    m_scroll->addChild(m_cursor);
    for (auto& sprite : m_hoverSprites) {
        sprite = nMake<NGLAnimatedSprite>();
        sprite->initWithRenderManager(m_manager);
        sprite->setVisible(false);
        m_overlay->addChild(sprite);
    }
    // The layers and desktop given before there was a surface go into the new scene.
    for (auto& layer : m_pendingLayers)
        m_holder->addLayer(layer);
    m_pendingLayers.clear();
    createNotifiers();
    m_scroll->markLayoutChanged(kLayoutDesktop);
}

void ZVGLViewRenderer::cleanup()
{
    if (m_cleanedUp)
        return;
    NLog(kTag, this, kNLogDebug, "cleanup");
    NRecursiveLock lock(m_mutex);
    m_cleanedUp = true;
    m_pendingLayers.clear();
    if (m_scroll != nullptr) {
        m_scroll->setDelegate(nullptr);
        if (m_manager != nullptr) {
            NRecursiveLock sceneLock(m_manager->mutex());
            m_scroll->removeGestureRecognizer(m_panRecognizer);
        }
    }
    m_panRecognizer = nullptr;
    if (m_alert != nullptr)
        m_alert->m_answerHandlers.removeTarget(this);
    m_scroll = nullptr;
    m_pattern = nullptr;
    m_images = {};
    if (m_infoPanel != nullptr)
        m_infoPanel->m_copyButton->m_clickHandlers.removeTarget(this);
    m_infoPanel = nullptr;
    m_reconnect = nullptr;
    m_displaySleepImage = nullptr;
    m_background = nullptr;
    m_overlay = nullptr;
    m_cursor = nullptr;
    m_holder = nullptr;
    m_alert = nullptr;
    m_panel = nullptr;
    if (m_messageNotifier != nullptr) {
        m_messageNotifier->m_linkHoveredHandlers.removeTarget(this);
        m_messageNotifier->m_linkClickedHandlers.removeTarget(this);
    }
    m_imageNotifier = nullptr;
    m_messageNotifier = nullptr;
    m_combiningNotifier = nullptr;
    if (m_toolbar != nullptr)
        m_toolbar->m_visibilityChangedHandlers.removeTarget(this);
    m_toolbar = nullptr;
    m_recording = nullptr;
    m_statusButton = nullptr;
    for (auto& sprite : m_hoverSprites)
        sprite = nullptr;
    if (m_manager != nullptr) {
        m_manager->m_rootCallbacks.removeTarget(this);
        m_manager->m_mouseCaptureReleasedCallbacks.removeTarget(this);
        m_manager->m_mouseOverChangedCallbacks.removeTarget(this);
        m_manager->shutdown();
    }
    m_manager = nullptr;
    m_context = nullptr;
}

int32_t ZVGLViewRenderer::renderFrame()
{
    if (m_manager == nullptr || m_manager->stateManager() == nullptr)
        return 0;
    if (m_holder->needsRender())
        m_manager->setNeedsRender();
    restoreFrameState();
    bool drew = m_manager->frame();
    if (m_continuous) {
        m_manager->setNeedsRender();
        return 1;
    }
    return drew ? 1 : 0;
}

bool ZVGLViewRenderer::frameWouldBeIdle()
{
    if (m_manager == nullptr || m_manager->stateManager() == nullptr)
        return true;
    if (m_continuous || m_holder->needsRender())
        return false;
    return m_manager->frameWouldBeIdle();
}

void ZVGLViewRenderer::setContinuousRendering(bool on)
{
    m_continuous = on;
    if (on && m_manager != nullptr)
        m_manager->wake();
}

// Render side, when the renderers holder's set-up property is applied: the frame that follows draws with a state
// cache that knows nothing, the content frame applied after it sets the viewport.
void ZVGLViewRenderer::onFrameSetup()
{
    NGLStateManager* sm = m_manager != nullptr ? m_manager->stateManager() : nullptr;
    if (sm == nullptr)
        return;
    sm->resetState();
    sm->setDepthTest(false);
    sm->setBlendMode(NGLStateManager::kBlendPremultiplied);
}

// A host that shares the context forgets the engine's cached state before it draws (the Qt widget does so every
// frame, as Qt changes the context behind the engine): the viewport of the content frame and the blending come
// back then. With the cache intact this makes no OpenGL call.
void ZVGLViewRenderer::restoreFrameState()
{
    NGLStateManager* sm = m_manager->stateManager();
    NGLNotifierRenderer* top = m_manager->notifierRenderer();
    if (top == nullptr)
        return;
    NRect content = top->contentFrame();
    int32_t want[4] = { int32_t(content.x), int32_t(content.y), int32_t(content.width), int32_t(content.height) };
    int32_t have[4] = {};
    sm->getViewport(&have[0], &have[1], &have[2], &have[3]);
    if (want[2] < 1 || want[3] < 1 || std::equal(want, want + 4, have))
        return;
    sm->setDepthTest(false);
    sm->setBlendMode(NGLStateManager::kBlendPremultiplied);
    sm->setViewport(want[0], want[1], want[2], want[3]);
}

NRect ZVGLViewRenderer::scaledFrame(const NRect& frame, float scale)
{
    const double s = scale;
    return { frame.x * s, frame.y * s, frame.width * s, frame.height * s };
}

void ZVGLViewRenderer::requestFrameSetup()
{
    m_manager->requestPropertyChange(m_manager->rootHolder(), nullptr, NGLRenderersHolder::kRootCallbacksKey);
}

void ZVGLViewRenderer::applyContentScale(float contentScale, float imageScale, float textScale, bool scalesImages)
{
    requestFrameSetup();
    if (m_scroll != nullptr && contentScale != m_contentScale)
        m_scroll->setZoomChanged(true);
    m_contentScale = contentScale;
    m_manager->setContentScale(contentScale);
    if (scalesImages) {
        m_manager->setImageScale(imageScale);
        m_manager->setTextScale(textScale);
    }
}

void ZVGLViewRenderer::setViewFrame(
    double x, double y, double width, double height, float contentScale, float imageScale, float textScale)
{
    if (m_manager == nullptr)
        return;
    applyContentScale(contentScale, imageScale, textScale, true);
    m_viewFrame = { x, y, width, height };
    if (NGLNotifierRenderer* top = m_manager->notifierRenderer()) {
        top->setContentFrame(scaledFrame(m_viewFrame, contentScale));
        NGLNotifierRenderer::setViewFrame(top, m_viewFrame);
        top->setFrame(&m_viewFrame);
        top->setProjectionRect(m_viewFrame);
    }
    if (m_overlay != nullptr)
        m_overlay->setFrame(&m_viewFrame);
    if (m_background != nullptr)
        m_background->setProjectionRect(m_viewFrame);
    if (m_scroll != nullptr)
        m_scroll->setProjectionRect(m_viewFrame);
    layoutForViewFrame(m_viewFrame);
}

void ZVGLViewRenderer::setContentScale(float scale)
{
    if (m_manager == nullptr)
        return;
    applyContentScale(scale, 1, 1, false);
    if (NGLNotifierRenderer* top = m_manager->notifierRenderer())
        top->setContentFrame(scaledFrame(currentNotifierViewFrame(), scale));
}

NRect ZVGLViewRenderer::currentNotifierViewFrame()
{
    NGLNotifierRenderer* top = m_manager != nullptr ? m_manager->notifierRenderer() : nullptr;
    if (top == nullptr)
        return {};
    NSmartPtr<NGLRectValue> value = m_manager->currentRectValue(top, NGLNotifierRenderer::kViewFrameKey);
    return value != nullptr ? value->value() : NRect {};
}

void ZVGLViewRenderer::refreshNotifierFrame()
{
    if (m_manager == nullptr)
        return;
    requestFrameSetup();
    NGLNotifierRenderer* top = m_manager->notifierRenderer();
    if (top == nullptr)
        return;
    NSmartPtr<NGLRectValue> value = m_manager->currentRectValue(top, NGLNotifierRenderer::kContentFrameKey);
    top->setContentFrame(value != nullptr ? value->value() : NRect {});
}

void ZVGLViewRenderer::relayout()
{
    layoutForViewFrame(m_viewFrame);
}

void ZVGLViewRenderer::layoutForViewFrame(const NRect& rect)
{
    if (m_scroll == nullptr)
        return;
    if (m_toolbar != nullptr)
        m_toolbar->layoutInRect(rect);
    if (m_panel != nullptr) {
        NGLLayoutMetrics hint = m_panel->measure();
        NRect frame = panelFrame(rect, hint.width, hint.height);
        m_panel->setFrame(&frame);
        m_panel->updateVisibility();
    }
    m_background->setFrame(&rect);
    if (m_pattern != nullptr) {
        NRect local { 0, 0, rect.width, rect.height };
        m_pattern->setFrame(&local);
    }
    m_scroll->markLayoutChanged(kZVGLLayoutGeometry);
    m_scroll->setFrame(&rect);
}

// ---- MZVPRenderer

int32_t ZVGLViewRenderer::contextStatus()
{
    return m_manager != nullptr && m_manager->stateManager() != nullptr ? 0 : -1;
}

NSmartPtr<NObject> ZVGLViewRenderer::context()
{
    return m_context.get();
}

// Until a surface comes the layers and the desktop wait here; after cleanup nothing happens.
void ZVGLViewRenderer::addLayer(NObject* layer)
{
    auto* glLayer = queryInterfaceAs<ZVGLLayer>(layer);
    NRecursiveLock lock(m_mutex);
    if (m_cleanedUp || glLayer == nullptr)
        return;
    if (m_holder == nullptr) {
        if (std::find(m_pendingLayers.begin(), m_pendingLayers.end(), glLayer) == m_pendingLayers.end())
            m_pendingLayers.emplace_back(glLayer);
        return;
    }
    m_holder->addLayer(glLayer);
}

void ZVGLViewRenderer::removeLayer(NObject* layer)
{
    auto* glLayer = queryInterfaceAs<ZVGLLayer>(layer);
    NRecursiveLock lock(m_mutex);
    if (glLayer == nullptr)
        return;
    if (m_holder == nullptr) {
        std::erase_if(m_pendingLayers, [glLayer](const NSmartPtr<ZVGLLayer>& held) { return held.get() == glLayer; });
        return;
    }
    m_holder->removeLayer(glLayer);
}

void ZVGLViewRenderer::removeAllLayers()
{
    NRecursiveLock lock(m_mutex);
    m_pendingLayers.clear();
    if (m_holder != nullptr)
        m_holder->removeAllLayers();
}

NSmartPtr<NArray> ZVGLViewRenderer::layers()
{
    NRecursiveLock lock(m_mutex);
    if (m_holder != nullptr)
        return m_holder->layers();
    auto list = NMutableArray::array();
    for (auto& layer : m_pendingLayers)
        list->addObject(layer.get());
    return list;
}

NIntRect ZVGLViewRenderer::desktopRect() const
{
    NRecursiveLock lock(m_mutex);
    if (m_cleanedUp)
        return {};
    return m_holder != nullptr ? m_holder->desktopRect() : m_pendingDesktop;
}

void ZVGLViewRenderer::setDesktopRect(int64_t x, int64_t y, int64_t width, int64_t height)
{
    NRecursiveLock lock(m_mutex);
    if (m_cleanedUp)
        return;
    m_pendingDesktop = { x, y, width, height };
    if (m_holder == nullptr)
        return;
    m_holder->setDesktopRect(m_pendingDesktop);
    m_scroll->markLayoutChanged(kLayoutDesktop);
}

void ZVGLViewRenderer::refresh()
{
    if (m_manager != nullptr)
        m_manager->setNeedsRender();
}

void ZVGLViewRenderer::setTransparent(bool on)
{
    NRecursiveLock lock(m_mutex);
    if (m_holder == nullptr)
        return;
    if (on)
        setBackgroundColor(NColor::colorWithRGBA(0, 0, 0, 0));
    m_holder->setUseAlpha(on);
}

bool ZVGLViewRenderer::isContentReady()
{
    return m_holder != nullptr && m_holder->allLayersValid();
}

void ZVGLViewRenderer::setBackgroundColor(NColor* color)
{
    if (m_background == nullptr)
        return;
    m_background->setClearColor(color);
    if (m_pattern != nullptr)
        m_pattern->setVisible(false);
}

void ZVGLViewRenderer::setBackgroundPattern(NBitmap* pattern)
{
    if (m_background == nullptr)
        return;
    if (m_pattern == nullptr) {
        m_pattern = ZVGLBackgroundPattern::create(m_manager);
        NRect local { 0, 0, m_viewFrame.width, m_viewFrame.height };
        m_pattern->setFrame(&local);
        m_background->addChild(m_pattern);
    }
    m_pattern->setPattern(pattern);
    m_pattern->setVisible(pattern != nullptr);
    m_pattern->setNeedsDisplay();
}

void ZVGLViewRenderer::setConnectionInfoImages(NBitmap* background, NBitmap* normal, NBitmap* hovered, NBitmap* pushed)
{
    m_images.panelBackground = background;
    m_images.panelCopyNormal = normal;
    m_images.panelCopyHovered = hovered;
    m_images.panelCopyPushed = pushed;
    if (m_infoPanel == nullptr)
        return;
    m_infoPanel->setBackgroundBitmap(background);
    m_infoPanel->m_copyButton->setNormalImage(normal, false);
    m_infoPanel->m_copyButton->setHoveredImage(hovered, false);
    m_infoPanel->m_copyButton->setPushedImage(pushed, false);
}

// ---- Connection information and reconnect screen

ZVGLConnectionInfoPanel* ZVGLViewRenderer::infoPanel()
{
    if (m_infoPanel != nullptr || m_overlay == nullptr)
        return m_infoPanel.get();
    ZVGLConnectionInfoPanel::create(m_infoPanel, m_manager);
    m_infoPanel->m_copyButton->m_clickHandlers.add(this, &ZVGLViewRenderer::infoCopyClicked);
    m_overlay->addChild(m_infoPanel);
    setConnectionInfoImages(
        m_images.panelBackground, m_images.panelCopyNormal, m_images.panelCopyHovered, m_images.panelCopyPushed);
    if (m_copyTitle != nullptr)
        m_infoPanel->m_copyButton->setTooltip(m_copyTitle);
    return m_infoPanel.get();
}

void ZVGLViewRenderer::infoCopyClicked(NGLControl*)
{
    connectionInfoCopyListeners.fire();
}

void ZVGLViewRenderer::setConnectionInfoCopyTitle(NString* title)
{
    m_copyTitle = title;
    if (m_infoPanel != nullptr)
        m_infoPanel->m_copyButton->setTooltip(title);
}

void ZVGLViewRenderer::showConnectionInfo(NBitmap* icon, NString* title, NString* subtitle, NString* details)
{
    ZVGLConnectionInfoPanel* panel = infoPanel();
    if (panel == nullptr)
        return;
    panel->setIcon(icon);
    panel->setTitle(title);
    panel->setSubtitle(subtitle);
    panel->setDetails(details);
    panel->show(0.25f);
    m_scroll->markLayoutChanged(kLayoutInfoPanel);
}

void ZVGLViewRenderer::hideConnectionInfo()
{
    if (m_infoPanel != nullptr)
        m_infoPanel->hide(0.25f);
}

ZVGLReconnectScreen* ZVGLViewRenderer::reconnect()
{
    if (m_reconnect != nullptr || m_overlay == nullptr)
        return m_reconnect.get();
    ZVGLReconnectScreen::create(m_reconnect, m_manager);
    m_reconnect->setVisible(false);
    m_overlay->addChild(m_reconnect);
    if (m_images.reconnect != nullptr)
        m_reconnect->m_spinner->setBitmap(m_images.reconnect);
    if (m_displaySleepImage != nullptr)
        m_reconnect->m_image->setBitmap(m_displaySleepImage);
    return m_reconnect.get();
}

void ZVGLViewRenderer::setReconnectImage(NBitmap* spinner)
{
    m_images.reconnect = spinner;
    if (m_reconnect != nullptr)
        m_reconnect->m_spinner->setBitmap(spinner);
}

void ZVGLViewRenderer::setDisplaySleepImage(NBitmap* image)
{
    m_displaySleepImage = image;
    if (m_reconnect != nullptr)
        m_reconnect->m_image->setBitmap(image);
}

void ZVGLViewRenderer::showReconnectScreen(NString* text, bool spinning)
{
    if (text == nullptr) {
        if (m_reconnect != nullptr)
            m_reconnect->setVisible(false);
        return;
    }
    ZVGLReconnectScreen* screen = reconnect();
    if (screen == nullptr)
        return;
    screen->m_label->setText(text);
    screen->setVisible(true);
    screen->m_spinner->setVisible(spinning);
    screen->m_image->setVisible(!spinning);
    screen->m_blocksEvents = spinning;
    m_scroll->markLayoutChanged(kLayoutReconnect);
}

NRect ZVGLViewRenderer::panelFrame(const NRect& view, double hintWidth, double hintHeight)
{
    double width = std::min(view.width - 32, hintWidth);
    double x = (view.width - width) / 2;
    x = x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5);
    return { view.x + x, view.y + 16, width, hintHeight };
}

void ZVGLViewRenderer::setPanel(ZVGLPanel* panel)
{
    if (m_overlay == nullptr)
        return;
    if (m_panel != nullptr)
        m_panel->removeFromParent();
    m_panel = panel;
    if (m_panel != nullptr) {
        m_overlay->addChild(m_panel);
        m_panel->updateVisibility();
    }
    relayout();
}

void ZVGLViewRenderer::setObserveMode(bool on)
{
    if (m_scroll != nullptr)
        m_scroll->setInputDisabled(on);
}

// ---- Notices

void ZVGLViewRenderer::createNotifiers()
{
    // The icon and the composed text go above everything, the toolbar and the alert included; the message,
    // whose links take the pointer, and the recording indicator stay in the overlay.
    NGLRenderTree* top = m_manager->notifierRenderer();
    if (top == nullptr)
        top = m_overlay.get();
    ZVGLNotifier::create(m_imageNotifier, m_manager);
    m_imageNotifier->setPosition(0);
    m_imageNotifier->setVisible(false);
    top->addChild(m_imageNotifier);
    ZVGLNotifier::create(m_messageNotifier, m_manager);
    m_messageNotifier->setPosition(4);
    m_messageNotifier->setVisible(false);
    m_messageNotifier->m_linkHoveredHandlers.add(this, &ZVGLViewRenderer::messageLinkHovered);
    m_messageNotifier->m_linkClickedHandlers.add(this, &ZVGLViewRenderer::messageLinkClicked);
    m_overlay->addChild(m_messageNotifier);
    ZVGLNotifier::create(m_combiningNotifier, m_manager);
    m_combiningNotifier->setPosition(6);
    m_combiningNotifier->setVisible(false);
    m_combiningShown = false;
    top->addChild(m_combiningNotifier);
    ZVGLBlinkNotifier::create(m_recording, m_manager);
    m_recording->setPosition(2);
    m_recording->setVisible(false);
    if (m_images.recording != nullptr)
        m_recording->m_icon->setBitmap(m_images.recording);
    m_overlay->addChild(m_recording);
}

void ZVGLViewRenderer::setRecordingImage(NBitmap* indicator)
{
    m_images.recording = indicator;
    if (m_recording != nullptr)
        m_recording->m_icon->setBitmap(indicator);
}

void ZVGLViewRenderer::setRecordingActive(bool on)
{
    m_recordingActive = on;
    if (m_recording == nullptr)
        return;
    // Hidden outright: a blinking notifier asks for frames for as long as it is visible, even at alpha 0.
    if (on) {
        m_recording->show(0);
        m_scroll->markLayoutChanged(kLayoutRecording);
    } else {
        m_recording->setVisible(false);
    }
}

void ZVGLViewRenderer::messageLinkHovered(NString* link, uint32_t phase)
{
    linkHoveredListeners.fire(link, int32_t(phase));
}

void ZVGLViewRenderer::messageLinkClicked(NString* link)
{
    linkClickedListeners.fire(link);
}

void ZVGLViewRenderer::showNotifier(
    NBitmap* image, NString* text, NDictionary* style, float fadeIn, float hold, float fadeOut)
{
    if (m_imageNotifier == nullptr)
        return;
    m_imageNotifier->m_icon->setBitmap(image);
    m_imageNotifier->m_icon->setVisible(image != nullptr);
    m_imageNotifier->m_label->setPlainText(text);
    m_imageNotifier->setStyle(style);
    m_imageNotifier->showFor(fadeIn, hold, fadeOut);
    m_scroll->markLayoutChanged(kLayoutImageNotifier);
}

void ZVGLViewRenderer::showMessage(
    NString* text, NDictionary* style, float fadeIn, float hold, float fadeOut, bool isMarkup)
{
    if (m_messageNotifier == nullptr)
        return;
    if (isMarkup)
        m_messageNotifier->m_label->setMarkup(text);
    else
        m_messageNotifier->m_label->setPlainText(text);
    m_messageNotifier->setStyle(style);
    m_messageNotifier->showFor(fadeIn, hold, fadeOut);
    m_scroll->markLayoutChanged(kLayoutMessageNotifier);
}

void ZVGLViewRenderer::showCombiningString(NString* text, NDictionary* style)
{
    if (m_combiningNotifier == nullptr)
        return;
    m_combiningNotifier->m_label->setPlainText(text);
    m_combiningNotifier->setStyle(style);
    m_combiningNotifier->show(0);
    m_combiningShown = true;
    m_scroll->markLayoutChanged(kLayoutCombiningNotifier);
}

void ZVGLViewRenderer::hideCombiningString()
{
    // Every typed character hides the composed text: with none shown, that is no reason for a frame.
    if (m_combiningNotifier == nullptr || !m_combiningShown)
        return;
    m_combiningShown = false;
    m_combiningNotifier->hide(0);
    m_scroll->markLayoutChanged(kLayoutCombiningNotifier);
}

// ---- Toolbar, status button and hover marks

void ZVGLViewRenderer::setToolbar(ZVGLToolbar* toolbar)
{
    if (m_overlay == nullptr)
        return;
    if (m_toolbar != nullptr) {
        m_toolbar->m_visibilityChangedHandlers.removeTarget(this);
        m_toolbar->handle()->removeFromParent();
        m_toolbar->removeFromParent();
    }
    m_toolbar = toolbar;
    double top = 10;
    if (m_toolbar != nullptr) {
        m_toolbar->m_visibilityChangedHandlers.add(this, &ZVGLViewRenderer::relayout);
        m_overlay->addChild(m_toolbar->handle());
        m_overlay->addChild(m_toolbar);
        if (m_alert != nullptr)
            m_toolbar->setAttachedAlert(m_alert);
        top = m_toolbar->cachedMetrics().height + 10;
    }
    m_imageNotifier->setMargin(10, 10, 10, top);
    m_scroll->markLayoutChanged(kLayoutImageNotifier);
    relayout();
}

NGLButton* ZVGLViewRenderer::statusButton()
{
    if (m_statusButton != nullptr || m_overlay == nullptr)
        return m_statusButton.get();
    NGLButton::create(m_statusButton, m_manager);
    m_statusButton->setVisible(false);
    m_overlay->addChild(m_statusButton);
    return m_statusButton.get();
}

void ZVGLViewRenderer::layoutStatusButton(const NRect& view)
{
    NBitmap* bitmap = m_statusButton != nullptr ? m_statusButton->storedBitmap() : nullptr;
    if (bitmap == nullptr)
        return;
    double scale = m_manager->contentScale() > 0 ? double(m_manager->contentScale()) : 1.0;
    NIntSize pixels = bitmap->size();
    double bw = std::round(double(pixels.width) / scale), bh = std::round(double(pixels.height) / scale);
    NRect frame { view.x + view.width - bw - 10, view.y + 10, bw, bh };
    m_statusButton->applyFrame(&frame);
}

NGLAnimatedSprite* ZVGLViewRenderer::hoverSprite(int32_t index) const
{
    return index == 0 || index == 1 ? m_hoverSprites[index].get() : nullptr;
}

void ZVGLViewRenderer::setHoverFrames(int32_t index, NArray* frames)
{
    NGLAnimatedSprite* sprite = hoverSprite(index);
    if (sprite == nullptr)
        return;
    double side = index == 0 ? 150 : 100;
    NRect frame { 0, 0, side, side };
    sprite->setFrames(frames);
    sprite->setFrame(&frame);
    sprite->setVisible(false);
}

void ZVGLViewRenderer::hoverSpriteShow(int32_t index, const NPoint& remote)
{
    NGLAnimatedSprite* sprite = hoverSprite(index);
    if (sprite == nullptr || m_scroll->inputDisabled())
        return;
    sprite->setCentre(remoteToView(remote.x, remote.y));
    sprite->setVisible(true);
    sprite->setPlaying(true);
}

void ZVGLViewRenderer::hoverSpriteHide(int32_t index)
{
    NGLAnimatedSprite* sprite = hoverSprite(index);
    if (sprite == nullptr || m_scroll->inputDisabled())
        return;
    sprite->setPlaying(false);
    sprite->setVisible(false);
}

// ---- Hover and focus

void ZVGLViewRenderer::onHoverEnded()
{
    if (m_panel != nullptr && m_panel->alpha() == 1.0f)
        m_panel->updateVisibility();
}

// The panel's controls take the pointer moves over them, so those never reach the picture's pointerMoved: the
// pointer coming onto one keeps the panel shown, and brings back a panel that is fading; leaving it for the picture
// starts the hide delay, which the picture's move saw still hovered.
void ZVGLViewRenderer::onPointerOverChanged(NGLSceneObject* old, NGLSceneObject* now)
{
    if (m_panel != nullptr && (m_panel->holds(now) || m_panel->holds(old)))
        m_panel->updateVisibility();
}

bool ZVGLViewRenderer::isInControl(NGLSceneObject* object)
{
    for (NGLSceneObject* at = object; at != nullptr; at = at->parent()) {
        if (queryInterfaceAs<NGLControl>(at) != nullptr || queryInterfaceAs<NGLToolbar>(at) != nullptr
            || queryInterfaceAs<NGLLayer>(at) != nullptr || queryInterfaceAs<ZVGLToolbarHandler>(at) != nullptr)
            return true;
    }
    return false;
}

void ZVGLViewRenderer::onFocusChanged(NGLSceneObject* old, NGLSceneObject* now)
{
    bool was = isInControl(old), is = isInControl(now);
    if (was && !is)
        controlFocusListeners.fire(0);
    else if (!was && is)
        controlFocusListeners.fire(1);
}

// ---- Lost GPU objects

void ZVGLViewRenderer::invalidateAll()
{
    NRecursiveLock lock(m_mutex);
    if (m_manager == nullptr || m_holder == nullptr)
        return;
    if (NGLStateManager* sm = m_manager->stateManager())
        sm->restoreResources(
            NGLStateManager::kRestoreTextures | NGLStateManager::kRestoreModels | NGLStateManager::kRestoreEffects);
    m_scroll->markLayoutChanged(kZVGLLayoutFullUpload);
    m_holder->invalidateAllLayers();
}

// ---- Alert

void ZVGLViewRenderer::showAlert(NString* text, NString* buttonTitle, NDictionary* style, double seconds)
{
    if (m_manager == nullptr || m_overlay == nullptr) {
        NLog(kTag, this, kNLogDebug, "::showAlert render manager is null. alert no show");
        return;
    }
    if (m_alert == nullptr) {
        ZVGLAlert::create(m_alert, m_manager);
        if (m_toolbar != nullptr)
            m_toolbar->setAttachedAlert(m_alert);
        m_alert->m_answerHandlers.add(this, &ZVGLViewRenderer::alertAnswered);
        m_overlay->addChild(m_alert);
    }
    m_alert->show(text, buttonTitle, style, seconds);
    m_scroll->markLayoutChanged(kLayoutAlert);
    // A drag on the remote screen ends where the alert takes the pointer.
    if (m_manager->mouseCapture().get() == static_cast<NGLSceneObject*>(m_scroll.get()))
        m_manager->setHoveredObject(nullptr);
}

void ZVGLViewRenderer::alertAnswered(ZVGLAlert*, int32_t answer)
{
    alertButtonListeners.fire(answer);
    ZVGLRenderer::alertAnswered.fire(this, answer);
}

// ---- Layout, on the render side inside the frame

void ZVGLViewRenderer::layout(const NRect& frame, uint32_t mask)
{
    if (m_holder == nullptr)
        return;
    if (mask & kZVGLLayoutLayers)
        mask = m_holder->updateLayers(mask);
    if (mask & kLayoutContent)
        layoutContent(frame, mask);
    if ((mask & kLayoutReconnect) && m_reconnect != nullptr)
        m_reconnect->layoutInRect(m_viewFrame);
    if ((mask & kLayoutImageNotifier) && m_imageNotifier != nullptr)
        m_imageNotifier->layoutInRect(m_viewFrame, mask);
    if ((mask & kLayoutInfoPanel) && m_infoPanel != nullptr)
        m_infoPanel->layoutInRect(m_viewFrame);
    if ((mask & kLayoutMessageNotifier) && m_messageNotifier != nullptr)
        m_messageNotifier->layoutInRect(m_viewFrame, mask);
    if ((mask & kLayoutAlert) && m_alert != nullptr)
        m_alert->layoutInRect(m_viewFrame, mask);
    if ((mask & kLayoutCombiningNotifier) && m_combiningNotifier != nullptr)
        m_combiningNotifier->layoutInRect(m_viewFrame, mask);
    if (mask & kLayoutCursor)
        layoutCursor();
    if ((mask & kLayoutRecording) && m_recording != nullptr)
        m_recording->layoutInRect(m_viewFrame, mask);
    if (mask & kLayoutStatusButton)
        layoutStatusButton(m_viewFrame);
    if (mask & kLayoutFocus) {
        NPoint at = m_cursor->storedPosition();
        m_scroll->focusOnRemotePoint(at);
    }
}

void ZVGLViewRenderer::layoutContent(const NRect& view, uint32_t flags)
{
    NIntRect desktop = m_holder->desktopRect();
    if (int64_t(view.width) == 0 || int64_t(view.height) == 0 || desktop.width == 0 || desktop.height == 0)
        return;
    float fit = m_scroll->scaleModeNow() == 3
        ? 1.0f
        : std::min(float(view.width) / float(desktop.width), float(view.height) / float(desktop.height));
    bool reset = (flags & kLayoutResetZoom) != 0 || ((flags & kZVGLLayoutGeometry) != 0 && m_scroll->isAtFitZoom());
    m_scroll->applyContentRect({ 0, 0, double(desktop.width), double(desktop.height) });
    m_scroll->m_fitZoom = fit;
    applyZoomLimits(fit, reset);
    m_scroll->keepContentSteady(view, m_cursor->storedPosition());
    if (NGLNotifierRenderer* top = m_manager->notifierRenderer())
        top->setFrame(&view);
    layoutCursor();
}

void ZVGLViewRenderer::applyZoomLimits(float fit, bool reset)
{
    ZVGLScrollRenderer* s = m_scroll.get();
    float cs = m_contentScale;
    if (s->zoomLockedToFit()) {
        s->m_minimumZoomScale = fit;
        s->m_maximumZoomScale = fit;
        s->setZoomScaleNow(fit);
    } else {
        s->m_minimumZoomScale = fit > 1.0f && s->allowOneToOneBelowFit() ? 1.0f : fit;
        if (!s->keepMaximumZoom())
            s->m_maximumZoomScale = 2 * cs > fit ? 2 * cs : s->m_minimumZoomScale;
        if (reset || s->scaleModeNow() != 0)
            s->setZoomScaleNow(fit);
    }
    if (s->isAnimatingProperty(NGLSprite::kFrameKey))
        return;
    if (s->zoomChangedFlag()) {
        if (s->reportsZoomChanges())
            scaleChangedListeners.fire(double(cs) * double(s->m_zoomScale));
        s->setZoomChanged(false);
    }
}

void ZVGLViewRenderer::layoutCursor()
{
    if (m_cursor == nullptr || m_scroll == nullptr)
        return;
    NPoint p = m_cursor->storedPosition();
    m_cursor->setDrawPoint({ p.x, m_scroll->m_contentRect.height - p.y });
}

// ---- Coordinates

NIntPoint ZVGLViewRenderer::viewToRemote(double px, double py)
{
    if (m_scroll == nullptr)
        return {};
    NRect f = m_scroll->currentFrame();
    NRect c = m_scroll->currentContentRect();
    NPoint o = m_scroll->currentContentOffset();
    double z = m_scroll->currentZoomScale();
    NIntRect d = desktopRect();
    double u = 0, v = 0;
    if (m_scroll->scaleMode() == 2) {
        u = f.width > 0 ? c.width * (px - f.x) / f.width : 0;
        v = f.height > 0 ? c.height * (f.y + f.height - py) / f.height : 0;
    } else {
        u = o.x + (px - f.x - f.width / 2) / z;
        v = (f.y + f.height - py - f.height / 2) / z + c.height - o.y;
    }
    return { int64_t(std::trunc(u + double(d.x))), int64_t(std::trunc(v + double(d.y))) };
}

NPoint ZVGLViewRenderer::remoteToView(double x, double y)
{
    if (m_scroll == nullptr)
        return {};
    NRect f = m_scroll->currentFrame();
    NRect c = m_scroll->currentContentRect();
    NPoint o = m_scroll->currentContentOffset();
    double z = m_scroll->currentZoomScale();
    NIntRect d = desktopRect();
    double rx = x - double(d.x), ry = y - double(d.y);
    if (m_scroll->scaleMode() == 2)
        return { f.x + rx * f.width / c.width, f.y + f.height - ry * f.height / c.height };
    return { (rx - o.x) * z + f.x + f.width / 2, f.y + f.height / 2 - (ry + o.y - c.height) * z };
}

NPoint ZVGLViewRenderer::remoteToContent(const NPoint& remote)
{
    NIntRect d = desktopRect();
    double ch = m_scroll != nullptr ? m_scroll->currentContentRect().height : 0;
    return { remote.x - double(d.x), ch - remote.y - double(d.y) };
}

NIntPoint ZVGLViewRenderer::contentToRemote(const NPoint& content)
{
    NIntRect d = desktopRect();
    double ch = m_scroll != nullptr ? m_scroll->currentContentRect().height : 0;
    return { int64_t(std::trunc(content.x + double(d.x))), int64_t(std::trunc(ch - content.y + double(d.y))) };
}

NSize ZVGLViewRenderer::viewSizeToRemote(double width, double height)
{
    double z = zoom();
    return { width / z, height / z };
}

NRect ZVGLViewRenderer::contentRectInView()
{
    if (m_scroll == nullptr)
        return {};
    NRect f = m_scroll->currentFrame();
    NRect c = m_scroll->currentContentRect();
    NPoint o = m_scroll->currentContentOffset();
    double z = m_scroll->currentZoomScale(), cs = m_contentScale;
    return { (f.width / 2 - o.x * z) / cs, (f.height / 2 - (c.height - o.y) * z) / cs, c.width * z / cs,
        c.height * z / cs };
}

// ---- Zoom

float ZVGLViewRenderer::zoom()
{
    return m_scroll != nullptr ? m_scroll->currentZoomScale() : 1;
}

float ZVGLViewRenderer::minimumZoom()
{
    return m_scroll != nullptr ? m_scroll->currentMinimumZoomScale() : 1;
}

float ZVGLViewRenderer::maximumZoom()
{
    return m_scroll != nullptr ? m_scroll->currentMaximumZoomScale() : 1;
}

float ZVGLViewRenderer::fitZoom()
{
    if (m_scroll == nullptr)
        return 0;
    NRecursiveLock lock(m_manager->mutex());
    return m_scroll->m_fitZoom;
}

void ZVGLViewRenderer::setMinimumZoom(float z)
{
    if (m_scroll != nullptr && m_scroll->scaleMode() == 0)
        m_scroll->setMinimumZoomScale(z);
}

void ZVGLViewRenderer::setMaximumZoom(float z)
{
    if (m_scroll == nullptr || m_scroll->scaleMode() != 0)
        return;
    m_scroll->setMaximumZoomScale(z);
    m_scroll->setKeepMaximumZoom(true);
}

void ZVGLViewRenderer::clearMaximumZoomOverride()
{
    if (m_scroll != nullptr)
        m_scroll->setKeepMaximumZoom(false);
}

void ZVGLViewRenderer::report(double scale)
{
    if (m_scroll != nullptr && m_scroll->reportsZoomChanges())
        scaleChangedListeners.fire(scale);
}

void ZVGLViewRenderer::setZoom(float z)
{
    if (m_scroll == nullptr || m_scroll->scaleMode() != 0)
        return;
    m_scroll->setZoomScale(z);
    report(double(m_contentScale) * double(z));
}

void ZVGLViewRenderer::zoomOneToOne(bool animated)
{
    zoomTo(animated, false, 1.0f);
}

void ZVGLViewRenderer::zoomTo(bool animated, bool focus, float z)
{
    if (m_scroll == nullptr)
        return;
    m_scroll->resetZoomAnchor();
    if (animated)
        m_scroll->setZoomScaleAnimated(z, 0.25f, 0);
    else
        m_scroll->setZoomScale(z);
    if (focus)
        m_scroll->markLayoutChanged(kLayoutFocus);
    report(double(m_contentScale) * double(z));
}

void ZVGLViewRenderer::zoomToUnreported(float z)
{
    if (m_scroll == nullptr)
        return;
    m_scroll->resetZoomAnchor();
    m_scroll->setZoomScale(z);
}

namespace {

float clampZoom(float z, float minimum, float maximum)
{
    if (z > maximum)
        return maximum;
    if (z < minimum)
        return minimum;
    return z;
}

} // namespace

void ZVGLViewRenderer::zoomBy(float factor)
{
    if (m_scroll == nullptr)
        return;
    float z = clampZoom(zoom() * factor, minimumZoom(), maximumZoom());
    m_scroll->zoomTo(z);
    report(double(m_contentScale) * double(z));
}

void ZVGLViewRenderer::zoomByAround(const NPoint& point, float factor)
{
    if (m_scroll == nullptr)
        return;
    float z = clampZoom(zoom() * factor, minimumZoom(), maximumZoom());
    m_scroll->zoomToAroundPoint(point, z);
    report(double(m_contentScale) * double(z));
}

void ZVGLViewRenderer::setZoomMode(int32_t mode)
{
    if (m_scroll == nullptr || m_scroll->scaleMode() == mode)
        return;
    m_scroll->setScaleMode(mode);
    m_holder->setShadowsVisible(mode != 2 && mode != 3);
    {
        NRecursiveLock sceneLock(m_manager->mutex());
        m_scroll->removeGestureRecognizer(m_panRecognizer);
        if (mode == 0)
            m_scroll->addGestureRecognizer(m_panRecognizer);
    }
    m_scroll->markLayoutChanged(kLayoutContent);
}

void ZVGLViewRenderer::setZoomReportsEnabled(bool enabled, bool reportNow)
{
    if (m_scroll == nullptr)
        return;
    if (enabled && reportNow)
        scaleChangedListeners.fire(double(m_contentScale) * double(zoom()));
    m_scroll->setReportsZoomChanges(enabled);
}

// ---- Cursor

void ZVGLViewRenderer::setCursorBitmap(NBitmap* bitmap, int64_t hotspotX, int64_t hotspotY)
{
    if (m_cursor == nullptr)
        return;
    m_cursor->setBitmap(bitmap);
    m_cursor->setHotspot({ hotspotX, hotspotY });
}

void ZVGLViewRenderer::setCursorScale(float scale)
{
    if (m_cursor == nullptr)
        return;
    m_cursor->setScale(scale);
    showCursor();
}

void ZVGLViewRenderer::setCursorPosition(int64_t x, int64_t y, bool focus)
{
    moveCursorSprite(x, y);
    if (m_scroll != nullptr && (focus || m_scroll->isVirtualPointerMode()))
        m_scroll->markLayoutChanged(kLayoutFocus);
}

void ZVGLViewRenderer::setVirtualPointerMode(bool on, bool animated)
{
    if (m_scroll == nullptr)
        return;
    m_scroll->setVirtualPointerMode(on);
    if (on && animated)
        m_scroll->setFocusSettings(true, 0.25f);
}

void ZVGLViewRenderer::setFocusDuration(float seconds)
{
    if (m_scroll != nullptr)
        m_scroll->setFocusSettings(false, seconds);
}

void ZVGLViewRenderer::setEdgeDockBitmaps(NBitmap* left, NBitmap* right, NBitmap* bottom, NBitmap* top)
{
    if (m_scroll != nullptr)
        m_scroll->setEdgeDockBitmaps(left, right, bottom, top);
}

void ZVGLViewRenderer::animateScrollFrame(const NRect& rect, bool keepSteady, float duration)
{
    if (m_scroll == nullptr || m_manager == nullptr || m_manager->notifierRenderer() == nullptr)
        return;
    const double h = m_manager->notifierRenderer()->viewFrame().height;
    if (h <= 0)
        return;
    m_scroll->setKeepContentSteady(keepSteady);
    NRect to { rect.x, h - rect.y - rect.height, rect.width, rect.height };
    m_manager->requestAnimatedPropertyChange(m_scroll, NGLRectValue::create(m_scroll->currentFrame()),
        NGLRectValue::create(to), NGLSprite::kFrameKey, false, false, duration, 0);
    if (m_scroll->isVirtualPointerMode())
        m_scroll->setFocusSettings(false, 0);
}

void ZVGLViewRenderer::showCursor()
{
    if (m_cursor == nullptr)
        return;
    m_cursor->setVisible(true);
    m_scroll->markLayoutChanged(kLayoutCursor);
}

void ZVGLViewRenderer::hideCursor()
{
    if (m_cursor != nullptr)
        m_cursor->setVisible(false);
}

void ZVGLViewRenderer::moveCursorSprite(int64_t x, int64_t y)
{
    if (m_cursor == nullptr)
        return;
    NIntRect d = desktopRect();
    m_cursorSpritePosition = { double(x - d.x), double(y - d.y) };
    m_cursor->setPosition(m_cursorSpritePosition);
    showCursor();
}

NIntPoint ZVGLViewRenderer::cursorPosition()
{
    if (m_scroll != nullptr && m_scroll->isVirtualPointerMode())
        return contentToRemote(m_scroll->virtualPointerLocation());
    // Remote coordinates: the sprite keeps its position relative to the desktop origin.
    NIntRect d = desktopRect();
    return { int64_t(std::trunc(m_cursorSpritePosition.x)) + d.x, int64_t(std::trunc(m_cursorSpritePosition.y)) + d.y };
}

void ZVGLViewRenderer::moveCursorBy(int64_t dx, int64_t dy)
{
    NIntPoint at = cursorPosition();
    at.x += dx;
    at.y += dy;
    setCursorPosition(at.x, at.y, false);
    cursorMovedListeners.fire(at.x, at.y);
}

// ---- Events

void ZVGLViewRenderer::dispatchEvent(NGLEvent* event)
{
    if (m_manager == nullptr || event == nullptr)
        return;
    if (m_scroll != nullptr && m_scroll->scaleMode() != 0) {
        auto* pan = queryInterfaceAs<NGLPanEvent>(event);
        if ((pan != nullptr && pan->touchCount == 1) || queryInterfaceAs<NGLZoomEvent>(event) != nullptr)
            return;
    }
    m_manager->dispatchEvent(event);
}

void ZVGLViewRenderer::synthesizePanBegan(double x, double y)
{
    if (m_manager != nullptr && m_scroll != nullptr && m_scroll->scaleMode() == 0)
        m_manager->dispatchEvent(NGLPanEvent::create(0, 1, x, y, 0, 0, 0, 0));
}

// A change that has not moved yet is still a change, not a new pan.
void ZVGLViewRenderer::synthesizePanChanged(double x, double y, double tx, double ty, double vx, double vy)
{
    if (m_manager != nullptr && m_scroll != nullptr && m_scroll->scaleMode() == 0)
        m_manager->dispatchEvent(NGLPanEvent::create(1, 1, x, y, tx, ty, vx, vy));
}

void ZVGLViewRenderer::synthesizePanEnded(double x, double y)
{
    if (m_manager != nullptr && m_scroll != nullptr && m_scroll->scaleMode() == 0)
        m_manager->dispatchEvent(NGLPanEvent::create(2, 1, x, y, 0, 0, 0, 0));
}

void ZVGLViewRenderer::synthesizeZoomBegan(double x, double y)
{
    if (m_manager != nullptr && m_scroll != nullptr && m_scroll->scaleMode() == 0)
        m_manager->dispatchEvent(NGLZoomEvent::create(0, 2, x, y, 0, 0));
}

void ZVGLViewRenderer::synthesizeZoomChanged(double x, double y, float scale, float velocity)
{
    if (m_manager != nullptr && m_scroll != nullptr && m_scroll->scaleMode() == 0)
        m_manager->dispatchEvent(NGLZoomEvent::create(1, 2, x, y, scale, velocity));
}

void ZVGLViewRenderer::synthesizeZoomEnded(double x, double y)
{
    if (m_manager != nullptr && m_scroll != nullptr && m_scroll->scaleMode() == 0)
        m_manager->dispatchEvent(NGLZoomEvent::create(2, 2, x, y, 0, 0));
}

void ZVGLViewRenderer::inputAt(const NPoint& point, int64_t& x, int64_t& y)
{
    // In virtual-pointer mode the scroll renderer hands over the virtual pointer, a content point.
    const bool virtualPointer = m_scroll != nullptr && m_scroll->isVirtualPointerMode();
    NIntPoint remote = virtualPointer ? contentToRemote(point) : viewToRemote(point.x, point.y);
    x = remote.x;
    y = remote.y;
    if (m_drawsLocalCursor)
        moveCursorSprite(x, y);
}

// A tap lands on the virtual pointer in virtual-pointer mode, wherever the finger was.
NPoint ZVGLViewRenderer::tapPoint(const NPoint& point)
{
    return m_scroll != nullptr && m_scroll->isVirtualPointerMode() ? m_scroll->virtualPointerLocation() : point;
}

void ZVGLViewRenderer::pointerMoved(const NPoint& point)
{
    int64_t x = 0, y = 0;
    inputAt(point, x, y);
    // A faded panel takes no pointer: the pointer coming near shows it again before a click can miss it.
    if (m_panel != nullptr)
        m_panel->updateVisibility();
    cursorMovedListeners.fire(x, y);
}

void ZVGLViewRenderer::mouseButton(const NPoint& point, int32_t button, bool pressed, bool isPhysicalMouse)
{
    int64_t x = 0, y = 0;
    inputAt(point, x, y);
    mouseButtonListeners.fire(x, y, button, pressed, isPhysicalMouse);
}

void ZVGLViewRenderer::scrolled(const NPoint& point, float amount)
{
    NIntPoint at = viewToRemote(point.x, point.y);
    scrollListeners.fire(at.x, at.y, amount);
}

void ZVGLViewRenderer::scrolledAlternate(const NPoint& point, float amount)
{
    NIntPoint at = viewToRemote(point.x, point.y);
    scrollAlternateListeners.fire(at.x, at.y, amount);
}

void ZVGLViewRenderer::dragPanChanged(bool panning)
{
    dragPanListeners.fire(panning);
}

void ZVGLViewRenderer::singleTap(const NPoint& point)
{
    int64_t x = 0, y = 0;
    inputAt(tapPoint(point), x, y);
    singleTapListeners.fire(x, y);
}

void ZVGLViewRenderer::twoFingerTap(const NPoint& point)
{
    int64_t x = 0, y = 0;
    inputAt(tapPoint(point), x, y);
    twoFingerTapListeners.fire(x, y);
}

void ZVGLViewRenderer::doubleTap(const NPoint& point)
{
    int64_t x = 0, y = 0;
    inputAt(tapPoint(point), x, y);
    doubleTapListeners.fire(x, y);
}

void ZVGLViewRenderer::edgePulled(int32_t edge)
{
    if (m_scroll == nullptr || m_scroll->inputDisabled() || edge < 1 || edge > 4)
        return;
    static constexpr int32_t kCodes[] = { 1, 2, 3, 0 };
    edgePulledListeners.fire(kCodes[edge - 1]);
    m_scroll->resetPulledEdge();
}

void ZVGLViewRenderer::zoomChanged(float z)
{
    report(double(m_contentScale) * double(z));
}

void ZVGLViewRenderer::twoFingerPan(NGLPanEvent* event)
{
    if (event->phase == NGLHiLevelEvent::Began) {
        m_wheelX = 0;
        m_wheelY = 0;
        NPoint p = tapPoint(event->location);
        NIntPoint at = m_scroll->isVirtualPointerMode() ? contentToRemote(p) : viewToRemote(p.x, p.y);
        m_lastWheelX = at.x;
        m_lastWheelY = at.y;
        return;
    }
    if (event->phase != NGLHiLevelEvent::Changed)
        return;
    const double z = zoom(), step = m_wheelStep;
    const double dx = event->translation.x / z, dy = event->translation.y / z;
    auto n = int32_t(std::trunc((dx - m_wheelX) / step));
    if (n >= 1) {
        wheelRightListeners.fire(m_lastWheelX, m_lastWheelY, n);
        m_wheelX += n * step;
    } else if (n < 0) {
        wheelLeftListeners.fire(m_lastWheelX, m_lastWheelY, -n);
        m_wheelX -= -n * step;
    }
    auto m = int32_t(std::trunc((dy - m_wheelY) / step));
    if (m < 0) {
        wheelDownListeners.fire(m_lastWheelX, m_lastWheelY, -m);
        m_wheelY -= -m * step;
    } else if (m >= 1) {
        wheelUpListeners.fire(m_lastWheelX, m_lastWheelY, m);
        m_wheelY += m * step;
    }
}

void ZVGLViewRenderer::tabletPoint(NGLTabletEvent* event)
{
    NPoint p = tapPoint(event->location());
    NIntPoint at = m_scroll->isVirtualPointerMode() ? contentToRemote(p) : viewToRemote(p.x, p.y);
    if (m_drawsLocalCursor && !m_scroll->inputDisabled())
        moveCursorSprite(at.x, at.y);
    event->setLocation({ double(at.x), double(at.y) });
    if (m_panel != nullptr)
        m_panel->updateVisibility();
    tabletPointListeners.fire(event);
}

void ZVGLViewRenderer::tabletProximity(NGLTabletEvent* event)
{
    NPoint p = tapPoint(event->location());
    NIntPoint at = m_scroll->isVirtualPointerMode() ? contentToRemote(p) : viewToRemote(p.x, p.y);
    event->setLocation({ double(at.x), double(at.y) });
    if (m_panel != nullptr)
        m_panel->updateVisibility();
    tabletProximityListeners.fire(event);
}

void ZVGLViewRenderer::setLayersFilter(bool smooth)
{
    int32_t mode = smooth ? NGLTexture::kFilterLinear : NGLTexture::kFilterPoint;
    if (m_holder != nullptr && mode != m_filter) {
        m_filter = mode;
        m_holder->setFilter(mode);
    }
}

// ---- Screenshot

NSmartPtr<NBitmap> ZVGLViewRenderer::captureScreenshot(int64_t width, int64_t height)
{
    NGLStateManager* sm = m_manager != nullptr ? m_manager->stateManager() : nullptr;
    NIntRect d = desktopRect();
    if (sm == nullptr || m_scroll == nullptr || (d.width == 0 && d.height == 0) || d.width <= 0 || d.height <= 0)
        return nullptr;
    NIntSize largest = sm->maxViewportSize();
    int64_t w = 0, h = 0;
    if (width == 0 && height == 0) {
        double s = std::min(double(zoom()) * double(m_contentScale), 1.0);
        w = int64_t(s * double(d.width));
        h = int64_t(s * double(d.height));
        if (w > 0 && h > 0) {
            double f = std::min(double(largest.width) / double(w), double(largest.height) / double(h));
            if (f < 1) {
                w = int64_t(double(w) * f);
                h = int64_t(double(h) * f);
            }
        }
    } else {
        double f = std::min(double(width) / double(d.width), double(height) / double(d.height));
        w = int64_t(f * double(d.width));
        h = int64_t(f * double(d.height));
    }
    w = std::min<int64_t>(w, largest.width);
    h = std::min<int64_t>(h, largest.height);
    if (w < 1 || h < 1)
        return nullptr;
    NIntSize size { w, h };
    NSmartPtr<NGLTexture> texture = NGLTexture::createEmpty(sm, &size);
    NSmartPtr<NGLFrameBuffer> target = NGLFrameBuffer::create(sm, false, false);
    if (texture == nullptr || target == nullptr || target->setTexture(texture) < 0)
        return nullptr;
    std::vector<uint32_t> bottomUp(size_t(w) * size_t(h));
    {
        NRecursiveLock lock(m_manager->mutex());
        // A frame set-up still to come would run inside the capture's frame, forgetting the capture's target and
        // giving it the view's viewport: what is pending is applied for the view first.
        m_manager->stepTransactions();
        int32_t saved[4];
        sm->getViewport(&saved[0], &saved[1], &saved[2], &saved[3]);
        if (saved[2] < 1 || saved[3] < 1)
            return nullptr;
        // Only the remote screen: the cursor and the overlays stay out of the picture.
        bool cursorShown = m_cursor->isVisibleNow(), overlayShown = m_overlay->isVisibleNow();
        m_cursor->applyVisible(false);
        m_overlay->applyVisible(false);
        m_scroll->beginCapture();
        sm->setFrameBuffer(target);
        sm->setDepthTest(false);
        sm->setBlendMode(NGLStateManager::kBlendPremultiplied);
        sm->setViewport(0, 0, int32_t(w), int32_t(h));
        m_manager->setNeedsRender();
        m_manager->frame();
        sm->readPixels(0, 0, int32_t(w), int32_t(h), bottomUp.data(), 0);
        sm->dropFrameBuffer();
        sm->setViewport(saved[0], saved[1], saved[2], saved[3]);
        m_scroll->endCapture();
        m_cursor->applyVisible(cursorShown);
        m_overlay->applyVisible(overlayShown);
        // The view's own picture is drawn again at the next frame.
        m_manager->setNeedsRender();
    }
    auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    if (bitmap->setSize(int32_t(w), int32_t(h)) != 0)
        return nullptr;
    for (int64_t row = 0; row < h; ++row)
        std::memcpy(bitmap->rowAddress(int32_t(row)), bottomUp.data() + size_t(h - 1 - row) * size_t(w), size_t(w) * 4);
    return bitmap;
}
