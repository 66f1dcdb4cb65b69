#include "app/sessionwindow/window/ZVCocoaViewer.h"

#include <algorithm>
#include <cmath>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "app/preferences/ZVShortcutMapping.h"
#include "app/sessionwindow/ZVServerConnectionViewerSession.h"
#include "app/sessionwindow/ZVWindowlessViewer.h"
#include "app/sessionwindow/window/ZVServerConnectionMultiWindowSession.h"
#include "app/sessionwindow/window/ZVViewerWindowController.h"
#include "app/sessionwindow/window/ZVViewerWindowServices.h"
#include "app/shell/ZVShellPlatformHelper.h"
#include "ngl/imaging/NBitmapCanvas.h"
#include "ngl/imaging/NImageCoding.h"
#include "ngl/imaging/NPixelFormat.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/ZVGLViewRenderer.h"
#include "viewer/ZVGLViewRendererHolder.h"
// clang-format off
#include "ui-platform/CvQtBridge.h"

#include <QApplication>
// clang-format on

namespace {

constexpr const char kTag[] = "CocoaViewer";

bool hasQtApplication()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

NObject* makeFactory()
{
    if (!hasQtApplication())
        return nullptr;
    return new ZVCocoaViewerFactory;
}

const NClassRegistrar gCocoaViewers(
    ZVCocoaViewerFactory::kClassName, ZVViewerFactory::kClassName, makeFactory, ZVCocoaViewerFactory::kPriority);

// The renderer view's calls into the session controller.
class ServerConnectionViewDelegate final : public ZVViewerConnectionDelegate {
    N_CLASS_NAME(ServerConnectionViewDelegate)
public:
    N_QUERY_INTERFACE(ZVViewerConnectionDelegate)

    ServerConnectionViewDelegate(ZVServerConnection* connection, int64_t display)
        : m_connection(connection)
        , m_display(display)
    {
    }

    void sendPointerEvent(uint8_t mask, int64_t x, int64_t y, uint32_t flags) override
    {
        m_connection->sendPointerEvent(mask, x, y, flags);
    }
    void requestFocus(int64_t x, int64_t y) override { m_connection->requestFocus(x, y); }
    void relinquishFocus() override { m_connection->relinquishFocus(); }
    void dragStarted() override { m_connection->dragStarted(); }
    void rendererScaleChanged(int64_t, float scale) override
    {
        m_connection->rendererScaleChanged(uint32_t(m_display), scale);
    }
    void viewerActivated() override { m_connection->viewerActivated(); }
    void scrollWheel(uint16_t x, uint16_t y, bool precise, float dx, float dy) override
    {
        m_connection->scrollWheel(x, y, precise, dx, dy);
    }
    void sendKeysym(uint32_t keysym, uint32_t, uint32_t, bool pressed) override
    {
        // A bare keysym: the view's text goes on through sendUnicodeString.
        m_connection->sendXKeysym(keysym, nullptr, false, pressed);
    }
    void sendUnicodeString(NString* text) override { m_connection->sendUnicodeString(text); }
    void tabletPoint(const NTabletPointEvent& record) override { m_connection->tabletPoint(record); }
    void tabletProximity(const NTabletProximityEvent& record) override { m_connection->tabletProximity(record); }
    bool takesTabletInput() override { return m_connection->tabletQuery() == 1; }
    bool isPlayback() override { return m_connection->isPlayback(); }

private:
    NSmartPtr<ZVServerConnection> m_connection;
    int64_t m_display;
};

} // namespace

void zvRegisterCocoaViewer()
{
    // The registrar sits in this file: a program that calls this links it.
    (void)gCocoaViewers;
    zvRegisterViewerWindowServices();
}

// ---- the factory

NSmartPtr<ZVViewer> ZVCocoaViewerFactory::viewerForSession(ZVServerConnection* session)
{
    if (session == nullptr)
        return nullptr;
    if (!hasQtApplication())
        return nMake<ZVWindowlessViewerFactory>()->viewerForSession(session);
    NLog(kTag, nullptr, kNLogDebug, "creating normal viewer.");
    NSmartPtr<ZVCocoaViewer> viewer = ZVCocoaViewer::create(session);
    session->attachViewer(viewer);
    // The window comes once the first screen is in; its GL context is probed meanwhile, while the main thread
    // would only wait for the network.
    NMainThreadLoop::mainRunLoop()->performSelectorAfterDelay(NSelector::withFunction([] {
        if (hasQtApplication())
            (void)ZVViewerRendererViewOpenGL::probeContext();
    }).get(),
        0);
    return viewer;
}

