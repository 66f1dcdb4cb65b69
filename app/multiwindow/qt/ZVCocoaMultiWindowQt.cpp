#include "app/multiwindow/qt/ZVCocoaMultiWindowQt.h"

#include "CvShared/core/NLogger.h"
#include "app/multiwindow/ZVMultiWindowRules.h"
// clang-format off
#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>
// clang-format on

namespace {

constexpr const char* kTag = "MultiWindowRendererViewOpenGL";

// Where the renderer draws the remote window's pixels in the window grown by its margins (from its bottom left),
// in points: the whole window would centre them in it.
NIntRect rendererFrame(const ZVMultiWindowFrames& f, float scale)
{
    return zvScaleMultiWindowFrame(f.shifted, scale);
}

// The engine's bitmaps as Qt images: BGRA32 is Qt's ARGB32 on a little-endian machine.
QImage imageOfBitmap(NBitmap* bitmap)
{
    if (bitmap == nullptr)
        return {};
    NIntSize size = bitmap->size();
    if (size.width < 1 || size.height < 1 || bitmap->bytesPerPixel() != 4)
        return {};
    bitmap->lock();
    QImage::Format format = bitmap->format() == kNBitmapFormatRGBA32 ? QImage::Format_RGBA8888_Premultiplied
                                                                     : QImage::Format_ARGB32_Premultiplied;
    QImage image = QImage(bitmap->data(), int(size.width), int(size.height), int(bitmap->bytesPerRow()), format).copy();
    bitmap->unlock();
    return image;
}

QRect qtRect(const NIntRect& r)
{
    return { int(r.x), int(r.y), int(std::max<int64_t>(r.width, 1)), int(std::max<int64_t>(r.height, 1)) };
}

} // namespace

double zvMultiWindowScreenHeight()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? double(screen->geometry().height()) : 0.0;
}

// ---- Window

ZVCocoaMultiWindow::ZVCocoaMultiWindow(ZVCocoaMultiWindowController* controller)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)
    , m_controller(controller)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
}

bool ZVCocoaMultiWindow::event(QEvent* event)
{
    if (m_controller != nullptr) {
        switch (event->type()) {
        case QEvent::WindowActivate:
            m_controller->windowDidBecomeKey();
            m_controller->windowDidBecomeMain();
            break;
        case QEvent::WindowDeactivate:
            m_controller->windowDidResignKey();
            break;
        case QEvent::WindowStateChange:
            if (!(windowState() & Qt::WindowMinimized))
                m_controller->windowDidDeminiaturize();
            break;
        default:
            break;
        }
    }
    return QWidget::event(event);
}

// ---- Renderer view

ZVCocoaMultiWindowRendererView::ZVCocoaMultiWindowRendererView(
    QWidget* parent, ZVCocoaMultiWindowViewer* viewer, ZVWindow* window, ZVCocoaMultiWindowController* controller)
    : QOpenGLWidget(parent)
    , m_viewer(viewer)
    , m_window(window)
    , m_controller(controller)
    , m_frames(this)
{
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    NGLContextParams params;
    m_context = NGLOpenGLContextQt::create(params, this);
    m_frames.setContext(m_context);
    m_renderer = NSmartPtr<ZVGLViewRenderer>(new ZVGLViewRenderer);
    bool clear = window->ownFramebuffer() || window->hasMargins();
    if (clear) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_AlwaysStackOnTop);
    }
}

ZVCocoaMultiWindowRendererView::~ZVCocoaMultiWindowRendererView()
{
    if (m_context->isAttached()) {
        makeCurrent();
        m_renderer->cleanup();
        doneCurrent();
    } else {
        m_renderer->cleanup();
    }
    m_viewer = nullptr;
}

