// The multi-viewer's scene controller: a render manager with three render trees (the background, the
// pager with the computer tiles, an overlay), the ordered tiles, the selection, the zoom of one tile to
// the whole page and the slide show. The hosting view hears of selection, pages, double-clicks, removals
// and scale changes through listener lists.
#pragma once

#include <array>
#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NSelectorList.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLRenderTree.h"
#include "ngl/NGLSprite.h"
#include "ngl/NGLSpriteVariants.h"
#include "viewer/ZVGLConnectionInfoPanel.h"
#include "viewer/multiviewer/ZVGLMultiViewerFooter.h"
#include "viewer/multiviewer/ZVGLMultiViewerItem.h"
#include "viewer/multiviewer/ZVGLMultiViewerPager.h"

class NGLContext;
class NGLEvent;

class ZVGLMultiViewerRenderer : public NObject {
    N_CLASS_NAME(ZVGLMultiViewerRenderer)
public:
    N_QUERY_INTERFACE(NObject)

    enum Direction : int32_t { kLeft = 0, kRight = 1, kUp = 2, kDown = 3 };
    static constexpr float kPageDuration = 0.25f;
    static constexpr float kFadeDuration = 0.15f;

    static NSmartPtr<ZVGLMultiViewerRenderer> create(NGLContext* context);
    ~ZVGLMultiViewerRenderer() override;

    void setItemsCount(int32_t count);
    int32_t itemsCount() const { return int32_t(m_items.size()); }
    void setGridItemWidth(double fraction);
    void setServerInfoVisible(bool visible);
    void setUserIconVisible(bool visible);
    void setItemTitle(int32_t index, NString* text);
    void setItemSubtitle(int32_t index, NString* text);
    void setItemUserIcon(int32_t index, NBitmap* bitmap);
    void setItemSpinnerVisible(int32_t index, bool visible);
    void setItemSmallSpinnerVisible(int32_t index, bool visible);
    void setItemIconVisible(int32_t index, bool visible);
    void startItemScreenReload(int32_t index);
    // Null at or past the count.
    NSmartPtr<MZVPRenderer> rendererForItem(int32_t index);
    ZVGLMultiViewerItem* itemAt(int32_t index) const;
    void setBackgroundColor(NColor* color);
    void setPageFadeColor(NColor* color);
    void setTitleColor(NColor* color);
    void setSubtitleColor(NColor* color);
    void setSelectionColor(NColor* color);
    void setPlaceholderColor(NColor* color);
    void setPageDotBitmaps(NBitmap* other, NBitmap* current);
    // Dots of other pages (normal, pushed, hovered), of the current page (the same three), the indicator strip,
    // then normal, pushed and hovered of the first, previous, next and last page buttons: 19 in all.
    void setPageControlBitmaps(const std::array<NBitmap*, 19>& bitmaps);
    void setBackgroundBitmap(NBitmap* bitmap);
    void setSpinnerBitmap(NBitmap* bitmap);
    void setSmallSpinnerBitmap(NBitmap* bitmap);
    void setErrorBitmap(NBitmap* bitmap);
    // The screens' shadow, drawn under each layer of a tile.
    void setShadowBitmap(NBitmap* bitmap);
    void setInfoPanelBackground(NBitmap* bitmap);
    void setPageLabelColor(NColor* color);
    void setErrorString(NString* text);
    void setOverlayBar(NGLSceneObject* bar);
    void updateFrame(const NRect& frame, float contentScale, float imageScale, float textScale);
    void setTopInset(double inset);
    void commitTransactions();
    void flushTransactions();
    int32_t renderFrame();
    void handleEvent(NGLEvent* event);
    void mouseExited();
    void dispatchMouseMove(const NPoint& point);
    void navigateSelection(int32_t direction, bool animated);
    void toggleZoomSelectedItem();
    void cancelSelection();
    void removeSelectedItem();
    void removeItem(int32_t index);
    void slideshowSetPeriod(double seconds);
    void slideshowNextPage();
    void slideshowPrevPage();
    int32_t indexOfSelectedItem() const { return m_selected; }
    bool isZoomed() const { return m_zoomed; }
    bool inZoomTransition() const { return m_zoomTransition; }
    void cleanup();

    NGLRenderManager* renderManager() const { return m_manager.get(); }
    ZVGLMultiViewerPager* pager() const { return m_pager.get(); }
    ZVGLMultiViewerSlideShow* slideShow() const { return m_slideShow.get(); }
    ZVGLConnectionInfoPanel* infoPanel() const { return m_infoPanel.get(); }
    NGLTextLabel* errorLabel() const { return m_errorLabel.get(); }
    NGLMosaicSprite* backgroundSprite() const { return m_background.get(); }
    // Tiles whose screens uploaded in the last frame.
    int64_t lastUploads() const { return m_lastUploads; }

    NSelectorList<int32_t, float> m_itemScaleChangedListeners;
    NSelectorList<int64_t> m_pageCountChangedListeners;
    NSelectorList<> m_slideshowStoppedListeners;
    NSelectorList<int32_t> m_selectedItemChangedListeners;
    NSelectorList<int32_t> m_itemDoubleClickedListeners;
    NSelectorList<int32_t> m_itemRemovedListeners;

private:
    int32_t indexOf(ZVGLMultiViewerItem* tile) const;
    void select(int32_t index);
    void deselect();
    void stopSlideshow();
    void tileScaleChanged(ZVGLMultiViewerItem* tile, float scale);
    void tileClicked(ZVGLMultiViewerItem* tile);
    void tileDoubleClicked(ZVGLMultiViewerItem* tile);
    void pageCountChanged(NGLPageRenderTree* tree, int64_t pages);
    void pageChanged(NGLPageRenderTree* tree, int64_t page);
    void emptyAreaTapped();
    void tileAnimationFinished();
    void showInfoPanel(ZVGLMultiViewerItem* tile);
    void pagerFrameChanged(NRect frame);
    void layoutErrorLabel();
    double overlayBarHeight();

    NSmartPtr<NGLRenderManager> m_manager;
    NSmartPtr<NGLRenderTree> m_gridTree;
    NSmartPtr<ZVGLMultiViewerPager> m_pager;
    NSmartPtr<ZVGLMultiViewerSlideShow> m_slideShow;
    std::vector<NSmartPtr<ZVGLMultiViewerItem>> m_items;
    NSmartPtr<NGLMosaicSprite> m_background;
    NSmartPtr<NGLRenderTree> m_overlayTree;
    NSmartPtr<NGLSceneObject> m_overlayBar;
    NSmartPtr<NGLTextLabel> m_errorLabel;
    NSmartPtr<ZVGLConnectionInfoPanel> m_infoPanel;
    NSmartPtr<NBitmap> m_spinnerBitmap, m_smallSpinnerBitmap, m_errorBitmap, m_shadowBitmap;
    NSmartPtr<NColor> m_titleColor, m_subtitleColor, m_selectionColor, m_placeholderColor;
    int32_t m_selected = -1;
    bool m_zoomed = false;
    bool m_serverInfoVisible = true;
    bool m_userIconVisible = true;
    bool m_deselectOnPageChange = true;
    bool m_zoomTransition = false;
    int64_t m_lastUploads = 0;
};