NSmartPtr<ZVViewer> ZVCocoaViewerFactory::multiWindowViewerForSession(ZVServerConnection* session)
{
    if (session == nullptr || !hasQtApplication())
        return viewerForSession(session);
    return zvMultiWindowViewerForSession(session);
}

void ZVCocoaViewerFactory::bringToFront(ZVViewer* viewer)
{
    if (auto* cocoa = queryInterfaceAs<ZVCocoaViewer>(viewer))
        cocoa->bringToFront();
    else
        zvMultiWindowViewerBringToFront(viewer);
}

void ZVCocoaViewerFactory::close(ZVViewer* viewer)
{
    if (auto* cocoa = queryInterfaceAs<ZVCocoaViewer>(viewer)) {
        cocoa->close();
        return;
    }
    if (zvMultiWindowViewerClose(viewer))
        return;
    nMake<ZVWindowlessViewerFactory>()->close(viewer);
}

// ---- the viewer

NSmartPtr<ZVCocoaViewer> ZVCocoaViewer::create(ZVServerConnection* connection)
{
    return NSmartPtr<ZVCocoaViewer>(new ZVCocoaViewer(connection));
}

ZVCocoaViewer::ZVCocoaViewer(ZVServerConnection* connection)
    : ZVDesktopViewer(nMake<ZVServerConnectionViewerSession>(connection).get(),
        connection && connection->settings() ? connection->settings()->connectionType().get() : nullptr)
    , m_connection(connection)
{
    NLog(kTag, this, kNLogDebug, "constructor {%p}.", static_cast<const void*>(this));
}

ZVCocoaViewer::~ZVCocoaViewer()
{
    NLog(kTag, this, kNLogDebug, "destructor {%p}.", static_cast<const void*>(this));
    stopListening();
    m_windowControllers.clear();
}

void ZVCocoaViewer::setRendererHolder(ZVGLViewRendererHolder* holder)
{
    m_givenHolder = holder;
}

NSmartPtr<ZVGLViewRendererHolder> ZVCocoaViewer::holder() const
{
    if (m_givenHolder != nullptr)
        return m_givenHolder;
    NSmartPtr<ZVRemoteConnection> remote = m_connection != nullptr ? m_connection->remoteConnection() : nullptr;
    NSmartPtr<MZVPRenderer> renderer = remote != nullptr ? remote->renderer() : nullptr;
    return NSmartPtr<ZVGLViewRendererHolder>(queryInterfaceAs<ZVGLViewRendererHolder>(renderer.get()));
}

void ZVCocoaViewer::initialize(bool shouldObserve)
{
    NLog(kTag, this, kNLogDebug, "initializing viewer, shouldObserve %d.", int(shouldObserve));
    m_holder = holder();
    if (m_holder == nullptr)
        NLog(kTag, this, kNLogWarn, "the connection's renderer is no renderer holder: no window.");
    if (m_holder != nullptr) {
        // The holder fires on the thread that changed it: each event goes on through the main queue.
        m_holder->rendererAddedListeners.add(this, &ZVCocoaViewer::onRendererAdded);
        m_holder->layerAddedListeners.add(this, &ZVCocoaViewer::onLayerAdded);
        m_holder->rendererRemovedListeners.add(this, &ZVCocoaViewer::onRendererRemoved);
    }
    reloadAppSettings();
    if (m_connection != nullptr)
        m_connection->setObserveMode(shouldObserve);
    ZVDesktopViewer::initialize(shouldObserve);
    // The displays reported before the viewer existed.
    NSmartPtr<NArray> renderers = m_holder != nullptr ? m_holder->renderers() : nullptr;
    NLog(kTag, this, kNLogDebug, "%d displays so far.", renderers != nullptr ? int(renderers->count()) : 0);
    for (uint64_t i = 0; renderers != nullptr && i < renderers->count(); ++i)
        createWindowController(queryInterfaceAs<ZVGLViewRenderer>(renderers->rawObjectAtIndex(i)));
    presentWindows();
}