void ZVCocoaMultiWindowRendererView::initializeGL()
{
    std::string error = m_context->attach(context());
    if (!error.empty()) {
        NLog(kTag, nullptr, kNLogWarn, "OpenGL PF init error.");
        if (m_viewer != nullptr) {
            NSmartPtr<NString> text = NString::stringWithUTF8String("Required OpenGL PF not found");
            ZVCocoaMultiWindowViewer* viewer = m_viewer;
            QTimer::singleShot(0, [viewer, text] { viewer->rendererViewError(text.get()); });
        }
        return;
    }
    m_renderer->attach(m_context.get());
    if (m_window->hasMargins())
        m_renderer->setBackgroundColor(NColor::clearColor());
    m_backingScale = devicePixelRatioF();
    m_renderer->setViewFrame(
        m_rendererFrame.x, m_rendererFrame.y, m_rendererFrame.width, m_rendererFrame.height, float(m_backingScale));
    if (m_renderer->renderManager() != nullptr)
        m_renderer->renderManager()->flushMainThreadTransactions();
}

void ZVCocoaMultiWindowRendererView::setRendererFrame(const NIntRect& rendererFrame, const NIntRect& windowRect, float)
{
    m_rendererFrame = { double(rendererFrame.x), double(rendererFrame.y), double(rendererFrame.width),
        double(rendererFrame.height) };
    if (m_context->isAttached()) {
        m_backingScale = devicePixelRatioF();
        m_renderer->setViewFrame(
            m_rendererFrame.x, m_rendererFrame.y, m_rendererFrame.width, m_rendererFrame.height, float(m_backingScale));
    }
    m_window->setRendererFrame(windowRect);
    m_geometryChanged = true;
}

void ZVCocoaMultiWindowRendererView::resizeGL(int, int)
{
    m_frames.requestFullFrame();
    m_geometryChanged = true;
}

void ZVCocoaMultiWindowRendererView::paintGL()
{
    if (!m_context->isAttached() || m_cleanedUp)
        return;
    m_frames.paint(m_renderer->renderManager(), [this] { return drawLocked(); });
}

void ZVCocoaMultiWindowRendererView::updateContentScale()
{
    // The window moved to a screen of another backing scale.
    double scale = devicePixelRatioF();
    if (scale == m_backingScale)
        return;
    m_backingScale = scale;
    m_renderer->setViewFrame(
        m_rendererFrame.x, m_rendererFrame.y, m_rendererFrame.width, m_rendererFrame.height, float(scale));
    m_frames.requestFullFrame();
}

bool ZVCocoaMultiWindowRendererView::drawLocked()
{
    if (m_renderer->renderManager() != nullptr)
        m_renderer->renderManager()->commitMainTransactions();
    return m_renderer->renderFrame() != 0;
}

bool ZVCocoaMultiWindowRendererView::needsRender() const
{
    if (m_geometryChanged || !m_isWindowShown)
        return true;
    ZVGLLayerHolder* holder = m_renderer->layerHolder();
    return holder != nullptr && holder->needsRender();
}

void ZVCocoaMultiWindowRendererView::renderFrame()
{
    // A window is shown once its content is there; it cannot draw before it is mapped, so the gate below
    // starts with the first frame after the showing.
    if (!m_isWindowShown) {
        NSmartPtr<ZVPLayer> layer = m_window->layer();
        auto* content = queryInterfaceAs<ZVGLLayer>(layer.get());
        int32_t state = m_window->showState();
        bool wanted = state == kZVWindowShown || state == kZVWindowMaximized;
        if (!m_showPosted && wanted && content != nullptr && content->isValid()) {
            m_showPosted = true;
            QPointer<ZVCocoaMultiWindowRendererView> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self != nullptr)
                    self->showWindow();
            });
        }
        return;
    }
    bool apply = false;
    if (!m_window->beginRender(apply))
        return;
    if (apply) {
        // The waiting local frame goes on with the content that fills it, on the main thread.
        QPointer<ZVCocoaMultiWindowRendererView> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self != nullptr)
                self->changeHostWindow();
        });
        return;
    }
    if (!m_context->isAttached())
        return;
    updateContentScale();
    m_geometryChanged = false;
    m_frames.drawFrame(
        m_renderer->renderManager(), [this] { return drawLocked(); }, true);
}

