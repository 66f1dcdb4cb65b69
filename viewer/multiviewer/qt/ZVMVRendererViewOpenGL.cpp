// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "CvShared/core/NLogger.h"
#include "CvShared/threads/NIOLoop.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLStateManager.h"
#include "ngl/imaging/NColor.h"
// clang-format off
#include "viewer/multiviewer/qt/ZVMVRendererViewOpenGL.h"
#include "ui-platform/color/ZVColor.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QWheelEvent>
// clang-format on

// The embedded images; a static library's resources are registered by hand.
static void initImageResources()
{
    Q_INIT_RESOURCE(mvimages);
}

namespace {

const char* const kTag = "MVRendererOpenGL";

ZVMVRendererViewCore::Key coreKey(int key)
{
    using Key = ZVMVRendererViewCore::Key;
    switch (key) {
    case Qt::Key_Space:
        return Key::Space;
    // The Mac's delete key is backspace here; the forward delete does the same.
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        return Key::Delete;
    case Qt::Key_Escape:
        return Key::Escape;
    case Qt::Key_Left:
        return Key::Left;
    case Qt::Key_Right:
        return Key::Right;
    case Qt::Key_Down:
        return Key::Down;
    case Qt::Key_Up:
        return Key::Up;
    default:
        return Key::Other;
    }
}

NSmartPtr<NColor> opaque(const QColor& color)
{
    QColor rgb = color.toRgb();
    return NColor::colorWithRGBA(uint8_t(rgb.red()), uint8_t(rgb.green()), uint8_t(rgb.blue()), 255);
}

} // namespace

