// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "CvShared/core/NLogger.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLStateManager.h"
#include "viewer/qt/ZVViewerDropFiles.h"
// clang-format off
#include "viewer/qt/ZVViewerRendererViewOpenGL.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDrag>
#include <QEvent>
#include <QEventLoop>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QStandardPaths>
#include <QTabletEvent>
#include <QTimer>
#include <QCursor>
#include <QWheelEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPixmap>
#include <QScreen>
#include <QUrl>
#include <QWindow>
// clang-format on

namespace {

const char* const kTag = "ViewerOpenGLView";

uint32_t engineButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return 1;
    case Qt::MiddleButton:
        return 2;
    case Qt::RightButton:
        return 3;
    case Qt::BackButton:
        return 4;
    case Qt::ForwardButton:
        return 5;
    case Qt::NoButton:
        return 0;
    default:
        // Any other button is the middle one.
        return 2;
    }
}

// The direct keys whose releases go to the session; 0 for the others.
uint32_t directKeysym(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 0xFF0D;
    case Qt::Key_Space:
        return 0x20;
    case Qt::Key_Escape:
        return 0xFF1B;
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

// The editing command a key press is for the hidden field, empty for keys the field takes as text.
std::string editingCommand(const QKeyEvent* event)
{
    bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    switch (event->key()) {
    case Qt::Key_Escape:
        return "cancelOperation:";
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return shift ? "insertNewlineIgnoringFieldEditor:" : "insertNewline:";
    case Qt::Key_Left:
        return shift ? "moveLeftAndModifySelection:" : "moveLeft:";
    case Qt::Key_Right:
        return shift ? "moveRightAndModifySelection:" : "moveRight:";
    case Qt::Key_Up:
        return shift ? "moveUpAndModifySelection:" : "moveUp:";
    case Qt::Key_Down:
        return shift ? "moveDownAndModifySelection:" : "moveDown:";
    default:
        return {};
    }
}

// Every tablet event the application sees: the last point and proximity records.
class TabletRecorder final : public QObject, public ZVTabletRecords {
public:
    bool lastPointEvent(NTabletPointEvent& record) override
    {
        record = m_point;
        return m_hasPoint;
    }
    bool lastProximityEvent(NTabletProximityEvent& record) override
    {
        record = m_proximity;
        return m_hasProximity;
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::TabletEnterProximity || event->type() == QEvent::TabletLeaveProximity) {
            auto* tablet = static_cast<QTabletEvent*>(event);
            NTabletProximityEvent record;
            record.timestamp = double(tablet->timestamp()) / 1000.0;
            record.enteringProximity = event->type() == QEvent::TabletEnterProximity;
            record.deviceID
                = tablet->pointingDevice() != nullptr ? uint64_t(tablet->pointingDevice()->uniqueId().numericId()) : 0;
            record.pointerType = tablet->pointerType() == QPointingDevice::PointerType::Eraser ? 2 : 1;
            record.capabilities
                = tablet->pointingDevice() != nullptr ? uint32_t(tablet->pointingDevice()->capabilities().toInt()) : 0;
            m_proximity = record;
            m_hasProximity = true;
        }
        (void)watched;
        return false;
    }
    void notePoint(const NTabletPointEvent& record)
    {
        m_point = record;
        m_hasPoint = true;
    }

private:
    NTabletPointEvent m_point;
    NTabletProximityEvent m_proximity;
    bool m_hasPoint = false;
    bool m_hasProximity = false;
};

TabletRecorder* tabletRecorder()
{
    static TabletRecorder* recorder = nullptr;
    if (recorder == nullptr && QCoreApplication::instance() != nullptr) {
        recorder = new TabletRecorder;
        recorder->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(recorder);
    }
    return recorder;
}

