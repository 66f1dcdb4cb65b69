// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "ngl/NGLEvent.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLRenderManager.h"
// clang-format off
#include "ngl/opengl/qt/NGLOpenGLView.h"
// clang-format on

#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QScreen>
#include <QSurfaceFormat>
#include <cmath>
#include <cstring>

#include "CvShared/core/NDebug.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/threads/NSync.h"
#include "ngl/opengl/qt/NGLDriverPreload.h"

// ---- Context

NSmartPtr<NGLOpenGLContextQt> NGLOpenGLContextQt::create(const NGLContextParams& params, QOpenGLWidget* widget)
{
    auto context = nMake<NGLOpenGLContextQt>();
    context->setParams(&params);
    context->m_widget = widget;
    return context;
}

NSmartPtr<NGLOpenGLContextQt> NGLOpenGLContextQt::create(
    const NGLContextParams& params, QOpenGLContext* context, QWindow* window)
{
    auto made = nMake<NGLOpenGLContextQt>();
    made->setParams(&params);
    made->m_glContext = context;
    made->m_window = window;
    return made;
}

namespace {

void* resolveQt(const char* name, void* user)
{
    return reinterpret_cast<void*>(static_cast<QOpenGLContext*>(user)->getProcAddress(name));
}

} // namespace

std::string NGLOpenGLContextQt::attach(QOpenGLContext* context)
{
    if (context == nullptr || context->isOpenGLES())
        return kNGLRequiredPixelFormatMessage;
    std::string missing;
    if (!m_loaded.load(resolveQt, context, &missing))
        return "the driver has no " + missing;
    std::string refusal = checkProfile(m_loaded);
    if (!refusal.empty())
        return refusal;
    m_functions = &m_loaded;
    m_attached = true;
    return {};
}

void NGLOpenGLContextQt::makeCurrent()
{
    if (m_widget != nullptr)
        m_widget->makeCurrent();
    else if (m_glContext != nullptr && m_window != nullptr)
        m_glContext->makeCurrent(m_window);
}

// ---- View

namespace {

constexpr double kFallbackRefreshRate = 60;

uint32_t engineButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return 1;
    case Qt::MiddleButton:
        return 2;
    case Qt::RightButton:
        return 3;
    default:
        return 4;
    }
}

} // namespace

NGLDisplayLinkQt::NGLDisplayLinkQt(std::function<void()> frame)
    : m_frame(std::move(frame))
{
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, &m_receiver, [this] { tick(); });
    m_resumeTimer.setTimerType(Qt::PreciseTimer);
    m_resumeTimer.setSingleShot(true);
    QObject::connect(&m_resumeTimer, &QTimer::timeout, &m_receiver, [this] {
        if (!m_started || m_paused)
            return;
        m_timer.start();
        tick();
    });
}

void NGLDisplayLinkQt::start(double refreshRate)
{
    if (!(refreshRate > 1))
        refreshRate = kFallbackRefreshRate;
    m_started = true;
    m_paused = false;
    m_wakeArmed = false;
    m_timer.start(std::max(1, int(std::lround(1000.0 / refreshRate))));
}

void NGLDisplayLinkQt::stop()
{
    m_started = false;
    m_paused = false;
    m_wakeArmed = false;
    m_timer.stop();
    m_resumeTimer.stop();
}

void NGLDisplayLinkQt::tick()
{
    if (m_framePending)
        return;
    m_framePending = true;
    QMetaObject::invokeMethod(
        &m_receiver,
        [this] {
            m_framePending = false;
            m_frameBegan = NMonotonicSeconds();
            m_frame();
        },
        Qt::QueuedConnection);
}

bool NGLDisplayLinkQt::pauseIfIdle(const std::function<bool()>& isIdle)
{
    m_wakeArmed = true;
    if (!isIdle()) {
        m_wakeArmed = false;
        return false;
    }
    // A wake between the arming and here took the arm and has posted the resume: the ticks go on.
    if (m_started && m_wakeArmed) {
        m_paused = true;
        m_timer.stop();
    }
    return true;
}

void NGLDisplayLinkQt::wake()
{
    if (!m_wakeArmed.load(std::memory_order_relaxed) || !m_wakeArmed.exchange(false))
        return;
    QMetaObject::invokeMethod(
        &m_receiver, [this] { resume(); }, Qt::QueuedConnection);
}

void NGLDisplayLinkQt::resume()
{
    if (!m_paused)
        return;
    m_paused = false;
    // At most one frame a refresh: a wake soon after the last frame waits for the rest of the interval.
    const double wait = m_lastFrame + m_timer.interval() / 1000.0 - NMonotonicSeconds();
    if (wait > 0) {
        m_resumeTimer.start(int(std::ceil(wait * 1000)));
        return;
    }
    m_timer.start();
    tick();
}

