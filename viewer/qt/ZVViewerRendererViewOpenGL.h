// The viewer view that fills a session window: a plain widget that takes the input, with the engine's surface over
// it (a window of its own that draws straight onto the screen), hosting the session's renderer. Frames run on the
// main thread and are presented only when the renderer drew; the surface's back buffer keeps the last picture
// across exposes. The behaviour lives in ZVViewerRendererViewCore; this class is its window.
#pragma once

// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "viewer/qt/ZVViewerRendererViewCore.h"
// clang-format off
#include "ngl/opengl/qt/NGLOpenGLView.h"
#include "ngl/opengl/qt/NGLViewSurface.h"

#include <QCursor>
#include <QEvent>
#include <QNativeGestureEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QObject>
#include <QOpenGLContext>
#include <QWidget>
#include <QPointer>
#include <QWindow>
#include <memory>
#include <string>
// clang-format on

class ZVViewerRendererViewOpenGL final : public QWidget, public ZVViewerRendererViewProtocol, public ZVViewerViewHost {
public:
    // The view, or none with the error text ("Required OpenGL PF not found" without a compatibility context).
    static std::unique_ptr<ZVViewerRendererViewOpenGL> create(
        QWidget* parent, ZVViewerDelegate* viewer, ZVGLViewRenderer* renderer, std::string* error);
    // Whether the view's context can be made, as create asks (empty, or the refusal); main thread. A format found
    // is not probed again: asked ahead, while the session still waits for its screen, create does not wait for it.
    static std::string probeContext();
    ~ZVViewerRendererViewOpenGL() override;

    // ZVViewerRendererViewProtocol
    void cleanup() override;
    void setConnectionDelegate(ZVViewerConnectionDelegate* delegate) override;
    void stopDrawing() override { m_core->stopDrawing(); }
    void restartDrawing() override { m_core->restartDrawing(); }
    void updateRendererFrame() override { m_core->updateRendererFrame(); }
    void activate() override { m_core->activate(); }
    void dropLock() override { m_core->dropLock(); }
    void updateFramebufferParameters() override { m_core->updateFramebufferParameters(); }
    void setRendererCursorPosition(const NIntPoint& point) override { m_core->setRendererCursorPosition(point); }
    void updateCursorBitmap(NBitmap* bitmap, const NIntPoint& hotspot, double scale) override;
    void updateAppSettings(bool initial) override { m_core->updateAppSettings(initial); }
    void zoomFit() override { m_core->zoomFit(); }
    void zoomOneToOne() override { m_core->zoomOneToOne(); }
    void setFocused(bool focused) override { m_core->setFocused(focused); }
    void setAutofocusEnabled(bool enabled) override { m_core->setAutofocusEnabled(enabled); }
    void setObserveMode(bool observe) override { m_core->setObserveMode(observe); }
    void setFullscreenMode(bool fullscreen) override { m_core->setFullscreenMode(fullscreen); }
    void setShowSystemCursor(bool show) override { m_core->setShowSystemCursor(show); }
    void setViewAutofitted() override { m_core->setViewAutofitted(); }
    void windowWillStartResize() override;
    void windowDidEndResize() override;
    void setWindowTabbed(bool tabbed) override { m_core->setWindowTabbed(tabbed); }
    NSize contentSizeWithAspect(const NSize& proposed, const NSize& minimum) override
    {
        return m_core->contentSizeWithAspect(proposed, minimum);
    }
    NIntRect logicalRect() override { return m_core->logicalRect(); }
    void showConnectionInfoPanel(NBitmap* icon, NString* title, NString* subtitle, NString* details) override
    {
        m_core->showConnectionInfoPanel(icon, title, subtitle, details);
    }
    void hideConnectionInfoPanel() override { m_core->hideConnectionInfoPanel(); }
    std::string tabletInfoString() override { return m_core->tabletInfoString(); }
    void setReconnectString(NString* text) override { m_core->setReconnectString(text); }
    void showDisplaySleepDimmer() override { m_core->showDisplaySleepDimmer(); }
    void hideDisplaySleepDimmer() override { m_core->hideDisplaySleepDimmer(); }
    void setRecordingActive(bool active) override { m_core->setRecordingActive(active); }
    NSmartPtr<NBitmap> captureScreenshot(const NIntSize& size) override;
    bool hasLayers() override { return m_core->hasLayers(); }
    ZVGLViewRenderer* renderer() override { return m_core->renderer(); }
    void showClipboardSendingNotifier() override { m_core->showClipboardSendingNotifier(); }
    void showClipboardSendErrorNotifier() override { m_core->showClipboardSendErrorNotifier(); }
    void showClipboardSentNotifier() override { m_core->showClipboardSentNotifier(); }
    void showClipboardReceivingNotifier() override { m_core->showClipboardReceivingNotifier(); }
    void showClipboardReceivingErrorNotifier() override { m_core->showClipboardReceivingErrorNotifier(); }
    void showClipboardReceivedNotifier() override { m_core->showClipboardReceivedNotifier(); }
    void showObservingNotifier(bool inject) override { m_core->showObservingNotifier(inject); }
    void showLockStateChangedNotifier(bool locked) override { m_core->showLockStateChangedNotifier(locked); }
    void showCombiningStringNotifier(NString* text) override { m_core->showCombiningStringNotifier(text); }
    void showMappedShortcutNotifier(NString* text) override { m_core->showMappedShortcutNotifier(text); }
    void setDragPasteboard(const std::vector<ZVDropItem>& items, NBitmap* image) override;
    void setRemoteFilePaths(const std::vector<std::string>& urls, NBitmap* image) override;