NTabletPointEvent pointRecord(const QTabletEvent* event, const NPoint& location)
{
    NTabletPointEvent record;
    record.timestamp = double(event->timestamp()) / 1000.0;
    record.location = location;
    const QPointingDevice* device = event->pointingDevice();
    record.deviceID = device != nullptr ? uint64_t(device->uniqueId().numericId()) : 0;
    record.capabilities = device != nullptr ? uint32_t(device->capabilities().toInt()) : 0;
    record.pointerType = event->pointerType() == QPointingDevice::PointerType::Eraser ? 2 : 1;
    Qt::MouseButtons buttons = event->buttons();
    record.buttons = uint16_t(((buttons & Qt::LeftButton) ? 1 : 0) | ((buttons & Qt::RightButton) ? 2 : 0)
        | ((buttons & Qt::MiddleButton) ? 4 : 0));
    record.primaryButton = (buttons & Qt::LeftButton) != 0;
    // Tilt in degrees, 60 at most, as -1..1.
    record.tiltX = std::clamp(event->xTilt() / 60.0, -1.0, 1.0);
    record.tiltY = std::clamp(event->yTilt() / 60.0, -1.0, 1.0);
    record.pressure = event->pressure();
    record.tangentialPressure = int16_t(std::clamp(event->tangentialPressure(), -1.0, 1.0) * 32767);
    record.rotation = event->rotation();
    return record;
}

// The files of a drag out, fetched when the target asks for their URIs.
class RemoteFilesMimeData final : public QMimeData {
public:
    RemoteFilesMimeData(
        ZVViewerAppleFeatures* features, const std::vector<std::string>& urls, std::string root, int timeoutMs)
        : m_features(features)
        , m_fetch(std::make_unique<ZVViewerDropFiles::Fetch>(urls))
        , m_root(std::move(root))
        , m_timeoutMs(timeoutMs)
    {
    }
    QStringList formats() const override { return { QStringLiteral("text/uri-list") }; }
    bool hasFormat(const QString& type) const override { return type == QStringLiteral("text/uri-list"); }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override
    {
        if (type != QStringLiteral("text/uri-list"))
            return {};
        if (!m_fetched) {
            m_fetched = true;
            m_uris = fetch();
        }
        return m_uris;
    }

private:
    QByteArray fetch() const
    {
        if (m_features == nullptr || m_fetch->remotePaths().empty())
            return {};
        // A folder made before a failed preparation goes again.
        bool whole = m_fetch->prepare(m_root);
        for (size_t batch = 0; whole && batch < m_fetch->batchCount(); ++batch)
            whole = fetchBatch(batch);
        std::vector<std::string> placed = m_fetch->finish(whole);
        QByteArray list;
        for (const std::string& path : placed)
            list += QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded() + "\r\n";
        return list;
    }

    // One receiveFiles of the session, waited for on a nested loop: the target asked and waits for the answer.
    bool fetchBatch(size_t batch) const
    {
        QEventLoop loop;
        bool finished = false, complete = false;
        auto alive = std::make_shared<bool>(true);
        int32_t started = m_features->receiveFiles(
            m_fetch->batchPaths(batch), m_fetch->stagingFolder(batch), [&, alive](bool whole) {
                if (!*alive)
                    return;
                finished = true;
                complete = whole;
                loop.quit();
            });
        if (started == 0 && !finished) {
            QTimer::singleShot(m_timeoutMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        *alive = false;
        return started == 0 && finished && complete;
    }

    ZVViewerAppleFeatures* m_features;
    std::unique_ptr<ZVViewerDropFiles::Fetch> m_fetch;
    std::string m_root;
    int m_timeoutMs;
    mutable bool m_fetched = false;
    mutable QByteArray m_uris;
};

// Counts the application's open menus: the first to open and the last to close post the notifications.
class MenuTracking final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (qobject_cast<QMenu*>(watched) == nullptr)
            return false;
        if (event->type() == QEvent::Show) {
            if (m_open++ == 0)
                post(kZVMenuDidBeginTrackingNotification);
        } else if (event->type() == QEvent::Hide && m_open > 0) {
            if (--m_open == 0)
                post(kZVMenuDidEndTrackingNotification);
        }
        return false;
    }

private:
    static void post(const char* name)
    {
        NNotificationCenter::defaultCenter()->postNotification(NString::stringWithUTF8String(name), nullptr, nullptr);
    }
    int m_open = 0;
};