void ZVCocoaMultiWindowRendererView::changeHostWindow()
{
    NRecursiveLock lock(m_window->mutex());
    NSmartPtr<ZVPLayer> layer = m_window->layer();
    NRecursiveLock layerLock(layer->mutex());
    if (m_window->takePendingLocalFrame() && m_controller->window() != nullptr)
        m_controller->window()->setGeometry(
            qtRect(zvTopLeftMultiWindowFrame(m_window->localFrame(), zvMultiWindowScreenHeight())));
}

void ZVCocoaMultiWindowRendererView::showWindow()
{
    if (m_cleanedUp || m_controller->window() == nullptr)
        return;
    m_isWindowShown = true;
    m_geometryChanged = true;
    QWidget* window = m_controller->window();
    window->show();
    window->raise();
    // The stacking pass activates the remote side's active window.
    if (m_viewer != nullptr) {
        m_viewer->applyZOrder();
        ZVCocoaMultiWindowViewer* viewer = m_viewer;
        NSmartPtr<ZVCocoaMultiWindowViewer> held(viewer);
        QTimer::singleShot(0, [held] { held->updateCursorUnderMouse(); });
    }
}

QCursor ZVCocoaMultiWindowRendererView::cursorFromRemote(const ZVMultiWindowCursor& cursor)
{
    QImage image = imageOfBitmap(cursor.bitmap.get());
    if (image.isNull())
        return QCursor(Qt::ArrowCursor);
    return QCursor(QPixmap::fromImage(image), int(cursor.hotspotX), int(cursor.hotspotY));
}

void ZVCocoaMultiWindowRendererView::setRemoteCursor(const ZVMultiWindowCursor& cursor)
{
    m_cursor = cursorFromRemote(cursor);
    m_hasCursor = true;
    if (rect().contains(mapFromGlobal(QCursor::pos())))
        setCursor(m_cursor);
}

void ZVCocoaMultiWindowRendererView::enterEvent(QEnterEvent* event)
{
    QOpenGLWidget::enterEvent(event);
    setCursor(m_hasCursor ? m_cursor : QCursor(Qt::ArrowCursor));
}

void ZVCocoaMultiWindowRendererView::leaveEvent(QEvent* event)
{
    QOpenGLWidget::leaveEvent(event);
    setCursor(Qt::ArrowCursor);
}

NIntPoint ZVCocoaMultiWindowRendererView::convertEventLocation(const QPointF& position) const
{
    QPointF global = mapToGlobal(position);
    return zvMultiWindowRemotePoint(global.x(), global.y(), kZVMultiWindowMenuBarHeight, m_window->scale());
}

namespace {

int32_t eventTypeOf(QMouseEvent* event, bool pressed)
{
    switch (event->button()) {
    case Qt::LeftButton:
        return pressed ? kZVMouseLeftDown : kZVMouseLeftUp;
    case Qt::RightButton:
        return pressed ? kZVMouseRightDown : kZVMouseRightUp;
    case Qt::MiddleButton:
        return pressed ? kZVMouseOtherDown : kZVMouseOtherUp;
    default:
        return 0;
    }
}

} // namespace

namespace {

// The keys that reach the focused window and type no text, as X keysyms; 0 for the others.
uint32_t keysymOfKey(int key)
{
    switch (key) {
    case Qt::Key_Return:
        return 0xFF0D;
    case Qt::Key_Enter:
        return 0xFF8D;
    case Qt::Key_Backspace:
        return 0xFF08;
    case Qt::Key_Escape:
        return 0xFF1B;
    case Qt::Key_Home:
        return 0xFF50;
    case Qt::Key_Left:
        return 0xFF51;
    case Qt::Key_Up:
        return 0xFF52;
    case Qt::Key_Right:
        return 0xFF53;
    case Qt::Key_Down:
        return 0xFF54;
    default:
        return 0;
    }
}

} // namespace

