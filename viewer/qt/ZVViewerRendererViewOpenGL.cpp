// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "CvShared/NLogger.h"
#include "CvShared/NNotificationCenter.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLStateManager.h"
// clang-format off
#include "viewer/qt/ZVViewerRendererViewOpenGL.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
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
    default:
        return 0;
    }
}

// A context of the view's format on an off-screen surface: whether a compatibility context exists, and
// the driver's strings for the log.
std::string probeContext()
{
    QOpenGLContext probe;
    probe.setFormat(NGLOpenGLView::surfaceFormat(false));
    if (!probe.create() || probe.isOpenGLES())
        return kNGLRequiredPixelFormatMessage;
    QOffscreenSurface surface;
    surface.setFormat(probe.format());
    surface.create();
    if (!probe.makeCurrent(&surface))
        return kNGLRequiredPixelFormatMessage;
    auto probed = NGLOpenGLContextQt::create(NGLContextParams(), nullptr);
    std::string refusal = probed->attach(&probe);
    if (refusal.empty()) {
        QOpenGLFunctions* gl = probe.functions();
        auto text = [gl](GLenum name) {
            const GLubyte* value = gl->glGetString(name);
            return value != nullptr ? reinterpret_cast<const char*>(value) : "";
        };
        NLog(kTag, nullptr, kNLogDebug, "VENDOR = %s.", text(GL_VENDOR));
        NLog(kTag, nullptr, kNLogDebug, "RENDERER = %s.", text(GL_RENDERER));
        NLog(kTag, nullptr, kNLogDebug, "VERSION = %s.", text(GL_VERSION));
    }
    probe.doneCurrent();
    return refusal.empty() ? std::string() : std::string(kNGLRequiredPixelFormatMessage);
}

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

std::unique_ptr<ZVViewerRendererViewProtocol> ZVViewerRendererViewMetal::create(
    QWidget*, ZVViewerDelegate*, ZVGLViewRenderer*, std::string* error)
{
    NLog("ViewerMetalView", nullptr, kNLogDebug, "init.");
    if (error != nullptr)
        *error = "Metal is not supported";
    return nullptr;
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
    core->loadBitmaps();
    core->updateBitmapsWithCurrentBSScale();
    core->updateAppSettings(true);
    return view;
}

ZVViewerRendererViewOpenGL::ZVViewerRendererViewOpenGL(QWidget* parent, ZVViewerDelegate* viewer)
    : QOpenGLWidget(parent)
    , m_displayLink([view = QPointer<ZVViewerRendererViewOpenGL>(this)] {
        // A frame posted before the view went away finds no view.
        if (view != nullptr)
            view->renderFrame();
    })
{
    setFormat(NGLOpenGLView::surfaceFormat(false));
    // The frame buffer keeps the last picture: frames drawn outside paintGL survive the composition.
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    NGLContextParams params;
    m_context = NGLOpenGLContextQt::create(params, this);
    m_core = nMake<ZVViewerRendererViewCore>(this, viewer, &ZVViewerImages::shared());
    m_blankCursor = blankCursor();
    m_backingScale = devicePixelRatioF();
    setCursor(Qt::ArrowCursor);
    installMenuTracking();

    QObject::connect(this, &QOpenGLWidget::frameSwapped, &m_connections, [this] {
        if (!m_drewSinceSwap)
            return;
        m_drewSinceSwap = false;
        ++m_presentedFrames;
        if (m_presentedFrames == 1 && m_firstFrame)
            m_firstFrame();
    });
    auto* app = qGuiApp;
    QObject::connect(app, &QGuiApplication::screenAdded, &m_connections, [this](QScreen*) { screensChanged(); });
    QObject::connect(app, &QGuiApplication::screenRemoved, &m_connections, [this](QScreen*) { screensChanged(); });
    QObject::connect(
        app, &QGuiApplication::primaryScreenChanged, &m_connections, [this](QScreen*) { screensChanged(); });
}

ZVViewerRendererViewOpenGL::~ZVViewerRendererViewOpenGL()
{
    cleanup();
}

void ZVViewerRendererViewOpenGL::cleanup()
{
    if (m_cleanedUp)
        return;
    m_cleanedUp = true;
    QObject::disconnect(&m_connections, nullptr, nullptr, nullptr);
    m_displayLink.stop();
    // The renderer's resources belong to the widget's context: it is current while they go.
    bool current = m_context->isAttached() && context() != nullptr;
    if (current)
        makeCurrent();
    m_core->cleanup();
    if (current)
        doneCurrent();
    unsetCursor();
}

void ZVViewerRendererViewOpenGL::setConnectionDelegate(ZVViewerConnectionDelegate* delegate)
{
    if (!m_cleanedUp)
        m_core->setConnectionDelegate(delegate);
}

void ZVViewerRendererViewOpenGL::initializeGL()
{
    m_contextError = m_context->attach(context());
    if (!m_contextError.empty())
        NLog(kTag, nullptr, kNLogWarn, "%s", m_contextError.c_str());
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
    m_context->lock();
    int32_t drew = 0;
    if (ZVGLViewRenderer* r = m_core->renderer(); r != nullptr && r->renderManager() != nullptr) {
        // The widget's frame buffer may be a new one: nothing of the cached state holds.
        if (NGLStateManager* sm = r->renderManager()->stateManager())
            sm->resetState();
        drew = m_core->renderFrameLocked();
    }
    m_context->unlock();
    if (drew != 0) {
        m_drewSinceSwap = true;
        update();
    }
}

void ZVViewerRendererViewOpenGL::resizeGL(int, int)
{
    // A resize replaces the widget's frame buffer: the next paint draws everything again.
    m_needsFullFrame = true;
    checkBackingScale();
    if (m_core->isDrawingEnabled())
        m_core->updateRendererFrame();
}

void ZVViewerRendererViewOpenGL::paintGL()
{
    if (!m_context->isAttached() || !m_core->isDrawingEnabled() || !m_needsFullFrame)
        return;
    ZVGLViewRenderer* r = m_core->renderer();
    if (r == nullptr || r->renderManager() == nullptr)
        return;
    m_needsFullFrame = false;
    r->renderManager()->setNeedsRender();
    if (NGLStateManager* sm = r->renderManager()->stateManager())
        sm->resetState();
    if (m_core->renderFrameLocked() != 0)
        m_drewSinceSwap = true;
}

void ZVViewerRendererViewOpenGL::showEvent(QShowEvent* event)
{
    QOpenGLWidget::showEvent(event);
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
    m_needsFullFrame = true;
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
    m_needsFullFrame = true;
    update();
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
    // Points with the origin at the lower left, as the engine's scene has them.
    return { position.x(), double(height()) - position.y() };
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
    m_core->mouseMoved(viewPoint(event->position()));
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