// The invisible cursor: the "1x1" image, a transparent pixel when it is missing.
QCursor blankCursor()
{
    ZVViewerImages& images = ZVViewerImages::shared();
    NSmartPtr<NBitmap> image = images.bitmapNamed(NSTR("1x1"), false);
    if (image == nullptr && images.loadBitmap(NSTR("1x1")) == 0)
        image = images.bitmapNamed(NSTR("1x1"), false);
    if (image != nullptr) {
        NIntSize size = image->size();
        return ZVViewerRendererViewOpenGL::cursorFromRemote({ image, double(size.width), double(size.height), 0, 0 });
    }
    QPixmap pixmap(1, 1);
    pixmap.fill(Qt::transparent);
    return QCursor(pixmap, 0, 0);
}

} // namespace

void ZVViewerRendererViewOpenGL::installMenuTracking()
{
    static MenuTracking* tracking = nullptr;
    if (tracking != nullptr || QCoreApplication::instance() == nullptr)
        return;
    tracking = new MenuTracking;
    tracking->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(tracking);
}

std::unique_ptr<ZVViewerRendererViewOpenGL> ZVViewerRendererViewOpenGL::create(
    QWidget* parent, ZVViewerDelegate* viewer, ZVGLViewRenderer* renderer, std::string* error)
{
    NLog(kTag, nullptr, kNLogDebug, "init.");
    std::string refusal = probeContext();
    if (!refusal.empty()) {
        if (error != nullptr)
            *error = refusal;
        return nullptr;
    }
    std::unique_ptr<ZVViewerRendererViewOpenGL> view(new ZVViewerRendererViewOpenGL(parent, viewer));
    ZVViewerRendererViewCore* core = view->m_core.get();
    core->attachRenderer(renderer, view->m_context);
    if (NGLRenderManager* manager = renderer != nullptr ? renderer->renderManager() : nullptr)
        manager->setWakeHandler([link = &view->m_displayLink] { link->wake(); });
    core->loadBitmaps();
    core->updateBitmapsWithCurrentBSScale();
    core->updateAppSettings(true);
    return view;
}

std::string ZVViewerRendererViewOpenGL::probeContext()
{
    return NGLOpenGLView::probeContext(false, kTag);
}

namespace {

// The surface's format: the views' own, without alpha, as a window shown over an opaque one has.
QSurfaceFormat viewSurfaceFormat()
{
    QSurfaceFormat format = NGLOpenGLView::surfaceFormat(false);
    format.setAlphaBufferSize(0);
    return format;
}

} // namespace

ZVViewerRendererViewOpenGL::ZVViewerRendererViewOpenGL(QWidget* parent, ZVViewerDelegate* viewer)
    : QWidget(parent)
    , m_surface(new NGLViewSurface(this, viewSurfaceFormat()))
    , m_glContext(std::make_unique<QOpenGLContext>())
    , m_displayLink([view = QPointer<ZVViewerRendererViewOpenGL>(this)] {
        // A frame posted before the view went away finds no view.
        if (view != nullptr)
            view->renderFrame();
    })
    , m_frames(m_surface, m_glContext.get())
{
    // The surface covers the widget: it paints nothing of its own.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    m_surface->setExposeHandler([this](const QRect& part) { surfaceExposed(part); });
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    // The text catcher: never shown, it gets the key presses the view does not take as commands.
    m_textField = new QLineEdit(this);
    m_textField->setText(QStringLiteral(" "));
    m_textField->hide();
    QObject::connect(
        m_textField, &QLineEdit::textEdited, &m_connections, [this](const QString& text) { textEdited(text); });
    NGLContextParams params;
    m_context = NGLOpenGLContextQt::create(params, m_glContext.get(), m_surface);
    m_frames.setContext(m_context);
    m_core = nMake<ZVViewerRendererViewCore>(this, viewer, &ZVViewerImages::shared());
    m_core->setTabletRecords(tabletRecords());
    m_blankCursor = blankCursor();
    m_backingScale = devicePixelRatioF();
    setCursor(Qt::ArrowCursor);
    installMenuTracking();

    auto* app = qGuiApp;
    QObject::connect(app, &QGuiApplication::screenAdded, &m_connections, [this](QScreen*) { screensChanged(); });
    QObject::connect(app, &QGuiApplication::screenRemoved, &m_connections, [this](QScreen*) { screensChanged(); });
    QObject::connect(
        app, &QGuiApplication::primaryScreenChanged, &m_connections, [this](QScreen*) { screensChanged(); });
}