    // The drag-out's data of remote files: their text/uri-list is made when a target asks for it, by fetching
    // the files into a new folder under root; empty when they did not all arrive within the time-out.
    static QMimeData* remoteFilesMimeData(
        ZVViewerAppleFeatures* features, const std::vector<std::string>& urls, const std::string& root, int timeoutMs);
    // The hidden one-line field that catches typed text.
    QLineEdit* textField() const { return m_textField; }
    // The application's tablet records, kept from its proximity and point events.
    static ZVTabletRecords* tabletRecords();

    ZVViewerRendererViewCore* core() const { return m_core.get(); }
    // One frame on the main loop, when drawing is enabled; presented when the renderer drew.
    void renderFrame();
    // Frames presented on screen so far.
    uint64_t presentedFrames() const { return m_frames.presentedFrames(); }
    // Called once, after the first presented frame.
    void setFirstFrameHandler(std::function<void()> handler) { m_frames.setFirstFrameHandler(std::move(handler)); }
    const std::string& contextError() const { return m_contextError; }

    // The remote cursor as a system cursor: the bitmap's premultiplied BGRA bytes at the cursor's scale.
    static QCursor cursorFromRemote(const ZVViewerRendererViewCore::RemoteCursor& remote);

    // Posts the menu-tracking notifications for every menu of the application; installed once.
    static void installMenuTracking();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void tabletEvent(QTabletEvent* event) override;
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    // ZVViewerViewHost
    NSize viewSize() override { return { double(width()), double(height()) }; }
    double backingScale() override { return devicePixelRatioF(); }
    bool isKeyWindow() override;
    bool isApplicationActive() override;
    bool inLiveResize() override { return m_inLiveResize; }
    NPoint pointerLocation() override;
    void startFramePacing() override;
    void stopFramePacing() override;
    void invalidateCursor() override;
    void postToMainThread(std::function<void()> call) override;
    void openURL(const std::string& address) override;

private:
    ZVViewerRendererViewOpenGL(QWidget* parent, ZVViewerDelegate* viewer);

    // The context on the surface, made at the surface's first expose; false when it cannot be had.
    bool ensureContext();
    void surfaceExposed(const QRect& part);
    void checkBackingScale();
    void screensChanged();
    NPoint viewPoint(const QPointF& position) const;
    void nativeGesture(QNativeGestureEvent* event);
    void textEdited(const QString& text);
    void sendDummyDraggingEvent();
    void startDragOut(const NPoint& point);

    NSmartPtr<ZVViewerRendererViewCore> m_core;
    // Owned by the view; the top-level window whose child it is may take it down first (a new native window).
    QPointer<NGLViewSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_glContext;
    NSmartPtr<NGLOpenGLContextQt> m_context;
    NGLDisplayLinkQt m_displayLink;
    NGLSurfaceFrames m_frames;
    bool m_contextTried = false;
    QCursor m_blankCursor;
    std::string m_contextError;
    double m_backingScale = 0;
    bool m_inLiveResize = false;
    bool m_cleanedUp = false;
    QObject m_connections;
    QPointer<QWindow> m_watchedWindow;
    QLineEdit* m_textField = nullptr;
    bool m_forwardingKey = false;
    // The gesture under way between its begin and end events: magnify or rotate, 0 before the first update.
    int32_t m_gestureSubtype = 0;
    bool m_gestureBegun = false;
    // The drag out: clipboard items or remote file URLs, consumed by the drag that starts it.
    std::vector<ZVDropItem> m_dragItems;
    bool m_hasDragPasteboard = false;
    std::vector<std::string> m_remoteFileURLs;
    QPointF m_lastPointerPosition;
};