QSize NGLOpenGLView::pixelSize(double width, double height, double scale)
{
    return { int(std::trunc(width * scale)), int(std::trunc(height * scale)) };
}

QSurfaceFormat NGLOpenGLView::surfaceFormat(bool hasDepthBuffer)
{
    // The built-in effects are GLSL 1.10 and draw from client-side state: they need the compatibility
    // profile. Asked for a profile, Qt 6.4 on Mesa hands out a core context; asked for 2.1, Mesa gives its
    // highest compatibility version, which attach then checks.
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setVersion(2, 1);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(8);
    format.setDepthBufferSize(hasDepthBuffer ? 24 : 0);
    format.setStencilBufferSize(0);
    format.setSwapInterval(1);
    return format;
}

std::string NGLOpenGLView::probeContext(bool hasDepthBuffer, const char* logTag)
{
    // The driver stays for the process: once a format was found, later views need not ask again (a context
    // made and dropped costs milliseconds, the first one of the process far more).
    static bool found[2] = { false, false };
    if (found[hasDepthBuffer ? 1 : 0])
        return {};
    NGLDriverPreload::wait();
    QOpenGLContext probe;
    probe.setFormat(surfaceFormat(hasDepthBuffer));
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
        NLog(logTag, nullptr, kNLogDebug, "VENDOR = %s.", text(GL_VENDOR));
        NLog(logTag, nullptr, kNLogDebug, "RENDERER = %s.", text(GL_RENDERER));
        NLog(logTag, nullptr, kNLogDebug, "VERSION = %s.", text(GL_VERSION));
    }
    probe.doneCurrent();
    if (!refusal.empty())
        return kNGLRequiredPixelFormatMessage;
    found[hasDepthBuffer ? 1 : 0] = true;
    return {};
}

void NGLOpenGLView::setDefaultSurfaceFormat(bool hasDepthBuffer)
{
    QSurfaceFormat::setDefaultFormat(surfaceFormat(hasDepthBuffer));
}

// ---- Frames of a widget

NGLWidgetFrames::NGLWidgetFrames(QOpenGLWidget* widget)
    : m_widget(widget)
{
    QObject::connect(widget, &QOpenGLWidget::frameSwapped, &m_connections, [this] {
        if (!m_drewSinceSwap)
            return;
        m_drewSinceSwap = false;
        ++m_presentedFrames;
        if (m_presentedFrames == 1 && m_firstFrame)
            m_firstFrame();
    });
}

bool NGLWidgetFrames::drawFrame(NGLRenderManager* manager, const Draw& draw, bool composeAtOnce)
{
    if (m_context == nullptr || !m_context->isAttached() || manager == nullptr)
        return false;
    m_context->lock();
    if (NGLStateManager* sm = manager->stateManager())
        sm->resetState();
    bool drew = draw();
    m_context->unlock();
    if (drew) {
        m_drewSinceSwap = true;
        if (composeAtOnce)
            m_widget->repaint();
        else
            m_widget->update();
    }
    return drew;
}

void NGLWidgetFrames::paint(NGLRenderManager* manager, const Draw& draw)
{
    if (!m_needsFullFrame || manager == nullptr)
        return;
    m_needsFullFrame = false;
    manager->setNeedsRender();
    // Objects the frame makes (a remote screen's sprite on its first layout) ask for their state in it, which the
    // next commit brings. Until a frame was presented those requests are committed and the scene drawn again
    // before the swap: the first picture shown is complete rather than one frame short.
    constexpr int kFirstFramePasses = 3;
    for (int pass = 1;; ++pass) {
        if (NGLStateManager* sm = manager->stateManager())
            sm->resetState();
        if (draw())
            m_drewSinceSwap = true;
        if (m_presentedFrames > 0 || pass == kFirstFramePasses || !manager->isFlushScheduled())
            break;
        manager->flushMainThreadTransactions();
        manager->setNeedsRender();
    }
}

// ---- View

NGLOpenGLView::NGLOpenGLView(QWidget* parent, bool hasDepthBuffer)
    : QOpenGLWidget(parent)
    , m_displayLink([this] { renderFrame(); })
    , m_frames(this)
{
    setFormat(surfaceFormat(hasDepthBuffer));
    // The frame buffer keeps the last picture: frames drawn outside paintGL survive the composition.
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    setMouseTracking(true);

    NGLContextParams params;
    params.contentScale = float(devicePixelRatioF());
    m_context = NGLOpenGLContextQt::create(params, this);
    m_renderManager = NGLRenderManager::create(m_context);
    m_frames.setContext(m_context);
}

NGLOpenGLView::~NGLOpenGLView()
{
    m_displayLink.stop();
    if (m_context->isAttached()) {
        makeCurrent();
        m_renderManager->shutdown();
        doneCurrent();
    } else {
        m_renderManager->shutdown();
    }
}