ZVViewerRendererViewOpenGL::~ZVViewerRendererViewOpenGL()
{
    cleanup();
    delete m_surface.data();
}

void ZVViewerRendererViewOpenGL::cleanup()
{
    if (m_cleanedUp)
        return;
    m_cleanedUp = true;
    QObject::disconnect(&m_connections, nullptr, nullptr, nullptr);
    // No decoder's wake may reach the link once it is gone.
    if (ZVGLViewRenderer* r = m_core->renderer(); r != nullptr && r->renderManager() != nullptr)
        r->renderManager()->setWakeHandler(nullptr);
    m_displayLink.stop();
    // The renderer's resources belong to the surface's context: it is current while they go.
    bool current = m_context->isAttached() && m_surface != nullptr && m_glContext->makeCurrent(m_surface);
    m_core->cleanup();
    if (current)
        m_glContext->doneCurrent();
    unsetCursor();
}

void ZVViewerRendererViewOpenGL::setConnectionDelegate(ZVViewerConnectionDelegate* delegate)
{
    if (!m_cleanedUp)
        m_core->setConnectionDelegate(delegate);
}

bool ZVViewerRendererViewOpenGL::ensureContext()
{
    if (m_contextTried)
        return m_context->isAttached();
    if (m_surface == nullptr)
        return false;
    m_contextTried = true;
    m_glContext->setFormat(m_surface->format());
    if (!m_glContext->create() || !m_glContext->makeCurrent(m_surface))
        m_contextError = kNGLRequiredPixelFormatMessage;
    else
        m_contextError = m_context->attach(m_glContext.get());
    if (!m_contextError.empty())
        NLog(kTag, nullptr, kNLogWarn, "%s", m_contextError.c_str());
    else
        NLog(kTag, nullptr, kNLogDebug, "surface context made.");
    return m_context->isAttached();
}

void ZVViewerRendererViewOpenGL::surfaceExposed(const QRect& part)
{
    if (m_cleanedUp || !ensureContext())
        return;
    ZVGLViewRenderer* r = m_core->renderer();
    if (!m_core->isDrawingEnabled() || r == nullptr)
        return;
    checkBackingScale();
    m_frames.expose(
        r->renderManager(), [this] { return m_core->renderFrameLocked() != 0; }, part);
}

void ZVViewerRendererViewOpenGL::startFramePacing()
{
    m_displayLink.start(screen() != nullptr ? screen()->refreshRate() : 0);
}

void ZVViewerRendererViewOpenGL::stopFramePacing()
{
    m_displayLink.stop();
}

void ZVViewerRendererViewOpenGL::renderFrame()
{
    if (!m_core->isDrawingEnabled() || !m_context->isAttached())
        return;
    checkBackingScale();
    ZVGLViewRenderer* r = m_core->renderer();
    if (r == nullptr)
        return;
    // A still screen: the frame ends here, without making the context current, and the ticks stop until the
    // scene's next change wakes them; a picture owed in whole (after a resize or a capture) is drawn still.
    if (!m_frames.needsFullFrame() && m_displayLink.pauseIfIdle([r] { return r->frameWouldBeIdle(); }))
        return;
    // The ticks go on after a frame that drew: a video layer's next picture wakes no paused link, and pausing at once
    // held the own protocol's video to a quarter of its frames.
    if (m_frames.drawFrame(r->renderManager(), [this] { return m_core->renderFrameLocked() != 0; }))
        m_displayLink.frameDrawn();
}

void ZVViewerRendererViewOpenGL::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A resize replaces the surface's buffers: the next frame draws everything again.
    m_frames.requestFullFrame();
    checkBackingScale();
    if (m_core->isDrawingEnabled())
        m_core->updateRendererFrame();
}

