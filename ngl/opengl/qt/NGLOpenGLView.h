// The engine's OpenGL view in Qt Widgets: a QOpenGLWidget hosting a render manager. It joins the
// toolkit's focus, input methods, drag and drop and cursors with no native child window, and its frame
// buffer keeps the picture, so an expose costs no redraw. Frames come from a main-loop timer at the
// screen's refresh rate and are drawn only when the scene changed.
#pragma once

#include <QObject>
#include <QOpenGLWidget>
#include <QPointer>
#include <QSurfaceFormat>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <functional>
#include <string>

#include "ngl/imaging/NBitmap.h"
#include "ngl/opengl/NGLOpenGLContext.h"

class NGLRenderManager;
class NGLEvent;
class QOpenGLContext;

// The view's QOpenGLContext as the engine's context: the lock makes the widget's context (and its frame
// buffer) current, or the context on the view's own surface.
class NGLOpenGLContextQt : public NGLOpenGLContext {
    N_CLASS_NAME(NGLOpenGLContextQt)
public:
    N_QUERY_INTERFACE(NGLOpenGLContext)

    static NSmartPtr<NGLOpenGLContextQt> create(const NGLContextParams& params, QOpenGLWidget* widget);
    // The context made current on a window of the view's own, while the window lasts.
    static NSmartPtr<NGLOpenGLContextQt> create(
        const NGLContextParams& params, QOpenGLContext* context, QWindow* window);

    // Loads the entry points from the widget's current context; the refusal text, or empty.
    std::string attach(QOpenGLContext* context);
    bool isAttached() const { return m_attached; }
    bool isReady() const override { return m_attached; }

protected:
    void makeCurrent() override;

private:
    QOpenGLWidget* m_widget = nullptr;
    QOpenGLContext* m_glContext = nullptr;
    QPointer<QWindow> m_window;
    bool m_attached = false;
};

// Frame ticks from a main-loop timer at the screen's refresh rate. A tick posts the frame to the main loop
// unless one is still waiting there, so a late main thread never piles frames up. A frame that finds a still scene
// may pause the ticks: the next wake starts them again and runs a frame at once (a refresh after the last frame at the
// earliest), so an idle window costs no wake-ups and the first picture after it is not a tick late.
class NGLDisplayLinkQt {
public:
    explicit NGLDisplayLinkQt(std::function<void()> frame);

    // The refresh rate in hertz; 60 when it is unknown (Xvfb has no vertical sync).
    void start(double refreshRate);
    void stop();
    bool isRunning() const { return m_timer.isActive(); }
    bool isPaused() const { return m_paused; }
    int interval() const { return m_timer.interval(); }
    void tick();
    bool isFramePending() const { return m_framePending; }
    // Inside a frame, main thread: asks the scene and pauses the ticks when it is still. The wake is armed before the
    // scene is asked, so a change that arrives meanwhile starts the ticks again rather than being missed. Answers
    // whether the scene was still.
    bool pauseIfIdle(const std::function<bool()>& isIdle);
    // Any thread: a paused link ticks again, beginning with a frame at once, or, when the frame drawn last began
    // less than a refresh ago, once the refresh has passed.
    void wake();
    // Inside a frame: the frame drew a picture, which the next wake's frame comes a refresh after.
    void frameDrawn() { m_lastFrame = m_frameBegan; }

private:
    void resume();

    QTimer m_timer;
    // The rest of the interval after the last frame, when a wake comes sooner.
    QTimer m_resumeTimer;
    QObject m_receiver;
    std::function<void()> m_frame;
    // When the running frame and the last frame that drew began, for the earliest frame after a wake.
    double m_frameBegan = 0;
    double m_lastFrame = 0;
    bool m_framePending = false;
    bool m_started = false;
    bool m_paused = false;
    std::atomic<bool> m_wakeArmed { false };
};

// What every engine view on a QOpenGLWidget does around its scene's frames. A frame drawn outside paintGL runs with
// the widget's context locked and the state cache reset (the widget's frame buffer may be a new one) and is
// presented when the widget next swaps; paintGL draws the whole scene again only after a resize or a new backing
// scale asked for it; presented frames are counted and the first one is reported.
class NGLWidgetFrames {
public:
    // Draws the scene's frame with the context current; true when something was drawn.
    using Draw = std::function<bool()>;

