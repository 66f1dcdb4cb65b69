// One tile of the multi-viewer grid: the live screen of one computer scaled to fit, with a selection
// plate, spinners, an error icon, a placeholder and the information band. It is the renderer the
// computer's connection draws into: the connection's layers live in a layer holder as in the viewer.
#pragma once

#include <cstdint>

#include "CvShared/core/NSelectorList.h"
#include "ngl/widgets/NGLControl.h"
#include "ngl/widgets/NGLTextLabel.h"
#include "session/MZVPRenderer.h"
#include "viewer/ZVGLDimmer.h"
#include "viewer/ZVGLLayerHolder.h"
#include "viewer/ZVGLNotifier.h"
#include "viewer/multiviewer/ZVGLMultiViewerFooter.h"

class ZVGLMultiViewerPager;

class ZVGLMultiViewerItem : public NGLControl, public MZVPWindowedRenderer {
    N_CLASS_NAME(ZVGLMultiViewerItem)
public:
    N_QUERY_INTERFACE(NGLControl, MZVPRenderer, MZVPWindowedRenderer)

    // 27: a layer joined the screen; the next layout tells the scale again, so that its display is asked for too.
    enum Key : uint32_t {
        kLayoutKey = 23,
        kShownKey = 24,
        kBandHeightKey = 25,
        kScreenReloadKey = 26,
        kLayerAddedKey = 27
    };
    static constexpr double kBand = 35;

    static NSmartPtr<ZVGLMultiViewerItem> create(NGLRenderManager* renderManager);
    ~ZVGLMultiViewerItem() override;

    bool setProperty(NObject* value, uint32_t key) override;
    void initWithRenderManager(NGLRenderManager* renderManager) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;
    void handleEvent(NGLHiLevelEvent* event) override;
    bool hitTestMouse(NGLMouseEvent* event) override;
    bool hitTestHiLevel(NGLHiLevelEvent* event) override;
    void applyFrame(const NRect* frame) override;

    // MZVPRenderer
    int32_t contextStatus() override;
    NSmartPtr<NObject> context() override;
    void addLayer(NObject* layer) override;
    void removeLayer(NObject* layer) override;
    void removeAllLayers() override;
    NSmartPtr<NArray> layers() override;
    NIntRect desktopRect() const override;
    void setDesktopRect(int64_t x, int64_t y, int64_t width, int64_t height) override;
    void setDisplayArrangement(bool) override { }
    void refresh() override { }
    // MZVPWindowedRenderer
    void setTransparent(bool) override { }
    void fitToView() override { }
    bool isContentReady() override { return true; }

    void setPager(ZVGLMultiViewerPager* pager) { m_pager = pager; }
    void setSelected(bool selected);
    void applySelected(bool selected);
    bool isSelected();
    void requestLayout();
    void invalidateBandHeight();
    void startScreenReload();
    void setTitle(NString* text);
    void setSubtitle(NString* text);
    void setTitleColor(NColor* color);
    void setSubtitleColor(NColor* color);
    void setSelectionColor(NColor* color);
    void setPlaceholderColor(NColor* color);
    // Render side: applies pending layer updates when a layer has one; answers whether it did.
    bool applyScreenUpdates(bool& sizeChanged);
    double bandHeight();
    void fade(bool shown, float duration);

    ZVGLLayerHolder* screen() const { return m_screen.get(); }
    NGLTextLabel* titleLabel() const { return m_title.get(); }
    NGLTextLabel* subtitleLabel() const { return m_subtitle.get(); }
    NGLSprite* userIcon() const { return m_userIcon.get(); }
    ZVGLSpinner* spinner() const { return m_spinner.get(); }
    ZVGLSpinner* smallSpinner() const { return m_smallSpinner.get(); }
    NGLSprite* errorIcon() const { return m_errorIcon.get(); }
    ZVGLDimmer* selectionPlate() const { return m_plate.get(); }
    ZVGLDimmer* placeholder() const { return m_placeholder.get(); }
    ZVGLMultiViewerFooter* band() const { return m_band.get(); }
    bool shownNow() const { return m_shown; }
    float reportedScale() const { return m_reportedScale; }
    // The screen's applied scale and placement inside the tile (points from the tile's origin).
    double screenScaleNow() const { return m_screenScale; }
    NRect screenRectNow() const { return m_screenRect; }

    NSelectorList<ZVGLMultiViewerItem*, float> m_scaleChangedListeners;
    NSelectorList<ZVGLMultiViewerItem*> m_clickedListeners;
    NSelectorList<ZVGLMultiViewerItem*> m_doubleClickedListeners;

private:
    void layout(bool zoomMode);
    void restoreNow();
    bool isZoomTargetNow();
    std::vector<NGLSprite*> fadedParts();

    ZVGLMultiViewerPager* m_pager = nullptr;
    NSmartPtr<ZVGLDimmer> m_plate;
    NSmartPtr<ZVGLLayerHolder> m_screen;
    NSmartPtr<ZVGLDimmer> m_placeholder;
    NSmartPtr<ZVGLSpinner> m_spinner;
    NSmartPtr<ZVGLSpinner> m_smallSpinner;
    NSmartPtr<NGLSprite> m_errorIcon;
    NSmartPtr<ZVGLMultiViewerFooter> m_band;
    NSmartPtr<NGLTextLabel> m_title;
    NSmartPtr<NGLTextLabel> m_subtitle;
    NSmartPtr<NGLSprite> m_userIcon;
    bool m_layoutNeeded = true;
    bool m_shown = true;
    NSize m_titleSize {};
    NSize m_subtitleSize {};
    float m_reportedScale = 1.0f;
    // What the last layout saw: whether every layer of the screen was valid, and a scale it held back while the
    // tile moved. Either changing lays the tile out again, so that a display drawn later is told its scale.
    bool m_laidOutValid = false;
    bool m_reportHeld = false;
    double m_bandHeight = -1;
    bool m_screenReloadPending = false;
    double m_screenScale = 1;
    NRect m_screenRect {};
};