NSmartPtr<NData> ZVMVRendererViewOpenGL::resourceImage(const std::string& fileName)
{
    initImageResources();
    QFile file(QStringLiteral(":/multiviewer/") + QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    QByteArray bytes = file.readAll();
    return NData::dataWithBytes(bytes.constData(), uint64_t(bytes.size()));
}

std::unique_ptr<ZVMVRendererViewOpenGL> ZVMVRendererViewOpenGL::create(
    QWidget* parent, NDictionary* properties, ZVMVViewBridge* bridge, ImageSource images)
{
    NLog(kTag, nullptr, kNLogDebug, "init.");
    std::string refusal = NGLOpenGLView::probeContext(false, kTag);
    if (!refusal.empty()) {
        if (bridge != nullptr)
            bridge->setViewInitError(NString::stringWithStdString(refusal));
        return nullptr;
    }
    std::unique_ptr<ZVMVRendererViewOpenGL> view(new ZVMVRendererViewOpenGL(parent, bridge, std::move(images)));
    // Tiles answer -1 for their context until the widget's exists.
    view->m_core->createRenderer(properties, view->m_context);
    return view;
}

ZVMVRendererViewOpenGL::ZVMVRendererViewOpenGL(QWidget* parent, ZVMVViewBridge* bridge, ImageSource images)
    : QOpenGLWidget(parent)
    , m_displayLink([view = QPointer<ZVMVRendererViewOpenGL>(this)] {
        // A frame posted before the view went away finds no view.
        if (view != nullptr)
            view->renderFrame();
    })
    , m_frames(this)
    , m_images(images ? std::move(images) : ImageSource(&ZVMVRendererViewOpenGL::resourceImage))
{
    setFormat(NGLOpenGLView::surfaceFormat(false));
    // The frame buffer keeps the last picture: frames drawn outside paintGL survive the composition.
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    m_context = NGLOpenGLContextQt::create(NGLContextParams(), this);
    m_frames.setContext(m_context);
    m_core = nMake<ZVMVRendererViewCore>(this, bridge, kTag, true);
    m_core->setWhiteBackgroundOnBitmapSwitch(true);
    m_backingScale = devicePixelRatioF();

    auto* app = qGuiApp;
    QObject::connect(app, &QGuiApplication::screenAdded, &m_connections, [this](QScreen*) { screensChanged(); });
    QObject::connect(app, &QGuiApplication::screenRemoved, &m_connections, [this](QScreen*) { screensChanged(); });
}

ZVMVRendererViewOpenGL::~ZVMVRendererViewOpenGL()
{
    cleanup();
}

void ZVMVRendererViewOpenGL::cleanup()
{
    if (m_cleanedUp)
        return;
    m_cleanedUp = true;
    NLog(kTag, nullptr, kNLogDebug, "cleanup.");
    QObject::disconnect(&m_connections, nullptr, nullptr, nullptr);
    stopDrawing();
    // The renderer's resources belong to the widget's context: it is current while they go.
    bool current = m_context->isAttached() && context() != nullptr;
    if (current)
        makeCurrent();
    m_core->cleanup();
    if (current)
        doneCurrent();
}

void ZVMVRendererViewOpenGL::restartDrawing()
{
    if (m_cleanedUp)
        return;
    m_core->setDrawingEnabled(true);
    m_displayLink.start(screen() != nullptr ? screen()->refreshRate() : 0);
    m_core->restartDrawing();
}

void ZVMVRendererViewOpenGL::stopDrawing()
{
    m_core->stopDrawing();
    m_displayLink.stop();
}

void ZVMVRendererViewOpenGL::initializeGL()
{
    m_contextError = m_context->attach(context());
    if (!m_contextError.empty()) {
        NLog(kTag, nullptr, kNLogWarn, "%s", m_contextError.c_str());
        return;
    }
    restartDrawing();
}

void ZVMVRendererViewOpenGL::renderFrame()
{
    if (!m_core->isDrawingEnabled() || !m_context->isAttached())
        return;
    // What the connections handed to the main loop while the last frame was being composed goes first: each
    // connection waits for its go-ahead after it logged in and after its first screen, and Qt would run this frame
    // before them, a software compose costing tens of milliseconds. Their work may stop the drawing, or end the
    // view.
    if (auto* loop = dynamic_cast<NIOLoop*>(NMainThreadLoop::mainRunLoop().get())) {
        QPointer<ZVMVRendererViewOpenGL> self(this);
        loop->runPending();
        if (self == nullptr || m_cleanedUp || !m_core->isDrawingEnabled() || !m_context->isAttached())
            return;
    }
    checkBackingScale();
    ZVGLMultiViewerRenderer* r = m_core->renderer();
    if (r == nullptr)
        return;
    // A frame that drew nothing keeps the picture: nothing is presented. A drawn one is composed at once rather
    // than at the next update request, which on a software X server saves a quarter of the frame.
    m_frames.drawFrame(
        r->renderManager(), [r] { return r->renderFrame() != 0; }, true);
}

void ZVMVRendererViewOpenGL::resizeGL(int, int)
{
    // A resize replaces the widget's frame buffer: the next paint draws everything again.
    m_frames.requestFullFrame();
    checkBackingScale();
    m_core->updateRendererFrame();
}

void ZVMVRendererViewOpenGL::paintGL()
{
    ZVGLMultiViewerRenderer* r = m_core->renderer();
    if (!m_context->isAttached() || !m_core->isDrawingEnabled() || r == nullptr)
        return;
    m_frames.paint(r->renderManager(), [r] { return r->renderFrame() != 0; });
}

void ZVMVRendererViewOpenGL::showEvent(QShowEvent* event)
{
    QOpenGLWidget::showEvent(event);
    QWindow* handle = window()->windowHandle();
    if (handle != nullptr && handle != m_watchedWindow) {
        m_watchedWindow = handle;
        QObject::connect(handle, &QWindow::screenChanged, &m_connections, [this](QScreen*) { screensChanged(); });
    }
    // In a window now: the set follows its scale (the view was made without one).
    m_core->updateBitmapsWithCurrentBSScale();
    checkBackingScale();
}

void ZVMVRendererViewOpenGL::changeEvent(QEvent* event)
{
    QOpenGLWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange
        || event->type() == QEvent::StyleChange)
        m_core->appearanceDidChange();
}

void ZVMVRendererViewOpenGL::checkBackingScale()
{
    double scale = devicePixelRatioF();
    if (scale == m_backingScale)
        return;
    m_backingScale = scale;
    m_frames.requestFullFrame();
    m_core->viewDidChangeBackingProperties();
}

// A change of the screens is the display reconfiguration: drawing stops, then resumes with a new frame.
void ZVMVRendererViewOpenGL::screensChanged()
{
    if (m_cleanedUp)
        return;
    stopDrawing();
    restartDrawing();
    checkBackingScale();
}

// ---- Host

double ZVMVRendererViewOpenGL::backingScale()
{
    return window() != nullptr && window()->windowHandle() != nullptr ? devicePixelRatioF() : 0;
}