// The application's key capture sends the keys it takes (modified ones, Tab, function keys); the others come here,
// the text they type going to the session as text, as the desktop window's text field sends it.
void ZVCocoaMultiWindowRendererView::keyPressEvent(QKeyEvent* event)
{
    if (m_viewer == nullptr)
        return;
    if (const uint32_t keysym = keysymOfKey(event->key())) {
        m_viewer->sendKeysym(keysym, true);
        return;
    }
    const QString text = event->text();
    if (!text.isEmpty() && text.at(0).isPrint())
        m_viewer->sendText(NString::stringWithUTF8String(text.toUtf8().constData()).get());
}

void ZVCocoaMultiWindowRendererView::keyReleaseEvent(QKeyEvent* event)
{
    if (m_viewer == nullptr)
        return;
    if (const uint32_t keysym = keysymOfKey(event->key()))
        m_viewer->sendKeysym(keysym, false);
}

void ZVCocoaMultiWindowRendererView::mousePressEvent(QMouseEvent* event)
{
    m_controller->handleMouseEvent(eventTypeOf(event, true));
}

void ZVCocoaMultiWindowRendererView::mouseReleaseEvent(QMouseEvent* event)
{
    m_controller->handleMouseEvent(eventTypeOf(event, false));
}

void ZVCocoaMultiWindowRendererView::mouseMoveEvent(QMouseEvent* event)
{
    // Qt keeps a held button's moves on the window where it went down, as the drag rule asks.
    Qt::MouseButtons buttons = event->buttons();
    if (buttons & Qt::LeftButton)
        m_controller->handleMouseEvent(kZVMouseLeftDragged);
    else if (buttons & Qt::RightButton)
        m_controller->handleMouseEvent(kZVMouseRightDragged);
    else if (buttons & Qt::MiddleButton)
        m_controller->handleMouseEvent(kZVMouseOtherDragged);
    else if (m_viewer != nullptr) {
        NIntPoint p = convertEventLocation(event->position());
        m_viewer->sendPointerEvent(m_viewer->m_buttonMask, p.x, p.y);
    }
}

void ZVCocoaMultiWindowRendererView::wheelEvent(QWheelEvent* event)
{
    bool precise = !event->pixelDelta().isNull();
    QPointF delta = precise ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / 120.0;
    float dx = float(delta.x()), dy = float(delta.y());
    if (!zvMultiWindowScroll(dx, dy, precise) || m_viewer == nullptr)
        return;
    NIntPoint p = convertEventLocation(event->position());
    m_viewer->sendScrollWheel(p.x, p.y, dx, dy, precise);
}

// ---- Controller

ZVCocoaMultiWindowController::ZVCocoaMultiWindowController(ZVCocoaMultiWindowViewer* viewer, ZVWindow* window)
    : m_viewer(viewer)
    , m_window(window)
{
}

ZVCocoaMultiWindowController::~ZVCocoaMultiWindowController()
{
    if (m_cocoaWindow != nullptr)
        m_cocoaWindow->detach();
}

void ZVCocoaMultiWindowController::loadWindow()
{
    ZVMultiWindowFrames f = zvMultiWindowFrames(
        ZVMultiWindowGeometry::of(m_window.get()), zvMultiWindowScreenHeight(), kZVMultiWindowMenuBarHeight);
    if (!f.valid)
        return;
    m_cocoaWindow = std::make_unique<ZVCocoaMultiWindow>(this);
    NSmartPtr<NString> title = m_window->title();
    m_cocoaWindow->setWindowTitle(title != nullptr ? QString::fromUtf8(title->UTF8String()) : QString());
    if (m_window->ownFramebuffer() || m_window->hasMargins())
        m_cocoaWindow->setAttribute(Qt::WA_TranslucentBackground);
    // Topmost windows stay above the others.
    if (m_window->isTopmost() == 1)
        m_cocoaWindow->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    m_view = new ZVCocoaMultiWindowRendererView(m_cocoaWindow.get(), m_viewer, m_window.get(), this);
    m_view->setGeometry(0, 0, int(f.scaled.width), int(f.scaled.height));
    m_view->setRendererFrame(rendererFrame(f, m_window->scale()), f.windowRect, m_window->scale());
    m_cocoaWindow->setGeometry(qtRect(zvTopLeftMultiWindowFrame(f.flipped, zvMultiWindowScreenHeight())));
    {
        NRecursiveLock lock(m_window->mutex());
        m_window->setLocalFrame(f.flipped);
    }
    m_window->setRenderer(m_view->renderer());
    if (m_viewer != nullptr)
        m_viewer->markShown();
}