void ZVCocoaViewer::onRendererAdded(MZVPRenderer* renderer)
{
    NSmartPtr<ZVCocoaViewer> self(this);
    NSmartPtr<ZVGLViewRenderer> added(queryInterfaceAs<ZVGLViewRenderer>(renderer));
    NMainThreadLoop::mainRunLoop()->performSelectorAfterDelay(NSelector::withFunction([self, added] {
        if (!self->m_cleanedUp)
            self->createWindowController(added);
    }).get(),
        0);
}

void ZVCocoaViewer::onLayerAdded()
{
    NSmartPtr<ZVCocoaViewer> self(this);
    NMainThreadLoop::mainRunLoop()->performSelectorAfterDelay(NSelector::withFunction([self] {
        if (!self->m_cleanedUp)
            self->presentWindows();
    }).get(),
        0);
}

void ZVCocoaViewer::onRendererRemoved(MZVPRenderer* renderer)
{
    NSmartPtr<ZVCocoaViewer> self(this);
    NSmartPtr<ZVGLViewRenderer> removed(queryInterfaceAs<ZVGLViewRenderer>(renderer));
    NMainThreadLoop::mainRunLoop()->performSelectorAfterDelay(NSelector::withFunction([self, removed] {
        if (!self->m_cleanedUp)
            self->closeWindowForRenderer(removed);
    }).get(),
        0);
}

NSmartPtr<NDictionary> ZVCocoaViewer::storedStateOf(int64_t displayIndex) const
{
    NSmartPtr<NNumber> key = NNumber::numberWithInt(int32_t(displayIndex));
    if (m_displayWindowStates != nullptr)
        if (NSmartPtr<NDictionary> state = m_displayWindowStates->dictionaryForKey(key))
            return state;
    NSmartPtr<RFBServerSettings> settings = m_connection != nullptr ? m_connection->settings() : nullptr;
    NSmartPtr<NDictionary> appSpecific = settings != nullptr ? settings->appSpecificSettings() : nullptr;
    NSmartPtr<NDictionary> states
        = appSpecific != nullptr ? appSpecific->dictionaryForKey(NSTR("windowState")) : nullptr;
    if (states == nullptr)
        return nullptr;
    if (NSmartPtr<NDictionary> state = states->dictionaryForKey(key))
        return state;
    // A state written to a property list comes back keyed by text.
    return states->dictionaryForKey(NString::stringWithStdString(std::to_string(displayIndex)));
}

void ZVCocoaViewer::createWindowController(ZVGLViewRenderer* renderer)
{
    if (renderer != nullptr)
        for (const auto& controller : m_windowControllers)
            if (controller->rendererView() != nullptr && controller->rendererView()->renderer() == renderer)
                return;
    NLog(kTag, this, kNLogDebug, "window controller for renderer {%p}.", static_cast<const void*>(renderer));
    const NIntSize size = ZVViewerWindowRules::initialSize(nullptr);
    auto controller
        = std::make_unique<ZVViewerWindowController>(this, NRect { 0, 0, double(size.width), double(size.height) });
    NSmartPtr<NArray> renderers = m_holder != nullptr ? m_holder->renderers() : nullptr;
    int64_t index = int64_t(m_windowControllers.size());
    for (uint64_t i = 0; renderers != nullptr && i < renderers->count(); ++i)
        if (renderers->rawObjectAtIndex(i) == static_cast<NObject*>(renderer))
            index = int64_t(i);
    controller->setDisplay(index);
    controller->createRendererView(renderer, isPlayback());
    if (controller->rendererView() != nullptr && m_connection != nullptr)
        controller->rendererView()->setConnectionDelegate(
            nMake<ServerConnectionViewDelegate>(m_connection, index).get());
    m_windowControllers.push_back(std::move(controller));
    updateToolbar(*m_windowControllers.back());
}

bool ZVCocoaViewer::startsFullscreen() const
{
    NSmartPtr<RFBServerSettings> settings = m_connection != nullptr ? m_connection->settings() : nullptr;
    if (settings == nullptr)
        return false;
    NSmartPtr<NNumber> value = NSmartPtr<NNumber>(
        queryInterfaceAs<NNumber>(settings->valueForKey(NSTR("kRFBServerSettingsKeyViewerStartFullscreen")).get()));
    return value != nullptr && value->boolValue();
}