void NGLOpenGLView::initializeGL()
{
    m_contextError = m_context->attach(context());
    if (!m_contextError.empty()) {
        NDebugPrint("%s", m_contextError.c_str());
        return;
    }
    startRendering();
}

void NGLOpenGLView::startRendering()
{
    if (!m_context->isAttached())
        return;
    m_isOpenGLProcessingEnabled = true;
    m_displayLink.start(screen() != nullptr ? screen()->refreshRate() : 0);
}

void NGLOpenGLView::stopRendering()
{
    m_isOpenGLProcessingEnabled = false;
    m_displayLink.stop();
}

bool NGLOpenGLView::drawLocked()
{
    NGLStateManager* sm = m_renderManager->stateManager();
    if (sm == nullptr)
        return false;
    QSize pixels = pixelSize(width(), height(), devicePixelRatioF());
    sm->setViewport(0, 0, pixels.width(), pixels.height());
    if (m_frameSetup)
        m_frameSetup(sm);
    return m_renderManager->frame();
}

bool NGLOpenGLView::renderFrame()
{
    return m_frames.drawFrame(
        m_renderManager, [this] { return drawLocked(); }, false);
}

void NGLOpenGLView::updateRendererFrame()
{
    double scale = devicePixelRatioF();
    m_renderManager->setContentScale(float(scale));
    if (NGLStateManager* sm = m_renderManager->stateManager()) {
        QSize pixels = pixelSize(width(), height(), scale);
        sm->setViewport(0, 0, pixels.width(), pixels.height());
    }
    NRect frame { 0, 0, double(width()), double(height()) };
    if (NGLNotifierRenderer* notifier = m_renderManager->notifierRenderer()) {
        NGLNotifierRenderer::setViewFrame(notifier, frame);
        notifier->setFrame(&frame);
    }
    m_renderManager->flushMainThreadTransactions();
}

void NGLOpenGLView::resizeGL(int, int)
{
    if (!m_context->isAttached())
        return;
    updateRendererFrame();
    // A resize replaces the widget's frame buffer: the next paint draws everything again.
    m_frames.requestFullFrame();
}

void NGLOpenGLView::paintGL()
{
    if (!m_context->isAttached() || !m_isOpenGLProcessingEnabled)
        return;
    m_frames.paint(m_renderManager, [this] { return drawLocked(); });
}

NSmartPtr<NBitmap> NGLOpenGLView::captureScreenshot()
{
    if (!m_context->isAttached())
        return nullptr;
    m_context->lock();
    m_renderManager->flushMainThreadTransactions();
    m_renderManager->setNeedsRender();
    if (NGLStateManager* sm = m_renderManager->stateManager())
        sm->resetState();
    drawLocked();
    NGLStateManager* sm = m_renderManager->stateManager();
    int32_t x = 0, y = 0, w = 0, h = 0;
    sm->getViewport(&x, &y, &w, &h);
    NSmartPtr<NBitmap> bitmap;
    if (w > 0 && h > 0) {
        std::vector<uint32_t> pixels(size_t(w) * size_t(h));
        sm->readPixels(x, y, w, h, pixels.data(), 0);
        auto made = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
        if (made->setSize(w, h) == 0) {
            // OpenGL rows run bottom-up, bitmap rows top-down.
            for (int32_t row = 0; row < h; ++row)
                std::memcpy(made->rowAddress(row), pixels.data() + size_t(h - 1 - row) * size_t(w), size_t(w) * 4);
            bitmap = made;
        }
    }
    m_context->unlock();
    m_frames.noteDrawn();
    update();
    return bitmap;
}

NPoint NGLOpenGLView::transformCoords(const QPointF& position) const
{
    // Points with the origin at the lower left, as the engine's scene has them.
    return { position.x(), double(height()) - position.y() };
}

void NGLOpenGLView::dispatch(NGLEvent* event)
{
    if (m_context->isAttached()) {
        m_context->lock();
        m_renderManager->dispatchEvent(event);
        m_context->unlock();
    }
}

void NGLOpenGLView::mousePressEvent(QMouseEvent* event)
{
    NPoint at = transformCoords(event->position());
    dispatch(NGLMouseEvent::createButton(engineButton(event->button()), true, at.x, at.y));
}

void NGLOpenGLView::mouseReleaseEvent(QMouseEvent* event)
{
    NPoint at = transformCoords(event->position());
    dispatch(NGLMouseEvent::createButton(engineButton(event->button()), false, at.x, at.y));
}

void NGLOpenGLView::mouseMoveEvent(QMouseEvent* event)
{
    NPoint at = transformCoords(event->position());
    dispatch(NGLMouseEvent::createMove(at.x, at.y));
}

void NGLOpenGLView::enterEvent(QEnterEvent*)
{
    dispatch(NGLMouseOverWindowEvent::createEntered(0, 0));
}

void NGLOpenGLView::leaveEvent(QEvent*)
{
    dispatch(NGLMouseOverWindowEvent::createExited(0, 0));
}