void ZVViewerRendererViewOpenGL::paintEvent(QPaintEvent*)
{
}

void ZVViewerRendererViewOpenGL::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QWindow* handle = window()->windowHandle();
    if (handle != nullptr && handle != m_watchedWindow) {
        m_watchedWindow = handle;
        QObject::connect(handle, &QWindow::screenChanged, &m_connections, [this](QScreen*) { checkBackingScale(); });
    }
    checkBackingScale();
}

void ZVViewerRendererViewOpenGL::checkBackingScale()
{
    double scale = devicePixelRatioF();
    if (scale == m_backingScale)
        return;
    m_backingScale = scale;
    m_frames.requestFullFrame();
    m_core->viewDidChangeBackingProperties();
}

// A change of the screens is the display reconfiguration: drawing stops and resumes with a reshape.
void ZVViewerRendererViewOpenGL::screensChanged()
{
    if (m_cleanedUp)
        return;
    m_core->stopDrawing();
    m_core->restartDrawing();
}

NSmartPtr<NBitmap> ZVViewerRendererViewOpenGL::captureScreenshot(const NIntSize& size)
{
    ZVGLViewRenderer* r = m_core->renderer();
    if (r == nullptr || !m_context->isAttached())
        return nullptr;
    if (NGLRenderManager* manager = r->renderManager())
        manager->flushMainThreadTransactions();
    m_context->lock();
    NSmartPtr<NBitmap> bitmap = m_core->captureScreenshot(size);
    m_context->unlock();
    // The capture drew elsewhere: the view's own picture is drawn again.
    m_frames.requestFullFrame();
    renderFrame();
    return bitmap;
}

void ZVViewerRendererViewOpenGL::windowWillStartResize()
{
    m_inLiveResize = true;
    m_core->windowWillStartResize();
}

void ZVViewerRendererViewOpenGL::windowDidEndResize()
{
    m_inLiveResize = false;
    m_core->windowDidEndResize();
    // The resize may have left the pointer outside: the view hears of no leave event then.
    if (window() != nullptr && !window()->frameGeometry().contains(QCursor::pos())) {
        NLog(kTag, nullptr, kNLogDebug, "mouse is out of window after resize/dragPan, sending mouseExited.");
        m_core->mouseExited(false);
    }
}

void ZVViewerRendererViewOpenGL::updateCursorBitmap(NBitmap* bitmap, const NIntPoint& hotspot, double scale)
{
    m_core->updateCursorBitmap(bitmap, hotspot, scale);
}

// ---- Host

bool ZVViewerRendererViewOpenGL::isKeyWindow()
{
    return window() != nullptr && window()->isActiveWindow();
}

bool ZVViewerRendererViewOpenGL::isApplicationActive()
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

NPoint ZVViewerRendererViewOpenGL::pointerLocation()
{
    return viewPoint(mapFromGlobal(QCursor::pos()));
}

NPoint ZVViewerRendererViewOpenGL::viewPoint(const QPointF& position) const
{
    // Points with the origin at the lower left, as the engine's scene has them, at the middle of the pixel: its top
    // edge would put the view's top row on the view's border, outside it, and a press there would never be sent.
    return { position.x() + 0.5, double(height()) - position.y() - 0.5 };
}

QCursor ZVViewerRendererViewOpenGL::cursorFromRemote(const ZVViewerRendererViewCore::RemoteCursor& remote)
{
    NBitmap* bitmap = remote.bitmap.get();
    if (bitmap == nullptr || remote.width <= 0 || remote.height <= 0)
        return QCursor(Qt::ArrowCursor);
    NIntSize size = bitmap->size();
    bitmap->lock();
    // The engine's BGRA32 bytes are Qt's premultiplied ARGB32 words on a little-endian machine.
    QImage image(bitmap->data(), int(size.width), int(size.height), int(bitmap->bytesPerRow()),
        QImage::Format_ARGB32_Premultiplied);
    QPixmap pixmap = QPixmap::fromImage(image.copy());
    bitmap->unlock();
    pixmap.setDevicePixelRatio(double(size.width) / remote.width);
    return QCursor(pixmap, int(remote.hotspotX), int(remote.hotspotY));
}

