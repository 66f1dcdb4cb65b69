#include "app/multiwindow/ZVCocoaMultiWindowViewer.h"

#include <algorithm>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/threads/NMainThread.h"
#include "app/multiwindow/ZVMultiWindowRules.h"
#include "ngl/imaging/NBitmapCanvas.h"

namespace {

constexpr const char* kTag = "CocoaMultiWindowViewer";

bool overlaps(const NIntRect& a, const NIntRect& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

} // namespace

NSmartPtr<ZVCocoaMultiWindowViewer> ZVCocoaMultiWindowViewer::create(
    std::unique_ptr<ZVMultiWindowSession> session, std::unique_ptr<ZVMultiWindowToolkit> toolkit)
{
    NSmartPtr<ZVCocoaMultiWindowViewer> viewer(new ZVCocoaMultiWindowViewer(std::move(session), std::move(toolkit)));
    if (viewer->m_session != nullptr) {
        viewer->m_session->setFocused(true);
        viewer->m_session->attachViewer(viewer.get());
    }
    return viewer;
}

ZVCocoaMultiWindowViewer::ZVCocoaMultiWindowViewer(
    std::unique_ptr<ZVMultiWindowSession> session, std::unique_ptr<ZVMultiWindowToolkit> toolkit)
    : m_session(std::move(session))
    , m_toolkit(std::move(toolkit))
{
    m_toolkit->startFrameTicks(this);
    m_ticking = true;
}

ZVCocoaMultiWindowViewer::~ZVCocoaMultiWindowViewer()
{
    NLog(kTag, this, kNLogDebug, "~ZVCocoaMultiWindowViewer");
    if (m_ticking)
        m_toolkit->stopFrameTicks();
    unsubscribe();
}

void ZVCocoaMultiWindowViewer::unsubscribe()
{
    MZVWindowOperations* operations = windowOperations();
    if (operations == nullptr)
        return;
    operations->windowCreated.removeTarget(this);
    operations->windowMoved.removeTarget(this);
    operations->windowShowStateChanged.removeTarget(this);
    operations->windowTitleChanged.removeTarget(this);
    operations->windowIconChanged.removeTarget(this);
    operations->notifyIconCreated.removeTarget(this);
    operations->notifyIconUpdated.removeTarget(this);
    operations->notifyIconDeleted.removeTarget(this);
    operations->zOrderChanged.removeTarget(this);
    operations->windowDestroyed.removeTarget(this);
    operations->monitoringEnded.removeTarget(this);
}

MZVWindowOperations* ZVCocoaMultiWindowViewer::windowOperations() const
{
    return queryInterfaceAs<MZVWindowOperations>(m_windowOperations.get());
}

void ZVCocoaMultiWindowViewer::cleanup()
{
    NLog(kTag, this, kNLogDebug, "cleanup.");
    NRecursiveLock lock(m_mutex);
    if (m_ticking) {
        m_toolkit->stopFrameTicks();
        m_ticking = false;
    }
    for (auto& controller : m_controllers)
        controller->cleanup();
    m_controllers.clear();
    m_notifyIcons.clear();
    // The session may outlive the viewer: no event reaches it any more.
    unsubscribe();
    if (m_session != nullptr) {
        m_session->detachViewer();
        m_session = nullptr;
    }
}

void ZVCocoaMultiWindowViewer::updateCursor(NBitmap* image, NIntPoint hotSpot, NIntPoint, double)
{
    setCursor(image, hotSpot.x, hotSpot.y);
}

void ZVCocoaMultiWindowViewer::setCursor(NBitmap* bitmap, int64_t hotspotX, int64_t hotspotY)
{
    if (bitmap == nullptr || m_session == nullptr)
        return;
    NIntSize size = bitmap->size();
    ZVMultiWindowCursorSize scaled = zvMultiWindowCursorSize(size.width, size.height, hotspotX, hotspotY, m_scale);
    NSmartPtr<NBitmap> image = bitmap;
    if (m_scale != 1.0f) {
        NSmartPtr<NBitmapGeneric> target = NBitmapGeneric::bitmapWithFormat(bitmap->format());
        if (target == nullptr || scaled.width < 1 || scaled.height < 1
            || target->setSize(scaled.width, scaled.height) != 0)
            return;
        NSmartPtr<NBitmapCanvas> canvas = NBitmapCanvas::create(target.get());
        canvas->drawBitmapRect(bitmap, { 0, 0, size.width, size.height }, { 0, 0, scaled.width, scaled.height });
        image = target;
    }
    NRecursiveLock lock(m_mutex);
    m_cursor = { image, scaled.hotspotX, scaled.hotspotY };
    m_hasCursor = true;
    for (auto& controller : m_controllers)
        controller->setCursor(m_cursor);
    updateCursorUnderMouse();
}

void ZVCocoaMultiWindowViewer::framebufferFetched()
{
    if (m_session == nullptr)
        return;
    m_windowOperations = m_session->windowOperationsObject();
    MZVWindowOperations* operations = windowOperations();
    if (operations == nullptr)
        return;
    operations->windowCreated.add(this, &ZVCocoaMultiWindowViewer::evWindowCreated);
    operations->windowMoved.add(this, &ZVCocoaMultiWindowViewer::evWindowMoved);
    operations->windowShowStateChanged.add(this, &ZVCocoaMultiWindowViewer::evWindowShowStateChanged);
    operations->windowTitleChanged.add(this, &ZVCocoaMultiWindowViewer::evWindowTitleChanged);
    operations->windowIconChanged.add(this, &ZVCocoaMultiWindowViewer::evWindowIconChanged);
    operations->notifyIconCreated.add(this, &ZVCocoaMultiWindowViewer::evNotifyIconCreated);
    operations->notifyIconUpdated.add(this, &ZVCocoaMultiWindowViewer::evNotifyIconUpdated);
    operations->notifyIconDeleted.add(this, &ZVCocoaMultiWindowViewer::evNotifyIconDeleted);
    operations->zOrderChanged.add(this, &ZVCocoaMultiWindowViewer::evZOrderChanged);
    operations->windowDestroyed.add(this, &ZVCocoaMultiWindowViewer::evWindowDestroyed);
    operations->monitoringEnded.add(this, &ZVCocoaMultiWindowViewer::evMonitoringEnded);
}

void ZVCocoaMultiWindowViewer::postWindowEvent(void (ZVCocoaMultiWindowViewer::*handler)(ZVWindow*), ZVWindow* window)
{
    NSmartPtr<ZVCocoaMultiWindowViewer> self(this);
    NSmartPtr<ZVWindow> held(window);
    NSelector::performOnMainThread(
        NSelector::withFunction([self, held, handler] { (self.get()->*handler)(held.get()); }), false);
}

void ZVCocoaMultiWindowViewer::postIconEvent(
    void (ZVCocoaMultiWindowViewer::*handler)(ZVNotifyIcon*), ZVNotifyIcon* icon)
{
    NSmartPtr<ZVCocoaMultiWindowViewer> self(this);
    NSmartPtr<ZVNotifyIcon> held(icon);
    NSelector::performOnMainThread(
        NSelector::withFunction([self, held, handler] { (self.get()->*handler)(held.get()); }), false);
}

void ZVCocoaMultiWindowViewer::evZOrderChanged(NArray* order, uint32_t active)
{
    NSmartPtr<ZVCocoaMultiWindowViewer> self(this);
    NSmartPtr<NArray> held(order);
    NSelector::performOnMainThread(
        NSelector::withFunction([self, held, active] { self->zOrderChanged(held.get(), active); }), false);
}

void ZVCocoaMultiWindowViewer::evMonitoringEnded()
{
    NSmartPtr<ZVCocoaMultiWindowViewer> self(this);
    NSelector::performOnMainThread(NSelector::withFunction([self] { self->monitoringEnded(); }), false);
}

void ZVCocoaMultiWindowViewer::close()
{
    if (m_ticking) {
        m_toolkit->stopFrameTicks();
        m_ticking = false;
    }
    if (m_session != nullptr)
        m_session->viewerWindowClosed(0);
}

void ZVCocoaMultiWindowViewer::bringToFront()
{
    m_toolkit->activateApplication();
}

void ZVCocoaMultiWindowViewer::applicationDeactivated()
{
    m_leftButtonDown = false;
}

void ZVCocoaMultiWindowViewer::windowActivated()
{
    if (m_session != nullptr)
        m_session->viewerActivated();
}

void ZVCocoaMultiWindowViewer::windowDeactivated()
{
    if (m_session != nullptr)
        m_session->viewerDeactivated();
}

void ZVCocoaMultiWindowViewer::windowCreated(ZVWindow* window)
{
    if (m_session == nullptr || window == nullptr)
        return;
    NRecursiveLock lock(m_mutex);
    m_scale = window->scale();
    m_hasOwnFramebufferWindows |= window->ownFramebuffer();
    std::unique_ptr<ZVMultiWindowController> controller = m_toolkit->createController(this, window);
    if (controller == nullptr)
        return;
    controller->loadWindow();
    if (m_hasCursor)
        controller->setCursor(m_cursor);
    m_controllers.push_back(std::move(controller));
    m_needsFullRender = true;
}

void ZVCocoaMultiWindowViewer::windowMoved(ZVWindow* window)
{
    if (m_session == nullptr || window == nullptr)
        return;
    if (ZVMultiWindowController* controller = controllerForWindowId(window->windowId())) {
        controller->move();
        m_needsFullRender = true;
    }
}

void ZVCocoaMultiWindowViewer::windowShowStateChanged(ZVWindow* window)
{
    if (m_session == nullptr || window == nullptr)
        return;
    if (ZVMultiWindowController* controller = controllerForWindowId(window->windowId())) {
        controller->changeShowState();
        m_needsFullRender = true;
    }
}

void ZVCocoaMultiWindowViewer::windowTitleChanged(ZVWindow* window)
{
    if (m_session == nullptr || window == nullptr)
        return;
    if (ZVMultiWindowController* controller = controllerForWindowId(window->windowId()))
        controller->changeTitle();
}

void ZVCocoaMultiWindowViewer::windowIconChanged(ZVWindow* window)
{
    if (m_session == nullptr || window == nullptr)
        return;
    if (ZVMultiWindowController* controller = controllerForWindowId(window->windowId()))
        controller->changeIcon();
}

void ZVCocoaMultiWindowViewer::notifyIconCreated(ZVNotifyIcon* icon)
{
    if (m_session == nullptr || icon == nullptr)
        return;
    m_notifyIcons[icon->iconId()] = m_toolkit->createNotifyIcon(this, icon);
}

void ZVCocoaMultiWindowViewer::notifyIconUpdated(ZVNotifyIcon* icon)
{
    if (m_session == nullptr || icon == nullptr)
        return;
    if (ZVMultiWindowNotifyIcon* local = notifyIconFor(icon->iconId()))
        local->updateNotifyIcon();
}

void ZVCocoaMultiWindowViewer::notifyIconDeleted(ZVNotifyIcon* icon)
{
    if (m_session == nullptr || icon == nullptr)
        return;
    m_notifyIcons.erase(icon->iconId());
}

ZVMultiWindowNotifyIcon* ZVCocoaMultiWindowViewer::notifyIconFor(uint32_t iconId) const
{
    auto found = m_notifyIcons.find(iconId);
    return found != m_notifyIcons.end() ? found->second.get() : nullptr;
}

void ZVCocoaMultiWindowViewer::zOrderChanged(NArray* order, uint32_t activeWindowId)
{
    if (m_session == nullptr)
        return;
    m_zOrder = order;
    m_activeWindowId = activeWindowId;
    applyZOrder();
}

void ZVCocoaMultiWindowViewer::windowDestroyed(ZVWindow* window)
{
    if (m_session == nullptr || window == nullptr)
        return;
    NRecursiveLock lock(m_mutex);
    auto found = std::find_if(m_controllers.begin(), m_controllers.end(),
        [id = window->windowId()](const auto& c) { return c->windowID() == id; });
    if (found == m_controllers.end())
        return;
    std::unique_ptr<ZVMultiWindowController> controller = std::move(*found);
    m_controllers.erase(found);
    controller->cleanup();
    m_needsFullRender = true;
    for (auto& remaining : m_controllers) {
        if (remaining->isVisible()) {
            updateCursorUnderMouse();
            break;
        }
    }
}

void ZVCocoaMultiWindowViewer::monitoringEnded()
{
    if (m_session == nullptr)
        return;
    close();
}

ZVMultiWindowController* ZVCocoaMultiWindowViewer::controllerForWindowId(uint32_t windowId) const
{
    NRecursiveLock lock(m_mutex);
    for (const auto& controller : m_controllers) {
        if (controller->windowID() == windowId)
            return controller.get();
    }
    return nullptr;
}

void ZVCocoaMultiWindowViewer::sendPointerEvent(uint8_t mask, int64_t x, int64_t y)
{
    m_buttonMask = mask;
    if (m_session != nullptr)
        m_session->sendPointerEvent(mask, x, y, 1);
}

void ZVCocoaMultiWindowViewer::sendText(const NString* text)
{
    if (m_session != nullptr && text != nullptr && text->length() > 0)
        m_session->sendText(text);
}

void ZVCocoaMultiWindowViewer::sendKeysym(uint32_t keysym, bool down)
{
    if (m_session != nullptr)
        m_session->sendKeysym(keysym, down);
}

void ZVCocoaMultiWindowViewer::sendScrollWheel(int64_t x, int64_t y, float dx, float dy, bool precise)
{
    if (m_session != nullptr)
        m_session->scrollWheel(x, y, precise, dx, dy);
}

void ZVCocoaMultiWindowViewer::syncShowState(ZVWindow* window)
{
    if (m_session == nullptr)
        return;
    if (MZVWindowOperations* operations = windowOperations())
        operations->sendShowState(window);
}

void ZVCocoaMultiWindowViewer::activateRemoteWindow(ZVWindow* window, bool activate)
{
    if (m_session == nullptr)
        return;
    if (MZVWindowOperations* operations = windowOperations())
        operations->activateWindow(window, activate);
}

void ZVCocoaMultiWindowViewer::sendNotifyIconAction(ZVNotifyIcon* icon, int32_t button)
{
    if (m_session == nullptr)
        return;
    if (MZVWindowOperations* operations = windowOperations())
        operations->sendNotifyIconAction(icon, button);
}

void ZVCocoaMultiWindowViewer::applyZOrder()
{
    // The pass's own window notifications ask for another pass: the stored order is applied on the next trigger.
    if (m_applyingZOrder)
        return;
    m_applyingZOrder = true;
    NSmartPtr<NArray> order = m_zOrder;
    for (uint64_t i = order != nullptr ? order->count() : 0; i > 0; --i) {
        NSmartPtr<NObject> item = order->objectAtIndex(i - 1);
        auto* number = queryInterfaceAs<NNumber>(item.get());
        if (number == nullptr)
            continue;
        uint32_t id = number->unsignedIntValue();
        if (ZVMultiWindowController* controller = controllerForWindowId(id))
            controller->bringWindowToFront(id == m_activeWindowId);
    }
    m_needsFullRender = true;
    m_applyingZOrder = false;
}

void ZVCocoaMultiWindowViewer::updateCursorUnderMouse()
{
    if (!m_hasCursor)
        return;
    NRecursiveLock lock(m_mutex);
    for (auto& controller : m_controllers) {
        if (controller->isVisible() && controller->containsMouse()) {
            m_toolkit->applyCursor(m_cursor);
            return;
        }
    }
}

void ZVCocoaMultiWindowViewer::markShown()
{
    if (m_shownReported)
        return;
    m_shownReported = true;
    if (m_session != nullptr)
        m_session->notifyViewerShown();
}

void ZVCocoaMultiWindowViewer::rendererViewError(const NString* error)
{
    NLog(kTag, this, kNLogWarn, "renderer view error: %s.", error != nullptr ? error->UTF8String() : "");
    NSmartPtr<NString> title = NString::stringWithUTF8String("Orbelia Vantoria Viewer Error");
    NSmartPtr<NString> button = NString::stringWithUTF8String("Close");
    m_toolkit->showAlert(title.get(), error, button.get());
    close();
}

void ZVCocoaMultiWindowViewer::callRender()
{
    NRecursiveLock lock(m_mutex);
    if (m_session == nullptr || m_controllers.empty())
        return;
    const bool all = m_needsFullRender;
    m_needsFullRender = false;
    if (!m_hasOwnFramebufferWindows) {
        // Every window shows a part of one desktop framebuffer: its changed rectangle is read once for all.
        ZVWindow* first = m_controllers.front()->zvWindow();
        NSmartPtr<RFBFramebuffer> framebuffer = first->framebuffer();
        if (framebuffer == nullptr)
            return;
        NIntRect dirty {};
        first->lockSharedFramebuffer();
        if (framebuffer->isValid()) {
            dirty = framebuffer->dirtyRect();
            framebuffer->clearDirtyRect();
        }
        first->unlockSharedFramebuffer();
        const bool changed = dirty.width > 0 && dirty.height > 0;
        for (auto& controller : m_controllers) {
            ZVWindow* window = controller->zvWindow();
            if (changed)
                window->invalidate(dirty);
            // The windows the change touches draw, as do those whose own layers changed.
            if (all || (changed && overlaps(dirty, window->layer()->sourceRect())) || controller->needsRender())
                controller->renderFrame();
        }
        return;
    }
    for (auto& controller : m_controllers) {
        if (all || controller->needsRender())
            controller->renderFrame();
    }
}