void ZVCocoaMultiWindowController::move()
{
    if (m_cocoaWindow == nullptr)
        return;
    NRecursiveLock lock(m_window->mutex());
    NSmartPtr<ZVPLayer> layer = m_window->layer();
    NRecursiveLock layerLock(layer->mutex());
    ZVMultiWindowFrames f = zvMultiWindowFrames(
        ZVMultiWindowGeometry::of(m_window.get()), zvMultiWindowScreenHeight(), kZVMultiWindowMenuBarHeight);
    if (!f.valid)
        return;
    m_view->setGeometry(0, 0, int(f.scaled.width), int(f.scaled.height));
    m_view->setRendererFrame(rendererFrame(f, m_window->scale()), f.windowRect, m_window->scale());
    if (m_window->setLocalFrame(f.flipped))
        m_cocoaWindow->setGeometry(qtRect(zvTopLeftMultiWindowFrame(f.flipped, zvMultiWindowScreenHeight())));
}

void ZVCocoaMultiWindowController::changeShowState()
{
    if (m_cocoaWindow == nullptr)
        return;
    switch (m_window->showState()) {
    case kZVWindowHidden:
        m_cocoaWindow->hide();
        break;
    case kZVWindowMinimized:
        m_minimized = true;
        m_cocoaWindow->showMinimized();
        break;
    case kZVWindowMaximized:
    case kZVWindowShown:
        m_minimized = false;
        // A window not shown yet is shown by its view once its content is there.
        if (m_view != nullptr && m_view->isWindowShown()) {
            m_cocoaWindow->showNormal();
            m_cocoaWindow->raise();
            m_cocoaWindow->activateWindow();
        }
        break;
    default:
        break;
    }
}

void ZVCocoaMultiWindowController::changeTitle()
{
    if (m_cocoaWindow == nullptr)
        return;
    NSmartPtr<NString> title = m_window->title();
    m_cocoaWindow->setWindowTitle(title != nullptr ? QString::fromUtf8(title->UTF8String()) : QString());
}

void ZVCocoaMultiWindowController::changeIcon()
{
    if (m_cocoaWindow == nullptr)
        return;
    NSmartPtr<NBitmap> icon = m_window->icon();
    QImage image = imageOfBitmap(icon.get());
    m_cocoaWindow->setWindowIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
}

void ZVCocoaMultiWindowController::bringWindowToFront(bool active)
{
    if (m_cocoaWindow == nullptr || m_view == nullptr || !m_view->isWindowShown())
        return;
    int32_t state = m_window->showState();
    if (state != kZVWindowShown && state != kZVWindowMaximized)
        return;
    m_cocoaWindow->raise();
    if (active && !m_cocoaWindow->isActiveWindow()) {
        // The toolkit reports the activation after the pass has ended: it is still the pass's doing.
        m_activationFromZOrder = true;
        m_cocoaWindow->activateWindow();
    }
}

void ZVCocoaMultiWindowController::cleanup()
{
    if (m_cocoaWindow != nullptr) {
        m_cocoaWindow->detach();
        m_cocoaWindow->close();
    }
    if (m_view != nullptr)
        m_view->cleanup();
    m_window->setRenderer(nullptr);
    m_cocoaWindow.reset();
    m_view = nullptr;
    m_viewer = nullptr;
}

void ZVCocoaMultiWindowController::setCursor(const ZVMultiWindowCursor& cursor)
{
    if (m_view != nullptr)
        m_view->setRemoteCursor(cursor);
}

