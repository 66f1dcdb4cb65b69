// The scene controller of one viewer: the background, the remote desktop inside the zoomable scroll
// renderer, the remote cursor and the alert. It takes a connection's layers, fits and zooms the desktop,
// lays out what the scroll renderer's change mask names and reports input in remote-desktop coordinates.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/ZVListenerList.h"
#include "CvShared/threads/NSync.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLRenderTree.h"
#include "ngl/imaging/NBitmap.h"
#include "session/MZVPRenderer.h"
#include "session/ZVGLRendererHolder.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/ZVGLScrollRenderer.h"

class NGLAnimatedSprite;
class NGLPanRecognizer;
class NGLButton;
class NGLContext;
class ZVGLBackgroundPattern;
class ZVGLBlinkNotifier;
class ZVGLToolbar;
class ZVGLConnectionInfoPanel;
class NGLControl;
class ZVGLReconnectScreen;
class ZVGLAlert;
class ZVGLCursor;
class ZVGLLayerHolder;
class ZVGLNotifier;
class ZVGLPanel;

class ZVGLViewRenderer final : public ZVGLRenderer, public MZVPWindowedRenderer, public ZVGLScrollRendererDelegate {
    N_CLASS_NAME(ZVGLViewRenderer)
public:
    N_QUERY_INTERFACE(ZVGLRenderer, MZVPRenderer, MZVPWindowedRenderer)

    ZVGLViewRenderer();

    // Builds the scene for a drawing surface; the layers added so far move into it.
    void attach(NGLContext* context);
    void cleanup();
    // Nonzero when the view must present.
    int32_t renderFrame();
    // True when renderFrame would draw nothing (no layer to update, nothing dirty, animating or continuous): the
    // view need not make its context current for it.
    bool frameWouldBeIdle();
    void setContinuousRendering(bool on);
    // Every frame change sets the GPU state up again for the next frame and gives the viewport the view in pixels.
    void setViewFrame(
        double x, double y, double width, double height, float contentScale, float imageScale = 1, float textScale = 1);
    // Only the backing scale changed: the view keeps its points, the viewport follows the new pixels.
    void setContentScale(float scale);
    void relayout();
    // For a view that draws other things into the context between frames: the set-up and the viewport are
    // applied again in the coming frame.
    void refreshNotifierFrame();

    // MZVPRenderer
    bool isDesktopRenderer() override { return true; }
    void setDesktopRenderer(bool) override { }
    int32_t contextStatus() override;
    NSmartPtr<NObject> context() override;
    void addLayer(NObject* layer) override;
    void removeLayer(NObject* layer) override;
    void removeAllLayers() override;
    NSmartPtr<NArray> layers() override;
    NIntRect desktopRect() const override;
    void setDesktopRect(int64_t x, int64_t y, int64_t width, int64_t height) override;
    void setDisplayArrangement(bool) override { }
    void refresh() override;
    // MZVPWindowedRenderer
    void setTransparent(bool on) override;
    void fitToView() override { setZoomMode(3); }
    bool isContentReady() override;

    // ZVGLRenderer: the alert overlay.
    void showAlert(NString* text, NString* buttonTitle, NDictionary* style, double seconds) override;

    // Coordinates. View points have their origin bottom left; remote pixels top left, desktop origin included.
    NIntPoint viewToRemote(double x, double y);
    NPoint remoteToView(double x, double y);
    NPoint remoteToContent(const NPoint& remote);
    NIntPoint contentToRemote(const NPoint& content);
    NSize viewSizeToRemote(double width, double height);
    NRect contentRectInView();

    // Zoom.
    float zoom();
    float minimumZoom();
    float maximumZoom();
    void setMinimumZoom(float zoom);
    void setMaximumZoom(float zoom);
    void clearMaximumZoomOverride();
    void setZoom(float zoom);
    void zoomOneToOne(bool animated);
    void zoomTo(bool animated, bool focus, float zoom);
    // At once, and not reported to the zoom listeners.
    void zoomToUnreported(float zoom);
    void zoomBy(float factor);
    void zoomByAround(const NPoint& point, float factor);
    void setZoomMode(int32_t mode);
    void setZoomReportsEnabled(bool enabled, bool reportNow);
    // The fit scale of the last layout.
    float fitZoom();