void ZVViewerRendererViewOpenGL::invalidateCursor()
{
    switch (m_core->cursor()) {
    case ZVViewerRendererViewCore::Cursor::Arrow:
        setCursor(Qt::ArrowCursor);
        break;
    case ZVViewerRendererViewCore::Cursor::PointingHand:
        setCursor(Qt::PointingHandCursor);
        break;
    case ZVViewerRendererViewCore::Cursor::Blank:
        setCursor(m_blankCursor);
        break;
    case ZVViewerRendererViewCore::Cursor::Remote:
        setCursor(cursorFromRemote(m_core->lastRemoteCursor()));
        break;
    }
}

void ZVViewerRendererViewOpenGL::postToMainThread(std::function<void()> call)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

void ZVViewerRendererViewOpenGL::openURL(const std::string& address)
{
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode));
}

// ---- Pointer

void ZVViewerRendererViewOpenGL::mousePressEvent(QMouseEvent* event)
{
    uint32_t button = engineButton(event->button());
    if (button != 0)
        m_core->mouseButton(viewPoint(event->position()), int32_t(button), true);
}

void ZVViewerRendererViewOpenGL::mouseReleaseEvent(QMouseEvent* event)
{
    uint32_t button = engineButton(event->button());
    if (button != 0)
        m_core->mouseButton(viewPoint(event->position()), int32_t(button), false);
}

void ZVViewerRendererViewOpenGL::mouseMoveEvent(QMouseEvent* event)
{
    m_lastPointerPosition = event->position();
    NPoint point = viewPoint(event->position());
    if ((event->buttons() & Qt::LeftButton) == 0) {
        m_core->mouseMoved(point);
        return;
    }
    if (!m_core->mouseDragged(point))
        startDragOut(point);
}

void ZVViewerRendererViewOpenGL::enterEvent(QEnterEvent* event)
{
    NLog(kTag, nullptr, kNLogDebug, "mouseEntered.");
    if (m_core->isDrawingEnabled())
        m_core->mouseEntered(viewPoint(event->position()));
}

void ZVViewerRendererViewOpenGL::leaveEvent(QEvent*)
{
    NLog(kTag, nullptr, kNLogDebug, "mouseExited.");
    m_core->mouseExited((QGuiApplication::mouseButtons() & Qt::LeftButton) != 0);
}

// ---- Wheel and gestures

void ZVViewerRendererViewOpenGL::wheelEvent(QWheelEvent* event)
{
    NPoint point = viewPoint(event->position());
    QPoint pixels = event->pixelDelta();
    if (!pixels.isNull()) {
        m_core->scrollWheel(point, true, pixels.x(), pixels.y());
    } else {
        QPoint angle = event->angleDelta();
        m_core->scrollWheel(point, false, angle.x() / 120.0, angle.y() / 120.0);
    }
    event->accept();
}

bool ZVViewerRendererViewOpenGL::event(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        nativeGesture(static_cast<QNativeGestureEvent*>(event));
        return true;
    }
    // A window that becomes the key one under a pointer at rest (opened beneath it, or raised from the keyboard)
    // hears of no entering: the pointer counts as having come in now, so that the session takes the keyboard.
    if (event->type() == QEvent::WindowActivate && m_core->isDrawingEnabled()) {
        const QPoint local = mapFromGlobal(QCursor::pos());
        if (rect().contains(local))
            m_core->mouseEntered(viewPoint(QPointF(local)));
    }
    return QWidget::event(event);
}