void ZVCocoaViewer::presentWindows()
{
    const bool locked = isScreenLocked();
    const double backingScale = currentScreenScale();
    const NRect visible = ZVViewerWindowController::primaryVisibleArea();
    const double screenHeight = ZVViewerWindowController::primaryScreenHeight();
    const std::vector<NRect> screens = ZVViewerWindowController::screenRects();
    NSmartPtr<RFBServerSettings> settings = m_connection != nullptr ? m_connection->settings() : nullptr;
    bool presented = false;
    for (const auto& controller : m_windowControllers) {
        if (controller->isPresented() || !controller->hasLayers())
            continue;
        // Windows are placed one by one whatever "isAutoMergingViewerWindows" says: X11 has no window tabs.
        NSmartPtr<NDictionary> stored = storedStateOf(controller->displayIndex());
        const ZVViewerWindowRules::WindowState state = ZVViewerWindowRules::windowStateFrom(stored);
        int64_t width = 0;
        int64_t height = 0;
        initialSize(settings, width, height);
        // Without a window of its own yet, a display that has its size opens at one pixel per pixel where the
        // screen has room for it and the window's bars; else at the initial size, scaled.
        if (stored == nullptr) {
            const NIntRect display = controller->rendererView()->logicalRect();
            const NSize own { std::round(double(display.width) / backingScale),
                std::round(double(display.height) / backingScale) };
            const NSize bars = controller->barsSize();
            if (own.width > 0 && own.height > 0 && own.width + bars.width <= visible.width
                && own.height + bars.height <= visible.height) {
                width = int64_t(own.width);
                height = int64_t(own.height);
            }
        }
        const ZVViewerWindowRules::InitialFrame frame = ZVViewerWindowRules::initialFrame(
            stored != nullptr ? &state : nullptr, visible, screenHeight, { width, height }, screens);
        NLog(kTag, this, kNLogDebug, "initial window %d frame: %.0f:%.0f %.0fx%.0f.", int(controller->displayIndex()),
            frame.content.x, frame.content.y, frame.content.width, frame.content.height);
        controller->setFrame(frame.content, frame.defaultUsed);
        if (frame.defaultUsed)
            controller->cascade();
        ZVViewerRendererViewProtocol* view = controller->rendererView();
        view->updateRendererFrame();
        controller->resizeWindowWithAspectForceFit();
        const bool fullscreen = !m_presentedFirst && startsFullscreen();
        m_presentedFirst = true;
        if (fullscreen)
            controller->setFullscreen(true);
        else
            controller->window()->show();
        // The menu bar may still change once the window shows: a default frame keeps its view's size; a stored
        // frame is the window's and stays as it is.
        if (frame.defaultUsed)
            controller->keepContentSize(controller->contentSize());
        controller->window()->raise();
        controller->window()->activateWindow();
        if (std::optional<float> scale
            = ZVViewerWindowRules::initialScale(view->logicalRect(), controller->contentSize(), backingScale)) {
            NLog(kTag, this, kNLogDebug, "setting initial scale: %f for display %d.", double(*scale),
                int(controller->displayIndex()));
            if (m_connection != nullptr)
                m_connection->rendererScaleChanged(uint32_t(controller->displayIndex()), *scale);
        }
        view->activate();
        if (locked)
            view->showLockStateChangedNotifier(true);
        view->setAutofocusEnabled(isAutofocusEnabled());
        view->setFocused(false);
        controller->setIsPresented(true);
        presented = true;
    }
    if (!presented)
        return;
    if (!locked && isObserveMode())
        showObservingNotifier();
    updateWindowTitles();
    updateSettings();
}

void ZVCocoaViewer::closeWindowForRenderer(ZVGLViewRenderer* renderer)
{
    if (renderer == nullptr)
        return;
    for (const auto& controller : m_windowControllers) {
        if (controller->rendererView() != nullptr && controller->rendererView()->renderer() == renderer) {
            controller->closeWindow();
            return;
        }
    }
}

uint64_t ZVCocoaViewer::presentedDisplayCount() const
{
    return uint64_t(std::count_if(m_windowControllers.begin(), m_windowControllers.end(),
        [](const auto& controller) { return controller->hasLayers(); }));
}

void ZVCocoaViewer::forEachDisplayView(const DisplayCall& call) const
{
    for (const auto& controller : m_windowControllers)
        if (controller->hasLayers())
            call(controller.get(), controller->rendererView());
}

