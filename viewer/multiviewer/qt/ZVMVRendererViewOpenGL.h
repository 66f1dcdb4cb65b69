// The multi-viewer's grid view on OpenGL: a QOpenGLWidget over the engine's Qt context and frame timer,
// hosting the grid renderer. Frames run on the main thread and are presented only when the renderer drew; the
// widget's frame buffer keeps the last picture across exposes. The behaviour both back-ends share lives in
// ZVMVRendererViewCore; this class is its window.
#pragma once

// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "viewer/multiviewer/qt/ZVMVRendererViewCore.h"
// clang-format off
#include "ngl/opengl/qt/NGLOpenGLView.h"

#include <QObject>
#include <QOpenGLWidget>
#include <QPointer>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>
// clang-format on

class ZVMVRendererViewOpenGL final : public QOpenGLWidget, public ZVMVRendererViewProtocol, public ZVMVViewHost {
public:
    // The bytes of an image file by name ("mv_spinner_2x.png"); null when there is none.
    using ImageSource = std::function<NSmartPtr<NData>(const std::string& fileName)>;

    // The view with its renderer, or none after "Required OpenGL PF not found" went to the bridge. The images
    // come from the application's resources unless another source is given.
    static std::unique_ptr<ZVMVRendererViewOpenGL> create(
        QWidget* parent, NDictionary* properties, ZVMVViewBridge* bridge, ImageSource images = {});
    // The application's image of that name, embedded in the program.
    static NSmartPtr<NData> resourceImage(const std::string& fileName);
    ~ZVMVRendererViewOpenGL() override;

    // ZVMVRendererViewProtocol
    void cleanup() override;
    void restartDrawing() override;
    void stopDrawing() override;
    void setErrorString(NString* text) override { m_core->setErrorString(text); }
    void setGridItemWidth(double width) override { m_core->setGridItemWidth(width); }
    void setItemsCount(int32_t count) override { m_core->setItemsCount(count); }
    void setServerInfoVisible(bool visible) override { m_core->setServerInfoVisible(visible); }
    void setUserIconVisible(bool visible) override { m_core->setUserIconVisible(visible); }
    void setTitle(NString* title, int32_t index) override { m_core->setTitle(title, index); }
    void setSubtitle(NString* subtitle, int32_t index) override { m_core->setSubtitle(subtitle, index); }
    void setUserIcon(NBitmap* icon, int32_t index) override { m_core->setUserIcon(icon, index); }
    void setSpinnerVisibility(bool visible, int32_t index) override { m_core->setSpinnerVisibility(visible, index); }
    void setIconVisibility(bool visible, int32_t index) override { m_core->setIconVisibility(visible, index); }
    void startFBReloadForItem(int32_t index) override { m_core->startFBReloadForItem(index); }
    void slideshowPrevPage() override { m_core->slideshowPrevPage(); }
    void slideshowSetPeriod(double seconds) override { m_core->slideshowSetPeriod(seconds); }
    void slideshowNextPage() override { m_core->slideshowNextPage(); }
    int32_t indexOfSelectedItem() override { return m_core->indexOfSelectedItem(); }
    void removeSelectedItem() override { m_core->removeSelectedItem(); }
    void zoomSelectedItem() override { m_core->zoomSelectedItem(); }
    MZVPRenderer* rendererForItem(int32_t index) override { return m_core->rendererForItem(index); }

    ZVMVRendererViewCore* core() const { return m_core.get(); }
    // One frame on the main loop, when drawing is enabled; presented when the renderer drew.
    void renderFrame();
    // Frames presented on screen so far.
    uint64_t presentedFrames() const { return m_frames.presentedFrames(); }
    // Called once, after the first presented frame.
    void setFirstFrameHandler(std::function<void()> handler) { m_frames.setFirstFrameHandler(std::move(handler)); }
    const std::string& contextError() const { return m_contextError; }

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    // ZVMVViewHost
    NSize viewSize() override { return { double(width()), double(height()) }; }
    double backingScale() override;
    NSmartPtr<NData> imageFile(const std::string& fileName) override;
    bool isDarkTheme() override;
    ZVMVAppearanceColors appearanceColors(bool dark) override;
    void postToMainThread(std::function<void()> call) override;

private:
    ZVMVRendererViewOpenGL(QWidget* parent, ZVMVViewBridge* bridge, ImageSource images);

    void checkBackingScale();
    void screensChanged();
    NPoint viewPoint(const QPointF& position) const;

    NSmartPtr<ZVMVRendererViewCore> m_core;
    NSmartPtr<NGLOpenGLContextQt> m_context;
    NGLDisplayLinkQt m_displayLink;
    NGLWidgetFrames m_frames;
    ImageSource m_images;
    std::string m_contextError;
    double m_backingScale = 0;
    bool m_cleanedUp = false;
    // The click count of the press being released: 2 after a double click.
    int32_t m_clickCount = 1;
    QObject m_connections;
    QPointer<QWindow> m_watchedWindow;
};