    // Cursor; positions are remote pixels.
    void setCursorBitmap(NBitmap* bitmap, int64_t hotspotX, int64_t hotspotY);
    void setCursorScale(float scale);
    void setCursorPosition(int64_t x, int64_t y, bool focus);
    void showCursor();
    void hideCursor();
    void moveCursorSprite(int64_t x, int64_t y);
    void setDrawsLocalCursor(bool on) { m_drawsLocalCursor = on; }
    void moveCursorBy(int64_t dx, int64_t dy);
    NIntPoint cursorPosition();

    // The virtual pointer (panning moves a pointer and the view follows it), the focus move's duration, the edge
    // docks' images and the remote screen's frame animated to a rectangle given with its origin top left.
    void setVirtualPointerMode(bool on, bool animated);
    void setFocusDuration(float seconds);
    void setEdgeDockBitmaps(NBitmap* left, NBitmap* right, NBitmap* bottom, NBitmap* top);
    void animateScrollFrame(const NRect& rect, bool keepSteady, float duration);

    // The panel at the bottom centre of the view, 16 points up and at most the view's width less 32.
    void setPanel(ZVGLPanel* panel);
    static NRect panelFrame(const NRect& view, double hintWidth, double hintHeight);

    void setObserveMode(bool on);
    // A plain colour hides the background image; a pattern shows it tiled over the view.
    void setBackgroundColor(NColor* color);
    void setBackgroundPattern(NBitmap* pattern);
    ZVGLBackgroundPattern* backgroundPattern() const { return m_pattern.get(); }

    // The scene's images at the view's resolution, kept for the overlays that draw with them.
    struct SceneImages {
        NSmartPtr<NBitmap> scroller;
        NSmartPtr<NBitmap> shadow;
        NSmartPtr<NBitmap> reconnect;
        NSmartPtr<NBitmap> panelBackground;
        NSmartPtr<NBitmap> panelCopyNormal;
        NSmartPtr<NBitmap> panelCopyHovered;
        NSmartPtr<NBitmap> panelCopyPushed;
        NSmartPtr<NBitmap> recording;
    };
    void setScrollBarImages(NBitmap* scroller) { m_images.scroller = scroller; }
    void setShadowBitmap(NBitmap* shadow) { m_images.shadow = shadow; }
    void setReconnectImage(NBitmap* spinner);
    void setConnectionInfoImages(NBitmap* background, NBitmap* normal, NBitmap* hovered, NBitmap* pushed);
    void setRecordingImage(NBitmap* indicator);
    const SceneImages& sceneImages() const { return m_images; }
    // The blinking recording indicator in the upper right corner, shown while a recording runs.
    void setRecordingActive(bool on);
    bool isRecordingActive() const { return m_recordingActive; }
    ZVGLBlinkNotifier* recordingIndicator() const { return m_recording.get(); }

    // The in-scene toolbar along the top of the view, with the handle that stands in for it while hidden;
    // none takes it out. The icon notice keeps clear of it.
    void setToolbar(ZVGLToolbar* toolbar);
    ZVGLToolbar* toolbar() const { return m_toolbar.get(); }
    // The button in the lower right corner, sized by its image; made hidden on first use.
    NGLButton* statusButton();
    // Two animated pointer marks over the remote screen: mark 0 is 150 points square, mark 1 100. Showing one
    // at a remote point plays its frames once there; neither shows nor hides while input is disabled.
    void setHoverFrames(int32_t index, NArray* frames);
    void hoverSpriteShow(int32_t index, const NPoint& remote);
    void hoverSpriteHide(int32_t index);
    NGLAnimatedSprite* hoverSprite(int32_t index) const;
    // After the GPU lost its objects: every texture, mesh and program restored, every layer uploaded again.
    void invalidateAll();
    // Whether the object or one of its ancestors is a control, a toolbar, its handle or a layer.
    static bool isInControl(NGLSceneObject* object);