void ZVViewerRendererViewOpenGL::nativeGesture(QNativeGestureEvent* event)
{
    NPoint point = viewPoint(event->position());
    using Core = ZVViewerRendererViewCore;
    // The platform's begin and end do not name the gesture: the first update does.
    auto update = [&](int32_t subtype, double value) {
        if (m_gestureBegun && m_gestureSubtype == 0) {
            m_gestureSubtype = subtype;
            if (subtype == Core::kGestureMagnify)
                m_core->magnifyGesture(point, Core::kGesturePhaseBegan, 0);
            else
                m_core->rotateGesture(point, Core::kGesturePhaseBegan, 0);
        }
        if (subtype == Core::kGestureMagnify)
            m_core->magnifyGesture(point, Core::kGesturePhaseChanged, value);
        else
            m_core->rotateGesture(point, Core::kGesturePhaseChanged, value);
    };
    switch (event->gestureType()) {
    case Qt::BeginNativeGesture:
        m_gestureBegun = true;
        m_gestureSubtype = 0;
        break;
    case Qt::ZoomNativeGesture:
        update(Core::kGestureMagnify, event->value());
        break;
    case Qt::RotateNativeGesture:
        update(Core::kGestureRotate, event->value());
        break;
    case Qt::EndNativeGesture:
        if (m_gestureSubtype == Core::kGestureMagnify)
            m_core->magnifyGesture(point, Core::kGesturePhaseEnded, 0);
        else if (m_gestureSubtype == Core::kGestureRotate)
            m_core->rotateGesture(point, Core::kGesturePhaseEnded, 0);
        m_gestureBegun = false;
        m_gestureSubtype = 0;
        break;
    default:
        break;
    }
    event->accept();
}

// ---- Keys and text

void ZVViewerRendererViewOpenGL::keyPressEvent(QKeyEvent* event)
{
    std::string command = editingCommand(event);
    if (!command.empty() && m_core->doCommandBySelector(command)) {
        event->accept();
        return;
    }
    // A key the field leaves comes back here as its parent's: it ends with this view.
    if (m_forwardingKey) {
        event->accept();
        return;
    }
    m_forwardingKey = true;
    QCoreApplication::sendEvent(m_textField, event);
    m_forwardingKey = false;
    event->accept();
}

void ZVViewerRendererViewOpenGL::keyReleaseEvent(QKeyEvent* event)
{
    uint32_t keysym = directKeysym(event->key());
    if (keysym != 0 && !event->isAutoRepeat())
        m_core->keyUp(keysym);
    event->accept();
}

void ZVViewerRendererViewOpenGL::textEdited(const QString& text)
{
    std::string kept = m_core->textDidChange(text.toStdString());
    QString field = QString::fromStdString(kept);
    if (field != m_textField->text()) {
        m_textField->setText(field);
        m_textField->end(false);
    }
}

void ZVViewerRendererViewOpenGL::inputMethodEvent(QInputMethodEvent* event)
{
    if (!event->commitString().isEmpty()) {
        m_textField->end(false);
        m_textField->insert(event->commitString());
        textEdited(m_textField->text());
    }
    // The text being composed shows in the scene until it is committed or dropped.
    QString preedit = event->preeditString();
    if (preedit.isEmpty())
        m_core->showCombiningStringNotifier(nullptr);
    else
        m_core->showCombiningStringNotifier(NString::stringWithStdString(preedit.toStdString()));
    event->accept();
}

QVariant ZVViewerRendererViewOpenGL::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImSurroundingText:
        return m_textField->text();
    case Qt::ImCursorPosition:
        return m_textField->cursorPosition();
    default:
        return QWidget::inputMethodQuery(query);
    }
}

// ---- Tablet

ZVTabletRecords* ZVViewerRendererViewOpenGL::tabletRecords()
{
    return tabletRecorder();
}

void ZVViewerRendererViewOpenGL::tabletEvent(QTabletEvent* event)
{
    NPoint point = viewPoint(event->position());
    NTabletPointEvent record = pointRecord(event, point);
    if (TabletRecorder* recorder = tabletRecorder())
        recorder->notePoint(record);
    if (!m_core->isDrawingEnabled() || !m_core->tabletPointEvent(point, record)) {
        // Outside the view, or over a session that takes no pen events, the pen acts as a mouse.
        event->ignore();
        return;
    }
    event->accept();
}

// ---- Drag and drop