    explicit NGLWidgetFrames(QOpenGLWidget* widget);
    // The widget's engine context, made after the widget.
    void setContext(NGLOpenGLContextQt* context) { m_context = context; }

    // The frame outside paintGL; when it drew, the widget composes it at once or at its next update.
    bool drawFrame(NGLRenderManager* manager, const Draw& draw, bool composeAtOnce);
    // paintGL's part, the context current: the whole scene, when a full frame was asked for.
    void paint(NGLRenderManager* manager, const Draw& draw);
    void requestFullFrame() { m_needsFullFrame = true; }
    // A picture drawn by other means waits for the next swap too.
    void noteDrawn() { m_drewSinceSwap = true; }
    uint64_t presentedFrames() const { return m_presentedFrames; }
    void setFirstFrameHandler(std::function<void()> handler) { m_firstFrame = std::move(handler); }

private:
    QOpenGLWidget* m_widget;
    NGLOpenGLContextQt* m_context = nullptr;
    QObject m_connections;
    std::function<void()> m_firstFrame;
    uint64_t m_presentedFrames = 0;
    bool m_drewSinceSwap = false;
    bool m_needsFullFrame = true;
};

class NGLOpenGLView : public QOpenGLWidget {
public:
    explicit NGLOpenGLView(QWidget* parent = nullptr, bool hasDepthBuffer = true);
    ~NGLOpenGLView() override;

    NGLRenderManager* renderManager() const { return m_renderManager.get(); }
    // Runs the render manager's frame with the context current; true when it drew.
    bool renderFrame();
    // The current picture, drawn afresh: RGBA32, rows top-down, in pixels of the backing scale.
    NSmartPtr<NBitmap> captureScreenshot();
    void startRendering();
    void stopRendering();
    bool isOpenGLProcessingEnabled() const { return m_isOpenGLProcessingEnabled; }
    // Pausing changes only the flag: the display link keeps running its frames, paints draw nothing.
    bool isRenderingPaused() const { return !m_isOpenGLProcessingEnabled; }
    void setIsRenderingPaused(bool paused) { m_isOpenGLProcessingEnabled = !paused; }
    // The view's size in points.
    NSize screenAreaSize() const { return { double(width()), double(height()) }; }
    // Why the context was refused ("Required OpenGL PF not found"); empty while it is usable.
    const std::string& contextError() const { return m_contextError; }
    // State the host sets on the state manager after each frame's reset (blending of its content).
    void setFrameSetup(std::function<void(NGLStateManager*)> setup) { m_frameSetup = std::move(setup); }
    // Called once, after the first drawn frame has been presented.
    void setFirstFrameHandler(std::function<void()> handler) { m_frames.setFirstFrameHandler(std::move(handler)); }

    // The view's surface format (compatibility profile, RGBA8, swap interval 1, depth 24 when asked).
    static QSurfaceFormat surfaceFormat(bool hasDepthBuffer);
    // Whether a context of that format exists, tried on an off-screen surface: empty, or the refusal
    // ("Required OpenGL PF not found"). The driver's strings go to the log under the tag. A format found once
    // is not probed again. Main thread only.
    static std::string probeContext(bool hasDepthBuffer, const char* logTag);
    // Makes it the application's default; called before the QApplication is made, since the widget's
    // context shares with the window's, which Qt creates from the default format.
    static void setDefaultSurfaceFormat(bool hasDepthBuffer);

    // The pixel size of the drawable for a frame in points at a backing scale, truncated toward zero.
    static QSize pixelSize(double width, double height, double scale);

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void updateRendererFrame();
    // With the context current and the state cache reset: the viewport, then the frame.
    bool drawLocked();
    NPoint transformCoords(const QPointF& position) const;
    void dispatch(NGLEvent* event);

    NSmartPtr<NGLOpenGLContextQt> m_context;
    NSmartPtr<NGLRenderManager> m_renderManager;
    NGLDisplayLinkQt m_displayLink;
    NGLWidgetFrames m_frames;
    bool m_isOpenGLProcessingEnabled = false;
    std::string m_contextError;
    std::function<void(NGLStateManager*)> m_frameSetup;
};