    // The connection information card: the copy button's tooltip, showing with a 0.25 s fade in and hiding.
    void setConnectionInfoCopyTitle(NString* title);
    void showConnectionInfo(NBitmap* icon, NString* title, NString* subtitle, NString* details);
    void hideConnectionInfo();
    ZVGLConnectionInfoPanel* connectionInfoPanel() const { return m_infoPanel.get(); }
    // The reconnect screen: a text shows it, with its spinner (spinning) or its image (the display asleep);
    // none hides it.
    void showReconnectScreen(NString* text, bool spinning);
    void setDisplaySleepImage(NBitmap* image);
    ZVGLReconnectScreen* reconnectScreen() const { return m_reconnect.get(); }

    // The notices: an icon in the centre and the composed text, both above everything, and the message notifier
    // of the overlay, whose links are the tooltip links. Each kind shows one notice at a time.
    void showNotifier(NBitmap* image, NString* text, NDictionary* style, float fadeIn, float hold, float fadeOut);
    // Only the system's own texts are markup (a link); others are shown as they are.
    void showMessage(NString* text, NDictionary* style, float fadeIn, float hold, float fadeOut, bool isMarkup = false);
    void showCombiningString(NString* text, NDictionary* style);
    void hideCombiningString();
    ZVGLNotifier* imageNotifier() const { return m_imageNotifier.get(); }
    ZVGLNotifier* messageNotifier() const { return m_messageNotifier.get(); }
    ZVGLNotifier* combiningNotifier() const { return m_combiningNotifier.get(); }

    // Events from the view, routed through the scene.
    void dispatchEvent(NGLEvent* event);
    void noteActivity() { }
    void synthesizePanBegan(double x, double y);
    void synthesizePanChanged(double x, double y, double tx, double ty, double vx, double vy);
    void synthesizePanEnded(double x, double y);
    void synthesizeZoomBegan(double x, double y);
    void synthesizeZoomChanged(double x, double y, float scale, float velocity);
    void synthesizeZoomEnded(double x, double y);

    // The remote screen drawn off screen: (0, 0) picks the size from the zoom; none for an empty desktop.
    NSmartPtr<NBitmap> captureScreenshot(int64_t width, int64_t height);

    NGLRenderManager* renderManager() const { return m_manager.get(); }
    ZVGLScrollRenderer* scrollRenderer() const { return m_scroll.get(); }
    ZVGLLayerHolder* layerHolder() const { return m_holder.get(); }
    NGLPanRecognizer* panRecognizer() const { return m_panRecognizer.get(); }

    // ZVGLScrollRendererDelegate
    void pointerMoved(const NPoint& point) override;
    void mouseButton(const NPoint& point, int32_t button, bool pressed, bool isPhysicalMouse) override;
    void scrolled(const NPoint& point, float amount) override;
    void scrolledAlternate(const NPoint& point, float amount) override;
    void dragPanChanged(bool panning) override;
    void singleTap(const NPoint& point) override;
    void twoFingerTap(const NPoint& point) override;
    void doubleTap(const NPoint& point) override;
    void edgePulled(int32_t edge) override;
    void zoomChanged(float zoom) override;
    void twoFingerPan(NGLPanEvent* event) override;
    void tabletPoint(NGLTabletEvent* event) override;
    void tabletProximity(NGLTabletEvent* event) override;
    void setLayersFilter(bool smooth) override;
    void layout(const NRect& frame, uint32_t mask) override;

    // Published events; remote coordinates.
    ZVListenerList<int32_t> edgePulledListeners;
    ZVListenerList<int64_t, int64_t> cursorMovedListeners;
    ZVListenerList<int64_t, int64_t, int32_t, bool, bool> mouseButtonListeners;
    ZVListenerList<int64_t, int64_t, float> scrollListeners;
    ZVListenerList<int64_t, int64_t, int32_t> wheelRightListeners;
    ZVListenerList<int64_t, int64_t, int32_t> wheelLeftListeners;
    ZVListenerList<int64_t, int64_t, int32_t> wheelUpListeners;
    ZVListenerList<int64_t, int64_t, int32_t> wheelDownListeners;
    ZVListenerList<int64_t, int64_t, float> scrollAlternateListeners;
    ZVListenerList<int64_t, int64_t> singleTapListeners;
    ZVListenerList<int64_t, int64_t> twoFingerTapListeners;
    ZVListenerList<int64_t, int64_t> doubleTapListeners;
    ZVListenerList<bool> dragPanListeners;
    ZVListenerList<double> scaleChangedListeners;
    ZVListenerList<NGLTabletEvent*> tabletPointListeners;
    ZVListenerList<NGLTabletEvent*> tabletProximityListeners;
    ZVListenerList<> connectionInfoCopyListeners;
    ZVListenerList<NObject*, int32_t> linkHoveredListeners;
    ZVListenerList<NObject*> linkClickedListeners;
    ZVListenerList<int32_t> controlFocusListeners;
    ZVListenerList<int32_t> alertButtonListeners;