void ZVViewerRendererViewOpenGL::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    std::vector<std::string> files;
    std::vector<ZVDropItem> items;
    if (data != nullptr) {
        NLog(kTag, nullptr, kNLogDebug, "DROP IN: pboard types: %s.",
            data->formats().join(QStringLiteral(", ")).toStdString().c_str());
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile())
                files.push_back(url.toLocalFile().toStdString());
        }
        for (const QString& format : data->formats()) {
            if (format == QStringLiteral("text/uri-list"))
                continue;
            QByteArray bytes = data->data(format);
            items.push_back({ format.toStdString(), std::string(bytes.constData(), size_t(bytes.size())) });
        }
    }
    if (!m_core->draggingEntered(files, items)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ZVViewerRendererViewOpenGL::dragMoveEvent(QDragMoveEvent* event)
{
    if (!m_core->draggingUpdated(viewPoint(event->position()))) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ZVViewerRendererViewOpenGL::dragLeaveEvent(QDragLeaveEvent* event)
{
    m_core->draggingExited();
    event->accept();
}

void ZVViewerRendererViewOpenGL::dropEvent(QDropEvent* event)
{
    m_core->performDragOperation(viewPoint(event->position()));
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ZVViewerRendererViewOpenGL::setDragPasteboard(const std::vector<ZVDropItem>& items, NBitmap*)
{
    NLog(kTag, nullptr, kNLogDebug, "setting drag pboard and image.");
    m_dragItems = items;
    m_hasDragPasteboard = true;
    m_remoteFileURLs.clear();
    sendDummyDraggingEvent();
}

void ZVViewerRendererViewOpenGL::setRemoteFilePaths(const std::vector<std::string>& urls, NBitmap*)
{
    NLog(kTag, nullptr, kNLogDebug, "setting remote file paths to %zu entries.", urls.size());
    m_hasDragPasteboard = false;
    m_dragItems.clear();
    m_remoteFileURLs = urls;
    sendDummyDraggingEvent();
}

void ZVViewerRendererViewOpenGL::sendDummyDraggingEvent()
{
    // A drag event where the pointer is, so the drag starts even when the mouse does not move. Only while the
    // left button is down: a drag started without it would wait for a release that never comes.
    if ((QGuiApplication::mouseButtons() & Qt::LeftButton) == 0)
        return;
    QPointF local = mapFromGlobal(QCursor::pos());
    auto* move = new QMouseEvent(QEvent::MouseMove, local, mapToGlobal(local), Qt::NoButton,
        QGuiApplication::mouseButtons() | Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::postEvent(this, move);
}

QMimeData* ZVViewerRendererViewOpenGL::remoteFilesMimeData(
    ZVViewerAppleFeatures* features, const std::vector<std::string>& urls, const std::string& root, int timeoutMs)
{
    return new RemoteFilesMimeData(features, urls, root, timeoutMs);
}

void ZVViewerRendererViewOpenGL::startDragOut(const NPoint&)
{
    ZVViewerConnectionDelegate* delegate = m_core->delegate();
    auto* drag = new QDrag(this);
    if (m_hasDragPasteboard) {
        NLog(kTag, nullptr, kNLogDebug, "starting Cocoa clipboard drag session.");
        auto* data = new QMimeData;
        for (const ZVDropItem& item : m_dragItems)
            data->setData(QString::fromStdString(item.type), QByteArray(item.data.data(), qsizetype(item.data.size())));
        drag->setMimeData(data);
        m_hasDragPasteboard = false;
        m_dragItems.clear();
    } else if (!m_remoteFileURLs.empty() && delegate != nullptr) {
        if (!delegate->isFileTransferAvailable()) {
            NLog(kTag, nullptr, kNLogDebug, "FT not supported by server, inform user.");
            drag->setMimeData(new QMimeData);
        } else {
            NLog(kTag, nullptr, kNLogDebug, "starting Cocoa file drag session.");
            std::string root = QStandardPaths::writableLocation(QStandardPaths::CacheLocation).toStdString();
            if (root.empty())
                root = QDir::homePath().toStdString() + "/.cache/zevolan";
            drag->setMimeData(remoteFilesMimeData(delegate->appleFeatures(), m_remoteFileURLs, root, 120000));
        }
        m_remoteFileURLs.clear();
    } else {
        delete drag;
        return;
    }
    drag->exec(Qt::CopyAction);
    m_core->draggingSessionEnded();
}