bool ZVCocoaMultiWindowController::isVisible() const
{
    return m_cocoaWindow != nullptr && m_cocoaWindow->isVisible();
}

bool ZVCocoaMultiWindowController::containsMouse() const
{
    return m_cocoaWindow != nullptr && m_cocoaWindow->frameGeometry().contains(QCursor::pos());
}

bool ZVCocoaMultiWindowController::needsRender() const
{
    return m_view != nullptr && m_view->needsRender();
}

void ZVCocoaMultiWindowController::renderFrame()
{
    if (m_view != nullptr)
        m_view->renderFrame();
}

int64_t ZVCocoaMultiWindowController::handleMouseEvent(int32_t type)
{
    if (m_viewer == nullptr)
        return -1;
    uint8_t mask = m_viewer->m_buttonMask;
    if (!zvMultiWindowApplyMouseEvent(type, mask, m_viewer->m_leftButtonDown))
        return -1;
    if (type == kZVMouseLeftDown)
        m_viewer->applyZOrder();
    NIntPoint p = mouseLocation();
    m_viewer->sendPointerEvent(mask, p.x, p.y);
    return m_viewer->m_leftButtonDown && m_cocoaWindow != nullptr ? int64_t(m_cocoaWindow->winId()) : -1;
}

NIntPoint ZVCocoaMultiWindowController::mouseLocation() const
{
    QPoint p = QCursor::pos();
    return zvMultiWindowRemotePoint(p.x(), p.y(), kZVMultiWindowMenuBarHeight, m_window->scale());
}

void ZVCocoaMultiWindowController::delayedSyncZOrder()
{
    if (m_viewer == nullptr || m_viewer->m_applyingZOrder || m_window->takeZOrderDirty())
        return;
    NSmartPtr<ZVCocoaMultiWindowViewer> viewer(m_viewer);
    QTimer::singleShot(10, [viewer] {
        if (viewer->isAttached())
            viewer->applyZOrder();
    });
}

void ZVCocoaMultiWindowController::windowDidBecomeKey()
{
    if (m_viewer == nullptr)
        return;
    m_viewer->windowActivated();
    delayedSyncZOrder();
}

void ZVCocoaMultiWindowController::windowDidResignKey()
{
    if (m_viewer != nullptr)
        m_viewer->windowDeactivated();
}

void ZVCocoaMultiWindowController::windowDidBecomeMain()
{
    if (m_viewer == nullptr)
        return;
    // The pass itself, or a held button, activates local windows: not a choice of the user to send back.
    bool fromZOrder = m_activationFromZOrder || m_viewer->m_applyingZOrder;
    m_activationFromZOrder = false;
    if (!m_viewer->m_leftButtonDown && !isTopmost() && !fromZOrder)
        m_viewer->activateRemoteWindow(m_window.get(), true);
    if (containsMouse())
        m_viewer->updateCursorUnderMouse();
}

void ZVCocoaMultiWindowController::windowDidDeminiaturize()
{
    if (!m_minimized)
        return;
    m_minimized = false;
    m_window->setShowState(kZVWindowShown);
    if (m_viewer != nullptr)
        m_viewer->syncShowState(m_window.get());
}

// ---- Notification icons

ZVCocoaMultiWindowNotifyIcon::ZVCocoaMultiWindowNotifyIcon(ZVNotifyIcon* icon, ZVCocoaMultiWindowViewer* viewer)
    : m_notifyIcon(icon)
    , m_viewer(viewer)
{
    updateNotifyIcon();
}

ZVCocoaMultiWindowNotifyIcon::~ZVCocoaMultiWindowNotifyIcon() = default;

QImage ZVCocoaMultiWindowNotifyIcon::convertNotifyIcon(NBitmap* bitmap)
{
    QImage source = imageOfBitmap(bitmap);
    QImage icon(16, 16, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    if (source.isNull())
        return icon;
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRect(0, 0, 16, 16), source);
    return icon;
}