    // Wheel steps of a two-finger pan: points per step.
    float m_wheelStep = 10;

private:
    ~ZVGLViewRenderer() override;

    void layoutContent(const NRect& view, uint32_t flags);
    void applyZoomLimits(float fit, bool reset);
    void layoutCursor();
    void layoutStatusButton(const NRect& view);
    void onHoverEnded();
    void onFocusChanged(NGLSceneObject* old, NGLSceneObject* now);
    void onPointerOverChanged(NGLSceneObject* old, NGLSceneObject* now);
    void layoutForViewFrame(const NRect& rect);
    void report(double scale);
    void onFrameSetup();
    void restoreFrameState();
    void requestFrameSetup();
    void applyContentScale(float contentScale, float imageScale, float textScale, bool scalesImages);
    NRect currentNotifierViewFrame();
    static NRect scaledFrame(const NRect& frame, float scale);
    void alertAnswered(ZVGLAlert* alert, int32_t answer);
    ZVGLConnectionInfoPanel* infoPanel();
    ZVGLReconnectScreen* reconnect();
    void infoCopyClicked(NGLControl* button);
    void createNotifiers();
    void messageLinkHovered(NString* link, uint32_t phase);
    void messageLinkClicked(NString* link);
    void inputAt(const NPoint& point, int64_t& x, int64_t& y);
    NPoint tapPoint(const NPoint& point);

    NSmartPtr<NGLRenderManager> m_manager;
    NSmartPtr<NGLContext> m_context;
    NSmartPtr<NGLRenderTree> m_background;
    NSmartPtr<ZVGLBackgroundPattern> m_pattern;
    SceneImages m_images;
    bool m_recordingActive = false;
    NSmartPtr<ZVGLConnectionInfoPanel> m_infoPanel;
    NSmartPtr<NString> m_copyTitle;
    NSmartPtr<ZVGLReconnectScreen> m_reconnect;
    NSmartPtr<NBitmap> m_displaySleepImage;
    NSmartPtr<ZVGLScrollRenderer> m_scroll;
    NSmartPtr<NGLRenderTree> m_overlay;
    NSmartPtr<ZVGLCursor> m_cursor;
    NSmartPtr<ZVGLLayerHolder> m_holder;
    NSmartPtr<ZVGLAlert> m_alert;
    NSmartPtr<ZVGLPanel> m_panel;
    NSmartPtr<ZVGLNotifier> m_imageNotifier;
    NSmartPtr<ZVGLNotifier> m_messageNotifier;
    NSmartPtr<ZVGLNotifier> m_combiningNotifier;
    bool m_combiningShown = false;
    NSmartPtr<ZVGLBlinkNotifier> m_recording;
    NSmartPtr<ZVGLToolbar> m_toolbar;
    NSmartPtr<NGLButton> m_statusButton;
    NSmartPtr<NGLAnimatedSprite> m_hoverSprites[2];
    NSmartPtr<NGLPanRecognizer> m_panRecognizer;
    NRect m_viewFrame {};
    float m_contentScale = 1;
    bool m_continuous = false;
    bool m_drawsLocalCursor = true;
    bool m_cleanedUp = false;
    double m_wheelX = 0;
    double m_wheelY = 0;
    int64_t m_lastWheelX = 0;
    int64_t m_lastWheelY = 0;
    // Remote pixels relative to the desktop origin, as the cursor sprite stores them.
    NPoint m_cursorSpritePosition {};
    // Connections call from their own threads: the holder, the pending layers and the life state.
    mutable NRecursiveMutex m_mutex;
    std::vector<NSmartPtr<ZVGLLayer>> m_pendingLayers;
    NIntRect m_pendingDesktop {};
    int32_t m_filter = -1;
};
