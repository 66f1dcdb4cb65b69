// What every multi-viewer view does whatever its graphics back-end: the renderer's creation from the bridge's
// properties, the image set and its double-resolution twin, the appearance colours, pointer, wheel and key input,
// the drop of computers and the renderer's events, posted to the main loop and handed to the bridge. The
// toolkit view hosts it and answers its questions about the window through ZVMVViewHost. Main thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NObject.h"
#include "ngl/NGLStateManager.h"
#include "viewer/multiviewer/ZVGLMultiViewerRenderer.h"
#include "viewer/multiviewer/qt/ZVMVRendererViewProtocol.h"

// The colours the scene takes from the appearance, opaque.
struct ZVMVAppearanceColors {
    NSmartPtr<NColor> background;
    NSmartPtr<NColor> itemTitle;
    NSmartPtr<NColor> itemSubtitle;
    NSmartPtr<NColor> itemBackground;
    NSmartPtr<NColor> itemPlaceholder;
};

class ZVMVViewHost {
public:
    virtual ~ZVMVViewHost() = default;
    // The view's bounds in points.
    virtual NSize viewSize() = 0;
    // 0 while the view has no window.
    virtual double backingScale() = 0;
    // The bytes of one of the application's image files ("mv_spinner.png"); null when there is none.
    virtual NSmartPtr<NData> imageFile(const std::string& fileName) = 0;
    virtual bool isDarkTheme() = 0;
    virtual ZVMVAppearanceColors appearanceColors(bool dark) = 0;
    // Runs the call later on the main loop.
    virtual void postToMainThread(std::function<void()> call) = 0;
};

class ZVMVRendererViewCore : public NObject, public ZVMVRendererViewProtocol {
    N_CLASS_NAME(ZVMVRendererViewCore)
public:
    N_QUERY_INTERFACE(NObject)

    // The images in loading order.
    static constexpr size_t kImageCount = 23;
    static const std::array<const char*, kImageCount> kImageNames;

    // The multi-viewer's own property keys read at creation.
    static constexpr const char* kInitialItemsCountKey = "initialItemsCount";
    static constexpr const char* kGridItemWidthKey = "multiViewerGridItemWidth";
    static constexpr const char* kShowServerInfoKey = "multiViewerShowServerInfo";
    static constexpr const char* kShowUserIconKey = "multiViewerShowUserIcon";

    enum class ScrollPhase { None, Began, Changed, Ended, Cancelled };
    enum class Key { Other, Space, Delete, Escape, Left, Right, Down, Up };

    // The log tag names the back-end ("MVRendererOpenGL").
    ZVMVRendererViewCore(ZVMVViewHost* host, ZVMVViewBridge* bridge, const char* logTag, bool hidpiAvailable);
    ~ZVMVRendererViewCore() override;

    // Once, after the back-end is known to work: the renderer over the context, the images, the colours and
    // the subscriptions to the renderer's events.
    void createRenderer(NDictionary* properties, NGLContext* context);
    ZVGLMultiViewerRenderer* renderer() const { return m_renderer.get(); }
    ZVMVViewBridge* bridge() const { return m_bridge; }

    // Images.
    NSmartPtr<NBitmap> loadImage(const std::string& fileName);
    void loadBitmap(const char* name);
    void loadBitmaps();
    void updateBitmapsWithCurrentBSScale();
    // Whether the set last handed to the renderer is the double-resolution one.
    bool usesHiDPIBitmaps() const { return m_currentBitmaps != nullptr && m_currentBitmaps == m_hidpiBitmaps; }
    // The OpenGL view turns the background white whenever it hands a new set over.
    void setWhiteBackgroundOnBitmapSwitch(bool on) { m_whiteBackgroundOnSwitch = on; }

    // Appearance and geometry.
    void updateAppearance();
    // The palette or appearance changed: the colours follow when the dark appearance flipped.
    void appearanceDidChange();
    void updateRendererFrame();
    void viewDidChangeBackingProperties();

    // Drawing.
    bool isDrawingEnabled() const { return m_isOpenGLProcessingEnabled.load(); }
    void setDrawingEnabled(bool enabled) { m_isOpenGLProcessingEnabled.store(enabled); }

    // Input, points in view points with the origin bottom left.
    void mouseDown(const NPoint& point);
    void mouseMoved(const NPoint& point);
    void mouseDragged(const NPoint& point);
    void mouseUp(const NPoint& point, int32_t clickCount);
    void mouseExited();
    void scrollWheel(const NPoint& point, ScrollPhase phase, double deltaX, double deltaY);
    // Presses act only when auto-repeated.
    void keyDown(Key key, bool isRepeat);
    void keyUp(Key key);
    int32_t panState() const { return m_panState; }

    // Drops.
    static constexpr const char* kServersType = "application/zvservers";
    // Logs the drag's entry; whether it carries computers.
    bool acceptsDrop(bool hasServersType);
    void performDrop(const NData* payload);

    // ZVMVRendererViewProtocol, the parts every back-end shares. cleanup here is the renderer's half: the
    // back-end stops drawing first and holds its context around it.
    void cleanup() override;
    void restartDrawing() override;
    void stopDrawing() override;
    void setErrorString(NString* text) override;
    void setGridItemWidth(double width) override;
    void setItemsCount(int32_t count) override;
    void setServerInfoVisible(bool visible) override;
    void setUserIconVisible(bool visible) override;
    void setTitle(NString* title, int32_t index) override;
    void setSubtitle(NString* subtitle, int32_t index) override;
    void setUserIcon(NBitmap* icon, int32_t index) override;
    void setSpinnerVisibility(bool visible, int32_t index) override;
    void setIconVisibility(bool visible, int32_t index) override;
    void startFBReloadForItem(int32_t index) override;
    void slideshowPrevPage() override;
    void slideshowSetPeriod(double seconds) override;
    void slideshowNextPage() override;
    int32_t indexOfSelectedItem() override;
    void removeSelectedItem() override;
    void zoomSelectedItem() override;
    MZVPRenderer* rendererForItem(int32_t index) override;

private:
    void reportInitError(const char* text);
    void handle(NGLEvent* event);
    void postPan(uint32_t phase, const NPoint& point, const NPoint& translation);
    // The renderer's events, posted to the main loop.
    void rendererScaleChanged(int32_t index, float scale);
    void rendererPageCountChanged(int64_t pages);
    void rendererSlideshowStopped();
    void rendererSelectedItemChanged(int32_t index);
    void rendererItemDoubleClicked(int32_t index);
    void rendererItemRemoved(int32_t index);
    void post(std::function<void(ZVMVViewBridge*)> call);

    ZVMVViewHost* m_host;
    ZVMVViewBridge* m_bridge;
    const char* m_tag;
    NSmartPtr<ZVGLMultiViewerRenderer> m_renderer;
    int32_t m_panState = 0;
    NPoint m_startPanPosition {};
    float m_scrollPosition = 0;
    NSmartPtr<NMutableDictionary> m_normalBitmaps;
    NSmartPtr<NMutableDictionary> m_hidpiBitmaps;
    NSmartPtr<NMutableDictionary> m_currentBitmaps;
    bool m_isHIDPIAvailable;
    std::atomic<bool> m_isOpenGLProcessingEnabled { false };
    bool m_wasDarkTheme = false;
    bool m_whiteBackgroundOnSwitch = false;
};