void ZVCocoaViewer::close()
{
    NLog(kTag, this, kNLogDebug, "closing viewer.");
    std::vector<ZVViewerWindowController*> copy;
    for (const auto& controller : m_windowControllers)
        copy.push_back(controller.get());
    bool closed = false;
    for (ZVViewerWindowController* controller : copy) {
        if (controller->window() != nullptr && (controller->window()->isVisible() || controller->isMinimised())) {
            controller->closeWindow();
            closed = true;
        }
    }
    if (!closed && m_connection != nullptr)
        m_connection->viewerWindowClosed(0);
}

void ZVCocoaViewer::windowClosed(ZVViewerWindowController* controller)
{
    NLog(kTag, this, kNLogDebug, "viewer window closed: 0x%x", unsigned(reinterpret_cast<uintptr_t>(controller)));
    if (m_closingAllWindows)
        return;
    if (controller->rendererView() != nullptr)
        controller->rendererView()->stopDrawing();
    if (!controller->hasLayers()) {
        // The display went away: its state waits for it within this session.
        if (m_displayWindowStates == nullptr)
            m_displayWindowStates = NMutableDictionary::dictionary();
        m_displayWindowStates->setObject(
            controller->windowState(), NNumber::numberWithInt(int32_t(controller->displayIndex())));
        if (m_activeWindowController == controller)
            m_activeWindowController = nullptr;
        controller->cleanup();
        auto found = std::find_if(m_windowControllers.begin(), m_windowControllers.end(),
            [controller](const auto& candidate) { return candidate.get() == controller; });
        if (found != m_windowControllers.end())
            m_windowControllers.erase(found);
        if (m_windowControllers.empty() && m_connection != nullptr)
            m_connection->viewerWindowClosed(0);
        return;
    }
    m_closingAllWindows = true;
    NSmartPtr<NMutableDictionary> states = NMutableDictionary::dictionary();
    for (const auto& other : m_windowControllers) {
        if (other->hasLayers())
            states->setObject(other->windowState(), NNumber::numberWithInt(int32_t(other->displayIndex())));
        if (other.get() != controller)
            other->closeWindow();
    }
    m_closedStates = states;
    if (m_connection != nullptr)
        m_connection->viewerWindowClosed(0);
}

void ZVCocoaViewer::stopListening()
{
    unsubscribeConnection();
    if (m_holder == nullptr)
        return;
    m_holder->rendererAddedListeners.removeTarget(this);
    m_holder->layerAddedListeners.removeTarget(this);
    m_holder->rendererRemovedListeners.removeTarget(this);
    m_holder = nullptr;
}

void ZVCocoaViewer::cleanup()
{
    if (m_cleanedUp)
        return;
    m_cleanedUp = true;
    stopListening();
    ZVDesktopViewer::cleanup();
    for (const auto& controller : m_windowControllers)
        controller->cleanup();
    m_activeWindowController = nullptr;
    m_windowControllers.clear();
}

// ---- window events and actions

void ZVCocoaViewer::bringToFront()
{
    for (const auto& controller : m_windowControllers) {
        if (!controller->hasLayers() || controller->window() == nullptr)
            continue;
        controller->window()->showNormal();
        controller->window()->raise();
        controller->window()->activateWindow();
    }
}

void ZVCocoaViewer::applicationDeactivated()
{
    NLog(kTag, nullptr, kNLogDebug, "application deactivated, reset all pan flags.");
    forEachDisplayView([](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) { view->dropLock(); });
}

void ZVCocoaViewer::windowShown()
{
    std::vector<bool> minimised;
    forEachDisplayView([&minimised](ZVViewerWindowController* controller, ZVViewerRendererViewProtocol*) {
        minimised.push_back(controller->isMinimised());
    });
    if (ZVViewerWindowRules::resumesOnShow(minimised))
        ZVDesktopViewer::windowShown();
    else
        NLog(kTag, this, kNLogDebug, "ZVCocoaViewer::windowShown -> Window show skipped (INVALID LOGIC)");
}

void ZVCocoaViewer::windowHidden()
{
    std::vector<bool> minimised;
    forEachDisplayView([&minimised](ZVViewerWindowController* controller, ZVViewerRendererViewProtocol*) {
        minimised.push_back(controller->isMinimised());
    });
    if (ZVViewerWindowRules::pausesOnHide(minimised))
        ZVDesktopViewer::windowHidden();
    else
        NLog(kTag, this, kNLogDebug, "ZVCocoaViewer::windowHidden -> Window hide SKIPPED, some window open");
}

