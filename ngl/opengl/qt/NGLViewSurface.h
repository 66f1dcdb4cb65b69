// The drawable of an engine view that draws straight onto the screen: a window of its own over the view, inside the
// view's top-level window, that takes no input (pointer, keys, drops and cursors stay the view's, a plain widget's).
// Frames go into its back buffer and are presented from there, so that no frame buffer of the toolkit is composed
// again into the top-level window on every frame; the back buffer keeps the picture, so an expose or a frame that
// changed a part of the scene presents only what needs it where the driver can copy part of a back buffer.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSurfaceFormat>
#include <QWidget>
#include <QWindow>
#include <cstdint>
#include <functional>

class NGLRenderManager;
class NGLOpenGLContextQt;
class QOpenGLContext;

class NGLViewSurface final : public QWindow {
public:
    // Follows VIEW's place, size and visibility in its top-level window from the view's first show on.
    NGLViewSurface(QWidget* view, const QSurfaceFormat& format);
    ~NGLViewSurface() override;

    // Called on an expose with the exposed part of the surface, in device pixels with the origin at the top left.
    void setExposeHandler(std::function<void(const QRect&)> handler) { m_exposed = std::move(handler); }
    // The surface's size in device pixels.
    QSize pixelSize() const;
    // Shows the part (device pixels, origin top left) of the current context's back buffer, which stays as it was;
    // false when the driver cannot copy a part (the context must then swap, and draw everything next time).
    bool presentPart(QOpenGLContext* context, const QRect& part);

protected:
    void exposeEvent(QExposeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void watchAncestors();

    QPointer<QWidget> m_view;
    std::function<void(const QRect&)> m_exposed;
    QObject m_watched;
    // glXCopySubBufferMESA of the view's GLX context, looked up once: null without the extension.
    void (*m_copySubBuffer)(void*, unsigned long, int, int, int, int) = nullptr;
    bool m_lookedUp = false;
};

// What an engine view on a surface does around its scene's frames: a frame is drawn with the context current and the
// state cache reset, and presented at once when it drew; the whole scene is drawn again after a resize, a new backing
// scale or a swap that left the back buffer undefined; presented frames are counted and the first one is reported.
class NGLSurfaceFrames {
public:
    // Draws the scene's frame with the context current; true when something was drawn.
    using Draw = std::function<bool()>;

    NGLSurfaceFrames(NGLViewSurface* surface, QOpenGLContext* context);
    void setContext(NGLOpenGLContextQt* context) { m_context = context; }

    // A frame; presented when it drew. A surface not shown draws nothing and draws the whole scene once shown.
    bool drawFrame(NGLRenderManager* manager, const Draw& draw);
    // The exposed part of the surface: presented from the back buffer when it holds the current picture, else the
    // whole scene is drawn and presented.
    void expose(NGLRenderManager* manager, const Draw& draw, const QRect& part);
    // The whole scene is drawn at the next frame, even a still one's.
    void requestFullFrame() { m_redrawPending = true; }
    bool needsFullFrame() const { return m_redrawPending; }
    uint64_t presentedFrames() const { return m_presentedFrames; }
    void setFirstFrameHandler(std::function<void()> handler) { m_firstFrame = std::move(handler); }

private:
    bool drawLocked(NGLRenderManager* manager, const Draw& draw);
    void present(const QRect& part);

    QPointer<NGLViewSurface> m_surface;
    QOpenGLContext* m_glContext;
    NGLOpenGLContextQt* m_context = nullptr;
    std::function<void()> m_firstFrame;
    uint64_t m_presentedFrames = 0;
    bool m_redrawPending = true;
    // The back buffer holds the picture last presented, of this size.
    bool m_bufferValid = false;
    QSize m_drawnSize;
};
