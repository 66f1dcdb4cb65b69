// The local side of remote application windows on Qt Widgets: a frameless tool window per remote window
// (kept out of the task bar) whose content is an OpenGL view drawing the window's layer through its own
// renderer, its controller, the remote notification icons as system-tray icons, and the frame ticks: one
// timer at the screen's refresh rate with at most one render call waiting on the main loop.
#pragma once

// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "app/multiwindow/ZVCocoaMultiWindowViewer.h"
#include "viewer/ZVGLLayerHolder.h"
#include "viewer/ZVGLViewRenderer.h"
// clang-format off
#include "ngl/opengl/qt/NGLOpenGLView.h"
#include <QCursor>
#include <QOpenGLWidget>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <memory>
// clang-format on

class ZVCocoaMultiWindowController;

// The menu bar's height: there is no global menu bar here.
inline constexpr double kZVMultiWindowMenuBarHeight = 0;

// A borderless local window that may still become the active window.
class ZVCocoaMultiWindow final : public QWidget {
public:
    explicit ZVCocoaMultiWindow(ZVCocoaMultiWindowController* controller);
    void detach() { m_controller = nullptr; }

protected:
    bool event(QEvent* event) override;

private:
    ZVCocoaMultiWindowController* m_controller;
};

class ZVCocoaMultiWindowRendererView final : public QOpenGLWidget {
public:
    ZVCocoaMultiWindowRendererView(
        QWidget* parent, ZVCocoaMultiWindowViewer* viewer, ZVWindow* window, ZVCocoaMultiWindowController* controller);
    ~ZVCocoaMultiWindowRendererView() override;

    // The renderer's view in points and the window's rectangle in its framebuffer; the renderer fits the one
    // into the other, so the window's scale needs no content scale of its own here.
    void setRendererFrame(const NIntRect& rendererFrame, const NIntRect& windowRect, float windowScale);
    bool needsRender() const;
    void renderFrame();
    void cleanup() { m_viewer = nullptr; }
    // The renderer follows the backing scale of the window's screen.
    void updateContentScale();
    void setRemoteCursor(const ZVMultiWindowCursor& cursor);
    ZVGLViewRenderer* renderer() const { return m_renderer.get(); }
    bool isWindowShown() const { return m_isWindowShown; }
    uint64_t presentedFrames() const { return m_frames.presentedFrames(); }
    // A point of the view in remote pixels of the window.
    NIntPoint convertEventLocation(const QPointF& position) const;

    static QCursor cursorFromRemote(const ZVMultiWindowCursor& cursor);

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void showWindow();
    void changeHostWindow();
    bool drawLocked();

    ZVCocoaMultiWindowViewer* m_viewer;
    NSmartPtr<ZVWindow> m_window;
    ZVCocoaMultiWindowController* m_controller;
    NSmartPtr<ZVGLViewRenderer> m_renderer;
    NSmartPtr<NGLOpenGLContextQt> m_context;
    NGLWidgetFrames m_frames;
    NRect m_rendererFrame {};
    double m_backingScale = 0;
    bool m_isWindowShown = false;
    bool m_showPosted = false;
    bool m_geometryChanged = true;
    bool m_cleanedUp = false;
    QCursor m_cursor;
    bool m_hasCursor = false;
};

class ZVCocoaMultiWindowController final : public ZVMultiWindowController {
public:
    ZVCocoaMultiWindowController(ZVCocoaMultiWindowViewer* viewer, ZVWindow* window);
    ~ZVCocoaMultiWindowController() override;

    // ZVMultiWindowController
    ZVWindow* zvWindow() const override { return m_window.get(); }
    void loadWindow() override;
    void move() override;
    void changeShowState() override;
    void changeTitle() override;
    void changeIcon() override;
    void bringWindowToFront(bool active) override;
    void cleanup() override;
    void setCursor(const ZVMultiWindowCursor& cursor) override;
    bool isVisible() const override;
    bool containsMouse() const override;
    bool needsRender() const override;
    void renderFrame() override;

    bool isTopmost() const { return m_window->isTopmost() == 1; }
    // The pointer-button tracker: the window number while the left button is held (the drag stays
    // here), else -1.
    int64_t handleMouseEvent(int32_t type);
    NIntPoint mouseLocation() const;
    bool clickedOverWindow() const { return m_viewer != nullptr && m_viewer->m_leftButtonDown; }
    void delayedSyncZOrder();
    // The window's activation notifications.
    void windowDidBecomeKey();
    void windowDidResignKey();
    void windowDidBecomeMain();
    void windowDidDeminiaturize();

    ZVCocoaMultiWindow* window() const { return m_cocoaWindow.get(); }
    ZVCocoaMultiWindowRendererView* rendererView() const { return m_view; }
    ZVCocoaMultiWindowViewer* viewer() const { return m_viewer; }

private:
    ZVCocoaMultiWindowViewer* m_viewer;
    NSmartPtr<ZVWindow> m_window;
    std::unique_ptr<ZVCocoaMultiWindow> m_cocoaWindow;
    ZVCocoaMultiWindowRendererView* m_view = nullptr;
    bool m_minimized = false;
    bool m_activationFromZOrder = false;
};

// A remote notification icon in the system tray: there while the remote icon has a bitmap.
class ZVCocoaMultiWindowNotifyIcon final : public ZVMultiWindowNotifyIcon {
public:
    ZVCocoaMultiWindowNotifyIcon(ZVNotifyIcon* icon, ZVCocoaMultiWindowViewer* viewer);
    ~ZVCocoaMultiWindowNotifyIcon() override;

    void updateNotifyIcon() override;
    // The remote bitmap at 16 x 16.
    static QImage convertNotifyIcon(NBitmap* bitmap);
    void leftClick() { sendPushAction(0); }
    void rightClick() { sendPushAction(1); }
    void sendPushAction(int32_t button);
    QSystemTrayIcon* statusItem() const { return m_statusItem.get(); }
    // Status items made so far (a new one after each removal).
    int32_t statusItemsMade() const { return m_made; }

private:
    NSmartPtr<ZVNotifyIcon> m_notifyIcon;
    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    ZVCocoaMultiWindowViewer* m_viewer;
    int32_t m_made = 0;
};

class ZVMultiWindowToolkitQt final : public ZVMultiWindowToolkit {
public:
    ZVMultiWindowToolkitQt();
    ~ZVMultiWindowToolkitQt() override;

    std::unique_ptr<ZVMultiWindowController> createController(
        ZVCocoaMultiWindowViewer* viewer, ZVWindow* window) override;
    std::unique_ptr<ZVMultiWindowNotifyIcon> createNotifyIcon(
        ZVCocoaMultiWindowViewer* viewer, ZVNotifyIcon* icon) override;
    void startFrameTicks(ZVCocoaMultiWindowViewer* viewer) override;
    void stopFrameTicks() override;
    void activateApplication() override;
    void applyCursor(const ZVMultiWindowCursor& cursor) override;
    void showAlert(const NString* title, const NString* message, const NString* button) override;

    NGLDisplayLinkQt& displayLink() { return *m_displayLink; }

private:
    // Not retained: the viewer owns this toolkit.
    ZVCocoaMultiWindowViewer* m_viewer = nullptr;
    std::unique_ptr<NGLDisplayLinkQt> m_displayLink;
};

// The main screen's height in points, for the vertical flip.
double zvMultiWindowScreenHeight();