int32_t ZVCocoaViewer::shouldConfirmClose()
{
    return ZVViewerWindowRules::closeCode(ZVDesktopViewer::shouldConfirmClose(), presentedDisplayCount());
}

ZVViewerWindowController* ZVCocoaViewer::windowControllerForParam(NObject*) const
{
    QWidget* active = QApplication::activeWindow();
    for (const auto& controller : m_windowControllers)
        if (active != nullptr && controller->window() == active)
            return controller.get();
    return nullptr;
}

void ZVCocoaViewer::performAction(const NString* action, NObject* param)
{
    ZVDesktopViewer::performAction(action, param);
    if (action == nullptr)
        return;
    const std::string name = action->stdString();
    if (name == "zoomActual" || name == "zoomFit") {
        ZVViewerWindowController* controller = windowControllerForParam(param);
        if (controller == nullptr || controller->rendererView() == nullptr)
            return;
        if (name == "zoomActual")
            controller->rendererView()->zoomOneToOne();
        else
            controller->rendererView()->zoomFit();
    } else if (name == "connectionInfoShow" || name == "connectionInfoHide") {
        updateConnectionInfo();
    } else if (name == "restart") {
        m_restartPending = true;
        NSmartPtr<NString> loading = NLocalizedString("Loading...", "[Mac] Viewer - player label");
        forEachDisplayView([&loading](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) {
            view->setReconnectString(loading);
        });
        if (m_connection != nullptr && m_connection->restartPlayback())
            updatePlayerPanel(true);
    }
}

void ZVCocoaViewer::showCombiningString(NString* text)
{
    forEachDisplayView([text](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) {
        view->showCombiningStringNotifier(text);
    });
}

void ZVCocoaViewer::showMappedShortcut(ZVShortcutMapping* mapping, bool windowsNames)
{
    // The combination the remote side receives.
    NSmartPtr<NString> text = mapping != nullptr
        ? ZVShellPlatformHelper::shortcutText(mapping->toModifiers(), mapping->toXKeysym(), windowsNames)
        : nullptr;
    if (text == nullptr || text->length() == 0)
        text = NSTR("???");
    forEachDisplayView([&text](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) {
        view->showMappedShortcutNotifier(text);
    });
}

void ZVCocoaViewer::appSettingsChanged()
{
    reloadAppSettings();
    if (isAttached())
        forEachDisplayView(
            [](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) { view->updateAppSettings(false); });
    updateWindowTitles();
    updateActionsModel();
}

NSmartPtr<NData> ZVCocoaViewer::captureThumbnail(int64_t maxWidth, int64_t maxHeight)
{
    const uint64_t count = presentedDisplayCount();
    if (count == 0)
        return nullptr;
    NSmartPtr<NBitmap> image;
    if (count == 1) {
        for (const auto& controller : m_windowControllers)
            if (controller->hasLayers()) {
                image = controller->rendererView()->captureScreenshot({ maxWidth, maxHeight });
                break;
            }
    } else {
        NIntRect desktop = m_holder != nullptr ? m_holder->desktopRect() : NIntRect {};
        std::vector<ZVViewerRendererViewProtocol*> views;
        std::vector<NIntRect> displays;
        forEachDisplayView([&](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) {
            views.push_back(view);
            displays.push_back(view->logicalRect());
        });
        const ZVViewerWindowRules::Thumbnail layout
            = ZVViewerWindowRules::thumbnailLayout(desktop, displays, { maxWidth, maxHeight });
        NSmartPtr<NBitmapGeneric> composite = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
        if (layout.bitmap.width <= 0 || composite->setSize(layout.bitmap.width, layout.bitmap.height) < 0)
            return nullptr;
        NSmartPtr<NBitmapCanvas> canvas = NBitmapCanvas::create(composite);
        canvas->fillRect(0xFF000000U, { 0, 0, layout.bitmap.width, layout.bitmap.height });
        for (size_t i = 0; i < views.size(); ++i) {
            const NIntRect& draw = layout.draws[i];
            if (NSmartPtr<NBitmap> part = views[i]->captureScreenshot({ draw.width, draw.height }))
                canvas->drawBitmap(part, draw.x, draw.y);
        }
        image = composite;
    }
    if (image == nullptr)
        return nullptr;
    NSmartPtr<NMutableData> png = NMutableData::data();
    if (NImageEncoder::encodeImage(image, png, kNImageTypePNG) < 0)
        return nullptr;
    return png;
}