void ZVCocoaMultiWindowNotifyIcon::updateNotifyIcon()
{
    NSmartPtr<NObject> image = m_notifyIcon->image();
    auto* bitmap = queryInterfaceAs<NBitmap>(image.get());
    if (bitmap == nullptr) {
        m_statusItem.reset();
        return;
    }
    if (m_statusItem == nullptr) {
        m_statusItem = std::make_unique<QSystemTrayIcon>();
        ++m_made;
        QObject::connect(m_statusItem.get(), &QSystemTrayIcon::activated, m_statusItem.get(),
            [this](QSystemTrayIcon::ActivationReason r) {
                if (r == QSystemTrayIcon::Trigger)
                    leftClick();
                else if (r == QSystemTrayIcon::Context)
                    rightClick();
            });
    }
    m_statusItem->setIcon(QIcon(QPixmap::fromImage(convertNotifyIcon(bitmap))));
    m_statusItem->show();
}

void ZVCocoaMultiWindowNotifyIcon::sendPushAction(int32_t button)
{
    if (m_viewer == nullptr)
        return;
    // The remote pointer goes where the click happened, unscaled.
    QPoint p = QCursor::pos();
    NIntPoint remote = zvMultiWindowRemotePoint(p.x(), p.y(), kZVMultiWindowMenuBarHeight, 1.0f);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        app != nullptr && !app->allWidgets().isEmpty())
        QApplication::setActiveWindow(app->allWidgets().first()->window());
    m_viewer->sendPointerEvent(0, remote.x, remote.y);
    m_viewer->sendNotifyIconAction(m_notifyIcon.get(), button);
}

// ---- Toolkit

ZVMultiWindowToolkitQt::ZVMultiWindowToolkitQt() = default;

ZVMultiWindowToolkitQt::~ZVMultiWindowToolkitQt() = default;

std::unique_ptr<ZVMultiWindowController> ZVMultiWindowToolkitQt::createController(
    ZVCocoaMultiWindowViewer* viewer, ZVWindow* window)
{
    return std::make_unique<ZVCocoaMultiWindowController>(viewer, window);
}

std::unique_ptr<ZVMultiWindowNotifyIcon> ZVMultiWindowToolkitQt::createNotifyIcon(
    ZVCocoaMultiWindowViewer* viewer, ZVNotifyIcon* icon)
{
    return std::make_unique<ZVCocoaMultiWindowNotifyIcon>(icon, viewer);
}

void ZVMultiWindowToolkitQt::startFrameTicks(ZVCocoaMultiWindowViewer* viewer)
{
    m_viewer = viewer;
    if (m_displayLink == nullptr)
        m_displayLink = std::make_unique<NGLDisplayLinkQt>([this] {
            if (m_viewer != nullptr)
                m_viewer->callRender();
        });
    QScreen* screen = QGuiApplication::primaryScreen();
    m_displayLink->start(screen != nullptr ? screen->refreshRate() : 0);
}

void ZVMultiWindowToolkitQt::stopFrameTicks()
{
    if (m_displayLink != nullptr)
        m_displayLink->stop();
}

void ZVMultiWindowToolkitQt::activateApplication()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()) {
            widget->activateWindow();
            return;
        }
    }
}

void ZVMultiWindowToolkitQt::applyCursor(const ZVMultiWindowCursor& cursor)
{
    QWidget* under = QApplication::widgetAt(QCursor::pos());
    if (under != nullptr)
        under->setCursor(ZVCocoaMultiWindowRendererView::cursorFromRemote(cursor));
}

void ZVMultiWindowToolkitQt::showAlert(const NString* title, const NString* message, const NString* button)
{
    QMessageBox box;
    box.setWindowTitle(QString::fromUtf8(title != nullptr ? title->UTF8String() : ""));
    box.setText(QString::fromUtf8(message != nullptr ? message->UTF8String() : ""));
    box.addButton(QString::fromUtf8(button != nullptr ? button->UTF8String() : ""), QMessageBox::AcceptRole);
    box.exec();
}
