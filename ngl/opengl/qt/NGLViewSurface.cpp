// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "CvShared/core/NLogger.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLStateManager.h"
// clang-format off
#include "ngl/opengl/qt/NGLOpenGLView.h"
#include "ngl/opengl/qt/NGLViewSurface.h"

#include <QEvent>
#include <QExposeEvent>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QtGui/qguiapplication_platform.h>
#include <QtGui/qopenglcontext_platform.h>
// clang-format on

#include <GL/glx.h>
#include <cstring>

namespace {

using CopySubBuffer = void (*)(void*, unsigned long, int, int, int, int);

// glXCopySubBufferMESA when the context is GLX's on a display that offers it (Mesa's software drivers do): it
// puts a rectangle of the back buffer on the window and keeps the back buffer as it is.
CopySubBuffer lookUpCopySubBuffer(QOpenGLContext* context)
{
    if (context == nullptr || context->nativeInterface<QNativeInterface::QGLXContext>() == nullptr)
        return nullptr;
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr)
        return nullptr;
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    if (extensions == nullptr)
        return nullptr;
    // A whole word of the list: no other extension's name may merely contain it.
    const char* name = "GLX_MESA_copy_sub_buffer";
    const size_t length = std::strlen(name);
    for (const char* at = std::strstr(extensions, name); at != nullptr; at = std::strstr(at + length, name)) {
        const bool starts = at == extensions || at[-1] == ' ';
        const bool ends = at[length] == '\0' || at[length] == ' ';
        if (starts && ends)
            return reinterpret_cast<CopySubBuffer>(
                glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
    }
    return nullptr;
}

void* x11Display()
{
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->display() : nullptr;
}

} // namespace

// ---- Surface

NGLViewSurface::NGLViewSurface(QWidget* view, const QSurfaceFormat& format)
    : m_view(view)
{
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(format);
    // The view below takes the pointer, the keys and the drops; the surface only shows its pictures.
    setFlags(Qt::FramelessWindowHint | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    view->installEventFilter(this);
    watchAncestors();
}

NGLViewSurface::~NGLViewSurface()
{
    // The top-level window would destroy its children with it: the view's surface goes first.
    setParent(nullptr);
}

QSize NGLViewSurface::pixelSize() const
{
    const double scale = devicePixelRatio();
    return NGLOpenGLView::pixelSize(width(), height(), scale);
}

void NGLViewSurface::watchAncestors()
{
    if (m_view == nullptr)
        return;
    for (QWidget* ancestor = m_view->parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget()) {
        ancestor->removeEventFilter(this);
        ancestor->installEventFilter(this);
        if (ancestor->isWindow())
            break;
    }
}

void NGLViewSurface::follow()
{
    if (m_view == nullptr)
        return;
    QWidget* top = m_view->window();
    QWindow* host = top != nullptr ? top->windowHandle() : nullptr;
    if (host == nullptr || !m_view->isVisible()) {
        if (isVisible())
            hide();
        return;
    }
    if (parent() != host)
        setParent(host);
    const QRect place(m_view->mapTo(top, QPoint(0, 0)), m_view->size());
    if (geometry() != place)
        setGeometry(place);
    if (!isVisible())
        show();
}

bool NGLViewSurface::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
        follow();
        break;
    case QEvent::ParentChange:
        if (watched == m_view) {
            watchAncestors();
            follow();
        }
        break;
    default:
        break;
    }
    return false;
}

void NGLViewSurface::exposeEvent(QExposeEvent* event)
{
    QWindow::exposeEvent(event);
    if (isExposed() && m_exposed)
        m_exposed(QRect(QPoint(0, 0), pixelSize()));
}

bool NGLViewSurface::presentPart(QOpenGLContext* context, const QRect& part)
{
    if (!m_lookedUp) {
        m_lookedUp = true;
        m_copySubBuffer = lookUpCopySubBuffer(context);
    }
    void* display = x11Display();
    if (m_copySubBuffer == nullptr || display == nullptr)
        return false;
    const QRect shown = part.intersected(QRect(QPoint(0, 0), pixelSize()));
    if (shown.isEmpty())
        return true;
    // OpenGL's rows count from the bottom.
    m_copySubBuffer(display, static_cast<unsigned long>(winId()), shown.x(),
        pixelSize().height() - shown.y() - shown.height(), shown.width(), shown.height());
    return true;
}

// ---- Frames

NGLSurfaceFrames::NGLSurfaceFrames(NGLViewSurface* surface, QOpenGLContext* context)
    : m_surface(surface)
    , m_glContext(context)
{
}

bool NGLSurfaceFrames::drawFrame(NGLRenderManager* manager, const Draw& draw)
{
    if (m_context == nullptr || !m_context->isAttached() || manager == nullptr || m_surface == nullptr)
        return false;
    if (!m_surface->isExposed()) {
        // Drawn whole when shown: the scene may change meanwhile.
        m_redrawPending = true;
        return false;
    }
    m_context->lock();
    bool drew = drawLocked(manager, draw);
    m_context->unlock();
    return drew;
}

void NGLSurfaceFrames::expose(NGLRenderManager* manager, const Draw& draw, const QRect& part)
{
    if (m_context == nullptr || !m_context->isAttached() || manager == nullptr || m_surface == nullptr)
        return;
    m_context->lock();
    if (m_redrawPending || !m_bufferValid || m_drawnSize != m_surface->pixelSize())
        drawLocked(manager, draw);
    else
        present(part);
    m_context->unlock();
}

bool NGLSurfaceFrames::drawLocked(NGLRenderManager* manager, const Draw& draw)
{
    const QSize size = m_surface->pixelSize();
    const bool full = m_redrawPending || !m_bufferValid || size != m_drawnSize;
    if (size != m_drawnSize && m_presentedFrames > 0 && m_bufferValid) {
        // A software driver asks for the window's size again after a swap; a copy of part of the back buffer
        // leaves its buffers at the size they had. The swap shows the last frame once more, and the frame drawn
        // next has buffers of the window's new size.
        m_glContext->swapBuffers(m_surface);
    }
    bool drew = false;
    if (full) {
        manager->setNeedsRender();
        // Objects the frame makes (a remote screen's sprite on its first layout) ask for their state in it, which
        // the next commit brings. Until a frame was presented those requests are committed and the scene drawn
        // again before the picture is shown: the first picture is complete rather than one frame short.
        constexpr int kFirstFramePasses = 3;
        for (int pass = 1;; ++pass) {
            if (NGLStateManager* sm = manager->stateManager())
                sm->resetState();
            drew = draw() || drew;
            if (m_presentedFrames > 0 || pass == kFirstFramePasses || !manager->isFlushScheduled())
                break;
            manager->flushMainThreadTransactions();
            manager->setNeedsRender();
        }
    } else {
        if (NGLStateManager* sm = manager->stateManager())
            sm->resetState();
        drew = draw();
    }
    if (drew) {
        m_drawnSize = size;
        m_redrawPending = false;
        present(QRect(QPoint(0, 0), size));
    }
    return drew;
}

void NGLSurfaceFrames::present(const QRect& part)
{
    if (m_surface->presentPart(m_glContext, part)) {
        m_bufferValid = true;
    } else {
        m_glContext->swapBuffers(m_surface);
        // After a swap the back buffer holds no defined picture: the next frame draws everything.
        m_bufferValid = false;
    }
    ++m_presentedFrames;
    if (m_presentedFrames == 1) {
        NLog("NGLViewSurface", nullptr, kNLogDebug, "first frame presented.");
        if (m_firstFrame)
            m_firstFrame();
    }
}