NSmartPtr<NData> ZVMVRendererViewOpenGL::imageFile(const std::string& fileName)
{
    return m_images(fileName);
}

bool ZVMVRendererViewOpenGL::isDarkTheme()
{
    return ZVColor::isDarkTheme();
}

ZVMVAppearanceColors ZVMVRendererViewOpenGL::appearanceColors(bool dark)
{
    return { opaque(ZVColor::mvBackgroundColor(dark)), opaque(ZVColor::mvItemTitleColor(dark)),
        opaque(ZVColor::mvItemSubtitleColor(dark)), opaque(ZVColor::mvItemBackgroundColor(dark)),
        opaque(ZVColor::mvItemPlaceholderColor(dark)) };
}

void ZVMVRendererViewOpenGL::postToMainThread(std::function<void()> call)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

NPoint ZVMVRendererViewOpenGL::viewPoint(const QPointF& position) const
{
    // Points with the origin at the lower left, as the engine's scene has them.
    return { position.x(), double(height()) - position.y() };
}

// ---- Pointer

void ZVMVRendererViewOpenGL::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_clickCount = 1;
    m_core->mouseDown(viewPoint(event->position()));
}

void ZVMVRendererViewOpenGL::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends the second press of a double click as this event: the release then counts two.
    if (event->button() != Qt::LeftButton)
        return;
    m_clickCount = 2;
    m_core->mouseDown(viewPoint(event->position()));
}

void ZVMVRendererViewOpenGL::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_core->mouseUp(viewPoint(event->position()), m_clickCount);
    m_clickCount = 1;
}

void ZVMVRendererViewOpenGL::mouseMoveEvent(QMouseEvent* event)
{
    NPoint point = viewPoint(event->position());
    if ((event->buttons() & Qt::LeftButton) != 0)
        m_core->mouseDragged(point);
    else
        m_core->mouseMoved(point);
}

void ZVMVRendererViewOpenGL::leaveEvent(QEvent*)
{
    m_core->mouseExited();
}

void ZVMVRendererViewOpenGL::wheelEvent(QWheelEvent* event)
{
    using Phase = ZVMVRendererViewCore::ScrollPhase;
    event->accept();
    NPoint point = viewPoint(event->position());
    switch (event->phase()) {
    case Qt::ScrollMomentum:
        return;
    case Qt::NoScrollPhase:
        // A wheel mouse: pages by the sign alone.
        m_core->scrollWheel(point, Phase::None, event->angleDelta().x(), event->angleDelta().y());
        return;
    case Qt::ScrollBegin:
        m_core->scrollWheel(point, Phase::Began, 0, 0);
        return;
    case Qt::ScrollUpdate:
        m_core->scrollWheel(point, Phase::Changed, event->pixelDelta().x(), event->pixelDelta().y());
        return;
    case Qt::ScrollEnd:
        m_core->scrollWheel(point, Phase::Ended, 0, 0);
        return;
    }
}

// ---- Keys

void ZVMVRendererViewOpenGL::keyPressEvent(QKeyEvent* event)
{
    // Every press is taken, first ones without effect.
    m_core->keyDown(coreKey(event->key()), event->isAutoRepeat());
    event->accept();
}

void ZVMVRendererViewOpenGL::keyReleaseEvent(QKeyEvent* event)
{
    // X11 repeats a held key as press and release pairs: only the last, real release acts.
    if (!event->isAutoRepeat())
        m_core->keyUp(coreKey(event->key()));
    event->accept();
}

// ---- Drops

void ZVMVRendererViewOpenGL::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    bool servers = data != nullptr && data->hasFormat(QString::fromLatin1(ZVMVRendererViewCore::kServersType));
    if (!m_core->acceptsDrop(servers)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ZVMVRendererViewOpenGL::dragMoveEvent(QDragMoveEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (data == nullptr || !data->hasFormat(QString::fromLatin1(ZVMVRendererViewCore::kServersType))) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ZVMVRendererViewOpenGL::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    QByteArray bytes;
    if (data != nullptr)
        bytes = data->data(QString::fromLatin1(ZVMVRendererViewCore::kServersType));
    m_core->performDrop(NData::dataWithBytes(bytes.constData(), uint64_t(bytes.size())));
    event->setDropAction(Qt::CopyAction);
    event->accept();
}
